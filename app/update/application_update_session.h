#pragma once
// The application-update session of the home screen.
//
// The home screen owns exactly one session for its lifetime and disposes it when it goes away:
//
//     updateSession_ = std::make_unique<ApplicationUpdateSession>(
//         [&storage](const QString& key) { return storage.setting(key); },
//         [&storage](const QString& key, const QString& value) { storage.putSetting(key, value); },
//         [this] { return canCheckForUpdatesNow(); }, // shown, and a signed-in, unblocked account
//         [] { return std::unique_ptr<ApplicationUpdateCoordinator>(); });
//
//     // once, after the home screen's first frame:
//     const std::optional<StartupUpdateOutcome> outcome = updateSession_->startAfterFirstFrame([this] { update(); });
//     if (outcome && updateSession_->shouldAnnounceUpdate(*outcome))
//         notice(ApplicationUpdateSession::updateAvailableNotice());
//
//     // when the home screen is disposed (the destructor does the same):
//     updateSession_->dispose();
//
// Constructing a session reads nothing. The build switch SORRELANE_APPLICATION_UPDATES is off in this
// edition, and then startAfterFirstFrame returns nothing at once: the preference is never read, no
// coordinator is made and nothing is downloaded. Installing updates belongs to an outside updater.
//
// All calls come from the UI thread. The callables may call back into the session (a dispose from
// inside a check is answered with `disposed`). Errors of the settings callables never escape
// checkAtStartup: they count as `failed`.
#include "update/application_update_coordinator.h"
#include "update/application_update_preference.h"
#include "update/application_update_startup.h"
#include "update/startup_update_outcome.h"

#include <functional>
#include <memory>
#include <optional>

class ApplicationUpdateSession {
public:
    using CanCheckNow = std::function<bool()>;
    using CoordinatorFactory = std::function<std::unique_ptr<ApplicationUpdateCoordinator>()>;

    // An empty predicate never allows a check; an empty factory gives no coordinator.
    ApplicationUpdateSession(ApplicationUpdatePreference::SettingReader setting,
                             ApplicationUpdatePreference::SettingWriter putSetting, CanCheckNow canCheckNow = {},
                             CoordinatorFactory coordinatorFactory = {});
    ~ApplicationUpdateSession();
    ApplicationUpdateSession(const ApplicationUpdateSession&) = delete;
    ApplicationUpdateSession& operator=(const ApplicationUpdateSession&) = delete;

    // Whether this build runs the startup update work at all (SORRELANE_APPLICATION_UPDATES).
    static constexpr bool enabledInThisBuild()
    {
#if defined(SORRELANE_APPLICATION_UPDATES) && SORRELANE_APPLICATION_UPDATES
        return true;
#else
        return false;
#endif
    }

    // "An application update is available. Open Settings to review it."
    static QString updateAvailableNotice();

    // The home screen's update start after its first frame. Nothing, without touching the settings,
    // when the build has updates off or the session is disposed; otherwise initialises, calls
    // `redraw`, and returns the startup check's outcome.
    std::optional<StartupUpdateOutcome> startAfterFirstFrame(const std::function<void()>& redraw = {});

    // True when the outcome is `checked` and the coordinator found an update.
    bool shouldAnnounceUpdate(StartupUpdateOutcome outcome) const;

    // The coordinator, made by the factory on first need; none while disposed, while the predicate
    // says no, or when the factory gives none or fails.
    ApplicationUpdateCoordinator* initialize();

    // In order: disposed; predicate false (offline); the preference (a failure is `failed`, or
    // `disposed` if the session was disposed meanwhile); disposed again; predicate again; preference
    // off (disabled); then the one-shot startup check.
    StartupUpdateOutcome checkAtStartup();

    // Idempotent: marks the session and its startup check disposed and disposes the coordinator.
    void dispose();

    bool isDisposed() const
    {
        return disposed_;
    }
    ApplicationUpdateCoordinator* coordinator() const
    {
        return coordinator_.get();
    }
    const ApplicationUpdatePreference& preference() const
    {
        return preference_;
    }

private:
    bool canCheckNow() const;

    ApplicationUpdatePreference preference_;
    CanCheckNow canCheckNow_;
    CoordinatorFactory coordinatorFactory_;
    ApplicationUpdateStartup startup_;
    std::unique_ptr<ApplicationUpdateCoordinator> coordinator_;
    bool disposed_ = false;
    bool initializing_ = false;
};
