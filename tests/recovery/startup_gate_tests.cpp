// The startup gate, the storage's own recovery check and the startup sequence on real folders: a
// transaction folder of any kind, or a Library that is not an ordinary directory, keeps the
// database closed, and the gate never changes anything it looks at.
#include "core/errors.h"
#include "core/platform_files.h"
#include "drill_fixture.h"
#include "qt_print.h"
#include "recovery/startup_recovery_gate.h"
#include "recovery/startup_recovery_journal_audit.h"
#include "shell/startup_sequence.h"
#include "storage/catalog.h"
#include "support/test_support.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using Gate = StartupRecoveryGate;

// A temporary folder that stands in for the program's own directory, so that
// Gate::inspectCurrentAppData() and runStartupSequence(), which take no path, look inside it. The
// override is shared by the whole process, so only one AppFolder may be alive at a time; the loops
// below build and destroy one per round.
struct AppFolder {
    QTemporaryDir dir;
    AppFolder() { setExecutableDirectoryForTesting(dir.path()); }
    ~AppFolder()
    {
        // A destructor's body runs before its members are destroyed, so the override is gone
        // before QTemporaryDir removes the folder it names. The asset text is reset here too, so a
        // test that leaves early on a failed ASSERT still restores it for the next one.
        setExecutableDirectoryForTesting(QString());
        Catalog::setAssetTextForTesting({});
    }
    QString library() const { return dir.path() + "/Library"; }
    QString nas() const { return library() + "/NAS_Phase4E2_Transactions"; }
    QString database() const { return library() + "/plants.sqlite"; }
    // Set where this system makes no links (the case is then skipped).
    void link(const QString& target, const QString& at) const { linkUnmade = !makeSymbolicLink(target, at); }
    // Mutable because link() is const and the setUp callbacks receive a const AppFolder. It keeps
    // the result of the last link() call only, which is enough while a case makes at most one
    // link.
    mutable bool linkUnmade = false;
};

// `summary` as the message shows it: a sentence of its own, closed by a full stop.
QString transactionMessage(const QString& summary)
{
    // The summary goes in unchanged between two fixed sentences, so a caller whose summary ends in
    // a path has to add the full stop itself.
    return "A synchronization recovery transaction exists. Database access is blocked. " + summary +
           " Do not delete recovery files; request administrator review.";
}

// Expected word for word from two places: the gate's decision and the StateError thrown by
// PlantStorage::open().
const QString NotOrdinary = QStringLiteral("Application data location is not an ordinary directory.");

} // namespace

// Each row prepares a fresh folder, then asks the gate twice, once through the program's directory
// and once by path. Both answers must carry the same message and the tree must be unchanged after
// both.
TEST(StartupGate, DecisionsForEachKindOfEvidence)
{
    // The expected message is a function, not a string, because some texts contain the path of the
    // temporary folder, which exists only once the row's AppFolder does.
    const struct {
        const char* name;
        std::function<void(const AppFolder&)> setUp;
        bool blocked;
        std::function<QString(const AppFolder&)> message;
    } cases[] = {
        {"no library yet", [](const AppFolder&) {}, false,
         [](const AppFolder&) { return QStringLiteral("No pending synchronization transaction detected."); }},
        {"library without a transaction", [](const AppFolder& a) { QDir().mkpath(a.library() + "/photos"); }, false,
         [](const AppFolder&) { return QStringLiteral("No pending synchronization transaction detected."); }},
        {"library is a link to a real folder",
         [](const AppFolder& a) {
             // The target is an existing, ordinary directory, so the link itself is the only
             // possible reason for the refusal.
             QDir().mkpath(a.dir.path() + "/real");
             a.link(a.dir.path() + "/real", a.library());
         },
         true, [](const AppFolder&) { return NotOrdinary; }},
        {"library is a file", [](const AppFolder& a) { QFile(a.library()).open(QIODevice::WriteOnly); }, true,
         [](const AppFolder&) { return NotOrdinary; }},
        {"library is a dangling link", [](const AppFolder& a) { a.link(a.dir.path() + "/gone", a.library()); }, true,
         [](const AppFolder&) { return NotOrdinary; }},
        {"transaction folder is an empty file",
         [](const AppFolder& a) {
             // Opening a file does not create its parent folders, so Library has to exist first.
             QDir().mkpath(a.library());
             // The temporary QFile is destroyed at the end of the statement, which closes it and
             // leaves a file of zero bytes.
             QFile(a.nas()).open(QIODevice::WriteOnly);
         },
         true,
         [](const AppFolder& a) {
             // A file and a link in place of the folder share this summary; only a real directory
             // gets as far as having its entries judged.
             return transactionMessage(StartupRecoveryJournalAudit::UntrustedPrefix +
                                       "Directory missing, linked, or invalid: " + a.nas() + ".");
         }},
        {"transaction folder is a link",
         [](const AppFolder& a) {
             QDir().mkpath(a.library());
             // The link points at the folder that contains Library, so code that followed it would
             // come round to the same link again.
             a.link(a.dir.path(), a.nas());
         },
         true,
         [](const AppFolder& a) {
             return transactionMessage(StartupRecoveryJournalAudit::UntrustedPrefix +
                                       "Directory missing, linked, or invalid: " + a.nas() + ".");
         }},
        {"transaction folder is empty", [](const AppFolder& a) { QDir().mkpath(a.nas()); }, true,
         [](const AppFolder&) {
             // An empty folder passes the directory check and fails on its contents, hence the
             // different text. Having nothing in it does not make it harmless: startup is still
             // blocked.
             return transactionMessage(StartupRecoveryJournalAudit::UntrustedPrefix +
                                       "Unexpected Step57 prepared review entries.");
         }},
        {"well-formed drill",
         [](const AppFolder& a) {
             QDir().mkpath(a.library());
             writeDrill(a.nas());
         },
         true, [](const AppFolder&) { return transactionMessage(StartupRecoveryJournalAudit::CheckedSummary); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppFolder app;
        c.setUp(app);
        // Drops this row only; the rows that need no link still run on such a system.
        if (app.linkUnmade)
            continue;
        // Taken after setUp and compared after both inspections, so anything either of them
        // creates, removes or alters shows up as a difference.
        const auto before = treeSnapshot(app.dir.path());
        const StartupRecoveryDecision decision = Gate::inspectCurrentAppData();
        EXPECT_EQ(decision.isClear(), !c.blocked);
        EXPECT_EQ(decision.message, c.message(app));
        // A blocked decision names the transaction path even when Library itself is the obstacle
        // and no such folder can be reached, as with the file and the dangling link. A clear
        // decision leaves it empty.
        EXPECT_EQ(decision.recoveryFolder, c.blocked ? app.nas() : QString());
        const StartupRecoveryDecision direct = Gate::inspectDirectory(app.library());
        EXPECT_EQ(direct.message, decision.message);
        EXPECT_EQ(treeSnapshot(app.dir.path()), before);
    }
}

// The startup check is not enough on its own: the folder can appear between that check and the
// opening of the database, so open() has to look again for itself.
TEST(StartupGate, StorageOpenRefusesEvidenceThatAppearedAfterTheStartupCheck)
{
    AppFolder app;
    QDir().mkpath(app.library());
    ASSERT_TRUE(Gate::inspectCurrentAppData().isClear());
    QDir().mkpath(app.nas());
    // Asked after the folder was made, so this is the blocking message and not the clear one that
    // the earlier inspection gave.
    const QString gateMessage = Gate::inspectDirectory(app.library()).message;
    PlantStorage storage(app.library());
    try {
        storage.open();
        // Records a failure without leaving the test, so the checks on the storage's state and on
        // the disk still run.
        ADD_FAILURE() << "opened";
    } catch (const StateError& error) {
        EXPECT_EQ(error.sentence(), gateMessage);
    }
    EXPECT_TRUE(storage.isClosed());
    EXPECT_FALSE(storage.isOpened());
    // Neither the database nor the photo folder may exist, which shows that the refusal comes
    // before open() creates anything.
    EXPECT_EQ(entryType(app.database()), EntryType::Absent);
    EXPECT_EQ(entryType(app.library() + "/photos"), EntryType::Absent);
}

TEST(StartupGate, StorageOpenRefusesALinkedLibrary)
{
    AppFolder app;
    QDir().mkpath(app.dir.path() + "/real");
    if (!makeSymbolicLink(app.dir.path() + "/real", app.library()))
        GTEST_SKIP() << "this system makes no symbolic links";
    PlantStorage storage(app.library());
    try {
        storage.open();
        ADD_FAILURE() << "opened";
    } catch (const StateError& error) {
        EXPECT_EQ(error.sentence(), NotOrdinary);
    }
    // Looks at the link's target, because anything written through the linked Library would have
    // landed there.
    EXPECT_TRUE(QDir(app.dir.path() + "/real").isEmpty());
}

TEST(RecoveryStartupSequence, TransactionFolderBlocksBeforeTheDatabaseIsCreatedOrOpened)
{
    for (bool drill : {false, true}) {
        SCOPED_TRACE(drill ? "drill" : "empty transaction folder");
        AppFolder app;
        QDir().mkpath(app.library());
        // The cast discards mkpath's bool so that both arms of the conditional have type void.
        drill ? writeDrill(app.nas()) : (void)QDir().mkpath(app.nas());
        const auto before = treeSnapshot(app.dir.path());
        StartupOutcome outcome = runStartupSequence();
        ASSERT_TRUE(outcome.blocked());
        EXPECT_FALSE(outcome.storage);
        EXPECT_EQ(outcome.decision.recoveryFolder, app.nas());
        EXPECT_EQ(outcome.decision.message, Gate::inspectDirectory(app.library()).message);
        // Only the drill passes the journal audit; the empty folder is blocked with the untrusted
        // summary instead.
        if (drill) {
            EXPECT_TRUE(outcome.decision.message.contains(StartupRecoveryJournalAudit::CheckedSummary));
        }
        EXPECT_EQ(entryType(app.database()), EntryType::Absent);
        EXPECT_EQ(treeSnapshot(app.dir.path()), before);
    }
}

TEST(RecoveryStartupSequence, ExistingDatabaseBehindATransactionFolderIsNeverOpened)
{
    AppFolder app;
    // Creates Library as well, since mkpath makes the missing parents, so the database file can be
    // placed beside the transaction folder.
    QDir().mkpath(app.nas());
    // Not a database: opening it would end on the "could not be opened" message instead.
    const QByteArray junk = QByteArray("not a database\n").repeated(64);
    {
        // The inner scope closes the file, and so flushes it, before the snapshot is taken.
        QFile f(app.database());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 15 bytes repeated 64 times make 960, more than the 100-byte header of an SQLite file, so
        // an attempt to open it would meet wrong content and not merely a short file.
        f.write(junk);
    }
    const auto before = treeSnapshot(app.dir.path());
    StartupOutcome outcome = runStartupSequence();
    ASSERT_TRUE(outcome.blocked());
    EXPECT_EQ(outcome.decision.message, Gate::inspectDirectory(app.library()).message);
    EXPECT_EQ(outcome.decision.recoveryFolder, app.nas());
    EXPECT_EQ(treeSnapshot(app.dir.path()), before);
}

TEST(RecoveryStartupSequence, GateRunsBeforeTheAssetsAndTheLibraryOpensWhenClear)
{
    {
        AppFolder app;
        QDir().mkpath(app.nas());
        // Unusable catalogue text: a sequence that read the assets first would stumble over it, so
        // the transaction message shows that the gate came first.
        Catalog::setAssetTextForTesting("[\"not the catalogue\"]");
        StartupOutcome outcome = runStartupSequence();
        ASSERT_TRUE(outcome.blocked());
        EXPECT_TRUE(outcome.decision.message.startsWith("A synchronization recovery transaction exists."));
    }
    {
        // Starts without any Library folder, as on a first run; the sequence has to create both
        // the folder and the database.
        AppFolder app;
        StartupOutcome outcome = runStartupSequence();
        ASSERT_FALSE(outcome.blocked()) << outcome.decision.message.toStdString();
        EXPECT_EQ(outcome.decision.message, "No pending synchronization transaction detected.");
        ASSERT_TRUE(outcome.storage);
        EXPECT_EQ(entryType(app.database()), EntryType::File);
        // Releases the database file before the temporary folder is removed, as Windows does not
        // delete a file that is open.
        outcome.storage->close();
    }
}

// Folder search permission is a POSIX mode bit (a forked child without root's rights); Windows has no
// such mode.
#ifndef _WIN32
namespace {
// Runs `body` in a forked child without root's right to search any folder (as "nobody" when this
// test runs as root) and returns the text it produced.
QString runUnprivileged(const std::function<QString()>& body)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return QStringLiteral("(no pipe)");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups or group id. A child that is not root skips all three calls and runs as the
        // current user.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        // The body works on the child's copy of memory, so its text can reach the parent only
        // through the pipe. The child then ends with _exit, which runs no destructors and so
        // leaves the parent's temporary folder in place.
        const QByteArray text = body().toUtf8();
        const ssize_t written = ::write(fds[1], text.constData(), size_t(text.size()));
        ::_exit(written == text.size() ? 0 : 4);
    }
    ::close(fds[1]);
    // The parent has closed its own write end by now; otherwise read() would never report the end
    // of the data, even after the child exits.
    QByteArray out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, qsizetype(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Text counts only after a normal exit with code 0. The failure text shows the raw wait
    // status, not the exit code: on Linux, exit code 3 appears as 768.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? QString::fromUtf8(out)
                                                         : QStringLiteral("(child failed %1)").arg(status);
}
} // namespace

// When the transaction folder's type cannot be told (the library folder may not be searched), the
// gate says it cannot verify instead of claiming a transaction exists; the library stays closed.
TEST(StartupGate, UnreadableEvidenceCannotBeVerified)
{
    AppFolder app;
    QDir().mkpath(app.library());
    // QTemporaryDir gives access to its owner only. Opening it to others leaves Library as the one
    // folder the child cannot search.
    ASSERT_EQ(::chmod(QFile::encodeName(app.dir.path()).constData(), 0755), 0);
    // Read and write without the search bit: even the owner, unless root, cannot find out what an
    // entry inside is.
    ASSERT_EQ(::chmod(QFile::encodeName(app.library()).constData(), 0600), 0);
    const QString root = app.library();
    const QString seen = runUnprivileged([&] {
        const StartupRecoveryDecision decision = Gate::inspectDirectory(root);
        return QStringLiteral("%1|%2").arg(decision.message, decision.recoveryFolder);
    });
    ::chmod(QFile::encodeName(app.library()).constData(), 0700);
    EXPECT_EQ(seen, "Cannot verify synchronization recovery state; startup is blocked.|" + app.nas());
    // This look inside works for an ordinary user because mode 0700 has been restored just before;
    // QTemporaryDir needs it as well to clean up.
    EXPECT_EQ(entryType(app.database()), EntryType::Absent);
}
#endif
