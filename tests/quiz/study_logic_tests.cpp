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

struct ReferenceRow {
    const char* grades; // one digit per review, 1 Again .. 4 Easy, each given on the day the card fell due
    std::vector<int> intervals;
    double stability, difficulty; // after the last review
};

// Reference values from an independent Python reimplementation of FSRS-5 (long-term form, default weights,
// retention 0.9), written from the published formulas and run once; its output is pasted here unchanged.
const ReferenceRow ReferenceRows[] = {
    {"3333333", {3, 11, 35, 101, 269, 669, 1563}, 1563.2377, 5.2263},
    {"1333333", {1, 2, 6, 15, 36, 82, 177}, 177.2068, 7.0866},
    {"4444", {16, 150, 1252, 9305}, 9304.5747, 1.0000},
    {"2222222", {1, 2, 3, 4, 5, 6, 8}, 7.6377, 8.6948},
    {"3313333", {3, 11, 2, 6, 16, 41, 97}, 97.3837, 6.7254},
    {"4141414", {16, 3, 25, 3, 22, 3, 18}, 18.3702, 6.6508},
    {"3332333", {3, 11, 35, 50, 129, 310, 705}, 704.5482, 5.9808},
    {"1111", {1, 1, 1, 1}, 0.1780, 9.0812},
    {"2333", {1, 3, 9, 25}, 25.2425, 6.4435},
    {"3334", {3, 11, 35, 232}, 232.4148, 4.4891},
};

class SchedulerReference : public ::testing::TestWithParam<ReferenceRow> {};

TEST_P(SchedulerReference, GivesThePublishedIntervals)
{
    const ReferenceRow& row = GetParam();
    std::optional<MemoryState> state;
    int interval = 0;
    std::vector<int> intervals;
    for (const char* g = row.grades; *g; ++g) {
        const ScheduledReview next = FsrsScheduler::review(state, interval, StudyGrade(*g - '0'));
        state = next.state;
        interval = next.intervalDays;
        intervals.push_back(interval);
    }
    EXPECT_EQ(intervals, row.intervals);
    EXPECT_NEAR(state->stability, row.stability, 1e-3);
    EXPECT_NEAR(state->difficulty, row.difficulty, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Fsrs5, SchedulerReference, ::testing::ValuesIn(ReferenceRows),
                         [](const auto& row) { return std::string("grades_") + row.param.grades; });

TEST(Scheduler, RetrievabilityIsNinetyPercentAfterOneStability)
{
    EXPECT_NEAR(FsrsScheduler::retrievability(10, 10), 0.9, 1e-12);
    EXPECT_DOUBLE_EQ(FsrsScheduler::retrievability(0, 3), 1.0);
    // A damaged stored state starts over instead of producing infinities.
    const ScheduledReview fresh = FsrsScheduler::review(MemoryState{0, 5}, 3, StudyGrade::good);
    EXPECT_NEAR(fresh.state.stability, FsrsScheduler::DefaultWeights[2], 1e-12);
}

// ---- Typed answers ----

struct TypedRow {
    const char* name;
    const char* typed;
    const char* answer;
    TypedVerdict verdict;
    QList<int> typedMarks;
    QList<int> answerMarks;
};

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
    const TypedAnswerMatch match = matchTypedAnswer(QString::fromUtf8(row.typed), QString::fromUtf8(row.answer));
    EXPECT_EQ(int(match.verdict), int(row.verdict));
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
    p.setField(2, latin);
    p.setField(4, common);
    if (!family.isEmpty())
        p.setField(3, family);
    EntryTypes::setKind(p, kind);
    return p;
}

class StudyDeckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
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
    QList<Plant> plants_;
};

TEST_F(StudyDeckTest, WrongChoicesComeFromTheGenusThenFamilyThenBatchThenTheRestOfTheKind)
{
    const StudyLibrary library(plants_, {});
    QRandomGenerator random(7);
    for (int round = 0; round < 20; ++round) {
        // Two other maples first, then the only other Sapindaceae.
        const QStringList forMaple = library.wrongChoices(library.indexOf("acer-rubrum"), true, random);
        ASSERT_EQ(forMaple.size(), 3);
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
    const qint64 now =
        QDateTime(QDate(2027, 3, 10), QTime(12, 0), QTimeZone::systemTimeZone()).toMSecsSinceEpoch() * 1000;
    QList<StudyCardRecord> records;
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
    const StudySessionPlan plan = planStudySession(library, {}, records, 1, 4, now);
    ASSERT_EQ(plan.dueCount, 2);
    EXPECT_EQ(plan.cards[0].key.entryId, "cercis");
    EXPECT_EQ(plan.cards[1].key.entryId, "acer-rubrum");
    EXPECT_EQ(plan.newCount, 3); // four a day, one already introduced today
    EXPECT_FALSE(plan.cards[2].record);
    EXPECT_EQ(plan.cards[2].key, (StudyCardKey{"acer-rubrum", StudyCardKinds::Common}));

    // Restored, its card is due again; the batch scope leaves the perennial out.
    plants_[2].deleted = false;
    const StudyLibrary restored(plants_, {});
    const StudySessionPlan trees = planStudySession(restored, {StudyScopeKind::batch, "Trees"}, records, 4, 4, now);
    ASSERT_EQ(trees.dueCount, 3);
    EXPECT_EQ(trees.cards[0].key.entryId, "acer-griseum");
    EXPECT_EQ(trees.newCount, 0);
    const StudySessionPlan perennials =
        planStudySession(restored, {StudyScopeKind::batch, "Perennials"}, records, 4, 4, now);
    EXPECT_EQ(perennials.dueCount, 0);
    EXPECT_EQ(perennials.nextDueAt, now + 2 * day);

    const StudyProgress progress = studyProgress(restored, {}, records, now);
    EXPECT_EQ(progress.duePerDay[0], 3);
    EXPECT_EQ(progress.duePerDay[2], 1);
}

// ---- The study file ----

class StudyStoreTest : public ::testing::Test {
protected:
    void SetUp() override { QDir().mkpath(library_.root()); }
    void TearDown() override { resetClockForTesting(); }
    QString studyPath() const { return library_.root() + "/" + StudyFileName; }
    TempLibrary library_;
};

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
        for (StudyGrade g : {StudyGrade::good, StudyGrade::good, StudyGrade::again, StudyGrade::easy}) {
            const ScheduledReview r = FsrsScheduler::review(expected, interval, g);
            const StudyCardRecord stored = store.grade(key, g, now);
            EXPECT_EQ(stored.state, r.state);
            expected = r.state;
            interval = r.intervalDays;
            if (g == StudyGrade::again) {
                EXPECT_EQ(stored.dueAt, now + 10 * qint64(60000000));
                interval = 0; // relearned the same day
            } else {
                EXPECT_EQ(stored.dueAt, studyAddDays(studyDayStart(now), r.intervalDays));
                now = stored.dueAt + qint64(3600) * 1000000;
            }
        }
    }
    StudyStore reopened(library_.root());
    const std::optional<StudyCardRecord> card = reopened.card(key);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->state, *expected);
    EXPECT_EQ(card->reviews, 4);
    EXPECT_EQ(card->lapses, 1);
    EXPECT_EQ(card->firstReviewAt, start);
    EXPECT_EQ(reopened.reviews(key).size(), 4);
    EXPECT_EQ(reopened.dailyNewCards(), 5);
    EXPECT_EQ(reopened.newCardsSince(studyDayStart(start)), 1);
}

struct DamagedRow {
    const char* name;
    QByteArray content;
};

class DamagedStudyFile : public StudyStoreTest, public ::testing::WithParamInterface<DamagedRow> {};

TEST_P(DamagedStudyFile, IsSetAsideAndANewHistoryStarts)
{
    setClockForTesting([] {
        return QDateTime(QDate(2027, 1, 3), QTime(11, 45, 10), QTimeZone::systemTimeZone()).toMSecsSinceEpoch() * 1000;
    });
    if (GetParam().content.isEmpty())
        library_.storage();
    const QByteArray original =
        GetParam().content.isEmpty() ? readAll(library_.root() + "/plants.sqlite") : GetParam().content;
    fileops::writeAtomic(studyPath(), original);
    const auto before = treeFingerprint(library_.root());
    StudyStore store(library_.root());
    EXPECT_EQ(store.notice(), "The study history could not be read and was set aside as "
                              "study.sqlite.damaged-20270103-114510. A new history was started; your library is "
                              "unchanged.");
    EXPECT_EQ(readAll(studyPath() + ".damaged-20270103-114510"), original);
    EXPECT_FALSE(store.card({"x", "latin"}));
    store.grade({"x", "latin"}, StudyGrade::good, nowMicros());
    const auto after = treeFingerprint(library_.root());
    EXPECT_EQ(after.value("plants.sqlite"), before.value("plants.sqlite"));
}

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
        SqliteDb db;
        db.open(studyPath());
        db.setUserVersion(StudyStore::SchemaVersion + 1);
    }
    StudyStore store(library_.root());
    EXPECT_FALSE(store.notice().isEmpty());
    EXPECT_FALSE(store.card({"x", "latin"}));
    EXPECT_EQ(QDir(library_.root()).entryList({"study.sqlite.damaged-*"}).size(), 1);
}

} // namespace

namespace {

// The process ends before each write, flush or delete in turn; reopened, the file holds every grade that had
// committed and nothing of the one in flight, and is never taken for damaged.
TEST(StudyCrash, EndingTheProcessWhileGradingLosesAtMostThatGrade)
{
    int lastKept = 0;
    for (int k = 1; k < 400; ++k) {
        TempLibrary library;
        QDir().mkpath(library.root());
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SORRELANE_STUDY_CRASH_STEP"), QString::number(k));
        helper.setProcessEnvironment(env);
        helper.start(QStringLiteral(SORRELANE_STUDY_CRASH_HELPER), {library.root()});
        ASSERT_TRUE(helper.waitForFinished(60000));
        const int code = helper.exitCode();
        ASSERT_TRUE(code == 86 || code == 0) << k << ": " << helper.readAllStandardError().toStdString();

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
        if (code == 0) {
            EXPECT_EQ(cards.size(), 3);
            EXPECT_GT(k, 3); // the grades really were interrupted along the way
            return;
        }
    }
    FAIL() << "the helper never finished";
}

} // namespace
