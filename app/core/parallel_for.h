#pragma once
#include <QtGlobal>

#include <functional>

// Runs body(0..count-1) on at most `maxThreads` threads, the calling thread among them. The error of the
// lowest failing index is re-thrown once every thread has stopped, so a failure reads the same however
// the work was spread; after a failure no new index starts. `onWorker`, when given, runs each extra
// thread's share of the work (it calls the function it is handed), for code that carries per-thread
// context over to the workers.
void parallelFor(qsizetype count, int maxThreads, const std::function<void(qsizetype)>& body,
                 const std::function<void(const std::function<void()>&)>& onWorker = {});
