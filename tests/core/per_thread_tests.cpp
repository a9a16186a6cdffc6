#include "core/per_thread.h"

#include <QThread>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

std::atomic<int> alive{0};

struct Counted {
    Counted() { ++alive; }
    ~Counted() { --alive; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    std::vector<int> held = std::vector<int>(64, 7);
};

struct Other {
    Other() { ++alive; }
    ~Other() { --alive; }
};

} // namespace

// Each thread has its own object, the same on every call, and it is gone once its thread has ended,
// however the thread was started.
TEST(PerThread, EachThreadKeepsItsOwnObjectUntilItEnds)
{
    Counted* const mine = &PerThread::get<Counted>();
    EXPECT_EQ(&PerThread::get<Counted>(), mine);
    const int before = alive.load();
    std::vector<Counted*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] {
            seen[i] = &PerThread::get<Counted>();
            EXPECT_EQ(&PerThread::get<Counted>(), seen[i]);
            PerThread::get<Other>();
            EXPECT_EQ(PerThread::get<Counted>().held.size(), 64u);
        });
    for (std::thread& t : threads)
        t.join();
    for (Counted* other : seen)
        EXPECT_NE(other, mine);
    EXPECT_EQ(alive.load(), before);

    QThread* qt = QThread::create([] { PerThread::get<Counted>().held.push_back(1); });
    qt->start();
    ASSERT_TRUE(qt->wait(60000));
    delete qt;
    // A QThread counts as finished once its work is done, a moment before the system ends the thread and
    // runs its clean-up.
    for (int i = 0; i < 1000 && alive.load() != before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(alive.load(), before);
    EXPECT_EQ(&PerThread::get<Counted>(), mine);
}
