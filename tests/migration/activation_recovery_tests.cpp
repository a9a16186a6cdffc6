// An activation stopped at every point between its steps — by a helper process that _exit()s there,
// or laid down directly — is recovered by the application's startup sequence before the library
// opens: the library that was active before is back byte for byte, or a committed migration is left
// alone. Nothing outside the transaction and library folders changes.
#include "activation_states.h"
#include "core/file_ops.h"
#include "core/file_tree.h"
#include "core/platform_files.h"
#include "qt_print.h"
#include "shell/startup_sequence.h"
#include "standalone_library_migration_testing.h"
#include "support/test_support.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString Tx = activation::DefaultTransactionName;
using Snapshot = QMap<QString, QString>;

// One prepared scene, made once by the real storage and copied for every case.
QString sceneTemplate()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        activation::makeScene(dir.path());
        return dir.path();
    }();
    return path;
}

// The executable's folder for one case: a fresh copy of the scene, with the startup sequence pointed at it.
struct App {
    QTemporaryDir dir;
    activation::Scene scene;
    Snapshot active, candidate, outside;

    App()
    {
        copyTree(sceneTemplate(), dir.path());
        scene = activation::sceneAt(dir.path());
        const Snapshot all = treeSnapshot(dir.path());
        active = snapshotInside(all, QStringLiteral("Library"));
        candidate = snapshotInside(all, Tx + QStringLiteral("/candidate"));
        outside = outsideNow();
        setExecutableDirectoryForTesting(dir.path());
    }
    ~App() { setExecutableDirectoryForTesting(QString()); }

    Snapshot now() const { return treeSnapshot(dir.path()); }
    Snapshot outsideNow() const { return snapshotOutside(now(), {QStringLiteral("Library"), Tx}); }
    Snapshot inside(const QString& rel) const { return snapshotInside(now(), rel); }
    QString lastPhase() const
    {
        QStringList journals =
            QDir(scene.transaction).entryList({QStringLiteral("journal-*.json")}, QDir::Files, QDir::Name);
        return journals.isEmpty()
                   ? QString()
                   : json::toQString(json::parse(readAll(scene.transaction + u'/' + journals.last()))["phase"]);
    }
};

QStringList latinNames(PlantStorage& storage)
{
    QStringList names;
    for (const Plant& plant : storage.allPlants())
        names.append(plant.latin);
    names.sort();
    return names;
}

const QStringList ActiveNames = {QStringLiteral("Acer rubrum"), QStringLiteral("Ilex opaca")};
const QStringList CandidateNames = {QStringLiteral("Cornus florida"), QStringLiteral("Magnolia grandiflora"),
                                    QStringLiteral("Quercus alba")};

// Starts the application's startup sequence and returns the names it sees in the opened library.
QStringList startAndRead(App& app)
{
    StartupOutcome outcome = runStartupSequence();
    EXPECT_FALSE(outcome.blocked()) << outcome.decision.message.toStdString();
    if (!outcome.storage)
        return {};
    const QStringList names = latinNames(*outcome.storage);
    outcome.storage->close();
    (void)app;
    return names;
}

void expectRolledBack(App& app, int stoppedAfter)
{
    EXPECT_EQ(app.inside("Library"), app.active);
    EXPECT_EQ(entryType(app.scene.previous), EntryType::Absent);
    if (stoppedAfter == 0) {
        EXPECT_EQ(entryType(app.scene.transaction), EntryType::Absent);
        return;
    }
    EXPECT_EQ(app.lastPhase(), "rolled_back");
    // The candidate stays in the transaction: where it was, or moved aside once it had been in place.
    const QString kept = stoppedAfter >= activation::CandidateMovedToLibrary ? QStringLiteral("/recovered-active")
                                                                             : QStringLiteral("/candidate");
    EXPECT_EQ(app.inside(Tx + kept), app.candidate);
}

} // namespace

TEST(ActivationRecovery, ProcessEndedAtEveryStepIsRecoveredAtTheNextStart)
{
    for (int step = 0; step <= activation::StepCount; ++step) {
        SCOPED_TRACE(activation::stepName(step).toStdString());
        App app;
        if (step > 0) {
            QProcess helper;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("SORRELANE_ACTIVATION_CRASH_STEP"), QString::number(step));
            helper.setProcessEnvironment(env);
            helper.start(QStringLiteral(SORRELANE_ACTIVATION_CRASH_HELPER), {app.dir.path(), Tx});
            ASSERT_TRUE(helper.waitForFinished(30000));
            ASSERT_EQ(helper.exitCode(), 86) << helper.readAllStandardError().toStdString();
        }
        const Snapshot transactionAtCrash = app.inside(Tx);

        const QStringList names = startAndRead(app);
        if (step == activation::CommittedJournalled) {
            EXPECT_EQ(names, CandidateNames);
            EXPECT_EQ(app.inside("Library"), app.candidate);
            EXPECT_EQ(app.inside(Tx), transactionAtCrash);
            EXPECT_EQ(app.inside(Tx + "/previous"), app.active);
        } else {
            EXPECT_EQ(names, ActiveNames);
            expectRolledBack(app, step);
        }
        EXPECT_EQ(app.outsideNow(), app.outside);

        // The outcome is final: the next start finds nothing to do.
        const Snapshot settled = app.now();
        startAndRead(app);
        EXPECT_EQ(app.now(), settled);
    }
}

TEST(ActivationRecovery, TornCommitEntryCountsAsNotCommitted)
{
    App app;
    activation::runSteps(app.scene, activation::CandidateActivatedJournalled);
    activation::writeTornJournal(app.scene, QStringLiteral("committed"));
    const QByteArray torn = readAll(app.scene.transaction + "/journal-0004.json");
    EXPECT_EQ(startAndRead(app), ActiveNames);
    expectRolledBack(app, activation::CandidateActivatedJournalled);
    EXPECT_EQ(readAll(app.scene.transaction + "/journal-0004.json"), torn);
    EXPECT_EQ(json::toQString(json::parse(readAll(app.scene.transaction + "/journal-0005.json"))["phase"]),
              "rolled_back");
    EXPECT_EQ(app.outsideNow(), app.outside);
}

TEST(ActivationRecovery, UnsafeEvidenceBlocksStartupAndNoLibraryIsCreated)
{
    App app;
    activation::runSteps(app.scene, activation::PreviousSavedJournalled);
    FileOps::removeTree(app.scene.previous); // the preserved library is gone
    const Snapshot before = app.now();
    StartupOutcome outcome = runStartupSequence();
    ASSERT_TRUE(outcome.blocked());
    EXPECT_FALSE(outcome.storage);
    EXPECT_EQ(outcome.decision.message,
              MigrationFailurePrefix + "Bad state: Standalone activation lost its preserved previous generation.");
    EXPECT_TRUE(outcome.decision.recoveryFolder.isEmpty());
    EXPECT_EQ(entryType(app.scene.library), EntryType::Absent);
    EXPECT_EQ(app.now(), before);
}

TEST(ActivationRecovery, RecoveryRunsBeforeTheGateLooksAtTheRestoredLibrary)
{
    App app;
    activation::runSteps(app.scene, activation::ActiveMovedToPrevious);
    QDir().mkpath(app.scene.previous + "/NAS_Phase4E2_Transactions");
    StartupOutcome outcome = runStartupSequence();
    ASSERT_TRUE(outcome.blocked());
    EXPECT_EQ(outcome.decision.recoveryFolder, app.scene.library + "/NAS_Phase4E2_Transactions");
    EXPECT_TRUE(outcome.decision.message.startsWith("A synchronization recovery transaction exists."));
    EXPECT_EQ(entryType(app.scene.previous), EntryType::Absent);
    EXPECT_EQ(entryType(app.scene.library + "/plants.sqlite"), EntryType::File);
    EXPECT_EQ(app.lastPhase(), "rolled_back");
}

// A recovery that itself stops part way (every file operation from the Nth on fails, as after a power
// cut) never loses a library: the next start restores the old one or blocks with both still on disk.
TEST(ActivationRecovery, InterruptedRecoveryKeepsEveryLibrary)
{
    for (int step : {activation::ActiveMovedToPrevious, activation::PreviousSavedJournalled,
                     activation::CandidateMovedToLibrary, activation::CandidateActivatedJournalled}) {
        for (int n = 1;; ++n) {
            SCOPED_TRACE(activation::stepName(step).toStdString() + ", operations fail from " + std::to_string(n));
            App app;
            activation::runSteps(app.scene, step);
            FileOps::armFault(n, true);
            try {
                StandaloneLibraryMigration::recover(app.scene.library);
            } catch (const StateError&) {
            }
            FileOps::disarmFault();
            const bool hit = FileOps::faultWasHit();

            StartupOutcome outcome = runStartupSequence();
            const Snapshot all = app.now();
            if (outcome.blocked()) {
                EXPECT_TRUE(outcome.decision.message.startsWith(MigrationFailurePrefix));
                const bool activeKept =
                    snapshotInside(all, "Library") == app.active || snapshotInside(all, Tx + "/previous") == app.active;
                EXPECT_TRUE(activeKept);
                EXPECT_EQ(entryType(app.scene.library + "/plants.sqlite") == EntryType::File ||
                              entryType(app.scene.previous + "/plants.sqlite") == EntryType::File,
                          true);
            } else {
                EXPECT_EQ(latinNames(*outcome.storage), ActiveNames);
                outcome.storage->close();
                EXPECT_EQ(app.inside("Library"), app.active);
            }
            bool candidateKept = false;
            for (const QString& place : QStringList{"Library", Tx + "/candidate", Tx + "/recovered-active"})
                candidateKept = candidateKept || snapshotInside(all, place) == app.candidate;
            EXPECT_TRUE(candidateKept);
            EXPECT_EQ(app.outsideNow(), app.outside);
            if (!hit)
                break;
        }
    }
}
