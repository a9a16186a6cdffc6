#pragma once
#include "update/startup_update_outcome.h"

#include <functional>

class ApplicationUpdateCoordinator;

// The one-shot startup check of a session: once a check has run, later calls report `checked`
// without asking the update source again. Disposing it makes every later call answer `disposed`.
class ApplicationUpdateStartup {
public:
    // `offline` while canCheckNow says no, `unconfigured` without a coordinator, otherwise the
    // coordinator's check; a check that throws counts as `failed`.
    StartupUpdateOutcome run(const std::function<bool()>& canCheckNow, ApplicationUpdateCoordinator* coordinator);
    void dispose() { disposed_ = true; }
    bool isDisposed() const { return disposed_; }
    bool hasChecked() const { return checked_; }

private:
    bool disposed_ = false;
    bool checked_ = false;
};
