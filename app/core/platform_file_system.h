#pragma once
// The file-system primitives every file helper of the program sits on: the POSIX and Windows system calls
// behind one interface, with no Qt, so that the Windows branch is cross-compiled and run on its own. The
// Qt-facing helpers (core/platform_files.h, platform_paths.h, file_ops.h, file_stream.h, file_tree.h) and the
// generation helpers are thin wrappers over it. Paths are UTF-8 with '/' separators; every call looks at a
// path without following links. On POSIX "same volume" is the mount id (statx), on Windows the volume serial.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Platform {

// A system file handle: a descriptor on POSIX, a HANDLE on Windows.
#ifdef _WIN32
using FileHandle = void*;
#else
using FileHandle = int;
#endif

// Closes a handle this layer or openRegularNative (core/platform_files.h) opened.
void closeFile(FileHandle handle);
// Tells the system the cached pages of an open file are not needed (posix_fadvise DONTNEED), so the next
// read comes from the drive; and that a file will be read from start to end. Both do nothing on Windows.
void dropCachedPages(FileHandle handle);
void announceSequentialRead(FileHandle handle);

// Reads up to `size` bytes from an open file, retried when a signal interrupts the call. Bytes read
// (0 at the end), or -1 on a read error.
std::int64_t readSome(FileHandle handle, char* buffer, std::int64_t size);

enum class WriteResult { Written, NoSpace, Failed };
// Writes all `size` bytes to an open file, continuing after partial writes and calls a signal
// interrupted. NoSpace when the drive or the user's quota is full.
WriteResult writeAll(FileHandle handle, const char* data, std::int64_t size);

enum class Kind { Absent, File, Directory, Link, Other, Error };

struct Node {
    Kind kind = Kind::Absent;
    std::int64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t mount = 0;    // mount id (POSIX) or volume serial (Windows)
    bool privateToUser = false; // owned by this user and writable by nobody else
};

Node inspect(const std::string& path);
// The kind alone, from the cheapest call that tells it (lstat; GetFileAttributesExW). Error when it cannot
// be told for another reason than absence (permission denied, a name too long).
Kind kindOf(const std::string& path);

// Opens an ordinary file for reading: without following a link, without waiting on a FIFO or device, and
// only when the handle is the same regular file the type test saw (device and inode on POSIX; on Windows
// the handle itself is checked). `betweenTestAndOpen` runs between the two (a test seam). On Windows
// `allowWriters` lets others keep writing to the file while it is open. The caller closes the handle.
enum class RegularOpen { Opened, NotRegular, UnknownType, OpenFailed, Swapped };
RegularOpen openRegular(const std::string& path, FileHandle& handle, bool allowWriters,
                        const std::function<void()>& betweenTestAndOpen);

// One state of a regular file's content as the file system records it: device, inode (file index on
// Windows), size, and the modification and change times in StampTicksPerSecond units. Any write moves
// the change time, which no user can set back (a rewrite with the old size and modification time
// restored still differs); on Windows the change time is NTFS's ChangeTime.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    bool operator==(const FileStamp&) const = default;
};
#ifdef _WIN32
inline constexpr std::int64_t StampTicksPerSecond = 10000000; // FILETIME: 100 ns since 1601
#else
inline constexpr std::int64_t StampTicksPerSecond = 1000000000;
#endif

// The clock file times are taken from, in stamp units, read so that it is never ahead of the time a
// write made now would record (the kernel's coarse clock; Windows' system time, which NTFS uses).
std::int64_t stampClockNow();

// The path with every link resolved; empty when it cannot be resolved.
std::string resolve(const std::string& path);

// Entry names of a folder (no "." or ".."); false when it cannot be listed.
bool list(const std::string& folder, std::vector<std::string>& names);

// Reads a regular file that must still be the one `expected` describes (device and inode), opened
// without following links and without blocking, so a FIFO or device swapped in is refused at once.
class Reader {
public:
    Reader() = default;
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    enum class Open { Ok, Missing, NotSame };
    Open open(const std::string& path, const Node& expected);
    // Bytes read (0 at end), or -1 on a read error.
    std::int64_t read(char* buffer, std::int64_t size);
    // Size of the open file now.
    std::int64_t size() const;
    // The open file's stamp now; false when the system cannot tell it.
    bool stamp(FileStamp& out) const;
    // Tells the system the cached pages of this file are not needed, so the next read comes from disk.
    void dropCache();
    void close();

private:
    std::intptr_t handle_ = -1;
};

// A file created exclusively (fails when anything exists at the path), without following links.
class Writer {
public:
    Writer() = default;
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool create(const std::string& path);
    bool write(const char* data, std::int64_t size);
    // Data and the file's length reach the disk (fdatasync / FlushFileBuffers).
    bool flush();
    // Asks the system to start writing what was written so far to disk without waiting for it
    // (sync_file_range); only a hint, for a file flushed later with the rest of its file system.
    void startWriteback();
    void dropCache();
    // Some file systems (network ones among them) report a full drive only here.
    bool close();
    // Whether the last call that failed met a full drive or quota (so the caller can say so).
    bool noSpace() const { return noSpace_; }

private:
    std::intptr_t handle_ = -1;
    bool noSpace_ = false;
};

bool makeDirectory(const std::string& path);
// Creates parent + "/" + prefix + six random characters with mode 0700, as mkdtemp does; the name is
// returned in `created`.
bool makeUniqueDirectory(const std::string& parent, const std::string& prefix, std::string& created);

// Renames without ever replacing the target, also one that appears after the caller looked (renameat2
// RENAME_NOREPLACE / MoveFileExW without MOVEFILE_REPLACE_EXISTING). File systems without
// RENAME_NOREPLACE get a hard link and unlink for files, which is just as exclusive, and a plain rename
// for folders, which cannot replace a non-empty folder. `targetExisted` tells a refused target apart
// from other failures.
bool renameNoReplace(const std::string& from, const std::string& to, bool& targetExisted);
// Renames a file over an existing one in one step (rename / MoveFileExW with MOVEFILE_REPLACE_EXISTING
// and MOVEFILE_WRITE_THROUGH).
bool renameReplacing(const std::string& from, const std::string& to);

#ifdef _WIN32
inline constexpr bool FolderFlushNeeded = false;
#else
inline constexpr bool FolderFlushNeeded = true;
#endif
// Writes a folder's entries to disk (a no-op on Windows, where renames are written through). A link at
// the path is flushed as the folder it leads to: a flush changes nothing, and the entries written
// through the link are that folder's.
bool flushDirectory(const std::string& folder);
// Writes a complete regular file (no link followed) to disk, data and metadata.
bool flushFile(const std::string& path);
// Writes a file open on the C runtime descriptor `descriptor` (QFile::handle()) to disk.
bool flushDescriptor(int descriptor);
// Asks the system to start writing a range of a file open on `descriptor` to disk without waiting for
// it; only a hint, a no-op where the system has no such request.
void startWriteback(int descriptor, std::int64_t offset, std::int64_t length);
// Writes everything dirty on the file system holding `folder` to disk in one call (syncfs): far
// cheaper than a flush per file for many fresh files, where the system has such a call.
#ifdef __linux__
inline constexpr bool FileSystemFlushAvailable = true;
#else
inline constexpr bool FileSystemFlushAvailable = false;
#endif
bool flushFileSystem(const std::string& folder);
// The same flush, opened on the file system before the files it is to write out are written, so that
// flush() reports every write-back error met there since open(), also one that another program's flush
// saw first. Only where a file-system flush reports write-back errors at all (Linux 5.8 and later);
// elsewhere open() is false and each file is to be flushed on its own.
class FileSystemFlush {
public:
    FileSystemFlush() = default;
    ~FileSystemFlush();
    FileSystemFlush(const FileSystemFlush&) = delete;
    FileSystemFlush& operator=(const FileSystemFlush&) = delete;

    bool open(const std::string& folder);
    bool flush();

private:
    std::intptr_t handle_ = -1;
};

bool removeFile(const std::string& path);

// Deletes a file, a link or a whole folder tree. Links are removed as links and never followed, at any
// depth. A folder on another mount (a mounted drive, a bind mount; on Windows a junction or mounted
// volume, a reparse point removed as the link itself) is never entered: the walk stops with OtherMount
// before it. `mayRemove` is asked before each removal; false stops the walk there with Failed. What was
// not yet removed stays in place.
enum class TreeRemoval { Removed, Failed, OtherMount };
TreeRemoval removeTree(const std::string& path, const std::function<bool()>& mayRemove);

// Bytes an unprivileged user may still write on the volume of `path`; -1 when unknown.
std::int64_t availableBytes(const std::string& path);

// The rule that stands for "drive C": on Windows the absolute path begins with "C:\" (either case);
// on POSIX it lies on the same mount as the system temporary folder.
bool onLibraryVolume(const std::string& absolutePath, const std::string& tempFolder);

// Whether two normalised absolute paths name the same place: letter case is ignored on Windows.
bool samePath(const std::string& a, const std::string& b);

// The persistent fixture folder: C:/QEL/... on Windows, <temp>/QEL/... on POSIX. Frozen: the
// transactions already stored there are found by this path.
std::string persistentFixtureFolder(const std::string& tempFolder);

} // namespace Platform
