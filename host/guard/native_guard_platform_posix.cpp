#include "guard/native_guard_platform.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kMaxExecutablePath = 32767;

// Open-file-description locks belong to this open file rather than to the process, so another
// open and close of the same file elsewhere in the process cannot drop the lock by accident.
#ifdef F_OFD_SETLK
constexpr int kSetLockCommand = F_OFD_SETLK;
#else
constexpr int kSetLockCommand = F_SETLK;
#endif

bool setFirstByteLock(int fd, short type)
{
    struct flock region {};
    region.l_type = type;
    region.l_whence = SEEK_SET;
    region.l_start = 0;
    region.l_len = 1;
    return ::fcntl(fd, kSetLockCommand, &region) == 0;
}

} // namespace

InstallationLock::~InstallationLock()
{
    release();
}

bool InstallationLock::acquire(const NativeString& directory)
{
    release();
    const std::string path = directory + kInstallationLockName;
    // O_NOFOLLOW refuses a symbolic link, O_RDWR refuses a directory, O_NONBLOCK keeps a FIFO from
    // stalling the start; the type and link count are checked on the opened file itself.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    fd_ = fd;
    struct stat status {};
    if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1) {
        release();
        return false;
    }
    if (!setFirstByteLock(fd_, F_WRLCK)) {
        release();
        return false;
    }
    locked_ = true;
    return true;
}

void InstallationLock::release()
{
    if (fd_ >= 0) {
        if (locked_)
            setFirstByteLock(fd_, F_UNLCK);
        ::close(fd_);
    }
    fd_ = -1;
    locked_ = false;
}

std::optional<NativeString> resolveExecutableDirectory()
{
    std::string path(kMaxExecutablePath + 1, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) > kMaxExecutablePath)
        return std::nullopt;
    path.resize(static_cast<std::size_t>(length));
    const std::size_t cut = path.find_last_of('/');
    if (cut == std::string::npos)
        return std::nullopt;
    path.resize(cut + 1);
    return path;
}

bool recoveryMarkerRuledOut(const NativeString& directory)
{
    const std::string path = directory + kRecoveryMarkerName;
    struct stat status {};
    // lstat, so that a link named like the marker counts as the marker even when it dangles.
    if (::lstat(path.c_str(), &status) == 0)
        return false;
    return errno == ENOENT;
}

void showNativeGuardMessage(GuardMessage message)
{
    std::fprintf(stderr, "%s\n", guardMessageText(message));
    std::fflush(stderr);
}

NativeString rawCommandLineTail(int argc, const char* const* argv)
{
    return joinArgumentTail(argc, argv);
}

std::vector<std::string> entryArgumentsUtf8(int argc, const char* const* argv)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        arguments.push_back(isValidUtf8(argument) ? argument : std::string());
    }
    return arguments;
}

void attachParentConsole() {}

ComApartment::ComApartment() = default;

ComApartment::~ComApartment() = default;
