#pragma once
#include "core/json.h"

#include <QString>
#include <optional>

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
    static inline const QString TransactionPrefix = QStringLiteral("QEL_StandaloneMigration_");
    static inline const QString StagePrefix = QStringLiteral("qel-usb-stage-");
    static inline const QString MarkerName = QStringLiteral("QEL_STANDALONE_MIGRATION.txt");
    static inline const QString MarkerText = QStringLiteral("QEL_STANDALONE_MIGRATION_V1");

    // Library/ in the folder of the running executable (links resolved). Throws StateError when that
    // folder cannot be determined.
    static QString currentLibraryRoot();

    // Runs at every start before anything reads the library. Deletes stale staging folders and
    // markerless transactions that never began activation, rolls an interrupted activation back to
    // the library that was active before it, and leaves committed and rolled-back transactions alone.
    // Throws StateError, and stops at that transaction, whenever the evidence does not allow a safe
    // decision; nothing is guessed, and no transaction with a marker is ever deleted.
    static void recover(const QString& libraryRoot);

private:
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

    static void _recoverTransaction(const QString& libraryRoot, const QString& transaction);
};
