/*
 * Runs a multiple-choice quiz in three views (setup, question, completion), of which _render shows
 * one according to questions_ and done_. start() copies the selection to a worker that builds the
 * questions; _prepared() takes them over on the UI thread and shows the first. From there
 * _choose() records an answer and _advance() moves on, until the last question sets done_ and
 * reset() leads back to the setup. index_, score_ and chosen_ describe the current question, and
 * clicks and number keys end in the same methods. The spaced repetition page takes the place of
 * the scroll area while it is open.
 */
#include "quiz/quiz_page.h"

#include "core/platform_files.h"
#include "quiz/quiz_photo_widget.h"
#include "quiz/study_page.h"
#include "storage/entry_types.h"
#include "storage/photo.h"
#include "storage/storage.h"
#include "ui/dialogs.h"
#include "ui/focus_order.h"
#include "ui/icons.h"
#include "ui/page_scaffold.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace {

const QString NoQuestionsMessage = QStringLiteral("Not enough usable library information for these quiz modes.");
const QString ReadFailedMessage = QStringLiteral("Could not read the local quiz data. Please try again.");

// Quiz text reads best in a narrower column than the home screen's.
constexpr int ContentWidth = 760;

// The key becomes part of the check box's object name, for example "latinModeCheckBox", so
// changing it renames the widget.
QString modeKey(QuizMode mode)
{
    switch (mode) {
    case QuizMode::latin: return QStringLiteral("latin");
    case QuizMode::common: return QStringLiteral("common");
    case QuizMode::traits: return QStringLiteral("traits");
    case QuizMode::pictures: return QStringLiteral("pictures");
    }
    return {};
}

// Only bark_stem has an underscore form to turn into camel case here, giving
// "barkStemCategoryCheckBox"; other categories pass through unchanged.
QString camelCategory(const QString& category)
{
    return category == QStringLiteral("bark_stem") ? QStringLiteral("barkStem") : category;
}

// Runs on a worker: photographs are read and their files checked here, never on the UI thread.
QList<QuizQuestion> prepareQuiz(PlantStorage& storage, const QStringList& categories, const QList<QuizMode>& modes,
                                const QList<Plant>& plants)
{
    QList<Photo> kept;
    // Without the pictures mode the photographs are not queried at all, and buildQuiz receives an
    // empty list. The category is tested before the file, so the disk is touched only for
    // photographs that could be used.
    if (modes.contains(QuizMode::pictures)) {
        for (const Photo& photo : storage.everyPhoto())
            if (categories.contains(photo.category) &&
                entryTypeOr(storage.photoFile(photo), EntryType::Other) == EntryType::File)
                kept.append(photo);
    }
    return buildQuiz(categories, modes, kept, plants);
}

} // namespace

// The page works on the list of plants it is given here, both for quizzes and for the study page;
// nothing in this code refreshes it later. A new page starts with Latin and common names ticked
// and every photo category selected.
QuizPage::QuizPage(QList<Plant> plants, PlantStorage& storage, QWidget* parent)
    : QWidget(parent), plants_(std::move(plants)), storage_(storage), modes_{QuizMode::latin, QuizMode::common},
      categories_(PhotoCategories::all())
{
    setObjectName(QStringLiteral("quizPage"));
    // The page takes the number keys while a question is shown (it is given focus then), but it is no tab stop:
    // Tab goes from control to control.
    setFocusPolicy(Qt::ClickFocus);

    auto* content = new QWidget;
    content->setMaximumWidth(ContentWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 8, 0, 24);
    column->setSpacing(0);
    // The build methods also fill the member pointers (buttons, labels, layouts), so all three
    // must have run before the closing _render, which touches widgets of the setup and completion
    // views.
    column->addWidget(setupView_ = _buildSetupView());
    column->addWidget(questionView_ = _buildQuestionView());
    column->addWidget(completionView_ = _buildCompletionView());
    column->addStretch();

    const CentredColumn body = buildCentredColumn(this, content, QStringLiteral("quizScrollArea"));
    scroll_ = body.scroll;
    outer_ = body.outer;

    // Connected once here, before any future is set, so the finished signal of a fast worker
    // cannot be missed. The watcher is used again for each quiz.
    prepareWatcher_ = new QFutureWatcher<Prepared>(this);
    connect(prepareWatcher_, &QFutureWatcher<Prepared>::finished, this, &QuizPage::_prepared);
    // The icon is made with a fixed colour of the current scheme, so it has to be made again when
    // the theme changes.
    connect(ThemeNotifier::instance(), &ThemeNotifier::themeChanged, this,
            [this] { startButton_->setIcon(makeIcon(IconName::Quiz, currentScheme().onPrimary)); });
    _render();
}

QuizPage::~QuizPage() = default;

QString QuizPage::modeLabel(QuizMode mode)
{
    switch (mode) {
    case QuizMode::latin: return QStringLiteral("Latin names");
    case QuizMode::common: return QStringLiteral("Common names");
    case QuizMode::traits: return QStringLiteral("Plant traits");
    case QuizMode::pictures: return QStringLiteral("Pictures");
    }
    return {};
}

QWidget* QuizPage::_buildSetupView()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("quizSetupView"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(makeLabel(QStringLiteral("Study your plant library"), QStringLiteral("title")));
    layout->addWidget(makeLabel(QStringLiteral("Choose one or more question types. Questions and answers are shuffled "
                                               "using your local library. No internet required.")));

    auto* card = new Card;
    for (QuizMode mode : allQuizModes()) {
        auto* box = new QCheckBox(modeLabel(mode));
        box->setObjectName(modeKey(mode) + QStringLiteral("ModeCheckBox"));
        // clicked, unlike toggled, is emitted for the user's clicks but not for setChecked. That
        // lets _refreshSetup set the boxes from modes_ without running _toggleMode again. The same
        // holds for the other check boxes.
        connect(box, &QCheckBox::clicked, this, [this, mode](bool on) { _toggleMode(mode, on); });
        modeBoxes_.append(box);
        card->body()->addWidget(box);
    }
    randomMixBox_ = new QCheckBox(QStringLiteral("Random mix (all types)"));
    randomMixBox_->setObjectName(QStringLiteral("randomMixCheckBox"));
    connect(randomMixBox_, &QCheckBox::clicked, this, [this](bool on) {
        // Unticking the mix clears every mode, which leaves the start button disabled until one is
        // chosen.
        modes_ = on ? allQuizModes() : QList<QuizMode>();
        _render();
    });
    card->body()->addWidget(randomMixBox_);

    categorySection_ = new QWidget;
    auto* section = new QVBoxLayout(categorySection_);
    section->setContentsMargins(0, 6, 0, 0);
    section->setSpacing(8);
    section->addWidget(makeDivider());
    section->addWidget(makeLabel(QStringLiteral("Photo categories"), QStringLiteral("subtitle")));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(8);
    const OrderedMap<QString> labels = EntryTypes::photoLabels(EntryTypes::Plant);
    int position = 0;
    // _refreshSetup pairs box i with PhotoCategories::all()[i], so the labels must come in the
    // same order and number as that list; otherwise ticks would appear on the wrong boxes.
    for (const auto& [category, label] : labels) {
        auto* box = new QCheckBox(label);
        box->setObjectName(camelCategory(category) + QStringLiteral("CategoryCheckBox"));
        // The category is copied into the lambda because the labels it comes from are a local that
        // is gone when the box is clicked.
        connect(box, &QCheckBox::clicked, this,
                [this, category = category](bool on) { _toggleCategory(category, on); });
        categoryBoxes_.append(box);
        // Three boxes to a row: position 4 lands in row 1, column 1.
        grid->addWidget(box, position / 3, position % 3);
        ++position;
    }
    // Column 3 holds no box; it takes the surplus width so that the three real columns stay
    // together on the left.
    grid->setColumnStretch(3, 1);
    section->addLayout(grid);
    card->body()->addWidget(categorySection_);
    layout->addWidget(card);

    startButton_ = makeButton(QStringLiteral("Start quiz"), QStringLiteral("filled"));
    startButton_->setObjectName(QStringLiteral("startQuizButton"));
    startButton_->setIcon(makeIcon(IconName::Quiz, currentScheme().onPrimary));
    connect(startButton_, &QPushButton::clicked, this, &QuizPage::start);
    layout->addWidget(startButton_, 0, Qt::AlignLeft);

    preparingBar_ = new QProgressBar;
    preparingBar_->setObjectName(QStringLiteral("quizPreparingProgressBar"));
    // An empty range turns the bar into a busy indicator, as the worker reports no progress.
    preparingBar_->setRange(0, 0);
    layout->addWidget(preparingBar_);

    messageLabel_ = makeLabel(QString());
    messageLabel_->setObjectName(QStringLiteral("quizMessageLabel"));
    layout->addWidget(messageLabel_);

    // Spaced repetition lives beside the quiz: it keeps its history, the quiz keeps nothing.
    auto* study = new Card;
    study->body()->addWidget(makeLabel(QStringLiteral("Study with spaced repetition"), QStringLiteral("subtitle")));
    study->body()->addWidget(makeLabel(QStringLiteral("Cards you miss come back sooner and cards you know come "
                                                      "back rarely. Type Latin names or choose them.")));
    auto* studyButton = makeButton(QStringLiteral("Study"), QStringLiteral("outlined"));
    studyButton->setObjectName(QStringLiteral("openStudyButton"));
    connect(studyButton, &QPushButton::clicked, this, &QuizPage::openStudy);
    study->body()->addWidget(studyButton, 0, Qt::AlignLeft);
    layout->addSpacing(12);
    layout->addWidget(study);
    return view;
}

QWidget* QuizPage::_buildQuestionView()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("quizQuestionView"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(16);
    countLabel_ = makeLabel(QString(), QStringLiteral("subtitle"));
    countLabel_->setObjectName(QStringLiteral("quizQuestionCountLabel"));
    countLabel_->setWordWrap(false);
    scoreLabel_ = makeLabel(QString(), QStringLiteral("caption"));
    scoreLabel_->setObjectName(QStringLiteral("quizScoreLabel"));
    scoreLabel_->setWordWrap(false);
    auto* endButton = makeButton(QStringLiteral("End quiz"), QStringLiteral("text"));
    endButton->setObjectName(QStringLiteral("endQuizButton"));
    connect(endButton, &QPushButton::clicked, this, &QuizPage::requestEnd);
    header->addWidget(countLabel_);
    header->addWidget(scoreLabel_);
    header->addStretch();
    header->addWidget(endButton);
    layout->addLayout(header);

    progressBar_ = new QProgressBar;
    progressBar_->setObjectName(QStringLiteral("quizProgressBar"));
    layout->addWidget(progressBar_);

    promptLabel_ = makeLabel(QString(), QStringLiteral("title"));
    promptLabel_->setObjectName(QStringLiteral("quizPromptLabel"));
    layout->addWidget(promptLabel_);

    // Both this slot and the choice layout stay empty until _showQuestion fills them for each
    // question.
    photoSlot_ = new QVBoxLayout;
    photoSlot_->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(photoSlot_);

    choiceLayout_ = new QVBoxLayout;
    choiceLayout_->setSpacing(8);
    layout->addLayout(choiceLayout_);

    // The feedback and the way on share one line, so together they take little height below the choices.
    answerRow_ = new QWidget;
    answerRow_->setObjectName(QStringLiteral("quizAnswerWidget"));
    auto* answer = new QHBoxLayout(answerRow_);
    answer->setContentsMargins(0, 0, 0, 0);
    answer->setSpacing(16);
    feedbackLabel_ = makeLabel(QString(), QStringLiteral("subtitle"));
    feedbackLabel_->setObjectName(QStringLiteral("quizFeedbackLabel"));
    answer->addWidget(feedbackLabel_, 1);

    nextButton_ = makeButton(QStringLiteral("Next question"), QStringLiteral("filled"));
    nextButton_->setObjectName(QStringLiteral("nextQuestionButton"));
    connect(nextButton_, &QPushButton::clicked, this, &QuizPage::_advance);
    answer->addWidget(nextButton_, 0, Qt::AlignVCenter);
    layout->addWidget(answerRow_);
    return view;
}

QWidget* QuizPage::_buildCompletionView()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("quizCompletionView"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* card = new Card(nullptr, QStringLiteral("high"));
    card->body()->setContentsMargins(24, 24, 24, 24);
    card->body()->setSpacing(12);
    auto* heading = makeLabel(QStringLiteral("Quiz complete"), QStringLiteral("headline"));
    heading->setObjectName(QStringLiteral("quizCompleteLabel"));
    card->body()->addWidget(heading);
    resultLabel_ = makeLabel(QString(), QStringLiteral("title"));
    resultLabel_->setObjectName(QStringLiteral("quizResultLabel"));
    card->body()->addWidget(resultLabel_);
    auto* newQuiz = makeButton(QStringLiteral("New quiz"), QStringLiteral("filled"));
    newQuiz->setObjectName(QStringLiteral("newQuizButton"));
    connect(newQuiz, &QPushButton::clicked, this, &QuizPage::reset);
    card->body()->addWidget(newQuiz, 0, Qt::AlignLeft);
    layout->addWidget(card);
    return view;
}

void QuizPage::start()
{
    // The check is repeated here because start() can be called without the button, whose enabled
    // state follows the same two conditions.
    if (busy_ || !_canStart())
        return;
    // Set before _render so that the check boxes and the start button are disabled while the
    // worker runs. It also keeps openStudy from opening the study page in the meantime.
    busy_ = true;
    message_.reset();
    _render();
    // The worker gets its own copies; the watcher belongs to the page, so a page that is gone receives nothing.
    prepareWatcher_->setFuture(QtConcurrent::run(
        [&storage = storage_, categories = categories_, modes = modes_, plants = plants_]() -> Prepared {
            // An exception left in the future would be thrown again by result() in _prepared, on
            // the UI thread. Turning it into a flag lets the page show a message instead. The
            // storage is captured by reference, so it has to outlive the worker.
            try {
                return {prepareQuiz(storage, categories, modes, plants), false};
            } catch (...) {
                return {{}, true};
            }
        }));
}

void QuizPage::_prepared()
{
    const Prepared prepared = prepareWatcher_->result();
    busy_ = false;
    if (prepared.failed) {
        message_ = ReadFailedMessage;
    } else {
        // The state of the previous quiz is replaced as a whole: score_ and index_ are set back
        // here, not in reset(). An empty list keeps the setup view up, now with a message.
        questions_ = prepared.questions;
        index_ = 0;
        score_ = 0;
        chosen_.reset();
        done_ = false;
        if (questions_.isEmpty())
            message_ = NoQuestionsMessage;
    }
    _render();
    // _showQuestion reads questions_[index_] without a check, so it may only run when there is a
    // question.
    if (!questions_.isEmpty())
        _showQuestion();
}

// Emptying questions_ and clearing done_ is what makes _render choose the setup view. The chosen
// modes and categories stay, so the next quiz starts from the same selection.
void QuizPage::reset()
{
    questions_.clear();
    chosen_.reset();
    done_ = false;
    message_.reset();
    _render();
    // Focus is moved after _render, since the start button is hidden with its view until then.
    startButton_->setFocus(Qt::OtherFocusReason);
}

bool QuizPage::_canStart() const
{
    if (modes_.isEmpty())
        return false;
    // Pictures alone cannot give a question without a category. With a second mode ticked an empty
    // selection is allowed, because the other mode can still supply questions.
    return !(modes_ == QList<QuizMode>{QuizMode::pictures} && categories_.isEmpty());
}

void QuizPage::_toggleMode(QuizMode mode, bool on)
{
    QList<QuizMode> next;
    // The list is rebuilt in the order of allQuizModes() rather than appended to, which keeps it
    // sorted and free of duplicates: with latin and pictures ticked, switching common on gives
    // latin, common, pictures. _canStart and the random mix box compare lists or sizes and rely on
    // this.
    for (QuizMode m : allQuizModes())
        if (m == mode ? on : modes_.contains(m))
            next.append(m);
    modes_ = next;
    _render();
}

void QuizPage::_toggleCategory(const QString& category, bool on)
{
    QStringList next;
    // Rebuilt in the same way as the modes, in the fixed category order.
    for (const QString& c : PhotoCategories::all())
        if (c == category ? on : categories_.contains(c))
            next.append(c);
    categories_ = next;
    _render();
}

void QuizPage::_render()
{
    // The two flags leave exactly one view visible: completion when done_, the question when there
    // are questions and the quiz is not done, and the setup otherwise.
    const bool questionShown = !questions_.isEmpty() && !done_;
    setupView_->setVisible(!questionShown && !done_);
    questionView_->setVisible(questionShown);
    completionView_->setVisible(done_);
    if (done_)
        resultLabel_->setText(QString::number(score_) + QStringLiteral(" / ") + QString::number(questions_.size()) +
                              QStringLiteral(" correct"));
    _refreshSetup();
}

void QuizPage::_refreshSetup()
{
    for (int i = 0; i < modeBoxes_.size(); ++i) {
        // Box i belongs to mode i because the boxes were created by walking the same list.
        modeBoxes_[i]->setChecked(modes_.contains(allQuizModes()[i]));
        modeBoxes_[i]->setEnabled(!busy_);
    }
    // Derived from the count, so ticking the modes one after another ticks the mix as well, and
    // removing one unticks it.
    randomMixBox_->setChecked(modes_.size() == allQuizModes().size());
    randomMixBox_->setEnabled(!busy_);
    // Hiding the section does not clear categories_; the selection is back when pictures is ticked
    // again.
    categorySection_->setVisible(modes_.contains(QuizMode::pictures));
    for (int i = 0; i < categoryBoxes_.size(); ++i) {
        categoryBoxes_[i]->setChecked(categories_.contains(PhotoCategories::all()[i]));
        categoryBoxes_[i]->setEnabled(!busy_);
    }
    startButton_->setText(busy_ ? QStringLiteral("Preparing quiz…") : QStringLiteral("Start quiz"));
    startButton_->setEnabled(!busy_ && _canStart());
    preparingBar_->setVisible(busy_);
    messageLabel_->setText(message_.value_or(QString()));
    messageLabel_->setVisible(message_.has_value());
}

void QuizPage::_showQuestion()
{
    const QuizQuestion& question = questions_[index_];
    countLabel_->setText(QStringLiteral("Question ") + QString::number(index_ + 1) + QStringLiteral(" of ") +
                         QString::number(questions_.size()));
    progressBar_->setRange(0, int(questions_.size()));
    // The bar counts the questions already left behind: question 1 of 20 shows 0 and question 20
    // shows 19.
    progressBar_->setValue(index_);
    // Latin names stand in italics; the rest of the prompt does not.
    const qsizetype at = question.promptLatin.isEmpty() ? -1 : question.prompt.lastIndexOf(question.promptLatin);
    // The last occurrence is taken because the Latin name closes the prompt. In "Which common name
    // is recorded for Acer rubrum?" it is found at 34, leaving 34 characters before the italics
    // and "?" after them. Without a Latin name, or when it is not found, the prompt stays plain
    // text.
    if (at < 0) {
        promptLabel_->setTextFormat(Qt::PlainText);
        promptLabel_->setText(question.prompt);
    } else {
        promptLabel_->setTextFormat(Qt::RichText);
        // Each part is escaped by itself, so that a "<" or "&" in a recorded name appears as typed
        // and only the added tags act as markup.
        promptLabel_->setText(question.prompt.left(at).toHtmlEscaped() + QStringLiteral("<i>") +
                              question.promptLatin.toHtmlEscaped() + QStringLiteral("</i>") +
                              question.prompt.mid(at + question.promptLatin.size()).toHtmlEscaped());
    }
    // The label's text may now hold tags, so assistive tools are given the plain prompt.
    promptLabel_->setAccessibleName(question.prompt);

    // Deleting a widget also takes it out of its layout. The pointer is cleared because questions
    // without a photograph leave it unset, and the next call deletes it again.
    delete photoWidget_;
    photoWidget_ = nullptr;
    if (question.photo) {
        photoWidget_ = new QuizPhotoWidget;
        photoSlot_->addWidget(photoWidget_);
        photoWidget_->load(storage_.photoFile(*question.photo));
    }

    // Immediate deletion works because this method is reached from _prepared and _advance, not
    // from the click of a choice button, which would be destroyed inside its own signal.
    qDeleteAll(choiceButtons_);
    choiceButtons_.clear();
    for (int i = 0; i < question.choices.size(); ++i) {
        auto* button = makeButton(question.choices[i], QStringLiteral("outlined"));
        button->setObjectName(QStringLiteral("quizChoice%1Button").arg(i + 1));
        button->setAccessibleName(question.choices[i]);
        if (question.latinChoices)
            button->setStyleSheet(QStringLiteral("font-style: italic;"));
        button->setToolTip(QStringLiteral("Press %1").arg(i + 1));
        // The index is captured by value and is the position in choices, the same number that
        // keyPressEvent passes for the keys 1 to 4.
        connect(button, &QPushButton::clicked, this, [this, i] { _choose(i); });
        choiceLayout_->addWidget(button);
        choiceButtons_.append(button);
    }
    // Must follow the creation of the buttons, which it walks. It expects chosen_ to be empty for
    // a new question; both callers clear it first.
    _refreshAnswer();
    applyReadingTabOrder(this);
    // Keys typed right away go to the page, which answers with the number keys.
    setFocus(Qt::OtherFocusReason);
}

// Draws the question's answer state from chosen_ and score_ alone. It runs once when a question
// appears, with nothing chosen, and again after _choose.
void QuizPage::_refreshAnswer()
{
    const QuizQuestion& question = questions_[index_];
    scoreLabel_->setText(QStringLiteral("Score: ") + QString::number(score_));
    const bool answered = chosen_.has_value();
    for (int i = 0; i < choiceButtons_.size(); ++i) {
        QPushButton* button = choiceButtons_[i];
        button->setEnabled(!answered);
        const QString& choice = question.choices[i];
        // Answered choices stay readable: the right one filled and checked, a wrong pick crossed out.
        const char* outcome = !answered                   ? ""
                              : choice == question.answer ? "right"
                              : choice == *chosen_        ? "wrong"
                                                          : "other";
        button->setProperty("outcome", QString::fromLatin1(outcome));
        // Changing a dynamic property does not restyle a widget by itself; unpolish and polish
        // make the style rules that depend on it apply again.
        button->style()->unpolish(button);
        button->style()->polish(button);
        const auto marked = [&](IconName icon, const QColor& colour) {
            QIcon out;
            const QPixmap pm = iconPixmap(icon, 18, colour, button->devicePixelRatioF());
            out.addPixmap(pm, QIcon::Normal);
            // Answered buttons are disabled, and Qt would derive a greyed icon for that state.
            // Supplying the same pixmap for it keeps the mark in its colour.
            out.addPixmap(pm, QIcon::Disabled);
            return out;
        };
        // Choices are compared by text, which is enough because choicesFor drops repeats. The
        // right answer is tested first, so a correct pick gets the check mark and not the cross.
        if (answered && choice == question.answer) {
            button->setIcon(marked(IconName::Check, currentScheme().onPrimaryContainer));
            button->setAccessibleDescription(QStringLiteral("Correct answer"));
        } else if (answered && choice == *chosen_) {
            button->setIcon(marked(IconName::Close, currentScheme().onErrorContainer));
            button->setAccessibleDescription(QStringLiteral("Your answer, incorrect"));
        } else {
            button->setIcon(QIcon());
            button->setAccessibleDescription(QString());
        }
    }
    // answered is tested first, since chosen_ may not be dereferenced while it is empty.
    const bool right = answered && *chosen_ == question.answer;
    // The text below is written even before an answer exists; the label is just kept hidden until
    // then.
    feedbackLabel_->setVisible(answered);
    const QString feedback = right ? QStringLiteral("Correct!") : QStringLiteral("Correct answer: ") + question.answer;
    feedbackLabel_->setAccessibleName(feedback);
    // Only the sentence naming a Latin answer needs markup. The format is set on both paths
    // because the label is reused from question to question.
    if (!right && question.latinChoices) {
        feedbackLabel_->setTextFormat(Qt::RichText);
        feedbackLabel_->setText(QStringLiteral("Correct answer: <i>") + question.answer.toHtmlEscaped() +
                                QStringLiteral("</i>"));
    } else {
        feedbackLabel_->setTextFormat(Qt::PlainText);
        feedbackLabel_->setText(feedback);
    }
    feedbackLabel_->setProperty("role", right ? QStringLiteral("subtitle") : QStringLiteral("error"));
    feedbackLabel_->style()->unpolish(feedbackLabel_);
    feedbackLabel_->style()->polish(feedbackLabel_);
    nextButton_->setVisible(answered);
    answerRow_->setVisible(answered);
    // With 20 questions the button says "Finish" at index 19, matching the test in _advance.
    nextButton_->setText(index_ + 1 < questions_.size() ? QStringLiteral("Next question") : QStringLiteral("Finish"));
}

void QuizPage::_choose(int choice)
{
    // Once chosen_ is set further picks are ignored, so a question can add to the score at most
    // once. The bounds check covers callers other than the buttons.
    if (questions_.isEmpty() || done_ || chosen_ || choice < 0 || choice >= questions_[index_].choices.size())
        return;
    chosen_ = questions_[index_].choices[choice];
    if (*chosen_ == questions_[index_].answer)
        ++score_;
    _refreshAnswer();
    // _refreshAnswer comes first: it shows the answer row, without which the button could not take
    // focus or be scrolled to. It also disables the choice buttons, so focus has to move away from
    // the one clicked.
    nextButton_->setFocus(Qt::OtherFocusReason);
    _keepAnswerInView();
}

void QuizPage::_keepAnswerInView()
{
    // With a photograph the choices reach below the fold of a laptop screen; the feedback and "Next question"
    // come into view once the layout has placed them.
    QPointer<QuizPage> guard(this);
    // The zero timer waits until control is back in the event loop, when the row has been made
    // visible.
    QTimer::singleShot(0, this, [guard] {
        // The user may have moved on before the timer fires, which hides the row again.
        if (!guard || !guard->answerRow_->isVisible())
            return;
        // Pending layout requests are delivered now, so that the scroll position is computed from
        // the final geometry rather than the old one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        guard->scroll_->ensureWidgetVisible(guard->answerRow_, 0, 16);
    });
}

void QuizPage::_advance()
{
    // A question cannot be skipped: without an answer nothing happens.
    if (questions_.isEmpty() || done_ || !chosen_)
        return;
    if (index_ + 1 < questions_.size()) {
        ++index_;
        // Cleared before _showQuestion, or the new question would be drawn as already answered.
        chosen_.reset();
        _showQuestion();
        return;
    }
    // questions_ is kept, because the result line still needs their number, for example "14 / 20
    // correct".
    done_ = true;
    _render();
    if (auto* newQuiz = completionView_->findChild<QPushButton*>(QStringLiteral("newQuizButton")))
        newQuiz->setFocus(Qt::OtherFocusReason);
}

void QuizPage::requestEnd()
{
    // Nothing answered yet: nothing to lose.
    if (questions_.isEmpty() || done_ || (index_ == 0 && !chosen_)) {
        reset();
        return;
    }
    QPointer<QuizPage> guard(this);
    // The reply comes through a callback, and the page may have changed by then. It counts only if
    // the page exists, the quiz is still running and the same question index is shown.
    const int shownIndex = index_;
    confirm(
        this, QStringLiteral("End quiz?"), QStringLiteral("The answers given so far and the score will be discarded."),
        QStringLiteral("End quiz"),
        [guard, shownIndex](bool end) {
            if (guard && end && !guard->questions_.isEmpty() && !guard->done_ && guard->index_ == shownIndex)
                guard->reset();
        },
        QStringLiteral("Keep going"));
}

void QuizPage::openStudy()
{
    // One study page at a time, and none while a quiz is being prepared, whose result would arrive
    // behind it.
    if (study_ || busy_)
        return;
    study_ = new StudyPage(plants_, storage_, this);
    connect(study_, &StudyPage::closeRequested, this, [this] {
        study_->hide();
        // The study page is still emitting closeRequested here, so it is deleted later from the
        // event loop. study_ is cleared at once, which makes the key handling and openStudy treat
        // it as gone.
        study_->deleteLater();
        study_ = nullptr;
        scroll_->show();
        _render();
        startButton_->setFocus(Qt::OtherFocusReason);
    });
    // The quiz's widgets are hidden, not destroyed, and come back when the study page closes.
    scroll_->hide();
    outer_->addWidget(study_);
    study_->show();
    study_->setFocus(Qt::OtherFocusReason);
}

void QuizPage::keyPressEvent(QKeyEvent* event)
{
    // While the study page is open, keys that reach this page must not answer or restart the
    // hidden quiz.
    if (study_) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (done_ && !questions_.isEmpty() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        reset(); // "New quiz"
        return;
    }
    const bool questionShown = !questions_.isEmpty() && !done_;
    // Digits from the numeric keypad carry KeypadModifier and count as plain; combinations such as
    // Ctrl+1 are left to others.
    const bool plain = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    if (questionShown && plain) {
        const int key = event->key();
        // Key_3 - Key_1 is 2, the third choice. With only two choices the test 2 < 2 fails and the
        // key goes on to the base class.
        if (!chosen_ && key >= Qt::Key_1 && key <= Qt::Key_4 && key - Qt::Key_1 < questions_[index_].choices.size()) {
            _choose(key - Qt::Key_1);
            return;
        }
        // Return moves on only after an answer.
        if (chosen_ && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
            _advance();
            return;
        }
    }
    // The base class ignores the event, so an unused key travels on to the parent widget.
    QWidget::keyPressEvent(event);
}
