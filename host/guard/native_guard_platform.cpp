/*
 * Connects the guard's checks to the system functions; acquireInstallationLock() must run first,
 * because it finds the directory_ without which recoveryMarkerRuledOut() answers false.
 */
#include "guard/native_guard_platform.h"

#include <utility>

NativeGuardPlatform::NativeGuardPlatform() : sink_(showNativeGuardMessage) {}

NativeGuardPlatform::NativeGuardPlatform(MessageSink sink) : sink_(std::move(sink)) {}

bool NativeGuardPlatform::acquireInstallationLock()
{
    directory_ = resolveExecutableDirectory();
    return directory_ && lock_.acquire(*directory_);
}

bool NativeGuardPlatform::recoveryMarkerRuledOut()
{
    return directory_ && ::recoveryMarkerRuledOut(*directory_);
}

void NativeGuardPlatform::showGuardMessage(GuardMessage message)
{
    if (sink_)
        sink_(message);
}
