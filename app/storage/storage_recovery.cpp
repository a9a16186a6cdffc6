#include "storage/storage.h"

#include "core/errors.h"
#include "generation/pending_activation.h"
#include "recovery/startup_recovery_gate.h"

// The gate runs again here, right before the database is opened, because evidence may have appeared
// after the startup check (or the storage is opened without the startup sequence). A pending library
// activation comes first: only its explicit recovery may open the library again.
void PlantStorage::_checkRecovery(const QString& libraryRoot)
{
    _x17dCheckPending(libraryRoot);
    const StartupRecoveryDecision decision = StartupRecoveryGate::inspectDirectory(libraryRoot);
    if (!decision.isClear())
        throw StateError(decision.message);
}
