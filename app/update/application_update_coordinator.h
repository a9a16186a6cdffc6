#pragma once
#include "update/startup_update_outcome.h"

#include <QtGlobal>

// What the home screen reads of the update state.
struct ApplicationUpdateState {
    bool updateAvailable = false;
};

// Talks to an update source on behalf of one session. This edition has no update source: the base
// check finds nothing, and a build that enables updates supplies a subclass through the session's
// factory. Disposing marks the coordinator closed and bumps its generation, so that the result of a
// check that started before the dispose can be recognised as stale and dropped.
class ApplicationUpdateCoordinator {
public:
    ApplicationUpdateCoordinator() = default;
    virtual ~ApplicationUpdateCoordinator() = default;
    ApplicationUpdateCoordinator(const ApplicationUpdateCoordinator&) = delete;
    ApplicationUpdateCoordinator& operator=(const ApplicationUpdateCoordinator&) = delete;

    const ApplicationUpdateState& state() const { return state_; }
    quint64 generation() const { return generation_; }
    bool isClosed() const { return closed_; }

    // Runs the startup check: `checked` when it ran, `disposed` once closed. Errors of the check
    // propagate.
    StartupUpdateOutcome checkAtStartup();
    void dispose();

protected:
    // Looks for an update and returns the new state; the default finds none.
    virtual ApplicationUpdateState runCheck();

private:
    ApplicationUpdateState state_;
    quint64 generation_ = 0;
    bool closed_ = false;
};
