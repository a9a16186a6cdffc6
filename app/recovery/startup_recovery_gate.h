#pragma once
#include "recovery/startup_recovery_decision.h"

#include <QString>

// Decides, before the library database is touched, whether evidence of an interrupted
// synchronization transaction keeps the library closed. It only looks: nothing is created, changed
// or deleted, and it never throws — every problem comes back as a blocked decision.
class StartupRecoveryGate {
public:
    // The folder an interrupted synchronization transaction leaves in the library; while it exists, of any type,
    // the library stays closed. Frozen: libraries already on disk carry it under this name.
    static inline const QString TransactionFolderName = QStringLiteral("NAS_Phase4E2_Transactions");

    // The decision for Library/ beside the running executable.
    static StartupRecoveryDecision inspectCurrentAppData();
    // The decision for the given library folder. Type tests never follow links: a link to a real
    // folder is refused as not an ordinary directory.
    static StartupRecoveryDecision inspectDirectory(const QString& folder);
};
