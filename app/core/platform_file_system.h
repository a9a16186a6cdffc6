#pragma once
// The file-system primitives every file helper of the program sits on: the POSIX and Windows system calls
// behind one interface, with no Qt, so that the Windows branch is cross-compiled and run on its own. The
// Qt-facing helpers (core/platform_files.h, platform_paths.h, file_ops.h, file_stream.h, file_tree.h) and the
// generation helpers are thin wrappers over it. Paths are UTF-8 with '/' separators; every call looks at a
// path without following links. On POSIX "same volume" is the mount id (statx), on Windows the volume serial.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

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
    void dropCache();
    bool close();

private:
    std::intptr_t handle_ = -1;
};

bool makeDirectory(const std::string& path);
// Creates parent + "/" + prefix + six random characters with mode 0700, as mkdtemp does; the name is
// returned in `created`.
bool makeUniqueDirectory(const std::string& parent, const std::string& prefix, std::string& created);

// Renames without ever replacing the target (renameat2 RENAME_NOREPLACE / MoveFileExW without
// MOVEFILE_REPLACE_EXISTING). `targetExisted` tells a refused target apart from other failures.
bool renameNoReplace(const std::string& from, const std::string& to, bool& targetExisted);

// Writes a folder's entries to disk (a no-op on Windows, where renames are written through).
bool flushDirectory(const std::string& folder);

bool removeFile(const std::string& path);

// Bytes an unprivileged user may still write on the volume of `path`; -1 when unknown.
std::int64_t availableBytes(const std::string& path);

// The rule that stands for "drive C": on Windows the absolute path begins with "C:\" (either case);
// on POSIX it lies on the same mount as the system temporary folder.
bool onLibraryVolume(const std::string& absolutePath, const std::string& tempFolder);

// Whether two normalised absolute paths name the same place: letter case is ignored on Windows.
bool samePath(const std::string& a, const std::string& b);

// The persistent fixture folder: C:/QEL/... on Windows, <temp>/QEL/... on POSIX.
std::string persistentFixtureFolder(const std::string& tempFolder);

} // namespace platform
