#include "platform/dispatch/GlobalQueue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace platform::dispatch {
namespace {

class ThreadPoolQueue final : public GlobalQueue {
public:
    ThreadPoolQueue(const char* name, unsigned threads)
    {
        for (unsigned i = 0; i < threads; ++i) {
            std::thread([this, name] {
                pthread_setname_np(pthread_self(), name);
                run();
            }).detach();
        }
    }

    void async(Task task) override
    {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

private:
    void run()
    {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
};

unsigned poolSize()
{
    return std::max(2u, std::thread::hardware_concurrency());
}

} // namespace

GlobalQueue& globalQueue(QualityOfService quality)
{
    // Leaked on purpose: worker threads are detached and may outlive static destruction.
    static auto* userInitiated = new ThreadPoolQueue("velmarin.user", poolSize());
    static auto* utility = new ThreadPoolQueue("velmarin.utility", 2);
    return quality == QualityOfService::UserInitiated ? *userInitiated : *utility;
}

} // namespace platform::dispatch
