#pragma once
// Hashing, copying and evidence writing for library generations: bounded 1 MiB chunks, a bounded
// pool of worker threads for many files, and every write, flush and rename counted by the file
// helpers' fault hook (core/file_ops.h). The file-system calls are core's (core/platform_file_system.h).
#include "core/platform_file_system.h"
#include "core/platform_files.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

namespace Generation {

// Every hash and copy reads in chunks of this size (1 MiB), so no file is ever held whole.
inline constexpr qint64 ChunkBytes = 1048576;

// The path as the file-system layer takes it (platformPath).
std::string native(const QString& path);

// Runs body(0..count-1) on at most defaultParallelism() threads, each hashing through the caller's digest cache. The
// error of the lowest failing index is re-thrown, so a failure reads the same however the work was spread; after a
// failure no new index starts.
void parallelFor(qsizetype count, const std::function<void(qsizetype)>& body);

// Digests of files already hashed during one import job, keyed by the file's stamp (device, inode,
// size, modification and change time), so a re-inspection or a repeated fingerprint of an unchanged
// file does not read it again. A digest is kept only when the stamp was the same before and after the
// file was read and both its times are strictly older than the moment reading began: a write during
// or after that moment, even one in the same clock tick, moves the change time past the kept stamp,
// so a changed file is never served from here. One cache lives as long as its job; EntryLimit bounds
// its memory (beyond it nothing more is kept, which only costs re-reading).
class DigestCache {
public:
    static constexpr std::size_t EntryLimit = 2000000;

    std::optional<QString> find(const Platform::FileStamp& stamp) const;
    // Keeps `sha256` for `before` when the rule above allows it; true when kept.
    bool store(const Platform::FileStamp& before, const Platform::FileStamp& after, std::int64_t readingBegan,
               const QString& sha256);
    std::size_t size() const;
    // Whether a digest of a file with this stamp, read from `readingBegan` on, may be kept.
    static bool settled(const Platform::FileStamp& stamp, std::int64_t readingBegan);

private:
    struct KeyHash {
        std::size_t operator()(const Platform::FileStamp& s) const;
    };
    mutable QMutex mutex_;
    std::unordered_map<Platform::FileStamp, std::array<unsigned char, 32>, KeyHash> digests_;
};

// Makes `cache` the one hashFile and copyFile consult on this thread (and on the workers parallelFor
// starts from it) while the scope lives; a null cache hashes everything. Scopes nest.
class DigestCacheScope {
public:
    explicit DigestCacheScope(std::shared_ptr<DigestCache> cache);
    ~DigestCacheScope();
    DigestCacheScope(const DigestCacheScope&) = delete;
    DigestCacheScope& operator=(const DigestCacheScope&) = delete;

private:
    std::shared_ptr<DigestCache> cache_;
    const std::shared_ptr<DigestCache>* previous_;
};
std::shared_ptr<DigestCache> activeDigestCache();

struct HashResult {
    enum class Status { Ok, Missing, NotSame, ReadError };
    Status status = Status::Ok;
    qint64 bytesRead = 0;
    qint64 sizeAfter = 0; // the open file's length once reading ended
    QString sha256;
};

// Hashes the regular file that `seen` describes (its lstat), reading chunks until a read returns
// nothing. `dropCache` first asks the system to forget cached pages so the bytes come from the disk.
// With an active digest cache an unchanged file is answered from it, except with `dropCache`, whose
// point is reading the drive; either way a digest taken here is offered to the cache.
HashResult hashFile(const QString& path, const Platform::Node& seen, bool dropCache = false);

struct CopyResult {
    enum class Status { Ok, SourceMissing, SourceNotSame, CannotCreate, WriteFailed, ReadFailed };
    Status status = Status::Ok;
    qint64 sourceBytes = 0; // bytes read from the source while copying
    QString sourceSha256;   // digest of those bytes
    HashResult copy;        // the copy read back from the disk after it was flushed
};

// How a copy reaches the drive: flushed and read back on its own, or only written and closed, to be
// flushed with the other files of its file system (Platform::FileSystemFlush) and read back after.
enum class CopyFlush { EachFile, WithFileSystem };

// Copies a regular file into a new file (created exclusively) and hashes the source in the same
// pass; with CopyFlush::EachFile the copy is flushed, its cached pages dropped, and read back to hash
// what the drive holds (with WithFileSystem `copy` stays empty: the caller reads it back once flushed).
// When the active digest cache knows the source's stamp, the source is copied without hashing and its
// digest is the cached one, provided its stamp is still the same once copied (else sourceSha256 is
// empty, so the copy is refused as changed).
// A failed copy removes the partial destination it created.
CopyResult copyFile(const QString& from, const Platform::Node& seen, const QString& to,
                    CopyFlush flush = CopyFlush::EachFile);
// A flushed copy as the drive holds it: its cached pages dropped, then read and hashed.
HashResult readBack(const QString& path);

// Test seam: called after every chunk a hash or copy has read, with the path and bytes so far.
void setChunkObserverForTesting(std::function<void(const QString&, qint64)> observer);

// The core folder operations (makeDirectoryExclusive, FileOps::flushDirectory, the rename of
// FileOps::renamePath) as the generation steps test them: false on failure (a fault from the hook
// included) instead of an error.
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
// "." + fileName + ".partial". Frozen: recovery recognises the siblings an interrupted write left on disk.
QString evidencePartialName(const QString& fileName);

} // namespace Generation
