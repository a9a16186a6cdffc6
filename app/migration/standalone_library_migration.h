#pragma once
#include "core/errors.h"
#include "core/json.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <optional>

class SqliteDb;
struct FileWorkObserver;

// What prepare found in the verified copy, for the user to confirm.
struct StandaloneMigrationResult {
    qint64 plantCount = 0;
    qint64 photoCount = 0;
    qint64 auditRecordCount = 0;
    qint64 settingCount = 0;
    qint64 presentationRecordCount = 0;
    qint64 instructorMarkCount = 0;
    qint64 externalAuditReportCount = 0;
    qint64 additionalFileCount = 0;
};

// Where prepare is, for a progress display. Bytes count the current pass: the copy pass (copying and
// reading back each file) or the re-check of the source.
struct MigrationProgress {
    enum class Step { Copying, Verifying, Upgrading, Rechecking };
    Step step = Step::Copying;
    qint64 filesDone = 0;
    qint64 filesTotal = 0;
    qint64 bytesDone = 0;
    qint64 bytesTotal = 0;
};

// Raised by prepare when the drive of this device's library has no room for the copy. The free space
// in its sentence was measured when the copy stopped; the caller that deletes the partial copy says
// it again with withFreeSpaceNow().
class CopyRoomError : public StateError {
public:
    CopyRoomError(qint64 needed, qint64 available, QString volume);
    qint64 needed() const { return needed_; }
    const QString& volume() const { return volume_; }
    // The same error with the free space of the volume as it is now.
    CopyRoomError withFreeSpaceNow() const;

private:
    qint64 needed_;
    QString volume_;
};

struct PrepareOptions {
    // The folder the candidate becomes once activated (the active library's path); audit report
    // photographs are re-pointed there. Empty means the candidate folder itself.
    QString activatedRoot;
    // Called on the preparing thread, at most every few hundredths of a second and at each new step.
    std::function<void(const MigrationProgress&)> progress;
    // Checked between blocks of every copy; once set, prepare stops with OperationCancelled.
    const std::atomic<bool>* cancel = nullptr;
};

// Turns a standalone library into this device's active library as a transaction in a folder of its
// own beside Library/ ("QEL_StandaloneMigration_" + microseconds), and recovers an interrupted
// activation at the next start.
//
// Evidence on disk, per transaction: the marker QEL_STANDALONE_MIGRATION.txt (activation has
// begun), journal-NNNN.json entries (each written once, whole and flushed, never rewritten),
// previous/ (the library that was active before, kept as the backup for ever) and
// recovered-active[-<micros>]/ (a library moved aside when the previous one was put back).
// An activation counts only once its "committed" entry is on disk.
class StandaloneLibraryMigration {
public:
    // Frozen: transactions already on disk carry these names, and recovery finds them by them.
    static inline const QString TransactionPrefix = QStringLiteral("QEL_StandaloneMigration_");
    static inline const QString StagePrefix = QStringLiteral("qel-usb-stage-");
    static inline const QString MarkerName = QStringLiteral("QEL_STANDALONE_MIGRATION.txt");
    static inline const QString MarkerText = QStringLiteral("QEL_STANDALONE_MIGRATION_V1");
    // The report the load flow writes into the transaction when an activation fails.
    static inline const QString ActivationFailureName = QStringLiteral("ACTIVATION_FAILURE.txt");

    // Library/ in the folder of the running executable (links resolved). Throws StateError when that
    // folder cannot be determined.
    static QString currentLibraryRoot();

    // Runs at every start before anything reads the library. Deletes stale staging folders and
    // markerless transactions that never began activation, rolls an interrupted activation back to
    // the library that was active before it, and leaves committed and rolled-back transactions alone.
    // Throws StateError, and stops at that transaction, whenever the evidence does not allow a safe
    // decision; nothing is guessed, and no transaction with a marker is ever deleted (but one whose
    // marker is empty with nothing begun beside it, as earlier versions could leave). Returns one
    // sentence for the user per load this start found unfinished (a prepared copy never activated, or
    // an activation rolled back here), with the reason its failure report gives.
    static QStringList recover(const QString& libraryRoot);

    // Copies `source` (a standalone Library folder, only ever read) into `destination` (the
    // transaction's candidate folder, which must not exist yet), verifies every copied byte by length
    // and SHA-256 against a drive read-back, brings the copy to the current schema, proves that no
    // retained data changed and that the source did not change meanwhile. Throws StateError (or
    // FormatError for a malformed JSON file) and leaves whatever it had copied; the caller deletes
    // the transaction folder. The source database is never opened.
    static StandaloneMigrationResult prepare(const QString& destination, const QString& source,
                                             const PrepareOptions& options = {});

    // Swaps the prepared candidate in as `activeRoot` (Library/) under the journal: marker, then
    // "prepared", Library/ → previous/, candidate/ → Library/, and "committed" once the new library
    // validates. The library database must be closed. Any failure after the first rename rolls back
    // at once to the library that was active before and re-raises; a failed rollback raises a
    // StateError that leaves the evidence for startup recovery.
    static void activate(const QString& activeRoot, const QString& candidate, const QString& transaction);

private:
    // Fails when the folder's plants.sqlite has a -wal, -shm or -journal companion (another program
    // has it open).
    static void _requireClosed(const QString& folder);
    // Fails when the folder holds the startup recovery gate's transaction folder (of any type).
    static void _requireNoRecoveryEvidence(const QString& folder);

    friend struct StandaloneLibraryMigrationTesting;

    // Appends the next journal entry with `phase`; fails, leaving every earlier entry as it was,
    // when it cannot be written and flushed.
    static void _writeJournal(const QString& transaction, const QString& phase);
    static qint64 _nextJournalSequence(const QString& transaction);
    // The newest journal entry that reads as a valid entry; unreadable ones are passed over.
    static std::optional<Json> _latestJournal(const QString& transaction);
    // Moves the library in place (if any) aside into the transaction and puts `previous` back.
    static void _restorePrevious(const QString& libraryRoot, const QString& previous, const QString& transaction);
    static void _requireDatabaseFile(const QString& folder);

    // The sentence for the user when this start settled an unfinished load, else empty.
    static QString _recoverTransaction(const QString& libraryRoot, const QString& transaction);

    // Progress and cancellation of one prepare.
    struct Run;
    // The copy record: each copied source file's path → its SHA-256, plus the run it belongs to.
    struct CopyRecord {
        QMap<QString, QString> hashes;
        Run* run = nullptr;
    };

    static void _validateLibrary(const QString& folder);
    static void _integrity(SqliteDb& database);
    static qint64 _count(SqliteDb& database, const QString& table);
    static void _open(SqliteDb& database, const QString& path, bool readOnly = false);
    static void _copy(const QString& from, const QString& to, CopyRecord& copyRecord, bool allowEmpty = false);
    // _copy of each (from, to) pair, several side by side.
    static void _copyAll(const QList<QPair<QString, QString>>& files, CopyRecord& copyRecord);
    static void _copyAuxiliaryTree(const QString& from, const QString& to, CopyRecord& copyRecord,
                                   QStringList& copiedFiles);
    static qint64 _rewriteAuditPaths(const QString& candidate, const QString& activatedRoot);
    static std::optional<QString> _mappedAuditPath(const QString& path, const QString& candidate,
                                                   const QString& activatedRoot);
    static QString _hash(const QString& file, const FileWorkObserver* observer = nullptr);
    static qint64 _ensurePhotoPresentation(SqliteDb& transaction);
    static void _writeMarker(const QString& transaction);
    static void _rollBack(const QString& activeRoot, const QString& previous, const QString& transaction);
};
