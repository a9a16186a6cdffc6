// The swap replaces the baseline generation by the candidate and, from whatever it left on disk after
// a stop at any step (a helper process ended there, a fault at any counted write, or files laid down
// by hand), inspection names the authoritative generation and recovery restores exactly one whole
// generation; recovering again changes nothing. Unknown states are refused and left untouched.
#include "generation_fixtures.h"

#include "core/errors.h"
#include "core/file_ops.h"
#include "core/hashing.h"
#include "core/sqlite_db.h"
#include "generation/disposable_atomic_swap.h"
#include "generation/generation_files.h"
#include "generation/generation_io.h"
#include "qt_print.h"
#include "support/step_hook_testing.h"
#include "support/test_support.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <functional>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Generation;
using Snapshot = QMap<QString, QString>;

namespace {

const QString NoError = QStringLiteral("(no error)");

// Whether the last linkTo made its link: this system may make none (Windows without developer mode,
// Wine), and the case that needs one is then skipped.
bool lastLinkMade = true;
void linkTo(const QString& target, const QString& link)
{
    // One case names its target through "/../"; cleaning folds that into a plain path before the
    // link is made.
    lastLinkMade = makeSymbolicLink(QDir::cleanPath(target), link);
}

// Thrown from the step hook to break off a swap in the middle. It has no base in common with
// AppError, so a handler for AppError does not take it for a refusal by the swap.
struct Stop {};

// The tests tell which generation is in the library by comparing trees: fresh() records both
// generations before the swap runs, and later snapshots are held against those two records.
class SwapTest : public ::testing::Test {
protected:
    std::unique_ptr<genfix::TempFolder> temp;
    genfix::SwapScene scene;
    Snapshot baseline, candidate;

    void SetUp() override { fresh(); }
    // Runs also when a failed ASSERT or an exception leaves a test early, so a listener that
    // throws Stop does not reach the next test.
    void TearDown() override { StepHookTesting::stop(); }

    // Called again for each case of a loop. A case that moved folders or left a transaction behind
    // would otherwise spoil the next one, since prepare refuses an existing transaction.
    void fresh()
    {
        // Destroys the old folder object first. The assignment below on its own would construct
        // the new one while the old one was still alive.
        temp.reset();
        temp = std::make_unique<genfix::TempFolder>();
        scene = genfix::makeSwapScene(temp->path());
        // Both snapshots are taken before a test changes the scene, so they keep the original
        // trees even when a case edits the library or the candidate afterwards.
        baseline = treeSnapshot(scene.library);
        candidate = treeSnapshot(scene.candidate);
    }
    // Returns a new object per call, so prepare, activate, inspection and recovery share no
    // members and have to find the state of the transaction on disk, as after a restart.
    R19DisposableAtomicSwap swap() const { return R19DisposableAtomicSwap(scene.transaction, scene.library); }
    // Takes in the temporary folder as a whole, so comparing two of these also catches a change
    // beside the library or inside the transaction.
    Snapshot all() const { return treeSnapshot(temp->path()); }
    Snapshot library() const { return treeSnapshot(scene.library); }

    // Runs prepare and activate, stopping right after the named step ("" runs both to the end).
    void runUntil(const QString& stopAfter)
    {
        // The throw leaves from inside the swap's own step, so the steps after the named one do
        // not run and the disk keeps what was done up to there.
        StepHookTesting::listen(QStringLiteral("disposable swap"), [stopAfter](const QString& name) {
            if (name == stopAfter)
                throw Stop();
        });
        // One try holds both calls: a stop during prepare also skips activate. Errors other than
        // Stop pass through and fail the test.
        try {
            swap().prepare();
            swap().activate();
        } catch (const Stop&) {
        }
        // The listener has to go before the caller inspects or recovers, or it would still be
        // heard during those calls.
        StepHookTesting::stop();
    }

    // Inspection changes nothing; recovery restores one whole generation and is idempotent.
    void expectSettles(R19RecoveryResult expected)
    {
        const Snapshot before = all();
        // Inspection comes before recovery because it has to name the outcome from the state as
        // the stop left it, not from one already repaired.
        EXPECT_EQ(swap().inspectReadOnly(), expected);
        EXPECT_EQ(all(), before);
        EXPECT_EQ(swap().recoverDisposable(), expected);
        // Compares content, not just the returned result: a recovery that answers baseline but
        // leaves the candidate, or a mixture, in the library fails here.
        EXPECT_EQ(library(), expected == R19RecoveryResult::candidate ? candidate : baseline);
        const Snapshot settled = all();
        // The second recovery starts from a settled state. It has to give the same answer and
        // leave the whole folder as the first one left it.
        EXPECT_EQ(swap().recoverDisposable(), expected);
        EXPECT_EQ(swap().inspectReadOnly(), expected);
        EXPECT_EQ(all(), settled);
        // The independent candidate is a source that prepare copies from. It has to survive
        // whichever generation wins.
        EXPECT_EQ(treeSnapshot(scene.candidate), candidate);
    }

    // Gives the text of the StateError the body raises. The swap object is built outside the
    // check, so an error from its constructor would not be counted as the expected refusal.
    QString swapFailure(const std::function<void(R19DisposableAtomicSwap&)>& body)
    {
        R19DisposableAtomicSwap s = swap();
        return failure<StateError>([&] { body(s); });
    }
};

} // namespace

TEST_F(SwapTest, SwapCommitsTheCandidateAndKeepsTheBaselineAsEvidence)
{
    // With no transaction begun, inspection already has an answer: the library is the baseline.
    EXPECT_EQ(swap().inspectReadOnly(), R19RecoveryResult::baseline);
    swap().prepare();
    EXPECT_EQ(treeSnapshot(scene.r19() + QStringLiteral("/next")), candidate);
    const Json journal = Json::parse(readAll(scene.r19() + QStringLiteral("/journal.json")).toStdString());
    EXPECT_EQ(journal.dump(), Json::parse(journal.dump()).dump());
    std::vector<std::string> keys;
    for (auto it = journal.begin(); it != journal.end(); ++it)
        keys.push_back(it.key());
    // Compared as a list in iteration order, so moving a key fails as well as adding, dropping or
    // renaming one.
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "baseline_sha256", "candidate_sha256", "production_apply",
                                              "publish", "automatic_recovery"}));
    // The flag holds the hex SHA-256 of the journal's exact bytes. This ties the two files
    // together: a later change to the journal no longer matches the flag.
    EXPECT_EQ(readAll(scene.r19() + QStringLiteral("/prepared.flag")),
              sha256Hex(readAll(scene.r19() + QStringLiteral("/journal.json"))).toUtf8());
    swap().activate();
    EXPECT_EQ(library(), candidate);
    // The old library is moved aside, not deleted; until the commit it is what recovery puts back.
    EXPECT_EQ(treeSnapshot(scene.r19() + QStringLiteral("/previous")), baseline);
    EXPECT_EQ(readAll(scene.r19() + QStringLiteral("/committed.flag")),
              readAll(scene.r19() + QStringLiteral("/prepared.flag")));
    // The exact list shows that next is gone, because it was moved into the library. Hidden
    // entries are included so that a leftover such as .committed.flag.partial would show up.
    EXPECT_EQ(QDir(scene.r19()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"committed.flag", "journal.json", "prepared.flag", "previous"}));
    expectSettles(R19RecoveryResult::candidate);
    // Neither call can be repeated once the transaction is committed: activate points to recovery,
    // and prepare will not write over the evidence.
    EXPECT_EQ(swapFailure([](auto& s) { s.activate(); }), QStringLiteral("Swap already progressed; use recover."));
    EXPECT_EQ(swapFailure([](auto& s) { s.prepare(); }), QStringLiteral("Existing transaction; never overwrite."));
}

// committed.flag is the turning point. After "next moved to library" the library folder already
// holds the candidate, yet without the finished flag the result is baseline and recovery has to
// bring the old generation back. The last row, with no stop, is the one that yields the candidate.
TEST_F(SwapTest, EveryStateAStopLeavesInspectsAndRecovers)
{
    const struct {
        const char* stopAfter;
        R19RecoveryResult result;
    } cases[] = {
        {"transaction created", R19RecoveryResult::baseline},
        {"journal.json partly written", R19RecoveryResult::baseline},
        {"journal.json written", R19RecoveryResult::baseline},
        {"copied plants.sqlite", R19RecoveryResult::baseline},
        {"next copied", R19RecoveryResult::baseline},
        {"prepared.flag partly written", R19RecoveryResult::baseline},
        {"prepared.flag written", R19RecoveryResult::baseline},
        {"library moved to previous", R19RecoveryResult::baseline},
        {"next moved to library", R19RecoveryResult::baseline},
        {"committed.flag partly written", R19RecoveryResult::baseline},
        {"", R19RecoveryResult::candidate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stopAfter);
        fresh();
        // If a step were renamed, the stop would not fire and the swap would run to its end, so a
        // row expecting the baseline would fail instead of passing unnoticed.
        runUntil(QString::fromLatin1(c.stopAfter));
        // Even the earliest stop must have left a transaction folder; otherwise the row would
        // merely be testing an untouched scene.
        ASSERT_FALSE(_x17dAbsent(scene.r19()));
        expectSettles(c.result);
    }
}

// Undoing an uncommitted activation takes two moves: the library goes to uncommitted, then
// previous goes back to the library. A stop between them is the moment when no library folder
// exists at all.
TEST_F(SwapTest, RecoveryStoppedBetweenItsMovesIsResumed)
{
    runUntil(QStringLiteral("next moved to library"));
    StepHookTesting::listen(QStringLiteral("disposable swap"), [](const QString& name) {
        if (name == QLatin1String("library moved to uncommitted"))
            throw Stop();
    });
    EXPECT_THROW(swap().recoverDisposable(), Stop);
    StepHookTesting::stop();
    EXPECT_TRUE(_x17dAbsent(scene.library));
    EXPECT_EQ(treeSnapshot(scene.r19() + QStringLiteral("/uncommitted")), candidate);
    // The second recovery has to work out from uncommitted and previous that one move remains, and
    // make just that one.
    expectSettles(R19RecoveryResult::baseline);
    // The rejected candidate stays in uncommitted as evidence, while previous is gone because it
    // became the library again.
    EXPECT_EQ(treeSnapshot(scene.r19() + QStringLiteral("/uncommitted")), candidate);
    EXPECT_TRUE(_x17dAbsent(scene.r19() + QStringLiteral("/previous")));
}

TEST_F(SwapTest, CorruptOrUnknownStatesAreRefusedAndLeftAlone)
{
    // Each row reaches a known state, damages it and expects a refusal. The last two rows make the
    // same edit to the library: before the commit it fits no known state, after it the active
    // generation's fingerprint is reported as different.
    const struct {
        const char* name;
        const char* stopAfter;
        // The lambdas capture the fixture by reference, so they see the scene that fresh() has
        // just built, not the one present when the table was made.
        std::function<void()> corrupt;
        QString message;
    } cases[] = {
        {"notes file", "prepared.flag written",
         [&] { genfix::writeFile(scene.r19() + QStringLiteral("/notes.txt"), "x"); },
         QStringLiteral("Unknown transaction artifact; recovery blocked.")},
        {"journal byte edited", "prepared.flag written",
         [&] {
             QByteArray j = readAll(scene.r19() + QStringLiteral("/journal.json"));
             // The searched text is 18 characters long, 15 for the key and 3 for the quote, colon
             // and quote, so this lands on the first hex digit. A digest starting 3f becomes af,
             // and one starting a1 becomes b1. The byte changes in either case and the journal
             // stays valid JSON, which leaves the fingerprint as the thing that fails.
             const qsizetype at = j.indexOf("baseline_sha256\":\"") + 18;
             j[at] = j[at] == 'a' ? 'b' : 'a';
             genfix::writeFile(scene.r19() + QStringLiteral("/journal.json"), j);
         },
         QStringLiteral("Prepared journal fingerprint mismatch.")},
        {"journal not json", "prepared.flag written",
         [&] { genfix::writeFile(scene.r19() + QStringLiteral("/journal.json"), "{\"format\":"); },
         QStringLiteral("Invalid R19 transaction journal.")},
        {"torn prepared flag", "prepared.flag written",
         [&] {
             // Keeps 20 of the 64 hex characters. A flag that is present but short is refused, not
             // treated as missing.
             genfix::writeFile(scene.r19() + QStringLiteral("/prepared.flag"),
                               readAll(scene.r19() + QStringLiteral("/prepared.flag")).left(20));
         },
         QStringLiteral("Prepared journal fingerprint mismatch.")},
        {"torn committed flag", "",
         [&] {
             // A damaged commit flag must not be read as "not committed", which would roll back a
             // finished swap.
             genfix::writeFile(scene.r19() + QStringLiteral("/committed.flag"),
                               readAll(scene.r19() + QStringLiteral("/committed.flag")).left(20));
         },
         QStringLiteral("Committed journal fingerprint differs.")},
        {"next is a file", "prepared.flag written",
         [&] {
             // The folder has to go first, because a file cannot be created under a name a folder
             // still holds.
             QDir(scene.r19() + QStringLiteral("/next")).removeRecursively();
             genfix::writeFile(scene.r19() + QStringLiteral("/next"), "x");
         },
         QStringLiteral("Linked or wrongly typed transaction artifact.")},
        {"previous is a link", "library moved to previous",
         [&] {
             // The baseline moves out beside the transaction folder and a link takes its place.
             // The same content is still reachable through the link, so the refusal rests on the
             // type of the entry.
             QDir(scene.r19()).rename(QStringLiteral("previous"), QStringLiteral("../elsewhere"));
             linkTo(scene.r19() + QStringLiteral("/../elsewhere"), scene.r19() + QStringLiteral("/previous"));
         },
         QStringLiteral("Linked or wrongly typed transaction artifact.")},
        {"candidate changed", "prepared.flag written",
         [&] { genfix::writeFile(scene.candidate + QStringLiteral("/photos/c.jpg"), "changed"); },
         QStringLiteral("Independent candidate changed after preparation.")},
        {"baseline copy beside the library", "prepared.flag written",
         [&] { QDir().mkpath(scene.r19() + QStringLiteral("/previous")); },
         QStringLiteral("Unknown or corrupt transaction state; no recovery authorized.")},
        {"library changed after prepare", "prepared.flag written",
         [&] { genfix::writeFile(scene.library + QStringLiteral("/photos/a.jpg"), "changed"); },
         QStringLiteral("Unknown or corrupt transaction state; no recovery authorized.")},
        {"committed library changed", "",
         [&] { genfix::writeFile(scene.library + QStringLiteral("/photos/a.jpg"), "changed"); },
         QStringLiteral("Committed active generation fingerprint differs.\nExpected: ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        runUntil(QString::fromLatin1(c.stopAfter));
        // Reset per row; otherwise one link the system could not make would skip the rows that
        // need none.
        lastLinkMade = true;
        c.corrupt();
        if (!lastLinkMade)
            continue;
        // Taken after the damage, so the comparison at the end shows that the refused calls left
        // the damaged evidence just as they found it.
        const Snapshot before = all();
        const QString inspected = swapFailure([](auto& s) { s.inspectReadOnly(); });
        // A prefix is enough here because the last row's message goes on with fingerprints the
        // table does not spell out.
        EXPECT_TRUE(inspected.startsWith(c.message)) << inspected.toStdString();
        // Recovery must refuse with the full text inspection gave, so both judge the state by the
        // same rule.
        EXPECT_EQ(swapFailure([](auto& s) { s.recoverDisposable(); }), inspected);
        EXPECT_EQ(all(), before);
    }
}

// A partial sibling is a known leftover and is tolerated, unlike the notes.txt of the previous
// test. It decides nothing: with only .committed.flag.partial present the result is baseline, and
// beside a finished committed.flag it stays candidate.
TEST_F(SwapTest, TornEvidenceSiblingsNeverBlockRecovery)
{
    // What a power cut in the middle of writing leaves: a partial sibling, never a torn flag.
    const struct {
        const char* stopAfter;
        const char* sibling;
        R19RecoveryResult result;
    } cases[] = {
        {"transaction created", ".journal.json.partial", R19RecoveryResult::baseline},
        {"next copied", ".prepared.flag.partial", R19RecoveryResult::baseline},
        {"next moved to library", ".committed.flag.partial", R19RecoveryResult::baseline},
        {"", ".committed.flag.partial", R19RecoveryResult::candidate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sibling);
        fresh();
        runUntil(QString::fromLatin1(c.stopAfter));
        genfix::writeFile(scene.r19() + u'/' + QLatin1String(c.sibling), "3f2a");
        expectSettles(c.result);
    }
    // A torn journal with no prepared.flag: nothing moved, so the library stays the baseline.
    fresh();
    runUntil(QStringLiteral("journal.json written"));
    genfix::writeFile(scene.r19() + QStringLiteral("/journal.json"), "{\"form");
    expectSettles(R19RecoveryResult::baseline);
    // Recovery settles the library but does not mend the journal, so this transaction still cannot
    // be activated.
    EXPECT_EQ(swapFailure([](auto& s) { s.activate(); }), QStringLiteral("Invalid R19 transaction journal."));
}

TEST_F(SwapTest, GuardRefusesAnythingButTheMarkedSandboxBesideTheLibrary)
{
    using Roots = std::pair<QString, QString>; // transaction root, library root
    const struct {
        const char* name;
        // Returns the roots to use, because some cases rename the folders and the paths in scene
        // then no longer exist.
        std::function<Roots()> change;
        QString message;
    } cases[] = {
        {"marker differs",
         [&] {
             genfix::writeFile(scene.transaction + QStringLiteral("/R19_DISPOSABLE_ONLY.txt"), "ZQV_R19_OTHER");
             return Roots(scene.transaction, scene.library);
         },
         QStringLiteral("R19 sandbox marker invalid.")},
        {"marker missing",
         [&] {
             QFile::remove(scene.transaction + QStringLiteral("/R19_DISPOSABLE_ONLY.txt"));
             return Roots(scene.transaction, scene.library);
         },
         QStringLiteral("R19 sandbox marker invalid.")},
        {"sandbox not the library's",
         [&] {
             // The new name keeps the StepR19_ prefix, so it still passes as a sandbox and is
             // refused for not belonging to this library.
             QDir(scene.temp).rename(QFileInfo(scene.transaction).fileName(), QStringLiteral("StepR19_other"));
             return Roots(scene.temp + QStringLiteral("/StepR19_other"), scene.library);
         },
         QStringLiteral("Invalid application swap fixture.")},
        {"sandbox nested", [&] { return Roots(scene.candidate, scene.library); },
         QStringLiteral("R19 only accepts a direct OS-temp StepR19_* sandbox.")},
        {"library not marked by name",
         [&] {
             // Both folders are renamed so that the sandbox name ends in the library's new name.
             // What is left to refuse is that "Library" lacks the mark.
             QDir(scene.temp).rename(QFileInfo(scene.transaction).fileName(), QStringLiteral("StepR19_X17D_Library"));
             QDir(scene.temp).rename(QStringLiteral("ZQV_X12_lib"), QStringLiteral("Library"));
             return Roots(scene.temp + QStringLiteral("/StepR19_X17D_Library"),
                          scene.temp + QStringLiteral("/Library"));
         },
         QStringLiteral("Invalid application swap fixture.")},
#ifndef _WIN32 // "writable by others" is a POSIX mode rule
        {"sandbox writable by others",
         [&] {
             ::chmod(QFile::encodeName(scene.transaction).constData(), 0777);
             return Roots(scene.transaction, scene.library);
         },
         QStringLiteral("Invalid application swap fixture.")},
        {"library writable by others",
         [&] {
             ::chmod(QFile::encodeName(scene.library).constData(), 0777);
             return Roots(scene.transaction, scene.library);
         },
         QStringLiteral("Invalid application swap fixture.")},
#endif
        {"library linked",
         [&] {
             // The real folder moves away and a link takes over its path, so the path and the
             // content behind it stay the same and the link itself is the difference.
             QDir(scene.temp).rename(QStringLiteral("ZQV_X12_lib"), QStringLiteral("real"));
             linkTo(scene.temp + QStringLiteral("/real"), scene.library);
             return Roots(scene.transaction, scene.library);
         },
         QStringLiteral("Linked application generation.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        lastLinkMade = true;
        const Roots roots = c.change();
        if (!lastLinkMade)
            continue;
        const Snapshot before = all();
        // Built directly, since swap() would use the roots stored in scene and miss the changed
        // ones.
        R19DisposableAtomicSwap s(roots.first, roots.second);
        EXPECT_EQ(failure<StateError>([&] { s.prepare(); }), c.message);
        EXPECT_EQ(failure<StateError>([&] { s.inspectReadOnly(); }), c.message);
        // Covers prepare as well, so the guard must refuse before the transaction folder is
        // created.
        EXPECT_EQ(all(), before);
    }
}

TEST_F(SwapTest, GenerationsAreValidatedBeforeAnythingIsWritten)
{
    // The connection is local to the call, so it is gone before prepare looks at the library. The
    // broken foreign key row relies on SQLite's usual default of not enforcing such keys; with
    // enforcement on, the UPDATE itself would fail.
    const auto sql = [&](const char* statement) {
        SqliteDb db;
        db.open(scene.library + QStringLiteral("/plants.sqlite"), SqliteDb::Mode::ReadWrite);
        db.exec(statement);
    };
    const struct {
        const char* name;
        std::function<void()> change;
        QString message;
    } cases[] = {
        {"identical candidate",
         [&] {
             QDir(scene.candidate).removeRecursively();
             // Writes the baseline's content into the candidate folder, so the two generations
             // differ in location but not in content.
             genfix::writeGeneration(scene.candidate, QStringLiteral("baseline"));
         },
         QStringLiteral("Candidate must differ from baseline.")},
        {"extra file in the library", [&] { genfix::writeFile(scene.library + QStringLiteral("/notes.txt"), "x"); },
         QStringLiteral("Unexpected library generation inventory.")},
        {"sidecar", [&] { genfix::writeFile(scene.library + QStringLiteral("/plants.sqlite-journal"), ""); },
         QStringLiteral("Unexpected library generation inventory.")},
        {"marker differs", [&] { genfix::writeFile(scene.library + QStringLiteral("/X12_DISPOSABLE_ONLY.txt"), "no"); },
         QStringLiteral("Application library marker differs.")},
        {"named photograph missing", [&] { QFile::remove(scene.library + QStringLiteral("/photos/b.jpg")); },
         QStringLiteral("Photograph inventory mismatch.")},
        {"unsafe file name on disk", [&] { genfix::writeFile(scene.library + QStringLiteral("/photos/a b.jpg"), "x"); },
         QStringLiteral("Unsafe photograph inventory.")},
#ifndef _WIN32 // Windows opens the device for a name such as aux.jpg, so no such file can be made there
        {"device name on disk", [&] { genfix::writeFile(scene.library + QStringLiteral("/photos/aux.jpg"), "x"); },
         QStringLiteral("Unsafe photograph inventory.")},
#endif
        {"photograph is a link",
         [&] {
             // The link points at a good photograph and has an acceptable name, so being a link is
             // its one fault.
             linkTo(scene.library + QStringLiteral("/photos/a.jpg"), scene.library + QStringLiteral("/photos/l.jpg"));
         },
         QStringLiteral("Unsafe photograph inventory.")},
        {"unsafe reference", [&] { sql("UPDATE photos SET file_name = '../a.jpg' WHERE id = 'ph1'"); },
         QStringLiteral("Unsafe or duplicated photograph reference.")},
        {"duplicate reference", [&] { sql("UPDATE photos SET file_name = 'a.jpg'"); },
         QStringLiteral("Unsafe or duplicated photograph reference.")},
        {"schema version", [&] { sql("PRAGMA user_version = 2"); },
         QStringLiteral("Application schema version differs.")},
        {"foreign key broken", [&] { sql("UPDATE photos SET plant_id = 'gone' WHERE id = 'ph1'"); },
         QStringLiteral("SQLite integrity failed.")},
        {"not a database",
         [&] { genfix::writeFile(scene.library + QStringLiteral("/plants.sqlite"), QByteArray(4096, 'x')); },
         QStringLiteral("Invalid fixture SQLite database: file is not a database")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        lastLinkMade = true;
        c.change();
        if (!lastLinkMade)
            continue;
        const Snapshot before = all();
        EXPECT_EQ(swapFailure([](auto& s) { s.prepare(); }), c.message);
        // An unchanged folder means prepare judged both generations before it created its
        // transaction, so a refused attempt leaves nothing that needs recovery.
        EXPECT_EQ(all(), before);
    }
}

TEST_F(SwapTest, PhotographsOnDiskButNotInTheDatabaseCountInTheDigest)
{
    swap().prepare();
    const Json plain = Json::parse(readAll(scene.r19() + QStringLiteral("/journal.json")).toStdString());
    fresh();
    // An unreferenced file with a proper name is accepted, whereas a referenced file that is
    // missing is refused.
    genfix::writeFile(scene.library + QStringLiteral("/photos/extra.jpg"), "x");
    swap().prepare();
    const Json extra = Json::parse(readAll(scene.r19() + QStringLiteral("/journal.json")).toStdString());
    EXPECT_NE(plain["baseline_sha256"], extra["baseline_sha256"]);
    // The second scene lies in a new folder, so equal candidate digests also show that the
    // location does not enter into them.
    EXPECT_EQ(plain["candidate_sha256"], extra["candidate_sha256"]);
}

TEST_F(SwapTest, FaultAtEveryCountedWriteLeavesAStateRecoverySettles)
{
    for (const bool persistent : {false, true}) {
        // The number of writes is not known beforehand: n grows until a run ends without reaching
        // its fault.
        for (int n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << "fault " << n << (persistent ? " persistent" : " transient"));
            fresh();
            FileOps::armFault(n, persistent);
            bool completed = true;
            try {
                swap().prepare();
                swap().activate();
            } catch (const AppError&) {
                completed = false;
            }
            // Disarmed before recovery, which has to work with writes that succeed again. The
            // record of whether the fault was hit is still read after this.
            FileOps::disarmFault();
            const bool hit = FileOps::faultWasHit();
            // The result is not predicted, since a fault may fall before or after the commit. What
            // counts is that the library matches the generation recovery names.
            const R19RecoveryResult result = swap().recoverDisposable();
            EXPECT_EQ(library(), result == R19RecoveryResult::candidate ? candidate : baseline);
            const Snapshot settled = all();
            EXPECT_EQ(swap().recoverDisposable(), result);
            EXPECT_EQ(all(), settled);
            // No fault was reached, so this was an undisturbed run and has to end committed.
            // Requiring n above 10 means that at least ten faults were really hit; a counter that
            // counted nothing would end the loop at n = 1.
            if (!hit) {
                EXPECT_TRUE(completed);
                EXPECT_EQ(result, R19RecoveryResult::candidate);
                EXPECT_GT(n, 10);
                break;
            }
            // Stops a loop in which the fault is hit without end, for example if the swap kept
            // retrying its writes.
            ASSERT_LT(n, 500);
        }
    }
}

TEST_F(SwapTest, HelperProcessEndedAtEveryStepLeavesOneWholeGeneration)
{
    // Runs the helper on the current scene and returns its exit code: 86 when it ended at the
    // requested step, 0 when it got through to the end. Other codes, and a death by signal, fail
    // the test.
    const auto run = [&](const char* mode, int crashAt) {
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SORRELANE_SWAP_CRASH_STEP"), QString::number(crashAt));
        helper.setProcessEnvironment(env);
        helper.start(QStringLiteral(SORRELANE_SWAP_CRASH_HELPER), {temp->path(), QString::fromLatin1(mode)});
        EXPECT_TRUE(helper.waitForFinished(60000));
        EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
        EXPECT_TRUE(helper.exitCode() == 86 || helper.exitCode() == 0) << helper.readAllStandardError().toStdString();
        return helper.exitCode();
    };
    for (int k = 1;; ++k) {
        SCOPED_TRACE(testing::Message() << "activation ended at step " << k);
        fresh();
        const int code = run("activate", k);
        // Read before recovery touches the disk; this verdict is then the one that later
        // recoveries, interrupted or not, have to reach.
        const R19RecoveryResult inspected = swap().inspectReadOnly();
        if (code == 0) {
            EXPECT_EQ(inspected, R19RecoveryResult::candidate);
            expectSettles(inspected);
            break;
        }
        expectSettles(inspected);
        // Recovery itself ended at each of its steps from the same stopped activation.
        for (int j = 1;; ++j) {
            SCOPED_TRACE(testing::Message() << "recovery ended at step " << j);
            // The scene was settled by expectSettles or by the previous pass, so the same stopped
            // activation is produced again before recovery is interrupted at step j.
            fresh();
            run("activate", k);
            const int recovered = run("recover", j);
            // A recovery cut short must not change the verdict; otherwise a second stop could turn
            // a baseline into a candidate or the reverse.
            EXPECT_EQ(swap().inspectReadOnly(), inspected);
            expectSettles(inspected);
            if (recovered == 0)
                break;
            // Recovery is expected to take few steps; the limit ends the test if the helper does
            // not get through.
            ASSERT_LT(j, 10);
        }
        ASSERT_LT(k, 100);
    }
}
