#include "platform/dispatch/MainQueue.h"

#include <condition_variable>
#include <glib.h>
#include <mutex>
#include <thread>

namespace platform::dispatch {

// Static initialisation runs on the thread that loads the program: the main thread.
static const std::thread::id mainThreadId = std::this_thread::get_id();

bool isMainThread()
{
    return std::this_thread::get_id() == mainThreadId;
}

ContextQueue& MainQueue::queue()
{
    // Never destroyed: tasks may still be queued from other threads at exit.
    static auto* queue = new ContextQueue(g_main_context_default(), "velmarin.main-queue");
    return *queue;
}

void MainQueue::async(Task task)
{
    queue().async(std::move(task));
}

void MainQueue::sync(Task task)
{
    if (isMainThread()) {
        task();
        return;
    }
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    queue().async([&] {
        task();
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
}

} // namespace platform::dispatch
