#include "shell/startup_sequence.h"

#include "core/errors.h"
#include "storage/catalog.h"
#include "storage/nc_cpp_batches.h"

StartupOutcome runStartupSequence()
{
    StartupOutcome outcome;
    try {
        Catalog::load();
        NcCppBatches::load();
        auto storage = std::make_unique<PlantStorage>();
        storage->open();
        outcome.storage = std::move(storage);
    } catch (const std::exception& error) {
        outcome.storage.reset();
        outcome.decision = StartupRecoveryDecision::blocked(QString(), OpenFailurePrefix + errorDisplayText(error));
    }
    return outcome;
}
