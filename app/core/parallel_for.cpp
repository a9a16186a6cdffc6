/*
 * Spreads a counted loop over short-lived threads that draw indices from one shared atomic
 * counter, so uneven items balance out. The caller draws from the same counter, then joins the
 * pool before a stored exception is re-thrown. A per-thread depth count keeps nested loops to one
 * thread. ThreadBeside runs a single job and passes its exception across the join.
 */
#include "core/parallel_for.h"

#include "core/errors.h"

#include <QMutex>
#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

namespace {

thread_local int loopDepth = 0;

struct DepthScope {
    DepthScope() { ++loopDepth; }
    ~DepthScope() { --loopDepth; }
};

StateError threadFailure(const std::system_error& error)
{
    return StateError(QStringLiteral("Could not start a worker thread: %1.").arg(QString::fromLocal8Bit(error.what())));
}

} // namespace

int defaultParallelism()
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return int(std::min(cores, 16u));
}

bool insideParallelLoop()
{
    return loopDepth > 0;
}

void parallelFor(qsizetype count, const std::function<void(qsizetype)>& body)
{
    parallelFor(count, defaultParallelism(), body);
}

void parallelFor(qsizetype count, int maxThreads, const std::function<void(qsizetype)>& body,
                 const std::function<void(const std::function<void()>&)>& onWorker)
{
    if (count <= 0)
        return;
    // A count of 3 with maxThreads 8 gives 3 threads; a maxThreads of 0 or less gives 1, the
    // caller alone.
    const int threads = insideParallelLoop() ? 1 : int(std::clamp<qsizetype>(count, 1, std::max(1, maxThreads)));
    std::atomic<qsizetype> next{0};
    std::atomic<bool> failed{false};
    QMutex errorMutex;
    // Starts above each valid index, so the first failure is recorded whatever its index.
    qsizetype errorIndex = count;
    std::exception_ptr error;
    const std::function<void()> work = [&] {
        const DepthScope depth;
        for (;;) {
            // Checked before an index is claimed, not after: if 5 fails, 0 to 4 were claimed
            // earlier and still run, so a lower failure can replace it.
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
    std::vector<std::thread> pool;
    pool.reserve(size_t(threads - 1));
    std::exception_ptr spawnError;
    for (int t = 1; t < threads; ++t) {
        try {
            pool.emplace_back([&] {
                if (onWorker)
                    onWorker(work);
                else
                    work();
            });
        } catch (const std::system_error& e) {
            // Stored, not thrown here: unwinding past joinable threads in the pool would call
            // std::terminate.
            spawnError = std::make_exception_ptr(threadFailure(e));
            failed = true;
            break;
        }
    }
    if (!spawnError)
        work();
    for (std::thread& t : pool)
        t.join();
    if (spawnError)
        std::rethrow_exception(spawnError);
    if (error)
        std::rethrow_exception(error);
}

ThreadBeside::ThreadBeside(std::function<void()> work)
{
    try {
        thread_ = std::thread([this, work = std::move(work)] {
            try {
                work();
            } catch (...) {
                error_ = std::current_exception();
            }
        });
    } catch (const std::system_error& e) {
        throw threadFailure(e);
    }
}

ThreadBeside::~ThreadBeside()
{
    if (thread_.joinable())
        thread_.join();
}

void ThreadBeside::wait()
{
    if (thread_.joinable())
        thread_.join();
    // Read only after the join; the exchange empties error_, so a second wait() returns quietly.
    if (error_)
        std::rethrow_exception(std::exchange(error_, nullptr));
}
