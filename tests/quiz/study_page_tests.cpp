/*
 * Drives the study page as a student would, with mouse clicks and key presses, and reads the
 * result from its labels, buttons and chart, which are found by object name. Each test works on a
 * temporary library of five trees and a clock it sets itself, so days pass without waiting and due
 * dates are exact. The usual path is to set the time, open the page, start a session and grade; a
 * separate StudyStore then reads the file to confirm what was saved. Destroying the page and
 * opening another stands for a restart of the program.
 */
#include "core/clock.h"
#include "core/file_ops.h"
#include "quiz/quiz_page.h"
#include "quiz/study_chart_widget.h"
#include "quiz/study_deck.h"
#include "quiz/study_page.h"
#include "quiz/study_store.h"
#include "support/accessible_names.h"
#include "support/test_support.h"

#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

// Course trees (one batch), so batch scope and learned shares have something to count.
const QList<QPair<QString, QString>> Trees = {{"Acer buergerianum", "Trident Maple"},
                                              {"Acer griseum", "Paperbark Maple"},
                                              {"Acer palmatum", "Japanese Maple"},
                                              {"Acer rubrum", "Red Maple"},
                                              {"Betula nigra", "River Birch"}};

// Day 0 is Monday 1 March 2027 in local time, so at(3, 0) is midnight at the start of 4 March, in
// microseconds.
qint64 at(int day, int hour)
{
    return QDateTime(QDate(2027, 3, 1).addDays(day), QTime(hour, 0), QTimeZone::systemTimeZone()).toMSecsSinceEpoch() *
           1000;
}

class StudyPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        loadReferenceAssets();
        // The clock is set before the library is filled, so its entries are also saved under the
        // test's time.
        setNow(at(0, 9));
        PlantStorage& storage = library_.storage();
        for (const auto& [latin, common] : Trees) {
            Plant p = makePlant(storage, latin);
            p.setField(4, common);
            storage.save(p, QStringLiteral("create"));
        }
    }
    void TearDown() override
    {
        // The page goes first, while the library and the test's clock are still in place.
        page_.reset();
        resetClockForTesting();
    }

    void setNow(qint64 micros)
    {
        now_ = micros;
        // The clock function reads now_ through this fixture, so it has to be reset before the
        // fixture is destroyed.
        setClockForTesting([this] { return now_; });
    }

    void openPage()
    {
        page_ = std::make_unique<StudyPage>(library_.storage().allPlants(), library_.storage());
        page_->resize(900, 900);
        page_->show();
        // The page is not ready at once; the wait runs the event loop until it is, for at most
        // five seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return page_->isReady(); }, 5000));
    }

    template <typename T = QWidget> T* find(const QString& name) const
    {
        T* widget = page_->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }
    std::string text(const QString& name) const { return find<QLabel>(name)->text().toStdString(); }
    // A widget counts as visible only when its parents are too, so this relies on openPage having
    // shown the page.
    bool shown(const QString& name) const { return find(name)->isVisible(); }

    void start()
    {
        QTest::mouseClick(find<QPushButton>("studyStartButton"), Qt::LeftButton);
        ASSERT_TRUE(shown("studyCardView"));
    }

    // Space shows the answer, the number key grades; returns the prompt that was graded.
    QString revealAndGrade(int grade)
    {
        // Read before the grade is given, because grading moves on to the next card and replaces
        // the prompt.
        const QString prompt = QString::fromStdString(text("studyPromptLabel"));
        QTest::keyClick(page_.get(), Qt::Key_Space);
        EXPECT_TRUE(shown("studyFeedbackLabel"));
        // The digit keys have consecutive codes, so Key_0 plus 3 is the 3 key, which grades Good.
        QTest::keyClick(page_.get(), Qt::Key(Qt::Key_0 + grade));
        return prompt;
    }

    // The record of the card a prompt asked, re-read from the study file.
    std::optional<StudyCardRecord> storedFor(const QString& prompt)
    {
        // Opens the file a second time beside the page's own store, so just what has been saved is
        // seen.
        StudyStore store(library_.root());
        for (const Plant& p : library_.storage().allPlants()) {
            // A prompt that shows the common name asks for the Latin one, so it belongs to the
            // Latin card, and the other way round.
            if (prompt.contains(p.common))
                return store.card({p.id, StudyCardKinds::Latin});
            if (prompt.contains(p.latin))
                return store.card({p.id, StudyCardKinds::Common});
        }
        ADD_FAILURE() << prompt.toStdString();
        return std::nullopt;
    }

    TempLibrary library_;
    std::unique_ptr<StudyPage> page_;
    qint64 now_ = 0;
};

TEST_F(StudyPageTest, AWeekOfStudyShowsDueCardsFirstKeepsTheNewCardLimitAndSurvivesARestart)
{
    openPage();
    EXPECT_TRUE(unnamedButtons(page_.get()).isEmpty()) << unnamedButtons(page_.get()).join(", ").toStdString();
    // Five trees with two cards each make ten new cards; the limit cuts that to four for the day.
    find<QSpinBox>("studyDailyNewSpinBox")->setValue(4);
    EXPECT_EQ(text("studyDueLabel"), "0 cards due · 4 cards new");
    start();
    EXPECT_EQ(text("studyCountLabel"), "Card 1 of 4 · 0 due, 4 new");

    // Good, Good, Hard, Easy: due in 3, 3, 2 and 16 days (Hard a day after Again's one day, Good a day after that).
    QStringList prompts;
    // The prompts are kept in the order graded, so prompts[2] is the card graded Hard and
    // prompts[3] the one graded Easy.
    for (int grade : {3, 3, 2, 4})
        prompts.append(revealAndGrade(grade));
    ASSERT_TRUE(shown("studySummaryView"));
    EXPECT_EQ(text("studySummaryTitleLabel"), "Session complete");
    EXPECT_EQ(text("studySummaryLabel"),
              "You graded 4 cards: 0 Again, 1 Hard, 2 Good, 1 Easy. The next card is due Wednesday 3 March.");
    // Cards fall due at midnight, although they were graded at nine in the morning.
    EXPECT_EQ(storedFor(prompts[0])->dueAt, at(3, 0));
    EXPECT_EQ(storedFor(prompts[2])->dueAt, at(2, 0));
    EXPECT_EQ(storedFor(prompts[3])->dueAt, at(16, 0));

    QTest::mouseClick(find<QPushButton>("studySummaryDoneButton"), Qt::LeftButton);
    // The day's four new cards are used up.
    EXPECT_EQ(text("studyDueLabel"), "Nothing is due. The next card is due Wednesday 3 March.");
    EXPECT_FALSE(find<QPushButton>("studyStartButton")->isEnabled());
    const QList<int> chart = find<StudyChartWidget>("studyDueChart")->counts();
    // The chart starts with today: the Hard card stands on day 2 and the two Good ones on day 3.
    EXPECT_EQ(chart.mid(0, 4), (QList<int>{0, 0, 1, 2}));
    // The last of the chart's fourteen days. The Easy card is due on day 16 and so does not appear
    // at all.
    EXPECT_EQ(chart[13], 0);

    // Three days later, after a restart: the most overdue card comes first, then the other due ones, then new.
    page_.reset();
    setNow(at(3, 10));
    openPage();
    EXPECT_EQ(find<QSpinBox>("studyDailyNewSpinBox")->value(), 4);
    // The Hard card is a day overdue and the two Good ones are due today; a new day also allows
    // four more new cards.
    EXPECT_EQ(text("studyDueLabel"), "3 cards due · 4 cards new");
    start();
    EXPECT_EQ(text("studyCountLabel"), "Card 1 of 7 · 3 due, 4 new");
    // The card graded Hard was due on day 2, a day before the others, so it leads the session.
    EXPECT_EQ(text("studyPromptLabel"), prompts[2].toStdString());
    // Again brings it back before the session ends.
    revealAndGrade(1);
    // The repeat adds an eighth card to the session but leaves the due and new counts as they
    // were.
    EXPECT_EQ(text("studyCountLabel"), "Card 2 of 8 · 3 due, 4 new");
    const std::optional<StudyCardRecord> lapsed = storedFor(prompts[2]);
    EXPECT_EQ(lapsed->lapses, 1);
    EXPECT_EQ(lapsed->reviews, 2);
    EXPECT_EQ(lapsed->dueAt, now_ + qint64(10) * 60 * 1000000);
    QTest::keyClick(page_.get(), Qt::Key_Escape);
    EXPECT_EQ(text("studySummaryTitleLabel"), "Session ended");
    // The two cards graded Good on the first day. The lapsed card is due again in ten minutes and
    // is not counted yet.
    EXPECT_EQ(text("studySummaryLabel"), "You graded 1 card: 1 Again, 0 Hard, 0 Good, 0 Easy. 2 cards still due.");
}

TEST_F(StudyPageTest, AWrongChoiceOrANearMissCountsAsAgainUnlessTheStudentChoosesHard)
{
    openPage();
    start();
    // Pick a wrong choice by number: only Again is offered, and Enter takes it.
    QStringList choices;
    int wrong = -1;
    const QString prompt = QString::fromStdString(text("studyPromptLabel"));
    // Looks for a visible choice that is not the right answer. The order is random, so each
    // button's name is checked against the tree pairs, in whichever direction the prompt asks.
    for (int i = 1; i <= 4; ++i) {
        auto* button = find<QPushButton>(QStringLiteral("studyChoice%1Button").arg(i));
        if (button->isVisible() && wrong < 0 && !prompt.contains(button->accessibleName()) && !storedFor(prompt)) {
            bool isAnswer = false;
            for (const auto& [latin, common] : Trees)
                isAnswer |= (prompt.contains(common) && button->accessibleName() == latin) ||
                            (prompt.contains(latin) && button->accessibleName() == common);
            if (!isAnswer)
                wrong = i;
        }
    }
    ASSERT_GT(wrong, 0);
    QTest::keyClick(page_.get(), Qt::Key(Qt::Key_0 + wrong));
    EXPECT_TRUE(QString::fromStdString(text("studyFeedbackLabel")).startsWith("Correct answer: "));
    EXPECT_TRUE(find<QPushButton>("studyAgainButton")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("studyGoodButton")->isEnabled());
    // The pick is shown wrong and the answer right, in colour and to a screen reader.
    for (int i = 1; i <= 4; ++i) {
        auto* button = find<QPushButton>(QStringLiteral("studyChoice%1Button").arg(i));
        if (!button->isVisible())
            continue;
        // The feedback text ends with the correct name, which tells which button should be marked
        // right.
        const bool isAnswer = QString::fromStdString(text("studyFeedbackLabel")).endsWith(button->accessibleName());
        const QString outcome = button->property("outcome").toString();
        SCOPED_TRACE(button->accessibleName().toStdString());
        EXPECT_EQ(outcome, i == wrong ? "wrong" : isAnswer ? "right" : "other");
        EXPECT_EQ(button->accessibleDescription(), i == wrong ? "Your answer, incorrect"
                                                   : isAnswer ? "Correct answer"
                                                              : "");
    }
    QTest::keyClick(page_.get(), Qt::Key_3); // not offered: nothing happens
    EXPECT_EQ(text("studyPromptLabel"), prompt.toStdString());
    // Sent to whichever widget has the focus, which shows that the focus has moved to the Again
    // button.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(storedFor(prompt)->lastGrade, StudyGrade::again);
    // The next card's choices start unmarked.
    EXPECT_EQ(find<QPushButton>("studyChoice1Button")->property("outcome").toString(), "");
    EXPECT_EQ(find<QPushButton>("studyChoice1Button")->accessibleDescription(), "");

    // Typed Latin names: one letter off is shown marked and may be graded Hard.
    QTest::keyClick(page_.get(), Qt::Key_Escape);
    QTest::mouseClick(find<QPushButton>("studySummaryDoneButton"), Qt::LeftButton);
    find<QCheckBox>("studyTypeLatinCheckBox")->setChecked(true);
    start();
    // Just the cards that ask for a Latin name are typed; the others still offer choices and are
    // graded Good until a typed one comes up.
    while (!find<QLineEdit>("studyAnswerEdit")->isVisible())
        revealAndGrade(3);
    const QString typedPrompt = QString::fromStdString(text("studyPromptLabel"));
    QString latin;
    for (const auto& [l, common] : Trees)
        if (typedPrompt == "Type the Latin name of " + common + ".")
            latin = l;
    ASSERT_FALSE(latin.isEmpty()) << typedPrompt.toStdString();
    // Capitals do not count as mistakes, so replacing the last letter with x leaves one real
    // error: "Acer griseum" is typed as "ACER GRISEUx".
    QTest::keyClicks(find<QLineEdit>("studyAnswerEdit"), latin.toUpper().chopped(1) + "x");
    QTest::keyClick(find<QLineEdit>("studyAnswerEdit"), Qt::Key_Return);
    EXPECT_TRUE(QString::fromStdString(text("studyFeedbackLabel")).startsWith("Almost. You typed: "))
        << text("studyFeedbackLabel");
    // The wrong letter is underlined in the label's rich text.
    EXPECT_NE(text("studyFeedbackLabel").find("<u>"), std::string::npos);
    EXPECT_FALSE(find<QPushButton>("studyGoodButton")->isEnabled());
    QTest::mouseClick(find<QPushButton>("studyHardButton"), Qt::LeftButton);
    EXPECT_EQ(storedFor(typedPrompt)->lastGrade, StudyGrade::hard);
}

TEST_F(StudyPageTest, ADamagedStudyFileIsSetAsideWithAMessageAndStudyGoesOn)
{
    const QByteArray garbage("this is no database", 19);
    // Written before the page opens, since the page finds the damage while loading the study file.
    FileOps::writeAtomic(library_.root() + "/" + StudyFileName, garbage);
    openPage();
    ASSERT_TRUE(shown("studyNoticeLabel"));
    EXPECT_TRUE(QString::fromStdString(text("studyNoticeLabel"))
                    .startsWith("The study history could not be read and was set aside as "
                                "study.sqlite.damaged-20270301-090000."));
    EXPECT_EQ(readAll(library_.root() + "/study.sqlite.damaged-20270301-090000"), garbage);
    // Five trees with two cards each. With the settings back at their default of 20 new cards a
    // day, the limit does not cut the ten.
    EXPECT_EQ(text("studyDueLabel"), "0 cards due · 10 cards new");
    start();
    revealAndGrade(3);
    EXPECT_EQ(StudyStore(library_.root()).allCards().size(), 1);
    // The plant library has to be complete after the study file was replaced.
    EXPECT_EQ(library_.storage().allPlants().size(), Trees.size());
}

TEST_F(StudyPageTest, TheQuizTabOpensStudyAndComesBack)
{
    auto quiz = std::make_unique<QuizPage>(library_.storage().allPlants(), library_.storage());
    quiz->resize(900, 900);
    quiz->show();
    QTest::mouseClick(quiz->findChild<QPushButton*>("openStudyButton"), Qt::LeftButton);
    // Looked up after the click, and the page is not ready straight away, hence the wait below.
    auto* study = quiz->findChild<StudyPage*>("studyPage");
    ASSERT_NE(study, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return study->isReady(); }, 5000));
    EXPECT_FALSE(quiz->findChild<QWidget*>("quizSetupView")->isVisible());
    QTest::mouseClick(study->findChild<QPushButton*>("studyBackButton"), Qt::LeftButton);
    EXPECT_TRUE(quiz->findChild<QWidget*>("quizSetupView")->isVisible());
    // The page is removed a little after the click and not during it, so the test lets events run
    // until it is gone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return quiz->findChild<StudyPage*>("studyPage") == nullptr; }, 5000));
}

} // namespace

// Seven mornings in a row, every card answered Good: each morning's due count is what the chart showed
// for that day the morning before, at most four new cards come a day, and every card's next interval is
// longer than the one before it.
TEST_F(StudyPageTest, SevenDaysInARowKeepTheChartsPromisesAndLengthenEveryInterval)
{
    // The chart as it stood at the end of the day before; empty on the first morning.
    QList<int> promised;
    int studiedNew = 0;
    for (int day = 0; day < 7; ++day) {
        SCOPED_TRACE("day " + std::to_string(day));
        page_.reset();
        setNow(at(day, 9));
        openPage();
        if (day == 0)
            find<QSpinBox>("studyDailyNewSpinBox")->setValue(4);
        const QString due = QString::fromStdString(text("studyDueLabel"));
        // When nothing is due and no new card is left, the label has another wording, does not
        // match, and both counts are taken as zero.
        const QRegularExpressionMatch counts =
            QRegularExpression(QStringLiteral("^(\\d+) cards? due · (\\d+) cards? new$")).match(due);
        const int dueCount = counts.hasMatch() ? counts.captured(1).toInt() : 0;
        const int newCount = counts.hasMatch() ? counts.captured(2).toInt() : 0;
        if (day > 0) {
            // Yesterday's chart had this morning at index 1, one day after its own today.
            EXPECT_EQ(dueCount, promised.value(1)) << due.toStdString();
        }
        EXPECT_LE(newCount, 4);
        // Ten cards at four a day come as 4, 4, 2 and then none, so the expected number is what
        // remains once that is below the limit.
        EXPECT_EQ(newCount, std::min(4, 2 * int(Trees.size()) - studiedNew)) << due.toStdString();
        studiedNew += newCount;
        if (find<QPushButton>("studyStartButton")->isEnabled()) {
            start();
            // The cap of 40 ends the loop if a session never reaches its summary; the check after
            // it then reports the failure.
            for (int i = 0; i < 40 && !shown("studySummaryView"); ++i)
                revealAndGrade(3);
            ASSERT_TRUE(shown("studySummaryView"));
            QTest::mouseClick(find<QPushButton>("studySummaryDoneButton"), Qt::LeftButton);
        }
        promised = find<StudyChartWidget>("studyDueChart")->counts();
        ASSERT_EQ(promised.size(), 14);
        EXPECT_EQ(promised[0], 0) << "everything due today was answered";
    }
    EXPECT_EQ(studiedNew, 2 * int(Trees.size()));

    StudyStore store(library_.root());
    for (const StudyCardRecord& card : store.allCards()) {
        const QList<StudyReview> reviews = store.reviews(card.key);
        ASSERT_EQ(reviews.size(), card.reviews);
        // Each review's gap to the next is longer than the gap before it, and the card is next due later
        // still.
        QList<qint64> times;
        // Collects the review times and then the next due time, so that the interval still running
        // is compared as well.
        for (const StudyReview& r : reviews)
            times.append(r.reviewedAt);
        times.append(card.dueAt);
        // Each comparison needs three times. A card reviewed once has two, its review and its due
        // time, and is passed over.
        for (int i = 2; i < times.size(); ++i)
            EXPECT_GT(times[i] - times[i - 1], times[i - 1] - times[i - 2]) << card.key.entryId.toStdString();
    }
}
