/*
 * Checks ThreadPool: the width limits how many tasks run at once, tasks start in FIFO order even
 * when queued from the pool's own tasks, queued tasks outlive the pool object, bad names and a
 * zero width are refused, and worker threads carry the pool's name, global queues included. Gate
 * holds tasks on their threads by spinning until the test opens it, which lets a test count how
 * many run at once or fix the queue's contents before anything proceeds.
 */
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/testing/RunLoopTesting.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace platform;
using platform::testing::runMainFor;
using platform::testing::runMainUntil;

namespace {

// Tasks that hold their thread until the test lets them go.
struct Gate {
    // Only ever set to true; once opened, later waiters pass at once.
    std::atomic<bool> open { false };
    void waitOpen() const
    {
        while (!open.load())
            std::this_thread::yield();
    }
};

std::string currentThreadName()
{
    // Linux thread names hold at most 15 bytes plus the terminator.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

} // namespace

TEST(ThreadPool, RunsAtMostItsWidthAtOnce)
{
    constexpr int width = 3, tasks = 40;
    dispatch::ThreadPool pool("test.pool", width);
    Gate gate;
    std::atomic<int> running { 0 }, maxRunning { 0 }, done { 0 };
    for (int i = 0; i < tasks; ++i) {
        pool.async([&] {
            int now = ++running;
            // A compare-exchange loop raises maxRunning to `now` if it is higher; a failed
            // exchange reloads `seen` and retries.
            for (int seen = maxRunning.load(); now > seen && !maxRunning.compare_exchange_weak(seen, now);) { }
            gate.waitOpen();
            --running;
            ++done;
        });
    }
    // width tasks occupy every thread, and the other 37 wait in the queue.
    ASSERT_TRUE(runMainUntil([&] { return running.load() == width; }));
    runMainFor(std::chrono::milliseconds(50)); // a pool wider than its width would show here
    EXPECT_EQ(running.load(), width);
    gate.open = true;
    ASSERT_TRUE(runMainUntil([&] { return done.load() == tasks; }));
    EXPECT_EQ(maxRunning.load(), width);
}

TEST(ThreadPool, StartsTasksInOrderAlsoThoseQueuedFromItsOwnTasks)
{
    dispatch::ThreadPool pool("test.pool", 1);
    std::vector<int> order; // one thread: the tasks themselves never race on it
    std::atomic<bool> done { false };
    Gate allQueued;
    pool.async([&] {
        // Holds the first task until all 100 are queued, so the nested task 101 lands behind them.
        allQueued.waitOpen();
        order.push_back(0);
        pool.async([&] {
            order.push_back(101);
            done = true;
        });
    });
    for (int i = 1; i <= 100; ++i)
        pool.async([&, i] { order.push_back(i); });
    allQueued.open = true;
    ASSERT_TRUE(runMainUntil([&] { return done.load(); }));
    ASSERT_EQ(order.size(), 102u);
    EXPECT_EQ(order.front(), 0);
    EXPECT_EQ(order.back(), 101);
    // Sorted with 0 first and 101 last means the order is exactly 0 to 101.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST(ThreadPool, QueuedTasksStillRunAndReleaseWhatTheyHoldAfterThePoolGoes)
{
    Gate gate;
    std::atomic<int> ran { 0 };
    auto kept = std::make_shared<int>(7);
    std::weak_ptr<int> watch = kept;
    {
        // The gate opens only after this pool is destroyed, so its destructor must return without
        // waiting for the five blocked tasks.
        dispatch::ThreadPool pool("test.pool", 2);
        for (int i = 0; i < 5; ++i)
            pool.async([&, kept] {
                gate.waitOpen();
                ran += *kept == 7;
            });
    }
    // From here the tasks' copies are the only owners, so expiry shows that each task was
    // destroyed after running.
    kept.reset();
    gate.open = true;
    ASSERT_TRUE(runMainUntil([&] { return ran.load() == 5 && watch.expired(); }));
}

TEST(ThreadPool, RefusesWhatLinuxCannotNameOrNoThreads)
{
    struct Case {
        const char* name;
        unsigned width;
    };
    // An empty name, a 16-byte name (one byte over Linux's 15) and a width of zero must each
    // throw.
    for (auto c : { Case { "", 1 }, Case { "velmarin.sixteen", 1 }, Case { "velmarin.ok", 0 } })
        EXPECT_THROW(dispatch::ThreadPool(c.name, c.width), std::invalid_argument) << c.name << " " << c.width;
    // Exactly 15 bytes is the longest name accepted.
    EXPECT_NO_THROW(dispatch::ThreadPool("fifteen.bytes.x", 1));
}

TEST(ThreadPool, ThreadsCarryThePoolsName)
{
    struct Case {
        dispatch::ThreadPool& pool;
        const char* expected;
    };
    dispatch::ThreadPool own("test.named", 1);
    for (auto c : { Case { own, "test.named" },
             Case { dispatch::globalQueue(dispatch::QualityOfService::UserInitiated), "velmarin.user" },
             Case { dispatch::globalQueue(dispatch::QualityOfService::Utility), "velmarin.util" } }) {
        std::mutex mutex;
        std::string seen;
        std::atomic<bool> done { false };
        c.pool.async([&] {
            // The mutex orders the write of `seen` before the test thread reads it.
            std::lock_guard lock(mutex);
            seen = currentThreadName();
            done = true;
        });
        ASSERT_TRUE(runMainUntil([&] { return done.load(); }));
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen, c.expected);
        // name() reports the same string that the threads carry.
        EXPECT_EQ(c.pool.name(), c.expected);
    }
}
