#include "core/platform_paths.h"

#include "core/file_ops.h"
#include "core/hashing.h"
#include "core/platform_file_system.h"
#include "core/platform_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef _WIN32
#include <windows.h>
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

// Closes a file on every path out of a scope.
struct OpenedFile {
    NativeFileHandle handle{};
    bool open = false;
    ~OpenedFile()
    {
        if (open)
            Platform::closeFile(handle);
    }
};

// Opens a regular file for reading. The path is tested first, so a FIFO, socket or device is refused
// without being opened; the opened file must be the same one that was tested. On Windows others may read
// it meanwhile but not change it.
void openRegularSource(const QString& path, OpenedFile& file)
{
    openedOrThrow(openRegularNative(path, file.handle, false));
    file.open = true;
}

// One block of memory for reading, page-aligned as unbuffered reads on Windows require.
struct Block {
#ifdef _WIN32
    char* data =
        static_cast<char*>(VirtualAlloc(nullptr, SIZE_T(BlockBytes), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ~Block()
    {
        if (data)
            VirtualFree(data, 0, MEM_RELEASE);
    }
#else
    QByteArray bytes{int(BlockBytes), Qt::Uninitialized};
    char* data = bytes.data();
#endif
};

// Hashes an open file to its end, reading whole blocks.
QString hashOpenFile(NativeFileHandle handle, char* block, const std::function<void(qint64)>& progress,
                     const FileWorkObserver& observer, qint64& total)
{
    Sha256 hash;
    total = 0;
    for (;;) {
        checkCancelled(observer);
        const qint64 n = Platform::readSome(handle, block, BlockBytes);
        if (n < 0)
            throw readError();
        if (n == 0)
            break;
        hash.update(block, n);
        total += n;
        report(progress, n);
    }
    return hash.finalHex();
}

// Opens the flushed copy so that what the drive holds is read, not the system's cache of it.
void openReadBack(const QString& path, OpenedFile& file)
{
#ifdef _WIN32
    // An unbuffered read goes past the system cache; where the volume does not allow one, the flushed copy
    // is read through the cache.
    const std::wstring wide = QDir::toNativeSeparators(path).toStdWString();
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                        nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw readError();
    file.handle = h;
    file.open = true;
#else
    openRegularSource(path, file);
    Platform::dropCachedPages(file.handle);
    Platform::announceSequentialRead(file.handle);
#endif
}

// Removes the partial copy unless the copy completed.
struct PartialCopy {
    QString path;
    bool created = false;
    bool kept = false;
    ~PartialCopy()
    {
        if (created && !kept)
            FileOps::discardFile(path);
    }
};

[[noreturn]] void throwWriteError(const Platform::Writer& target)
{
    if (target.noSpace())
        throw NoSpaceError();
    throw writeError();
}

} // namespace

QString resolvedPath(const QString& path)
{
    if (path.isEmpty())
        return QString();
    const std::string resolved = Platform::resolve(platformPath(path));
    if (resolved.empty())
        return QString();
    return QDir::cleanPath(fromPlatformPath(resolved));
}

bool samePath(const QString& a, const QString& b)
{
    return Platform::samePath(platformPath(QDir::cleanPath(a)), platformPath(QDir::cleanPath(b)));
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
    return Platform::availableBytes(platformPath(folder));
}

QString hashRegularFile(const QString& path, const FileWorkObserver& observer)
{
    qint64 total = 0;
    OpenedFile file;
    openRegularSource(path, file);
    Block block;
    if (!block.data)
        throw readError();
    return hashOpenFile(file.handle, block.data, observer.read, observer, total);
}

VerifiedCopy copyFileVerified(const QString& from, const QString& to, const FileWorkObserver& observer)
{
    VerifiedCopy result;
    PartialCopy partial{to};
    Block block;
    if (!block.data)
        throw readError();
    {
        OpenedFile source;
        openRegularSource(from, source);
        Platform::announceSequentialRead(source.handle);
        Platform::Writer target;
        if (!target.create(platformPath(to))) {
            if (target.noSpace())
                throw NoSpaceError();
            throw StateError(QStringLiteral("The copy could not be created."));
        }
        partial.created = true;
        Sha256 hash;
        for (;;) {
            checkCancelled(observer);
            const qint64 n = Platform::readSome(source.handle, block.data, BlockBytes);
            if (n < 0)
                throw readError();
            if (n == 0)
                break;
            hash.update(block.data, n);
            if (FileOps::shouldFail(FileOps::FaultKind::Write))
                throw writeError();
            if (!target.write(block.data, n))
                throwWriteError(target);
            result.sourceBytes += n;
            report(observer.read, n);
        }
        result.sourceSha256 = hash.finalHex();
        if (FileOps::shouldFail(FileOps::FaultKind::Flush))
            throw writeError();
        if (!target.flush())
            throwWriteError(target);
        // Clean pages only can be dropped, hence after the flush.
        target.dropCache();
        if (!target.close())
            throw writeError();
    }
    OpenedFile back;
    openReadBack(to, back);
    result.copySha256 = hashOpenFile(back.handle, block.data, observer.verified, observer, result.copyBytes);
    // The verified copy need not stay in the cache either; the next file's pages are worth more.
    Platform::dropCachedPages(back.handle);
    partial.kept = true;
    return result;
}

void makeDirectoryExclusive(const QString& path)
{
    if (entryType(path) != EntryType::Absent)
        throw StateError(QStringLiteral("A folder cannot be created where another item exists."));
    if (!Platform::makeDirectory(platformPath(path)))
        throw StateError(QStringLiteral("Could not create a folder."));
}
