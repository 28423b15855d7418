#include "modules/audio/RemoteLoadQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace audio_module {
namespace {

// Threads are started as loads come, up to the limit, and then kept.
class RemoteLoadQueue {
public:
    void async(platform::dispatch::Task task)
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        if (tasks_.size() > idle_ && threads_ < RemoteLoadThreads) {
            ++threads_;
            ++idle_;
            std::thread([this] {
                pthread_setname_np(pthread_self(), "velmarin.remote");
                run();
            }).detach();
        }
        wake_.notify_one();
    }

private:
    void run()
    {
        for (;;) {
            platform::dispatch::Task task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
                --idle_;
            }
            task();
            std::lock_guard lock(mutex_);
            ++idle_;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<platform::dispatch::Task> tasks_;
    unsigned threads_ = 0;
    unsigned idle_ = 0;
};

} // namespace

void asyncOnRemoteLoadQueue(platform::dispatch::Task task)
{
    // Leaked on purpose, as the global queues: its threads are detached.
    static auto* queue = new RemoteLoadQueue;
    queue->async(std::move(task));
}

} // namespace audio_module
