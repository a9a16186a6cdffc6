#pragma once
#include <QtGlobal>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

// The one way work fans out over threads in this program. Every loop owns the threads it runs on, so
// a loop started from a pooled task (QtConcurrent::run, a QThreadPool) never waits for work queued to
// that same pool: with every pool thread busy, nothing could ever run again.

// Threads a loop may use when its caller does not say: the machine's logical processors, at most 16.
int defaultParallelism();

// Runs body(0..count-1) on at most `maxThreads` threads, the calling thread among them. The error of the
// lowest failing index is re-thrown once every thread has stopped, so a failure reads the same however
// the work was spread; after a failure no new index starts. A loop started inside another loop's body
// runs inline on the calling thread, so nesting never multiplies the threads. A worker thread that
// cannot be created fails the loop with a StateError (the threads already started finish their index
// first). `onWorker`, when given, runs each extra thread's share of the work (it calls the function it
// is handed), for code that carries per-thread context over to the workers.
void parallelFor(qsizetype count, int maxThreads, const std::function<void(qsizetype)>& body,
                 const std::function<void(const std::function<void()>&)>& onWorker = {});

// The same on defaultParallelism() threads.
void parallelFor(qsizetype count, const std::function<void(qsizetype)>& body);

// result[i] = map(i) for i in 0..count-1, computed as parallelFor does.
template <typename T, typename Map> std::vector<T> parallelMap(qsizetype count, int maxThreads, Map&& map)
{
    std::vector<T> out(size_t(std::max<qsizetype>(count, 0)));
    parallelFor(count, maxThreads, [&](qsizetype i) { out[size_t(i)] = map(i); });
    return out;
}

// True on a thread that is running a parallelFor body (the caller's share included).
bool insideParallelLoop();

// Work on a thread of its own beside the caller, for two different jobs that run at once (a loop is
// for many items of one job). wait() joins the thread and re-throws what the work threw; the destructor
// joins too, so the work never outlives the data it was handed. The thread is this object's, never a
// pool's, so waiting for it from a pooled task cannot starve the pool.
class ThreadBeside {
public:
    // Throws StateError when the thread cannot be created.
    explicit ThreadBeside(std::function<void()> work);
    ~ThreadBeside();
    ThreadBeside(const ThreadBeside&) = delete;
    ThreadBeside& operator=(const ThreadBeside&) = delete;

    void wait();

private:
    // Written by the thread before it ends; read after join, which orders the two.
    std::exception_ptr error_;
    std::thread thread_;
};

// A value computed on a ThreadBeside.
template <typename T> class ResultBeside {
public:
    template <typename F>
    explicit ResultBeside(F&& work) : thread_([this, work = std::forward<F>(work)]() mutable { value_ = work(); })
    {
    }
    T result()
    {
        thread_.wait();
        return std::move(*value_);
    }

private:
    std::optional<T> value_;
    ThreadBeside thread_;
};
