/*
 * Implements the file-system primitives twice, once on Win32 calls and once on POSIX calls, with
 * the same results for callers. Work on an existing file starts with inspect(), whose Node records
 * device and inode; Reader::open() then accepts the path only if the opened handle still has that
 * identity. New files go through Writer in the order create, write, flush, close, after which
 * renameNoReplace() and flushDirectory() can put them in place durably. Reader and Writer each own
 * one handle, with -1 meaning none, and release it on destruction or when opened again. Failures
 * come back as return values, not exceptions.
 */
#include "core/platform_file_system.h"

#include <algorithm>
#include <random>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>
#endif

namespace platform {

#ifdef _WIN32

namespace {

// Converts in two passes, first measuring and then filling. Text that is not valid UTF-8 gives an
// empty string instead of a path with substituted characters, which could name a different file.
std::wstring wide(const std::string& path)
{
    std::string native = path;
    std::replace(native.begin(), native.end(), '/', '\\');
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, native.data(), int(native.size()), nullptr, 0);
    std::wstring out(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, native.data(), int(native.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

HANDLE asHandle(std::intptr_t h)
{
    return reinterpret_cast<HANDLE>(h);
}

// Opens the path itself (a reparse point is opened, never followed).
HANDLE openMetadata(const std::wstring& path)
{
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

} // namespace

// Works in two steps: the attributes give kind and size, then a metadata handle gives the
// identity. If that handle cannot be opened, kind and size still stand while device, inode and
// mount stay 0.
Node inspect(const std::string& path)
{
    Node node;
    const std::wstring w = wide(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        node.kind = (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? Kind::Absent : Kind::Error;
        return node;
    }
    // Tested before the directory bit because a junction carries both attributes and must count as
    // a link.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        node.kind = Kind::Link;
    else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        node.kind = Kind::Directory;
    else
        node.kind = Kind::File;
    // The size arrives as two 32-bit halves: high 1 and low 5 make 4294967301. The cast before the
    // shift keeps the high half from being lost.
    node.size = (std::int64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    HANDLE h = openMetadata(w);
    if (h != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(h, &info)) {
            node.device = info.dwVolumeSerialNumber;
            node.mount = info.dwVolumeSerialNumber;
            node.inode = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        }
        CloseHandle(h);
    }
    // Access on Windows is the ACL of the user's own temporary folder; ownership is not checked here.
    node.privateToUser = true;
    return node;
}

// Opens the target without the reparse-point flag, so links are followed here, unlike in
// openMetadata(), and asks the handle for its final path. The path must therefore exist.
std::string resolve(const std::string& path)
{
    HANDLE h =
        CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), DWORD(buffer.size()), FILE_NAME_NORMALIZED);
    CloseHandle(h);
    // On a buffer that is too small the call returns the length it needs, so a result at or above
    // the buffer size is a failure, not a path.
    if (n == 0 || n >= buffer.size())
        return {};
    buffer.resize(n);
    // The UNC form is tested first because it also begins with the shorter prefix.
    // "\\?\UNC\server\share" becomes "\\server\share", and "\\?\C:\x" becomes "C:\x"; narrow()
    // then turns the separators into '/'.
    if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0)
        buffer = L"\\\\" + buffer.substr(8);
    else if (buffer.rfind(L"\\\\?\\", 0) == 0)
        buffer = buffer.substr(4);
    return narrow(buffer);
}

bool list(const std::string& folder, std::vector<std::string>& names)
{
    names.clear();
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileExW(wide(folder + "/*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    // No match at all still counts as a successful, empty listing: a drive root has no "." or ".."
    // entries to be found.
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(narrow(name));
    } while (FindNextFileW(h, &data));
    // The loop ends both at the last entry and on an error, and only the last error tells them
    // apart. It is read before FindClose, which could change it. After a failure, names may hold
    // part of the listing.
    const bool ok = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(h);
    return ok;
}

Reader::~Reader()
{
    close();
}

// The identity is checked on the open handle, not on the path, so a file swapped in after
// inspect() is refused as NotSame. Sharing only reads keeps others from opening the file for
// writing while it is held. Missing stands for every failed open, not just an absent file.
Reader::Open Reader::open(const std::string& path, const Node& expected)
{
    close();
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return Open::Missing;
    BY_HANDLE_FILE_INFORMATION info;
    const bool same = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                      !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
                      info.dwVolumeSerialNumber == expected.device &&
                      ((std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow) == expected.inode;
    if (!same) {
        CloseHandle(h);
        return Open::NotSame;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return Open::Ok;
}

std::int64_t Reader::read(char* buffer, std::int64_t size)
{
    DWORD got = 0;
    // ReadFile takes a 32-bit count, so one call asks for at most 1 GiB; callers must loop until 0
    // instead of expecting the full size.
    if (!ReadFile(asHandle(handle_), buffer, DWORD(std::min<std::int64_t>(size, 1 << 30)), &got, nullptr))
        return -1;
    return got;
}

std::int64_t Reader::size() const
{
    LARGE_INTEGER n;
    return GetFileSizeEx(asHandle(handle_), &n) ? n.QuadPart : -1;
}

// Needs two queries, since the first structure has no change time; out is filled only when both
// succeed.
bool Reader::stamp(FileStamp& out) const
{
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandle(asHandle(handle_), &info) ||
        !GetFileInformationByHandleEx(asHandle(handle_), FileBasicInfo, &basic, sizeof basic))
        return false;
    out.device = info.dwVolumeSerialNumber;
    out.inode = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    out.size = (std::int64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    out.modified = basic.LastWriteTime.QuadPart;
    out.changed = basic.ChangeTime.QuadPart;
    return true;
}

// Gives 100 ns ticks since 1601, the same unit and origin as the times in stamp(), so the two can
// be compared directly.
std::int64_t stampClockNow()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return std::int64_t((std::uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

// Windows keeps no per-file hint for this; the read-back goes through the cache there.
void Reader::dropCache() {}

void Reader::close()
{
    if (handle_ != -1)
        CloseHandle(asHandle(handle_));
    handle_ = -1;
}

Writer::~Writer()
{
    close();
}

// CREATE_NEW makes the existence test and the creation one step, and share mode 0 keeps others
// from opening the file until it is closed.
bool Writer::create(const std::string& path)
{
    close();
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return true;
}

bool Writer::write(const char* data, std::int64_t size)
{
    while (size > 0) {
        DWORD written = 0;
        // The cap keeps a 64-bit size from being cut to 32 bits: 4 GiB would otherwise become 0. A
        // 5 GiB buffer goes out in at least five rounds.
        const DWORD want = DWORD(std::min<std::int64_t>(size, 1 << 30));
        // A call that succeeds but writes nothing counts as failure, or the loop would never end.
        if (!WriteFile(asHandle(handle_), data, want, &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

bool Writer::flush()
{
    return FlushFileBuffers(asHandle(handle_)) != 0;
}

void Writer::dropCache() {}

// The handle is forgotten even when closing fails, so a second close does nothing and returns
// true. The destructor drops the result; a caller who needs it must call close() first.
bool Writer::close()
{
    bool ok = true;
    if (handle_ != -1)
        ok = CloseHandle(asHandle(handle_)) != 0;
    handle_ = -1;
    return ok;
}

bool makeDirectory(const std::string& path)
{
    return CreateDirectoryW(wide(path).c_str(), nullptr) != 0;
}

bool makeUniqueDirectory(const std::string& parent, const std::string& prefix, std::string& created)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        // Subtracting 1 leaves out the string's terminating zero, so the index runs over the 62
        // letters and digits.
        for (int i = 0; i < 6; ++i)
            name += alphabet[random() % (sizeof alphabet - 1)];
        const std::string path = parent + "/" + name;
        if (CreateDirectoryW(wide(path).c_str(), nullptr)) {
            created = path;
            return true;
        }
        // Only a name already taken is worth another draw; a missing parent or denied access would
        // fail all 100 times. On failure, created is left unchanged.
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return false;
}

// Without the replace flag an existing target makes the move fail, and without the copy flag a
// file is not moved to another volume by copying. Write-through is what lets flushDirectory()
// simply return true here.
bool renameNoReplace(const std::string& from, const std::string& to, bool& targetExisted)
{
    targetExisted = false;
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    const DWORD error = GetLastError();
    targetExisted = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
    return false;
}

bool flushDirectory(const std::string&)
{
    return true;
}

bool removeFile(const std::string& path)
{
    return DeleteFileW(wide(path).c_str()) != 0;
}

std::int64_t availableBytes(const std::string& path)
{
    // The first three characters are the drive root, so "C:/data/x" is asked about as "C:\".
    std::string root = path.substr(0, 3);
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(wide(root).c_str(), &available, nullptr, nullptr))
        return -1;
    return available.QuadPart > ULONGLONG(INT64_MAX) ? INT64_MAX : std::int64_t(available.QuadPart);
}

// The length test guards the indexing that follows. The separator is required, so the
// drive-relative "C:data" is refused.
bool onLibraryVolume(const std::string& absolutePath, const std::string&)
{
    return absolutePath.size() >= 3 && (absolutePath[0] == 'C' || absolutePath[0] == 'c') && absolutePath[1] == ':' &&
           (absolutePath[2] == '\\' || absolutePath[2] == '/');
}

// wide() has already unified the separators, so "C:/QEL" and "c:\qel" compare equal.
bool samePath(const std::string& a, const std::string& b)
{
    const std::wstring wa = wide(a), wb = wide(b);
    return CompareStringOrdinal(wa.c_str(), int(wa.size()), wb.c_str(), int(wb.size()), TRUE) == CSTR_EQUAL;
}

std::string persistentFixtureFolder(const std::string&)
{
    return "C:/QEL/v0.4.8-build/Testing/PersistentTransactions";
}

#else // POSIX

namespace {

// Needs a mode read without following links, or the first test could never match. FIFOs, sockets
// and devices end up as Other.
Kind kindOf(mode_t mode)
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

// For kernels without statx: the device stands in for the mount id.
Node inspectWithLstat(const std::string& path)
{
    Node node;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        node.kind = (errno == ENOENT || errno == ENOTDIR) ? Kind::Absent : Kind::Error;
        return node;
    }
    node.kind = kindOf(st.st_mode);
    node.size = std::int64_t(st.st_size);
    // Packs major and minor the same way as the statx branch and Reader::open(), whose comparison
    // depends on it: device 8:1 becomes 0x0000000800000001.
    node.device = (std::uint64_t(major(st.st_dev)) << 32) | minor(st.st_dev);
    node.inode = st.st_ino;
    node.mount = node.device | (std::uint64_t(1) << 63);
    // Mode 0755 passes and 0775 does not; permission for others to read makes no difference.
    node.privateToUser = st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    return node;
}

} // namespace

Node inspect(const std::string& path)
{
    Node node;
    struct statx sx;
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
                STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_SIZE | STATX_MNT_ID, &sx) != 0) {
        // ENOSYS says the kernel lacks the call, not that the path is bad, so the older lookup
        // takes over. Other errors describe the path itself.
        if (errno == ENOSYS)
            return inspectWithLstat(path);
        // ENOTDIR means a parent in the path is not a folder, so nothing can exist there.
        node.kind = (errno == ENOENT || errno == ENOTDIR) ? Kind::Absent : Kind::Error;
        return node;
    }
    node.kind = kindOf(sx.stx_mode);
    node.size = std::int64_t(sx.stx_size);
    node.device = (std::uint64_t(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    node.inode = sx.stx_ino;
    // Kernels before 5.8 give no mount id; the device then stands in for it.
    node.mount = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : (node.device | (std::uint64_t(1) << 63));
    node.privateToUser = sx.stx_uid == ::geteuid() && (sx.stx_mode & (S_IWGRP | S_IWOTH)) == 0;
    return node;
}

std::string resolve(const std::string& path)
{
    // realpath may write up to PATH_MAX bytes, so the buffer must not be made smaller.
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer))
        return {};
    return buffer;
}

bool list(const std::string& folder, std::vector<std::string>& names)
{
    names.clear();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // On success the stream owns the descriptor and closedir releases both; only when this call
    // fails must the descriptor be closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        retryClose(fd);
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
        // readdir returns null both at the end and on an error, setting errno only for the error.
        // It is cleared before each call so that a value left by the string work above is not
        // taken for a read failure.
        errno = 0;
    }
    // Saved before closedir, which may set errno itself.
    const bool ok = errno == 0;
    ::closedir(dir);
    return ok;
}

Reader::~Reader()
{
    close();
}

Reader::Open Reader::open(const std::string& path, const Node& expected)
{
    close();
    // O_NONBLOCK keeps a FIFO without a writer from hanging the open, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. A link at the path fails here and is reported as
    // Missing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return Open::Missing;
    struct stat st;
    // fstat asks about the descriptor already held, so renaming or replacing the path from now on
    // cannot affect the answer.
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
    for (;;) {
        const ssize_t n = ::read(int(handle_), buffer, size_t(size));
        // Returns whatever one call delivered, which may be less than asked; 0 marks the end of
        // the file.
        if (n >= 0)
            return n;
        if (errno != EINTR)
            return -1;
    }
}

std::int64_t Reader::size() const
{
    struct stat st;
    return ::fstat(int(handle_), &st) == 0 ? std::int64_t(st.st_size) : -1;
}

bool Reader::stamp(FileStamp& out) const
{
    struct stat st;
    if (::fstat(int(handle_), &st) != 0)
        return false;
    out.device = (std::uint64_t(major(st.st_dev)) << 32) | minor(st.st_dev);
    out.inode = st.st_ino;
    out.size = std::int64_t(st.st_size);
    // Seconds and nanoseconds merge into one count: 2 s and 5 ns give 2000000005.
    out.modified = std::int64_t(st.st_mtim.tv_sec) * StampTicksPerSecond + st.st_mtim.tv_nsec;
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
    // Drops the fraction so the result stays at or behind the real time: 100.9 s is reported as
    // 100 s.
    return std::int64_t(now.tv_sec) * StampTicksPerSecond;
#endif
}

void Reader::dropCache()
{
    ::posix_fadvise(int(handle_), 0, 0, POSIX_FADV_DONTNEED);
}

void Reader::close()
{
    if (handle_ >= 0)
        retryClose(int(handle_));
    handle_ = -1;
}

Writer::~Writer()
{
    close();
}

bool Writer::create(const std::string& path)
{
    close();
    // O_CREAT with O_EXCL fails if anything is at the path, even a dangling link. The mode is
    // further reduced by the process's umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    handle_ = fd;
    return true;
}

bool Writer::write(const char* data, std::int64_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(int(handle_), data, size_t(std::min<std::int64_t>(size, 1 << 30)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may take only part of the data, so both pointer and remainder advance by what
        // was accepted.
        data += n;
        size -= n;
    }
    return true;
}

// Covers the contents and the length, not the file's name in its folder; a new file also needs
// flushDirectory() on its parent.
bool Writer::flush()
{
    for (;;) {
        if (::fdatasync(int(handle_)) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// Pages not yet written to disk are not dropped by this hint, so it has its full effect only after
// flush().
void Writer::dropCache()
{
    ::posix_fadvise(int(handle_), 0, 0, POSIX_FADV_DONTNEED);
}

bool Writer::close()
{
    bool ok = true;
    if (handle_ >= 0)
        ok = retryClose(int(handle_)) == 0;
    handle_ = -1;
    return ok;
}

bool makeDirectory(const std::string& path)
{
    return ::mkdir(path.c_str(), 0755) == 0;
}

bool makeUniqueDirectory(const std::string& parent, const std::string& prefix, std::string& created)
{
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string and
    // holds the real name afterwards.
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return false;
    created = pattern;
    return true;
}

bool renameNoReplace(const std::string& from, const std::string& to, bool& targetExisted)
{
    targetExisted = false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // errno is read straight after the failed call. Other failures, such as a missing source,
    // leave the flag false.
    targetExisted = errno == EEXIST;
    return false;
}

// On POSIX a new or renamed entry belongs to the folder's own data, so syncing the file alone does
// not secure its name against a power cut.
bool flushDirectory(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    retryClose(fd);
    return ok;
}

bool removeFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

std::int64_t availableBytes(const std::string& path)
{
    struct statvfs sv;
    if (::statvfs(path.c_str(), &sv) != 0)
        return -1;
    // The product is formed in 128 bits so that it cannot overflow before being clamped to
    // INT64_MAX. For example, 1000 free blocks of 4096 bytes give 4096000.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(sv.f_bavail) * sv.f_frsize;
    return bytes > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : std::int64_t(bytes);
}

// Both paths must exist, and the temporary folder must be a real directory and not a link. A link
// at absolutePath is judged by the mount it lies on, not by the one it leads to.
bool onLibraryVolume(const std::string& absolutePath, const std::string& tempFolder)
{
    if (absolutePath.empty() || absolutePath.front() != '/')
        return false;
    const Node path = inspect(absolutePath);
    const Node temp = inspect(tempFolder);
    return path.kind != Kind::Absent && path.kind != Kind::Error && temp.kind == Kind::Directory &&
           path.mount == temp.mount;
}

// Compares bytes, so letter case counts and "/a" differs from "/a/"; callers must normalise first.
bool samePath(const std::string& a, const std::string& b)
{
    return a == b;
}

std::string persistentFixtureFolder(const std::string& tempFolder)
{
    return tempFolder + "/QEL/v0.4.8-build/Testing/PersistentTransactions";
}

#endif

} // namespace platform
