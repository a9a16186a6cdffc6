/*
 * Resolves and compares paths, measures free space, creates folders, and hashes or copies ordinary
 * files block by block. A copy reads the source once, hashing each block and writing it to a newly
 * created target, then flushes and closes that target and reopens it to hash what was stored. Both
 * digests go back to the caller uncompared. Errors and cancellation leave as exceptions, so small
 * guard structs close the handles and discard an unfinished copy. The flush has to precede the
 * read-back, and the guard for the partial copy has to outlive the handles.
 */
#include "core/platform_paths.h"

#include "core/file_ops.h"
#include "core/hashing.h"
#include "core/platform_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace {

// One read asks for at most 1 << 20 = 1048576 bytes, and cancellation is checked once per block.
// Unbuffered reads on Windows need a length that is a multiple of the sector size, which this is
// for 512 and 4096 byte sectors, so a new value must stay such a multiple.
constexpr qint64 BlockBytes = qint64(1) << 20;

StateError refusedSource()
{
    return StateError(QStringLiteral("Only an ordinary file can be copied or fingerprinted."));
}

StateError readError()
{
    return StateError(QStringLiteral("A file could not be read."));
}

StateError writeError()
{
    return StateError(QStringLiteral("The copy could not be written."));
}

// Returns only for Opened, so code after the call may use the handle. OpenFailed becomes a read
// error, and every other outcome counts as a refusal of the file's kind.
void openedOrThrow(RegularOpen outcome)
{
    if (outcome == RegularOpen::OpenFailed)
        throw readError();
    if (outcome != RegularOpen::Opened)
        throw refusedSource();
}

void checkCancelled(const FileWorkObserver& observer)
{
    // Calling an empty std::function throws std::bad_function_call, so the callback is tested
    // first and an observer without one never cancels.
    if (observer.cancelled && observer.cancelled())
        throw OperationCancelled();
}

void report(const std::function<void(qint64)>& callback, qint64 bytes)
{
    if (callback && bytes > 0)
        callback(bytes);
}

#ifdef _WIN32
std::wstring wide(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// Closes a handle on every path out of a scope.
struct Handle {
    // CreateFileW signals failure with this value and not with null. The struct is passed by
    // reference, since a copy would close the same handle twice.
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

// Page-aligned memory, as unbuffered reads require.
struct AlignedBlock {
    // VirtualAlloc returns null on failure, and the users of this struct test data before reading
    // into it.
    char* data =
        static_cast<char*>(VirtualAlloc(nullptr, SIZE_T(BlockBytes), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ~AlignedBlock()
    {
        if (data)
            VirtualFree(data, 0, MEM_RELEASE);
    }
};

bool diskFull(DWORD error)
{
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

// Opens a regular file for reading without following a reparse point; anything else is refused. Others
// may read it meanwhile but not change it.
void openRegularSource(const QString& path, Handle& handle)
{
    NativeFileHandle h;
    openedOrThrow(openRegularNative(path, h, false));
    // The guard takes the handle over only after openedOrThrow has returned, and from then on
    // closes it.
    handle.h = h;
}

// Hashes an open handle to its end; `unbuffered` reads use whole aligned blocks.
QString hashHandle(HANDLE h, const std::function<void(qint64)>& progress, const FileWorkObserver& observer,
                   qint64& total)
{
    AlignedBlock block;
    if (!block.data)
        throw readError();
    Sha256 hash;
    total = 0;
    for (;;) {
        checkCancelled(observer);
        DWORD n = 0;
        if (!ReadFile(h, block.data, DWORD(BlockBytes), &n, nullptr))
            throw readError();
        // A successful ReadFile with zero bytes marks the end of the file. A file of 2621440 bytes
        // normally arrives as 1048576, 1048576 and 524288 bytes, then 0.
        if (n == 0)
            break;
        // Only the n bytes just read are hashed, because the rest of the block still holds older
        // data after a short read.
        hash.update(block.data, qsizetype(n));
        total += n;
        report(progress, n);
    }
    return hash.finalHex();
}
#else
QByteArray native(const QString& path)
{
    return QFile::encodeName(QDir::toNativeSeparators(path));
}

// Owns a descriptor and closes it at scope end. Zero is a valid descriptor, so -1 marks the empty
// state and the test is fd >= 0.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Opens a regular file for reading. The path is tested first, so a FIFO, socket or device is refused
// without being opened; the opened file must be the same one that was tested.
void openRegularSource(const QString& path, Fd& file)
{
    openedOrThrow(openRegularNative(path, file.fd));
}

// Returns 0 at the end of the file and may return fewer bytes than asked, so callers loop until 0.
// A read interrupted by a signal is repeated and does not count as a failure.
qint64 readSome(int fd, char* buffer, qint64 size)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size_t(size));
        if (n >= 0)
            return n;
        if (errno != EINTR)
            throw readError();
    }
}

QString hashFd(int fd, const std::function<void(qint64)>& progress, const FileWorkObserver& observer, qint64& total)
{
    QByteArray block(int(BlockBytes), Qt::Uninitialized);
    Sha256 hash;
    // The total counts bytes actually read, not a size asked of the file system, so it shows how
    // much data the digest covers.
    total = 0;
    for (;;) {
        checkCancelled(observer);
        const qint64 n = readSome(fd, block.data(), BlockBytes);
        if (n == 0)
            break;
        hash.update(block.constData(), n);
        total += n;
        report(progress, n);
    }
    return hash.finalHex();
}

// Loops because write may accept only part of the data: if 400000 of 1048576 bytes are taken, the
// pointer moves on and 648576 remain. The fault hook is asked before each attempt, including
// retries after a signal.
void writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        if (fileops::shouldFail(fileops::FaultKind::Write))
            throw writeError();
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // An exhausted quota is reported the same way as a full volume.
            if (errno == ENOSPC || errno == EDQUOT)
                throw NoSpaceError();
            throw writeError();
        }
        data += n;
        size -= n;
    }
}
#endif

// Removes the partial copy unless the copy completed.
struct PartialCopy {
    // The destructor deletes only when created is set and kept is not. As created is set after the
    // exclusive creation succeeded, a file that already stood at the destination is not removed.
    QString path;
    bool created = false;
    bool kept = false;
    ~PartialCopy()
    {
        if (created && !kept)
            fileops::discardFile(path);
    }
};

} // namespace

QString resolvedPath(const QString& path)
{
    if (path.isEmpty())
        return QString();
#ifdef _WIN32
    // Access 0 asks for no read or write rights, and the full share mode lets other programs keep
    // the item open. FILE_FLAG_BACKUP_SEMANTICS is what allows a folder to be opened, and links
    // are followed because the open does not ask for the reparse point itself.
    Handle handle;
    handle.h = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (!handle.ok())
        return QString();
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(handle.h, buffer.data(), DWORD(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // When the buffer is too small the call returns the size it needs, so a result at or above the
    // buffer size is a failure too.
    if (n == 0 || n >= buffer.size())
        return QString();
    // The UNC form is tested first because it also starts with the shorter prefix. Its prefix has
    // 8 characters, so \\?\UNC\server\share becomes \\server\share, while dropping 4 characters
    // turns \\?\C:\data into C:\data.
    QString result = QString::fromWCharArray(buffer.data(), int(n));
    // "\\?\C:\..." for drive paths, "\\?\UNC\server\share\..." for network shares.
    if (result.startsWith(QStringLiteral("\\\\?\\UNC\\")))
        result = QStringLiteral("\\\\") + result.mid(8);
    else if (result.startsWith(QStringLiteral("\\\\?\\")))
        result = result.mid(4);
    return QDir::cleanPath(QDir::fromNativeSeparators(result));
#else
    // With a caller's buffer, realpath requires room for PATH_MAX bytes.
    char buffer[PATH_MAX];
    if (!::realpath(native(path).constData(), buffer))
        return QString();
    return QDir::cleanPath(QFile::decodeName(buffer));
#endif
}

// Compares text only: cleanPath folds doubled separators, dots and a trailing slash but resolves
// no links. Two empty texts are equal, so results of resolvedPath that may be empty need a check
// before they come here.
bool samePath(const QString& a, const QString& b)
{
#ifdef _WIN32
    return QString::compare(QDir::cleanPath(a), QDir::cleanPath(b), Qt::CaseInsensitive) == 0;
#else
    return QDir::cleanPath(a) == QDir::cleanPath(b);
#endif
}

bool pathInside(const QString& inner, const QString& outer)
{
    // The added slash stops a match in the middle of a name: /a/bc is not inside /a/b, because it
    // does not start with /a/b/. For the same reason a path is not inside itself. A root already
    // ends in a slash and gets no second one.
    QString base = QDir::cleanPath(outer);
    if (!base.endsWith(u'/'))
        base += u'/';
#ifdef _WIN32
    return QDir::cleanPath(inner).startsWith(base, Qt::CaseInsensitive);
#else
    return QDir::cleanPath(inner).startsWith(base);
#endif
}

std::optional<QString> localPathFromFileUrl(const QUrl& url)
{
    if (url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const QString local = url.toLocalFile();
#ifdef _WIN32
    return QDir::toNativeSeparators(local);
#else
    return local;
#endif
}

qint64 freeDiskBytes(const QString& folder)
{
#ifdef _WIN32
    // The first output is the space available to the calling user, so a per-user quota can make it
    // smaller than the volume's free space.
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(wide(folder).c_str(), &available, nullptr, nullptr))
        return -1;
    return qint64(available.QuadPart);
#else
    struct statvfs info;
    if (::statvfs(native(folder).constData(), &info) != 0)
        return -1;
    // f_bavail leaves out blocks reserved for the superuser and is counted in units of f_frsize:
    // 1000 blocks of 4096 bytes give 4096000. Both factors are widened first so that the product
    // is computed in 64 bits.
    return qint64(info.f_bavail) * qint64(info.f_frsize);
#endif
}

QString hashRegularFile(const QString& path, const FileWorkObserver& observer)
{
    // The hashing helpers must report a byte count, which this caller drops.
    qint64 total = 0;
#ifdef _WIN32
    Handle file;
    openRegularSource(path, file);
    return hashHandle(file.h, observer.read, observer, total);
#else
    Fd file;
    openRegularSource(path, file);
    return hashFd(file.fd, observer.read, observer, total);
#endif
}

VerifiedCopy copyFileVerified(const QString& from, const QString& to, const FileWorkObserver& observer)
{
    VerifiedCopy result;
    // Declared ahead of the file guards so that it is destroyed after them. On Windows the target
    // is opened without sharing and could not be deleted while its handle is open.
    PartialCopy partial{to};
#ifdef _WIN32
    AlignedBlock block;
    if (!block.data)
        throw readError();
    {
        Handle source;
        openRegularSource(from, source);
        Handle target;
        // CREATE_NEW fails when the name is taken, so nothing is overwritten. Share mode 0 keeps
        // other programs out while the copy is written.
        target.h = CreateFileW(wide(to).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (!target.ok())
            throw StateError(QStringLiteral("The copy could not be created."));
        partial.created = true;
        Sha256 hash;
        for (;;) {
            checkCancelled(observer);
            DWORD n = 0;
            if (!ReadFile(source.h, block.data, DWORD(BlockBytes), &n, nullptr))
                throw readError();
            if (n == 0)
                break;
            // The digest is taken from the same buffer that is written, so the source need not be
            // read a second time.
            hash.update(block.data, qsizetype(n));
            DWORD written = 0;
            if (fileops::shouldFail(fileops::FaultKind::Write))
                throw writeError();
            if (!WriteFile(target.h, block.data, n, &written, nullptr) || written != n) {
                if (diskFull(GetLastError()))
                    throw NoSpaceError();
                throw writeError();
            }
            result.sourceBytes += n;
            report(observer.read, n);
        }
        result.sourceSha256 = hash.finalHex();
        if (fileops::shouldFail(fileops::FaultKind::Flush) || !FlushFileBuffers(target.h)) {
            if (diskFull(GetLastError()))
                throw NoSpaceError();
            throw writeError();
        }
    }
    // An unbuffered read goes past the system cache to what the drive holds; where the volume does not
    // allow one, the flushed copy is read through the cache.
    Handle back;
    // The writing handle is closed by now, as its share mode of 0 would make this open fail.
    // Unbuffered reads also need an aligned buffer, which hashHandle allocates.
    back.h = CreateFileW(wide(to).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (!back.ok())
        back.h = CreateFileW(wide(to).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (!back.ok())
        throw readError();
    result.copySha256 = hashHandle(back.h, observer.verified, observer, result.copyBytes);
#else
    QByteArray block(int(BlockBytes), Qt::Uninitialized);
    {
        Fd source;
        openRegularSource(from, source);
        ::posix_fadvise(source.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        Fd target;
        // O_EXCL together with O_CREAT fails on an existing name, even a dangling link. The
        // process umask may take further bits from 0644.
        target.fd = ::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (target.fd < 0) {
            if (errno == ENOSPC || errno == EDQUOT)
                throw NoSpaceError();
            throw StateError(QStringLiteral("The copy could not be created."));
        }
        partial.created = true;
        Sha256 hash;
        for (;;) {
            checkCancelled(observer);
            const qint64 n = readSome(source.fd, block.data(), BlockBytes);
            if (n == 0)
                break;
            hash.update(block.constData(), n);
            writeAll(target.fd, block.constData(), n);
            result.sourceBytes += n;
            report(observer.read, n);
        }
        result.sourceSha256 = hash.finalHex();
        if (fileops::shouldFail(fileops::FaultKind::Flush) || ::fdatasync(target.fd) != 0) {
            if (errno == ENOSPC || errno == EDQUOT)
                throw NoSpaceError();
            throw writeError();
        }
        // Clean pages only can be dropped, hence after the flush.
        ::posix_fadvise(target.fd, 0, 0, POSIX_FADV_DONTNEED);
        // The guard is emptied before the explicit close, so a throw below cannot close the
        // descriptor twice. The result is checked because some file systems report a late write
        // error only here.
        const int fd = target.fd;
        target.fd = -1;
        if (::close(fd) != 0)
            throw writeError();
    }
    Fd back;
    openRegularSource(to, back);
    ::posix_fadvise(back.fd, 0, 0, POSIX_FADV_DONTNEED);
    ::posix_fadvise(back.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Cancellation still works during the read-back and then removes the copy, since kept is not
    // set yet.
    result.copySha256 = hashFd(back.fd, observer.verified, observer, result.copyBytes);
    // The verified copy need not stay in the cache either; the next file's pages are worth more.
    ::posix_fadvise(back.fd, 0, 0, POSIX_FADV_DONTNEED);
#endif
    // Reached once the copy has been read back in full. The digests may still differ, and
    // comparing them is up to the caller.
    partial.kept = true;
    return result;
}

void makeDirectoryExclusive(const QString& path)
{
    // This test gives the clearer message. If an item appears right after it, the create call
    // itself fails on the existing name, so nothing is replaced.
    if (entryType(path) != EntryType::Absent)
        throw StateError(QStringLiteral("A folder cannot be created where another item exists."));
#ifdef _WIN32
    const bool ok = CreateDirectoryW(wide(path).c_str(), nullptr) != 0;
#else
    const bool ok = ::mkdir(native(path).constData(), 0755) == 0;
#endif
    if (!ok)
        throw StateError(QStringLiteral("Could not create a folder."));
}
