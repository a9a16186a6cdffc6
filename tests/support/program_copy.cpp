/*
 * Lays out a runnable copy of the host and its module, then runs it in a fresh process while
 * polling the caller's condition. Files the program leaves in the folder carry over to the next
 * run, since the folder lives as long as the object.
 */
#include "support/program_copy.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

ProgramCopy::ProgramCopy(const QString& hostPath, const QString& modulePath)
{
    QDir().mkpath(dir_.path() + "/data");
    EXPECT_TRUE(QFile::copy(hostPath, dir_.path() + "/Sorrelane"));
    EXPECT_TRUE(QFile::copy(modulePath, dir_.path() + "/data/" + QFileInfo(modulePath).fileName()));
    QFile::setPermissions(dir_.path() + "/Sorrelane", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

qint64 ProgramCopy::run(const std::function<bool()>& done, int limitMs, bool& stillRunning)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir_.path());
    QElapsedTimer timer;
    timer.start();
    process.start(dir_.path() + "/Sorrelane", {});
    EXPECT_TRUE(process.waitForStarted(10000));
    qint64 took = -1;
    while (timer.elapsed() < limitMs && process.state() == QProcess::Running) {
        if (done()) {
            took = timer.elapsed();
            break;
        }
        // Serves as the polling pause and, with no event loop here, lets QProcess notice an exit,
        // which ends the loop early.
        process.waitForFinished(25);
    }
    // Read before kill(), which would make the answer false in every case.
    stillRunning = process.state() == QProcess::Running;
    process.kill();
    process.waitForFinished(5000);
    return took;
}
