// The one fan-out of the program: every index once, the lowest failure reported, nested loops inline,
// and work beside the caller joined with its error. Threads that used Qt end cleanly.
#include "core/errors.h"
#include "core/parallel_for.h"

#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdexcept>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#endif

TEST(ParallelFor, RunsEveryIndexOnceAndReportsTheLowestFailure)
{
    std::vector<std::atomic<int>> seen(5000);
    parallelFor(5000, 8, [&](qsizetype i) { ++seen[size_t(i)]; });
    for (const auto& n : seen)
        ASSERT_EQ(n.load(), 1);

    for (int run = 0; run < 20; ++run) {
        try {
            parallelFor(400, 8, [](qsizetype i) {
                if (i == 17 || i == 250 || i == 399)
                    throw StateError(QStringLiteral("index %1.").arg(i));
            });
            FAIL() << "no failure";
        } catch (const StateError& e) {
            ASSERT_EQ(e.sentence(), QStringLiteral("index 17."));
        }
    }
}

TEST(ParallelFor, ALoopInsideALoopRunsInlineOnTheCallingThread)
{
    QMutex mutex;
    QSet<std::thread::id> outerThreads;
    std::atomic<int> nestedElsewhere{0}, nestedRuns{0};
    parallelFor(64, 4, [&](qsizetype) {
        EXPECT_TRUE(insideParallelLoop());
        const std::thread::id self = std::this_thread::get_id();
        {
            QMutexLocker lock(&mutex);
            outerThreads.insert(self);
        }
        parallelFor(16, 4, [&](qsizetype) {
            ++nestedRuns;
            if (std::this_thread::get_id() != self)
                ++nestedElsewhere;
        });
    });
    EXPECT_FALSE(insideParallelLoop());
    EXPECT_EQ(nestedRuns.load(), 64 * 16);
    EXPECT_EQ(nestedElsewhere.load(), 0);
    EXPECT_LE(outerThreads.size(), 4);
}

TEST(ThreadBeside, RunsBesideTheCallerAndReThrowsOnWait)
{
    const std::thread::id caller = std::this_thread::get_id();
    ResultBeside<std::thread::id> where([] { return std::this_thread::get_id(); });
    EXPECT_NE(where.result(), caller);

    ThreadBeside failing([] { throw std::runtime_error("broken"); });
    EXPECT_THROW(failing.wait(), std::runtime_error);
    // A second wait has nothing more to report.
    EXPECT_NO_THROW(failing.wait());

    // The destructor joins: the work never outlives what it was handed.
    std::atomic<bool> done{false};
    {
        ThreadBeside slow([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            done = true;
        });
    }
    EXPECT_TRUE(done.load());
}

namespace {

// Heap traffic while a thread's thread_local objects are destroyed, as real work leaves it: destroyed
// first (made last), it fills whatever storage the thread's emulated TLS has already handed back, so a
// later destructor that still reads its own object reads these bytes. It touches none of its own.
struct HeapChurnAtThreadEnd {
    ~HeapChurnAtThreadEnd()
    {
        for (int i = 0; i < 256; ++i) {
            const size_t size = 8 + size_t(i % 4) * 8;
            void* block = std::malloc(size);
            if (block)
                std::memset(block, 0xAB, size);
        }
    }
};
thread_local HeapChurnAtThreadEnd churnAtThreadEnd;

void matchAPatternThenChurn()
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z]+-[0-9]+$"));
    EXPECT_TRUE(pattern.match(QStringLiteral("plant-42")).hasMatch());
    (void)&churnAtThreadEnd;
}

#ifdef _WIN32
std::atomic_int accessViolations{0};
LONG CALLBACK countAccessViolation(EXCEPTION_POINTERS* info)
{
    if (info->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION)
        ++accessViolations;
    return EXCEPTION_CONTINUE_SEARCH;
}
#endif

// Makes and deletes a thread key on a thread of its own: false when that did not finish in time (the
// key lock of the threads library left held by a thread that faulted as it ended).
bool threadKeysCanStillBeMade()
{
    auto done = std::make_shared<std::atomic_bool>(false);
    std::thread([done] {
        pthread_key_t key;
        if (pthread_key_create(&key, nullptr) == 0)
            pthread_key_delete(key);
        *done = true;
    }).detach();
    for (int i = 0; i < 200 && !*done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return *done;
}

enum class WorkerKind { QtThread, ThreadOfItsOwn };

class WorkerThreadEnd : public ::testing::TestWithParam<WorkerKind> {};

} // namespace

// The program's workers match patterns (names of files, captions, journal entries) and then end: the
// research runner's QThread when the program quits, a loop's threads after each loop.
TEST_P(WorkerThreadEnd, AWorkerThatMatchedAPatternEndsCleanly)
{
#ifdef _WIN32
    accessViolations = 0;
    void* handler = AddVectoredExceptionHandler(1, countAccessViolation);
#endif
    if (GetParam() == WorkerKind::QtThread) {
        std::unique_ptr<QThread> thread(QThread::create(matchAPatternThenChurn));
        thread->start();
        ASSERT_TRUE(thread->wait(QDeadlineTimer(60000)));
    } else {
        ThreadBeside worker(matchAPatternThenChurn);
        worker.wait();
    }
#ifdef _WIN32
    RemoveVectoredExceptionHandler(handler);
    EXPECT_EQ(accessViolations.load(), 0) << "the worker faulted as it ended";
#endif
    EXPECT_TRUE(threadKeysCanStillBeMade());
}

INSTANTIATE_TEST_SUITE_P(Workers, WorkerThreadEnd, ::testing::Values(WorkerKind::QtThread, WorkerKind::ThreadOfItsOwn),
                         [](const ::testing::TestParamInfo<WorkerKind>& kind) {
                             return kind.param == WorkerKind::QtThread ? "QtThread" : "ThreadOfItsOwn";
                         });
