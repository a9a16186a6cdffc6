/*
 * Checks the diagnostics log and the crash reports through the files they leave in temporary
 * folders. The log tests share a fixture that closes the process-wide log after each test, and
 * cover line format, rotation and writing from several threads. The crash tests start a helper
 * process that dies in a chosen way, then read the report it left and how it ended. Reports are
 * handed out once by takeUntoldCrashReports, which also marks them as seen and trims old ones.
 */
#include "core/diagnostics_log.h"
#include "core/platform_crash.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include <csignal>

namespace {

// A file that cannot be opened reads as empty text, so a missing log shows up as a failed
// comparison.
QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

qint64 folderBytes(const QString& folder)
{
    qint64 total = 0;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files))
        total += info.size();
    return total;
}

class DiagnosticsLogTest : public ::testing::Test {
protected:
    // Runs before dir is destroyed, so the log file is closed by the time its folder is removed,
    // and the next test starts with the log closed.
    void TearDown() override { DiagnosticsLog::closeLog(); }
    // A subfolder that no test creates, so openLog has to make it.
    QString folder() const { return dir.path() + "/logs"; }
    QString logText() const { return readText(folder() + "/" + DiagnosticsLog::LogFileName); }
    QTemporaryDir dir;
};

} // namespace

TEST_F(DiagnosticsLogTest, LinesCarryTopicAndTextOnOneLineAndNothingIsWrittenWhileClosed)
{
    DiagnosticsLog::log("start", "before the log opened");
    DiagnosticsLog::openLog(folder());
    DiagnosticsLog::flowStarted("export");
    // The blank line inside the message must come out as " / ", or one message would spread over
    // several lines and break the count of three.
    DiagnosticsLog::shownToUser("Export error: Bad state: The drive is full.\n\nNothing was written.");
    DiagnosticsLog::flowFinished("export", "failed");
    DiagnosticsLog::closeLog();
    DiagnosticsLog::log("stop", "after the log closed");

    const QStringList lines = logText().split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << logText().toStdString();
    EXPECT_TRUE(lines[0].endsWith(" export: started"));
    EXPECT_TRUE(lines[1].endsWith(" shown: Export error: Bad state: The drive is full. / Nothing was written."));
    EXPECT_TRUE(lines[2].endsWith(" export: failed"));
    // An ISO time in UTC leads each line.
    EXPECT_TRUE(QDateTime::fromString(lines[0].section(u' ', 0, 0), Qt::ISODateWithMs).isValid());
    EXPECT_TRUE(lines[0].section(u' ', 0, 0).endsWith(u'Z'));
}

TEST_F(DiagnosticsLogTest, RotationKeepsTheFolderWithinItsBound)
{
    const DiagnosticsLog::LogLimits limits{4096, 2};
    DiagnosticsLog::openLog(folder(), limits);
    const QString text = QString(100, u'x');
    for (int i = 0; i < 1000; ++i)
        DiagnosticsLog::log("line", QString::number(i) + text);
    // One current file plus two kept ones, 4096 bytes each, gives at most 12288 bytes. The loop
    // logs over 100000 bytes, so rotation happens many times and old files must really be dropped.
    EXPECT_LE(folderBytes(folder()), limits.fileBytes * (limits.keptFiles + 1));
    const QStringList files = QDir(folder()).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files, (QStringList{"sorrelane.log", "sorrelane.log.1", "sorrelane.log.2"}));
    // The newest line is in the current file, whole.
    EXPECT_TRUE(logText().endsWith(" line: 999" + text + "\n"));
}

TEST_F(DiagnosticsLogTest, LinesFromManyThreadsArriveWhole)
{
    DiagnosticsLog::openLog(folder());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                DiagnosticsLog::log("thread", QString("%1-%2 end").arg(t).arg(i));
        });
    for (std::thread& thread : threads)
        thread.join();
    // Eight threads with 50 lines each make 400. The log is still open here, so each line must
    // have reached the file by the time its log call returned.
    const QStringList lines = logText().split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 400);
    for (const QString& line : lines)
        EXPECT_TRUE(line.endsWith(" end")) << line.toStdString();
}

namespace {

// How the helper dies: by its signal on POSIX; on Windows with the exception's code, or abort's code 3.
struct CrashCase {
    const char* name;
    // Passed to the helper as its second argument to choose the way it dies.
    const char* how;
    int signal;
    const char* cause;
    // A negative value is an exception code and is expected as a crash exit; abort's 3 counts as a
    // normal exit.
    int windowsExitCode;
    const char* windowsCause;
};

class CrashReportTest : public ::testing::TestWithParam<CrashCase> {};

} // namespace

// The crash happens in a separate process because it would otherwise end the test runner itself.
TEST_P(CrashReportTest, AHelperThatCrashesLeavesOneReportAndStillDiesOfTheCrash)
{
    const CrashCase& c = GetParam();
    QTemporaryDir dir;
    const QString folder = dir.path() + "/logs";
    QProcess helper;
    helper.start(QStringLiteral(SORRELANE_CRASH_HELPER), {folder, QString::fromLatin1(c.how)});
    ASSERT_TRUE(helper.waitForFinished(60000));
#ifdef _WIN32
    EXPECT_EQ(helper.exitCode(), c.windowsExitCode);
    EXPECT_EQ(helper.exitStatus(), c.windowsExitCode < 0 ? QProcess::CrashExit : QProcess::NormalExit);
    const char* cause = c.windowsCause;
#else
    EXPECT_EQ(helper.exitStatus(), QProcess::CrashExit);
    // After a crash on POSIX, QProcess gives the signal number as the exit code. This shows that
    // the handler wrote its report and then let the original signal end the process.
    EXPECT_EQ(helper.exitCode(), c.signal);
    const char* cause = c.cause;
#endif

    const QStringList reports = QDir(folder).entryList({"crash-*.txt"}, QDir::Files);
    ASSERT_EQ(reports.size(), 1) << reports.join(", ").toStdString();
    const QString report = readText(folder + "/" + reports[0]);
    EXPECT_TRUE(report.startsWith("Sorrelane closed unexpectedly.\nVersion: 0.4.8\nTime: 20")) << report.toStdString();
    EXPECT_TRUE(report.contains("\nRunning: research\n")) << report.toStdString();
    // No line end is expected after the cause, so further detail may follow it.
    EXPECT_TRUE(report.contains(QString("\nCause: ") + cause)) << report.toStdString();
#ifdef _WIN32
    // The stack is in the minidump beside the report.
    EXPECT_TRUE(report.endsWith("\nA minidump with the stack is beside this report.\n")) << report.toStdString();
    QString dump = folder + "/" + reports[0];
    dump.replace(QStringLiteral(".txt"), QStringLiteral(".dmp"));
    EXPECT_GT(QFileInfo(dump).size(), 0) << dump.toStdString();
#else
    EXPECT_TRUE(report.contains("\nStack:\n")) << report.toStdString();
    EXPECT_GT(report.count(u'\n'), 6) << "a stack of several frames";
#endif

    // The next start is told once.
    const QStringList untold = takeUntoldCrashReports(folder);
    ASSERT_EQ(untold.size(), 1);
    // The returned path must be readable as it stands, even though taking a report renames it to
    // mark it as seen.
    EXPECT_EQ(readText(untold[0]), report);
    EXPECT_TRUE(takeUntoldCrashReports(folder).isEmpty());
}

// Three of the cases end in SIGABRT, so only the cause text tells an uncaught exception, a direct
// terminate and a plain abort apart.
INSTANTIATE_TEST_SUITE_P(
    Causes, CrashReportTest,
    ::testing::Values(CrashCase{"NullDereference", "null", SIGSEGV, "SIGSEGV", int(0xC0000005u),
                                "EXCEPTION_ACCESS_VIOLATION"},
                      CrashCase{"UncaughtException", "throw", SIGABRT, "unhandled exception: the helper's own failure",
                                3, "unhandled exception: the helper's own failure"},
                      CrashCase{"Terminate", "terminate", SIGABRT, "std::terminate", 3, "std::terminate"},
                      CrashCase{"Abort", "abort", SIGABRT, "SIGABRT", 3, "SIGABRT"}),
    [](const ::testing::TestParamInfo<CrashCase>& row) { return std::string(row.param.name); });

TEST(CrashReports, OnlyTheNewestTenAreKept)
{
    QTemporaryDir dir;
    for (int i = 0; i < 14; ++i) {
        // Starting at 10 keeps two digits throughout, so name order is also age order.
        QFile file(dir.filePath(QString("crash-202701%1-000000-1.txt").arg(10 + i)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // All 14 are returned although only ten stay. The names run from 10 to 23, so 10 to 13 are
    // deleted and the oldest one kept is 14, now carrying the ".seen" mark.
    EXPECT_EQ(takeUntoldCrashReports(dir.path()).size(), 14);
    const QStringList kept = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(kept.size(), 10);
    EXPECT_EQ(kept.first(), "crash-20270114-000000-1.seen.txt");
}
