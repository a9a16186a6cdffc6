#pragma once
#include "guard/command_line.h"

// Everything the host decides before its window exists. The outside updater reads only the exit
// code, so these numbers are a contract and never change.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitStartFailed = 1;       // the window or the application module could not start
inline constexpr int kExitLockUnavailable = 73;  // another instance, an updater, or no exclusive access
inline constexpr int kExitRecoveryRequired = 74; // the recovery marker may exist, or a guarded session

enum class GuardMessage { lockUnavailable, recoveryRequired };

inline constexpr const char* kGuardMessageCaption = "Sorrelane";
const char* guardMessageText(GuardMessage message);

// The checks the guard asks of the running system; the real one is NativeGuardPlatform.
class GuardPlatform {
public:
    virtual ~GuardPlatform() = default;
    // Takes the exclusive installation lock and keeps it until the platform object is destroyed.
    virtual bool acquireInstallationLock() = 0;
    // True only when the recovery marker is known to be absent; any doubt counts as present.
    virtual bool recoveryMarkerRuledOut() = 0;
    virtual void showGuardMessage(GuardMessage message) = 0;
};

struct StartupGuardResult {
    bool proceed = false;        // a normal start that holds the lock with no recovery marker
    int exitCode = kExitSuccess; // the code to exit with when not proceeding
};

// Runs the checks in their fixed order: lock, guarded-session refusal, recovery marker, probe answer.
// At most one message is shown, and never for a probe. Nothing here touches the library.
StartupGuardResult runStartupGuard(CommandLineKind kind, GuardPlatform& platform);
