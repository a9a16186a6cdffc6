/*
 * Hashes, copies and publishes files by path, with fault checks placed before many of the writes,
 * flushes, renames and removals so that failures can be provoked. Hashing and copying share one
 * chunked read loop, which feeds the digest, an optional sink and an optional progress observer.
 * Results come back as status values, while parallelFor passes on exceptions thrown by its body.
 * Publishing follows a fixed order: write, flush, close, rename without replacing, then flush the
 * folder.
 */
#include "import/generation_io.h"

#include "core/file_ops.h"
#include "core/hashing.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

namespace generation {
namespace {

QMutex observerMutex;
std::function<void(const QString&, qint64)>& observer()
{
    static std::function<void(const QString&, qint64)> f;
    return f;
}

// The callback runs with observerMutex held, so calls from several workers never overlap. It must
// not call setChunkObserverForTesting, which would deadlock on the same non-recursive mutex.
void observe(const QString& path, qint64 bytes)
{
    QMutexLocker lock(&observerMutex);
    if (observer())
        observer()(path, bytes);
}

bool observed()
{
    QMutexLocker lock(&observerMutex);
    return bool(observer());
}

// One chunk buffer per worker thread, reused for every file it reads.
char* chunkBuffer()
{
    // A thread can run only one read loop at a time on this buffer. copyFile respects that: its
    // closing hashFile call starts after its own loop has finished.
    thread_local const std::unique_ptr<char[]> buffer = std::make_unique<char[]>(size_t(ChunkBytes));
    return buffer.get();
}

// Reads to the end into `hash`; false on a read error.
bool readAll(genplat::Reader& reader, Sha256& hash, char* buffer, const QString& path, qint64& total,
             const std::function<bool(const char*, qint64)>& sink = {})
{
    // Sampled once per file, so an observer installed midway is not called until the next file.
    const bool watch = observed();
    for (;;) {
        const std::int64_t n = reader.read(buffer, ChunkBytes);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        // The digest takes the chunk before the sink sees it, and the total grows only once the
        // sink accepts it. After a refused chunk the two therefore disagree, and the digest must
        // not be used.
        hash.update(buffer, qsizetype(n));
        if (sink && !sink(buffer, n))
            return false;
        total += n;
        if (watch)
            observe(path, total);
    }
}

} // namespace

std::string native(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

int workerCount()
{
    // hardware_concurrency may return 0 when the count is unknown; the result stays between 1 and
    // 16.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return int(std::min(cores, 16u));
}

// Runs body for indexes 0 to count - 1 and returns after every worker has stopped. Indexes are
// claimed in rising order and a claimed one always runs, so the lowest failing index wins: if 3
// and 5 both throw, the exception from 3 is rethrown, whichever finished first. After a failure,
// unclaimed indexes are skipped.
void parallelFor(qsizetype count, const std::function<void(qsizetype)>& body)
{
    if (count <= 0)
        return;
    const int threads = int(std::min<qsizetype>(workerCount(), count));
    std::atomic<qsizetype> next{0};
    std::atomic<bool> failed{false};
    QMutex errorMutex;
    // Starts above every valid index, so the first failure is always recorded.
    qsizetype errorIndex = count;
    std::exception_ptr error;
    auto work = [&] {
        for (;;) {
            if (failed.load())
                return;
            const qsizetype i = next.fetch_add(1);
            if (i >= count)
                return;
            try {
                body(i);
            } catch (...) {
                QMutexLocker lock(&errorMutex);
                if (i < errorIndex) {
                    errorIndex = i;
                    error = std::current_exception();
                }
                failed = true;
            }
        }
    };
    if (threads == 1) {
        work();
    } else {
        std::vector<std::thread> pool;
        pool.reserve(size_t(threads - 1));
        for (int t = 1; t < threads; ++t)
            pool.emplace_back(work);
        // The calling thread is a worker too, which is why only threads - 1 are started.
        work();
        for (std::thread& t : pool)
            t.join();
    }
    if (error)
        std::rethrow_exception(error);
}

HashResult hashFile(const QString& path, const genplat::Node& seen, bool dropCache)
{
    HashResult result;
    genplat::Reader reader;
    switch (reader.open(native(path), seen)) {
    case genplat::Reader::Open::Ok: break;
    case genplat::Reader::Open::Missing: result.status = HashResult::Status::Missing; return result;
    case genplat::Reader::Open::NotSame: result.status = HashResult::Status::NotSame; return result;
    }
    if (dropCache)
        reader.dropCache();
    Sha256 hash;
    if (!readAll(reader, hash, chunkBuffer(), path, result.bytesRead)) {
        result.status = HashResult::Status::ReadError;
        return result;
    }
    // Size taken after the last read, so a caller can compare it with bytesRead.
    result.sizeAfter = reader.size();
    result.sha256 = hash.finalHex();
    return result;
}

// Success here means the bytes were written, flushed and closed. The digests are not compared: the
// caller must check the status of result.copy and match its sha256 against sourceSha256.
CopyResult copyFile(const QString& from, const genplat::Node& seen, const QString& to)
{
    CopyResult result;
    genplat::Reader reader;
    switch (reader.open(native(from), seen)) {
    case genplat::Reader::Open::Ok: break;
    case genplat::Reader::Open::Missing: result.status = CopyResult::Status::SourceMissing; return result;
    case genplat::Reader::Open::NotSame: result.status = CopyResult::Status::SourceNotSame; return result;
    }
    const std::string target = native(to);
    genplat::Writer writer;
    if (!writer.create(target)) {
        result.status = CopyResult::Status::CannotCreate;
        return result;
    }
    // Defined only after create succeeded, so a CannotCreate return never deletes whatever is at
    // the target.
    auto fail = [&](CopyResult::Status status) {
        writer.close();
        genplat::removeFile(target);
        result.status = status;
        return result;
    };
    Sha256 hash;
    bool writeFailed = false;
    const bool read = readAll(reader, hash, chunkBuffer(), from, result.sourceBytes, [&](const char* data, qint64 n) {
        // readAll returns false for a refused chunk as well as for a read error; this flag tells
        // them apart.
        writeFailed = fileops::shouldFail(fileops::FaultKind::Write) || !writer.write(data, n);
        return !writeFailed;
    });
    if (!read)
        return fail(writeFailed ? CopyResult::Status::WriteFailed : CopyResult::Status::ReadFailed);
    reader.close();
    result.sourceSha256 = hash.finalHex();
    if (fileops::shouldFail(fileops::FaultKind::Flush) || !writer.flush())
        return fail(CopyResult::Status::WriteFailed);
    writer.dropCache();
    if (!writer.close())
        return fail(CopyResult::Status::WriteFailed);
    result.copy = hashFile(to, genplat::inspect(target), true);
    return result;
}

void setChunkObserverForTesting(std::function<void(const QString&, qint64)> f)
{
    QMutexLocker lock(&observerMutex);
    observer() = std::move(f);
}

bool makeDirectory(const QString& path)
{
    return !fileops::shouldFail(fileops::FaultKind::Write) && genplat::makeDirectory(native(path));
}

bool flushDirectory(const QString& folder)
{
    return !fileops::shouldFail(fileops::FaultKind::Flush) && genplat::flushDirectory(native(folder));
}

// False does not prove that nothing moved: the rename may have succeeded and a folder flush
// failed. A move between folders flushes both, the destination first.
bool renameNoReplace(const QString& from, const QString& to, bool* targetExisted)
{
    bool existed = false;
    const bool renamed =
        !fileops::shouldFail(fileops::FaultKind::Rename) && genplat::renameNoReplace(native(from), native(to), existed);
    if (targetExisted)
        *targetExisted = existed;
    if (!renamed)
        return false;
    const QString toFolder = QFileInfo(to).absolutePath();
    const QString fromFolder = QFileInfo(from).absolutePath();
    return flushDirectory(toFolder) && (fromFolder == toFolder || flushDirectory(fromFolder));
}

// For example, "a.json" becomes ".a.json.partial".
QString evidencePartialName(const QString& fileName)
{
    return u'.' + fileName + QStringLiteral(".partial");
}

EvidenceWrite writeEvidence(const QString& path, const QByteArray& data, const std::function<void()>& afterPartial)
{
    if (genplat::inspect(native(path)).kind != genplat::Kind::Absent)
        return EvidenceWrite::Exists;
    const QFileInfo info(path);
    const QString temp = info.absolutePath() + u'/' + evidencePartialName(info.fileName());
    const std::string nativeTemp = native(temp);
    // A sibling left by an interrupted write was never renamed into place, so it is no evidence.
    if (genplat::inspect(nativeTemp).kind == genplat::Kind::File &&
        (fileops::shouldFail(fileops::FaultKind::Remove) || !genplat::removeFile(nativeTemp)))
        return EvidenceWrite::Failed;
    genplat::Writer writer;
    if (!writer.create(nativeTemp))
        return EvidenceWrite::Failed;
    const bool written = !fileops::shouldFail(fileops::FaultKind::Write) &&
                         writer.write(data.constData(), data.size()) &&
                         !fileops::shouldFail(fileops::FaultKind::Flush) && writer.flush();
    // Close comes first in the condition so that it runs even after a failed write, before the
    // partial file is removed.
    if (!writer.close() || !written) {
        genplat::removeFile(nativeTemp);
        return EvidenceWrite::Failed;
    }
    if (afterPartial)
        afterPartial();
    bool existed = false;
    if (fileops::shouldFail(fileops::FaultKind::Rename) ||
        !genplat::renameNoReplace(nativeTemp, native(path), existed)) {
        genplat::removeFile(nativeTemp);
        // The target can appear after the check at the top; that still counts as Exists.
        return existed ? EvidenceWrite::Exists : EvidenceWrite::Failed;
    }
    // On a failed flush the file already has its final name, so a retry would return Exists.
    return flushDirectory(info.absolutePath()) ? EvidenceWrite::Written : EvidenceWrite::Failed;
}

void StepHook::set(std::function<void(const QString&)> hook)
{
    QMutexLocker lock(&mutex_);
    hook_ = std::move(hook);
}

void StepHook::operator()(const QString& name) const
{
    std::function<void(const QString&)> hook;
    {
        // Copied under the lock but called outside it, so a hook may call set or trigger another
        // step without deadlocking.
        QMutexLocker lock(&mutex_);
        hook = hook_;
    }
    if (hook)
        hook(name);
}

} // namespace generation
