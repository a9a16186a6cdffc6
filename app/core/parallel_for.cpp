/*
 * Spreads an indexed loop over the calling thread and some extra threads, which share one atomic
 * counter and take the next index as soon as they finish the last. The extra threads are joined
 * before the stored error is read, so the rethrow sees what they left.
 */
#include "core/parallel_for.h"

#include <QMutex>
#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

void parallelFor(qsizetype count, int maxThreads, const std::function<void(qsizetype)>& body,
                 const std::function<void(const std::function<void()>&)>& onWorker)
{
    if (count <= 0)
        return;
    // No more threads than indexes: count 3 with maxThreads 8 gives 3, and maxThreads 0 still
    // leaves the caller's own thread.
    const int threads = int(std::clamp<qsizetype>(count, 1, std::max(1, maxThreads)));
    std::atomic<qsizetype> next{0};
    std::atomic<bool> failed{false};
    QMutex errorMutex;
    qsizetype errorIndex = count;
    std::exception_ptr error;
    const std::function<void()> work = [&] {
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
                // Indexes are handed out in rising order and a claimed one is run, so the lowest
                // failing index is found however the threads interleave.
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
    for (int t = 1; t < threads; ++t)
        pool.emplace_back([&] {
            if (onWorker)
                onWorker(work);
            else
                work();
        });
    work();
    for (std::thread& t : pool)
        t.join();
    if (error)
        std::rethrow_exception(error);
}
