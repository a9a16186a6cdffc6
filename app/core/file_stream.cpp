#include "core/file_stream.h"

#include "core/errors.h"
#include "core/file_ops.h"
#include "core/platform_files.h"
#include "core/platform_paths.h"

#include <QStringList>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fileops {
namespace {
bool syncHandle(QFile& file)
{
    if (!file.flush())
        return false;
#ifdef _WIN32
    return _commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}
} // namespace

NewFileWriter::NewFileWriter(const QString& path) : path_(path), file_(path)
{
    if (entryType(path) != EntryType::Absent)
        throw StateError(QStringLiteral("A file with that name already exists."));
    // NewOnly opens with O_EXCL, which also refuses a link standing at the path.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw StateError(QStringLiteral("Could not create the file."));
}

NewFileWriter::~NewFileWriter()
{
    if (!committed_)
        discard();
}

void NewFileWriter::write(const char* data, qint64 size)
{
    if (committed_ || !file_.isOpen())
        throw StateError(QStringLiteral("Could not write the file."));
    while (size > 0) {
        const qint64 chunk = std::min<qint64>(size, qint64(1) << 20);
        if (shouldFail(FaultKind::Write) || file_.write(data, chunk) != chunk) {
            // Qt reports a full drive (ENOSPC, ERROR_DISK_FULL) as a resource error.
            const bool full = file_.error() == QFileDevice::ResourceError;
            const qint64 needed = file_.pos() + size;
            discard();
            if (full)
                throw noSpaceFor(path_, needed);
            throw StateError(QStringLiteral("Could not write the file."));
        }
        data += chunk;
        size -= chunk;
    }
}

void NewFileWriter::seek(qint64 offset)
{
    if (!file_.isOpen() || !file_.seek(offset)) {
        discard();
        throw StateError(QStringLiteral("Could not write the file."));
    }
}

qint64 NewFileWriter::position() const
{
    return file_.pos();
}

void NewFileWriter::startWriteback(qint64 offset, qint64 length)
{
    if (!file_.isOpen() || length <= 0 || !file_.flush())
        return;
#ifdef __linux__
    ::sync_file_range(file_.handle(), offset, length, SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
#endif
}

void NewFileWriter::commit(bool sync)
{
    if (committed_)
        return;
    bool ok = file_.isOpen();
    if (ok && sync)
        ok = !shouldFail(FaultKind::Flush) && syncHandle(file_);
    if (ok) {
        ok = file_.flush();
        file_.close();
        ok = ok && file_.error() == QFileDevice::NoError;
    }
    if (!ok) {
        const bool full = file_.error() == QFileDevice::ResourceError;
        const qint64 needed = file_.size();
        discard();
        if (full)
            throw noSpaceFor(path_, needed);
        throw StateError(QStringLiteral("Could not flush the file to disk."));
    }
    committed_ = true;
}

void NewFileWriter::discard() noexcept
{
    if (file_.isOpen())
        file_.close();
    if (!committed_)
        discardFile(path_);
}

void openForReading(QFile& file, const QString& path)
{
    if (entryType(path) != EntryType::File)
        throw StateError(QStringLiteral("The file to read is missing or is not an ordinary file."));
    file.setFileName(path);
    if (!openRegularFile(path, file))
        throw StateError(QStringLiteral("The file could not be read."));
}

void flushFiles(const QString& folder, const QStringList& paths)
{
#ifdef __linux__
    // syncfs writes out everything dirty on the file system, which only pays off for many files.
    if (paths.size() < 64) {
        for (const QString& path : paths)
            flushFile(path);
        return;
    }
    if (shouldFail(FaultKind::Flush))
        throw StateError(QStringLiteral("Could not flush the files to disk."));
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::syncfs(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        throw StateError(QStringLiteral("Could not flush the files to disk."));
#else
    Q_UNUSED(folder);
    for (const QString& path : paths)
        flushFile(path);
#endif
}

void flushFile(const QString& path)
{
    if (shouldFail(FaultKind::Flush))
        throw StateError(QStringLiteral("Could not flush the file to disk."));
    if (entryType(path) != EntryType::File)
        throw StateError(QStringLiteral("Could not flush the file to disk."));
#ifdef _WIN32
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool ok = h != INVALID_HANDLE_VALUE && FlushFileBuffers(h);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
#else
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
#endif
    if (!ok)
        throw StateError(QStringLiteral("Could not flush the file to disk."));
}

} // namespace fileops
