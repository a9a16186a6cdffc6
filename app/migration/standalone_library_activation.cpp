// activate: the prepared candidate swapped in for the active library by two renames under the journal.
#include "migration/standalone_library_migration.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/file_ops.h"
#include "core/platform_files.h"
#include "core/platform_paths.h"
#include "core/step_hook.h"

#include <QDir>
#include <QFileInfo>
#include <exception>

namespace {

// Works on the text alone: a relative path becomes absolute, and "." and ".." and doubled
// separators are folded away. Links are not resolved here, which is why activate resolves the
// parent folder separately.
QString normalised(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Reported after each durable step of activate (1 … 7, as the journal counts them, and 11 … 13 for the
// steps of a rollback).
void afterStep(int step)
{
    StepHook::reached(QStringLiteral("migration activation"), QString::number(step));
}

} // namespace

void StandaloneLibraryMigration::_writeMarker(const QString& transaction)
{
    // Whole or absent: an empty or torn marker would stop every start though nothing was moved yet.
    FileOps::publishNew(transaction + u'/' + MarkerName, MarkerText.toUtf8());
}

void StandaloneLibraryMigration::activate(const QString& activeRoot, const QString& candidate,
                                          const QString& transaction)
{
    // 1: the three folders must be exactly where the library lives, with no link in between.
    const QString active = normalised(activeRoot);
    // Only the parent is resolved through links. If activeRoot was given by way of a link, its
    // text no longer equals the resolved parent plus "/Library", and the check below refuses it.
    const QString parent = resolvedPath(QFileInfo(active).absolutePath());
    const QString transactionPath = normalised(transaction);
    const QString transactionName = QFileInfo(transactionPath).fileName();
    // With the library at /app/Library, the transaction must be a folder like
    // /app/QEL_StandaloneMigration_17 and the candidate its direct child "candidate". Everything
    // then lives below one parent, so each swap is a plain rename.
    const bool authorized =
        !parent.isEmpty() && samePath(active, parent + QStringLiteral("/Library")) &&
        transactionName.startsWith(TransactionPrefix) && samePath(transactionPath, parent + u'/' + transactionName) &&
        samePath(normalised(candidate), parent + u'/' + transactionName + QStringLiteral("/candidate"));
    if (!authorized)
        throw StateError(QStringLiteral("Standalone activation paths are not authorized."));
    // 2-4
    if (entryType(transactionPath) != EntryType::Directory)
        throw StateError(QStringLiteral("Standalone migration transaction is missing."));
    if (entryType(active) != EntryType::Directory)
        throw StateError(QStringLiteral("The active standalone library is missing or linked."));
    // These checks come before the marker, so a refusal here leaves a transaction that recovery
    // may still delete as one that never began.
    _requireClosed(active);
    _requireDatabaseFile(active);
    const QString candidatePath = transactionPath + QStringLiteral("/candidate");
    _validateLibrary(candidatePath);
    _requireNoRecoveryEvidence(candidatePath);

    // 5-7: from the marker on, the transaction is evidence and is never deleted.
    _writeMarker(transactionPath);
    afterStep(1);
    // Stays empty when the read fails, so an unreadable marker ends in the same refusal as one
    // with other text.
    QByteArray marker;
    try {
        marker = FileOps::readFile(transactionPath + u'/' + MarkerName, 4096);
    } catch (const AppError&) {
    }
    if (marker != MarkerText.toUtf8())
        throw StateError(QStringLiteral("Standalone migration marker verification failed."));
    // A transaction serves one activation. A leftover `previous` could be the only copy of an
    // earlier library, so it must not be in the way of the first rename.
    const QString previous = transactionPath + QStringLiteral("/previous");
    if (entryType(previous) != EntryType::Absent ||
        entryType(transactionPath + QStringLiteral("/recovered-active")) != EntryType::Absent)
        throw StateError(QStringLiteral("Standalone migration transaction already used."));
    _writeJournal(transactionPath, QStringLiteral("prepared"));
    afterStep(2);

    // 8-11
    try {
        // From here until the candidate is renamed there is no Library folder. If the program
        // stops in between, recovery finds `previous` and puts it back.
        FileOps::renamePath(active, previous);
        afterStep(3);
        _writeJournal(transactionPath, QStringLiteral("previous_saved"));
        afterStep(4);
        FileOps::renamePath(candidatePath, active);
        afterStep(5);
        _writeJournal(transactionPath, QStringLiteral("candidate_activated"));
        afterStep(6);
        // Validated again in its final place and before "committed", because recovery leaves a
        // committed transaction alone and would not undo it.
        _validateLibrary(active);
        _writeJournal(transactionPath, QStringLiteral("committed"));
        afterStep(7);
    } catch (...) {
        // Kept so that, after a successful rollback, the caller learns why the activation failed.
        const std::exception_ptr failure = std::current_exception();
        try {
            _rollBack(active, previous, transactionPath);
        } catch (const std::exception& rollbackError) {
            throw StateError(
                QStringLiteral("Standalone activation failed and automatic rollback needs startup recovery: ") +
                errorDisplayText(rollbackError));
        }
        std::rethrow_exception(failure);
    }
}

// Goes by what is on disk, not by the step that failed. No `previous` and a library in place means
// that nothing was moved, so only the journal entry is written. `previous` alone is renamed back.
// With both present, the library in place is the candidate and is first moved aside.
void StandaloneLibraryMigration::_rollBack(const QString& activeRoot, const QString& previous,
                                           const QString& transaction)
{
    if (entryType(previous) != EntryType::Absent) {
        if (entryType(activeRoot) != EntryType::Absent) {
            QString aside = transaction + QStringLiteral("/recovered-active");
            if (entryType(aside) != EntryType::Absent)
                aside += u'-' + QString::number(nowMicros());
            FileOps::renamePath(activeRoot, aside);
            afterStep(11);
        }
        // The place has to be vacated first, hence the move aside above.
        FileOps::renamePath(previous, activeRoot);
        afterStep(12);
        _requireDatabaseFile(activeRoot);
    } else if (entryType(activeRoot) == EntryType::Absent) {
        throw StateError(QStringLiteral("Neither the original nor the active library is available."));
    }
    // Written last: recovery takes this entry as the end of the matter, so a rollback that stops
    // earlier is still picked up at the next start.
    _writeJournal(transaction, QStringLiteral("rolled_back"));
    afterStep(13);
}
