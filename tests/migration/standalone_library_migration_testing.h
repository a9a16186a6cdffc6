/*
 * Forwards each call to the matching underscore-named step of StandaloneLibraryMigration and hands
 * back its result, keeping no state of its own. Tests therefore run the migration's own code, and
 * a change to one of those signatures has to be followed here.
 */
#pragma once
#include "migration/standalone_library_migration.h"

// Test access to the migration's journal and restore steps, so tests and the activation drills lay
// down evidence exactly as activation does.
struct StandaloneLibraryMigrationTesting {
    static void writeJournal(const QString& transaction, const QString& phase)
    {
        StandaloneLibraryMigration::_writeJournal(transaction, phase);
    }
    static qint64 nextJournalSequence(const QString& transaction)
    {
        return StandaloneLibraryMigration::_nextJournalSequence(transaction);
    }
    static std::optional<Json> latestJournal(const QString& transaction)
    {
        return StandaloneLibraryMigration::_latestJournal(transaction);
    }
    static void restorePrevious(const QString& libraryRoot, const QString& previous, const QString& transaction)
    {
        StandaloneLibraryMigration::_restorePrevious(libraryRoot, previous, transaction);
    }
    static void requireDatabaseFile(const QString& folder) { StandaloneLibraryMigration::_requireDatabaseFile(folder); }
    static void validateLibrary(const QString& folder) { StandaloneLibraryMigration::_validateLibrary(folder); }
    // The candidate is passed for both folder arguments of the underlying step, so a test going
    // through here cannot exercise the case where the two differ.
    static std::optional<QString> mappedAuditPath(const QString& path, const QString& candidate)
    {
        return StandaloneLibraryMigration::_mappedAuditPath(path, candidate, candidate);
    }
};
