// Recovery of standalone-library migrations on small hand-made folders: the whole decision table,
// the journal readers and writer, and the removal of stale staging folders.
#include "core/clock.h"
#include "core/errors.h"
#include "core/file_tree.h"
#include "core/json.h"
#include "core/platform_files.h"
#include "qt_print.h"
#include "standalone_library_migration_testing.h"
#include "support/test_support.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

using Migration = StandaloneLibraryMigration;
using Testing = StandaloneLibraryMigrationTesting;

// Relative name, not a full path: file(), folder() and link() put the temporary root in front of
// it, while tx() gives the absolute form that the Testing functions take.
const QString Tx = QStringLiteral("QEL_StandaloneMigration_1700000000000001");

// A folder standing for the executable's, with helpers that lay down migration evidence by hand.
struct Folder {
    // Each Folder has a root of its own, so tests and table rows share no files. The destructor
    // body runs before this member is destroyed, so removeTree clears the root first and
    // QTemporaryDir's own cleanup comes after it.
    QTemporaryDir dir;
    // Also what QTemporaryDir cannot reach: names that are not text.
    ~Folder() { FileOps::removeTree(dir.path()); }
    // An empty rel gives the root itself without a trailing slash, so snapshot() and path
    // comparisons see one spelling of it.
    QString path(const QString& rel = {}) const { return rel.isEmpty() ? dir.path() : dir.path() + u'/' + rel; }
    QString library() const { return path(QStringLiteral("Library")); }
    QString tx(const QString& rel = {}) const { return rel.isEmpty() ? path(Tx) : path(Tx + u'/' + rel); }

    // Creates parent folders as needed and replaces an existing file. The ASSERT needs a void
    // function and returns from this helper alone: after a failed open the calling test runs on,
    // already marked as failed.
    void file(const QString& rel, const QByteArray& bytes) const
    {
        QDir().mkpath(QFileInfo(path(rel)).absolutePath());
        QFile f(path(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Makes missing parents too, and a folder that is already there does no harm, so setups may
    // call it in any order with file().
    void folder(const QString& rel) const { QDir().mkpath(path(rel)); }
    // Sets linkUnmade where this system makes no links (what needs one is then skipped).
    void link(const QString& target, const QString& rel) const
    {
        // The call stands left of the || so that each link is still attempted after an earlier one
        // failed. The flag is sticky: once one link could not be made, it stays true for this
        // Folder.
        linkUnmade = !makeSymbolicLink(target, path(rel)) || linkUnmade;
    }
    // Mutable because the helpers are const, which lets the table lambdas take a const Folder& and
    // still report a link that could not be made.
    mutable bool linkUnmade = false;
    // A library folder whose content tells it apart from any other.
    void libraryAt(const QString& rel, const QByteArray& tag) const
    {
        // The database is plain text, not SQLite. That is enough here because requireDatabaseFile
        // accepts a file holding just "x"; the tag lets snapshots tell libraryAt("Library", "old")
        // from one tagged "candidate".
        file(rel + QStringLiteral("/plants.sqlite"), "database of " + tag);
        file(rel + QStringLiteral("/photos/a.png"), "photo of " + tag);
    }
    // The default is the one text recovery accepts. Tests pass another text for a wrong or empty
    // marker, or one with a line end.
    void marker(const QByteArray& text = "QEL_STANDALONE_MIGRATION_V1") const
    {
        file(Tx + QStringLiteral("/QEL_STANDALONE_MIGRATION.txt"), text);
    }
    void journal(int sequence, const QString& phase) const
    {
        // Built by hand instead of through Testing::writeJournal, so recovery is tested against a
        // fixed form and a test can lay down any phase, known or not. Schema, a sequence equal to
        // the number in the name, and a text phase are all needed for the entry to be read.
        Json entry = Json::object();
        entry["schema"] = 1;
        entry["sequence"] = sequence;
        entry["phase"] = phase.toStdString();
        entry["at"] = "2024-03-01T10:00:00.000000Z";
        // Pads the number to four digits: sequence 1 becomes journal-0001.json.
        file(Tx + QStringLiteral("/journal-%1.json").arg(sequence, 4, 10, QChar(u'0')), json::compactUtf8(entry));
    }
    // Drops the messages that Migration::recover returns. Tests that check what the user is told
    // call Migration::recover directly.
    void recover() const { Migration::recover(library()); }
    // Covers the whole root, not just the transaction, so a change beside the library shows up as
    // well. Keys are paths relative to the root, such as Tx + "/journal-0001.json".
    QMap<QString, QString> snapshot() const { return treeSnapshot(path()); }
};

// Opens the named file directly instead of asking latestJournal, so a check on a written entry
// also pins down the number it was written under.
QString phaseOf(const QString& file)
{
    return json::toQString(json::parse(readAll(file))["phase"]);
}

// Turns the outcome into text so that one comparison covers both refusal and success. Only
// StateError is caught; an exception of another type leaves the function and fails the test.
QString recoveryError(const Folder& folder)
{
    try {
        folder.recover();
    } catch (const StateError& error) {
        return error.sentence();
    }
    return QStringLiteral("(no error)");
}

// Compared as whole sentences, so a change of wording in the recovery code has to be made here
// too.
const QString MarkerMissing = QStringLiteral(
    "Standalone activation evidence exists but its marker is missing. Preserve this transaction for recovery.");
const QString UnknownMarker = QStringLiteral("Unknown standalone migration transaction marker.");
const QString LostPrevious = QStringLiteral("Standalone activation lost its preserved previous generation.");

} // namespace

// Each row lays down evidence that recovery must not act on, then checks the exact sentence and
// that the tree is the same as before. The rows go from marker to journal to the kind of entry
// found at previous/, at Library/ and at the transaction itself.
TEST(MigrationRecovery, RefusalsChangeNothing)
{
    const struct {
        const char* name;
        std::function<void(const Folder&)> setUp;
        QString error;
    } cases[] = {
        {"previous without marker", [](const Folder& f) { f.libraryAt(Tx + "/previous", "old"); }, MarkerMissing},
        {"journal without marker", [](const Folder& f) { f.journal(1, "prepared"); }, MarkerMissing},
        {"unreadable journal entry without marker", [](const Folder& f) { f.file(Tx + "/journal-notes.txt", "x"); },
         MarkerMissing},
        {"library moved aside without marker", [](const Folder& f) { f.libraryAt(Tx + "/recovered-active", "moved"); },
         MarkerMissing},
        {"marker is a folder", [](const Folder& f) { f.folder(Tx + "/QEL_STANDALONE_MIGRATION.txt"); }, UnknownMarker},
        {"marker has other text", [](const Folder& f) { f.marker("QEL_STANDALONE_MIGRATION_V2"); }, UnknownMarker},
        {"marker is a link to a valid marker",
         [](const Folder& f) {
             // The target holds the accepted text, so the row can be refused only for being a
             // link, not for its content.
             f.file("elsewhere.txt", "QEL_STANDALONE_MIGRATION_V1");
             // link() makes no parent folders itself, unlike file(), so the transaction folder has
             // to exist first.
             f.folder(Tx);
             f.link(f.path("elsewhere.txt"), Tx + "/QEL_STANDALONE_MIGRATION.txt");
         },
         UnknownMarker},
        {"no journal, no previous, no library",
         [](const Folder& f) {
             // The marker is valid but the one entry is cut off, and there is neither a previous
             // nor an active library, so a rollback would have nothing to put in place.
             f.marker();
             f.file(Tx + "/journal-0001.json", "{\"schema\":1,");
         },
         QStringLiteral("Standalone migration journal is unreadable and no library remains.")},
        {"previous_saved but previous gone",
         [](const Folder& f) {
             // This phase says the old library was moved to previous/. With that folder gone and
             // no library in place, nothing can be restored.
             f.marker();
             f.journal(1, "prepared");
             f.journal(2, "previous_saved");
         },
         LostPrevious},
        {"candidate_activated but previous gone",
         [](const Folder& f) {
             // A library is in place, but with no previous/ and no candidate left in the
             // transaction it may be the candidate itself.
             // RollbackStoppedBeforeItsJournalEntryIsRecorded has the rows where a kept candidate
             // settles this.
             f.libraryAt("Library", "candidate");
             f.marker();
             f.journal(1, "prepared");
             f.journal(2, "previous_saved");
             f.journal(3, "candidate_activated");
         },
         LostPrevious},
        {"prepared with neither previous nor library",
         [](const Folder& f) {
             // After "prepared" the old library is either still at Library/ or already at
             // previous/, since the first rename may have run before its entry was written. Found
             // at neither place, it is lost.
             f.marker();
             f.journal(1, "prepared");
         },
         LostPrevious},
        {"previous is a file",
         [](const Folder& f) {
             // The active library is intact, yet the file at previous/ is not treated as if
             // previous/ were absent: something of the wrong kind there stops recovery.
             f.libraryAt("Library", "active");
             f.marker();
             f.journal(1, "prepared");
             f.file(Tx + "/previous", "not a folder");
         },
         QStringLiteral("Preserved previous library is missing or linked.")},
        {"previous is a link to a real library",
         [](const Folder& f) {
             // The link leads to a complete library, so the refusal rests on the link and not on
             // what is behind it.
             f.libraryAt("elsewhere", "old");
             f.marker();
             f.journal(1, "previous_saved");
             f.link(f.path("elsewhere"), Tx + "/previous");
         },
         QStringLiteral("Preserved previous library is missing or linked.")},
        {"library path is a file",
         [](const Folder& f) {
             // A good previous library is waiting, but restoring it would mean moving aside
             // whatever is at Library/. That is refused unless it is a real folder.
             f.file("Library", "a file");
             f.libraryAt(Tx + "/previous", "old");
             f.marker();
             f.journal(1, "previous_saved");
         },
         QStringLiteral("Active library path is not a regular directory.")},
        {"library path is a link",
         [](const Folder& f) {
             // Same rule as for a file at the library path: what the link points to is a complete
             // library, and the link alone is the ground for refusal.
             f.libraryAt("elsewhere", "candidate");
             f.link(f.path("elsewhere"), "Library");
             f.libraryAt(Tx + "/previous", "old");
             f.marker();
             f.journal(1, "candidate_activated");
         },
         QStringLiteral("Active library path is not a regular directory.")},
        {"transaction is a link",
         [](const Folder& f) {
             // A real folder holding just a candidate and no marker would be deleted as a
             // preparation. Reached through a link, that deletion could touch a folder elsewhere,
             // so the transaction is refused first.
             f.libraryAt("elsewhere/candidate", "candidate");
             f.link(f.path("elsewhere"), Tx);
         },
         QStringLiteral("Standalone migration transaction is linked.")},
        {"transaction is a dangling link", [](const Folder& f) { f.link(f.path("nowhere"), Tx); },
         QStringLiteral("Standalone migration transaction is linked.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        c.setUp(folder);
        // Where links cannot be made the setup is incomplete and the expected refusal would not
        // apply, so the row is skipped. Rows without links still run.
        if (folder.linkUnmade)
            continue;
        // Taken after setUp, so the later comparison shows that recovery refused before moving,
        // deleting or writing anything in the tree.
        const auto before = folder.snapshot();
        EXPECT_EQ(recoveryError(folder), c.error);
        EXPECT_EQ(folder.snapshot(), before);
    }
}

// Without a marker the activation had not begun, so Library/ is still the active one and the
// prepared copy can go. The name prefix alone is not enough for deletion: the entry must also be a
// folder, which is why the note file stays.
TEST(MigrationRecovery, MarkerlessPreparationIsDeletedAndEverythingElseKept)
{
    Folder f;
    f.libraryAt("Library", "active");
    f.libraryAt(Tx + "/candidate", "candidate");
    f.file("QEL_StandaloneMigration_note.txt", "a file with a transaction's name");
    // Empty and with a short number, yet still taken as a transaction: neither a candidate inside
    // nor the length of the number is required.
    f.folder("QEL_StandaloneMigration_2");
    const auto before = f.snapshot();
    f.recover();
    // Expected is the earlier tree minus the two transaction folders, so a loss in Library/ or of
    // the note file would show as a difference.
    auto expected = snapshotOutside(before, {Tx, QStringLiteral("QEL_StandaloneMigration_2")});
    EXPECT_EQ(f.snapshot(), expected);
}

// With a valid marker and no readable entry, the folders decide: previous/ is put back if it is
// there, otherwise the library in place is kept. Both cases end with a "rolled_back" entry.
TEST(MigrationRecovery, NoJournalRollsBackWhatTheMarkerBegan)
{
    // Marker with a line end (accepted once trimmed), nothing moved yet: only a journal entry is added.
    {
        Folder f;
        f.libraryAt("Library", "active");
        f.libraryAt(Tx + "/candidate", "candidate");
        f.marker("QEL_STANDALONE_MIGRATION_V1\r\n");
        const auto before = f.snapshot();
        f.recover();
        auto after = f.snapshot();
        // Asserted before the entry is read, so a missing file ends the test here instead of
        // failing less clearly in phaseOf.
        ASSERT_TRUE(after.contains(Tx + "/journal-0001.json"));
        EXPECT_EQ(phaseOf(f.tx("journal-0001.json")), "rolled_back");
        // Once the new entry is taken out, the two trees must be equal, which shows that the
        // candidate, too, stays in the transaction.
        after.remove(Tx + "/journal-0001.json");
        EXPECT_EQ(after, before);
    }
    // Previous saved but no journal readable: previous goes back.
    {
        Folder f;
        f.libraryAt(Tx + "/previous", "old");
        f.marker();
        // The torn entry cannot be read but still occupies number 1. The rollback is therefore
        // written as journal-0002.json and the torn bytes stay as they were.
        f.file(Tx + "/journal-0001.json", "{\"schema\":1,\"sequence\":1,\"pha");
        // snapshotInside gives a folder's content without its place in the tree, so the same
        // library can be compared before and after it moves from previous/ to Library/.
        const auto old = snapshotInside(f.snapshot(), Tx + "/previous");
        f.recover();
        EXPECT_EQ(snapshotInside(f.snapshot(), "Library"), old);
        EXPECT_EQ(entryType(f.tx("previous")), EntryType::Absent);
        EXPECT_EQ(phaseOf(f.tx("journal-0002.json")), "rolled_back");
        EXPECT_EQ(readAll(f.tx("journal-0001.json")), "{\"schema\":1,\"sequence\":1,\"pha");
    }
}

// previous/ is still present in both cases and must be neither restored nor deleted, because the
// latest entry already settles the transaction. Recovery runs twice to show that repeated starts
// add no entries either.
TEST(MigrationRecovery, FinishedTransactionsAreLeftAlone)
{
    for (const char* phase : {"committed", "rolled_back"}) {
        SCOPED_TRACE(phase);
        Folder f;
        f.libraryAt("Library", "new");
        f.libraryAt(Tx + "/previous", "old");
        f.marker();
        f.journal(1, "prepared");
        f.journal(2, phase);
        const auto before = f.snapshot();
        f.recover();
        f.recover();
        EXPECT_EQ(f.snapshot(), before);
    }
}

// Each row is a point at which a run can stop, given by the entries written and by which folders
// had moved. An entry may lag one rename behind the folders, so recovery has to look at both.
TEST(MigrationRecovery, InterruptedPhasesRestoreThePreviousLibrary)
{
    const struct {
        const char* name;
        QStringList phases;
        bool libraryInPlace; // the candidate (or the untouched active library) is at Library/
        bool previousSaved;  // previous/ holds the old library
        // One past the number of phases laid down: three phases give journal-0004.json.
        QString expectedJournal;
        QString movedAside; // where the library found in place ends up; empty when it stays
    } cases[] = {
        {"prepared, nothing moved", {"prepared"}, true, false, "journal-0002.json", ""},
        {"prepared, first rename done", {"prepared"}, false, true, "journal-0002.json", ""},
        {"previous_saved", {"prepared", "previous_saved"}, false, true, "journal-0003.json", ""},
        {"previous_saved, second rename done",
         {"prepared", "previous_saved"},
         true,
         true,
         "journal-0003.json",
         "recovered-active"},
        {"candidate_activated",
         {"prepared", "previous_saved", "candidate_activated"},
         true,
         true,
         "journal-0004.json",
         "recovered-active"},
        {"unknown phase", {"prepared", "halfway"}, true, true, "journal-0003.json", "recovered-active"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        // With previous/ saved, whatever is at Library/ must be the candidate. Without it the
        // first rename has not happened, so the library in place is still the old one.
        if (c.libraryInPlace)
            f.libraryAt("Library", c.previousSaved ? "candidate" : "old");
        if (c.previousSaved)
            f.libraryAt(Tx + "/previous", "old");
        f.marker();
        for (int i = 0; i < c.phases.size(); ++i)
            f.journal(i + 1, c.phases[i]);
        const auto before = f.snapshot();
        f.recover();
        const auto after = f.snapshot();
        // Where the old library was before recovery. In the candidate_activated row that is
        // previous/, whose content must end at Library/ while the candidate goes to
        // recovered-active; in the first row it never left Library/.
        const QString oldSource = c.previousSaved ? Tx + "/previous" : QStringLiteral("Library");
        EXPECT_EQ(snapshotInside(after, "Library"), snapshotInside(before, oldSource));
        EXPECT_EQ(phaseOf(f.tx(c.expectedJournal)), "rolled_back");
        // Absent because previous/ is moved back, not copied. A later start therefore finds no
        // second library to restore.
        EXPECT_EQ(entryType(f.tx("previous")), EntryType::Absent);
        // The library that was in the way is kept under the transaction, not deleted, so no data
        // is lost by a rollback.
        if (!c.movedAside.isEmpty()) {
            EXPECT_EQ(snapshotInside(after, Tx + "/" + c.movedAside), snapshotInside(before, "Library"));
        }
        // Recovery is final: the next start changes nothing.
        f.recover();
        // The second run finds "rolled_back" as the latest entry and takes the path of a finished
        // transaction.
        EXPECT_EQ(f.snapshot(), after);
    }
}

// A rollback that put previous/ back and stopped before its journal entry leaves the old library in
// place and the candidate in the transaction; recovery only records the rollback. Without the
// candidate in the transaction the library in place cannot be told apart, and startup is refused.
TEST(MigrationRecovery, RollbackStoppedBeforeItsJournalEntryIsRecorded)
{
    // The entries run up to candidate_activated while previous/ is gone, which alone would be a
    // loss. A candidate still inside the transaction, under its own name or a moved-aside one,
    // proves that the library in place is the old one.
    const struct {
        const char* name;
        QString candidateAt; // where the candidate was kept, or empty
        QString outcome;     // "rolled_back", or the refusal
    } cases[] = {
        {"candidate never moved", "candidate", "rolled_back"},
        {"candidate moved aside", "recovered-active", "rolled_back"},
        {"candidate moved aside twice", "recovered-active-1700000000000009", "rolled_back"},
        {"no candidate anywhere", "", LostPrevious},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        f.libraryAt("Library", "old");
        if (!c.candidateAt.isEmpty())
            f.libraryAt(Tx + u'/' + c.candidateAt, "candidate");
        f.marker();
        f.journal(1, "prepared");
        f.journal(2, "previous_saved");
        f.journal(3, "candidate_activated");
        const auto before = f.snapshot();
        // Recovery may add a single entry, number 4 after the three laid down. With that entry
        // removed the tree must match the one before, so no library was moved again.
        if (c.outcome == "rolled_back") {
            f.recover();
            EXPECT_EQ(phaseOf(f.tx("journal-0004.json")), "rolled_back");
            auto expected = before;
            expected.remove(Tx + "/journal-0004.json");
            auto after = f.snapshot();
            after.remove(Tx + "/journal-0004.json");
            EXPECT_EQ(after, expected);
        } else {
            EXPECT_EQ(failure<StateError>([&] { f.recover(); }), c.outcome);
            // A refusal leaves the library that cannot be identified where it is and writes no
            // entry.
            EXPECT_EQ(f.snapshot(), before);
        }
    }
}

// recovered-active is already taken by an earlier rollback, so the library now in place needs
// another name. Neither copy may replace the other.
TEST(MigrationRecovery, SecondMoveAsideGetsAMicrosecondSuffix)
{
    // Fixes the time so that the suffix is known: the clock gives 1709287200123456 microseconds,
    // and the folder becomes recovered-active-1709287200123456.
    setClockForTesting([] { return qint64(1709287200123456); });
    Folder f;
    f.libraryAt("Library", "candidate");
    f.libraryAt(Tx + "/previous", "old");
    f.libraryAt(Tx + "/recovered-active", "earlier");
    f.marker();
    f.journal(1, "candidate_activated");
    const auto before = f.snapshot();
    f.recover();
    // The replaced clock outlives this test's objects, so it is put back before the checks;
    // otherwise later tests would see the fixed time.
    resetClockForTesting();
    const auto after = f.snapshot();
    EXPECT_EQ(snapshotInside(after, Tx + "/recovered-active"), snapshotInside(before, Tx + "/recovered-active"));
    EXPECT_EQ(snapshotInside(after, Tx + "/recovered-active-1709287200123456"), snapshotInside(before, "Library"));
    EXPECT_EQ(snapshotInside(after, "Library"), snapshotInside(before, Tx + "/previous"));
}

// The database is checked once previous/ is already back at Library/, and before the rollback is
// recorded. The photo is therefore found in its new place, while no journal-0002.json exists to
// call the transaction settled.
TEST(MigrationRecovery, RestoredLibraryWithoutDatabaseIsRefusedAfterTheMove)
{
    Folder f;
    f.file(Tx + "/previous/photos/a.png", "photo");
    f.marker();
    f.journal(1, "previous_saved");
    EXPECT_EQ(recoveryError(f), "Standalone library database is missing or invalid.");
    EXPECT_EQ(readAll(f.path("Library/photos/a.png")), "photo");
    EXPECT_FALSE(QFile::exists(f.tx("journal-0002.json")));
}

// Each entry from 3 on fails for one reason: torn text, another schema, a sequence that differs
// from its name, a phase that is not text, an array instead of an object, a folder, and a name
// with an extra ending. Several say "committed", so accepting one would wrongly end the
// transaction.
TEST(MigrationRecovery, LatestJournalPassesOverEntriesThatDoNotRead)
{
    Folder f;
    f.folder(Tx);
    // With no entries the result is empty and not an error, which is how recovery can tell a
    // transaction without a journal.
    EXPECT_FALSE(Testing::latestJournal(f.tx()));
    f.journal(1, "prepared");
    f.journal(2, "previous_saved");
    f.file(Tx + "/journal-0003.json", "{\"schema\":1,\"sequence\":3,\"phase\":\"comm"); // torn
    f.file(Tx + "/journal-0004.json", "{\"schema\":2,\"sequence\":4,\"phase\":\"committed\"}");
    f.file(Tx + "/journal-0005.json", "{\"schema\":1,\"sequence\":4,\"phase\":\"committed\"}");
    f.file(Tx + "/journal-0006.json", "{\"schema\":1,\"sequence\":6,\"phase\":7}");
    f.file(Tx + "/journal-0007.json", "[\"committed\"]");
    f.folder(Tx + "/journal-0008.json");
    f.file(Tx + "/journal-0009.json.tmp", "{\"schema\":1,\"sequence\":9,\"phase\":\"committed\"}");
    const auto latest = Testing::latestJournal(f.tx());
    ASSERT_TRUE(latest);
    EXPECT_EQ(json::toQString((*latest)["phase"]), "previous_saved");
    // Every entry of a journal name counts for the next number, even one that does not read.
    EXPECT_EQ(Testing::nextJournalSequence(f.tx()), 9);
}

// A journal entry with one member nested 50,000 deep (about 100 KB, under the size cap) once
// overflowed the stack at every start; it now reads as malformed and is passed over.
TEST(MigrationRecovery, DeeplyNestedJournalEntryIsPassedOver)
{
    Folder f;
    f.folder(Tx);
    f.journal(1, "prepared");
    // 50,000 opening and 50,000 closing brackets make 100,000 bytes of well-formed JSON, so depth
    // is the one thing wrong with it.
    const QByteArray deep = QByteArray(50000, '[') + QByteArray(50000, ']');
    // Schema, sequence and phase are all valid and would count as "committed". Getting "prepared"
    // below shows that the whole entry was passed over, not just its deep member.
    f.file(Tx + "/journal-0002.json", "{\"schema\":1,\"sequence\":2,\"phase\":\"committed\",\"x\":" + deep + "}");
    const auto latest = Testing::latestJournal(f.tx());
    ASSERT_TRUE(latest);
    EXPECT_EQ(json::toQString((*latest)["phase"]), "prepared");
}

// Numbers come from names alone; the content "x" is not even JSON. An empty transaction starts at
// 1.
TEST(MigrationRecovery, JournalNumbering)
{
    Folder f;
    f.folder(Tx);
    EXPECT_EQ(Testing::nextJournalSequence(f.tx()), 1);
    f.file(Tx + "/journal-0009.json", "x");
    f.file(Tx + "/journal-12.json", "x");
    f.file(Tx + "/journal-99999999999999999999999.json", "x"); // does not parse: counts as 0
    f.file(Tx + "/journal-0100.json.bak", "x");
    f.file(Tx + "/Journal-0200.json", "x");
    // The highest number that counts is 12, from a name without padding, so the next is 13. The
    // .bak ending and the capital J keep 100 and 200 out; either would have given 101 or 201.
    EXPECT_EQ(Testing::nextJournalSequence(f.tx()), 13);
}

// Compares the bytes, so member order, the lack of spaces and the six-digit fraction are all
// fixed. The clock value 1709287200123456 is in microseconds and comes out as
// 2024-03-01T10:00:00.123456Z.
TEST(MigrationRecovery, JournalEntryIsWrittenOnceInItsExactForm)
{
    setClockForTesting([] { return qint64(1709287200123456); });
    Folder f;
    f.folder(Tx);
    Testing::writeJournal(f.tx(), "prepared");
    Testing::writeJournal(f.tx(), "previous_saved");
    resetClockForTesting();
    EXPECT_EQ(readAll(f.tx("journal-0001.json")),
              "{\"schema\":1,\"sequence\":1,\"phase\":\"prepared\",\"at\":\"2024-03-01T10:00:00.123456Z\"}");
    EXPECT_EQ(phaseOf(f.tx("journal-0002.json")), "previous_saved");
    // A torn entry is never rewritten: the next phase goes to the next number.
    f.file(Tx + "/journal-0003.json", "{\"sche");
    // The torn entry holds number 3, so this one goes to 4. Writing over number 3 would destroy
    // evidence of where the last run stopped.
    Testing::writeJournal(f.tx(), "committed");
    EXPECT_EQ(readAll(f.tx("journal-0003.json")), "{\"sche");
    EXPECT_EQ(phaseOf(f.tx("journal-0004.json")), "committed");
}

// The check wants a regular file that is not empty and not a link. It does not look at the
// content, as the accepted "x" shows.
TEST(MigrationRecovery, DatabaseFileCheck)
{
    Folder f;
    f.file("empty/plants.sqlite", "");
    f.file("real/plants.sqlite", "x");
    f.folder("folder/plants.sqlite");
    f.folder("linked");
    // Points at the very file that is accepted under real/, so the link is the sole reason for
    // refusal.
    f.link(f.path("real/plants.sqlite"), "linked/plants.sqlite");
    EXPECT_NO_THROW(Testing::requireDatabaseFile(f.path("real")));
    // "missing" has no folder at all; it must give the same sentence as the others and not a
    // different error.
    for (const char* rel : {"empty", "folder", "linked", "missing"}) {
        SCOPED_TRACE(rel);
        if (f.linkUnmade && QLatin1String(rel) == QLatin1String("linked"))
            continue;
        try {
            Testing::requireDatabaseFile(f.path(rel));
            ADD_FAILURE() << "accepted";
        } catch (const StateError& error) {
            EXPECT_EQ(error.sentence(), "Standalone library database is missing or invalid.");
        }
    }
}

// Staging folders beside the library are removed at recovery together with all they hold. Links
// inside are removed as links: their targets under outside/ must survive.
TEST(MigrationRecovery, StaleStageFoldersAreDeletedWithoutFollowingLinks)
{
    Folder f;
    f.libraryAt("Library", "active");
    f.file("outside/keep.txt", "outside");
    f.file("qel-usb-stage-1/Library/plants.sqlite", "staged");
    f.file("qel-usb-stage-1/Library/photos/deep/a.png", "staged photo");
    f.folder("qel-usb-stage-1/empty");
    f.link(f.path("outside"), "qel-usb-stage-1/folder-link");
    f.link(f.path("outside/keep.txt"), "qel-usb-stage-1/file-link");
    f.link(f.path("nowhere"), "qel-usb-stage-1/dangling-link");
    // The prefix alone does not make an entry a staging folder. This file, and the link with the
    // same prefix below, must both still be there afterwards.
    f.file("qel-usb-stage-file", "a file is left alone");
    f.link(f.path("outside"), "qel-usb-stage-link");
    // Taken after the links were attempted, so the comparison holds on systems that make none:
    // there the test simply covers fewer entries.
    const auto before = f.snapshot();
    f.recover();
    EXPECT_EQ(f.snapshot(), snapshotOutside(before, {QStringLiteral("qel-usb-stage-1")}));
}

TEST(MigrationRecovery, RefusalStopsAtThatTransaction)
{
    Folder f;
    f.libraryAt("Library", "active");
    f.libraryAt("QEL_StandaloneMigration_1/previous", "old"); // no marker: refused
    f.folder("QEL_StandaloneMigration_2/candidate");          // disposable, but never reached
    const auto before = f.snapshot();
    // The second folder holds just a candidate and would be deleted if it stood alone. The
    // unchanged tree shows that the refusal of the first one ends the whole run.
    EXPECT_THROW(Migration::recover(f.library()), StateError);
    EXPECT_EQ(f.snapshot(), before);
}

TEST(MigrationRecovery, LibraryRootAndMissingFolder)
{
    Folder f;
    // Stands in for the executable's real folder, so the library root must come out as Library
    // directly beneath the given path.
    setExecutableDirectoryForTesting(f.path());
    EXPECT_EQ(Migration::currentLibraryRoot(), f.library());
    // The setting would otherwise go on naming this test's temporary folder after it has been
    // deleted.
    setExecutableDirectoryForTesting(QString());
    // There is no parent folder to search, so there is nothing to recover. A first start must not
    // fail on that.
    EXPECT_NO_THROW(Migration::recover(f.path("missing/deeper/Library")));
    // The library folder's parent is found through links, so transactions beside it are seen.
    f.folder("real");
    f.link(f.path("real"), "via-link");
    // The checks above need no link and have already run; only the part through the link is left
    // out.
    if (f.linkUnmade)
        return;
    f.folder("real/" + QStringLiteral("QEL_StandaloneMigration_9/candidate"));
    // The path names a Library that does not exist behind the link. The transaction is still found
    // and deleted as a preparation, because the search depends on the parent folder and not on the
    // library.
    Migration::recover(f.path("via-link/Library"));
    EXPECT_EQ(entryType(f.path("real/QEL_StandaloneMigration_9")), EntryType::Absent);
}

// An earlier version created the marker empty and wrote it afterwards; cut in between, with nothing
// else begun, the transaction is a preparation and goes like one. With evidence beside it, it stays.
TEST(MigrationRecovery, EmptyMarkerOfAnActivationCutBeforeItsFirstStepIsRemoved)
{
    {
        Folder f;
        f.libraryAt("Library", "active");
        f.libraryAt(Tx + "/candidate", "candidate");
        f.marker("");
        const auto before = f.snapshot();
        f.recover();
        // The empty marker is treated as if there were none: the whole transaction goes and the
        // active library stays.
        EXPECT_EQ(f.snapshot(), snapshotOutside(before, {Tx}));
    }
    {
        Folder f;
        f.libraryAt("Library", "active");
        f.marker("");
        // One journal entry is enough to show that the activation had begun. The empty marker then
        // counts as unknown and nothing is removed.
        f.journal(1, "prepared");
        const auto before = f.snapshot();
        EXPECT_EQ(recoveryError(f), UnknownMarker);
        EXPECT_EQ(f.snapshot(), before);
    }
}

// The temporary siblings the marker and journal entries are written through were never renamed into
// place: recovery neither reads them nor keeps them.
TEST(MigrationRecovery, TemporarySiblingsAreNeverAuthority)
{
    {
        // A marker that never reached its name: the transaction is a preparation, deleted.
        Folder f;
        f.libraryAt("Library", "active");
        f.libraryAt(Tx + "/candidate", "candidate");
        // The content is what a valid marker holds, so only the name keeps it from counting. If it
        // were read, the transaction would be rolled back and kept, not deleted.
        f.file(Tx + "/.QEL_STANDALONE_MIGRATION.txt.partial", "QEL_STANDALONE_MIGRATION_V1");
        const auto before = f.snapshot();
        f.recover();
        EXPECT_EQ(f.snapshot(), snapshotOutside(before, {Tx}));
    }
    {
        // A "committed" entry that never reached its name does not commit anything.
        Folder f;
        f.libraryAt("Library", "active");
        f.libraryAt(Tx + "/candidate", "candidate");
        f.marker();
        f.journal(1, "prepared");
        f.file(Tx + "/.journal-0002.json.partial",
               "{\"schema\":1,\"sequence\":2,\"phase\":\"committed\",\"at\":\"2024-03-01T10:00:00.000000Z\"}");
        // Cleaning is limited to temporary names that belong to the marker or to numbered entries,
        // so this look-alike must stay.
        f.file(Tx + "/.journal-notes.partial", "kept: not a name the journal writes");
        const auto library = snapshotInside(f.snapshot(), "Library");
        f.recover();
        // The rollback takes number 2, the same as the leftover: a temporary sibling does not use
        // up a number.
        EXPECT_EQ(phaseOf(f.tx("journal-0002.json")), "rolled_back");
        EXPECT_EQ(entryType(f.tx(".journal-0002.json.partial")), EntryType::Absent);
        EXPECT_EQ(readAll(f.tx(".journal-notes.partial")), "kept: not a name the journal writes");
        EXPECT_EQ(snapshotInside(f.snapshot(), "Library"), library);
    }
}

// Names as bytes that are not UTF-8 are a POSIX rule (Wine makes no name with an unpaired surrogate).
#ifndef _WIN32
// A transaction entry whose name is not valid text cannot be judged: recovery stops there.
TEST(MigrationRecovery, NamesThatAreNotTextStopRecoveryAndAreShownEscaped)
{
    Folder f;
    f.libraryAt("Library", "active");
    f.marker();
    f.journal(1, "prepared");
    // The name is passed as raw bytes because a lone E9 byte is not valid UTF-8 and could not be
    // carried through a QString unchanged.
    writeRawNamedFile(f.tx(), "journal-0002\xE9.json", "{}");
    const auto before = f.snapshot();
    // The readable "prepared" entry is not acted on, since the unreadable name might be a later
    // one. The message shows the byte as the four characters \xE9, so the user can find the file.
    EXPECT_EQ(recoveryError(f), QStringLiteral("A migration transaction holds %1/journal-0002\\xE9.json, whose name is "
                                               "not valid text. Preserve this transaction for recovery.")
                                    .arg(f.tx()));
    EXPECT_EQ(f.snapshot(), before);

    // Beside the library, only names of this program's own folders matter.
    Folder g;
    g.libraryAt("Library", "active");
    // A foreign file beside the library has no bearing on recovery, whatever its name, so this
    // start must succeed before the folder below is added.
    writeRawNamedFile(g.path(), "caf\xE9.txt", "someone else's file");
    EXPECT_EQ(recoveryError(g), "(no error)");
    // The readable part of the name carries the transaction prefix, so this folder cannot be
    // passed over as someone else's. It must not be deleted as a preparation either, although it
    // is empty.
    makeRawNamedFolder(g.path(), "QEL_StandaloneMigration_17\xE9");
    EXPECT_EQ(recoveryError(g),
              QStringLiteral("The migration folder %1/QEL_StandaloneMigration_17\\xE9 has a name that is not valid "
                             "text. Preserve it for recovery.")
                  .arg(g.path()));
}
#endif

// A load the last run left unfinished is told at this start, with the reason its report gives.
TEST(MigrationRecovery, AnUnfinishedLoadIsToldWithItsReason)
{
    {
        // Prepared, then the activation failed before its marker, on a drive too full for the report.
        Folder f;
        f.libraryAt("Library", "active");
        f.libraryAt(Tx + "/candidate", "candidate");
        // With no failure report the reason falls back to the general sentence. The candidate is
        // what shows that a load had been prepared at all.
        EXPECT_EQ(Migration::recover(f.library()),
                  QStringList({"The USB library was not loaded. Sorrelane closed before the load had finished. The "
                               "library on this computer is as it was; the prepared copy was removed."}));
        EXPECT_EQ(entryType(f.tx()), EntryType::Absent);
    }
    {
        Folder f;
        f.libraryAt("Library", "active");
        f.libraryAt(Tx + "/candidate", "candidate");
        // The reason is the text after "Details: ", to which the message adds a full stop. It has
        // to be read before the transaction is deleted, since the report lies inside it.
        f.file(Tx + "/ACTIVATION_FAILURE.txt",
               "Standalone library activation failed.\nTime: 2027-01-03T11:00:00.000+00:00\n"
               "Details: Bad state: Could not write the marker\n");
        EXPECT_EQ(Migration::recover(f.library()),
                  QStringList({"The USB library was not loaded. Bad state: Could not write the marker. The library on "
                               "this computer is as it was; the prepared copy was removed."}));
    }
    {
        // Stopped after the first rename: recovery puts the previous library back, and says so.
        Folder f;
        f.libraryAt(Tx + "/previous", "old");
        f.libraryAt(Tx + "/candidate", "candidate");
        f.marker();
        f.journal(1, "prepared");
        f.journal(2, "previous_saved");
        // Here the message speaks of a library put back, not of one left as it was, because
        // previous/ really was moved to Library/.
        EXPECT_EQ(Migration::recover(f.library()),
                  QStringList({"The USB library was not loaded. Sorrelane closed before the load had finished. The "
                               "library that was on this computer before was put back in place."}));
        // Settled: the next start has nothing to say.
        EXPECT_EQ(Migration::recover(f.library()), QStringList());
    }
    {
        // A folder that never held a prepared copy is removed without a word.
        Folder f;
        f.libraryAt("Library", "active");
        f.folder(Tx);
        // The empty folder has no candidate, so no load can have been lost and a message would
        // only alarm the user.
        EXPECT_EQ(Migration::recover(f.library()), QStringList());
    }
}
