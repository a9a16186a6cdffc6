#include "storage/storage.h"

#include "core/errors.h"
#include "recovery/startup_recovery_gate.h"

// The gate runs again here, right before the database is opened, because evidence may have appeared
// after the startup check (or the storage is opened without the startup sequence).
void PlantStorage::_checkRecovery(const QString& libraryRoot)
{
    const StartupRecoveryDecision decision = StartupRecoveryGate::inspectDirectory(libraryRoot);
    if (!decision.isClear())
        throw StateError(decision.message);
}
