/*
 * Runs the startup sequence against a temporary folder and checks its two outcomes: an opened
 * storage, or a blocked decision with a message and no storage. AppFolder must exist first,
 * because runStartupSequence takes no argument and depends on the executable folder set there. The
 * tests then look at plants.sqlite on disk to see whether it was created, never made or left
 * unchanged.
 */
#include "core/platform_files.h"
#include "shell/startup_sequence.h"
#include "storage/catalog.h"
#include "storage/nc_cpp_batches.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Points the startup sequence at a temporary folder standing for the executable's folder.
struct AppFolder {
    QTemporaryDir dir;
    AppFolder() { setExecutableDirectoryForTesting(dir.path()); }
    ~AppFolder()
    {
        // These overrides outlive the object, so they are reset in the destructor, which also runs
        // when a failed ASSERT leaves the test early.
        setExecutableDirectoryForTesting(QString());
        Catalog::setAssetTextForTesting({});
        NcCppBatches::setAssetTextForTesting({});
    }
    QString library() const { return dir.path() + "/Library"; }
};
} // namespace

TEST(StartupSequence, MissingLibraryIsCreatedAndOpened)
{
    AppFolder app;
    StartupOutcome outcome = runStartupSequence();
    ASSERT_FALSE(outcome.blocked()) << outcome.decision.message.toStdString();
    ASSERT_TRUE(outcome.storage);
    EXPECT_TRUE(outcome.storage->isOpened());
    EXPECT_EQ(entryType(app.library() + "/plants.sqlite"), EntryType::File);
    EXPECT_EQ(Catalog::label(2), "Latin Name");
    outcome.storage->close();
}

TEST(StartupSequence, BadAssetBlocksBeforeTheDatabaseIsTouched)
{
    // Each row gives bad text for one asset and leaves the other empty, so the message shows which
    // of the two was refused.
    const struct {
        QByteArray catalog, courseList;
        const char* details;
    } cases[] = {
        {"[\"Whole Plant Photo\", \"Latin name\"]", {}, "Bad state: Original Fernholt field mapping is invalid."},
        {{}, "{\"entries\": []}", "Bad state: NC CPP reference list is incomplete or has duplicate numbering."},
    };
    for (const auto& c : cases) {
        AppFolder app;
        Catalog::setAssetTextForTesting(c.catalog);
        NcCppBatches::setAssetTextForTesting(c.courseList);
        StartupOutcome outcome = runStartupSequence();
        ASSERT_TRUE(outcome.blocked());
        EXPECT_FALSE(outcome.storage);
        EXPECT_EQ(outcome.decision.message, OpenFailurePrefix + c.details);
        EXPECT_TRUE(outcome.decision.recoveryFolder.isEmpty());
        // Absence of the file shows that the assets are checked before any database is created.
        EXPECT_EQ(entryType(app.library() + "/plants.sqlite"), EntryType::Absent);
    }
}

TEST(StartupSequence, BrokenDatabaseBlocksAndIsLeftAsItWas)
{
    AppFolder app;
    QDir().mkpath(app.library());
    const QByteArray junk = QByteArray("not a database ").repeated(1000);
    {
        // The scope closes the file, which flushes all 15000 bytes (15 times 1000) before startup
        // reads it.
        QFile f(app.library() + "/plants.sqlite");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(junk);
    }
    StartupOutcome outcome = runStartupSequence();
    ASSERT_TRUE(outcome.blocked());
    EXPECT_TRUE(outcome.decision.message.startsWith(OpenFailurePrefix + "Bad state: "));
    EXPECT_FALSE(outcome.storage);
    EXPECT_EQ(readAll(app.library() + "/plants.sqlite"), junk);
}
