// The Windows form of the file-system layer (core/platform_file_system.h); core/platform_file_system_posix.cpp
// is the POSIX form. Paths arrive as UTF-8 with '/' separators and are handed to the wide-character calls.
#include "core/platform_file_system.h"

#include <algorithm>
#include <random>

#include <io.h>
#include <windows.h>

namespace Platform {

namespace {

// The first conversion call only measures and the second fills the buffer. Text that is not valid
// UTF-8 gives an empty string, as does an empty path.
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

// The reverse of wide, down to the separators: it measures, converts, then turns each backslash
// into '/', so callers see one form of path on both systems.
std::string narrow(const std::wstring& text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// Reader and Writer keep their handle as an integer; INVALID_HANDLE_VALUE is -1 in that form, the
// same value they use for closed.
HANDLE asHandle(std::intptr_t h)
{
    return reinterpret_cast<HANDLE>(h);
}

bool diskFull(DWORD error)
{
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

// Opens the path itself (a reparse point is opened, never followed).
HANDLE openMetadata(const std::wstring& path)
{
    // Asking only for attributes avoids clashing with the share modes of other open handles.
    // FILE_FLAG_BACKUP_SEMANTICS is required for opening a directory.
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

} // namespace

void closeFile(FileHandle handle)
{
    CloseHandle(handle);
}

void dropCachedPages(FileHandle) {}

// The hint is given at open time instead, by FILE_FLAG_SEQUENTIAL_SCAN in openRegular and
// Reader::open.
void announceSequentialRead(FileHandle) {}

// One call reads at most 1 GiB, because the count must fit a DWORD. The end of the file gives 0
// and a failure -1, as in the POSIX form.
std::int64_t readSome(FileHandle handle, char* buffer, std::int64_t size)
{
    DWORD got = 0;
    if (!ReadFile(handle, buffer, DWORD(std::min<std::int64_t>(size, 1 << 30)), &got, nullptr))
        return -1;
    return got;
}

WriteResult writeAll(FileHandle handle, const char* data, std::int64_t size)
{
    while (size > 0) {
        DWORD written = 0;
        // Capped before the cast, which would otherwise cut off the high bits: a size of exactly 4
        // GiB would become 0.
        const DWORD want = DWORD(std::min<std::int64_t>(size, 1 << 30));
        if (!WriteFile(handle, data, want, &written, nullptr))
            return diskFull(GetLastError()) ? WriteResult::NoSpace : WriteResult::Failed;
        // Without this test a call that succeeds but takes nothing would repeat forever.
        if (written == 0)
            return WriteResult::Failed;
        data += written;
        size -= written;
    }
    return WriteResult::Written;
}

namespace {

// The kind GetFileAttributesExW tells: a reparse point (symbolic link, junction, mount point) is a link.
Kind kindOfAttributes(const std::wstring& path, WIN32_FILE_ATTRIBUTE_DATA& data)
{
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? Kind::Absent : Kind::Error;
    }
    // Tested before the directory bit, since a junction carries both and must count as a link.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return Kind::Link;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return Kind::Directory;
    return Kind::File;
}

} // namespace

Kind kindOf(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    return kindOfAttributes(wide(path), data);
}

RegularOpen openRegular(const std::string& path, FileHandle& handle, bool allowWriters,
                        const std::function<void()>& betweenTestAndOpen)
{
    // The type test reads the entry itself (never a reparse point's target) and notes which file it is,
    // so that what is opened afterwards is known to be that same file.
    const std::wstring w = wide(path);
    BY_HANDLE_FILE_INFORMATION seen;
    {
        // The probe lives in its own block and is closed before the real open; only the identity
        // in seen goes on.
        HANDLE probe = openMetadata(w);
        if (probe == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? RegularOpen::NotRegular
                                                                                    : RegularOpen::UnknownType;
        }
        const bool known = GetFileInformationByHandle(probe, &seen) && GetFileType(probe) == FILE_TYPE_DISK;
        CloseHandle(probe);
        if (!known)
            return RegularOpen::UnknownType;
    }
    // The probe opened the entry itself, so a link shows its reparse attribute here and is refused
    // before anything is read from it.
    if (seen.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        return RegularOpen::NotRegular;
    if (betweenTestAndOpen)
        betweenTestAndOpen();
    // Without allowWriters the open fails while another handle has write access, and new writers
    // are refused until this handle is closed.
    const DWORD share = allowWriters ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : FILE_SHARE_READ;
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return RegularOpen::OpenFailed;
    BY_HANDLE_FILE_INFORMATION info;
    // Volume serial number and file index together identify the file, as device and inode do on
    // POSIX. A different file under the same name, a link or a folder is reported as Swapped.
    if (!GetFileInformationByHandle(h, &info) || GetFileType(h) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
        info.dwVolumeSerialNumber != seen.dwVolumeSerialNumber || info.nFileIndexHigh != seen.nFileIndexHigh ||
        info.nFileIndexLow != seen.nFileIndexLow) {
        CloseHandle(h);
        return RegularOpen::Swapped;
    }
    handle = h;
    return RegularOpen::Opened;
}

// Kind and size come from the attributes, the identity from a second look through a handle. If
// that handle cannot be had, the node keeps its kind and size while device, mount and inode stay
// as Node sets them.
Node inspect(const std::string& path)
{
    Node node;
    const std::wstring w = wide(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    node.kind = kindOfAttributes(w, data);
    if (node.kind == Kind::Absent || node.kind == Kind::Error)
        return node;
    node.size = (std::int64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    HANDLE h = openMetadata(w);
    if (h != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(h, &info)) {
            node.device = info.dwVolumeSerialNumber;
            // The volume serial number serves as both device and mount, so the two cannot differ
            // here.
            node.mount = info.dwVolumeSerialNumber;
            // The two 32-bit halves join into one number: high 1 and low 2 give 0x100000002.
            // Reader::open builds the same value to compare.
            node.inode = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        }
        CloseHandle(h);
    }
    // Access on Windows is the ACL of the user's own temporary folder; ownership is not checked here.
    node.privateToUser = true;
    return node;
}

std::string resolve(const std::string& path)
{
    // Opened without the reparse flag, so links are followed and the handle is on the final
    // target. The path must exist.
    HANDLE h =
        CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), DWORD(buffer.size()), FILE_NAME_NORMALIZED);
    CloseHandle(h);
    // When the buffer is too small the call returns the size it needs, so a value at or above the
    // buffer size is a failure, not a length.
    if (n == 0 || n >= buffer.size())
        return {};
    buffer.resize(n);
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
    // FindExInfoBasic leaves out the short 8.3 names, which are not used here.
    HANDLE h = FindFirstFileExW(wide(folder + "/*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    // Nothing matching the pattern means an empty folder, as in the root of an empty drive, which
    // has no dot entries. Other errors, a missing folder among them, give false.
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(narrow(name));
    } while (FindNextFileW(h, &data));
    // The loop also ends when FindNextFileW fails; only ERROR_NO_MORE_FILES means the listing is
    // complete. It is read before FindClose can change it.
    const bool ok = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(h);
    return ok;
}

Reader::~Reader()
{
    close();
}

// Opens first and then compares the open handle with the node from inspect, so a file exchanged in
// between is refused. On Missing or NotSame no handle is kept, and the earlier file is closed
// already.
Reader::Open Reader::open(const std::string& path, const Node& expected)
{
    close();
    // Shared with writers, as a POSIX open is: a library's database stays open for writing in the
    // program (SQLite shares it for reading and writing) while its generation is read and hashed, and a
    // read-only share would be refused as a sharing violation. A write during the read moves the stamp
    // and the size the callers compare afterwards.
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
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
    return readSome(asHandle(handle_), buffer, size);
}

std::int64_t Reader::size() const
{
    LARGE_INTEGER n;
    return GetFileSizeEx(asHandle(handle_), &n) ? n.QuadPart : -1;
}

// Both queries go to the open handle: the first gives identity and size, the second the change
// time, which the first lacks. On false, out is untouched.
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

// Counts 100-nanosecond ticks since 1601, the unit and origin of the times in Reader::stamp, so
// the two can be compared directly.
std::int64_t stampClockNow()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return std::int64_t((std::uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

// Windows keeps no per-file hint for this; the read-back goes through the cache there.
void Reader::dropCache() {}

// Testing for -1 lets open and the destructor call this with nothing open.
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

bool Writer::create(const std::string& path)
{
    close();
    // Share mode 0 keeps others from opening the file until close. CREATE_NEW fails on an existing
    // name, so nothing is overwritten.
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        noSpace_ = diskFull(GetLastError());
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return true;
}

bool Writer::write(const char* data, std::int64_t size)
{
    const WriteResult result = writeAll(asHandle(handle_), data, size);
    // Changed only by a failure: true for a full disk, false for other causes.
    if (result != WriteResult::Written)
        noSpace_ = result == WriteResult::NoSpace;
    return result == WriteResult::Written;
}

bool Writer::flush()
{
    // Needs the write access that create asked for. The error is read at once, before another call
    // can replace it.
    if (FlushFileBuffers(asHandle(handle_)))
        return true;
    noSpace_ = diskFull(GetLastError());
    return false;
}

void Writer::startWriteback() {}

void Writer::dropCache() {}

// The handle is forgotten even when closing fails, so a second call does nothing and returns true.
// The first result is the one to check.
bool Writer::close()
{
    bool ok = true;
    if (handle_ != -1)
        ok = CloseHandle(asHandle(handle_)) != 0;
    if (!ok)
        noSpace_ = diskFull(GetLastError());
    handle_ = -1;
    return ok;
}

bool makeDirectory(const std::string& path)
{
    return CreateDirectoryW(wide(path).c_str(), nullptr) != 0;
}

// Does by hand what mkdtemp does on POSIX. The creation itself is the test for a free name, so two
// processes cannot both get the same folder.
bool makeUniqueDirectory(const std::string& parent, const std::string& prefix, std::string& created)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        // The alphabet's size includes the closing zero, hence the minus one. Six picks from 62
        // characters give about 57 billion names.
        for (int i = 0; i < 6; ++i)
            name += alphabet[random() % (sizeof alphabet - 1)];
        const std::string path = parent + "/" + name;
        if (CreateDirectoryW(wide(path).c_str(), nullptr)) {
            created = path;
            return true;
        }
        // Only a name already taken is worth another try; an error such as a missing parent would
        // repeat each time.
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return false;
}

bool renameNoReplace(const std::string& from, const std::string& to, bool& targetExisted)
{
    targetExisted = false;
    // Without MOVEFILE_REPLACE_EXISTING an existing target makes the call fail. Copying is not
    // allowed either, so a move of a file to another volume fails.
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    const DWORD error = GetLastError();
    targetExisted = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
    return false;
}

bool renameReplacing(const std::string& from, const std::string& to)
{
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// Does nothing and reports success, so callers shared with POSIX can go on. Both renames here ask
// for MOVEFILE_WRITE_THROUGH themselves.
bool flushDirectory(const std::string&)
{
    return true;
}

bool flushFile(const std::string& path)
{
    // FlushFileBuffers requires write access, though nothing is written. Sharing only for reading
    // makes this fail while another handle has the file open for writing.
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = FlushFileBuffers(h) != 0;
    CloseHandle(h);
    return ok;
}

bool flushDescriptor(int descriptor)
{
    // Takes a C runtime descriptor, not a Windows handle, which is why _commit is used.
    return _commit(descriptor) == 0;
}

void startWriteback(int, std::int64_t, std::int64_t) {}

// False means that nothing was flushed, so it must not be taken as a sign that data is on disk.
bool flushFileSystem(const std::string&)
{
    return false;
}

FileSystemFlush::~FileSystemFlush() = default;

// Refuses at once, so flush below never has a folder to work on.
bool FileSystemFlush::open(const std::string&)
{
    return false;
}

bool FileSystemFlush::flush()
{
    return false;
}

bool removeFile(const std::string& path)
{
    return DeleteFileW(wide(path).c_str()) != 0;
}

namespace {

// Works on full paths, children before their folder. An entry that is already gone counts as
// removed, and the first child that is not Removed ends the walk with the rest left in place.
// OtherMount is not returned here.
TreeRemoval removeTreeAt(const std::string& path, const std::function<bool()>& mayRemove)
{
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return TreeRemoval::Removed;
        return TreeRemoval::Failed;
    }
    const bool directory = attributes & FILE_ATTRIBUTE_DIRECTORY;
    // A junction or directory symbolic link is removed as the link itself, never walked into.
    if (directory && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        std::vector<std::string> children;
        if (!list(path, children))
            return TreeRemoval::Failed;
        for (const std::string& child : children) {
            const TreeRemoval removed = removeTreeAt(path + "/" + child, mayRemove);
            if (removed != TreeRemoval::Removed)
                return removed;
        }
    }
    // Asked again before each file, link or folder; a refusal gives Failed and does not bring back
    // what has gone.
    if (!mayRemove())
        return TreeRemoval::Failed;
    // A directory link carries the directory attribute and so needs RemoveDirectoryW, which takes
    // away the link and leaves its target.
    const BOOL ok = directory ? RemoveDirectoryW(wide(path).c_str()) : DeleteFileW(wide(path).c_str());
    return ok ? TreeRemoval::Removed : TreeRemoval::Failed;
}

} // namespace

TreeRemoval removeTree(const std::string& path, const std::function<bool()>& mayRemove)
{
    return removeTreeAt(path, mayRemove);
}

std::int64_t availableBytes(const std::string& path)
{
    // The folder itself counts the user's quota and a volume mounted there; a folder not made yet is
    // asked about through its drive.
    ULARGE_INTEGER available;
    std::string folder = path;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    // For "D:/new/folder" that does not exist yet, the second call asks about "D:/". The first
    // value available to this user wins, and -1 means both calls failed.
    if (!GetDiskFreeSpaceExW(wide(folder).c_str(), &available, nullptr, nullptr) &&
        !GetDiskFreeSpaceExW(wide(path.substr(0, 3)).c_str(), &available, nullptr, nullptr))
        return -1;
    return available.QuadPart > ULONGLONG(INT64_MAX) ? INT64_MAX : std::int64_t(available.QuadPart);
}

// Looks only at the text: "C:/x" and "c:\x" pass, while "D:/x" and the drive-relative "C:x" do
// not. The path need not exist, and the temporary folder is not used.
bool onLibraryVolume(const std::string& absolutePath, const std::string&)
{
    return absolutePath.size() >= 3 && (absolutePath[0] == 'C' || absolutePath[0] == 'c') && absolutePath[1] == ':' &&
           (absolutePath[2] == '\\' || absolutePath[2] == '/');
}

// Compares without regard to case after wide has evened out the separators, so "C:/Data" equals
// "c:\data". Nothing is looked up on disk: links and ".." parts are not resolved.
bool samePath(const std::string& a, const std::string& b)
{
    const std::wstring wa = wide(a), wb = wide(b);
    return CompareStringOrdinal(wa.c_str(), int(wa.size()), wb.c_str(), int(wb.size()), TRUE) == CSTR_EQUAL;
}

// A fixed place on drive C, which onLibraryVolume accepts; the argument matters only in the POSIX
// form.
std::string persistentFixtureFolder(const std::string&)
{
    return "C:/QEL/v0.4.8-build/Testing/PersistentTransactions";
}

} // namespace Platform
