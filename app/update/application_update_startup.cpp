/*
 * Runs the coordinator's check behind a series of gates and remembers success. The order matters:
 * after a successful check the answer is `checked` even when the predicate would now say no.
 */
#include "update/application_update_startup.h"

#include "update/application_update_coordinator.h"

StartupUpdateOutcome ApplicationUpdateStartup::run(const std::function<bool()>& canCheckNow,
                                                   ApplicationUpdateCoordinator* coordinator)
{
    if (disposed_)
        return StartupUpdateOutcome::disposed;
    if (checked_)
        return StartupUpdateOutcome::checked;
    if (!canCheckNow || !canCheckNow())
        return StartupUpdateOutcome::offline;
    if (coordinator == nullptr)
        return StartupUpdateOutcome::unconfigured;
    StartupUpdateOutcome outcome = StartupUpdateOutcome::failed;
    try {
        outcome = coordinator->checkAtStartup();
    } catch (...) {
        outcome = StartupUpdateOutcome::failed;
    }
    if (disposed_)
        return StartupUpdateOutcome::disposed;
    // Other outcomes leave the flag unset, so a failed or offline start can be tried again.
    if (outcome == StartupUpdateOutcome::checked)
        checked_ = true;
    return outcome;
}
