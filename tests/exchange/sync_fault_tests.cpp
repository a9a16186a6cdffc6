// An apply interrupted anywhere leaves the library exactly as before or exactly as after: a fault at
// every counted write (transient and persistent), and a helper process ended after every step.
#include "apply_scene.h"
#include "core/clock.h"
#include "core/file_ops.h"
#include "exchange/sync_service.h"
#include "exchange_test_support.h"
#include "support/test_support.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct Outcome {
    LibraryState state;
    QString integrity;
    QStringList missingFiles;
    QStringList leftovers; // half-written backups
};

// Reopens the library as the next start does, clean-up of an interrupted apply included.
Outcome reopenAndRead(const QString& root)
{
    PlantStorage storage(root);
    storage.open();
    SyncService(storage).removeApplyLeftovers();
    Outcome out;
    for (const QString& name :
         QDir(root + "/backups").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        if (name.endsWith(".part"))
            out.leftovers.append("backups/" + name);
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
        ASSERT_NE(before, after);
    }
    void TearDown() override
    {
        FileOps::disarmFault();
        resetClockForTesting();
    }

    // Old or new, and nothing staged or half-written left over (every file below the library root
    // but backups/ is part of the state compared).
    void expectOldOrNew(const QString& root, const std::string& where)
    {
        const Outcome outcome = reopenAndRead(root);
        EXPECT_EQ(outcome.integrity, "ok") << where;
        EXPECT_TRUE(outcome.missingFiles.isEmpty()) << where;
        EXPECT_TRUE(outcome.leftovers.isEmpty()) << where << ": " << outcome.leftovers.join(' ').toStdString();
        EXPECT_TRUE(outcome.state == before || outcome.state == after) << where;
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
                FileOps::armFault(n, persistent);
                try {
                    sync.apply(preview, toSet(scene.approved));
                } catch (const AppError&) {
                    ++failures;
                }
                hit = FileOps::faultWasHit();
                FileOps::disarmFault();
                storage.close();
            }
            // A failed apply removes what it staged, so nothing is left over.
            expectOldOrNew(root, (persistent ? "persistent fault " : "fault ") + std::to_string(n));
            if (!hit)
                break;
            ASSERT_LT(n, 2000);
        }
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
        if (helper.exitCode() == 0)
            finishedAt = step;
        expectOldOrNew(root, "step " + std::to_string(step));
        ASSERT_LT(step, 60);
    }
    // The backup's database and photographs, the staging journal, forty-one staged photographs (on
    // several workers; the approved entry's unchanged photograph keeps its file), the last moment
    // before and the first after the commit.
    EXPECT_EQ(finishedAt, 47);
}
