#pragma once
// The Qt-facing side of the file-system layer (core/platform_file_system.h): what a path names, opening
// regular files, folder listings and the running program's folder, with QString paths.
#include "core/platform_file_system.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <string>

class QFile;

// A path in the form the file-system layer takes (the bytes the file system holds on POSIX; UTF-8 with
// '/' separators on Windows), and a path it gives back as text.
std::string platformPath(const QString& path);
QString fromPlatformPath(const std::string& path);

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
using RegularOpen = Platform::RegularOpen;
using NativeFileHandle = Platform::FileHandle;
RegularOpen openRegularNative(const QString& path, NativeFileHandle& handle, bool allowWriters = true);

// Tests only: runs between a type test and the use of what it saw (the open of openRegularFile, the
// rename of FileOps::renamePath), so a test can swap the entry in that window.
void setCheckToUseHookForTesting(std::function<void(const QString& path)> hook);
void runCheckToUseHook(const QString& path);

// The entries of a folder ("." and ".." left out) by the names the file system holds: the bytes readdir
// gives on POSIX, the UTF-16 names FindFirstFileW gives on Windows. A name that does not convert to text
// and back unchanged (bytes that are not UTF-8; an unpaired surrogate on Windows) cannot be reached
// through any path this program builds, so it is never passed over in silence: it is listed in
// `unrepresentable`, written with the offending bytes escaped (`caf\xE9.txt`, `\uD800.txt`).
struct FolderNames {
    QStringList names;
    QStringList unrepresentable;
};
// Throws StateError when the folder cannot be listed (absent, a link, not a folder, unreadable).
FolderNames listFolderNames(const QString& folder);
// The names of listFolderNames, sorted; the first unrepresentable name raises StateError with the text of
// `refusal`, where %1 stands for that entry's path (native separators, escaped bytes).
QStringList listRepresentableNames(const QString& folder, const QString& refusal);
// A raw POSIX name as text: valid UTF-8 as it reads, every other byte as \xHH.
QString escapedFileName(const QByteArray& raw);

// Number of hard links of a file (1 for an ordinary file); -1 when it cannot be read.
int hardLinkCount(const QString& path);

// Hands memory the program has freed back to the system where the allocator keeps it otherwise (glibc
// keeps the freed space of every thread's arena); does nothing elsewhere.
void releaseFreedMemory() noexcept;
// Caps the C library's allocator at `arenas` arenas (glibc otherwise makes up to eight per processor,
// one for nearly every thread, and memory freed in them stays reserved). Called once at startup with
// the thread count of the library decode, so those threads do not contend for one arena; what they
// free is handed back by releaseFreedMemory after each read.
void limitAllocatorArenas(int arenas) noexcept;

// Sets Qt up for threads that end while the program runs, before any regular expression is matched; it
// runs by itself as this code is loaded (a program that loads it later, as the host loads the module,
// does the same itself first). On Windows it turns off the JIT of QRegularExpression: a JIT match leaves a
// thread_local in QtCore whose destructor, under MinGW's emulated TLS, runs after the thread's storage was
// freed. The thread then faults at its end inside winpthreads' key lock, and the next thread key made or
// deleted (at the latest while the process exits) waits on that lock for ever. Does nothing elsewhere.
void prepareQtForWorkerThreads();

// The folder holding the fully resolved path of the running executable.
QString executableDirectory();

// Overrides executableDirectory() for tests and tools that run a library elsewhere.
void setExecutableDirectoryForTesting(const QString& folder);
