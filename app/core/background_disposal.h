#pragma once
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <utility>

// Freeing a large structure (a whole library's decoded entries) takes long enough to freeze a screen.
// disposeInBackground moves the value to a worker thread and destroys it there; the caller keeps no
// part of it. A value still shared elsewhere is freed by whichever holder lets go last.
namespace BackgroundDisposal {

// What the disposals did so far (tests): how many ran, and how many of them ran on the thread that
// started them.
struct Counts {
    std::atomic<int> done{0};
    std::atomic<int> onCallerThread{0};
};
Counts& counts();

template <typename T> void disposeInBackground(T&& value)
{
    QThread* caller = QThread::currentThread();
    QThreadPool::globalInstance()->start([held = std::move(value), caller]() mutable {
        {
            T gone = std::move(held);
        }
        if (QThread::currentThread() == caller)
            ++counts().onCallerThread;
        ++counts().done;
    });
}

} // namespace BackgroundDisposal
