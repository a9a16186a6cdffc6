#pragma once
#include "recovery/startup_recovery_decision.h"
#include "storage/storage.h"

#include <QStringList>
#include <memory>

// The module's road to an open library, before anything is shown: migration recovery, the startup
// gate, the reference assets, then the one PlantStorage of the run. It never throws: every failure
// comes back as a blocked decision, and then no storage exists.
struct StartupOutcome {
    StartupRecoveryDecision decision;
    std::unique_ptr<PlantStorage> storage;
    // What this start settled that the user must hear of (a USB library load that did not happen).
    QStringList notes;
    bool blocked() const { return !decision.isClear(); }
};

StartupOutcome runStartupSequence();

inline const QString OpenFailurePrefix =
    QStringLiteral("The standalone plant library could not be opened.\n\nPreserve the existing library and "
                   "recovery files.\n\nDetails: ");
inline const QString MigrationFailurePrefix =
    QStringLiteral("Standalone library activation recovery is required.\n\nPreserve the original Library and "
                   "migration transaction folders.\n\nDetails: ");
