#pragma once
#include <QFile>
#include <QString>

// Streaming file helpers for files too large to hold in memory (bundles, copied photographs). Writes go
// through the same fault hook as the whole-file helpers in core/file_ops.h.
namespace FileOps {

// A new file written in pieces. The file is created exclusively (an existing file or a link at the path
// fails the constructor) and every write is checked. commit() flushes it to disk and closes it; a writer
// destroyed or discarded without a successful commit removes the file it created.
class NewFileWriter {
public:
    explicit NewFileWriter(const QString& path);
    ~NewFileWriter();
    NewFileWriter(const NewFileWriter&) = delete;
    NewFileWriter& operator=(const NewFileWriter&) = delete;

    const QString& path() const { return path_; }
    void write(const char* data, qint64 size);
    void write(const QByteArray& data) { write(data.constData(), data.size()); }
    void seek(qint64 offset);
    qint64 position() const;
    // Asks the system to start writing the given range of what was written so far to disk without
    // waiting for it, so a later commit() has less left to wait for. Only a hint: where the system has
    // no such request it does nothing.
    void startWriteback(qint64 offset, qint64 length);
    // Flushes the data to disk (when `sync`) and closes the file; StateError on failure (the file is removed).
    void commit(bool sync = true);
    void discard() noexcept;

private:
    QString path_;
    QFile file_;
    bool committed_ = false;
};

// Opens an existing ordinary file for reading without following a link at the path (see openRegularFile).
void openForReading(QFile& file, const QString& path);

// Flushes freshly written files of `folder` to disk: each file, or for many files on Linux one syncfs of
// the folder's file system, which then costs far less than a flush per file.
void flushFiles(const QString& folder, const QStringList& paths);

// Flushes a file that is already complete (written by someone else, such as SQLite's VACUUM INTO) to disk.
void flushFile(const QString& path);

} // namespace FileOps
