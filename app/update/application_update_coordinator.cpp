#include "update/application_update_coordinator.h"

StartupUpdateOutcome ApplicationUpdateCoordinator::checkAtStartup()
{
    if (closed_)
        return StartupUpdateOutcome::disposed;
    const quint64 started = generation_;
    ApplicationUpdateState found = runCheck();
    // A dispose during the check wins: its result belongs to a closed coordinator.
    if (closed_ || generation_ != started)
        return StartupUpdateOutcome::disposed;
    state_ = found;
    return StartupUpdateOutcome::checked;
}

void ApplicationUpdateCoordinator::dispose()
{
    if (closed_)
        return;
    closed_ = true;
    ++generation_;
}

ApplicationUpdateState ApplicationUpdateCoordinator::runCheck()
{
    return ApplicationUpdateState{};
}
