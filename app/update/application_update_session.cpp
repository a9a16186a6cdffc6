/*
 * Decides whether the home screen may look for an update and turns what happens into one outcome
 * value. A start makes the coordinator through the factory, lets the screen redraw, then reads the
 * preference and hands the coordinator to the one-shot check. The callables are outside code that
 * may dispose the session while it waits for them, so disposed_ is read at several points along
 * the way.
 */
#include "update/application_update_session.h"

#include <utility>

ApplicationUpdateSession::ApplicationUpdateSession(ApplicationUpdatePreference::SettingReader setting,
                                                   ApplicationUpdatePreference::SettingWriter putSetting,
                                                   CanCheckNow canCheckNow, CoordinatorFactory coordinatorFactory)
    : preference_(std::move(setting), std::move(putSetting)), canCheckNow_(std::move(canCheckNow)),
      coordinatorFactory_(std::move(coordinatorFactory))
{
}

ApplicationUpdateSession::~ApplicationUpdateSession()
{
    dispose();
}

QString ApplicationUpdateSession::updateAvailableNotice()
{
    return QStringLiteral("An application update is available. Open Settings to review it.");
}

std::optional<StartupUpdateOutcome> ApplicationUpdateSession::startAfterFirstFrame(const std::function<void()>& redraw)
{
    if (!enabledInThisBuild() || disposed_)
        return std::nullopt;
    initialize();
    // The redraw comes whether or not a coordinator was made, since the result of initialize() is
    // not used here.
    if (redraw && !disposed_)
        redraw();
    return checkAtStartup();
}

bool ApplicationUpdateSession::shouldAnnounceUpdate(StartupUpdateOutcome outcome) const
{
    return outcome == StartupUpdateOutcome::checked && coordinator_ && !coordinator_->isClosed() &&
           coordinator_->state().updateAvailable;
}

ApplicationUpdateCoordinator* ApplicationUpdateSession::initialize()
{
    if (disposed_ || !canCheckNow())
        return nullptr;
    if (coordinator_)
        return coordinator_.get();
    if (initializing_ || !coordinatorFactory_)
        return nullptr;
    // A factory that calls back into initialize() gets nullptr from the inner call instead of
    // starting a second coordinator. The flag is cleared after a throw too, so a later call may
    // try again.
    initializing_ = true;
    std::unique_ptr<ApplicationUpdateCoordinator> made;
    try {
        made = coordinatorFactory_();
    } catch (...) {
        made.reset();
    }
    initializing_ = false;
    if (!made)
        return nullptr;
    // A dispose while the factory ran leaves the session without a coordinator.
    if (disposed_) {
        made->dispose();
        return nullptr;
    }
    coordinator_ = std::move(made);
    return coordinator_.get();
}

StartupUpdateOutcome ApplicationUpdateSession::checkAtStartup()
{
    if (disposed_)
        return StartupUpdateOutcome::disposed;
    if (!canCheckNow())
        return StartupUpdateOutcome::offline;
    bool checkAtStartupWanted = true;
    try {
        checkAtStartupWanted = preference_.load();
    } catch (...) {
        // The reader may have disposed the session before it threw, and then the dispose outweighs
        // the failure.
        return disposed_ ? StartupUpdateOutcome::disposed : StartupUpdateOutcome::failed;
    }
    if (disposed_)
        return StartupUpdateOutcome::disposed;
    if (!canCheckNow())
        return StartupUpdateOutcome::offline;
    if (!checkAtStartupWanted)
        return StartupUpdateOutcome::disabled;
    // Going through canCheckNow() makes an empty or throwing predicate count as no inside the
    // startup check as well.
    const std::function<bool()> predicate = [this] { return canCheckNow(); };
    const StartupUpdateOutcome outcome = startup_.run(predicate, coordinator_.get());
    return disposed_ ? StartupUpdateOutcome::disposed : outcome;
}

void ApplicationUpdateSession::dispose()
{
    if (disposed_)
        return;
    // Set before the calls below, so that a nested dispose returns at once.
    disposed_ = true;
    startup_.dispose();
    // The coordinator object stays alive until the session goes: a check running on it may still
    // be on the stack.
    if (coordinator_)
        coordinator_->dispose();
}

bool ApplicationUpdateSession::canCheckNow() const
{
    if (!canCheckNow_)
        return false;
    try {
        return canCheckNow_();
    } catch (...) {
        return false;
    }
}
