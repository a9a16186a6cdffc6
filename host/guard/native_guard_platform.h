#pragma once
#include "guard/installation_lock.h"
#include "guard/startup_guard.h"
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The update guard's files live beside the running executable, never in the working directory.
inline constexpr const char* kInstallationLockName = "installation.lock";
inline constexpr const char* kRecoveryMarkerName = "qel-update-recovery.required";

// The guard's checks on the real system: the lock and the marker beside the resolved executable.
// The lock stays held until this object is destroyed, so it must outlive the whole run.
class NativeGuardPlatform final : public GuardPlatform {
public:
    using MessageSink = std::function<void(GuardMessage)>;

    NativeGuardPlatform();
    explicit NativeGuardPlatform(MessageSink sink);

    bool acquireInstallationLock() override;
    bool recoveryMarkerRuledOut() override;
    void showGuardMessage(GuardMessage message) override;

    // The executable's folder (ending with a separator), known once the lock was attempted.
    const std::optional<NativeString>& executableDirectory() const { return directory_; }
    const InstallationLock& installationLock() const { return lock_; }

private:
    MessageSink sink_;
    std::optional<NativeString> directory_;
    InstallationLock lock_;
};

// The folder of the running executable resolved through links, ending with a separator; none when
// the path cannot be had or is longer than 32 767 characters.
std::optional<NativeString> resolveExecutableDirectory();

// True only when asking for the marker failed because it does not exist.
bool recoveryMarkerRuledOut(const NativeString& directory);

// Windows: a warning message box captioned "Sorrelane". Elsewhere: one line on standard error.
void showNativeGuardMessage(GuardMessage message);

// The raw command-line tail. Windows reads it from the process (argv is ignored); POSIX joins argv.
NativeString rawCommandLineTail(int argc, const char* const* argv);

// The arguments after the program name in UTF-8, in order; one that is not valid text becomes "".
std::vector<std::string> entryArgumentsUtf8(int argc, const char* const* argv);

// Windows GUI programs have no console: attach to the parent's, or open one under a debugger, so
// diagnostics on standard output and error can be seen. No effect elsewhere.
void attachParentConsole();

// An apartment-threaded COM scope for the UI thread on Windows; nothing elsewhere.
class ComApartment {
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    bool initialized_ = false;
};
