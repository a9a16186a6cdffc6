// The Windows build of the guard, run under Wine through its console driver. The test reports
// itself skipped (exit 77) when the cross compiler was missing at configure time or Wine cannot
// run a Windows program on this machine.
#include "process_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

// Runs the Windows guard driver under Wine and checks its exit codes and printed lines. main first
// asks skipReason whether this machine can do that and returns kSkipped without running a test if
// not. Each test gets its own folder with a copy of the driver; run serves starts that end by
// themselves, while a start that wins the lock waits on its standard input until the test closes
// it. The Wine prefix is shared by all tests and outlasts their folders, so registry changes must
// be undone by hand.
constexpr int kSkipped = 77;

QProcessEnvironment wineEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Points Wine at the prefix the build names instead of the user's default one, which matters
    // because the theme test writes to the registry.
    environment.insert(QStringLiteral("WINEPREFIX"), QStringLiteral(SORRELANE_WINE_PREFIX));
    // Turns off Wine's own debug messages, so that standard error is short enough to quote in a
    // failure or a skip reason.
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // No Mono or Gecko installer prompts while the prefix is made.
    environment.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml=d"));
    // Without a display named in its environment, Wine cannot put windows on the desktop of
    // whoever runs the tests.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return environment;
}

class WindowsGuard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder_.isValid());
        // The lock and the marker are looked for beside the program, so each test needs its own
        // copy to start with a free folder.
        ASSERT_TRUE(QFile::copy(QStringLiteral(SORRELANE_WINDOWS_GUARD_DRIVER), driver()));
    }

    QString driver() const { return path(QStringLiteral("Sorrelane.exe")); }
    QString path(const QString& name) const { return QDir(folder_.path()).filePath(name); }

    // Meant for probes and for starts that will be refused. A normal start on a free folder waits
    // for its input to end and belongs in startHoldingInstance. The limit is 120 seconds because
    // starting Wine can be slow.
    ProcessResult run(const QStringList& arguments) const
    {
        ProcessResult result = runProcess(QStringLiteral(SORRELANE_WINE), QStringList{driver()} + arguments,
                                          wineEnvironment(), folder_.path(), 120000);
        // The driver always answers with at least one line. Exit 1 with no line at all is Wine failing to
        // start it (seen once on a loaded machine while the prefix's server was shutting down), not the
        // guard's answer: one more try.
        if (result.finished && result.exitCode == 1 && result.standardOutput.isEmpty())
            result = runProcess(QStringLiteral(SORRELANE_WINE), QStringList{driver()} + arguments, wineEnvironment(),
                                folder_.path(), 120000);
        return result;
    }

    std::unique_ptr<RunningProcess> startHoldingInstance() const
    {
        auto running = std::make_unique<RunningProcess>(QStringLiteral(SORRELANE_WINE), QStringList{driver()},
                                                        wineEnvironment(), folder_.path());
        // The driver prints "ready" only after the guard let it proceed, so the lock is held from
        // here until its input closes.
        EXPECT_TRUE(running->waitForLine("ready", 120000)) << running->output().constData();
        return running;
    }

    // Checks one start by exit code alone. Tests that also need the printed message call run
    // directly.
    void expectCode(const QStringList& arguments, int code) const
    {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const ProcessResult result = run(arguments);
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, code) << result.standardOutput.constData() << result.standardError.constData();
        // Probes and guarded sessions never get as far as holding the lock for a run.
        EXPECT_FALSE(outputLines(result.standardOutput).contains("ready"));
    }

    QTemporaryDir folder_;
};

TEST_F(WindowsGuard, ProbesOnAFreeFolder)
{
    expectCode({"--qel-update-lock-probe"}, 0);
    expectCode({"--qel-guarded-health-probe=1.0"}, 0);
    expectCode({"--qel-guarded-health-session=1"}, 74);
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("installation.lock"))).isFile());
}

TEST_F(WindowsGuard, RecoveryMarkerAsFileOrFolder)
{
    const QString marker = path(QStringLiteral("qel-update-recovery.required"));
    {
        // The inner scope closes the file before the driver starts. It stays empty, since the
        // marker's presence is what counts.
        QFile file(marker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    expectCode({"--qel-update-lock-probe"}, 74);
    // A normal start has to explain itself, and the driver prints that text with "message: " in
    // front, on standard output rather than standard error.
    const ProcessResult normal = run({});
    EXPECT_EQ(normal.exitCode, 74) << normal.standardOutput.constData() << normal.standardError.constData();
    EXPECT_TRUE(outputLines(normal.standardOutput)
                    .contains("message: Sorrelane cannot start because an application update requires recovery. "
                              "Your library has not been opened. Do not delete the recovery evidence."));
    // The file has to go before mkpath can make a folder of the same name.
    ASSERT_TRUE(QFile::remove(marker));
    ASSERT_TRUE(QDir().mkpath(marker));
    expectCode({"--qel-guarded-health-probe="}, 74);
    // rmdir succeeds only on an empty folder, so this also shows that the guard put nothing inside
    // the marker.
    ASSERT_TRUE(QDir().rmdir(marker));
    expectCode({"--qel-update-lock-probe"}, 0);
}

TEST_F(WindowsGuard, LockHeldByARunningInstance)
{
    auto first = startHoldingInstance();
    expectCode({"--qel-update-lock-probe"}, 73);
    expectCode({"--qel-guarded-health-probe=x"}, 73);
    // This start is refused before it reaches the driver's wait for input, so it ends by itself
    // and run can be used.
    const ProcessResult second = run({});
    EXPECT_EQ(second.exitCode, 73);
    EXPECT_TRUE(outputLines(second.standardOutput)
                    .contains("message: Sorrelane is already running, being updated, or its installation folder is "
                              "unavailable for exclusive access."));
    // Closing the input ends the driver's read loop, so it returns 0 in an orderly way. The probe
    // that follows must then find the lock free.
    const ProcessResult ended = first->finishByClosingInput(120000);
    ASSERT_TRUE(ended.finished);
    EXPECT_EQ(ended.exitCode, 0);
    expectCode({"--qel-update-lock-probe"}, 0);
}

// Wine 8 shows a Unix symbolic link as the file it points to rather than as a reparse point, so only
// the folder and hard-link refusals can be seen here.
TEST_F(WindowsGuard, LockFileAsFolderOrHardLinkIsRefused)
{
    const QString lock = path(QStringLiteral("installation.lock"));
    ASSERT_TRUE(QDir().mkpath(lock));
    expectCode({"--qel-update-lock-probe"}, 73);
    ASSERT_TRUE(QDir().rmdir(lock));
    {
        QFile file(path(QStringLiteral("other.lock")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The link is made on the Unix side, and the guard must notice through Wine that the lock file
    // has two names.
    ASSERT_EQ(
        ::link(QFile::encodeName(path(QStringLiteral("other.lock"))).constData(), QFile::encodeName(lock).constData()),
        0);
    expectCode({"--qel-update-lock-probe"}, 73);
    // Removes just the lock's name; other.lock stays. The next probe can then create a new file
    // with a single link and answer 0.
    ASSERT_TRUE(QFile::remove(lock));
    expectCode({"--qel-update-lock-probe"}, 0);
}

TEST_F(WindowsGuard, NormalStartGetsItsArgumentsAsUtf8)
{
    // Started in the background because a normal start does not end until its input is closed. The
    // probe switch stands between other arguments, so it must be handed on as plain text.
    auto running = std::make_unique<RunningProcess>(QStringLiteral(SORRELANE_WINE),
                                                    QStringList{driver(), QStringLiteral("x"),
                                                                QStringLiteral("--qel-update-lock-probe"),
                                                                QStringLiteral("Rosa \u00e9t\u00e9")},
                                                    wineEnvironment(), folder_.path());
    ASSERT_TRUE(running->waitForLine("ready", 120000)) << running->output().constData();
    const ProcessResult ended = running->finishByClosingInput(120000);
    EXPECT_EQ(ended.exitCode, 0);
    // The whole output is compared, order included. "x" must appear as "arg:78", and each accented
    // letter as the two UTF-8 bytes c3 a9; a conversion through a Western code page would give the
    // single byte e9.
    EXPECT_EQ(
        outputLines(ended.standardOutput),
        (QList<QByteArray>{"arg:" + QByteArray("x").toHex(), "arg:" + QByteArray("--qel-update-lock-probe").toHex(),
                           "arg:" + QStringLiteral("Rosa \u00e9t\u00e9").toUtf8().toHex(), "ready"}));
}

TEST_F(WindowsGuard, TitleBarThemeFollowsTheStoredValue)
{
    // Theme mode returns before the guard is set up, so these runs take no lock and need only the
    // registry value.
    QProcessEnvironment environment = wineEnvironment();
    environment.insert(QStringLiteral("SORRELANE_GUARD_DRIVER_MODE"), QStringLiteral("theme"));
    const auto theme = [&] {
        const ProcessResult result =
            runProcess(QStringLiteral(SORRELANE_WINE), {driver()}, environment, folder_.path(), 120000);
        EXPECT_EQ(result.exitCode, 0);
        return outputLines(result.standardOutput);
    };
    const QString key = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");
    const auto reg = [&](const QStringList& arguments) {
        // Runs Wine's own reg command in the same prefix the driver will read from.
        const ProcessResult result = runProcess(QStringLiteral(SORRELANE_WINE), QStringList{"reg"} + arguments,
                                                wineEnvironment(), folder_.path(), 120000);
        // The exit code is left unchecked because deleting a value that does not exist is an error
        // to reg, yet fine here.
        ASSERT_TRUE(result.finished);
    };
    // An earlier run that broke off may have left a value in the prefix, so the test begins by
    // removing it. /f stops reg from asking for confirmation, which nobody could answer.
    reg({"delete", key, "/v", "AppsUseLightTheme", "/f"});
    EXPECT_EQ(theme(), QList<QByteArray>{"theme: unreadable"});
    // The driver maps a stored 0 to "dark" and any other readable number to "light", which the
    // next step tries with 1.
    reg({"add", key, "/v", "AppsUseLightTheme", "/t", "REG_DWORD", "/d", "0", "/f"});
    EXPECT_EQ(theme(), QList<QByteArray>{"theme: dark"});
    reg({"add", key, "/v", "AppsUseLightTheme", "/t", "REG_DWORD", "/d", "1", "/f"});
    EXPECT_EQ(theme(), QList<QByteArray>{"theme: light"});
    // A value of the wrong type cannot be read as the setting.
    reg({"add", key, "/v", "AppsUseLightTheme", "/t", "REG_SZ", "/d", "0", "/f"});
    EXPECT_EQ(theme(), QList<QByteArray>{"theme: unreadable"});
    // Leaves the shared prefix without the value, as the first step expects.
    reg({"delete", key, "/v", "AppsUseLightTheme", "/f"});
}

// Why this machine cannot run the test, or nothing when it can.
QString skipReason()
{
    // The checks go from cheap to costly, and Wine is started only once the driver and the Wine
    // program are both known.
    if (QStringLiteral(SORRELANE_WINDOWS_GUARD_DRIVER).isEmpty())
        return QStringLiteral("x86_64-w64-mingw32-g++ was not found when the build was configured");
    if (!QFileInfo(QStringLiteral(SORRELANE_WINDOWS_GUARD_DRIVER)).isFile())
        return QStringLiteral("the Windows guard driver was not built");
    if (QStringLiteral(SORRELANE_WINE).isEmpty())
        return QStringLiteral("wine was not found when the build was configured");
    // Makes missing parent folders too, and succeeds when the prefix is already there from an
    // earlier run.
    QDir().mkpath(QStringLiteral(SORRELANE_WINE_PREFIX));
    QProcessEnvironment environment = wineEnvironment();
    // Hello mode answers before the guard is set up, so this trial leaves no lock file beside the
    // built driver.
    environment.insert(QStringLiteral("SORRELANE_GUARD_DRIVER_MODE"), QStringLiteral("hello"));
    // The first start also makes the Wine prefix, which takes a few seconds.
    const ProcessResult hello =
        runProcess(QStringLiteral(SORRELANE_WINE), {QStringLiteral(SORRELANE_WINDOWS_GUARD_DRIVER)}, environment,
                   QDir::tempPath(), 180000);
    // An exit code of 0 is not enough; the greeting proves that the driver's own code ran.
    // Otherwise the reason carries the exit code and at most 300 characters of Wine's error text,
    // squeezed onto one line.
    if (!hello.finished || hello.exitCode != 0 || !outputLines(hello.standardOutput).contains("sorrelane guard driver"))
        return QStringLiteral("wine cannot run a Windows console program here (exit %1): %2")
            .arg(hello.exitCode)
            .arg(QString::fromLocal8Bit(hello.standardError).simplified().left(300));
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    // Created before skipReason, which already starts a child process through Qt.
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const QString reason = skipReason();
    if (!reason.isEmpty()) {
        std::printf("SKIPPED: %s\n", reason.toUtf8().constData());
        // Returning before RUN_ALL_TESTS means that no test is counted as passed or failed. The
        // test runner has to be told that 77 stands for skipped, or it will see a failure.
        return kSkipped;
    }
    return RUN_ALL_TESTS();
}
