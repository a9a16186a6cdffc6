// The host as a process: a copy of the built program in a temporary installation folder, with a stub
// application module in data/, started from another working directory.
#include "process_runner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Starts the built host as a child process in a fresh temporary folder and judges it by exit code,
// output lines and the files it leaves. The fixture lays out the folder with a stub module. Most
// starts run to their end, while startHoldingInstance leaves one host alive so that a later start
// meets its lock. The refusal codes are 73 for a lock that is held or unusable and 74 for a
// recovery marker or a guarded session on a free folder. Steps within a test share one folder, so
// a marker or bad lock must be removed before the next case.
const QByteArray kLockMessage = "Sorrelane is already running, being updated, or its installation folder is "
                                "unavailable for exclusive access.";
// Both messages are compared with the whole standard error line, so a change of wording in the
// host has to be made here as well.
const QByteArray kRecoveryMessage = "Sorrelane cannot start because an application update requires recovery. Your "
                                    "library has not been opened. Do not delete the recovery evidence.";

// Builds the line the stub prints for an argument. Hex keeps blanks and accented letters
// unambiguous: "first" becomes "arg:6669727374", and an empty argument still leaves the visible
// line "arg:".
QByteArray hex(const QString& text)
{
    return "arg:" + text.toUtf8().toHex();
}

class HostInstallation : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
    // half-built folder.
    void SetUp() override
    {
        ASSERT_TRUE(folder_.isValid());
        ASSERT_TRUE(QFile::copy(QStringLiteral(SORRELANE_HOST_BINARY), host()));
        ASSERT_TRUE(QDir(folder_.path()).mkpath(QStringLiteral("data")));
        // Every start uses this as its working directory, so a host that looked for data/ or its
        // lock relative to the current directory would be caught.
        ASSERT_TRUE(QDir(folder_.path()).mkpath(QStringLiteral("elsewhere")));
        installModule(QStringLiteral(SORRELANE_STUB_MODULE));
    }

    QString host() const { return path(QStringLiteral("Sorrelane")); }
    QString path(const QString& name) const { return QDir(folder_.path()).filePath(name); }
    QString modulePath() const { return path(QStringLiteral("data/") + QStringLiteral(SORRELANE_MODULE_FILE_NAME)); }

    void installModule(const QString& source)
    {
        // QFile::copy never overwrites, so the old module has to go first. The result is ignored
        // because there may be none yet, as in SetUp or after the "missing" case.
        QFile::remove(modulePath());
        ASSERT_TRUE(QFile::copy(source, modulePath()));
    }

    // The stub runs inside the host process, so a mode set here reaches it through the host's own
    // environment. The offscreen platform lets the window be shown without a display.
    QProcessEnvironment environment(const QByteArray& stubMode = "quit") const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("SORRELANE_STUB_MODE"), QString::fromLatin1(stubMode));
        // Keeps Qt's own start-up notice about a missing runtime folder out of the host's error stream.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        return environment;
    }

    // Blocks until the host ends. Stub mode "stay" would use up the time limit here;
    // startHoldingInstance is the way to use it.
    ProcessResult run(const QStringList& arguments, const QByteArray& stubMode = "quit") const
    {
        return runProcess(host(), arguments, environment(stubMode), path(QStringLiteral("elsewhere")));
    }

    std::unique_ptr<RunningProcess> startHoldingInstance() const
    {
        auto running = std::make_unique<RunningProcess>(host(), QStringList(), environment("stay"),
                                                        path(QStringLiteral("elsewhere")));
        // The stub prints "ready" from the window's show event, so by then the host has passed its
        // guard and holds the lock. EXPECT is used because ASSERT cannot return from a function
        // that yields a value.
        EXPECT_TRUE(running->waitForLine("ready")) << running->output().constData();
        return running;
    }

    void writeFile(const QString& name, const QByteArray& bytes = {}) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Checks for a refusal: the code, the message only for a normal start, and no module loaded.
    void expectRefused(const ProcessResult& result, int code, const QByteArray& message) const
    {
        // Checked first because exitCode means nothing for a run that crashed or timed out; it
        // starts as -1.
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, code);
        // The stub prints "entered" as its first act, so empty output shows that the module's
        // entry point was not reached.
        EXPECT_TRUE(result.standardOutput.isEmpty()) << result.standardOutput.constData();
        // An empty message demands complete silence, which is how a probe must answer, even when
        // it is refused.
        if (message.isEmpty())
            EXPECT_TRUE(result.standardError.isEmpty()) << result.standardError.constData();
        else
            EXPECT_EQ(outputLines(result.standardError), QList<QByteArray>{message});
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("Library"))));
    }

    QTemporaryDir folder_;
    QTemporaryDir runtime_;
};

TEST_F(HostInstallation, ProbesAnswerWithoutAWindowWhenTheFolderIsFree)
{
    // The health probe is recognised by its prefix, so an empty value or a further argument "b"
    // still counts as a probe. A guarded session gets 74 even though nothing blocks the folder.
    const struct {
        QStringList arguments;
        int code;
    } cases[] = {
        {{"--qel-update-lock-probe"}, 0},          {{"--qel-guarded-health-probe="}, 0},
        {{"--qel-guarded-health-probe=1.2.3"}, 0}, {{"--qel-guarded-health-probe=a", "b"}, 0},
        {{"--qel-guarded-health-session="}, 74},   {{"--qel-guarded-health-session=token"}, 74},
    };
    for (const auto& probe : cases) {
        SCOPED_TRACE(probe.arguments.join(u' ').toStdString());
        expectRefused(run(probe.arguments), probe.code, {});
    }
    // The lock lives beside the executable, not in the working directory.
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("installation.lock"))).isFile());
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("elsewhere/installation.lock"))));
}

TEST_F(HostInstallation, RecoveryMarkerRefusesEveryStartAndIsLeftInPlace)
{
    const QString marker = path(QStringLiteral("qel-update-recovery.required"));
    // Three shapes of marker: a file, a folder and a link whose target is absent. The name alone
    // must be enough to refuse a start.
    const std::function<void()> makers[] = {
        [&] { writeFile(QStringLiteral("qel-update-recovery.required"), "evidence"); },
        [&] { ASSERT_TRUE(QDir().mkpath(marker)); },
        [&] { ASSERT_EQ(::symlink("missing-target", QFile::encodeName(marker).constData()), 0); },
    };
    for (const auto& make : makers) {
        make();
        // exists() follows links and is false for the dangling one, so isSymLink() has to be asked
        // as well.
        ASSERT_TRUE(QFileInfo(marker).isSymLink() || QFileInfo::exists(marker));
        expectRefused(run({"--qel-update-lock-probe"}), 74, {});
        expectRefused(run({"--qel-guarded-health-probe=x"}), 74, {});
        expectRefused(run({}), 74, kRecoveryMessage);
        expectRefused(run({"--qel-guarded-health-session=x"}), 74, {});
        EXPECT_TRUE(QFileInfo(marker).isSymLink() || QFileInfo::exists(marker));
        // Removing a link deletes the link itself, and only a real folder needs the recursive way.
        // The marker must be gone before the next maker runs, or mkpath and symlink would fail on
        // the taken name.
        if (QFileInfo(marker).isSymLink() || QFileInfo(marker).isFile())
            ASSERT_TRUE(QFile::remove(marker));
        else
            ASSERT_TRUE(QDir(marker).removeRecursively());
    }
    // With the marker gone the same folder answers 0 again, so the refusals left no lasting state
    // behind.
    expectRefused(run({"--qel-update-lock-probe"}), 0, {});
}

TEST_F(HostInstallation, SecondStartWhileOneRunsFindsTheLockTaken)
{
    auto first = startHoldingInstance();
    expectRefused(run({"--qel-update-lock-probe"}), 73, {});
    expectRefused(run({"--qel-guarded-health-probe=x"}), 73, {});
    expectRefused(run({}), 73, kLockMessage);
    // The lock comes first, so a guarded session also meets the busy folder, and is not a probe.
    expectRefused(run({"--qel-guarded-health-session=x"}), 73, kLockMessage);
    // A killed host cannot tidy up after itself. The 0 that follows shows that the lock ends with
    // its process and that a leftover lock file does not count as held.
    first->kill();
    expectRefused(run({"--qel-update-lock-probe"}), 0, {});
}

TEST_F(HostInstallation, SecondStartBringsTheRunningWindowForward)
{
    // The second round starts in the folder of a killed host, so raising the window must work in
    // spite of what that run left behind.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first run" : "after a killed run left its socket behind");
        auto first = startHoldingInstance();
        // A probe is the updater asking, not the user: the window stays where it is.
        expectRefused(run({"--qel-update-lock-probe"}), 73, {});
        // The second start is still refused with 73 and its message; raising the other window is
        // an addition to that, not a replacement.
        expectRefused(run({}), 73, kLockMessage);
        EXPECT_TRUE(first->waitForLine("raised", 10000)) << first->output().constData();
        // The probe and the normal start both came before this count. A total of 1 therefore means
        // that only the normal start raised the window.
        EXPECT_EQ(first->output().count("raised\n"), 1) << first->output().constData();
        first->kill();
    }
}

TEST_F(HostInstallation, LockFileThatIsNotAPlainSingleLinkFileIsRefused)
{
    const QString lock = path(QStringLiteral("installation.lock"));
    const QByteArray lockName = QFile::encodeName(lock);
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"directory", [&] { ASSERT_TRUE(QDir().mkpath(lock)); }},
        {"symbolic link to a file",
         [&] {
             writeFile(QStringLiteral("real.lock"));
             ASSERT_EQ(::symlink("real.lock", lockName.constData()), 0);
         }},
        {"dangling symbolic link", [&] { ASSERT_EQ(::symlink("absent.lock", lockName.constData()), 0); }},
        {"hard-linked file",
         [&] {
             // The link gives one file two names, so the lock name is a regular file but has a
             // link count of 2.
             writeFile(QStringLiteral("other-name.lock"));
             ASSERT_EQ(
                 ::link(QFile::encodeName(path(QStringLiteral("other-name.lock"))).constData(), lockName.constData()),
                 0);
         }},
        {"named pipe", [&] { ASSERT_EQ(::mkfifo(lockName.constData(), 0644), 0); }},
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.name);
        bad.make();
        // If opening the named pipe blocked, the run would reach its time limit and fail the check
        // that it finished.
        expectRefused(run({"--qel-update-lock-probe"}), 73, {});
        expectRefused(run({}), 73, kLockMessage);
        // Nothing was created through a link.
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("absent.lock"))));
        QFileInfo info(lock);
        // isDir() follows links, so the second test keeps recursive removal to a real folder.
        // unlink() removes just the lock's own name, whether that is a link, a hard link or a
        // pipe.
        if (info.isDir() && !info.isSymLink())
            ASSERT_TRUE(QDir(lock).removeRecursively());
        else
            ASSERT_EQ(::unlink(lockName.constData()), 0);
    }
    expectRefused(run({"--qel-update-lock-probe"}), 0, {});
}

TEST_F(HostInstallation, SwitchesThatAreNotTheWholeTailStartNormally)
{
    // Near misses: a word before or after the switch, a trailing "=", a leading blank, and
    // capitals. The match is therefore exact and sensitive to case.
    const QStringList tails[] = {
        {"library", "--qel-update-lock-probe"}, {"--qel-update-lock-probe", "extra"},    {"--qel-update-lock-probe="},
        {" --qel-guarded-health-session=x"},    {"x", "--qel-guarded-health-session=x"}, {"--QEL-UPDATE-LOCK-PROBE"},
    };
    for (const QStringList& arguments : tails) {
        SCOPED_TRACE(arguments.join(u'|').toStdString());
        const ProcessResult result = run(arguments);
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 0) << result.standardError.constData();
        // A probe on a free folder also exits with 0, so the exit code alone proves nothing;
        // "entered" shows that the module really ran.
        EXPECT_TRUE(outputLines(result.standardOutput).contains("entered"));
    }
}

TEST_F(HostInstallation, NormalStartHandsTheModuleAFinishedWindowAndTheArguments)
{
    // The list mixes plain text, blanks with accented letters, a probe switch that is not alone
    // and an empty argument. All four must arrive unchanged and in order.
    const QStringList arguments = {QStringLiteral("first"), QStringLiteral("Rosa gallica \u00e9t\u00e9"),
                                   QStringLiteral("--qel-update-lock-probe"), QString()};
    const ProcessResult result = run(arguments);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.standardError.constData();
    QList<QByteArray> expected = {"entered"};
    for (const QString& argument : arguments)
        expected.append(hex(argument));
    // The stub reports these when the window is first shown. "painted-before-show:1" means its
    // child widget was painted while the window was still hidden, so the first visible frame is
    // already complete.
    expected += {"title:Sorrelane", "geometry:10,10,1280x720", "icon:set", "painted-before-show:1", "quitting"};
    EXPECT_EQ(outputLines(result.standardOutput), expected);
    // The host itself leaves nothing but its lock file.
    QStringList left = QDir(folder_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // The sort is case-sensitive, which puts "Sorrelane" ahead of the lower-case names. Hidden
    // entries are listed too, so a stray dot file would fail the comparison.
    left.sort();
    EXPECT_EQ(left, QStringList({"Sorrelane", "data", "elsewhere", "installation.lock"}));
}

TEST_F(HostInstallation, ModuleEndingTheRunWithAFailureCodeEndsTheProgramWithIt)
{
    const ProcessResult result = run({}, "exit1");
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 1);
    // A module that fails to start also ends with 1. "quitting" as the last line shows that this
    // run had its window up and ended through the event loop.
    EXPECT_EQ(outputLines(result.standardOutput).last(), "quitting");
}

TEST_F(HostInstallation, ModuleThatCannotStartEndsTheRunWithOneLine)
{
    // The cases run in order in one folder, and each installs the module it needs, since the first
    // one deletes it.
    const struct {
        const char* name;
        std::function<void()> prepare;
        QByteArray stubMode;
    } cases[] = {
        {"missing", [&] { ASSERT_TRUE(QFile::remove(modulePath())); }, "quit"},
        {"not a library", [&] { installModule(QStringLiteral(SORRELANE_HOST_TEST_SOURCE)); }, "quit"},
        {"no entry point", [&] { installModule(QStringLiteral(SORRELANE_STUB_MODULE_NO_ENTRY)); }, "quit"},
        {"entry fails", [&] { installModule(QStringLiteral(SORRELANE_STUB_MODULE)); }, "fail"},
        {"entry throws", [&] { installModule(QStringLiteral(SORRELANE_STUB_MODULE)); }, "throw"},
    };
    for (const auto& failure : cases) {
        SCOPED_TRACE(failure.name);
        failure.prepare();
        const ProcessResult result = run({}, failure.stubMode);
        ASSERT_TRUE(result.finished);
        // The "entry fails" stub returns 5, yet the program must end with 1: the entry point's own
        // code is not passed on.
        EXPECT_EQ(result.exitCode, 1);
        const QList<QByteArray> lines = outputLines(result.standardError);
        ASSERT_EQ(lines.size(), 1) << result.standardError.constData();
        EXPECT_TRUE(lines.front().startsWith("Sorrelane: the application module")) << lines.front().constData();
        EXPECT_FALSE(lines.front().contains("haswell")) << lines.front().constData();
        // "quitting" is printed from the show event, so its absence means the window was not
        // shown. "entered" may well appear, since the failing and throwing stubs print it first.
        EXPECT_FALSE(outputLines(result.standardOutput).contains("quitting"));
    }
    // A failed start released the lock.
    expectRefused(run({"--qel-update-lock-probe"}), 0, {});
}

} // namespace
