/*
 * Writes a new file piece by piece, opens files for reading and flushes finished files to disk,
 * reporting failures as StateError. A writer's file stays on disk only once commit() has set
 * committed_. Until then a failed write, seek or commit discards it before throwing, and the
 * destructor discards whatever was never committed. Writes and flushes pass the shared fault hook
 * first.
 */
#include "core/file_stream.h"

#include "core/errors.h"
#include "core/file_ops.h"
#include "core/platform_file_system.h"
#include "core/platform_files.h"
#include "core/platform_paths.h"

#include <QStringList>

namespace FileOps {
namespace {
bool syncHandle(QFile& file)
{
    // The first flush moves Qt's buffer to the system; without it the second would miss those
    // bytes.
    return file.flush() && Platform::flushDescriptor(file.handle());
}
} // namespace

NewFileWriter::NewFileWriter(const QString& path) : path_(path), file_(path)
{
    // Throwing here means the destructor never runs, so the file already at this path is not
    // removed.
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
        // A write of 2.5 MiB becomes three counted operations, of 1, 1 and 0.5 MiB.
        const qint64 chunk = std::min<qint64>(size, qint64(1) << 20);
        if (shouldFail(FaultKind::Write) || file_.write(data, chunk) != chunk) {
            // Qt reports a full drive (ENOSPC, ERROR_DISK_FULL) as a resource error.
            const bool full = file_.error() == QFileDevice::ResourceError;
            // Here size still includes the failed piece: 3 MiB failing on its second piece needs 1
            // + 2 = 3 MiB. It is read before discard(), since closing resets the position.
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
    // The system can only start on bytes it already has, so Qt's buffer is emptied first.
    if (!file_.isOpen() || length <= 0 || !file_.flush())
        return;
    Platform::startWriteback(file_.handle(), offset, length);
}

void NewFileWriter::commit(bool sync)
{
    if (committed_)
        return;
    // A discarded writer is no longer open, so committing it throws.
    bool ok = file_.isOpen();
    if (ok && sync)
        ok = !shouldFail(FaultKind::Flush) && syncHandle(file_);
    if (ok) {
        ok = file_.flush();
        file_.close();
        // Checked after closing, so an error that appears only at close still fails the commit.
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
    // syncfs writes out everything dirty on the file system, which only pays off for many files.
    if (!Platform::FileSystemFlushAvailable || paths.size() < 64) {
        for (const QString& path : paths)
            flushFile(path);
        return;
    }
    // One counted operation covers the whole batch, while 63 files flushed singly count as 63.
    if (shouldFail(FaultKind::Flush) || !Platform::flushFileSystem(platformPath(folder)))
        throw StateError(QStringLiteral("Could not flush the files to disk."));
}

void flushFile(const QString& path)
{
    if (shouldFail(FaultKind::Flush))
        throw StateError(QStringLiteral("Could not flush the file to disk."));
    if (entryType(path) != EntryType::File || !Platform::flushFile(platformPath(path)))
        throw StateError(QStringLiteral("Could not flush the file to disk."));
}

} // namespace FileOps
