#include "core/file_ops.h"

#include "core/errors.h"
#include "core/ids.h"
#include "core/platform_files.h"
#include "core/platform_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QSet>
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
        if (chunk == 0) {
            errno = ENOSPC;
            return false;
        }
        p += chunk;
        left -= chunk;
    }
    return true;
}
#endif

// What a failed write met: a full drive (ENOSPC, EDQUOT; ERROR_DISK_FULL) is told apart from other
// failures, with the bytes the file was to hold as far as they are known.
struct WriteOutcome {
    bool noSpace = false;
    qint64 bytes = 0;
};

#ifdef _WIN32
bool diskFull(DWORD error)
{
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}
#else
bool diskFull(int error)
{
    return error == ENOSPC || error == EDQUOT;
}
#endif

QString sizeText(qint64 bytes)
{
    return QLocale(QLocale::English).formattedDataSize(std::max<qint64>(bytes, 1), 1, QLocale::DataSizeSIFormat);
}

} // namespace

NoSpaceError noSpaceFor(const QString& path, qint64 needed)
{
    // The drive gives room in blocks: a file of a few bytes still takes one.
    constexpr qint64 Block = 4096;
    needed = std::max<qint64>(Block, (needed + Block - 1) / Block * Block);
    QString sentence = QStringLiteral("Could not write %1 because the drive is full: it needs at least %2 of free "
                                      "space")
                           .arg(QDir::toNativeSeparators(path), sizeText(needed));
    const qint64 free = freeDiskBytes(QFileInfo(path).absolutePath());
    if (free >= 0)
        sentence += QStringLiteral(" and %1 is free")
                        .arg(QLocale(QLocale::English).formattedDataSize(free, 1, QLocale::DataSizeSIFormat));
    return NoSpaceError(sentence + QStringLiteral(". Free some space on the drive and try again."));
}

namespace {

// Writes the pieces `next` produces to a file that this call has just created; returns false on any failure.
bool writeNewFile(const QString& path, const std::function<bool(QByteArray&)>& next, WriteOutcome& outcome)
{
    QByteArray piece;
    bool more = true;
#ifdef _WIN32
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()), GENERIC_WRITE, 0, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        outcome.noSpace = diskFull(GetLastError());
        return false;
    }
    bool ok = true;
    try {
        while (ok && more) {
            piece.resize(0);
            more = next(piece);
            outcome.bytes += piece.size();
            qint64 offset = 0;
            while (ok && offset < piece.size()) {
                DWORD written = 0;
                const DWORD want = DWORD(std::min<qint64>(piece.size() - offset, 1 << 20));
                ok = !shouldFail(FaultKind::Write) &&
                     WriteFile(h, piece.constData() + offset, want, &written, nullptr) && written == want;
                offset += written;
                if (!ok)
                    outcome.noSpace = diskFull(GetLastError());
            }
        }
    } catch (...) {
        CloseHandle(h);
        throw;
    }
    if (ok && !(!shouldFail(FaultKind::Flush) && FlushFileBuffers(h))) {
        ok = false;
        outcome.noSpace = diskFull(GetLastError());
    }
    ok = CloseHandle(h) && ok;
    return ok;
#else
    const int fd = ::open(nativePath(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        outcome.noSpace = diskFull(errno);
        return false;
    }
    bool ok = true;
    try {
        while (ok && more) {
            piece.resize(0);
            more = next(piece);
            outcome.bytes += piece.size();
            errno = 0;
            ok = writeFully(fd, piece);
            if (!ok)
                outcome.noSpace = diskFull(errno);
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (ok && !(!shouldFail(FaultKind::Flush) && ::fsync(fd) == 0)) {
        ok = false;
        outcome.noSpace = diskFull(errno);
    }
    // Network and some local file systems report a full drive only when the file is closed.
    if (::close(fd) != 0 && ok) {
        ok = false;
        outcome.noSpace = diskFull(errno);
    }
    return ok;
#endif
}

bool writeNewFile(const QString& path, const QByteArray& data, WriteOutcome& outcome)
{
    return writeNewFile(
        path,
        [&data](QByteArray& piece) {
            piece = data;
            return false;
        },
        outcome);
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

// The temporary siblings writeAtomic calls of this process are writing now, so a sweep never takes one.
QMutex inFlightMutex;
QSet<QString> inFlight;

struct InFlightTemporary {
    QString path;
    explicit InFlightTemporary(QString p) : path(std::move(p))
    {
        QMutexLocker lock(&inFlightMutex);
        inFlight.insert(path);
    }
    ~InFlightTemporary()
    {
        QMutexLocker lock(&inFlightMutex);
        inFlight.remove(path);
    }
    InFlightTemporary(const InFlightTemporary&) = delete;
    InFlightTemporary& operator=(const InFlightTemporary&) = delete;
};

constexpr int TemporaryIdLength = 32; // randomId(): lower-case hexadecimal digits
const QString TemporarySuffix = QStringLiteral(".tmp");

// ".<target name>." — what every temporary sibling of writeAtomic(target) starts with.
QString temporaryPrefix(const QString& targetName)
{
    return u'.' + targetName + u'.';
}

bool isTemporaryName(const QString& name, const QString& prefix)
{
    if (name.size() != prefix.size() + TemporaryIdLength + TemporarySuffix.size() || !name.startsWith(prefix) ||
        !name.endsWith(TemporarySuffix))
        return false;
    for (qsizetype i = prefix.size(); i < prefix.size() + TemporaryIdLength; ++i) {
        const char16_t c = name[i].unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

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
    const QString temp = folder + u'/' + temporaryPrefix(info.fileName()) + randomId() + TemporarySuffix;
    const InFlightTemporary writing(temp);
    bool written = false;
    WriteOutcome outcome;
    try {
        written = writeNewFile(temp, next, outcome);
    } catch (...) {
        rawRemove(temp);
        throw;
    }
    if (!written) {
        rawRemove(temp);
        if (outcome.noSpace)
            throw noSpaceFor(path, outcome.bytes);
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

int removeStaleAtomicTemporaries(const QString& targetPath) noexcept
{
    try {
        const QFileInfo info(targetPath);
        const QString prefix = temporaryPrefix(info.fileName());
        const QString folder = info.absolutePath();
        int removed = 0;
        const QStringList names =
            QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& name : names) {
            if (!isTemporaryName(name, prefix))
                continue;
            const QString path = folder + u'/' + name;
            {
                QMutexLocker lock(&inFlightMutex);
                if (inFlight.contains(path))
                    continue;
            }
            // Only an ordinary file: writeAtomic never makes a link or a folder under this name.
            if (entryTypeOr(path, EntryType::Other) == EntryType::File && rawRemove(path))
                ++removed;
        }
        return removed;
    } catch (...) {
        return 0;
    }
}

void createExclusive(const QString& path, const QByteArray& data)
{
    if (entryType(path) != EntryType::Absent)
        throw fileError(QStringLiteral("A file with that name already exists."));
    WriteOutcome outcome;
    if (!writeNewFile(path, data, outcome)) {
        // Only remove what this call created: an existing file would have failed the exclusive open.
        if (entryType(path) == EntryType::File)
            rawRemove(path);
        if (outcome.noSpace)
            throw noSpaceFor(path, data.size());
        throw fileError(QStringLiteral("Could not write the file."));
    }
    try {
        flushDirectory(QFileInfo(path).absolutePath());
    } catch (...) {
        rawRemove(path);
        throw;
    }
}

QString partialSiblingName(const QString& fileName)
{
    return u'.' + fileName + QStringLiteral(".partial");
}

void publishNew(const QString& path, const QByteArray& data)
{
    if (entryType(path) != EntryType::Absent)
        throw fileError(QStringLiteral("A file with that name already exists."));
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    const QString temp = folder + u'/' + partialSiblingName(info.fileName());
    // A sibling of this exact name was left by an interrupted call and never renamed into place.
    const EntryType leftover = entryType(temp);
    if (leftover == EntryType::File)
        removeFile(temp);
    else if (leftover != EntryType::Absent)
        throw fileError(QStringLiteral("Refusing to replace something that is not an ordinary file."));
    WriteOutcome outcome;
    if (!writeNewFile(temp, data, outcome)) {
        if (entryType(temp) == EntryType::File)
            rawRemove(temp);
        if (outcome.noSpace)
            throw noSpaceFor(path, data.size());
        throw fileError(QStringLiteral("Could not write the file."));
    }
    try {
        renamePath(temp, path);
    } catch (...) {
        rawRemove(temp);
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
