/*
 * Checks the dispatch layer: main-queue ordering per producer and across nested tasks, timers
 * firing only between main tasks, sync calls from workers, serial-queue exclusivity and drain on
 * destruction, captures kept alive across queues, once across threads, and a repeating timer
 * freeing its block. Main-queue work runs only while runMainUntil or runMainFor drives the main
 * loop, so worker threads here only enqueue and the test thread then pumps. Each test waits on a
 * condition with runMainUntil and asserts that it held before checking results.
 */
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/Once.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Timer.h"
#include "platform/testing/RunLoopTesting.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

using namespace platform;
using platform::testing::runMainUntil;

TEST(MainQueue, KeepsEachProducersOrderUnderLoadAndRunsOnMainThread)
{
    constexpr int producers = 6, perProducer = 2000;
    // Each producer's vector is filled only by main-queue tasks, which the offMain count checks
    // did run on the main thread.
    std::vector<std::vector<int>> seen(producers);
    std::atomic<int> offMain { 0 };
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i)
                dispatch::MainQueue::async([&, p, i] {
                    if (!dispatch::isMainThread())
                        ++offMain;
                    seen[p].push_back(i);
                });
        });
    }
    // All 6 × 2000 = 12000 tasks are queued before the main loop is pumped at all.
    for (auto& t : threads)
        t.join();
    ASSERT_TRUE(runMainUntil([&] {
        size_t total = 0;
        for (auto& s : seen)
            total += s.size();
        return total == producers * perProducer;
    }));
    EXPECT_EQ(offMain, 0);
    for (auto& s : seen) {
        // Each producer's tasks must arrive as 0, 1, …, 1999, whatever the interleaving between
        // producers.
        for (int i = 0; i < perProducer; ++i)
            ASSERT_EQ(s[i], i);
    }
}

TEST(MainQueue, StrictFifoAcrossTasksQueuedFromTasks)
{
    std::vector<int> order;
    dispatch::MainQueue::async([&] {
        order.push_back(1);
        // Queued while task 1 runs, after task 2 was already waiting, so strict FIFO puts it
        // third.
        dispatch::MainQueue::async([&] { order.push_back(3); });
    });
    dispatch::MainQueue::async([&] { order.push_back(2); });
    ASSERT_TRUE(runMainUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int> { 1, 2, 3 }));
}

TEST(MainQueue, TimersRunBetweenTasksNeverInsideOne)
{
    std::atomic<bool> inTask { false };
    // A timer callback that sees inTask true would have run in the middle of a task.
    bool timerRanInsideTask = false;
    int fired = 0;
    auto timer = Timer::scheduledTimer(0.001, true, [&](Timer&) {
        timerRanInsideTask |= inTask.load();
        ++fired;
    });
    for (int i = 0; i < 50; ++i) {
        dispatch::MainQueue::async([&] {
            inTask = true;
            auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
            // Busy-waits 300 µs per task so that the 1 ms timer is often due while a task runs.
            while (std::chrono::steady_clock::now() < until) { }
            inTask = false;
        });
    }
    // At least five firings, across the 50 tasks, before the result counts.
    ASSERT_TRUE(runMainUntil([&] { return fired >= 5; }));
    timer->invalidate();
    EXPECT_FALSE(timerRanInsideTask);
}

TEST(MainQueue, SyncFromAnotherThreadRunsOnMainAndWaits)
{
    std::atomic<bool> ranOnMain { false }, returned { false };
    std::thread worker([&] {
        // sync() blocks the worker until the main thread has run the block, which happens only
        // once runMainUntil pumps the loop.
        dispatch::MainQueue::sync([&] { ranOnMain = dispatch::isMainThread(); });
        returned = true;
    });
    ASSERT_TRUE(runMainUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(ranOnMain);
}

TEST(SerialQueue, RunsOneTaskAtATimeInOrder)
{
    std::vector<int> order;
    std::atomic<int> running { 0 }, maxRunning { 0 };
    {
        // Destroyed at the closing brace, which the checks below rely on to have run all 500
        // tasks.
        dispatch::SerialQueue queue("test.serial");
        std::vector<std::thread> threads;
        for (int i = 0; i < 500; ++i) {
            queue.async([&, i] {
                int now = ++running;
                maxRunning = std::max(maxRunning.load(), now);
                // Inside its own task the queue reports itself as current.
                EXPECT_TRUE(queue.isCurrent());
                order.push_back(i);
                --running;
            });
        }
    } // the destructor drains the queue
    EXPECT_EQ(maxRunning, 1);
    ASSERT_EQ(order.size(), 500u);
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(Queues, TasksKeepWhatTheyCaptureAliveUntilTheyRun)
{
    std::weak_ptr<int> watch;
    std::atomic<bool> sawIt { false };
    {
        auto kept = std::make_shared<int>(42);
        watch = kept;
        // The only owner is moved into the global-queue task and then into the main-queue task, so
        // the int lives on only through the task chain.
        dispatch::globalQueue(dispatch::QualityOfService::UserInitiated).async([kept = std::move(kept), &sawIt]() mutable {
            dispatch::MainQueue::async([kept = std::move(kept), &sawIt] { sawIt = *kept == 42; });
        });
    }
    ASSERT_TRUE(runMainUntil([&] { return sawIt.load(); }));
    // After the main task has run and been destroyed, no owner is left.
    ASSERT_TRUE(runMainUntil([&] { return watch.expired(); }));
}

TEST(Once, RunsOnceAcrossThreads)
{
    static dispatch::OnceFlag flag;
    std::atomic<int> calls { 0 };
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { dispatch::once(flag, [&] { ++calls; }); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(calls, 1);
}

TEST(Timer, RepeatsUntilInvalidatedThenReleasesItsBlock)
{
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watch = captured;
    int fired = 0;
    std::weak_ptr<Timer> timerWatch;
    {
        // The block holds its own copy of `captured`, which is the only owner left after the reset
        // below.
        auto timer = Timer::scheduledTimer(0.002, true, [&fired, captured](Timer& t) {
            if (++fired == 3)
                t.invalidate();
        });
        timerWatch = timer;
    }
    // The local timer pointer has already gone out of scope, so the timer lives on only through
    // its scheduling.
    captured.reset();
    ASSERT_TRUE(runMainUntil([&] { return fired == 3; }));
    // A further 20 ms shows that it does not fire again after invalidate().
    platform::testing::runMainFor(std::chrono::milliseconds(20));
    EXPECT_EQ(fired, 3);
    EXPECT_TRUE(watch.expired());
    // Invalidation also frees the timer object itself, not only its block.
    EXPECT_TRUE(timerWatch.expired());
}
