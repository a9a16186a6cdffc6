// The real program, copied with its module into a temporary installation and started offscreen.
#include "core/platform_files.h"
#include "drill_fixture.h"
#include "qt_print.h"
#include "support/program_copy.h"
#include "support/test_support.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>

namespace {

// The program as built, copied into a temporary installation.
struct Installation : ProgramCopy {
    Installation() : ProgramCopy(QStringLiteral(SORRELANE_HOST_PATH), QStringLiteral(SORRELANE_MODULE_PATH)) {}
};

} // namespace

// How long this machine takes to create plants.sqlite when nothing blocks, so the blocked run
// waits long enough to mean something.
TEST(RecoveryProcess, TransactionFolderKeepsTheDatabaseFromEverBeingCreated)
{
    qint64 openMs = 0;
    {
        Installation control;
        bool running = false;
        openMs = control.run([&] { return QFile::exists(control.library() + "/plants.sqlite"); }, 20000, running);
        ASSERT_GE(openMs, 0) << "the program never created its library";
    }
    for (bool drill : {false, true}) {
        SCOPED_TRACE(drill ? "drill" : "empty transaction folder");
        Installation app;
        const QString nas = app.library() + "/NAS_Phase4E2_Transactions";
        QDir().mkpath(app.library());
        drill ? writeDrill(nas) : (void)QDir().mkpath(nas);
        const auto before = treeSnapshot(app.library());
        bool running = false;
        const qint64 waitMs = std::max<qint64>(3000, 4 * openMs);
        const qint64 created = app.run([&] { return entryType(app.library() + "/plants.sqlite") != EntryType::Absent; },
                                       int(waitMs), running);
        EXPECT_EQ(created, -1);
        EXPECT_TRUE(running) << "the blocked screen stays up until the user closes it";
        EXPECT_EQ(treeSnapshot(app.library()), before);
    }
}
