#pragma once
#include <QString>

#include <functional>

class QFile;

// What a path names, looked at without following links (lstat; reparse points on Windows).
enum class EntryType { Absent, File, Directory, Link, Other };

// Raises StateError when the type cannot be told for another reason than absence (permission
// denied, a name too long): not knowing is never taken for "something else is there".
EntryType entryType(const QString& path);
// The same, with `fallback` instead of an error; for display-only checks that may not throw.
EntryType entryTypeOr(const QString& path, EntryType fallback) noexcept;

// Opens an ordinary file for reading on `file`: without following a link, without waiting on a FIFO
// or device, and only when the descriptor is the same regular file the type test saw (device and
// inode). False when the path is anything else or was swapped between the two.
bool openRegularFile(const QString& path, QFile& file);
// The same, false also when the type cannot be told; for readers that show nothing on failure.
bool tryOpenRegularFile(const QString& path, QFile& file) noexcept;

// The system-handle form of openRegularFile, for code that reads with the system's own calls. On success
// `handle` holds a descriptor (a HANDLE on Windows) the caller closes; on Windows `allowWriters` lets
// others keep writing to the file while it is open.
enum class RegularOpen { Opened, NotRegular, UnknownType, OpenFailed, Swapped };
#ifdef _WIN32
using NativeFileHandle = void*;
#else
using NativeFileHandle = int;
#endif
RegularOpen openRegularNative(const QString& path, NativeFileHandle& handle, bool allowWriters = true);

// Tests only: runs between a type test and the use of what it saw (the open of openRegularFile, the
// rename of fileops::renamePath), so a test can swap the entry in that window.
void setCheckToUseHookForTesting(std::function<void(const QString& path)> hook);
void runCheckToUseHook(const QString& path);

// Number of hard links of a file (1 for an ordinary file); -1 when it cannot be read.
int hardLinkCount(const QString& path);

// Hands memory the program has freed back to the system where the allocator keeps it otherwise (glibc
// keeps the freed space of every thread's arena); does nothing elsewhere.
void releaseFreedMemory() noexcept;

// The folder holding the fully resolved path of the running executable.
QString executableDirectory();

// Overrides executableDirectory() for tests and tools that run a library elsewhere.
void setExecutableDirectoryForTesting(const QString& folder);
