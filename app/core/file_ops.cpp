#include "core/file_ops.h"

#include "core/errors.h"
#include "core/ids.h"
#include "core/platform_file_system.h"
#include "core/platform_files.h"
#include "core/platform_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QSet>
#include <atomic>
#include <functional>

namespace FileOps {
namespace {
std::atomic<int> armedAt{0};
std::atomic<bool> armedPersistent{false};
std::atomic<int> counter{0};
std::atomic<bool> hit{false};

StateError fileError(const QString& what)
{
    return StateError(what);
}

// Each counted write hands the system at most this much, so a fault can land inside a large file.
constexpr qint64 CountedWriteBytes = qint64(1) << 20;

// What a failed write met: a full drive (ENOSPC, EDQUOT; ERROR_DISK_FULL) is told apart from other
// failures, with the bytes the file was to hold as far as they are known.
struct WriteOutcome {
    bool noSpace = false;
    qint64 bytes = 0;
};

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
    Platform::Writer file;
    if (!file.create(platformPath(path))) {
        outcome.noSpace = file.noSpace();
        return false;
    }
    // A failure the fault hook makes is no full drive, whatever the writer met before.
    bool systemFailed = false;
    bool ok = true;
    try {
        while (ok && more) {
            piece.resize(0);
            more = next(piece);
            outcome.bytes += piece.size();
            for (qint64 offset = 0; ok && offset < piece.size(); offset += CountedWriteBytes) {
                ok = !shouldFail(FaultKind::Write);
                systemFailed =
                    ok && !file.write(piece.constData() + offset, std::min(CountedWriteBytes, piece.size() - offset));
                ok = ok && !systemFailed;
            }
        }
    } catch (...) {
        file.close();
        throw;
    }
    if (ok) {
        ok = !shouldFail(FaultKind::Flush);
        systemFailed = ok && !file.flush();
        ok = ok && !systemFailed;
    }
    if (!file.close() && ok) {
        ok = false;
        systemFailed = true;
    }
    outcome.noSpace = systemFailed && file.noSpace();
    return ok;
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

// Frozen: the sweep recognises temporaries an earlier run left by this form of name
// (".<target name>.<32 hexadecimal digits>.tmp"), so the siblings already on disk depend on it.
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
    return Platform::removeFile(platformPath(path));
}
} // namespace

void armFault(int nth, bool persistent)
{
    // armedAt is stored last: starting from a disarmed state, no operation is counted before the
    // counter and the hit flag are reset.
    counter = 0;
    hit = false;
    armedPersistent = persistent;
    armedAt = nth;
}

void disarmFault()
{
    // The counter and the hit flag are kept, so a test can still read them after disarming.
    armedAt = 0;
    armedPersistent = false;
}

bool faultWasHit()
{
    return hit;
}
int countedOperations()
{
    // Operations count only while a fault is armed. Arming at a number that is never reached
    // therefore counts a whole run without failing anything.
    return counter;
}

bool shouldFail(FaultKind)
{
    const int at = armedAt.load();
    if (at <= 0)
        return false;
    const int n = ++counter;
    // With a fault armed at 3, operations 1 and 2 pass and 3 fails; operation 4 passes again if
    // the fault is transient and fails if it is persistent. The kind of operation plays no part.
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
    const bool renamed =
        !shouldFail(FaultKind::Rename) && Platform::renameReplacing(platformPath(temp), platformPath(path));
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

// Frozen: a sibling of this name left by an interrupted write is recognised and never taken for
// evidence; files already on disk depend on it.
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
    // The fault is asked first, so a simulated failure leaves the file in place.
    if (shouldFail(FaultKind::Remove) || !rawRemove(path))
        throw fileError(QStringLiteral("Could not remove the file."));
}

void discardFile(const QString& path) noexcept
{
    // Only an ordinary file is deleted, and the result is ignored, so this can be called from
    // destructors and error paths.
    if (entryTypeOr(path, EntryType::Other) == EntryType::File)
        rawRemove(path);
}

void renamePath(const QString& from, const QString& to)
{
    if (entryType(to) != EntryType::Absent)
        throw fileError(QStringLiteral("The rename target already exists."));
    runCheckToUseHook(to);
    bool targetAppeared = false;
    const bool ok = !shouldFail(FaultKind::Rename) &&
                    Platform::renameNoReplace(platformPath(from), platformPath(to), targetAppeared);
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
    // Windows writes renames through, so there is nothing to flush nor a flush to fail there.
    if (!Platform::FolderFlushNeeded)
        return;
    if (shouldFail(FaultKind::Flush) || !Platform::flushDirectory(platformPath(folder)))
        throw fileError(QStringLiteral("Could not flush the folder to disk."));
}

void makeDirectories(const QString& folder)
{
    // Cleaning drops a trailing slash; with "/a/b/" the parent would otherwise come out as "/a/b"
    // itself.
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    switch (entryType(clean)) {
    case EntryType::Directory: return;
    case EntryType::Absent: break;
    default: throw fileError(QStringLiteral("A folder cannot be created where another item exists."));
    }
    const QString parent = QFileInfo(clean).absolutePath();
    // The recursion creates the outermost missing folder first and stops at the root, which is its
    // own parent.
    if (parent != clean)
        makeDirectories(parent);
    // A failed mkdir is accepted if the folder exists by now, for example because another process
    // created it in between.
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
    // readAll can return the part it got before an error, so the error state decides whether the
    // data is complete.
    if (file.error() != QFileDevice::NoError)
        throw fileError(QStringLiteral("The file could not be read."));
    return data;
}

} // namespace FileOps
