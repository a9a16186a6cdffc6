// Maintenance of the open library past the (admitting) edition gate, on disposable libraries in a
// per-test temporary folder: suspension, materialisation, activation, explicit recovery and restarts
// after a process ended at every durable step.
#include "activation_fixtures.h"
#include "generation_fixtures.h"

#include "core/errors.h"
#include "core/file_ops.h"
#include "core/platform_files.h"
#include "core/sqlite_db.h"
#include "generation/generation_files.h"
#include "support/step_hook_testing.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace actfix;
using Generation::_x17dAbsent;
using Generation::_x17dFingerprint;

namespace {

class ActivationTest : public testing::Test {
protected:
    void SetUp() override
    {
        loadReferenceAssets();
        temp = std::make_unique<genfix::TempFolder>();
        storage = makeDisposableLibrary(temp->path());
        root = storage->root();
        transaction = R19DisposableAtomicSwap::applicationTransactionRoot(root);
    }

    QString pending() const { return transaction + QStringLiteral("/X17D_Pending.json"); }
    QString completed() const { return transaction + QStringLiteral("/X17D_Completed.json"); }

    // Declared before the storage so that it is destroyed after it: members go in reverse order,
    // and the storage has to let go of its database while the folder still exists.
    std::unique_ptr<genfix::TempFolder> temp;
    std::unique_ptr<PlantStorage> storage;
    QString root, transaction;
};

// Edits the database over a connection of its own. The tests call it while the storage is
// suspended and has its database closed.
void setDatabase(const QString& root, const char* sql)
{
    SqliteDb db;
    db.open(root + QStringLiteral("/plants.sqlite"), SqliteDb::Mode::ReadWrite);
    db.exec(sql);
}

// Goes once round the suspension cycle. A second begin is refused while the first is in force, and
// a second reopen is refused once the library is open again, so the two calls must come in pairs.
TEST_F(ActivationTest, SuspensionRefusesLibraryWorkUntilTheValidatedReopen)
{
    storage->beginDisposableMaintenance();
    EXPECT_TRUE(storage->isSuspended());
    EXPECT_FALSE(storage->databaseOpen());
    EXPECT_EQ(failure<StateError>([&] { storage->allPlants(); }), "Library access is currently unavailable.");
    EXPECT_EQ(failure<StateError>([&] { storage->beginDisposableMaintenance(); }),
              "Library operations are still active.");
    storage->reopenDisposableMaintenance();
    EXPECT_EQ(storage->allPlants().size(), 2);
    EXPECT_EQ(failure<StateError>([&] { storage->reopenDisposableMaintenance(); }), "Storage is not ready to reopen.");
}

// Each case damages its own new library while it is suspended, then expects the reopen to name
// that damage and leave the storage suspended with its database closed.
TEST_F(ActivationTest, ReopenRefusesAChangedLibraryAndStaysSuspended)
{
    const struct {
        const char* name;
        std::function<void()> change;
        const char* message;
    } cases[] = {
        {"another device", [&] { setDatabase(root, "UPDATE settings SET value = 'x' WHERE key = 'device_id'"); },
         "Reopened library device identity differs."},
        {"older schema", [&] { setDatabase(root, "PRAGMA user_version = 2"); },
         "Maintenance cannot migrate the library."},
        {"no schema", [&] { setDatabase(root, "PRAGMA user_version = 0"); },
         "Maintenance cannot create a new library."},
        {"database gone",
         [&] { QFile::rename(root + QStringLiteral("/plants.sqlite"), root + QStringLiteral("/../aside.sqlite")); },
         "Existing library database is required."},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storage = makeDisposableLibrary(temp->path(), QStringLiteral("ZQV_X12_case%1").arg(++n));
        // The lambdas in the table reach `root` through the fixture and read it when called, so it
        // must name the new library before change() runs.
        root = storage->root();
        storage->beginDisposableMaintenance();
        c.change();
        EXPECT_EQ(failure<StateError>([&] { storage->reopenDisposableMaintenance(); }), c.message);
        EXPECT_TRUE(storage->isSuspended());
        EXPECT_FALSE(storage->databaseOpen());
    }
}

// The first two roots are refused for where they lie or what they are called. The third has an
// accepted name and gets as far as the marker check, and the fourth is refused for being a link.
TEST_F(ActivationTest, OnlyAMarkedDisposableRootIsMaintained)
{
    const QString temp2 = temp->path();
    const struct {
        const char* name;
        QString root;
        std::function<void()> setup;
        const char* message;
    } cases[] = {
        {"library beside the executable", temp2 + QStringLiteral("/Library"), [] {},
         "Only marked disposable storage is supported."},
        {"deeper than the temporary folder", temp2 + QStringLiteral("/deep/ZQV_X12_lib"), [] {},
         "Only marked disposable storage is supported."},
        {"no marker", temp2 + QStringLiteral("/ZQV_X12_plain"), [] {}, "Missing disposable maintenance marker."},
        {"linked root", temp2 + QStringLiteral("/ZQV_X12_link"),
         [&] { ASSERT_TRUE(makeFolderLink(root, temp2 + QStringLiteral("/ZQV_X12_link"))); },
         "Linked storage root rejected."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.setup();
        PlantStorage other(c.root);
        // The link leads to the fixture's own library, which `storage` still holds open, so this
        // case is checked without opening it.
        if (entryType(c.root) != EntryType::Link)
            other.open();
        EXPECT_EQ(failure<StateError>([&] { other._requireDisposableMaintenanceRoot(); }), c.message);
    }
}

TEST_F(ActivationTest, MaterialiseMakesAVerifiedCopyAndKeepsTheLibraryOpen)
{
    const X13LibraryInspection inspection = inspectDisposableSyncLibrary(*storage);
    // A second inspection gives the same fingerprint, so inspecting does not itself alter what is
    // measured.
    EXPECT_EQ(inspectDisposableSyncLibrary(*storage).fingerprint, inspection.fingerprint);
    const QString output = Generation::createMarkedFolder(Generation::candidateRole());
    const X14ApplicationCandidate candidate = materializeDisposableApplicationCandidate(*storage, inspection, output);
    EXPECT_EQ(candidate.folder, output + QStringLiteral("/candidate"));
    EXPECT_EQ(candidate.sourceFingerprint, _x17dFingerprint(root));
    EXPECT_EQ(candidate.candidateFingerprint, candidate.sourceFingerprint);
    // Only names starting with "plants" or "photos" are expected in the copy. Whatever else the
    // root holds, such as its marker, must not appear there.
    EXPECT_EQ(treeFingerprint(candidate.folder).keys(),
              treeFingerprint(root).keys().filter(QRegularExpression(QStringLiteral("^(plants|photos)"))));
    EXPECT_FALSE(storage->isSuspended());
    EXPECT_EQ(storage->allPlants().size(), 2);
    // The same output again is not empty any more; an approval of another state is refused before copying.
    EXPECT_EQ(failure<FormatError>([&] { materializeDisposableApplicationCandidate(*storage, inspection, output); }),
              "Candidate output is not empty");
    const QString second = Generation::createMarkedFolder(Generation::candidateRole());
    // Saving a third entry changes the library after it was inspected, so the earlier inspection
    // no longer describes it.
    Plant plant = makePlant(*storage, QStringLiteral("Ulmus americana"));
    storage->save(plant, QStringLiteral("create"));
    EXPECT_EQ(failure<FormatError>([&] { materializeDisposableApplicationCandidate(*storage, inspection, second); }),
              "Approved application inspection differs");
    // The single entry is what createMarkedFolder put there, which shows that the refusal came
    // before anything was copied.
    EXPECT_EQ(QDir(second).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 1);
}

TEST_F(ActivationTest, ActivationPutsTheCandidateInPlaceAndKeepsTheBaseline)
{
    const Prepared p = prepareActivation(*storage);
    const QString source = p.candidate.sourceFingerprint;
    // The two must differ, or the later checks could not tell the activated candidate from the
    // library it replaced.
    EXPECT_NE(p.candidate.candidateFingerprint, source);
    EXPECT_EQ(
        activateDisposableApplication(*storage, p.candidate.candidateFingerprint, ManifestDigest, source, p.reconciled),
        R19RecoveryResult::candidate);
    EXPECT_FALSE(storage->isSuspended());
    EXPECT_TRUE(storage->byId(p.addedId).has_value());
    EXPECT_EQ(_x17dFingerprint(root), p.candidate.candidateFingerprint);
    // The replaced library is kept whole under `previous`, with the fingerprint it had before the
    // swap.
    EXPECT_EQ(_x17dFingerprint(transaction + QStringLiteral("/R19_Transaction/previous")), source);
    EXPECT_TRUE(_x17dAbsent(pending()));
    // The finished binding names source, candidate and manifest digest together, and the pending
    // one is gone by then.
    EXPECT_EQ(readAll(completed()), activationBinding(source, p.candidate.candidateFingerprint, ManifestDigest));
    // A later start opens the activated library normally.
    storage->close();
    PlantStorage restarted(root);
    openWithPendingRecovery(restarted);
    EXPECT_TRUE(restarted.byId(p.addedId).has_value());
}

// Each step spoils one input and puts it right before the next, so every refusal has a single
// cause. The last two expectations show that no transaction folder was made along the way.
TEST_F(ActivationTest, ActivationRefusalsWriteNoBinding)
{
    const Prepared p = prepareActivation(*storage);
    const QString source = p.candidate.sourceFingerprint;
    const QString cand = p.candidate.candidateFingerprint;
    X17ReconciledCandidate other = p.reconciled;
    // The same bad digest goes into the argument and the reconciled record. They agree with each
    // other, so it is the digest itself that gets refused.
    other.manifestDigest = QStringLiteral("not a digest");
    EXPECT_EQ(failure<FormatError>(
                  [&] { activateDisposableApplication(*storage, cand, other.manifestDigest, source, other); }),
              "Application activation approval differs");
    EXPECT_EQ(failure<FormatError>([&] {
                  // The candidate's fingerprint is given as the source in both places. The
                  // approval is consistent in itself and fails only when compared with the library
                  // that is really active.
                  activateDisposableApplication(*storage, cand, ManifestDigest, cand,
                                                {p.reconciled.folder, cand, cand, ManifestDigest});
              }),
              "Active application generation changed after preparation");
    // Even an empty extra folder makes the candidate differ. It is removed again below so that the
    // next refusal can come only from the library root.
    QDir().mkpath(p.reconciled.folder + QStringLiteral("/NAS_Phase4E2_Transactions"));
    EXPECT_EQ(failure<FormatError>(
                  [&] { activateDisposableApplication(*storage, cand, ManifestDigest, source, p.reconciled); }),
              "Candidate generation differs");
    QDir().rmdir(p.reconciled.folder + QStringLiteral("/NAS_Phase4E2_Transactions"));
    // The refused attempt left the storage suspended. It has to be opened again here, because the
    // next activation starts by suspending it and would otherwise fail for that reason.
    storage->reopenDisposableMaintenance();
    genfix::writeFile(root + QStringLiteral("/notes.txt"), "extra");
    EXPECT_EQ(failure<FormatError>(
                  [&] { activateDisposableApplication(*storage, cand, ManifestDigest, source, p.reconciled); }),
              "Unsupported disposable application root inventory");
    EXPECT_TRUE(storage->isSuspended());
    EXPECT_TRUE(_x17dAbsent(transaction));
}

TEST_F(ActivationTest, RecoveryDemandsTheExactBindingAndPutsItBackWhenTheReopenFails)
{
    const Prepared p = prepareActivation(*storage);
    const QString source = p.candidate.sourceFingerprint;
    const QString cand = p.candidate.candidateFingerprint;
    storage->close();
    // An activation that ended right after its swap: the library does not open until recovered.
    PlantStorage activating(root);
    activating.open();
    // Throwing at "swapped" stops the activation after the generations have changed places but
    // before the pending binding is turned into a completed one.
    StepHookTesting::listen(QStringLiteral("disposable activation"), [&](const QString& name) {
        if (name == QLatin1String("swapped"))
            throw StateError(QStringLiteral("ended here"));
    });
    EXPECT_EQ(failure<StateError>(
                  [&] { activateDisposableApplication(activating, cand, ManifestDigest, source, p.reconciled); }),
              "ended here");
    // The listener would throw again at the next "swapped" step, so it is removed before any
    // recovery runs.
    StepHookTesting::stop();
    EXPECT_FALSE(_x17dAbsent(pending()));

    PlantStorage blocked(root);
    EXPECT_EQ(failure<StateError>([&] { blocked.open(); }),
              "Disposable application activation requires explicit recovery.");

    // Taken over the whole temporary folder, so the comparison below also covers the transaction
    // files: a recovery refused for its approval must change nothing on disk.
    const auto before = treeState(temp->path());
    PlantStorage wrong(root);
    // Suspends the storage under a device identity the library does not have. The approval check
    // does not look at it, so it only comes to light at the reopen.
    wrong.enterSuspendedForRecovery(QStringLiteral("someone else"));
    // Differs from ManifestDigest in the last digit alone.
    const QString otherManifest = QStringLiteral("ab12000000000000000000000000000000000000000000000000000000000001");
    EXPECT_EQ(failure<FormatError>([&] { recoverDisposableApplication(wrong, cand, otherManifest, source); }),
              "Application recovery approval differs");
    EXPECT_EQ(treeState(temp->path()), before);
    // The reopen refuses the other device identity; the pending binding is back for another attempt.
    EXPECT_EQ(failure<StateError>([&] { recoverDisposableApplication(wrong, cand, ManifestDigest, source); }),
              "Reopened library device identity differs.");
    EXPECT_FALSE(_x17dAbsent(pending()));
    EXPECT_TRUE(_x17dAbsent(completed()));

    PlantStorage restarted(root);
    openWithPendingRecovery(restarted);
    EXPECT_TRUE(restarted.byId(p.addedId).has_value());
    EXPECT_TRUE(_x17dAbsent(pending()));
    EXPECT_FALSE(_x17dAbsent(completed()));
}

// Fails the first counted file operation in round 1, the second in round 2 and so on, each time on
// a new library. If an activation made 40 such operations, rounds 1 to 40 would hit the fault and
// round 41 would run through, which ends the loop.
TEST_F(ActivationTest, AFaultAtEveryWriteOfAnActivationLeavesALibraryThatOpensAsOneWholeGeneration)
{
    storage->close();
    for (int n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << "fault at counted operation " << n);
        std::unique_ptr<PlantStorage> lib = makeDisposableLibrary(temp->path(), QStringLiteral("ZQV_X12_f%1").arg(n));
        const QString libRoot = lib->root();
        const Prepared p = prepareActivation(*lib);
        // Armed only after the library and candidate are built, so that n counts the operations of
        // the activation alone.
        FileOps::armFault(n);
        bool completed = true;
        try {
            activateDisposableApplication(*lib, p.candidate.candidateFingerprint, ManifestDigest,
                                          p.candidate.sourceFingerprint, p.reconciled);
        } catch (const AppError&) {
            completed = false;
        }
        // The restart below must run without faults, as it stands for a later, undisturbed start.
        FileOps::disarmFault();
        const bool hit = FileOps::faultWasHit();
        // Releases the library before a second storage opens the same root, as the end of a
        // process would.
        lib.reset();
        PlantStorage restarted(libRoot);
        openWithPendingRecovery(restarted);
        const QString opened = _x17dFingerprint(libRoot);
        EXPECT_TRUE(opened == p.candidate.sourceFingerprint || opened == p.candidate.candidateFingerprint);
        // The added entry must be there exactly when the candidate's fingerprint is, which ties
        // the fingerprint to what the storage really reads.
        EXPECT_EQ(restarted.byId(p.addedId).has_value(), opened == p.candidate.candidateFingerprint);
        if (!hit) {
            EXPECT_TRUE(completed);
            EXPECT_EQ(opened, p.candidate.candidateFingerprint);
            break;
        }
        // Keeps the loop from running for ever should the fault be hit in every round.
        ASSERT_LT(n, 300);
    }
}

// A process ended at every durable step, then a restart: one whole generation is authoritative and the
// library opens.
class ActivationCrashTest : public ActivationTest {
protected:
    // Runs one action in a separate process that is told at which step to end. Exit code 86 is
    // accepted as ended at that step and 0 as run to completion, which the callers use to stop
    // counting. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    int run(int crashAt, const QStringList& args)
    {
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SORRELANE_ACTIVATION_CRASH_STEP"), QString::number(crashAt));
        helper.setProcessEnvironment(env);
        helper.start(QStringLiteral(SORRELANE_MAINTENANCE_CRASH_HELPER), QStringList{temp->path(), root} + args);
        EXPECT_TRUE(helper.waitForFinished(120000));
        EXPECT_TRUE(helper.exitCode() == 86 || helper.exitCode() == 0) << helper.readAllStandardError().toStdString();
        return helper.exitCode();
    }

    // Restarts on the library and returns the fingerprint it opened with.
    QString restart()
    {
        PlantStorage restarted(root);
        openWithPendingRecovery(restarted);
        EXPECT_FALSE(restarted.isSuspended());
        // Both generations hold at least the two photographs makeDisposableLibrary adds; the
        // candidate of prepareActivation has a third.
        EXPECT_EQ(restarted.everyPhoto().size() >= 2, true);
        // Closed first, so the fingerprint is taken of a library at rest.
        restarted.close();
        return _x17dFingerprint(root);
    }
};

TEST_F(ActivationCrashTest, MaterialiseEndedAtEveryStepLeavesTheLibraryAsItWas)
{
    const QString source = _x17dFingerprint(root);
    const QString inspection = inspectDisposableSyncLibrary(*storage).fingerprint;
    // The helper process opens this library itself, so the test must not keep it open.
    storage->close();
    for (int k = 1;; ++k) {
        SCOPED_TRACE(testing::Message() << "materialise ended at step " << k);
        // A new output each round, because materialising refuses a folder that already holds a
        // copy.
        const QString output = Generation::createMarkedFolder(Generation::candidateRole());
        const int code = run(k, {QStringLiteral("materialise"), output, inspection});
        EXPECT_EQ(restart(), source);
        if (code == 0)
            break;
        ASSERT_LT(k, 20);
    }
}

// Ends an activation at step 1, 2, 3 and so on until one runs through, restarting after each. For
// chosen steps it also ends the recovery at each of its own steps and expects the same generation
// to win as without that second interruption.
TEST_F(ActivationCrashTest, ActivationAndRecoveryEndedAtEveryStepSettleOnOneGeneration)
{
    const Prepared p = prepareActivation(*storage);
    const QString source = p.candidate.sourceFingerprint;
    const QString cand = p.candidate.candidateFingerprint;
    storage->close();
    const QString scene = temp->path() + QStringLiteral("/scene");
    QDir().mkpath(scene);
    // Each attempt starts from the same library and candidate, copied aside once.
    const auto save = [&](const QString& from, const QString& to) {
        // QFile::copy does not create folders, so photos/ has to exist before the files are
        // copied.
        QDir().mkpath(to + QStringLiteral("/photos"));
        for (const QString& f : treeFingerprint(from).keys())
            QFile::copy(from + u'/' + f, to + u'/' + f);
    };
    save(root, scene + QStringLiteral("/library"));
    // Moves the used library and its transaction folder away under a random name and puts a new
    // copy in place. Were the transaction left behind, the next round would start with the binding
    // of the previous one.
    const auto fresh = [&] {
        const QString moved = temp->path() + QStringLiteral("/old") + PlantStorage::randomId();
        QDir().mkpath(moved);
        QDir().rename(root, moved + QStringLiteral("/lib"));
        if (!_x17dAbsent(transaction))
            QDir().rename(transaction, moved + QStringLiteral("/tx"));
        save(scene + QStringLiteral("/library"), root);
        // The folder was made anew by mkpath, so it needs the owner-only mode that
        // makeDisposableLibrary gave the first one.
        QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    const QStringList activate{QStringLiteral("activate"), p.reconciled.folder, source, cand, ManifestDigest};
    for (int k = 1;; ++k) {
        SCOPED_TRACE(testing::Message() << "activation ended at step " << k);
        fresh();
        const int code = run(k, activate);
        const QString opened = restart();
        EXPECT_TRUE(opened == source || opened == cand);
        if (code == 0) {
            EXPECT_EQ(opened, cand);
            break;
        }
        // Recovery itself ended at each of its steps, from an activation ended at the same point.
        if (!_x17dAbsent(transaction + QStringLiteral("/R19_Transaction/committed.flag")) || k % 4 == 0) {
            for (int j = 1;; ++j) {
                SCOPED_TRACE(testing::Message() << "recovery ended at step " << j);
                fresh();
                // Ends the activation at step k again to rebuild the state that restart() above
                // has already recovered from.
                run(k, activate);
                const int recovered = run(j, {QStringLiteral("recover")});
                // Interrupting the recovery must not change the outcome: the library opens with
                // the generation it had when the recovery was left undisturbed.
                EXPECT_EQ(restart(), opened);
                if (recovered == 0)
                    break;
                ASSERT_LT(j, 20);
            }
        }
        ASSERT_LT(k, 60);
    }
}

} // namespace
