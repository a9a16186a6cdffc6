#pragma once
// What the extraction helper does differently on POSIX and on Windows, with neither Qt nor libzip so
// that the Windows form is cross-compiled and checked on its own. Paths are native: bytes on POSIX,
// UTF-16 on Windows (where '/' and '\' both separate and file calls use the extended-length form, so a
// long photograph name under the temporary folder still fits). Every call that opens or creates a
// path refuses a link (POSIX: O_NOFOLLOW, lstat; Windows: the reparse point itself is opened).
#include <cstddef>
#include <cstdint>
#include <string>

namespace ExtractionPlatform {

#ifdef _WIN32
using NativePath = std::wstring;
#else
using NativePath = std::string;
#endif

// Caps the memory this process may hold, whatever the archive declares (POSIX: RLIMIT_AS; Windows: a
// job object with a per-process memory limit, which this process joins). false when it could not be set.
bool capMemory(std::uint64_t bytes);

// The environment variable `name` in native form (Windows: read as UTF-16, so no character is lost to
// the ANSI code page); false when it is not set.
bool environmentPath(const char* name, NativePath& value);

// A path the helper accepts: POSIX an absolute path; Windows one that begins with the root of drive C
// ("C:\" or "C:/", letter case ignored).
bool acceptedRoot(const NativePath& path);

// `folder` joined with `relative`, an ASCII name with '/' separators (turned into '\' on Windows).
NativePath child(const NativePath& folder, const std::string& relative);

// The archive read at given offsets, opened without following a link; only a regular file opens.
class ArchiveFile {
public:
    ArchiveFile() = default;
    ~ArchiveFile();
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    bool open(const NativePath& path);
    std::uint64_t size() const { return size_; }
    // Exactly `size` bytes at `offset`; false on an error or the end of the file before them.
    bool readAt(std::uint64_t offset, unsigned char* buffer, std::size_t size);
    void close();

private:
    std::intptr_t handle_ = -1;
    std::uint64_t size_ = 0;
};

// Bytes this user may still write on the volume that holds `folder`; false when unknown.
bool availableSpace(const NativePath& folder, std::uint64_t& bytes);

// True for a folder (not a link, junction or other reparse point) with no entries.
bool emptyRealFolder(const NativePath& folder);

// Creates `folder` new: false when anything exists at the path or it cannot be made. On Windows the
// folder it sits in must be a real folder and the new one an empty real folder once made.
bool makeFolderNew(const NativePath& folder);

// An extracted file: created new (an existing file, folder or link at the path is refused), written
// by this process alone, and flushed before it is closed.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool create(const NativePath& path);
    // Writes all of `size` bytes (one chunk of the copy); false on any short or failed write.
    bool write(const char* data, std::size_t size);
    // Sends the data towards the disk and closes the file (Linux: writeback starts and the flush of the
    // whole file system at the end waits for it; other POSIX: fsync; Windows: FlushFileBuffers).
    bool finish();

private:
    std::intptr_t handle_ = -1;
};

// Everything written into `output` and `photos` is on the disk (POSIX: both folders fsync'd, and on
// Linux one syncfs; Windows: each file was flushed by OutputFile::finish and the folder entries are in
// the journal of the volume, so the folders only have to be still real folders).
bool flushExtraction(const NativePath& output, const NativePath& photos);

} // namespace ExtractionPlatform
