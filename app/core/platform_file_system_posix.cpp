// The POSIX form of the file-system layer (core/platform_file_system.h); core/platform_file_system_win32.cpp
// is the Windows form.
#include "core/platform_file_system.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

namespace Platform {

namespace {

// Expects a mode read without following links, as lstat gives it; a mode from stat would name the
// link's target and never yield Link. FIFOs, sockets and device nodes all fall through to Other.
Kind kindOfMode(mode_t mode)
{
    if (S_ISLNK(mode))
        return Kind::Link;
    if (S_ISDIR(mode))
        return Kind::Directory;
    if (S_ISREG(mode))
        return Kind::File;
    return Kind::Other;
}

int retryClose(int fd)
{
    // close() is never retried on Linux: the descriptor is gone even when it reports EINTR.
    return ::close(fd);
}

bool diskFull(int error)
{
    // A used-up quota counts as full too: the volume may have room, but this user cannot have it.
    return error == ENOSPC || error == EDQUOT;
}

// For kernels without statx: the device stands in for the mount id.
Node inspectWithLstat(const std::string& path)
{
    Node node;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        // ENOTDIR means the path runs through something that is not a folder, as in "file.txt/x",
        // so nothing can be there. Other errors, such as EACCES, leave the question open and
        // become Error.
        node.kind = (errno == ENOENT || errno == ENOTDIR) ? Kind::Absent : Kind::Error;
        return node;
    }
    node.kind = kindOfMode(st.st_mode);
    node.size = std::int64_t(st.st_size);
    // The packing must match inspect, Reader::open and Reader::stamp, because the numbers are
    // compared. Major 8 and minor 1 give 0x800000001.
    node.device = (std::uint64_t(major(st.st_dev)) << 32) | minor(st.st_dev);
    node.inode = st.st_ino;
    // The top bit keeps a device standing in for a mount id apart from real ids, which are small
    // numbers: 0x800000001 becomes 0x8000000800000001.
    node.mount = node.device | (std::uint64_t(1) << 63);
    // Only write permission counts: mode 0644 passes, 0664 fails on the group bit, and being
    // readable by others does not matter.
    node.privateToUser = st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    return node;
}

} // namespace

void closeFile(FileHandle handle)
{
    retryClose(handle);
}

// Offset 0 with length 0 means the whole file. The kernel drops only pages already written back,
// so flush fresh data before calling this.
void dropCachedPages(FileHandle handle)
{
    ::posix_fadvise(handle, 0, 0, POSIX_FADV_DONTNEED);
}

void announceSequentialRead(FileHandle handle)
{
    ::posix_fadvise(handle, 0, 0, POSIX_FADV_SEQUENTIAL);
}

// Returns the bytes read, possibly fewer than asked for, 0 at the end of the file and -1 on
// failure. A read interrupted by a signal is started again here.
std::int64_t readSome(FileHandle handle, char* buffer, std::int64_t size)
{
    for (;;) {
        const ssize_t n = ::read(handle, buffer, size_t(size));
        if (n >= 0)
            return n;
        if (errno != EINTR)
            return -1;
    }
}

// After a partial write, data and size advance together and the loop resumes at the first byte not
// yet taken. On failure the earlier bytes stay in the file, and the caller is not told how many.
WriteResult writeAll(FileHandle handle, const char* data, std::int64_t size)
{
    while (size > 0) {
        // One call asks for at most 1 GiB, so 2.5 GiB goes out as 1, 1 and 0.5 GiB when each call
        // is taken in full.
        const ssize_t n = ::write(handle, data, size_t(std::min<std::int64_t>(size, 1 << 30)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return diskFull(errno) ? WriteResult::NoSpace : WriteResult::Failed;
        }
        // A write that takes nothing of a regular file means there is no room for more.
        if (n == 0)
            return WriteResult::NoSpace;
        data += n;
        size -= n;
    }
    return WriteResult::Written;
}

Kind kindOf(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return (errno == ENOENT || errno == ENOTDIR) ? Kind::Absent : Kind::Error;
    return kindOfMode(st.st_mode);
}

// Tests the path, opens it, then tests the descriptor against what was seen first. The unnamed
// flag chooses the share mode on Windows and has no use here. The handle is set only on Opened;
// the caller then owns it and must pass it to closeFile.
RegularOpen openRegular(const std::string& path, FileHandle& handle, bool,
                        const std::function<void()>& betweenTestAndOpen)
{
    struct stat seen;
    if (::lstat(path.c_str(), &seen) != 0)
        return errno == ENOENT || errno == ENOTDIR ? RegularOpen::NotRegular : RegularOpen::UnknownType;
    if (!S_ISREG(seen.st_mode))
        return RegularOpen::NotRegular;
    // Runs in the very gap that the comparison below guards. An empty std::function has to be
    // skipped, since calling it throws.
    if (betweenTestAndOpen)
        betweenTestAndOpen();
    // O_NONBLOCK: a FIFO swapped in opens at once instead of waiting for a writer, and is then refused.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return RegularOpen::OpenFailed;
    struct stat opened;
    // O_NOFOLLOW refuses only a link in the last part of the path. Comparing device and inode also
    // catches another regular file put in its place, or a parent folder exchanged.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != seen.st_dev ||
        opened.st_ino != seen.st_ino) {
        retryClose(fd);
        return RegularOpen::Swapped;
    }
    // The flag served only the open. A failing fcntl is ignored because reads of a regular file do
    // not depend on it.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    handle = fd;
    return RegularOpen::Opened;
}

// Describes the entry itself, not a link's target. Device and inode from this node are what
// Reader::open later demands of the file it opens.
Node inspect(const std::string& path)
{
    Node node;
    struct statx sx;
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
                STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_SIZE | STATX_MNT_ID, &sx) != 0) {
        // Only a missing system call leads to the fallback; other errors are about the path and
        // are reported as such.
        if (errno == ENOSYS)
            return inspectWithLstat(path);
        node.kind = (errno == ENOENT || errno == ENOTDIR) ? Kind::Absent : Kind::Error;
        return node;
    }
    node.kind = kindOfMode(sx.stx_mode);
    node.size = std::int64_t(sx.stx_size);
    node.device = (std::uint64_t(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    node.inode = sx.stx_ino;
    // Kernels before 5.8 give no mount id; the device then stands in for it.
    node.mount = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : (node.device | (std::uint64_t(1) << 63));
    node.privateToUser = sx.stx_uid == ::geteuid() && (sx.stx_mode & (S_IWGRP | S_IWOTH)) == 0;
    return node;
}

// Follows links in the whole path, which must exist; on failure the result is empty. PATH_MAX is
// the buffer size realpath requires.
std::string resolve(const std::string& path)
{
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer))
        return {};
    return buffer;
}

// Gives bare names in the order the file system returns them, not sorted. After a read error the
// vector may hold part of the folder, so use it only when the result is true.
bool list(const std::string& folder, std::vector<std::string>& names)
{
    names.clear();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // From here the stream owns the descriptor and closedir closes it. Only when fdopendir fails
    // must fd be closed directly.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        retryClose(fd);
        return false;
    }
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
        errno = 0;
    }
    // Taken before closedir, which may change errno.
    const bool ok = errno == 0;
    ::closedir(dir);
    return ok;
}

Reader::~Reader()
{
    close();
}

// The caller inspects the path first and passes that node in. The earlier file is closed at once,
// so after Missing or NotSame the reader holds nothing. Missing stands for a failed open of
// whatever cause, including denied access or a link at the end of the path.
Reader::Open Reader::open(const std::string& path, const Node& expected)
{
    close();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return Open::Missing;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || std::uint64_t(st.st_ino) != expected.inode ||
        ((std::uint64_t(major(st.st_dev)) << 32) | minor(st.st_dev)) != expected.device) {
        retryClose(fd);
        return Open::NotSame;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    handle_ = fd;
    return Open::Ok;
}

std::int64_t Reader::read(char* buffer, std::int64_t size)
{
    return readSome(int(handle_), buffer, size);
}

std::int64_t Reader::size() const
{
    struct stat st;
    return ::fstat(int(handle_), &st) == 0 ? std::int64_t(st.st_size) : -1;
}

// Reads the open descriptor, so it describes the file being read even if its path now leads
// elsewhere. On false, out is untouched.
bool Reader::stamp(FileStamp& out) const
{
    struct stat st;
    if (::fstat(int(handle_), &st) != 0)
        return false;
    out.device = (std::uint64_t(major(st.st_dev)) << 32) | minor(st.st_dev);
    out.inode = st.st_ino;
    out.size = std::int64_t(st.st_size);
    // Adding raw nanoseconds fits only while StampTicksPerSecond is a billion in this build; 5 s
    // and 20 ns then make 5000000020.
    out.modified = std::int64_t(st.st_mtim.tv_sec) * StampTicksPerSecond + st.st_mtim.tv_nsec;
    // Programs can set the modification time back but not the change time, so a rewrite hidden in
    // the first still shows here.
    out.changed = std::int64_t(st.st_ctim.tv_sec) * StampTicksPerSecond + st.st_ctim.tv_nsec;
    return true;
}

std::int64_t stampClockNow()
{
    struct timespec now;
#ifdef CLOCK_REALTIME_COARSE
    // File times come from the coarse clock; a finer reading could run ahead of a write made after it.
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return std::int64_t(now.tv_sec) * StampTicksPerSecond + now.tv_nsec;
#else
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The fraction is dropped: 12.9 s reads as 12 s and so is not ahead of a write made later in
    // that second.
    return std::int64_t(now.tv_sec) * StampTicksPerSecond;
#endif
}

void Reader::dropCache()
{
    ::posix_fadvise(int(handle_), 0, 0, POSIX_FADV_DONTNEED);
}

// The value -1 means closed, which lets open and the destructor call this whether or not a file is
// held.
void Reader::close()
{
    if (handle_ >= 0)
        retryClose(int(handle_));
    handle_ = -1;
}

// A failed close goes unreported here, so call close first and check it when the data matters.
Writer::~Writer()
{
    close();
}

bool Writer::create(const std::string& path)
{
    close();
    // O_EXCL makes an existing name a failure, even a dangling link, so a file already there is
    // never truncated. The umask still narrows 0644.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        noSpace_ = diskFull(errno);
        return false;
    }
    handle_ = fd;
    return true;
}

bool Writer::write(const char* data, std::int64_t size)
{
    const WriteResult result = writeAll(int(handle_), data, size);
    // A successful write leaves noSpace_ as it was, so it says something about a write only after
    // false.
    if (result != WriteResult::Written)
        noSpace_ = result == WriteResult::NoSpace;
    return result == WriteResult::Written;
}

// fdatasync covers the contents and the size needed to read them back, but not the name in the
// folder; flushDirectory on the parent does that.
bool Writer::flush()
{
    for (;;) {
        if (::fdatasync(int(handle_)) == 0)
            return true;
        if (errno != EINTR) {
            noSpace_ = diskFull(errno);
            return false;
        }
    }
}

void Writer::startWriteback()
{
    // The qualifier is needed: inside the class the bare name finds this member, which takes no
    // arguments. Length 0 reaches to the end of the file.
    if (handle_ >= 0)
        Platform::startWriteback(int(handle_), 0, 0);
}

void Writer::dropCache()
{
    ::posix_fadvise(int(handle_), 0, 0, POSIX_FADV_DONTNEED);
}

bool Writer::close()
{
    bool ok = true;
    // close can be the first call to report a delayed write error, so its result counts. Nothing
    // may touch errno before diskFull reads it.
    if (handle_ >= 0)
        ok = retryClose(int(handle_)) == 0;
    if (!ok)
        noSpace_ = diskFull(errno);
    handle_ = -1;
    return ok;
}

bool makeDirectory(const std::string& path)
{
    return ::mkdir(path.c_str(), 0755) == 0;
}

// mkdtemp fills in the six X characters in place and makes the folder with mode 0700, so pattern
// holds the final name afterwards. On failure created keeps its old value.
bool makeUniqueDirectory(const std::string& parent, const std::string& prefix, std::string& created)
{
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return false;
    created = pattern;
    return true;
}

namespace {

// Where the file system has no RENAME_NOREPLACE. Sets errno EEXIST when the target is there.
bool renameNoReplaceByLink(const char* from, const char* to)
{
    struct stat st;
    if (::lstat(from, &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        // link fails with EEXIST in one step when the target is there, which is what prevents
        // replacing it. Directories cannot be hard-linked and take the path below.
        if (::link(from, to) != 0)
            return false;
        if (::unlink(from) != 0) {
            // Removing the new name again may overwrite errno, which renameNoReplace reads, so the
            // first error is kept.
            const int error = errno;
            ::unlink(to);
            errno = error;
            return false;
        }
        return true;
    }
    struct stat target;
    if (::lstat(to, &target) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from, to) == 0;
}

} // namespace

bool renameNoReplace(const std::string& from, const std::string& to, bool& targetExisted)
{
    targetExisted = false;
    bool renamed = false;
#ifdef RENAME_NOREPLACE
    renamed = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
    // Only errors that mean the flag or call is unsupported lead to the fallback; EEXIST goes
    // straight to targetExisted.
    if (!renamed && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP))
        renamed = renameNoReplaceByLink(from.c_str(), to.c_str());
#else
    renamed = renameNoReplaceByLink(from.c_str(), to.c_str());
#endif
    targetExisted = !renamed && errno == EEXIST;
    return renamed;
}

bool renameReplacing(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// Makes names created, renamed or removed in the folder durable; flushing a file alone does not
// secure its entry.
bool flushDirectory(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    retryClose(fd);
    return ok;
}

bool flushFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    retryClose(fd);
    return ok;
}

bool flushDescriptor(int descriptor)
{
    return ::fsync(descriptor) == 0;
}

// Starts writing dirty pages without promising durability: metadata is not covered and errors are
// dropped. A real flush must still follow.
void startWriteback(int descriptor, std::int64_t offset, std::int64_t length)
{
#ifdef __linux__
    ::sync_file_range(descriptor, offset, length, SYNC_FILE_RANGE_WRITE);
#else
    (void)descriptor;
    (void)offset;
    (void)length;
#endif
}

bool flushFileSystem(const std::string& folder)
{
#ifdef __linux__
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::syncfs(fd) == 0;
    retryClose(fd);
    return ok;
#else
    (void)folder;
    return false;
#endif
}

namespace {

// syncfs reports write-back errors from Linux 5.8 on; before, it succeeds whatever was lost.
bool fileSystemFlushReportsErrors()
{
#ifdef __linux__
    // Worked out once, on the first call. Release "5.15.0" gives 5 and 15 and passes, "5.4.0"
    // fails on the minor number, and "6.1" passes on the major alone.
    static const bool reports = [] {
        struct utsname system;
        int major = 0;
        int minor = 0;
        return ::uname(&system) == 0 && std::sscanf(system.release, "%d.%d", &major, &minor) == 2 &&
               (major > 5 || (major == 5 && minor >= 8));
    }();
    return reports;
#else
    return false;
#endif
}

} // namespace

FileSystemFlush::~FileSystemFlush()
{
    if (handle_ >= 0)
        retryClose(int(handle_));
}

// A descriptor reports write-back errors that happen after it was opened, so open this before the
// writes that flush must vouch for. The new folder is opened before the old handle is closed, so a
// failure keeps the old one.
bool FileSystemFlush::open(const std::string& folder)
{
    if (!fileSystemFlushReportsErrors())
        return false;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (handle_ >= 0)
        retryClose(int(handle_));
    handle_ = fd;
    return true;
}

bool FileSystemFlush::flush()
{
#ifdef __linux__
    return handle_ >= 0 && ::syncfs(int(handle_)) == 0;
#else
    return false;
#endif
}

bool removeFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

namespace {

// The mount an entry lives on: the mount id where the kernel tells it (a bind mount of a folder of
// the same file system has the same device), else the device number.
struct MountOf {
    std::uint64_t device = 0;
    std::uint64_t mount = 0;
    bool hasMount = false;
    bool operator==(const MountOf& other) const
    {
        // Mount ids decide only when both sides have one. The same device with ids 30 and 41 is a
        // bind mount and compares unequal.
        return device == other.device && (!hasMount || !other.hasMount || mount == other.mount);
    }
};

bool mountOf(int dirFd, const char* name, MountOf& out)
{
#if defined(STATX_MNT_ID)
    struct statx sx;
    // An empty name asks about dirFd itself, which needs AT_EMPTY_PATH.
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW | (name[0] ? 0 : AT_EMPTY_PATH), STATX_MNT_ID, &sx) == 0) {
        out.device = (std::uint64_t(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
        out.hasMount = (sx.stx_mask & STATX_MNT_ID) != 0;
        out.mount = sx.stx_mnt_id;
        return true;
    }
    if (errno != ENOSYS)
        return false;
#endif
    struct stat st;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW | (name[0] ? 0 : AT_EMPTY_PATH)) != 0)
        return false;
    out.device = std::uint64_t(st.st_dev);
    out.hasMount = false;
    return true;
}

// Works on descriptors of the folders already opened, so a folder swapped for a link while the walk
// runs is refused (O_NOFOLLOW) instead of being followed. A folder on another mount is never entered or
// removed: the walk stops before touching it.
TreeRemoval removeTreeAt(int parentFd, const std::string& name, const std::function<bool()>& mayRemove)
{
    struct stat st;
    // An entry that has already gone counts as removed, so another process deleting it first is no
    // failure.
    if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? TreeRemoval::Removed : TreeRemoval::Failed;
    if (S_ISDIR(st.st_mode)) {
        MountOf parentMount, childMount;
        if (!mountOf(parentFd, "", parentMount) || !mountOf(parentFd, name.c_str(), childMount))
            return TreeRemoval::Failed;
        if (!(parentMount == childMount))
            return TreeRemoval::OtherMount;
        const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return TreeRemoval::Failed;
        // The folder opened must be the one just checked, not one mounted or swapped in since.
        MountOf openedMount;
        struct stat opened;
        if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino ||
            !mountOf(fd, "", openedMount) || !(openedMount == childMount)) {
            retryClose(fd);
            return TreeRemoval::OtherMount;
        }
        // The stream takes over fd and must stay open through the recursion, which reaches the
        // children through dirfd.
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            retryClose(fd);
            return TreeRemoval::Failed;
        }
        std::vector<std::string> children;
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string child = entry->d_name;
            if (child != "." && child != "..")
                children.push_back(child);
        }
        TreeRemoval removed = errno == 0 ? TreeRemoval::Removed : TreeRemoval::Failed;
        // All names are gathered before the first removal, so deleting does not disturb the
        // listing. The first child that is not Removed ends the loop and leaves the rest in place.
        for (std::size_t i = 0; removed == TreeRemoval::Removed && i < children.size(); ++i)
            removed = removeTreeAt(::dirfd(dir), children[i], mayRemove);
        ::closedir(dir);
        if (removed != TreeRemoval::Removed)
            return removed;
    }
    // mayRemove is asked before each single removal, once a folder's children are gone. A refusal
    // ends the whole walk as Failed, and what was removed before stays removed.
    if (!mayRemove() || ::unlinkat(parentFd, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
        return TreeRemoval::Failed;
    return TreeRemoval::Removed;
}

} // namespace

TreeRemoval removeTree(const std::string& path, const std::function<bool()>& mayRemove)
{
    // "a/b/c" splits into "a/b" and "c", "/x" into "/" and "x", and a bare "x" is looked up in the
    // current folder.
    const std::size_t slash = path.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        return TreeRemoval::Failed;
    const TreeRemoval removed = removeTreeAt(parentFd, name, mayRemove);
    retryClose(parentFd);
    return removed;
}

std::int64_t availableBytes(const std::string& path)
{
    struct statvfs sv;
    if (::statvfs(path.c_str(), &sv) != 0)
        return -1;
    // Blocks open to ordinary users times the fragment size: 1000000 blocks of 4096 bytes make
    // 4096000000. The 128-bit product cannot overflow, and the result is capped to the signed
    // range.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(sv.f_bavail) * sv.f_frsize;
    return bytes > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : std::int64_t(bytes);
}

bool onLibraryVolume(const std::string& absolutePath, const std::string& tempFolder)
{
    if (absolutePath.empty() || absolutePath.front() != '/')
        return false;
    // The path must exist, since an absent one has no mount to compare. Both nodes come from
    // inspect, so their mount values are formed alike.
    const Node path = inspect(absolutePath);
    const Node temp = inspect(tempFolder);
    return path.kind != Kind::Absent && path.kind != Kind::Error && temp.kind == Kind::Directory &&
           path.mount == temp.mount;
}

bool samePath(const std::string& a, const std::string& b)
{
    return a == b;
}

std::string persistentFixtureFolder(const std::string& tempFolder)
{
    return tempFolder + "/QEL/v0.4.8-build/Testing/PersistentTransactions";
}

} // namespace Platform
