#include "shell/startup_sequence.h"

#include "core/errors.h"
#include "exchange/sync_service.h"
#include "import/application_activation.h"
#include "migration/standalone_library_migration.h"
#include "recovery/startup_recovery_gate.h"
#include "storage/catalog.h"
#include "storage/nc_cpp_batches.h"

namespace {
QString failureText(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return errorDisplayText(error);
    } catch (...) {
        return QStringLiteral("Error: An unexpected error occurred.");
    }
}
} // namespace

StartupOutcome runStartupSequence()
{
    StartupOutcome outcome;
    // An interrupted library migration is finished or rolled back before anything looks at Library/.
    try {
        outcome.notes = StandaloneLibraryMigration::recover(StandaloneLibraryMigration::currentLibraryRoot());
    } catch (...) {
        outcome.decision =
            StartupRecoveryDecision::blocked(QString(), MigrationFailurePrefix + failureText(std::current_exception()));
        return outcome;
    }
    outcome.decision = StartupRecoveryGate::inspectCurrentAppData();
    if (!outcome.decision.isClear())
        return outcome;
    // The assets come before the database, so a bad asset blocks startup with the database unopened.
    try {
        Catalog::load();
        NcCppBatches::load();
        auto storage = std::make_unique<PlantStorage>();
        openWithPendingRecovery(*storage);
        // What an import ended by a power cut or a kill had staged goes before anything reads the library.
        // Those files are named by no record: a clean-up that cannot finish now is tried again at the
        // next start rather than keep the library closed.
        try {
            SyncService(*storage).removeApplyLeftovers();
        } catch (const AppError&) {
        }
        outcome.storage = std::move(storage);
    } catch (...) {
        outcome.storage.reset();
        outcome.decision =
            StartupRecoveryDecision::blocked(QString(), OpenFailurePrefix + failureText(std::current_exception()));
    }
    return outcome;
}
