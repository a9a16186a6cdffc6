// Activation of a prepared candidate: the swap under the journal, its refusals, the rollback after a
// failed validation, and the real activation ended after every step by a helper process, each
// followed by a real start.
#include "core/errors.h"
#include "core/file_ops.h"
#include "core/file_tree.h"
#include "core/json.h"
#include "core/platform_files.h"
#include "qt_print.h"
#include "shell/startup_sequence.h"
#include "source_library.h"
#include "standalone_library_migration_testing.h"
#include "support/step_hook_testing.h"
#include "support/test_support.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Migration = StandaloneLibraryMigration;
using Snapshot = QMap<QString, QString>;

// Builds the prepared scene on the first call only and returns the same folder afterwards. App
// copies it for each test, so nothing may write into it: a change here would reach every later
// test in the process. The audit report inside also keeps naming this folder after the copy.
QString preparedTemplate()
{
    // Declared before path, whose initialiser fills it, and static so that the folder stays on
    // disk until the process ends.
    static QTemporaryDir dir;
    static const QString path = [] {
        sourcelib::makePrepared(dir.path());
        return dir.path();
    }();
    return path;
}

// A private copy of the template for one test, with snapshots of the library, the candidate and
// the source taken before the test acts, so that later comparisons have a baseline. The destructor
// body runs before the members go, so the process-wide settings are reset while the folder still
// exists.
struct App {
    QTemporaryDir dir;
    sourcelib::PreparedScene scene;
    Snapshot active, candidate, source;

    App()
    {
        copyTree(preparedTemplate(), dir.path());
        scene = sourcelib::sceneAt(dir.path());
        active = treeSnapshot(scene.library);
        candidate = treeSnapshot(scene.candidate);
        source = treeSnapshot(scene.source);
        // openAndRead passes no path to the startup sequence; this process-wide setting is what
        // ties a test's start to its own copy.
        setExecutableDirectoryForTesting(dir.path());
    }
    ~App()
    {
        setExecutableDirectoryForTesting(QString());
        // A listener set by a test captures that test's locals by reference, so it must not
        // outlive them.
        StepHookTesting::stop();
    }
    Snapshot at(const QString& rel) const { return treeSnapshot(dir.path() + u'/' + rel); }
    QString tx(const QString& rel) const { return scene.transaction + u'/' + rel; }
    // Returns the phase of each journal entry in file name order. The numbers are padded with
    // zeros (journal-0001.json), so sorting by name gives numeric order and last() is the newest
    // entry.
    QStringList phases() const
    {
        QStringList out;
        for (const QString& name : QDir(scene.transaction).entryList({"journal-*.json"}, QDir::Files, QDir::Name))
            out.append(json::toQString(json::parse(readAll(scene.transaction + u'/' + name))["phase"]));
        return out;
    }
    void activate() const { Migration::activate(scene.library, scene.candidate, scene.transaction); }
};

// Runs the real startup and returns the plant names sorted, so callers need not know the storage
// order. A start that yields no storage gives an empty list, which also fails the caller's
// comparison.
QStringList openAndRead()
{
    StartupOutcome outcome = runStartupSequence();
    EXPECT_FALSE(outcome.blocked()) << outcome.decision.message.toStdString();
    if (!outcome.storage)
        return {};
    QStringList names;
    for (const Plant& plant : outcome.storage->allPlants())
        names.append(plant.latin);
    // Closed before returning because callers take snapshots of the library folder next.
    outcome.storage->close();
    names.sort();
    return names;
}

// Kept in sorted order, since the comparison with openAndRead's result depends on order.
const QStringList ActiveNames = {"Cornus florida", "Quercus alba"};
const QStringList MigratedNames = {"Acer rubrum", "Ilex opaca"};

} // namespace

TEST(MigrationActivate, SwapsInTheCandidateAndKeepsThePreviousLibraryByteForByte)
{
    App app;
    app.activate();
    // Compared before openAndRead below, so that nothing the start itself does to the library can
    // blur the result of the swap.
    EXPECT_EQ(treeSnapshot(app.scene.library), app.candidate);
    EXPECT_EQ(app.at(QFileInfo(app.scene.transaction).fileName() + "/previous"), app.active);
    EXPECT_EQ(entryType(app.scene.candidate), EntryType::Absent);
    EXPECT_EQ(readAll(app.tx("QEL_STANDALONE_MIGRATION.txt")), "QEL_STANDALONE_MIGRATION_V1");
    EXPECT_EQ(app.phases(), QStringList({"prepared", "previous_saved", "candidate_activated", "committed"}));
    EXPECT_EQ(treeSnapshot(app.scene.source), app.source);
    EXPECT_EQ(openAndRead(), MigratedNames);
    // The migrated library's audit report points at its photograph where it now lives (the scene was
    // prepared in the template folder and copied here).
    const Json report = json::parse(readAll(app.scene.library + "/library_audits/report-acer.json"));
    const QString file = QDir::fromNativeSeparators(json::toQString(report["photos"][0]["file"]));
    EXPECT_EQ(file, preparedTemplate() + "/Library/library_audits/ai-images-1700000000000000/leaf_1.jpg");
    // The 8 is the length of "/Library": cutting it off with the template folder leaves
    // "/library_audits/...", which is then looked up in this test's own library.
    EXPECT_EQ(entryType(app.scene.library + file.mid(preparedTemplate().size() + 8)), EntryType::File);
}

TEST(MigrationActivate, RefusesWhatIsNotAPreparedTransactionBesideTheLibrary)
{
    const struct {
        const char* name;
        // Gets the three paths by reference, so a row can either redirect an argument of activate
        // or change the files on disk.
        std::function<void(App&, QString&, QString&, QString&)> setup;
        const char* error;
    } cases[] = {
        {"candidate elsewhere", [](App& a, QString&, QString& c, QString&) { c = a.scene.source; },
         "Standalone activation paths are not authorized."},
        {"transaction of another name",
         [](App& a, QString&, QString& c, QString& t) {
             // The candidate moves along with the transaction, so the transaction's name is at
             // fault and not the relation between the two.
             t = a.dir.path() + "/Other_1";
             c = t + "/candidate";
         },
         "Standalone activation paths are not authorized."},
        {"library of another name", [](App& a, QString& l, QString&, QString&) { l = a.dir.path() + "/usb"; },
         "Standalone activation paths are not authorized."},
        {"library still open",
         [](App& a, QString&, QString&, QString&) {
             // Opened and closed without a write: an empty journal file is enough for the refusal.
             QFile f(a.scene.library + "/plants.sqlite-journal");
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         },
         "Close the source application before migrating."},
        {"candidate incomplete",
         [](App& a, QString&, QString&, QString&) {
             FileOps::removeFile(a.scene.candidate + "/photos/acer_leaf_1.jpg");
         },
         "Migrated photograph is missing: acer_leaf_1.jpg"},
        {"transaction already used", [](App& a, QString&, QString&, QString&) { QDir().mkpath(a.tx("previous")); },
         "Standalone migration transaction already used."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        App app;
        QString library = app.scene.library, candidate = app.scene.candidate, transaction = app.scene.transaction;
        c.setup(app, library, candidate, transaction);
        EXPECT_EQ(failure<StateError>([&] { Migration::activate(library, candidate, transaction); }), c.error);
        // Only the database is compared, because the row with the open library adds a journal file
        // to this folder and a full snapshot would differ.
        EXPECT_EQ(treeSnapshot(app.scene.library).value("plants.sqlite"), app.active.value("plants.sqlite"));
        // Every refusal has to come before the first journal entry; otherwise a later start would
        // find a transaction to recover.
        EXPECT_EQ(entryType(app.tx("journal-0001.json")), EntryType::Absent);
    }
}

TEST(MigrationActivate, FailedValidationAfterTheSwapRollsBackAtOnce)
{
    App app;
    StepHookTesting::listen(QStringLiteral("migration activation"), [&](const QString& label) {
        const int step = label.toInt();
        // Renaming instead of deleting keeps the number of files, which the check of
        // recovered-active relies on.
        if (step == 5)
            FileOps::renamePath(app.scene.library + "/photos/acer_leaf_1.jpg",
                                app.scene.library + "/photos/acer_leaf_1.jpg.hidden");
    });
    EXPECT_EQ(failure<StateError>([&] { app.activate(); }), "Migrated photograph is missing: acer_leaf_1.jpg");
    EXPECT_EQ(treeSnapshot(app.scene.library), app.active);
    EXPECT_EQ(entryType(app.tx("previous")), EntryType::Absent);
    // Counts are compared, not contents: the hidden photograph has another name than in the first
    // snapshot.
    EXPECT_EQ(app.at(QFileInfo(app.scene.transaction).fileName() + "/recovered-active").size(), app.candidate.size());
    EXPECT_EQ(app.phases(), QStringList({"prepared", "previous_saved", "candidate_activated", "rolled_back"}));
    EXPECT_EQ(openAndRead(), ActiveNames);
}

// The real activation ended by a helper process after every step (the neighbourhood of each rename
// included: the step before it is the journal entry that precedes it), and after each step of the
// rollback that follows a failed validation: the next start opens the old or the new library, never
// neither, and no file of either library is lost.
TEST(MigrationActivate, ProcessEndedAtEveryStepStartsWithOneWholeLibrary)
{
    struct Case {
        int step;
        const char* fault; // environment switch of the helper, or ""
    };
    std::vector<Case> cases;
    for (int step = 1; step <= 7; ++step)
        cases.push_back({step, ""});
    // Step 0 matches none of the steps where the helper stops, so the activation fails, rolls back
    // and returns its error.
    for (int step : {11, 12, 13, 0}) // 0: the rollback runs to its end
        cases.push_back({step, "SORRELANE_ACTIVATION_BREAK_VALIDATION"});
    for (int step : {12, 13, 0})
        cases.push_back({step, "SORRELANE_ACTIVATION_FAIL_CANDIDATE_RENAME"});
    for (const Case& c : cases) {
        SCOPED_TRACE("step " + std::to_string(c.step) + " " + c.fault);
        App app;
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SORRELANE_ACTIVATION_CRASH_STEP", QString::number(c.step));
        // The helper checks only whether the variable is set, so even an empty value would switch
        // the fault on.
        if (*c.fault)
            env.insert(c.fault, "1");
        helper.setProcessEnvironment(env);
        helper.start(QStringLiteral(SORRELANE_ACTIVATE_HELPER), {app.dir.path()});
        ASSERT_TRUE(helper.waitForFinished(60000));
        // 86 means the helper stopped at the requested step. With step 0 the fault makes activate
        // throw, which gives 1; a 0 would mean that a faulty activation had committed.
        ASSERT_EQ(helper.exitCode(), c.step == 0 ? 1 : 86) << helper.readAllStandardError().toStdString();

        // The start comes first because it finishes or undoes what the helper left behind; the
        // snapshots below describe the state after that recovery.
        const QStringList names = openAndRead();
        const Snapshot library = treeSnapshot(app.scene.library);
        const QString tx = QFileInfo(app.scene.transaction).fileName();
        // Step 7 is the one stop after which the migration stands. After a stop at 1 to 6, or
        // during a rollback, the start has to bring back the old library.
        if (c.step == 7) {
            EXPECT_EQ(names, MigratedNames);
            EXPECT_EQ(library, app.candidate);
            EXPECT_EQ(app.at(tx + "/previous"), app.active);
        } else {
            EXPECT_EQ(names, ActiveNames);
            EXPECT_EQ(library, app.active);
            EXPECT_EQ(app.phases().last(), "rolled_back");
            // The candidate is kept: where it was, or moved aside once it had been in place.
            Snapshot kept = app.at(tx + "/candidate");
            if (kept.isEmpty())
                kept = app.at(tx + "/recovered-active");
            EXPECT_EQ(kept.size(), app.candidate.size());
        }
        EXPECT_EQ(treeSnapshot(app.scene.source), app.source);
    }
}
