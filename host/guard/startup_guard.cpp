/*
 * Turns the answers of a GuardPlatform into a decision to start or to exit, returning at the first
 * check that fails. A probe takes the same path as a normal start, but without messages and with
 * an exit as its outcome even when the checks pass.
 */
#include "guard/startup_guard.h"

const char* guardMessageText(GuardMessage message)
{
    switch (message) {
    case GuardMessage::lockUnavailable:
        return "Sorrelane is already running, being updated, or its installation folder is unavailable for "
               "exclusive access.";
    case GuardMessage::recoveryRequired:
        return "Sorrelane cannot start because an application update requires recovery. Your library has not "
               "been opened. Do not delete the recovery evidence.";
    }
    // Reached only with a value outside the enumerators, since each named one returns from the
    // switch.
    return "";
}

StartupGuardResult runStartupGuard(CommandLineKind kind, GuardPlatform& platform)
{
    const bool probe = isProbe(kind);
    if (!platform.acquireInstallationLock()) {
        if (!probe)
            platform.showGuardMessage(GuardMessage::lockUnavailable);
        return {false, kExitLockUnavailable};
    }
    // Guarded sessions belong to an updater this edition does not have; refuse them without a word.
    if (kind == CommandLineKind::guardedHealthSession)
        return {false, kExitRecoveryRequired};
    // The marker is examined with the lock already held.
    if (!platform.recoveryMarkerRuledOut()) {
        if (!probe)
            platform.showGuardMessage(GuardMessage::recoveryRequired);
        return {false, kExitRecoveryRequired};
    }
    // A passed probe and a normal start both carry code 0, so callers must test proceed.
    if (probe)
        return {false, kExitSuccess};
    return {true, kExitSuccess};
}
