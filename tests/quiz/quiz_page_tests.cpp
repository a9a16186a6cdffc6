/*
 * Plays quizzes on a real QuizPage by clicking and typing into widgets found by their object
 * names, then checks what those widgets show. The fixture fills a temporary library with five
 * plants, one erased plant and one disease, and opens a page on it before each test. Preparing a
 * quiz and loading a photograph finish through the event loop, so tests wait for a view or a photo
 * state before checking further. The right answer is worked out from the sample table and the
 * prompt on screen, so the tests hold in whatever order questions and choices come.
 */
#include "quiz/quiz_page.h"
#include "quiz/quiz_photo_widget.h"
#include "support/sideways_photo.h"
#include "support/test_support.h"
#include "ui/dialogs.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTest>
#include <QThreadPool>
#include <gtest/gtest.h>

namespace {

// One row of the sample library. The text is kept as UTF-8 literals and converted with fromUtf8
// wherever it is used, both when saving the plant and when comparing it with a prompt.
struct SamplePlant {
    const char* latin;
    const char* common;
    const char* trait;
    // A trait may have several recorded values, and a choice matching one of them counts as the
    // answer.
    QStringList values;
    const char* category; // one photograph each, in its own category, so the prompt names the plant
};

// Names, traits and categories differ from row to row, so each prompt points to exactly one plant.
// The expected totals (5 per mode, 20 for all four) follow from five rows, so adding or removing a
// row changes them.
const QList<SamplePlant> Sample = {
    {"Acer rubrum", "Red maple", "Growth habit", {"Tree"}, "whole"},
    {"Quercus alba", "White oak", "Foliage habit", {"Deciduous"}, "leaf"},
    {"Ilex opaca", "American holly", "Fruit color", {"Red", "Yellow"}, "bark_stem"},
    {"Cornus florida", "Flowering dogwood", "Flower season", {"Spring"}, "flower"},
    {"Pinus taeda", "Loblolly pine", "Leaf shape", {"Needle"}, "fruit"},
};

// These are also the prefixes of the check box names: "latin" gives "latinModeCheckBox".
const QStringList AllModes = {"latin", "common", "traits", "pictures"};

// Runs from the wording in the prompt to the stored category, but expectedAnswer looks it up
// backwards with key(), so the values must stay unique. "bark_stem" gives back "bark / stems", as
// in "Identify this plant from its bark / stems."
const QMap<QString, QString> PictureCategoryWords = {
    {"whole plant", "whole"}, {"leaves", "leaf"}, {"bark / stems", "bark_stem"},
    {"flowers", "flower"},    {"fruit", "fruit"}, {"propagation", "propagation"}};

class QuizPageTest : public ::testing::Test {
protected:
    // The page is opened last because it is given the plant list as it stands at that moment; a
    // plant saved afterwards would not be in that list.
    void SetUp() override
    {
        PlantStorage& storage = library_.storage();
        for (const SamplePlant& s : Sample) {
            Plant p = makePlant(storage, QString::fromUtf8(s.latin));
            // Field 4 is the common name the prompts refer to.
            p.setField(4, QString::fromUtf8(s.common));
            p.traits.set(QString::fromUtf8(s.trait), s.values);
            storage.save(p, QStringLiteral("create"));
            // The returned records are kept so that tests can later find the files on disk and
            // delete or overwrite them.
            photos_.append(storage.addPhoto(p, QString::fromUtf8(s.category), pngBytes(40, 30), "png", "Test credit"));
        }
        // Entries that must never show up: a deleted plant and a disease.
        Plant gone = makePlant(storage, QStringLiteral("Magnolia grandiflora"));
        gone.setField(4, QStringLiteral("Southern magnolia"));
        storage.save(gone, QStringLiteral("create"));
        storage.erase(gone);
        Plant blight = makePlant(storage, QStringLiteral("Erwinia amylovora"), QStringLiteral("Disease"));
        blight.setField(4, QStringLiteral("Fire blight"));
        storage.save(blight, QStringLiteral("create"));
        // The disease has a common name and a photograph like any usable entry, so only its kind
        // can keep it out of the quiz. Its photograph is not added to photos_, which holds just
        // the five of the sample plants.
        storage.addPhoto(blight, QStringLiteral("whole"), pngBytes(), "png", QString());
        openPage(storage.allPlants());
    }

    // Replaces any page already open. The page has to be shown, because isVisible() is false for
    // every child of a hidden window and shown() depends on it.
    void openPage(const QList<Plant>& plants)
    {
        page_ = std::make_unique<QuizPage>(plants, library_.storage());
        page_->resize(900, 900);
        page_->show();
    }

    // A wrong name records a failure that quotes it, but null is still returned and the test goes
    // on. Use findChild directly where a widget may rightly be absent, as choiceButtons does.
    template <typename T = QWidget> T* find(const QString& name) const
    {
        T* widget = page_->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }
    // isVisible() also takes the parents into account, so a label inside a hidden view counts as
    // not shown.
    bool shown(const QString& name) const { return find(name) && find(name)->isVisible(); }
    // Gives the label's raw text, including markup such as the <i> around Latin names. Where plain
    // words are to be compared, the tests read accessibleName() instead.
    QString text(const QString& name) const { return find<QLabel>(name)->text(); }

    void toggle(const QString& boxName)
    {
        auto* box = find<QCheckBox>(boxName);
        // The click goes 9 pixels from the left edge, onto the indicator. A check box reacts only
        // on its indicator and label, so a click in the middle of a box stretched wider than that
        // could miss.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(9, box->height() / 2));
    }

    // Leaves exactly `modes` ticked, as a user would with the mode check boxes.
    void selectModes(const QStringList& modes)
    {
        for (const QString& mode : AllModes) {
            // Only boxes in the wrong state are clicked, since a click flips them. From the
            // initial state, {"pictures"} clicks latin and common off and then pictures on, so for
            // a moment no mode is ticked.
            if (find<QCheckBox>(mode + "ModeCheckBox")->isChecked() != modes.contains(mode))
                toggle(mode + "ModeCheckBox");
        }
    }

    void startQuiz()
    {
        QTest::mouseClick(find<QPushButton>("startQuizButton"), Qt::LeftButton);
        // A failed assertion here leaves only this helper; the calling test carries on after it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown("quizQuestionView"); }, 5000));
    }

    QList<QPushButton*> choiceButtons() const
    {
        QList<QPushButton*> out;
        // The buttons are listed in the order of their numbers, so index 0 belongs to key 1. The
        // keyboard test relies on this.
        for (int i = 1; i <= 4; ++i)
            if (auto* b = page_->findChild<QPushButton*>(QStringLiteral("quizChoice%1Button").arg(i)))
                out.append(b);
        return out;
    }

    int questionCount() const
    {
        static const QRegularExpression pattern(QStringLiteral("^Question (\\d+) of (\\d+)$"));
        const auto match = pattern.match(text("quizQuestionCountLabel"));
        EXPECT_TRUE(match.hasMatch()) << text("quizQuestionCountLabel").toStdString();
        // If the label does not match, the captured text is empty and the count becomes 0, so
        // playThrough runs no rounds and the comparison of totals fails as well.
        return match.captured(2).toInt();
    }

    // The correct choice worked out from the sample library, the way a student who knows it would.
    QString expectedAnswer() const
    {
        // The accessible name carries the prompt without italic markup, so it can be compared with
        // plain strings.
        const QString prompt = find<QLabel>("quizPromptLabel")->accessibleName();
        QStringList choices;
        for (QPushButton* b : choiceButtons())
            choices.append(b->text());
        for (const SamplePlant& s : Sample) {
            const QString latin = QString::fromUtf8(s.latin), common = QString::fromUtf8(s.common);
            if (prompt == "Which Latin name matches " + common + "?")
                return latin;
            if (prompt == "Which common name is recorded for " + latin + "?")
                return common;
            // The trait name is lowered for the sentence: "Fruit color" becomes "Which fruit color
            // is recorded for Ilex opaca?". Either "Red" or "Yellow" may be the value on offer, so
            // the choices decide which one is returned. If neither is there, the search runs on to
            // the failure at the end.
            if (prompt == "Which " + QString::fromUtf8(s.trait).toLower() + " is recorded for " + latin + "?") {
                for (const QString& c : choices)
                    if (s.values.contains(c))
                        return c;
            }
            const QString category = QString::fromUtf8(s.category);
            if (prompt == "Identify this plant from its " + PictureCategoryWords.key(category) + ".")
                return latin;
        }
        ADD_FAILURE() << "unexpected prompt " << prompt.toStdString();
        return {};
    }

    // Returns null when the choice is not on offer. The keyboard test turns that into index -1 and
    // stops there.
    QPushButton* choiceButton(const QString& choice) const
    {
        for (QPushButton* b : choiceButtons())
            if (b->text() == choice)
                return b;
        return nullptr;
    }

    // Plays the running quiz to its end through the widgets, answering every third question wrongly.
    void playThrough(bool withPhotos, int& correct, int& total)
    {
        // The results go out through references because the ASSERT macros can be used only in
        // functions returning void. Both are set before the first assertion, so the caller never
        // reads stale numbers.
        total = questionCount();
        correct = 0;
        for (int i = 0; i < total; ++i) {
            SCOPED_TRACE(find<QLabel>("quizPromptLabel")->accessibleName().toStdString());
            EXPECT_EQ(text("quizQuestionCountLabel"), QStringLiteral("Question %1 of %2").arg(i + 1).arg(total));
            // The bar counts finished questions, so it stands at 0 while question 1 is on screen.
            EXPECT_EQ(find<QProgressBar>("quizProgressBar")->value(), i);
            if (withPhotos) {
                auto* photo = find<QuizPhotoWidget>("quizPhotoWidget");
                ASSERT_TRUE(QTest::qWaitFor([&] { return photo->state() != QuizPhotoWidget::State::Loading; }, 5000));
                EXPECT_EQ(photo->state(), QuizPhotoWidget::State::Shown);
            }
            const QString answer = expectedAnswer();
            // Rounds 1, 4, 7 and so on, counted from 0, are answered wrongly: 5 questions give 3
            // correct, 20 give 13.
            const bool answerRight = i % 3 != 1;
            QPushButton* pick = nullptr;
            // Comparing the two truth values finds the matching button in a right round and a
            // non-matching one in a wrong round. The loop does not stop early, so the last wrong
            // choice is the one clicked.
            for (QPushButton* b : choiceButtons())
                if ((b->text() == answer) == answerRight)
                    pick = b;
            ASSERT_NE(pick, nullptr);
            EXPECT_FALSE(shown("nextQuestionButton"));
            QTest::mouseClick(pick, Qt::LeftButton);
            correct += answerRight;
            // A wrong answer must name the right one, for example "Correct answer: Tree".
            EXPECT_EQ(find<QLabel>("quizFeedbackLabel")->accessibleName(),
                      answerRight ? QStringLiteral("Correct!") : "Correct answer: " + answer);
            EXPECT_EQ(text("quizScoreLabel"), QStringLiteral("Score: %1").arg(correct));
            for (QPushButton* b : choiceButtons())
                EXPECT_FALSE(b->isEnabled());
            auto* next = find<QPushButton>("nextQuestionButton");
            EXPECT_EQ(next->text(), i + 1 < total ? QStringLiteral("Next question") : QStringLiteral("Finish"));
            QTest::mouseClick(next, Qt::LeftButton);
        }
    }

    TempLibrary library_;
    QList<Photo> photos_;
    // Declared after library_ so that it is destroyed first: the page is gone before the storage
    // it was given.
    std::unique_ptr<QuizPage> page_;
};

} // namespace

// All cases run on the same page. Each one ends through "New quiz", which must return to the setup
// with the modes still ticked, and the next case starts from that selection.
TEST_F(QuizPageTest, EachModePlaysThroughToTheScore)
{
    struct Case {
        QStringList modes;
        int expectedQuestions;
    };
    // Five plants: one question each for Latin and common names, one per recorded trait, one per live photo.
    const QList<Case> cases = {{{"latin"}, 5},
                               {{"common"}, 5},
                               {{"traits"}, 5},
                               {{"pictures"}, 5},
                               {{"latin", "common", "traits", "pictures"}, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modes.join(' ').toStdString());
        selectModes(c.modes);
        startQuiz();
        int correct = 0, total = 0;
        // Photographs are awaited only in the pictures-only case, because in the mixed quiz most
        // questions have none to wait for.
        playThrough(c.modes.contains("pictures") && c.modes.size() == 1, correct, total);
        EXPECT_EQ(total, c.expectedQuestions);
        ASSERT_TRUE(shown("quizCompletionView"));
        EXPECT_FALSE(shown("quizQuestionView"));
        EXPECT_EQ(text("quizCompleteLabel"), QStringLiteral("Quiz complete"));
        EXPECT_EQ(text("quizResultLabel"), QStringLiteral("%1 / %2 correct").arg(correct).arg(total));

        QTest::mouseClick(find<QPushButton>("newQuizButton"), Qt::LeftButton);
        EXPECT_TRUE(shown("quizSetupView"));
        EXPECT_FALSE(shown("quizCompletionView"));
        for (const QString& mode : AllModes)
            EXPECT_EQ(find<QCheckBox>(mode + "ModeCheckBox")->isChecked(), c.modes.contains(mode))
                << mode.toStdString();
    }
}

TEST_F(QuizPageTest, SetupOffersModesCategoriesAndTheRandomMix)
{
    EXPECT_TRUE(find<QCheckBox>("latinModeCheckBox")->isChecked());
    EXPECT_TRUE(find<QCheckBox>("commonModeCheckBox")->isChecked());
    EXPECT_FALSE(find<QCheckBox>("traitsModeCheckBox")->isChecked());
    EXPECT_FALSE(find<QCheckBox>("randomMixCheckBox")->isChecked());
    EXPECT_FALSE(shown("wholeCategoryCheckBox"));
    EXPECT_EQ(find<QCheckBox>("barkStemCategoryCheckBox")->text(), QStringLiteral("Bark / stems"));

    auto* startButton = find<QPushButton>("startQuizButton");
    selectModes({"pictures"});
    ASSERT_TRUE(shown("wholeCategoryCheckBox"));
    // These are the check box prefixes, so "barkStem" here stands beside the stored "bark_stem".
    // The button is checked before each click: it must stay enabled down to the last ticked
    // category and go off only after the sixth click.
    for (const QString& category : QStringList{"whole", "leaf", "barkStem", "flower", "fruit", "propagation"}) {
        EXPECT_TRUE(startButton->isEnabled());
        toggle(category + "CategoryCheckBox");
    }
    EXPECT_FALSE(startButton->isEnabled()); // pictures without a category
    // Another mode can supply questions by itself, so pictures without a category no longer blocks
    // the start.
    toggle("traitsModeCheckBox");
    EXPECT_TRUE(startButton->isEnabled());

    toggle("randomMixCheckBox");
    for (const QString& mode : AllModes)
        EXPECT_TRUE(find<QCheckBox>(mode + "ModeCheckBox")->isChecked());
    // Clearing one mode must clear the mix box but leave the other three ticked; ticking that mode
    // again brings the mix back, which shows they were. Clearing the mix box itself then clears
    // all four modes.
    toggle("latinModeCheckBox");
    EXPECT_FALSE(find<QCheckBox>("randomMixCheckBox")->isChecked());
    toggle("latinModeCheckBox");
    EXPECT_TRUE(find<QCheckBox>("randomMixCheckBox")->isChecked());
    toggle("randomMixCheckBox");
    for (const QString& mode : AllModes)
        EXPECT_FALSE(find<QCheckBox>(mode + "ModeCheckBox")->isChecked());
    EXPECT_FALSE(startButton->isEnabled());
    EXPECT_FALSE(shown("wholeCategoryCheckBox"));
}

TEST_F(QuizPageTest, PreparingDisablesTheSetupUntilTheQuizIsReady)
{
    selectModes({"latin", "pictures"});
    auto* startButton = find<QPushButton>("startQuizButton");
    QTest::mouseClick(startButton, Qt::LeftButton);
    // The quiz is prepared on a worker; its result arrives through the event loop, not before.
    EXPECT_EQ(startButton->text(), QStringLiteral("Preparing quiz…"));
    EXPECT_FALSE(startButton->isEnabled());
    EXPECT_TRUE(shown("quizPreparingProgressBar"));
    for (auto* box : find("quizSetupView")->findChildren<QCheckBox*>())
        EXPECT_FALSE(box->isEnabled()) << box->objectName().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("quizQuestionView"); }, 5000));
    // Five Latin name questions and five photographs.
    EXPECT_EQ(questionCount(), 10);
    EXPECT_EQ(startButton->text(), QStringLiteral("Start quiz"));
}

TEST_F(QuizPageTest, NumberKeysAnswerAndEnterMovesOn)
{
    // No modes are chosen here, so the initial Latin and common names apply and both kinds of
    // prompt come up.
    startQuiz();
    const int total = questionCount();
    for (int i = 0; i < total; ++i) {
        const QString answer = expectedAnswer();
        const int key = int(choiceButtons().indexOf(choiceButton(answer)));
        ASSERT_GE(key, 0);
        // Latin names are italic, in the prompt and among the choices, and nothing else is.
        const QString prompt = find<QLabel>("quizPromptLabel")->accessibleName();
        const bool latinChoices = prompt.startsWith("Which Latin name");
        for (QPushButton* choice : choiceButtons())
            EXPECT_EQ(choice->styleSheet().contains("italic"), latinChoices) << prompt.toStdString();
        if (!latinChoices) {
            EXPECT_TRUE(text("quizPromptLabel").contains("<i>")) << prompt.toStdString();
        }
        // Keys go to the focused widget, as a user's would, and to the page when nothing has the
        // focus.
        QWidget* focused = QApplication::focusWidget() ? QApplication::focusWidget() : page_.get();
        QTest::keyClick(focused, Qt::Key(Qt::Key_1 + key));
        EXPECT_EQ(text("quizFeedbackLabel"), QStringLiteral("Correct!"));
        // A second number changes nothing once answered.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : page_.get(),
                        Qt::Key(Qt::Key_1 + (key + 1) % 4));
        EXPECT_EQ(text("quizScoreLabel"), QStringLiteral("Score: %1").arg(i + 1));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : page_.get(), Qt::Key_Return);
    }
    ASSERT_TRUE(shown("quizCompletionView"));
    EXPECT_EQ(text("quizResultLabel"), QStringLiteral("%1 / %1 correct").arg(total));
    // Enter on the completion view starts a new quiz, as "New quiz" does.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : page_.get(), Qt::Key_Return);
    EXPECT_TRUE(shown("quizSetupView"));
}

TEST_F(QuizPageTest, EndQuizReturnsToTheSetupWithTheSameSelection)
{
    selectModes({"common", "traits"});
    startQuiz();
    QTest::mouseClick(choiceButton(expectedAnswer()), Qt::LeftButton);
    QTest::mouseClick(find<QPushButton>("nextQuestionButton"), Qt::LeftButton);
    // With an answer given, ending asks first; keeping on changes nothing.
    DialogHooks::queueConfirmAnswer(false);
    QTest::mouseClick(find<QPushButton>("endQuizButton"), Qt::LeftButton);
    // Nothing is expected to change, so there is no condition to wait for; pending events are run
    // first so that a late switch of view would be noticed.
    QApplication::processEvents();
    EXPECT_TRUE(shown("quizQuestionView"));
    EXPECT_EQ(text("quizQuestionCountLabel"), QStringLiteral("Question 2 of 10"));
    DialogHooks::queueConfirmAnswer(true);
    QTest::mouseClick(find<QPushButton>("endQuizButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("quizSetupView"); }, 5000));
    EXPECT_TRUE(shown("quizSetupView"));
    EXPECT_FALSE(shown("quizQuestionView"));
    EXPECT_FALSE(shown("quizScoreLabel"));
    EXPECT_FALSE(shown("quizMessageLabel"));
    EXPECT_FALSE(find<QCheckBox>("latinModeCheckBox")->isChecked());
    EXPECT_TRUE(find<QCheckBox>("commonModeCheckBox")->isChecked());
    EXPECT_TRUE(find<QCheckBox>("traitsModeCheckBox")->isChecked());

    // A new start begins from the first question with no score.
    startQuiz();
    EXPECT_EQ(text("quizQuestionCountLabel"), QStringLiteral("Question 1 of 10"));
    EXPECT_EQ(text("quizScoreLabel"), QStringLiteral("Score: 0"));
}

TEST_F(QuizPageTest, PhotoDeletedDuringTheQuizShowsItsPlaceholderAndStaysAnswerable)
{
    selectModes({"pictures"});
    startQuiz();
    auto* first = find<QuizPhotoWidget>("quizPhotoWidget");
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->state() != QuizPhotoWidget::State::Loading; }, 5000));
    EXPECT_EQ(first->state(), QuizPhotoWidget::State::Shown);
    EXPECT_FALSE(shown("quizPhotoUnavailableLabel"));
    // The first photograph is already shown, so removing the files can affect only the questions
    // after it.
    for (const Photo& photo : photos_)
        QFile::remove(library_.storage().photoFile(photo));

    QTest::mouseClick(choiceButton(expectedAnswer()), Qt::LeftButton);
    QTest::mouseClick(find<QPushButton>("nextQuestionButton"), Qt::LeftButton);
    auto* second = find<QuizPhotoWidget>("quizPhotoWidget");
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->state() != QuizPhotoWidget::State::Loading; }, 5000));
    EXPECT_EQ(second->state(), QuizPhotoWidget::State::Unavailable);
    EXPECT_TRUE(shown("quizPhotoUnavailableLabel"));
    EXPECT_EQ(text("quizPhotoUnavailableLabel"), QStringLiteral("Photo no longer available."));
    QTest::mouseClick(choiceButton(expectedAnswer()), Qt::LeftButton);
    EXPECT_EQ(text("quizFeedbackLabel"), QStringLiteral("Correct!"));
    EXPECT_EQ(text("quizScoreLabel"), QStringLiteral("Score: 2"));

    // Photographs already gone when the quiz is prepared give no questions.
    DialogHooks::queueConfirmAnswer(true);
    // Answers have been given, so ending asks for confirmation, and the reply has to be queued
    // before the click. The modes remain selected, so the next start asks for pictures whose files
    // are gone.
    QTest::mouseClick(find<QPushButton>("endQuizButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("quizSetupView"); }, 5000));
    QTest::mouseClick(find<QPushButton>("startQuizButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("quizMessageLabel"); }, 5000));
    EXPECT_EQ(text("quizMessageLabel"), QStringLiteral("Not enough usable library information for these quiz modes."));
}

TEST_F(QuizPageTest, APhotographTaggedAsTurnedShowsUprightAndWhole)
{
    for (const Photo& photo : photos_) {
        QFile f(library_.storage().photoFile(photo));
        // Only the bytes are replaced; the records still say png while the files now hold JPEG
        // data.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(sideways::jpeg(480, 240));
    }
    selectModes({"pictures"});
    startQuiz();
    auto* photo = find<QuizPhotoWidget>("quizPhotoWidget");
    ASSERT_TRUE(QTest::qWaitFor([&] { return photo->state() != QuizPhotoWidget::State::Loading; }, 5000));
    ASSERT_EQ(photo->state(), QuizPhotoWidget::State::Shown);
    const QImage shot = photo->grab().toImage();
    const QRect picture = sideways::paintedArea(shot);
    EXPECT_GT(picture.height(), picture.width()) << "upright, the picture is taller than wide";
    // Height and width alone would also pass for a picture turned the wrong way; red above blue
    // settles the direction.
    EXPECT_TRUE(sideways::redAboveBlue(shot, picture));
}

TEST_F(QuizPageTest, ALibraryWithoutUsablePlantsSaysSo)
{
    QList<Plant> unusable;
    for (const Plant& p : library_.storage().allPlants(true))
        if (p.deleted || p.latin == QStringLiteral("Erwinia amylovora"))
            unusable.append(p);
    // Makes sure both the erased plant and the disease are in the list, so that the message is not
    // merely the result of an empty one.
    ASSERT_EQ(unusable.size(), 2);
    openPage(unusable);
    toggle("randomMixCheckBox");
    QTest::mouseClick(find<QPushButton>("startQuizButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("quizMessageLabel"); }, 5000));
    EXPECT_EQ(text("quizMessageLabel"), QStringLiteral("Not enough usable library information for these quiz modes."));
    EXPECT_TRUE(shown("quizSetupView"));
    EXPECT_FALSE(shown("quizQuestionView"));
    EXPECT_TRUE(find<QPushButton>("startQuizButton")->isEnabled());
}

TEST_F(QuizPageTest, AFailingReadAsksToTryAgain)
{
    selectModes({"latin", "pictures"});
    // The storage is closed after the page has its plants, so the failure comes while preparing.
    // It must give its own message, not the one about too little information, and leave the setup
    // usable.
    library_.storage().close();
    QTest::mouseClick(find<QPushButton>("startQuizButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("quizMessageLabel"); }, 5000));
    EXPECT_EQ(text("quizMessageLabel"), QStringLiteral("Could not read the local quiz data. Please try again."));
    EXPECT_TRUE(shown("quizSetupView"));
    EXPECT_EQ(find<QPushButton>("startQuizButton")->text(), QStringLiteral("Start quiz"));
    EXPECT_TRUE(find<QPushButton>("startQuizButton")->isEnabled());
    EXPECT_TRUE(find<QCheckBox>("latinModeCheckBox")->isEnabled());
}

TEST_F(QuizPageTest, APageClosedWhilePreparingReceivesNothing)
{
    selectModes({"pictures"});
    QTest::mouseClick(find<QPushButton>("startQuizButton"), Qt::LeftButton);
    page_.reset();
    // The worker still reads the library; its result must not reach the page that is gone.
    QThreadPool::globalInstance()->waitForDone();
    // Delivers whatever the worker posted, which is when a result addressed to the destroyed page
    // would show up.
    QCoreApplication::processEvents();
    EXPECT_EQ(library_.storage().activeOperations(), 0);
}

// A laptop window at 1280 × 720 leaves the quiz about 470 units under the title and above the navigation: with
// a photograph and four choices, the feedback and "Next question" must still come into view once answered.
TEST_F(QuizPageTest, TheAnswerAndTheWayOnStayInViewAtLaptopHeight)
{
    page_->resize(1280, 470);
    selectModes({"pictures"});
    startQuiz();
    auto* scroll = find<QScrollArea>("quizScrollArea");
    const auto inView = [&](QWidget* widget) {
        // isVisible() stays true for a widget scrolled out of sight, so its rectangle is mapped
        // into the viewport and must lie wholly inside it.
        const QRect shown(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
        return widget->isVisible() && scroll->viewport()->rect().contains(shown);
    };
    // The second round starts from wherever the first one left the scroll position.
    for (int i = 0; i < 2; ++i) {
        auto* photo = find<QuizPhotoWidget>("quizPhotoWidget");
        ASSERT_TRUE(QTest::qWaitFor([&] { return photo->state() != QuizPhotoWidget::State::Loading; }, 5000));
        QTest::mouseClick(choiceButton(expectedAnswer()), Qt::LeftButton);
        EXPECT_EQ(text("quizFeedbackLabel"), QStringLiteral("Correct!"));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return inView(find("quizFeedbackLabel")) && inView(find("nextQuestionButton")); }, 5000));
        QTest::mouseClick(find<QPushButton>("nextQuestionButton"), Qt::LeftButton);
    }
}

// Tab walks the controls the user sees, from the first check box on; Enter presses the focused button as Space
// does.
TEST_F(QuizPageTest, TheKeyboardReachesTheCheckBoxesFirstAndEnterPressesButtons)
{
    // Without an active window QApplication::focusWidget() is null, and the Tab order could not be
    // followed.
    QApplication::setActiveWindow(page_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(page_.get()));
    page_->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(page_.get(), Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("latinModeCheckBox"));
    QStringList order;
    // The limit of 8 steps ends the walk if Tab never reaches the start button. Every stop on the
    // way must be a button or check box, so a container taking the focus fails the test.
    for (int i = 0; i < 8 && QApplication::focusWidget() != find("startQuizButton"); ++i) {
        order.append(QApplication::focusWidget()->objectName());
        EXPECT_NE(qobject_cast<QAbstractButton*>(QApplication::focusWidget()), nullptr)
            << order.join(' ').toStdString();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(QApplication::focusWidget(), find("startQuizButton")) << order.join(' ').toStdString();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("quizQuestionView"); }, 5000));
    // The start button disabled itself while preparing: no other control took the keyboard meanwhile.
    QTest::mouseClick(choiceButton(expectedAnswer()), Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), find("nextQuestionButton"));
    // The keypad's Enter is a different key code from Return, which was used above, so both are
    // covered.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(text("quizQuestionCountLabel"), QStringLiteral("Question 2 of 10"));
}
