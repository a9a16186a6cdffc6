#pragma once
#include <cstdint>
#include <string>

// Paths as the operating system spells them: UTF-16 on Windows, bytes elsewhere.
#ifdef _WIN32
using NativeString = std::wstring;
#else
using NativeString = std::string;
#endif

// The exclusive one-byte lock on installation.lock that marks this installation folder as in use.
// The lock file is opened without following links and refused when it is a directory, a link
// (reparse point) or a file with more than one hard link, so nobody can redirect the lock elsewhere.
// Destruction unlocks the byte and closes the handle.
class InstallationLock {
public:
    InstallationLock() = default;
    ~InstallationLock();
    InstallationLock(const InstallationLock&) = delete;
    InstallationLock& operator=(const InstallationLock&) = delete;

    // directory ends with a path separator. Any failure leaves nothing open and returns false.
    bool acquire(const NativeString& directory);
    void release();
    bool locked() const { return locked_; }

private:
#ifdef _WIN32
    std::intptr_t handle_ = -1; // INVALID_HANDLE_VALUE
#else
    int fd_ = -1;
#endif
    bool locked_ = false;
};
