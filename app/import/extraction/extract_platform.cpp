/*
 * Gives the extraction helper its memory cap, path handling, archive reads, folder checks and
 * output writes twice over, once on Win32 and once on POSIX, chosen at compile time. Archive bytes
 * come in through positioned reads of a handle already checked to be an ordinary file, and
 * extracted bytes go out through handles that were created exclusively. Both file classes keep the
 * native handle as an integer in which -1 means none, and their destructors close what is still
 * open. The calls for one output run create, write, finish, and flushExtraction comes after the
 * last finish. Failures come back as a bare false, so the caller chooses the message.
 */
#include "extract_platform.h"

#include <algorithm>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace ExtractionPlatform {

#ifdef _WIN32

namespace {

// Handles are stored as std::intptr_t so that the header needs no windows.h; -1 as "none" is also
// the value of INVALID_HANDLE_VALUE.
HANDLE asHandle(std::intptr_t h)
{
    return reinterpret_cast<HANDLE>(h);
}

// Backslashes throughout and, for a path from a drive root, the extended-length form: a photograph
// name of 255 characters inside the temporary folder is longer than MAX_PATH. That form also takes
// "." and ".." literally, so a path cannot climb out of the folder it names.
std::wstring longForm(const std::wstring& path)
{
    std::wstring native = path;
    // The extended-length form skips the usual path normalisation, so a '/' left in it would not
    // separate folders; the conversion has to come before the prefix.
    std::replace(native.begin(), native.end(), L'/', L'\\');
    // C:/out/photos becomes \\?\C:\out\photos. A path without a drive root keeps its short form,
    // because the prefix is valid only before a fully qualified path.
    if (native.size() >= 3 && native[1] == L':' && native[2] == L'\\')
        return L"\\\\?\\" + native;
    return native;
}

bool realFolder(const std::wstring& path)
{
    // The attributes are those of the path itself, so a junction or directory link shows its
    // reparse bit here and not the attributes of its target.
    const DWORD attributes = GetFileAttributesW(longForm(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

} // namespace

bool capMemory(std::uint64_t bytes)
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr)
        return false;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    limits.ProcessMemoryLimit = SIZE_T(bytes);
    // The limit is set before the process joins the job, so it holds from the moment of joining.
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !AssignProcessToJobObject(job, GetCurrentProcess())) {
        CloseHandle(job);
        return false;
    }
    // The handle stays open for the life of the process; the job ends with it.
    return true;
}

bool environmentPath(const char* name, NativePath& value)
{
    // Widens byte by byte, which is right only for an ASCII variable name.
    const std::wstring key(name, name + std::char_traits<char>::length(name));
    for (;;) {
        // Without a buffer the call returns the length including the terminating null, while a
        // successful read below returns it without. The value "C:\a" needs 5 and then gives 4, so
        // n < needed is the sign of a complete read.
        const DWORD needed = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
        if (needed == 0)
            return false;
        std::wstring buffer(needed, L'\0');
        const DWORD n = GetEnvironmentVariableW(key.c_str(), buffer.data(), needed);
        // An empty value also copies 0 characters, so on Windows it is reported as not set.
        if (n == 0)
            return false;
        // Larger than asked for: the variable changed in between, so read it again.
        if (n < needed) {
            buffer.resize(n);
            value = buffer;
            return true;
        }
    }
}

bool acceptedRoot(const NativePath& path)
{
    return path.size() >= 3 && (path[0] == L'C' || path[0] == L'c') && path[1] == L':' &&
           (path[2] == L'\\' || path[2] == L'/');
}

NativePath child(const NativePath& folder, const std::string& relative)
{
    NativePath out = folder + L'\\';
    // The cast to unsigned char keeps a byte above 127 from being sign-extended into an unrelated
    // UTF-16 unit.
    for (const char c : relative)
        out += c == '/' ? L'\\' : wchar_t(static_cast<unsigned char>(c));
    return out;
}

ArchiveFile::~ArchiveFile()
{
    close();
}

bool ArchiveFile::open(const NativePath& path)
{
    // An object may be opened again; closing first keeps the earlier handle from leaking and
    // resets the size.
    close();
    // Sharing allows other readers only, so nobody can open the archive for writing or deleting
    // while this handle is open.
    HANDLE h = CreateFileW(longForm(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    handle_ = reinterpret_cast<std::intptr_t>(h);
    BY_HANDLE_FILE_INFORMATION info;
    // The checks query the open handle rather than the path, so the object checked is the object
    // later read.
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        close();
        return false;
    }
    size_ = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return true;
}

bool ArchiveFile::readAt(std::uint64_t offset, unsigned char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        // The OVERLAPPED structure carries the position of each read, so no separate seek is
        // needed. Offset 5368709120 (5 GiB, 0x140000000) is split into OffsetHigh 1 and Offset
        // 0x40000000.
        OVERLAPPED at{};
        const std::uint64_t position = offset + done;
        at.Offset = DWORD(position & 0xffffffffu);
        at.OffsetHigh = DWORD(position >> 32);
        // ReadFile takes a 32-bit count, so a longer request is served in pieces of at most 1 GiB.
        const DWORD want = DWORD(std::min<std::size_t>(size - done, 1u << 30));
        DWORD n = 0;
        // Reaching the end of the file before `size` bytes are in is a failure, not a short
        // success.
        if (!ReadFile(asHandle(handle_), buffer + done, want, &n, &at) || n == 0)
            return false;
        done += n;
    }
    return true;
}

void ArchiveFile::close()
{
    if (handle_ != -1)
        CloseHandle(asHandle(handle_));
    handle_ = -1;
    size_ = 0;
}

bool availableSpace(const NativePath& folder, std::uint64_t& bytes)
{
    ULARGE_INTEGER available;
    // The first output counts what the calling user may write, quotas included, which can be less
    // than the free space of the volume.
    if (!GetDiskFreeSpaceExW(longForm(folder + L'\\').c_str(), &available, nullptr, nullptr))
        return false;
    bytes = available.QuadPart;
    return true;
}

bool emptyRealFolder(const NativePath& folder)
{
    if (!realFolder(folder))
        return false;
    WIN32_FIND_DATAW data;
    HANDLE h =
        FindFirstFileExW(longForm(folder + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    // The root of an empty volume lists neither "." nor "..", so having found nothing at all also
    // counts as empty.
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    bool empty = true;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..")
            empty = false;
    } while (empty && FindNextFileW(h, &data));
    // The error code has a meaning only when the loop ended in FindNextFileW, and it must be read
    // before FindClose can change it. A listing cut short by another error does not prove the
    // folder empty.
    const bool listed = !empty || GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(h);
    return empty && listed;
}

bool makeFolderNew(const NativePath& folder)
{
    const std::size_t separator = folder.find_last_of(L"\\/");
    // The parent is checked first, because a link there would put the new folder somewhere else.
    if (separator == NativePath::npos || !realFolder(folder.substr(0, separator)))
        return false;
    return CreateDirectoryW(longForm(folder).c_str(), nullptr) && emptyRealFolder(folder);
}

OutputFile::~OutputFile()
{
    // Reached with an open handle when finish was not called; the file is then closed without a
    // flush.
    if (handle_ != -1)
        CloseHandle(asHandle(handle_));
}

bool OutputFile::create(const NativePath& path)
{
    // CREATE_NEW on the reparse point itself: a link at the path, even one whose target is missing,
    // counts as existing and is never followed to create its target.
    HANDLE h = CreateFileW(longForm(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return true;
}

bool OutputFile::write(const char* data, std::size_t size)
{
    std::size_t written = 0;
    while (written < size) {
        const DWORD want = DWORD(std::min<std::size_t>(size - written, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(asHandle(handle_), data + written, want, &n, nullptr) || n == 0)
            return false;
        written += n;
    }
    return true;
}

bool OutputFile::finish()
{
    HANDLE h = asHandle(handle_);
    // Cleared before the close, so that the destructor cannot close the same handle a second time.
    handle_ = -1;
    const bool flushed = FlushFileBuffers(h) != 0;
    // CloseHandle stands first in the condition so that it runs even when the flush failed; either
    // failure makes the result false.
    return CloseHandle(h) != 0 && flushed;
}

bool flushExtraction(const NativePath& output, const NativePath& photos)
{
    return realFolder(photos) && realFolder(output);
}

#else

bool capMemory(std::uint64_t bytes)
{
    // Soft and hard limit are set together, so an unprivileged process cannot raise the cap again.
    // RLIMIT_AS counts address space, so mapped memory falls under it too.
    const rlimit cap{rlim_t(bytes), rlim_t(bytes)};
    return ::setrlimit(RLIMIT_AS, &cap) == 0;
}

bool environmentPath(const char* name, NativePath& value)
{
    const char* text = std::getenv(name);
    if (text == nullptr)
        return false;
    // A variable that is set but empty succeeds here; acceptedRoot then turns the empty path down.
    value = text;
    return true;
}

bool acceptedRoot(const NativePath& path)
{
    return !path.empty() && path[0] == '/';
}

NativePath child(const NativePath& folder, const std::string& relative)
{
    return folder + "/" + relative;
}

ArchiveFile::~ArchiveFile()
{
    close();
}

bool ArchiveFile::open(const NativePath& path)
{
    close();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    handle_ = fd;
    struct stat st {};
    // fstat asks about the open descriptor, so the file checked is the one later read even if the
    // path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close();
        return false;
    }
    size_ = std::uint64_t(st.st_size);
    return true;
}

bool ArchiveFile::readAt(std::uint64_t offset, unsigned char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        // pread takes its own offset and may return fewer bytes than asked; the loop goes on from
        // the first missing byte. A signal before any data arrived (EINTR) is retried, while 0 is
        // the end of the file and fails.
        const ssize_t n = ::pread(int(handle_), buffer + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

void ArchiveFile::close()
{
    if (handle_ != -1)
        ::close(int(handle_));
    handle_ = -1;
    size_ = 0;
}

bool availableSpace(const NativePath& folder, std::uint64_t& bytes)
{
    struct statvfs space {};
    if (::statvfs(folder.c_str(), &space) != 0)
        return false;
    // f_bavail leaves out the blocks reserved for the superuser and is counted in units of
    // f_frsize: 1000 blocks of 4096 bytes give 4096000.
    bytes = std::uint64_t(space.f_bavail) * std::uint64_t(space.f_frsize);
    return true;
}

bool emptyRealFolder(const NativePath& folder)
{
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // The path could change after lstat, so the open itself again insists on a folder that is not
    // a link.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // On success the stream owns the descriptor and closedir closes it; only when fdopendir fails
    // must it be closed here.
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return false;
    }
    bool empty = true;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(listing);
    return empty;
}

bool makeFolderNew(const NativePath& folder)
{
    struct stat existing {};
    // Only ENOENT shows that the path is free. Another error, such as a denied search of the
    // parent, leaves that unknown and counts as a refusal.
    if (::lstat(folder.c_str(), &existing) == 0 || errno != ENOENT)
        return false;
    return ::mkdir(folder.c_str(), 0700) == 0;
}

OutputFile::~OutputFile()
{
    if (handle_ != -1)
        ::close(int(handle_));
}

bool OutputFile::create(const NativePath& path)
{
    // O_EXCL with O_CREAT fails on anything already at the path, a dangling link included; mode
    // 0600 keeps the file to its owner.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    handle_ = fd;
    return true;
}

bool OutputFile::write(const char* data, std::size_t size)
{
    std::size_t written = 0;
    while (written < size) {
        const ssize_t w = ::write(int(handle_), data + written, size - written);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        written += std::size_t(w);
    }
    return true;
}

bool OutputFile::finish()
{
    const int fd = int(handle_);
    // Cleared first, for then the destructor has nothing left to close; a descriptor number can be
    // reused as soon as it is closed.
    handle_ = -1;
#ifdef __linux__
    // Writeback starts now; the one file-system flush at the end waits for all of it, which costs far
    // less than waiting for the disk once per photograph.
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    return ::close(fd) == 0;
#else
    const bool synced = ::fsync(fd) == 0;
    // The close comes first in the condition so that a failed fsync does not leave the descriptor
    // open.
    return ::close(fd) == 0 && synced;
#endif
}

bool flushExtraction(const NativePath& output, const NativePath& photos)
{
    // A folder's entries are flushed separately from the data of its files: without this a fully
    // written file could lack its name after a power loss.
    for (const NativePath& folder : {photos, output}) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0)
            return false;
#ifdef __linux__
        // Every extracted file is on the disk before completion is reported.
        if (folder == output && ::syncfs(fd) != 0)
            return false;
#endif
        ::close(fd);
    }
    return true;
}

#endif

} // namespace ExtractionPlatform
