#pragma once
// Hashing, copying and evidence writing for library generations: bounded 1 MiB chunks, a bounded
// pool of worker threads for many files, and every write, flush and rename counted by the file
// helpers' fault hook (core/file_ops.h).
#include "core/platform_generation.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <functional>

namespace generation {

inline constexpr qint64 ChunkBytes = 1048576;

std::string native(const QString& path);

// Runs body(0..count-1) on at most workerCount() threads. The error of the lowest failing index is
// re-thrown, so a failure reads the same however the work was spread; after a failure no new index
// starts.
void parallelFor(qsizetype count, const std::function<void(qsizetype)>& body);
int workerCount();

struct HashResult {
    enum class Status { Ok, Missing, NotSame, ReadError };
    Status status = Status::Ok;
    qint64 bytesRead = 0;
    qint64 sizeAfter = 0; // the open file's length once reading ended
    QString sha256;
};

// Hashes the regular file that `seen` describes (its lstat), reading chunks until a read returns
// nothing. `dropCache` first asks the system to forget cached pages so the bytes come from the disk.
HashResult hashFile(const QString& path, const genplat::Node& seen, bool dropCache = false);

struct CopyResult {
    enum class Status { Ok, SourceMissing, SourceNotSame, CannotCreate, WriteFailed, ReadFailed };
    Status status = Status::Ok;
    qint64 sourceBytes = 0; // bytes read from the source while copying
    QString sourceSha256;   // digest of those bytes
    HashResult copy;        // the copy read back from the disk after it was flushed
};

// Copies a regular file into a new file (created exclusively) and hashes the source in the same
// pass; the copy is flushed, its cached pages dropped, and read back to hash what the drive holds.
// A failed copy removes the partial destination it created.
CopyResult copyFile(const QString& from, const genplat::Node& seen, const QString& to);

// Test seam: called after every chunk a hash or copy has read, with the path and bytes so far.
void setChunkObserverForTesting(std::function<void(const QString&, qint64)> observer);

// Counted folder operations; each returns false on failure (a fault from the hook included).
bool makeDirectory(const QString& path);
bool flushDirectory(const QString& folder);
// Renames without replacing and then flushes both folders. `targetExisted` tells a refused target.
bool renameNoReplace(const QString& from, const QString& to, bool* targetExisted = nullptr);

enum class EvidenceWrite { Written, Exists, Failed };
// Writes a file that must never be overwritten or seen half-written: a temporary sibling named
// "." + name + ".partial" is written and flushed, renamed to the name without replacing, and the
// folder flushed. An existing file at the name (or a leftover sibling) is left as it is.
// `afterPartial` runs once the sibling is flushed and before it is renamed (a test seam).
EvidenceWrite writeEvidence(const QString& path, const QByteArray& data,
                            const std::function<void()>& afterPartial = {});
QString evidencePartialName(const QString& fileName);

// A test seam called with the name of each step a long operation reaches. Set from the test thread;
// called from whichever thread runs the step, outside the lock, so a hook may block or throw.
class StepHook {
public:
    void set(std::function<void(const QString&)> hook);
    void operator()(const QString& name) const;

private:
    mutable QMutex mutex_;
    std::function<void(const QString&)> hook_;
};

} // namespace generation
