/*
 * Checks spaced-repetition study from the arithmetic up to the file on disk. Tables of expected
 * values drive the scheduler and the judging of typed answers; a hand-made list of eight entries
 * drives the wrong choices and the session plan, which are computed from records passed in,
 * without a study file. The store tests work in a temporary library folder: they grade through one
 * StudyStore, close it, and open a second one to see what really reached the disk. The last test
 * starts a helper process again and again, each time stopped one file operation later, and reopens
 * what it left behind.
 */
#include "core/clock.h"
#include "core/file_ops.h"
#include "quiz/fsrs_scheduler.h"
#include "quiz/study_answer.h"
#include "quiz/study_deck.h"
#include "quiz/study_store.h"
#include "storage/entry_types.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

// ---- Scheduler against reference values ----

// Published reference values of the open-spaced-repetition project's TypeScript library, ts-fsrs:
//  - packages/fsrs/__tests__/impl/long-term_scheduler.test.ts (commit 5601aef8e631234ddda702f426d65ebfbe4648b4),
//    tests "test1" to "test5": the long-term scheduler (enable_short_term false, no fuzz, retention 0.9, maximum
//    interval 36500) with the 19-weight vector below, each review given on the day the card fell due. Intervals
//    are exact; stability and difficulty are published to eight decimals, and that library rounds every
//    intermediate result to eight decimals, so they agree to a few parts in 10^8.
//  - packages/fsrs/__tests__/FSRS-5.test.ts (commit 50a07babc8faa2f5f0c168594adbe7b593b4c81c), test "memory
//    state[long-term]" with the FSRS-5 default weights, compared there to four decimals (toBeCloseTo(x, 4)).
constexpr FsrsScheduler::Weights LongTermTestWeights = {0.4197, 1.1869, 3.0412, 15.2441, 7.1434, 0.6477, 1.0007,
                                                        0.0674, 1.6597, 0.1712, 1.1178,  2.0225, 0.0904, 0.3025,
                                                        2.1214, 0.2498, 2.9466, 0.4891,  0.6468};

// One sequence of reviews with its expected results. The result lists may be shorter than the
// sequence, or empty, and are then compared only as far as they go.
struct PublishedRow {
    const char* name;
    const FsrsScheduler::Weights* weights;
    const char* grades;       // one digit per review, 1 Again .. 4 Easy
    // When filled, it needs one number for each digit in grades, since both are read with the same
    // index: six grades and six gaps in the last row.
    std::vector<int> elapsed; // days before each review; empty: each review on the day the card fell due
    std::vector<int> intervals;
    // The last stability and difficulty values after the reviews, as many as were published.
    std::vector<double> stability, difficulty;
    // Multiplied by the expected value, so 1e-7 at a stability of 1158 allows about 0.00012. The
    // last row divides 5e-5 by its one expected stability, which turns the limit back into an
    // absolute 5e-5.
    double stabilityTolerance; // relative
    double difficultyTolerance;
};

const PublishedRow PublishedRows[] = {
    {"long_term_test1",
     &LongTermTestWeights,
     "3333331133333",
     {},
     {3, 13, 48, 155, 445, 1158, 17, 3, 11, 37, 112, 307, 773},
     {3.0412, 13.09130698, 48.15848988, 154.93732625, 445.05562739, 1158.07779739, 16.63063166, 3.01732209, 11.42247264,
      37.37521902, 111.8752758, 306.5974569, 772.94026648},
     {4.49094334, 4.26664289, 4.05746029, 3.86237659, 3.68044154, 3.51076891, 4.69833071, 5.55956298, 5.26323756,
      4.98688448, 4.72915759, 4.4888015, 4.26464541},
     1e-7,
     1e-7},
    {"long_term_test2",
     &LongTermTestWeights,
     "12341234",
     {},
     {1, 2, 6, 41, 4, 7, 21, 133},
     {0.4197, 1.0344317, 5.5356759, 41.0033667, 4.46605519, 6.67743292, 20.88868155, 132.81849454},
     {7.1434, 7.03653841, 6.64066485, 5.92312772, 6.44779861, 6.45995078, 6.10293922, 5.36588547},
     1e-7,
     1e-7},
    {"long_term_test3",
     &LongTermTestWeights,
     "23412341",
     {},
     {2, 7, 54, 5, 8, 26, 171, 8},
     {1.1869, 6.59167572, 53.76078737, 5.0853693, 8.09786749, 25.52991279, 171.16195166, 8.11072373},
     {6.23225985, 5.89059466, 5.14583392, 5.884097, 5.99269555, 5.667177, 4.91430736, 5.71619151},
     1e-7,
     1e-7},
    {"long_term_test4",
     &LongTermTestWeights,
     "34123412",
     {},
     {3, 33, 4, 7, 26, 193, 9, 14},
     {3.0412, 32.65484522, 4.22256838, 7.2325009, 25.52681746, 193.36618775, 8.63899847, 14.31323867},
     {4.49094334, 3.69538259, 4.83221448, 5.12078462, 4.85403286, 4.07165035, 5.1050878, 5.34697075},
     1e-7,
     1e-7},
    {"long_term_test5",
     &LongTermTestWeights,
     "41234123",
     {},
     {15, 3, 6, 27, 240, 10, 17, 60},
     {15.2441, 3.25621013, 6.32684549, 26.56339029, 239.70462771, 9.75621519, 17.06035531, 59.59547542},
     {1.16304343, 2.99573557, 3.59851762, 3.43436666, 2.60045771, 4.03816348, 4.46259158, 4.24020203},
     1e-7,
     1e-7},
    {"default_weights_memory_state",
     &FsrsScheduler::DefaultWeights,
     "133333",
     {0, 0, 1, 3, 8, 21},
     {},
     {48.065163},
     {7.10441712},
     5e-5 / 48.065163,
     5e-5},
};

// Names the row when a case fails, instead of printing its bytes.
void PrintTo(const PublishedRow& row, std::ostream* out)
{
    *out << row.name;
}

class SchedulerPublished : public ::testing::TestWithParam<PublishedRow> {};

// Replays the row's grades one after another, feeding each resulting state into the next review,
// so an error in an early step also shows in the later values.
TEST_P(SchedulerPublished, GivesThePublishedIntervalsAndMemoryStates)
{
    const PublishedRow& row = GetParam();
    // Empty until the first review, which is how the scheduler is told that the card is new.
    std::optional<MemoryState> state;
    int interval = 0;
    std::vector<int> intervals;
    std::vector<MemoryState> states;
    for (size_t i = 0; row.grades[i]; ++i) {
        // Without a list of gaps, a review comes exactly when the last interval ends. In the first
        // row the elapsed days are therefore 0, 3, 13, 48 and so on.
        const double elapsed = row.elapsed.empty() ? interval : row.elapsed[i];
        // The digit's character code minus that of '0' is the grade's number, so '3' becomes Good.
        const ScheduledReview next =
            FsrsScheduler::review(state, elapsed, StudyGrade(row.grades[i] - '0'), *row.weights);
        state = next.state;
        interval = next.intervalDays;
        intervals.push_back(interval);
        states.push_back(next.state);
    }
    // The last row has expected memory values but no intervals, and comparing with its empty list
    // would fail.
    if (!row.intervals.empty()) {
        EXPECT_EQ(intervals, row.intervals);
    }
    // Has to stop the test on failure: the subtraction below is unsigned and would wrap around to
    // a huge index.
    ASSERT_LE(row.stability.size(), states.size());
    // Lines up the expected values with the end of the sequence. Six reviews and one expected
    // value give 5, so just the sixth review is compared; with lists of equal length it is 0.
    const size_t first = states.size() - row.stability.size();
    for (size_t i = 0; i < row.stability.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "review " << first + i + 1);
        EXPECT_NEAR(states[first + i].stability, row.stability[i], row.stability[i] * row.stabilityTolerance);
        EXPECT_NEAR(states[first + i].difficulty, row.difficulty[i], row.difficultyTolerance);
    }
}

INSTANTIATE_TEST_SUITE_P(TsFsrs, SchedulerPublished, ::testing::ValuesIn(PublishedRows),
                         [](const auto& row) { return std::string(row.param.name); });

// ts-fsrs packages/fsrs/__tests__/FSRS-5.test.ts (commit 50a07babc8faa2f5f0c168594adbe7b593b4c81c), test "first
// repeat", default weights: a new card's stability and difficulty for each grade, compared there exactly as
// published to eight decimals. Of its intervals only Easy's (16 days) belongs to the long-term form; the other
// three grades are learning steps there, and here the ordered intervals 1, 2 and 3 days.
TEST(Scheduler, ANewCardStartsAtThePublishedStateForEachGrade)
{
    // The four results are ordered by grade from Again to Easy, so the index is the grade's number
    // less one.
    const std::array<ScheduledReview, 4> first = FsrsScheduler::schedule(std::nullopt, 0);
    const double stability[] = {0.40255, 1.18385, 3.173, 15.69105};
    const double difficulty[] = {7.1949, 6.48830527, 5.28243442, 3.22450159};
    const int intervals[] = {1, 2, 3, 16};
    for (size_t g = 0; g < 4; ++g) {
        SCOPED_TRACE(testing::Message() << "grade " << g + 1);
        EXPECT_DOUBLE_EQ(first[g].state.stability, stability[g]);
        // Half a unit in the eighth decimal, the most that rounding the expected value can have
        // changed it.
        EXPECT_NEAR(first[g].state.difficulty, difficulty[g], 5e-9);
        EXPECT_EQ(first[g].intervalDays, intervals[g]);
    }
}

// A better grade never brings a card back sooner, and no interval passes the maximum, whatever the state.
TEST(Scheduler, TheFourIntervalsOfAReviewAreInOrderAndWithinTheMaximum)
{
    // From a new card and very weak memories to stabilities in the tens of thousands of days, so
    // that the order is checked near the one-day minimum as well as near the maximum.
    const std::optional<MemoryState> states[] = {std::nullopt,      MemoryState{0.2, 9.5}, MemoryState{1.0, 10},
                                                 MemoryState{5, 5}, MemoryState{30000, 1}, MemoryState{36500, 3}};
    for (const auto& state : states) {
        // Covers a second review on the same day, ordinary gaps and one of more than a year.
        for (double elapsed : {0.0, 1.0, 7.0, 400.0}) {
            const std::array<ScheduledReview, 4> out = FsrsScheduler::schedule(state, elapsed);
            SCOPED_TRACE(testing::Message()
                         << "stability " << (state ? state->stability : 0) << ", elapsed " << elapsed);
            EXPECT_GE(out[0].intervalDays, 1);
            // Each grade must give a strictly longer interval than the one below it. Equality is
            // accepted only at the maximum, where two good grades may both be cut to the same
            // length.
            for (size_t g = 1; g < 4; ++g)
                EXPECT_TRUE(out[g].intervalDays > out[g - 1].intervalDays ||
                            out[g].intervalDays == FsrsScheduler::MaximumIntervalDays);
            for (const ScheduledReview& r : out)
                EXPECT_LE(r.intervalDays, FsrsScheduler::MaximumIntervalDays);
        }
    }
}

TEST(Scheduler, RetrievabilityIsNinetyPercentAfterOneStability)
{
    // The first argument is the days elapsed and the second the stability. Stability is the number
    // of days after which recall has fallen to 90 percent, so equal arguments give 0.9.
    EXPECT_NEAR(FsrsScheduler::retrievability(10, 10), 0.9, 1e-12);
    EXPECT_DOUBLE_EQ(FsrsScheduler::retrievability(0, 3), 1.0);
    // A damaged stored state starts over instead of producing infinities.
    const ScheduledReview fresh = FsrsScheduler::review(MemoryState{0, 5}, 3, StudyGrade::good);
    // The weight at index 2 is the stability a new card gets for Good, 3.173 in the test above.
    // Getting it here shows that the zero stability and the three elapsed days were both ignored.
    EXPECT_NEAR(fresh.state.stability, FsrsScheduler::DefaultWeights[2], 1e-12);
}

// ---- Typed answers ----

struct TypedRow {
    const char* name;
    const char* typed;
    const char* answer;
    TypedVerdict verdict;
    // Zero-based positions in the typed text. In "Acer rubrim" the wrong i is character 9,
    // counting the space.
    QList<int> typedMarks;
    // Positions in the correct answer. A letter the student left out shows up here alone: "Acer
    // rubum" has no mark of its own, but the answer is marked at 8.
    QList<int> answerMarks;
};

// The tolerance depends on the length of the name: one wrong letter is a near miss in "Acer
// rubrum" but wrong in "Pox", and two are wrong in "Hosta". A lone x counts as a hybrid sign, so
// "Magnolia grandiflorra x" is marked just for the doubled r at 18. Accented letters count as one
// position, which puts the wrong letter of the misspelt Épiphyllum at 8.
const TypedRow TypedRows[] = {
    {"exact", "Acer rubrum", "Acer rubrum", TypedVerdict::correct, {}, {}},
    {"case", "ACER RUBRUM", "Acer rubrum", TypedVerdict::correct, {}, {}},
    {"extra_spaces", "  Acer   rubrum ", "Acer rubrum", TypedVerdict::correct, {}, {}},
    {"hybrid_sign_missing", "Abelia grandiflora", "Abelia × grandiflora", TypedVerdict::correct, {}, {}},
    {"hybrid_x_for_sign", "Abelia x grandiflora", "Abelia × grandiflora", TypedVerdict::correct, {}, {}},
    {"hybrid_sign_extra", "Abelia × grandiflora", "Abelia grandiflora", TypedVerdict::correct, {}, {}},
    {"hybrid_genus", "Chitalpa tashkentensis", "×Chitalpa tashkentensis", TypedVerdict::correct, {}, {}},
    {"cultivar_unquoted", "Acer palmatum Bloodgood", "Acer palmatum 'Bloodgood'", TypedVerdict::correct, {}, {}},
    {"cultivar_curly_quotes",
     "acer palmatum \u2018bloodgood\u2019",
     "Acer palmatum 'Bloodgood'",
     TypedVerdict::correct,
     {},
     {}},
    {"diaeresis_optional", "Aloe vera", "Alo\u00eb vera", TypedVerdict::correct, {}, {}},
    {"non_ascii_case", "\u00c9PIPHYLLUM", "\u00e9piphyllum", TypedVerdict::correct, {}, {}},
    {"one_letter_changed", "Acer rubrim", "Acer rubrum", TypedVerdict::nearMiss, {9}, {9}},
    {"one_letter_missing", "Acer rubum", "Acer rubrum", TypedVerdict::nearMiss, {}, {8}},
    {"letters_swapped", "Acer rubrmu", "Acer rubrum", TypedVerdict::nearMiss, {9, 10}, {9, 10}},
    {"two_letters_off", "Quercus albo", "Quercus alba", TypedVerdict::nearMiss, {11}, {11}},
    {"two_off_in_a_long_name", "Magnolia grandiflorra x", "Magnolia grandiflora", TypedVerdict::nearMiss, {18}, {}},
    {"one_letter_extra", "Ilex opacaa", "Ilex opaca", TypedVerdict::nearMiss, {9}, {}},
    {"two_off_in_a_short_name", "Hoxtb", "Hosta", TypedVerdict::wrong, {}, {}},
    {"non_ascii_letter_off", "\u00c9piphyllam", "\u00c9piphyllum", TypedVerdict::nearMiss, {8}, {8}},
    {"three_letters_off", "Acer rbr", "Acer rubrum", TypedVerdict::wrong, {}, {}},
    {"other_plant", "Quercus alba", "Acer rubrum", TypedVerdict::wrong, {}, {}},
    {"short_name_one_off", "Poa", "Pox", TypedVerdict::wrong, {}, {}},
    {"nothing_typed", "   ", "Acer rubrum", TypedVerdict::wrong, {}, {}},
};

class TypedAnswer : public ::testing::TestWithParam<TypedRow> {};

TEST_P(TypedAnswer, IsJudgedAsAStudentExpects)
{
    const TypedRow& row = GetParam();
    // The rows hold UTF-8 bytes; decoding them first makes × and é single characters, which the
    // expected positions rely on.
    const TypedAnswerMatch match = matchTypedAnswer(QString::fromUtf8(row.typed), QString::fromUtf8(row.answer));
    // Compared as numbers so that a failure prints readable values.
    EXPECT_EQ(int(match.verdict), int(row.verdict));
    // The marks of correct and wrong answers are left unchecked, so the empty lists in those rows
    // promise nothing about them.
    if (row.verdict == TypedVerdict::nearMiss) {
        EXPECT_EQ(match.typedMarks, row.typedMarks);
        EXPECT_EQ(match.answerMarks, row.answerMarks);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TypedAnswer, ::testing::ValuesIn(TypedRows),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- Choices and sessions over a small library ----

Plant entry(const QString& id, const QString& latin, const QString& common, const QString& family = QString(),
            const QString& kind = EntryTypes::Plant)
{
    Plant p = Plant::empty(id, QStringLiteral("device"));
    // Fields are addressed by number: 2 takes the Latin name, 3 the family and 4 the common name.
    p.setField(2, latin);
    p.setField(4, common);
    if (!family.isEmpty())
        p.setField(3, family);
    EntryTypes::setKind(p, kind);
    return p;
}

// GoogleTest builds a new fixture for each test, so a test may change plants_ without affecting
// the next one.
class StudyDeckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The entries below name no batch, yet the tests expect batches such as Trees, so the
        // course's reference data has to be there before a StudyLibrary is built.
        loadReferenceAssets();
        // Acer: three maples of the course's trees; Aesculus shares the family Sapindaceae; Cercis another tree
        // of the course; Hosta a perennial of another family; a disease that must never be offered.
        plants_ = {entry("acer-rubrum", "Acer rubrum", "Red Maple", "Sapindaceae"),
                   entry("acer-palmatum", "Acer palmatum", "Japanese Maple", "Sapindaceae"),
                   entry("acer-griseum", "Acer griseum", "Paperbark Maple", "Sapindaceae"),
                   entry("aesculus", "Aesculus parviflora", "Bottlebrush Buckeye", "Sapindaceae"),
                   entry("cercis", "Cercis canadensis", "Eastern Redbud", "Fabaceae"),
                   entry("hosta", "Hosta plantaginea", "Fragrant Hosta", "Asparagaceae"),
                   entry("blight", "Acer blightus", "Maple blight", "Sapindaceae", EntryTypes::Disease),
                   entry("blight2", "Erwinia amylovora", "Fire blight", QString(), EntryTypes::Disease)};
    }
    // Tests also address entries by position: index 2 is acer-griseum, so a new entry belongs at
    // the end.
    QList<Plant> plants_;
};

TEST_F(StudyDeckTest, WrongChoicesComeFromTheGenusThenFamilyThenBatchThenTheRestOfTheKind)
{
    const StudyLibrary library(plants_, {});
    // A fixed seed repeats the same draws on each run, so a failure can be reproduced.
    QRandomGenerator random(7);
    // The choices are drawn at random; twenty rounds make it unlikely that a wrong order passes by
    // luck.
    for (int round = 0; round < 20; ++round) {
        // Two other maples first, then the only other Sapindaceae.
        const QStringList forMaple = library.wrongChoices(library.indexOf("acer-rubrum"), true, random);
        ASSERT_EQ(forMaple.size(), 3);
        // The two maples may come in either order, so they are compared as a set. The third place
        // has a single candidate and is compared exactly.
        EXPECT_EQ(QSet<QString>(forMaple.begin(), forMaple.begin() + 2),
                  (QSet<QString>{"Acer palmatum", "Acer griseum"}));
        EXPECT_EQ(forMaple[2], "Aesculus parviflora");
        // The redbud has no genus or family sibling: the course's trees come first.
        const QStringList forRedbud = library.wrongChoices(library.indexOf("cercis"), false, random);
        ASSERT_EQ(forRedbud.size(), 3);
        EXPECT_FALSE(forRedbud.contains("Fragrant Hosta")) << forRedbud.join(", ").toStdString();
        EXPECT_FALSE(forRedbud.contains("Maple blight"));
        // A disease is offered only diseases, however few.
        EXPECT_EQ(library.wrongChoices(library.indexOf("blight"), true, random), QStringList{"Erwinia amylovora"});
    }
    EXPECT_EQ(library.batches(), (QStringList{"Trees", "Shrubs", "Perennials"}));
}

TEST_F(StudyDeckTest, PlanPutsTheMostOverdueFirstThenLimitsNewCardsAndSuspendsDeletedEntries)
{
    const qint64 day = qint64(86400) * 1000000;
    // Noon in the machine's own time zone, in microseconds. Study days follow local time, so a
    // fixed UTC time could fall on another day elsewhere.
    const qint64 now =
        QDateTime(QDate(2027, 3, 10), QTime(12, 0), QTimeZone::systemTimeZone()).toMSecsSinceEpoch() * 1000;
    QList<StudyCardRecord> records;
    // Adds a card that was first and last reviewed five days ago; the tests below vary just its
    // entry, its kind and its due time.
    auto stored = [&](const char* id, const QString& kind, qint64 dueAt) {
        StudyCardRecord r;
        r.key = {id, kind};
        r.state = {3, 5};
        r.dueAt = dueAt;
        r.lastReviewAt = r.firstReviewAt = now - 5 * day;
        records.append(r);
    };
    stored("acer-rubrum", StudyCardKinds::Latin, now - day);
    stored("cercis", StudyCardKinds::Latin, now - 3 * day);
    stored("hosta", StudyCardKinds::Common, now + 2 * day);
    stored("acer-griseum", StudyCardKinds::Latin, now - 4 * day); // its entry is deleted below

    plants_[2].deleted = true;
    const StudyLibrary library(plants_, {});
    // The fourth argument is the number of new cards already introduced today and the fifth the
    // daily limit.
    const StudySessionPlan plan = planStudySession(library, {}, records, 1, 4, now);
    // Stops the test on failure, because the lines below index into the cards. Three stored cards
    // are overdue, but the entry of one is deleted.
    ASSERT_EQ(plan.dueCount, 2);
    // Three days overdue comes before one day overdue, although the records were added the other
    // way round.
    EXPECT_EQ(plan.cards[0].key.entryId, "cercis");
    EXPECT_EQ(plan.cards[1].key.entryId, "acer-rubrum");
    EXPECT_EQ(plan.newCount, 3); // four a day, one already introduced today
    // The due cards fill positions 0 and 1, so position 2 is the first new card, and a new card
    // has no stored record.
    EXPECT_FALSE(plan.cards[2].record);
    // The Latin card of the red maple has a record, which leaves its common-name card as the first
    // one never studied.
    EXPECT_EQ(plan.cards[2].key, (StudyCardKey{"acer-rubrum", StudyCardKinds::Common}));

    // Restored, its card is due again; the batch scope leaves the perennial out.
    plants_[2].deleted = false;
    const StudyLibrary restored(plants_, {});
    const StudySessionPlan trees = planStudySession(restored, {StudyScopeKind::batch, "Trees"}, records, 4, 4, now);
    ASSERT_EQ(trees.dueCount, 3);
    EXPECT_EQ(trees.cards[0].key.entryId, "acer-griseum");
    // Four of the four new cards allowed were already introduced today, so nothing is left for
    // this session.
    EXPECT_EQ(trees.newCount, 0);
    const StudySessionPlan perennials =
        planStudySession(restored, {StudyScopeKind::batch, "Perennials"}, records, 4, 4, now);
    EXPECT_EQ(perennials.dueCount, 0);
    // With nothing due now, the plan still reports when the next card in its scope will be: the
    // hosta, in two days.
    EXPECT_EQ(perennials.nextDueAt, now + 2 * day);

    const StudyProgress progress = studyProgress(restored, {}, records, now);
    // Day 0 gathers today's cards and whatever is overdue, here the ones due one, three and four
    // days ago. The hosta falls on day 2.
    EXPECT_EQ(progress.duePerDay[0], 3);
    EXPECT_EQ(progress.duePerDay[2], 1);
}

// ---- The study file ----

class StudyStoreTest : public ::testing::Test {
protected:
    // Makes just the folder; a test that needs the library database as well asks for storage()
    // itself.
    void SetUp() override { QDir().mkpath(library_.root()); }
    // The replaced clock would otherwise stay in force for the tests that run afterwards.
    void TearDown() override { resetClockForTesting(); }
    QString studyPath() const { return library_.root() + "/" + StudyFileName; }
    TempLibrary library_;
};

// Runs the scheduler alongside the store and compares after each grade, then reopens the file to
// check that nothing lived in memory alone.
TEST_F(StudyStoreTest, GradesRoundTripThroughTheFileAsTheSchedulerComputesThem)
{
    const qint64 start =
        QDateTime(QDate(2027, 3, 1), QTime(9, 30), QTimeZone::systemTimeZone()).toMSecsSinceEpoch() * 1000;
    const StudyCardKey key{"acer-rubrum", StudyCardKinds::Latin};
    std::optional<MemoryState> expected;
    qint64 now = start;
    {
        StudyStore store(library_.root());
        EXPECT_TRUE(store.notice().isEmpty());
        EXPECT_EQ(store.dailyNewCards(), 20);
        store.setDailyNewCards(5);
        int interval = 0;
        // Two successes, a lapse and a recovery, so the ordinary path and the relearning path both
        // reach the file.
        for (StudyGrade g : {StudyGrade::good, StudyGrade::good, StudyGrade::again, StudyGrade::easy}) {
            const ScheduledReview r = FsrsScheduler::review(expected, interval, g);
            const StudyCardRecord stored = store.grade(key, g, now);
            EXPECT_EQ(stored.state, r.state);
            expected = r.state;
            interval = r.intervalDays;
            if (g == StudyGrade::again) {
                // Again brings the card back ten minutes later, not after the interval the
                // scheduler returned.
                EXPECT_EQ(stored.dueAt, now + 10 * qint64(60000000));
                // The clock is left where it is, so the Easy that follows is graded at the same
                // instant with zero elapsed days.
                interval = 0; // relearned the same day
            } else {
                // Due times are counted from the start of the study day, not from the moment of
                // the review. The first Good, at 09:30 on 1 March with an interval of 3, makes the
                // card due at the start of 4 March.
                EXPECT_EQ(stored.dueAt, studyAddDays(studyDayStart(now), r.intervalDays));
                // One hour into the due day, so the whole days elapsed equal the interval given to
                // the scheduler in the next round.
                now = stored.dueAt + qint64(3600) * 1000000;
            }
        }
    }
    // The first store went out of scope above, so what is read from here on comes from the file.
    StudyStore reopened(library_.root());
    const std::optional<StudyCardRecord> card = reopened.card(key);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->state, *expected);
    EXPECT_EQ(card->reviews, 4);
    EXPECT_EQ(card->lapses, 1);
    EXPECT_EQ(card->firstReviewAt, start);
    EXPECT_EQ(reopened.reviews(key).size(), 4);
    EXPECT_EQ(reopened.dailyNewCards(), 5);
    // A card counts as new once, by its first review; the later three grades do not add to it.
    EXPECT_EQ(reopened.newCardsSince(studyDayStart(start)), 1);
}

struct DamagedRow {
    const char* name;
    // Empty content stands for a copy of the library's own database, which the test has to read at
    // run time.
    QByteArray content;
};

class DamagedStudyFile : public StudyStoreTest, public ::testing::WithParamInterface<DamagedRow> {};

TEST_P(DamagedStudyFile, IsSetAsideAndANewHistoryStarts)
{
    // Fixes the time that becomes part of the set-aside file's name: 11:45:10 on 3 January gives
    // 20270103-114510.
    setClockForTesting([] {
        return QDateTime(QDate(2027, 1, 3), QTime(11, 45, 10), QTimeZone::systemTimeZone()).toMSecsSinceEpoch() * 1000;
    });
    // Asking for the storage creates the library database, which is then copied over the study
    // file.
    if (GetParam().content.isEmpty())
        library_.storage();
    const QByteArray original =
        GetParam().content.isEmpty() ? readAll(library_.root() + "/plants.sqlite") : GetParam().content;
    FileOps::writeAtomic(studyPath(), original);
    const auto before = treeFingerprint(library_.root());
    StudyStore store(library_.root());
    EXPECT_EQ(store.notice(), "The study history could not be read and was set aside as "
                              "study.sqlite.damaged-20270103-114510. A new history was started; your library is "
                              "unchanged.");
    // The damaged file has to survive byte for byte under its new name, so that its content can
    // still be recovered.
    EXPECT_EQ(readAll(studyPath() + ".damaged-20270103-114510"), original);
    EXPECT_FALSE(store.card({"x", "latin"}));
    // Grading shows that the new file can be written as well as opened.
    store.grade({"x", "latin"}, StudyGrade::good, nowMicros());
    const auto after = treeFingerprint(library_.root());
    // Matters most for the copied library: a valid SQLite file in the wrong place must not lead
    // the store to touch the real one.
    EXPECT_EQ(after.value("plants.sqlite"), before.value("plants.sqlite"));
}

// The lengths are given because a QByteArray built from a plain string stops at the first zero
// byte. The 18 bytes of the last row include the literal's closing zero and are far short of
// SQLite's 100-byte header.
INSTANTIATE_TEST_SUITE_P(Files, DamagedStudyFile,
                         ::testing::Values(DamagedRow{"garbage", QByteArray("not a database at all", 21)},
                                           DamagedRow{"library_copied_over_it", QByteArray()},
                                           DamagedRow{"truncated_header", QByteArray("SQLite format 3\0\x10", 18)}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(StudyStoreTest, ANewerSchemaIsSetAsideNotRead)
{
    {
        StudyStore store(library_.root());
        store.grade({"x", "latin"}, StudyGrade::good, nowMicros());
    }
    {
        // The store above is closed by now. This opens the same file directly and raises its
        // version by one, as a later release of the program would.
        SqliteDb db;
        db.open(studyPath());
        db.setUserVersion(StudyStore::SchemaVersion + 1);
    }
    StudyStore store(library_.root());
    EXPECT_FALSE(store.notice().isEmpty());
    // The card graded above is gone from view: the store has begun a new file and has not read the
    // newer one.
    EXPECT_FALSE(store.card({"x", "latin"}));
    EXPECT_EQ(QDir(library_.root()).entryList({"study.sqlite.damaged-*"}).size(), 1);
}

} // namespace

namespace {

// The process ends before each write, flush or delete in turn; reopened, the file holds every grade that had
// committed and nothing of the one in flight, and is never taken for damaged.
TEST(StudyCrash, EndingTheProcessWhileGradingLosesAtMostThatGrade)
{
    // Cards kept at the previous stopping point; stopping one operation later must not keep fewer.
    int lastKept = 0;
    // The limit only keeps the loop from running on for ever. It normally ends when the helper
    // gets through all its grades before reaching step k.
    for (int k = 1; k < 400; ++k) {
        // A new folder for each k, so nothing left by an earlier stop can hide or cause a failure.
        TempLibrary library;
        QDir().mkpath(library.root());
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SORRELANE_STUDY_CRASH_STEP"), QString::number(k));
        helper.setProcessEnvironment(env);
        helper.start(QStringLiteral(SORRELANE_STUDY_CRASH_HELPER), {library.root()});
        ASSERT_TRUE(helper.waitForFinished(60000));
        const int code = helper.exitCode();
        // Any other code means the helper failed by itself, and the file would then say nothing
        // about interruption.
        ASSERT_TRUE(code == 86 || code == 0) << k << ": " << helper.readAllStandardError().toStdString();

        // Opening the file is part of the test, since this is when SQLite undoes or completes what
        // the stopped process left half written.
        StudyStore store(library.root());
        EXPECT_TRUE(store.notice().isEmpty()) << k << ": " << store.notice().toStdString();
        const QList<StudyCardRecord> cards = store.allCards();
        // Grades land in order: the cards kept are the first ones, each with its one review.
        for (int i = 0; i < cards.size(); ++i) {
            EXPECT_EQ(cards[i].key.entryId, QStringLiteral("entry-%1").arg(i + 1)) << k;
            EXPECT_EQ(store.reviews(cards[i].key).size(), 1) << k;
        }
        EXPECT_GE(cards.size(), lastKept) << k;
        lastKept = int(cards.size());
        // The helper made fewer than k operations and finished normally, so the stopping points
        // before this one covered its whole run.
        if (code == 0) {
            EXPECT_EQ(cards.size(), 3);
            EXPECT_GT(k, 3); // the grades really were interrupted along the way
            return;
        }
    }
    FAIL() << "the helper never finished";
}

} // namespace
