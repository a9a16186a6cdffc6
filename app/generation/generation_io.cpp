#include "generation/generation_io.h"

#include "core/errors.h"
#include "core/file_ops.h"
#include "core/hashing.h"
#include "core/parallel_for.h"
#include "core/platform_paths.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace Generation {
namespace {

QMutex observerMutex;
// Set while an observer is installed, so that a read without one takes no lock.
std::atomic<bool> observerSet{false};
std::function<void(const QString&, qint64)>& observer()
{
    static std::function<void(const QString&, qint64)> f;
    return f;
}

void observe(const QString& path, qint64 bytes)
{
    QMutexLocker lock(&observerMutex);
    if (observer())
        observer()(path, bytes);
}

bool observed()
{
    return observerSet.load(std::memory_order_acquire);
}

// The innermost DigestCacheScope's cache on this thread. Thread-locals here stay trivially destructible:
// MinGW's emulated TLS may release a thread's storage before that thread's thread_local destructors run.
thread_local const std::shared_ptr<DigestCache>* currentCache = nullptr;

DigestCache* currentCacheOfThread()
{
    return currentCache ? currentCache->get() : nullptr;
}

// Chunk buffers for reading, lent to one file read at a time and kept for the next (workers come and go
// with each loop; the buffers stay).
class ChunkBuffer {
public:
    ChunkBuffer()
    {
        QMutexLocker lock(&mutex());
        if (!pool().empty()) {
            buffer_ = std::move(pool().back());
            pool().pop_back();
        }
        if (!buffer_)
            buffer_ = std::make_unique<char[]>(size_t(ChunkBytes));
    }
    ~ChunkBuffer()
    {
        QMutexLocker lock(&mutex());
        pool().push_back(std::move(buffer_));
    }
    ChunkBuffer(const ChunkBuffer&) = delete;
    ChunkBuffer& operator=(const ChunkBuffer&) = delete;
    char* data() const { return buffer_.get(); }

private:
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static std::vector<std::unique_ptr<char[]>>& pool()
    {
        static std::vector<std::unique_ptr<char[]>> buffers;
        return buffers;
    }
    std::unique_ptr<char[]> buffer_;
};

// The buffer lent to this thread for every file it reads during its share of a loop: the same memory,
// warm in the same processor's cache, file after file. Null outside a loop.
thread_local char* threadBuffer = nullptr;

class ThreadChunkBuffer {
public:
    ThreadChunkBuffer()
    {
        if (!threadBuffer) {
            lent_.emplace();
            threadBuffer = lent_->data();
        }
    }
    ~ThreadChunkBuffer()
    {
        if (lent_)
            threadBuffer = nullptr;
    }
    ThreadChunkBuffer(const ThreadChunkBuffer&) = delete;
    ThreadChunkBuffer& operator=(const ThreadChunkBuffer&) = delete;

private:
    std::optional<ChunkBuffer> lent_;
};

// The thread's lent buffer, or one from the pool for this one read.
class ReadBuffer {
public:
    ReadBuffer() : data_(threadBuffer)
    {
        if (!data_) {
            pooled_.emplace();
            data_ = pooled_->data();
        }
    }
    char* data() const { return data_; }

private:
    std::optional<ChunkBuffer> pooled_;
    char* data_;
};

// Reads to the end into `hash`; false on a read error.
bool readAll(Platform::Reader& reader, Sha256& hash, char* buffer, const QString& path, qint64& total,
             const std::function<bool(const char*, qint64)>& sink = {}, bool hashing = true)
{
    const bool watch = observed();
    for (;;) {
        const std::int64_t n = reader.read(buffer, ChunkBytes);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (hashing) {
            hash.update(buffer, qsizetype(n));
            countHashedFileBytes(n);
        }
        if (sink && !sink(buffer, n))
            return false;
        total += n;
        if (watch)
            observe(path, total);
    }
}

std::array<unsigned char, 32> rawDigest(const QString& hex)
{
    std::array<unsigned char, 32> raw{};
    const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    std::copy_n(bytes.constData(), std::min<qsizetype>(bytes.size(), 32), raw.begin());
    return raw;
}

} // namespace

std::size_t DigestCache::KeyHash::operator()(const Platform::FileStamp& s) const
{
    std::size_t h = std::hash<std::uint64_t>()(s.inode);
    for (const std::uint64_t v : {s.device, std::uint64_t(s.size), std::uint64_t(s.modified), std::uint64_t(s.changed)})
        h ^= std::hash<std::uint64_t>()(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

bool DigestCache::settled(const Platform::FileStamp& stamp, std::int64_t readingBegan)
{
    std::int64_t limit = readingBegan;
    // Whole-second times on both are the mark of a file system that records seconds only (or two of
    // them, as FAT does): a write made after reading began may carry a time up to two seconds behind,
    // never before the second preceding the one reading began in, so the file must be older than that.
    if (stamp.modified % Platform::StampTicksPerSecond == 0 && stamp.changed % Platform::StampTicksPerSecond == 0)
        limit = (readingBegan / Platform::StampTicksPerSecond - 1) * Platform::StampTicksPerSecond;
    return stamp.modified < limit && stamp.changed < limit;
}

std::optional<QString> DigestCache::find(const Platform::FileStamp& stamp) const
{
    QMutexLocker lock(&mutex_);
    const auto it = digests_.find(stamp);
    if (it == digests_.end())
        return std::nullopt;
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(it->second.data()), qsizetype(it->second.size())).toHex());
}

bool DigestCache::store(const Platform::FileStamp& before, const Platform::FileStamp& after, std::int64_t readingBegan,
                        const QString& sha256)
{
    if (!(before == after) || !settled(before, readingBegan) || sha256.size() != 64)
        return false;
    QMutexLocker lock(&mutex_);
    if (digests_.size() >= EntryLimit && !digests_.contains(before))
        return false;
    digests_[before] = rawDigest(sha256);
    return true;
}

std::size_t DigestCache::size() const
{
    QMutexLocker lock(&mutex_);
    return digests_.size();
}

DigestCacheScope::DigestCacheScope(std::shared_ptr<DigestCache> cache)
    : cache_(std::move(cache)), previous_(currentCache)
{
    currentCache = &cache_;
}

DigestCacheScope::~DigestCacheScope()
{
    currentCache = previous_;
}

std::shared_ptr<DigestCache> activeDigestCache()
{
    return currentCache ? *currentCache : nullptr;
}

std::string native(const QString& path)
{
    return platformPath(path);
}

void parallelFor(qsizetype count, const std::function<void(qsizetype)>& body)
{
    // The workers hash through the same digest cache as the thread that hands out the work.
    const std::shared_ptr<DigestCache> cache = activeDigestCache();
    const ThreadChunkBuffer callerBuffer;
    ::parallelFor(count, defaultParallelism(), body, [cache](const std::function<void()>& work) {
        const DigestCacheScope scope(cache);
        const ThreadChunkBuffer buffer;
        work();
    });
}

HashResult hashFile(const QString& path, const Platform::Node& seen, bool dropCache)
{
    HashResult result;
    Platform::Reader reader;
    switch (reader.open(native(path), seen)) {
    case Platform::Reader::Open::Ok: break;
    case Platform::Reader::Open::Missing: result.status = HashResult::Status::Missing; return result;
    case Platform::Reader::Open::NotSame: result.status = HashResult::Status::NotSame; return result;
    }
    DigestCache* const cache = currentCacheOfThread();
    const std::int64_t began = Platform::stampClockNow();
    Platform::FileStamp before;
    const bool stamped = cache && reader.stamp(before);
    if (stamped && !dropCache) {
        if (std::optional<QString> known = cache->find(before)) {
            result.bytesRead = before.size;
            result.sizeAfter = before.size;
            result.sha256 = *known;
            return result;
        }
    }
    if (dropCache)
        reader.dropCache();
    Sha256 hash;
    const ReadBuffer buffer;
    if (!readAll(reader, hash, buffer.data(), path, result.bytesRead)) {
        result.status = HashResult::Status::ReadError;
        return result;
    }
    result.sizeAfter = reader.size();
    result.sha256 = hash.finalHex();
    Platform::FileStamp after;
    if (stamped && reader.stamp(after))
        cache->store(before, after, began, result.sha256);
    return result;
}

CopyResult copyFile(const QString& from, const Platform::Node& seen, const QString& to, CopyFlush flush)
{
    CopyResult result;
    Platform::Reader reader;
    switch (reader.open(native(from), seen)) {
    case Platform::Reader::Open::Ok: break;
    case Platform::Reader::Open::Missing: result.status = CopyResult::Status::SourceMissing; return result;
    case Platform::Reader::Open::NotSame: result.status = CopyResult::Status::SourceNotSame; return result;
    }
    const std::string target = native(to);
    Platform::Writer writer;
    if (!writer.create(target)) {
        result.status = CopyResult::Status::CannotCreate;
        return result;
    }
    auto fail = [&](CopyResult::Status status) {
        writer.close();
        Platform::removeFile(target);
        result.status = status;
        return result;
    };
    DigestCache* const cache = currentCacheOfThread();
    const std::int64_t began = Platform::stampClockNow();
    Platform::FileStamp before;
    const bool stamped = cache && reader.stamp(before);
    const std::optional<QString> known = stamped ? cache->find(before) : std::nullopt;
    Sha256 hash;
    bool writeFailed = false;
    const ReadBuffer buffer;
    const bool read = readAll(
        reader, hash, buffer.data(), from, result.sourceBytes,
        [&](const char* data, qint64 n) {
            writeFailed = FileOps::shouldFail(FileOps::FaultKind::Write) || !writer.write(data, n);
            return !writeFailed;
        },
        !known);
    if (!read)
        return fail(writeFailed ? CopyResult::Status::WriteFailed : CopyResult::Status::ReadFailed);
    Platform::FileStamp after;
    const bool restamped = stamped && reader.stamp(after);
    reader.close();
    if (known) {
        // The bytes copied are the ones the cached digest describes only if the source kept its stamp.
        if (restamped && after == before && result.sourceBytes == before.size)
            result.sourceSha256 = *known;
    } else {
        result.sourceSha256 = hash.finalHex();
        if (restamped)
            cache->store(before, after, began, result.sourceSha256);
    }
    if (flush == CopyFlush::WithFileSystem) {
        // The drive starts on this copy while the others are written.
        writer.startWriteback();
        if (!writer.close())
            return fail(CopyResult::Status::WriteFailed);
        return result;
    }
    if (FileOps::shouldFail(FileOps::FaultKind::Flush) || !writer.flush())
        return fail(CopyResult::Status::WriteFailed);
    writer.dropCache();
    if (!writer.close())
        return fail(CopyResult::Status::WriteFailed);
    result.copy = readBack(to);
    return result;
}

HashResult readBack(const QString& path)
{
    return hashFile(path, Platform::inspect(native(path)), true);
}

void setChunkObserverForTesting(std::function<void(const QString&, qint64)> f)
{
    QMutexLocker lock(&observerMutex);
    observer() = std::move(f);
    observerSet.store(bool(observer()), std::memory_order_release);
}

bool makeDirectory(const QString& path)
{
    if (FileOps::shouldFail(FileOps::FaultKind::Write))
        return false;
    try {
        makeDirectoryExclusive(path);
        return true;
    } catch (const StateError&) {
        return false;
    }
}

bool flushDirectory(const QString& folder)
{
    try {
        FileOps::flushDirectory(folder);
        return true;
    } catch (const StateError&) {
        return false;
    }
}

bool renameNoReplace(const QString& from, const QString& to, bool* targetExisted)
{
    bool existed = false;
    const bool renamed = !FileOps::shouldFail(FileOps::FaultKind::Rename) &&
                         Platform::renameNoReplace(native(from), native(to), existed);
    if (targetExisted)
        *targetExisted = existed;
    if (!renamed)
        return false;
    const QString toFolder = QFileInfo(to).absolutePath();
    const QString fromFolder = QFileInfo(from).absolutePath();
    return flushDirectory(toFolder) && (fromFolder == toFolder || flushDirectory(fromFolder));
}

QString evidencePartialName(const QString& fileName)
{
    return FileOps::partialSiblingName(fileName);
}

EvidenceWrite writeEvidence(const QString& path, const QByteArray& data, const std::function<void()>& afterPartial)
{
    if (Platform::inspect(native(path)).kind != Platform::Kind::Absent)
        return EvidenceWrite::Exists;
    const QFileInfo info(path);
    const QString temp = info.absolutePath() + u'/' + evidencePartialName(info.fileName());
    const std::string nativeTemp = native(temp);
    // A sibling left by an interrupted write was never renamed into place, so it is no evidence.
    if (Platform::inspect(nativeTemp).kind == Platform::Kind::File &&
        (FileOps::shouldFail(FileOps::FaultKind::Remove) || !Platform::removeFile(nativeTemp)))
        return EvidenceWrite::Failed;
    Platform::Writer writer;
    if (!writer.create(nativeTemp))
        return EvidenceWrite::Failed;
    const bool written = !FileOps::shouldFail(FileOps::FaultKind::Write) &&
                         writer.write(data.constData(), data.size()) &&
                         !FileOps::shouldFail(FileOps::FaultKind::Flush) && writer.flush();
    if (!writer.close() || !written) {
        Platform::removeFile(nativeTemp);
        return EvidenceWrite::Failed;
    }
    if (afterPartial)
        afterPartial();
    bool existed = false;
    if (FileOps::shouldFail(FileOps::FaultKind::Rename) ||
        !Platform::renameNoReplace(nativeTemp, native(path), existed)) {
        Platform::removeFile(nativeTemp);
        return existed ? EvidenceWrite::Exists : EvidenceWrite::Failed;
    }
    return flushDirectory(info.absolutePath()) ? EvidenceWrite::Written : EvidenceWrite::Failed;
}

} // namespace Generation
