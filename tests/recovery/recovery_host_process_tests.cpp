// The real program, copied with its module into a temporary installation and started offscreen.
#include "core/platform_files.h"
#include "drill_fixture.h"
#include "qt_print.h"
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

struct Installation {
    QTemporaryDir dir;
    Installation()
    {
        QDir().mkpath(dir.path() + "/data");
        EXPECT_TRUE(QFile::copy(SORRELANE_HOST_PATH, dir.path() + "/Sorrelane"));
        EXPECT_TRUE(QFile::copy(SORRELANE_MODULE_PATH,
                                dir.path() + "/data/" + QFileInfo(QStringLiteral(SORRELANE_MODULE_PATH)).fileName()));
        QFile::setPermissions(dir.path() + "/Sorrelane", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString library() const { return dir.path() + "/Library"; }

    // Runs the program until `done` holds or `limitMs` pass, then stops it. Returns the time taken
    // until `done` held, or -1; `stillRunning` tells whether it was still up at the end.
    qint64 run(const std::function<bool()>& done, int limitMs, bool& stillRunning)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir.path());
        QElapsedTimer timer;
        timer.start();
        process.start(dir.path() + "/Sorrelane", {});
        EXPECT_TRUE(process.waitForStarted(10000));
        qint64 took = -1;
        while (timer.elapsed() < limitMs && process.state() == QProcess::Running) {
            if (done()) {
                took = timer.elapsed();
                break;
            }
            process.waitForFinished(25);
        }
        stillRunning = process.state() == QProcess::Running;
        process.kill();
        process.waitForFinished(5000);
        return took;
    }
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
