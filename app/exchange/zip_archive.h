#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

#include "core/errors.h"

// A small layer over libzip for the exchange bundles. Archives are read from and written to files
// through sources of our own, so reads never follow a link, writes go to an exclusively created file
// through the fault hook of core/file_ops.h and are flushed to disk, and nothing holds a whole
// archive in memory.

// Raised when an entry's data cannot be read back as declared (read error, CRC mismatch, encryption).
class ZipDataError : public FormatError {
public:
    using FormatError::FormatError;
};

// What the central directory says about one entry. Nothing here is trusted: readers compare it with
// what they actually read.
struct ZipEntryInfo {
    qint64 index = 0;
    QByteArray name; // raw bytes, as stored (all of them, a NUL byte included)
    // Where the record's local header lies, and whether that header names the same entry: two records
    // that share one entry's data, or a record whose data is another entry's, are told apart here.
    qint64 localHeaderOffset = -1;
    bool localNameMatches = false;
    qint64 declaredSize = 0;
    bool encrypted = false;
    // A folder (the name ends with "/" or a Unix folder mode), a regular file, or anything else a Unix
    // archiver can record (symbolic links, devices).
    enum class Kind { File, Directory, Other };
    Kind kind = Kind::File;
};

class ZipReader {
public:
    // Opens the archive at `path` (an ordinary file, never through a link). Raises FormatError
    // "The file is not a readable ZIP archive." when libzip cannot read it.
    explicit ZipReader(const QString& path);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    qint64 fileSize() const;
    qint64 entryCount() const;
    ZipEntryInfo entry(qint64 index) const;

    // Streams the entry's data to `sink` in blocks and returns the number of bytes read. Reads at most
    // `limit` + 1 bytes, so a caller sees an entry that is longer than it may be without inflating all
    // of it. Raises ZipDataError when the data cannot be read (CRC errors included).
    qint64 read(qint64 index, qint64 limit, const std::function<void(const char*, qint64)>& sink) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Digest of what a writer actually read from a source file while writing its entry.
struct ZipWrittenFile {
    qint64 bytes = 0;
    QString sha256;
};

class ZipWriter {
public:
    // Writes a new archive at `path`, which must not exist; nothing is created until close().
    explicit ZipWriter(const QString& path);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // A deflated entry holding `data`; regular file, mode 0644.
    void addData(const QString& name, const QByteArray& data);
    // A stored entry streamed from `sourcePath` at close(); regular file, mode 0644. The returned
    // record is filled with the bytes (and, with `digest`, the SHA-256) that were actually read.
    std::shared_ptr<const ZipWrittenFile> addFile(const QString& name, const QString& sourcePath, bool digest = true);
    // Writes the archive, flushes it to disk (unless the caller flushes it itself, with `flush` false)
    // and closes it. On failure nothing remains at the path and a StateError (or the source file's
    // error) is raised.
    void close(bool flush = true);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
