/*
 * Runs the study page: a start view for choosing what to study, a card view that asks and grades,
 * and a summary view. The library is built on a worker thread, and when it arrives the page opens
 * the study store and fills the start view. Starting a session takes a snapshot of the planned
 * cards; each one is shown in the asking phase, moves to the answered phase by a choice, a typed
 * answer or a reveal, and is then graded and saved. Mouse and keyboard lead to the same methods,
 * and these check the phase, so a late or repeated input has no effect.
 */
#include "quiz/study_page.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/platform_files.h"
#include "quiz/quiz_photo_widget.h"
#include "quiz/study_answer.h"
#include "quiz/study_chart_widget.h"
#include "storage/entry_types.h"
#include "storage/storage.h"
#include "ui/page_scaffold.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStyle>
#include <QTimeZone>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace {

// Study text reads best in the quiz's column width.
constexpr int ContentWidth = 760;
// Below this width the grade buttons go two by two.
constexpr int NarrowWidth = 600;

// In grade order, so that a name's position is its grade minus one.
const QStringList GradeNames = {QStringLiteral("Again"), QStringLiteral("Hard"), QStringLiteral("Good"),
                                QStringLiteral("Easy")};

QString gradeName(StudyGrade grade)
{
    // Grades count from 1 to 4: Again is 1 and sits at position 0, Easy is 4 and sits at position
    // 3.
    return GradeNames[int(grade) - 1];
}

// The letters at `marks` stand out: underlined, bold and in the error colour, so they read without colour too.
QString markedHtml(const QString& text, const QList<int>& marks)
{
    // Marks are positions in the plain text, so each character is escaped by itself; escaping the
    // whole text first would shift them. With "Acer" and a mark at 1, only the "c" is wrapped.
    const QString colour = currentScheme().error.name();
    QString html;
    for (int i = 0; i < text.size(); ++i) {
        const QString ch = QString(text[i]).toHtmlEscaped();
        html +=
            marks.contains(i) ? QStringLiteral("<b><u><span style=\"color:%1\">%2</span></u></b>").arg(colour, ch) : ch;
    }
    return html;
}

QString cardCount(int n)
{
    return n == 1 ? QStringLiteral("1 card") : QStringLiteral("%1 cards").arg(n);
}

// Shows a choice as right, wrong or neither ("" while the card is asked), in the quiz's colours.
void setOutcome(QPushButton* button, const char* outcome)
{
    // A style sheet rule that depends on a property is not applied again when the property
    // changes. Taking the style off and putting it back makes the new outcome visible.
    button->setProperty("outcome", QString::fromLatin1(outcome));
    button->style()->unpolish(button);
    button->style()->polish(button);
}

// The marks also read without colour: the right choice ticked, a wrong pick crossed.
void markChoices(const QList<QPushButton*>& buttons, const StudyQuestion& question, int chosen)
{
    // A choice of -1 matches no button, so a revealed card gets its tick and no cross. For a typed
    // card the list of choices is empty and nothing is marked.
    for (int i = 0; i < question.choices.size(); ++i) {
        const bool answer = question.choices[i] == question.answer;
        // The text is built anew from the question rather than added to the button's. Choice and
        // mark go into one arg call, so a percent sign with a digit inside a name is not taken for
        // a placeholder.
        if (answer || i == chosen)
            buttons[i]->setText(
                QStringLiteral("%1   %2   %3")
                    .arg(i + 1)
                    .arg(question.choices[i], answer ? QStringLiteral("\u2713") : QStringLiteral("\u2717")));
        setOutcome(buttons[i], answer ? "right" : i == chosen ? "wrong" : "other");
        buttons[i]->setAccessibleDescription(answer        ? QStringLiteral("Correct answer")
                                             : i == chosen ? QStringLiteral("Your answer, incorrect")
                                                           : QString());
    }
}

// Runs on a worker: photographs are read and their files checked here, never on the UI thread.
std::shared_ptr<const StudyLibrary> loadLibrary(PlantStorage& storage, const QList<Plant>& plants)
{
    // Drops photographs whose path is not a regular file, so the library gives no card for a
    // picture that cannot be shown. The order from the storage is kept.
    QList<Photo> kept;
    for (const Photo& photo : storage.everyPhoto())
        if (entryTypeOr(storage.photoFile(photo), EntryType::Other) == EntryType::File)
            kept.append(photo);
    return std::make_shared<const StudyLibrary>(plants, kept);
}

} // namespace

// Builds the three views at once and starts loading the library. Until _loaded has run there is
// neither library nor store, and the methods that need them return early.
StudyPage::StudyPage(QList<Plant> plants, PlantStorage& storage, QWidget* parent)
    : QWidget(parent), plants_(std::move(plants)), storage_(storage), random_(QRandomGenerator::securelySeeded())
{
    setObjectName(QStringLiteral("studyPage"));
    setFocusPolicy(Qt::StrongFocus);

    auto* content = new QWidget;
    content->setMaximumWidth(ContentWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 8, 0, 24);
    column->setSpacing(0);
    // The three views share one column; _showView keeps a single one visible.
    column->addWidget(startView_ = _buildStartView());
    column->addWidget(cardView_ = _buildCardView());
    column->addWidget(summaryView_ = _buildSummaryView());
    column->addStretch();

    buildCentredColumn(this, content, QStringLiteral("studyScrollArea"));

    // The start view is shown straight away with its button off, because loading can take a while.
    _showView(startView_);
    startButton_->setEnabled(false);
    dueLabel_->setText(QStringLiteral("Preparing your cards…"));

    // The finished signal is connected before the future is set, so a very quick job cannot end
    // unnoticed. The watcher delivers the signal on the page's thread, where widgets may be
    // touched.
    loadWatcher_ = new QFutureWatcher<std::shared_ptr<const StudyLibrary>>(this);
    connect(loadWatcher_, &QFutureWatcher<std::shared_ptr<const StudyLibrary>>::finished, this, &StudyPage::_loaded);
    // The job gets its own copy of the plants but only a reference to the storage, so the storage
    // must outlive the job.
    loadWatcher_->setFuture(QtConcurrent::run([&storage = storage_, plants = plants_] {
        // Failures become a null library, which _loaded reports. An exception let through would be
        // thrown again when the result is fetched on the UI thread.
        try {
            return loadLibrary(storage, plants);
        } catch (...) {
            return std::shared_ptr<const StudyLibrary>();
        }
    }));
}

StudyPage::~StudyPage()
{
    // Cuts the link to _loaded, so a result that arrives while the page is being torn down does
    // not reach it.
    loadWatcher_->disconnect(this);
}

// Creates the start view's widgets without data. _loaded fills in the scopes and the daily limit;
// _refreshStart fills in the due text, chart and batch rows.
QWidget* StudyPage::_buildStartView()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("studyStartView"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* back = makeButton(QStringLiteral("Back to quiz"), QStringLiteral("text"));
    back->setObjectName(QStringLiteral("studyBackButton"));
    connect(back, &QPushButton::clicked, this, &StudyPage::closeRequested);
    layout->addWidget(back, 0, Qt::AlignLeft);
    layout->addWidget(makeLabel(QStringLiteral("Study with spaced repetition"), QStringLiteral("title")));
    layout->addWidget(makeLabel(QStringLiteral("Cards you miss come back sooner and cards you know come back "
                                               "rarely. Your study history stays on this device.")));

    noticeLabel_ = makeLabel(QString());
    noticeLabel_->setObjectName(QStringLiteral("studyNoticeLabel"));
    // Stays hidden unless the store has a notice to give when it is opened.
    noticeLabel_->setVisible(false);
    layout->addWidget(noticeLabel_);

    auto* card = new Card;
    auto* scopeTitle = makeLabel(QStringLiteral("What to study"), QStringLiteral("subtitle"));
    card->body()->addWidget(scopeTitle);
    scopeBox_ = new QComboBox;
    scopeBox_->setObjectName(QStringLiteral("studyScopeComboBox"));
    scopeBox_->setAccessibleName(QStringLiteral("What to study"));
    // May fire before loading is done; _refreshStart then returns without doing anything.
    connect(scopeBox_, &QComboBox::currentIndexChanged, this, [this] { _refreshStart(); });
    card->body()->addWidget(scopeBox_);

    typeBox_ = new QCheckBox(QStringLiteral("Type Latin names instead of choosing them"));
    typeBox_->setObjectName(QStringLiteral("studyTypeLatinCheckBox"));
    card->body()->addWidget(typeBox_);

    auto* newRow = new QHBoxLayout;
    auto* newLabel = makeLabel(QStringLiteral("New cards per day"));
    newLabel->setWordWrap(false);
    dailyNewBox_ = new QSpinBox;
    dailyNewBox_->setObjectName(QStringLiteral("studyDailyNewSpinBox"));
    dailyNewBox_->setAccessibleName(QStringLiteral("New cards per day"));
    // Zero is allowed and means that a session holds due cards only. The change signal is
    // connected in _loaded, after the stored value has been put in.
    dailyNewBox_->setRange(0, 9999);
    newLabel->setBuddy(dailyNewBox_);
    newRow->addWidget(newLabel);
    newRow->addWidget(dailyNewBox_);
    newRow->addStretch();
    card->body()->addLayout(newRow);
    layout->addWidget(card);

    dueLabel_ = makeLabel(QString(), QStringLiteral("subtitle"));
    dueLabel_->setObjectName(QStringLiteral("studyDueLabel"));
    layout->addWidget(dueLabel_);

    startButton_ = makeButton(QStringLiteral("Start studying"), QStringLiteral("filled"));
    startButton_->setObjectName(QStringLiteral("studyStartButton"));
    connect(startButton_, &QPushButton::clicked, this, &StudyPage::_start);
    layout->addWidget(startButton_, 0, Qt::AlignLeft);

    loadingBar_ = new QProgressBar;
    loadingBar_->setObjectName(QStringLiteral("studyLoadingProgressBar"));
    loadingBar_->setAccessibleName(QStringLiteral("Preparing your cards"));
    // An empty range makes the bar show activity instead of a percentage, as the length of the
    // load is not known.
    loadingBar_->setRange(0, 0);
    layout->addWidget(loadingBar_);

    auto* progressCard = new Card;
    progressCard->body()->addWidget(makeLabel(QStringLiteral("Due in the next 14 days"), QStringLiteral("subtitle")));
    chart_ = new StudyChartWidget;
    progressCard->body()->addWidget(chart_);
    progressCard->body()->addWidget(makeDivider());
    progressCard->body()->addWidget(makeLabel(QStringLiteral("Learned per course batch"), QStringLiteral("subtitle")));
    // Left empty here; _refreshStart clears and refills it with one row per course batch.
    batchLayout_ = new QVBoxLayout;
    batchLayout_->setSpacing(6);
    progressCard->body()->addLayout(batchLayout_);
    layout->addWidget(progressCard);
    return view;
}

// Creates the widgets once and reuses them for each card, except the photograph, which is made
// anew. _showCard sets which of them are visible.
QWidget* StudyPage::_buildCardView()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("studyCardView"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    auto* header = new QHBoxLayout;
    countLabel_ = makeLabel(QString(), QStringLiteral("subtitle"));
    countLabel_->setObjectName(QStringLiteral("studyCountLabel"));
    auto* end = makeButton(QStringLiteral("End session"), QStringLiteral("text"));
    end->setObjectName(QStringLiteral("studyEndButton"));
    end->setToolTip(QStringLiteral("End the session (Escape)"));
    connect(end, &QPushButton::clicked, this, [this] { _end(false); });
    header->addWidget(countLabel_, 1);
    header->addWidget(end);
    layout->addLayout(header);

    promptLabel_ = makeLabel(QString(), QStringLiteral("title"));
    promptLabel_->setObjectName(QStringLiteral("studyPromptLabel"));
    layout->addWidget(promptLabel_);

    // Keeps the photograph's place between the prompt and the choices, since its widget comes and
    // goes with the cards.
    photoSlot_ = new QVBoxLayout;
    photoSlot_->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(photoSlot_);

    // Four buttons cover the largest question: the answer and three wrong choices. The index is
    // captured by value, so each button passes on its own position.
    for (int i = 0; i < 4; ++i) {
        auto* button = makeButton(QString(), QStringLiteral("outlined"));
        button->setObjectName(QStringLiteral("studyChoice%1Button").arg(i + 1));
        button->setAccessibleName(QStringLiteral("Choice %1").arg(i + 1));
        connect(button, &QPushButton::clicked, this, [this, i] { _choose(i); });
        choiceButtons_.append(button);
        layout->addWidget(button);
    }

    typedRow_ = new QWidget;
    auto* typed = new QHBoxLayout(typedRow_);
    typed->setContentsMargins(0, 0, 0, 0);
    answerEdit_ = new QLineEdit;
    answerEdit_->setObjectName(QStringLiteral("studyAnswerEdit"));
    answerEdit_->setAccessibleName(QStringLiteral("Latin name"));
    answerEdit_->setPlaceholderText(QStringLiteral("Type the Latin name"));
    // The edit's Enter checks the answer and stops there; passed on, it would also take the suggested grade.
    answerEdit_->installEventFilter(this);
    checkButton_ = makeButton(QStringLiteral("Check"), QStringLiteral("filled"));
    checkButton_->setObjectName(QStringLiteral("studyCheckButton"));
    connect(checkButton_, &QPushButton::clicked, this, &StudyPage::_check);
    typed->addWidget(answerEdit_, 1);
    typed->addWidget(checkButton_);
    layout->addWidget(typedRow_);

    showButton_ = makeButton(QStringLiteral("Show answer"), QStringLiteral("outlined"));
    showButton_->setObjectName(QStringLiteral("studyShowAnswerButton"));
    showButton_->setToolTip(QStringLiteral("Show the answer (Space)"));
    connect(showButton_, &QPushButton::clicked, this, &StudyPage::_reveal);
    layout->addWidget(showButton_, 0, Qt::AlignLeft);

    feedbackLabel_ = makeLabel(QString(), QStringLiteral("subtitle"));
    feedbackLabel_->setObjectName(QStringLiteral("studyFeedbackLabel"));
    // The feedback may hold marked letters as HTML. Names and error texts put into this label must
    // therefore be escaped first, as the callers do.
    feedbackLabel_->setTextFormat(Qt::RichText);
    layout->addWidget(feedbackLabel_);

    gradeRow_ = new QWidget;
    gradeGrid_ = new QGridLayout(gradeRow_);
    gradeGrid_->setContentsMargins(0, 0, 0, 0);
    gradeGrid_->setSpacing(8);
    // The loop variable is the grade itself, 1 to 4, so button g is found at position g - 1 later
    // on.
    for (int g = 1; g <= 4; ++g) {
        auto* button = makeButton(QString(), g == 3 ? QStringLiteral("filled") : QStringLiteral("outlined"));
        button->setObjectName(QStringLiteral("study%1Button").arg(GradeNames[g - 1]));
        button->setAccessibleName(GradeNames[g - 1]);
        // Ignoring the width hint lets the columns share the row evenly, whatever the length of
        // the interval text on a button.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        connect(button, &QPushButton::clicked, this, [this, g] { _grade(StudyGrade(g)); });
        gradeButtons_.append(button);
    }
    // The buttons enter the grid here; up to this point they are only in the list.
    _layOutGrades();
    layout->addWidget(gradeRow_);

    auto* keys = makeLabel(QStringLiteral("Space shows the answer · 1–4 choose, then grade · Enter takes the "
                                          "suggested grade · Escape ends the session"),
                           QStringLiteral("caption"));
    keys->setObjectName(QStringLiteral("studyKeysLabel"));
    layout->addWidget(keys);
    return view;
}

QWidget* StudyPage::_buildSummaryView()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("studySummaryView"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* card = new Card(nullptr, QStringLiteral("high"));
    card->body()->setContentsMargins(24, 24, 24, 24);
    card->body()->setSpacing(12);
    summaryTitleLabel_ = makeLabel(QString(), QStringLiteral("headline"));
    summaryTitleLabel_->setObjectName(QStringLiteral("studySummaryTitleLabel"));
    card->body()->addWidget(summaryTitleLabel_);
    summaryLabel_ = makeLabel(QString());
    summaryLabel_->setObjectName(QStringLiteral("studySummaryLabel"));
    card->body()->addWidget(summaryLabel_);
    summaryDoneButton_ = makeButton(QStringLiteral("Back to study"), QStringLiteral("filled"));
    summaryDoneButton_->setObjectName(QStringLiteral("studySummaryDoneButton"));
    // The session has changed what is due, so the start view is worked out again before the
    // student sees its numbers.
    connect(summaryDoneButton_, &QPushButton::clicked, this, [this] {
        _showView(startView_);
        _refreshStart();
        startButton_->setFocus(Qt::OtherFocusReason);
    });
    card->body()->addWidget(summaryDoneButton_, 0, Qt::AlignLeft);
    layout->addWidget(card);
    return view;
}

void StudyPage::_layOutGrades()
{
    // Four in a row where they fit, two by two in a narrow window.
    const int columns = width() > 0 && width() < NarrowWidth ? 2 : 4;
    // Resizing sends many events; the grid is rebuilt only when the number of columns changes.
    if (columns == gradeColumns_)
        return;
    gradeColumns_ = columns;
    // Removing a button from the grid neither deletes nor hides it, so the same buttons can be
    // placed again.
    for (QPushButton* button : gradeButtons_)
        gradeGrid_->removeWidget(button);
    // With two columns the third button (i = 2) lands in row 1, column 0; with four it stays in
    // row 0, column 2.
    for (int i = 0; i < gradeButtons_.size(); ++i)
        gradeGrid_->addWidget(gradeButtons_[i], i / columns, i % columns);
}

void StudyPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The widget already has its new size when this event arrives, so width() can be used.
    _layOutGrades();
}

// Shows exactly one of the three views. The key handling relies on this, as it asks which view is
// visible.
void StudyPage::_showView(QWidget* view)
{
    startView_->setVisible(view == startView_);
    cardView_->setVisible(view == cardView_);
    summaryView_->setVisible(view == summaryView_);
}

// Finishes the setup on the UI thread: takes the library, opens the store, fills the scope list
// and the daily limit, then refreshes. If the library or the store fails, the start button stays
// disabled.
void StudyPage::_loaded()
{
    library_ = loadWatcher_->result();
    loadingBar_->setVisible(false);
    if (!library_) {
        dueLabel_->setText(QStringLiteral("Could not read the local study data. Please try again."));
        return;
    }
    try {
        store_ = std::make_unique<StudyStore>(storage_.root());
    } catch (const std::exception& error) {
        // Lets go of the library too, so that the page is either fully ready or not ready at all.
        library_.reset();
        dueLabel_->setText(QStringLiteral("Study history could not be opened. ") + errorDisplayText(error));
        return;
    }
    if (!store_->notice().isEmpty()) {
        noticeLabel_->setText(store_->notice());
        noticeLabel_->setVisible(true);
    }

    // The first item added becomes the current one and would set off a refresh in the middle of
    // filling. The block lasts to the end of the method, hence the explicit refresh there.
    const QSignalBlocker blocker(scopeBox_);
    // Carries no data, which _scope reads as the whole library.
    scopeBox_->addItem(QStringLiteral("All live entries"));
    for (const QString& batch : library_->batches())
        scopeBox_->addItem(QStringLiteral("Course batch: ") + batch, QVariant(QStringLiteral("batch:") + batch));
    // Only categories that give at least one card.
    const OrderedMap<QString> labels = EntryTypes::photoLabels(EntryTypes::Plant);
    for (const auto& [category, label] : labels) {
        // The search stops at the first entry that gives a card of this category.
        bool any = false;
        for (int i = 0; i < library_->entries().size() && !any; ++i)
            any = library_->cardKinds(i).contains(StudyCardKinds::PhotoPrefix + category);
        if (any)
            scopeBox_->addItem(QStringLiteral("Photographs: ") + label,
                               QVariant(QStringLiteral("category:") + category));
    }
    // Set before the signal is connected, so that showing the stored value does not save it again.
    dailyNewBox_->setValue(store_->dailyNewCards());
    connect(dailyNewBox_, &QSpinBox::valueChanged, this, [this](int value) {
        try {
            store_->setDailyNewCards(value);
        } catch (const std::exception& error) {
            // Returns without refreshing, because _refreshStart would write over this message.
            dueLabel_->setText(QStringLiteral("The setting could not be saved. ") + errorDisplayText(error));
            return;
        }
        _refreshStart();
    });
    _refreshStart();
}

StudyScope StudyPage::_scope() const
{
    // The item data is a prefix and a value. "batch:" has 6 characters and "category:" has 9, so
    // "batch:A" gives the value "A". The two prefixes must match those written in _loaded.
    const QString chosen = scopeBox_->currentData().toString();
    if (chosen.startsWith(QStringLiteral("batch:")))
        return {StudyScopeKind::batch, chosen.mid(6)};
    if (chosen.startsWith(QStringLiteral("category:")))
        return {StudyScopeKind::category, chosen.mid(9)};
    return {};
}

// Words a due time for the middle or end of a sentence: a clock time for today, "tomorrow", or
// else the weekday and date.
QString StudyPage::_dueText(qint64 dueAt) const
{
    const qint64 now = nowMicros();
    const int days = studyDaysBetween(now, dueAt);
    // Due times are kept in microseconds, while Qt takes milliseconds.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(dueAt / 1000, QTimeZone::systemTimeZone());
    if (days <= 0)
        return QStringLiteral("today at ") + local.toString(QStringLiteral("HH:mm"));
    if (days == 1)
        return QStringLiteral("tomorrow");
    return local.toString(QStringLiteral("dddd d MMMM"));
}

// Works out the start view from the store again: due text, start button, chart and batch rows.
// Called after loading, on a change of scope or daily limit, and on return from the summary.
void StudyPage::_refreshStart()
{
    if (!library_ || !store_)
        return;
    // One reading of the clock serves the plan, the day's start and the chart, so they cannot fall
    // on different sides of midnight.
    const qint64 now = nowMicros();
    QList<StudyCardRecord> records;
    int newToday = 0;
    try {
        records = store_->allCards();
        newToday = store_->newCardsSince(studyDayStart(now));
    } catch (const std::exception& error) {
        dueLabel_->setText(QStringLiteral("Study history could not be read. ") + errorDisplayText(error));
        // Without the records there is no plan to start from; a later refresh that succeeds sets
        // the button again.
        startButton_->setEnabled(false);
        return;
    }
    const StudyScope scope = _scope();
    // Planned only for its numbers here. _start plans again, because more cards may have fallen
    // due by then.
    const StudySessionPlan plan = planStudySession(*library_, scope, records, newToday, store_->dailyNewCards(), now);
    if (!plan.cards.isEmpty())
        dueLabel_->setText(QStringLiteral("%1 due · %2 new").arg(cardCount(plan.dueCount), cardCount(plan.newCount)));
    else if (plan.nextDueAt)
        dueLabel_->setText(QStringLiteral("Nothing is due. The next card is due %1.").arg(_dueText(*plan.nextDueAt)));
    else
        dueLabel_->setText(QStringLiteral("Nothing is due and this selection has no new cards."));
    startButton_->setEnabled(!plan.cards.isEmpty());

    const StudyProgress progress = studyProgress(*library_, scope, records, now);
    chart_->setCounts(QList<int>(progress.duePerDay.begin(), progress.duePerDay.end()), studyDayStart(now));

    // Taking an item out of a layout hands it to the caller. Deleting a row's layout does not
    // delete the widgets in it, so these go first. The "no entry" label is a plain widget item and
    // is deleted by the lines after the inner loop.
    while (QLayoutItem* item = batchLayout_->takeAt(0)) {
        if (QLayout* row = item->layout()) {
            while (QLayoutItem* child = row->takeAt(0)) {
                delete child->widget();
                delete child;
            }
        }
        delete item->widget();
        delete item;
    }
    if (progress.batches.isEmpty())
        batchLayout_->addWidget(makeLabel(QStringLiteral("No entry of the course list is in the library yet.")));
    for (int i = 0; i < progress.batches.size(); ++i) {
        const StudyProgress::BatchShare& share = progress.batches[i];
        auto* row = new QHBoxLayout;
        auto* name = makeLabel(share.batch);
        name->setWordWrap(false);
        name->setMinimumWidth(120);
        auto* bar = new QProgressBar;
        bar->setObjectName(QStringLiteral("studyBatchProgressBar%1").arg(i + 1));
        // A range from 0 to 0 would turn the bar into a busy indicator. That could happen for a
        // batch whose plants give no cards, so the maximum is at least 1.
        bar->setRange(0, std::max(1, share.total));
        bar->setValue(share.learned);
        bar->setFormat(QStringLiteral("%1 of %2").arg(share.learned).arg(share.total));
        bar->setAccessibleName(
            QStringLiteral("%1: %2 of %3 plants learned").arg(share.batch).arg(share.learned).arg(share.total));
        auto* count =
            makeLabel(QStringLiteral("%1 of %2").arg(share.learned).arg(share.total), QStringLiteral("caption"));
        count->setObjectName(QStringLiteral("studyBatchCountLabel%1").arg(i + 1));
        count->setWordWrap(false);
        row->addWidget(name);
        row->addWidget(bar, 1);
        row->addWidget(count);
        batchLayout_->addLayout(row);
    }
}

// Takes a fresh plan and makes it the session's queue. The queue is a snapshot: cards that fall
// due later are not added, but cards graded Again are.
void StudyPage::_start()
{
    if (!library_ || !store_)
        return;
    const qint64 now = nowMicros();
    try {
        const StudySessionPlan plan =
            planStudySession(*library_, _scope(), store_->allCards(), store_->newCardsSince(studyDayStart(now)),
                             store_->dailyNewCards(), now);
        // Assigned only after planning has succeeded, so a failed read leaves the queue as it was.
        queue_ = plan.cards;
        dueInSession_ = plan.dueCount;
        newInSession_ = plan.newCount;
    } catch (const std::exception& error) {
        dueLabel_->setText(QStringLiteral("Study history could not be read. ") + errorDisplayText(error));
        return;
    }
    // The button may have been enabled by an older plan, so the queue can turn out empty here.
    if (queue_.isEmpty())
        return;
    // Position and grade counts belong to one session and must be reset before the first card is
    // shown.
    index_ = 0;
    gradeCounts_ = {0, 0, 0, 0};
    _showView(cardView_);
    _showCard();
}

// Puts the card at index_ on screen in the asking phase, and undoes what the previous card left on
// the shared widgets. Once the queue runs out it ends the session as finished.
void StudyPage::_showCard()
{
    question_.reset();
    // A card whose question cannot be asked any more (its last wrong choice was deleted) is passed over.
    while (index_ < queue_.size() && !question_) {
        // Choices are drawn at this moment, so a card that comes back in the same session may show
        // other choices or another photograph.
        question_ = library_->question(queue_[index_].key, typeBox_->isChecked(), random_);
        if (!question_)
            ++index_;
    }
    if (!question_) {
        _end(true);
        return;
    }
    phase_ = Phase::asking;
    // The total grows with each Again: grading card 3 of 10 so leads to "Card 4 of 11". The due
    // and new numbers stay as they were at the start.
    countLabel_->setText(QStringLiteral("Card %1 of %2 · %3 due, %4 new")
                             .arg(index_ + 1)
                             .arg(queue_.size())
                             .arg(dueInSession_)
                             .arg(newInSession_));
    promptLabel_->setText(question_->prompt);

    // Deleting the widget also takes it out of its layout, so the slot holds one photograph at
    // most.
    delete photoWidget_;
    photoWidget_ = nullptr;
    if (question_->photo) {
        photoWidget_ = new QuizPhotoWidget;
        photoWidget_->setObjectName(QStringLiteral("studyPhotoWidget"));
        photoWidget_->setAccessibleName(question_->prompt);
        photoSlot_->addWidget(photoWidget_);
        photoWidget_->load(storage_.photoFile(*question_->photo));
    }

    // No choices means a typed answer; see the end of StudyLibrary::question.
    const bool typed = question_->choices.isEmpty();
    // Goes through all four buttons, not just those in use, because any of them may still be
    // disabled or coloured from the card before.
    for (int i = 0; i < choiceButtons_.size(); ++i) {
        QPushButton* button = choiceButtons_[i];
        const bool used = i < question_->choices.size();
        button->setVisible(used);
        button->setEnabled(true);
        setOutcome(button, "");
        button->setAccessibleDescription(QString());
        if (used) {
            button->setText(QStringLiteral("%1   %2").arg(i + 1).arg(question_->choices[i]));
            button->setAccessibleName(question_->choices[i]);
        }
    }
    typedRow_->setVisible(typed);
    answerEdit_->clear();
    answerEdit_->setEnabled(true);
    checkButton_->setEnabled(true);
    showButton_->setVisible(true);
    feedbackLabel_->clear();
    feedbackLabel_->setVisible(false);
    gradeRow_->setVisible(false);
    // A typed card needs the cursor in the edit. Otherwise the page itself takes the focus, so
    // that digits and Space reach keyPressEvent.
    if (typed)
        answerEdit_->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

// Takes a pick from a button or a digit key. The bounds test matters for the keys: 4 can be
// pressed when there are three choices, and on a typed card no position is valid.
void StudyPage::_choose(int choice)
{
    if (phase_ != Phase::asking || !question_ || choice >= question_->choices.size())
        return;
    // Comparing the text is enough, since the choices are distinct and one of them is the answer
    // itself.
    const bool right = question_->choices[choice] == question_->answer;
    markChoices(choiceButtons_, *question_, choice);
    // A right pick leaves the student all four grades, with Good suggested. A wrong one allows
    // Again only.
    if (right)
        _answered(QStringLiteral("Correct!"), {StudyGrade::again, StudyGrade::hard, StudyGrade::good, StudyGrade::easy},
                  StudyGrade::good);
    else
        _answered(QStringLiteral("Correct answer: ") + question_->answer.toHtmlEscaped(), {StudyGrade::again},
                  StudyGrade::again);
}

// Judges a typed answer, reached by the Check button or by Enter in the edit. It does nothing on a
// card with choices or on one already answered.
void StudyPage::_check()
{
    if (phase_ != Phase::asking || !question_ || !question_->choices.isEmpty())
        return;
    const QString typed = answerEdit_->text();
    const TypedAnswerMatch match = matchTypedAnswer(typed, question_->answer);
    switch (match.verdict) {
    case TypedVerdict::correct:
        _answered(QStringLiteral("Correct! ") + question_->answer.toHtmlEscaped(),
                  {StudyGrade::again, StudyGrade::hard, StudyGrade::good, StudyGrade::easy}, StudyGrade::good);
        break;
    case TypedVerdict::nearMiss:
        // Close is not right: it counts as Again unless the student judges it Hard.
        _answered(QStringLiteral("Almost. You typed: ") + markedHtml(typed, match.typedMarks) +
                      QStringLiteral("<br>Correct answer: ") + markedHtml(question_->answer, match.answerMarks),
                  {StudyGrade::again, StudyGrade::hard}, StudyGrade::again);
        break;
    case TypedVerdict::wrong:
        _answered(QStringLiteral("Correct answer: ") + question_->answer.toHtmlEscaped(), {StudyGrade::again},
                  StudyGrade::again);
        break;
    }
}

// Shows the answer without a pick. Nothing was tested, so the student judges the recall and may
// take any of the four grades.
void StudyPage::_reveal()
{
    if (phase_ != Phase::asking || !question_)
        return;
    markChoices(choiceButtons_, *question_, -1);
    _answered(QStringLiteral("Answer: ") + question_->answer.toHtmlEscaped(),
              {StudyGrade::again, StudyGrade::hard, StudyGrade::good, StudyGrade::easy}, StudyGrade::good);
}

// Common end of choosing, checking and revealing. It locks the inputs, shows the feedback, and
// offers the allowed grades with the interval each would give. The feedback is taken as HTML.
void StudyPage::_answered(const QString& feedback, QList<StudyGrade> allowed, StudyGrade suggested)
{
    // Set first, so that further picks, checks or reveals of this card are turned away.
    phase_ = Phase::answered;
    allowed_ = std::move(allowed);
    suggested_ = suggested;
    for (QPushButton* button : choiceButtons_)
        button->setEnabled(false);
    answerEdit_->setEnabled(false);
    checkButton_->setEnabled(false);
    showButton_->setVisible(false);
    feedbackLabel_->setText(feedback);
    feedbackLabel_->setVisible(true);

    const qint64 now = nowMicros();
    const StudyQueueItem& item = queue_[index_];
    for (int g = 1; g <= 4; ++g) {
        QPushButton* button = gradeButtons_[g - 1];
        const StudyGrade grade = StudyGrade(g);
        // Only a preview: nothing is stored here. _grade reads the clock again, so the saved time
        // counts from the moment of grading.
        const StudyCardRecord next = StudyStore::preview(item.record, item.key, grade, now);
        const int days = studyDaysBetween(now, next.dueAt);
        // Again is shown in minutes because its step is shorter than a day; the others are shown
        // in whole calendar days.
        const QString when = grade == StudyGrade::again ? QStringLiteral("%1 min").arg(StudyStore::RelearnMinutes)
                             : days == 1                ? QStringLiteral("1 day")
                                                        : QStringLiteral("%1 days").arg(days);
        button->setText(QStringLiteral("%1  %2\n%3").arg(g).arg(gradeName(grade), when));
        button->setAccessibleName(QStringLiteral("%1, next in %2").arg(gradeName(grade), when));
        // Grades that are not allowed stay visible with their interval but cannot be clicked. The
        // keyboard path is held back by the same list in _grade.
        button->setEnabled(allowed_.contains(grade));
    }
    gradeRow_->setVisible(true);
    // The row must be visible by now, so the suggested button can take the focus at once.
    gradeButtons_[int(suggested_) - 1]->setFocus(Qt::OtherFocusReason);
}

// Saves the grade and moves on. The guard also covers keys: pressing 4 after a wrong pick is
// ignored, as Easy is not in the allowed list.
void StudyPage::_grade(StudyGrade grade)
{
    if (phase_ != Phase::answered || !allowed_.contains(grade))
        return;
    // A reference into the queue. Appending may move the elements, so it must not be used after
    // the append below.
    StudyQueueItem& item = queue_[index_];
    try {
        // Saving comes before any change to the session. If it fails, the card stays answered with
        // the same grades on offer, and the student can try again.
        const StudyCardRecord stored = store_->grade(item.key, grade, nowMicros());
        // Again brings the card back before the session ends, with its new state.
        if (grade == StudyGrade::again)
            queue_.append({item.key, stored});
    } catch (const std::exception& error) {
        feedbackLabel_->setText(QStringLiteral("The grade could not be saved. ") +
                                errorDisplayText(error).toHtmlEscaped());
        return;
    }
    // Counts gradings rather than cards: one that gets Again and later Good adds to both.
    ++gradeCounts_[int(grade) - 1];
    ++index_;
    _showCard();
}

// Closes the session, either because the queue ran out (finished) or because the student stopped.
// Grades were saved one by one, so stopping early loses only the card on screen.
void StudyPage::_end(bool finished)
{
    const int reviewed = gradeCounts_[0] + gradeCounts_[1] + gradeCounts_[2] + gradeCounts_[3];
    summaryTitleLabel_->setText(finished ? QStringLiteral("Session complete") : QStringLiteral("Session ended"));
    QString text = reviewed == 0 ? QStringLiteral("No card was graded.")
                                 : QStringLiteral("You graded %1: %2 Again, %3 Hard, %4 Good, %5 Easy.")
                                       .arg(cardCount(reviewed))
                                       .arg(gradeCounts_[0])
                                       .arg(gradeCounts_[1])
                                       .arg(gradeCounts_[2])
                                       .arg(gradeCounts_[3]);
    try {
        const qint64 now = nowMicros();
        // A daily limit of 0 leaves no room for new cards, for instance max(0, 0 - 7) = 0, so the
        // plan tells only what is due now or next. The scope box is hidden during a session and
        // still holds its scope.
        const StudySessionPlan plan = planStudySession(*library_, _scope(), store_->allCards(),
                                                       store_->newCardsSince(studyDayStart(now)), 0, now);
        if (plan.dueCount > 0)
            text += QStringLiteral(" %1 still due.").arg(cardCount(plan.dueCount));
        else if (plan.nextDueAt)
            text += QStringLiteral(" The next card is due %1.").arg(_dueText(*plan.nextDueAt));
    } catch (const std::exception&) {
        // The summary stands without the next due time; the grades are already saved.
    }
    summaryLabel_->setText(text);
    // Empties the session after the summary text is made, and frees the last photograph.
    queue_.clear();
    question_.reset();
    delete photoWidget_;
    photoWidget_ = nullptr;
    _showView(summaryView_);
    summaryDoneButton_->setFocus(Qt::OtherFocusReason);
}

// Catches Enter in the answer edit, both the main key and the one on the number pad. Other keys go
// on to the edit as usual.
bool StudyPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == answerEdit_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            _check();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Keyboard control for the page. It receives the keys that the focused widget did not use, so
// digits and spaces typed into the answer edit stay there.
void StudyPage::keyPressEvent(QKeyEvent* event)
{
    if (!cardView_->isVisible()) {
        if (event->key() == Qt::Key_Escape && summaryView_->isVisible()) {
            // Clicking the button in code keeps Escape and the mouse on one path: back to the
            // start view, with a refresh.
            summaryDoneButton_->click();
            return;
        }
        QWidget::keyPressEvent(event);
        return;
    }
    const int key = event->key();
    // Ends the session in both phases; an answered card that was not graded is not saved.
    if (key == Qt::Key_Escape) {
        _end(false);
        return;
    }
    // The digit key codes follow one another, so Key_3 gives n = 2: the third choice while asking,
    // or grade 3, Good, once answered.
    if (key >= Qt::Key_1 && key <= Qt::Key_4) {
        const int n = key - Qt::Key_1;
        if (phase_ == Phase::asking)
            _choose(n);
        else
            _grade(StudyGrade(n + 1));
        return;
    }
    if (key == Qt::Key_Space && phase_ == Phase::asking) {
        _reveal();
        return;
    }
    // Bound to the answered phase, so Enter cannot grade a card that is still being asked.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && phase_ == Phase::answered) {
        _grade(suggested_);
        return;
    }
    // Keys without a meaning here go to the base class, which lets the parent widget have them.
    QWidget::keyPressEvent(event);
}
