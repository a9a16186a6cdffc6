// The one fan-out of the program: every index once, the lowest failure reported, nested loops inline,
// and work beside the caller joined with its error.
#include "core/errors.h"
#include "core/parallel_for.h"

#include <QMutex>
#include <QSet>
#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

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
