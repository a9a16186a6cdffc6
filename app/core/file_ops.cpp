#include "core/file_ops.h"

#include "core/errors.h"
#include "core/ids.h"
#include "core/platform_files.h"

#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <functional>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fileops {
namespace {
std::atomic<int> armedAt{0};
std::atomic<bool> armedPersistent{false};
std::atomic<int> counter{0};
std::atomic<bool> hit{false};

[[maybe_unused]] QByteArray nativePath(const QString& path) // the POSIX calls' form of a path
{
    return QFile::encodeName(QDir::toNativeSeparators(path));
}

StateError fileError(const QString& what)
{
    return StateError(what);
}

#ifndef _WIN32
bool writeFully(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        if (shouldFail(FaultKind::Write))
            return false;
        const ssize_t chunk = ::write(fd, p, size_t(std::min<qint64>(left, 1 << 20)));
        if (chunk < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += chunk;
        left -= chunk;
    }
    return true;
}
#endif

// Writes the pieces `next` produces to a file that this call has just created; returns false on any failure.
bool writeNewFile(const QString& path, const std::function<bool(QByteArray&)>& next)
{
    QByteArray piece;
    bool more = true;
#ifdef _WIN32
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()), GENERIC_WRITE, 0, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool ok = true;
    try {
        while (ok && more) {
            piece.resize(0);
            more = next(piece);
            qint64 offset = 0;
            while (ok && offset < piece.size()) {
                DWORD written = 0;
                const DWORD want = DWORD(std::min<qint64>(piece.size() - offset, 1 << 20));
                ok = !shouldFail(FaultKind::Write) &&
                     WriteFile(h, piece.constData() + offset, want, &written, nullptr) && written == want;
                offset += written;
            }
        }
    } catch (...) {
        CloseHandle(h);
        throw;
    }
    ok = ok && !shouldFail(FaultKind::Flush) && FlushFileBuffers(h);
    ok = CloseHandle(h) && ok;
    return ok;
#else
    const int fd = ::open(nativePath(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    try {
        while (ok && more) {
            piece.resize(0);
            more = next(piece);
            ok = writeFully(fd, piece);
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    ok = ok && !shouldFail(FaultKind::Flush) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    return ok;
#endif
}

bool writeNewFile(const QString& path, const QByteArray& data)
{
    return writeNewFile(path, [&data](QByteArray& piece) {
        piece = data;
        return false;
    });
}

#ifndef _WIN32
// A rename that never replaces what appeared at the target after the caller looked (errno EEXIST).
// File systems without RENAME_NOREPLACE get a hard link and unlink for files, which is just as
// exclusive, and a plain rename for folders, which cannot replace a non-empty folder.
bool renameNoReplace(const QByteArray& from, const QByteArray& to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
#endif
    struct stat st;
    if (::lstat(from.constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        if (::link(from.constData(), to.constData()) != 0)
            return false;
        if (::unlink(from.constData()) != 0) {
            const int error = errno;
            ::unlink(to.constData());
            errno = error;
            return false;
        }
        return true;
    }
    struct stat target;
    if (::lstat(to.constData(), &target) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.constData(), to.constData()) == 0;
}
#endif

bool rawRemove(const QString& path)
{
#ifdef _WIN32
    return DeleteFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16())) != 0;
#else
    return ::unlink(nativePath(path).constData()) == 0;
#endif
}
} // namespace

void armFault(int nth, bool persistent)
{
    counter = 0;
    hit = false;
    armedPersistent = persistent;
    armedAt = nth;
}

void disarmFault()
{
    armedAt = 0;
    armedPersistent = false;
}

bool faultWasHit()
{
    return hit;
}
int countedOperations()
{
    return counter;
}

bool shouldFail(FaultKind)
{
    const int at = armedAt.load();
    if (at <= 0)
        return false;
    const int n = ++counter;
    if (n == at || (armedPersistent && n > at)) {
        hit = true;
        return true;
    }
    return false;
}

void writeAtomic(const QString& path, const QByteArray& data)
{
    writeAtomic(path, [&data](QByteArray& piece) {
        piece = data;
        return false;
    });
}

void writeAtomic(const QString& path, const std::function<bool(QByteArray& piece)>& next)
{
    const EntryType existing = entryType(path);
    if (existing != EntryType::Absent && existing != EntryType::File)
        throw fileError(QStringLiteral("Refusing to replace something that is not an ordinary file."));
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    const QString temp = folder + QStringLiteral("/.") + info.fileName() + QStringLiteral(".") + randomId() +
                         QStringLiteral(".tmp");
    bool written = false;
    try {
        written = writeNewFile(temp, next);
    } catch (...) {
        rawRemove(temp);
        throw;
    }
    if (!written) {
        rawRemove(temp);
        throw fileError(QStringLiteral("Could not write the file safely."));
    }
    bool renamed = false;
    if (!shouldFail(FaultKind::Rename)) {
#ifdef _WIN32
        renamed = MoveFileExW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(temp).utf16()),
                              reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
        renamed = ::rename(nativePath(temp).constData(), nativePath(path).constData()) == 0;
#endif
    }
    if (!renamed) {
        rawRemove(temp);
        throw fileError(QStringLiteral("Could not replace the file safely."));
    }
    flushDirectory(folder);
}

void createExclusive(const QString& path, const QByteArray& data)
{
    if (entryType(path) != EntryType::Absent)
        throw fileError(QStringLiteral("A file with that name already exists."));
    if (!writeNewFile(path, data)) {
        // Only remove what this call created: an existing file would have failed the exclusive open.
        if (entryType(path) == EntryType::File)
            rawRemove(path);
        throw fileError(QStringLiteral("Could not write the file."));
    }
    try {
        flushDirectory(QFileInfo(path).absolutePath());
    } catch (...) {
        rawRemove(path);
        throw;
    }
}

void removeFile(const QString& path, bool allowAbsent)
{
    const EntryType type = entryType(path);
    if (type == EntryType::Absent) {
        if (allowAbsent)
            return;
        throw fileError(QStringLiteral("The file to remove does not exist."));
    }
    if (type == EntryType::Directory)
        throw fileError(QStringLiteral("Refusing to remove a folder as a file."));
    if (shouldFail(FaultKind::Remove) || !rawRemove(path))
        throw fileError(QStringLiteral("Could not remove the file."));
}

void discardFile(const QString& path) noexcept
{
    if (entryTypeOr(path, EntryType::Other) == EntryType::File)
        rawRemove(path);
}

void renamePath(const QString& from, const QString& to)
{
    if (entryType(to) != EntryType::Absent)
        throw fileError(QStringLiteral("The rename target already exists."));
    runCheckToUseHook(to);
    bool ok = false;
    bool targetAppeared = false;
    if (!shouldFail(FaultKind::Rename)) {
#ifdef _WIN32
        // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing target.
        ok = MoveFileExW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(from).utf16()),
                         reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(to).utf16()), MOVEFILE_WRITE_THROUGH) != 0;
        targetAppeared = !ok && (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS);
#else
        ok = renameNoReplace(nativePath(from), nativePath(to));
        targetAppeared = !ok && errno == EEXIST;
#endif
    }
    if (targetAppeared)
        throw fileError(QStringLiteral("The rename target already exists."));
    if (!ok)
        throw fileError(QStringLiteral("Could not rename the file or folder."));
    flushDirectory(QFileInfo(to).absolutePath());
    if (QFileInfo(from).absolutePath() != QFileInfo(to).absolutePath())
        flushDirectory(QFileInfo(from).absolutePath());
}

void flushDirectory(const QString& folder)
{
#ifdef _WIN32
    Q_UNUSED(folder);
#else
    if (shouldFail(FaultKind::Flush))
        throw fileError(QStringLiteral("Could not flush the folder to disk."));
    const int fd = ::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw fileError(QStringLiteral("Could not flush the folder to disk."));
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    if (!ok)
        throw fileError(QStringLiteral("Could not flush the folder to disk."));
#endif
}

void makeDirectories(const QString& folder)
{
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    switch (entryType(clean)) {
    case EntryType::Directory: return;
    case EntryType::Absent: break;
    default: throw fileError(QStringLiteral("A folder cannot be created where another item exists."));
    }
    const QString parent = QFileInfo(clean).absolutePath();
    if (parent != clean)
        makeDirectories(parent);
    if (!QDir().mkdir(clean) && entryType(clean) != EntryType::Directory)
        throw fileError(QStringLiteral("Could not create a folder."));
}

QByteArray readFile(const QString& path, qint64 maxBytes)
{
    QFile file;
    if (!openRegularFile(path, file))
        throw fileError(QStringLiteral("The file to read is missing or is not an ordinary file."));
    if (file.size() > maxBytes)
        throw fileError(QStringLiteral("The file is too large to read."));
    // readAll grows with what is actually there; the limit is checked again on the bytes read.
    QByteArray data = file.readAll();
    if (data.size() > maxBytes)
        throw fileError(QStringLiteral("The file is too large to read."));
    if (file.error() != QFileDevice::NoError)
        throw fileError(QStringLiteral("The file could not be read."));
    return data;
}

} // namespace fileops
