// An apply interrupted anywhere leaves the library exactly as before or exactly as after: a fault at
// every counted write (transient and persistent), and a helper process ended after every step.
#include "apply_scene.h"
#include "core/clock.h"
#include "core/file_ops.h"
#include "exchange/sync_service.h"
#include "exchange_test_support.h"
#include "support/test_support.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Learns the two permitted results of an apply, the library before it and the library after it,
// then repeats the same apply on fresh copies that are stopped at ever later points. Each stopped
// copy is reopened from disk through a new storage object, so nothing held in memory by the broken
// run can hide damage. One test stops the apply with injected write faults in this process, the
// other by ending a helper process. Both loops end at the first run that gets through undisturbed,
// and that run is checked as well.
struct Outcome {
    LibraryState state;
    QString integrity;
    QStringList missingFiles;
};

Outcome reopenAndRead(const QString& root)
{
    PlantStorage storage(root);
    storage.open();
    Outcome out;
    out.state = libraryState(storage);
    out.missingFiles = recordsWithoutFiles(storage);
    storage.withDatabase([&](SqliteDb& db) {
        auto st = db.prepare("PRAGMA integrity_check");
        st.step();
        out.integrity = st.text(0);
    });
    storage.close();
    return out;
}

// Files an interrupted apply may leave behind: staged photographs that no record names.
LibraryState withoutOrphans(LibraryState state, const LibraryState& before)
{
    const QString rows = state.rows.join('\n');
    for (auto it = state.files.begin(); it != state.files.end();) {
        // The name is what follows the seven characters of "photos/". A file that some row names,
        // or that was there before the apply, stays in the comparison, so only unclaimed new
        // photographs are forgiven.
        if (it.key().startsWith("photos/import_") && !rows.contains(it.key().mid(7)) &&
            !before.files.contains(it.key()))
            it = state.files.erase(it);
        else
            ++it;
    }
    return state;
}

QSet<QString> toSet(const QStringList& list)
{
    return QSet<QString>(list.begin(), list.end());
}

class SyncApplyInterrupted : public ::testing::Test {
protected:
    void SetUp() override
    {
        loadReferenceAssets();
        pinSceneClock();
        scene = buildApplyScene(dir.path());
        before = reopenAndRead(scene.library).state;
        const QString reference = dir.path() + "/reference/Library";
        copyLibrary(scene.library, reference);
        {
            PlantStorage storage(reference);
            storage.open();
            SyncService sync(storage);
            const auto result = sync.apply(sync.inspect(scene.bundle), toSet(scene.approved));
            ASSERT_EQ(result.written, 3);
            storage.close();
        }
        after = reopenAndRead(reference).state;
        // Were the two states equal, the old-or-new check could not tell a finished apply from one
        // that did nothing.
        ASSERT_NE(before, after);
    }
    void TearDown() override
    {
        // This also runs when an assertion or an unexpected exception leaves the test early, so
        // neither an armed fault nor the pinned clock reaches the next test.
        fileops::disarmFault();
        resetClockForTesting();
    }

    void expectOldOrNew(const QString& root, const std::string& where, bool orphansAllowed)
    {
        const Outcome outcome = reopenAndRead(root);
        EXPECT_EQ(outcome.integrity, "ok") << where;
        EXPECT_TRUE(outcome.missingFiles.isEmpty()) << where;
        const LibraryState state = orphansAllowed ? withoutOrphans(outcome.state, before) : outcome.state;
        EXPECT_TRUE(state == before || state == after) << where;
    }

    QTemporaryDir dir;
    ApplyScene scene;
    LibraryState before, after;
};

} // namespace

TEST_F(SyncApplyInterrupted, AFaultAtAnyWriteLeavesTheOldOrTheNewLibrary)
{
    for (const bool persistent : {false, true}) {
        int failures = 0;
        for (int n = 1;; ++n) {
            const QString root = dir.path() + QStringLiteral("/run-%1-%2/Library").arg(persistent).arg(n);
            copyLibrary(scene.library, root);
            bool hit = false;
            {
                PlantStorage storage(root);
                storage.open();
                SyncService sync(storage);
                const ImportPreview preview = sync.inspect(scene.bundle);
                // Armed only after opening and inspecting, so that n counts from the start of the
                // apply and the preview itself cannot fail.
                fileops::armFault(n, persistent);
                try {
                    sync.apply(preview, toSet(scene.approved));
                } catch (const AppError&) {
                    ++failures;
                }
                hit = fileops::faultWasHit();
                // Disarmed before closing, since a persistent fault could otherwise disturb the
                // close and the reads that follow.
                fileops::disarmFault();
                storage.close();
            }
            // A failed apply removes what it staged, so nothing is left over.
            expectOldOrNew(root, (persistent ? "persistent fault " : "fault ") + std::to_string(n), false);
            // No hit means that n has passed the last counted write, so every earlier position has
            // been tried.
            if (!hit)
                break;
            ASSERT_LT(n, 2000);
        }
        // Only applies that threw are counted, so the test cannot pass merely because the faults
        // were never noticed.
        EXPECT_GT(failures, 10);
    }
}

TEST_F(SyncApplyInterrupted, AProcessEndedAfterAnyStepLeavesTheOldOrTheNewLibrary)
{
    int finishedAt = -1;
    for (int step = 1; finishedAt < 0; ++step) {
        const QString root = dir.path() + QStringLiteral("/crash-%1/Library").arg(step);
        copyLibrary(scene.library, root);
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SORRELANE_APPLY_CRASH_STEP", QString::number(step));
        helper.setProcessEnvironment(env);
        helper.start(QStringLiteral(SORRELANE_APPLY_CRASH_HELPER), QStringList{root, scene.bundle} + scene.approved);
        ASSERT_TRUE(helper.waitForFinished(60000));
        ASSERT_TRUE(helper.exitCode() == 86 || helper.exitCode() == 0) << helper.readAllStandardError().toStdString();
        // The helper exits with 0 once the requested step lies beyond its last one, and with 86
        // when it was ended at that step.
        if (helper.exitCode() == 0)
            finishedAt = step;
        // A process that is ended gets no chance to remove its staged files, so orphans are
        // tolerated here, unlike in the fault test.
        expectOldOrNew(root, "step " + std::to_string(step), true);
        ASSERT_LT(step, 60);
    }
    // Two backups, forty-two staged photographs (on several workers), the last moment before and the
    // first after the commit.
    EXPECT_EQ(finishedAt, 47);
}
