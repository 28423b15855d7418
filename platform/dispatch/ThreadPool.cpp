#include "platform/dispatch/ThreadPool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <thread>

namespace platform::dispatch {

// Shared with the workers, which are detached: a pool made at static initialisation and
// left to the end of the process must not be joined during static destruction.
struct ThreadPool::State {
    State(std::string name, unsigned width)
        : name(std::move(name))
        , width(width)
    {
    }

    void run()
    {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return closing || !tasks.empty(); });
                if (tasks.empty())
                    return;
                task = std::move(tasks.front());
                tasks.pop_front();
                --idle;
            }
            task();
            task = nullptr; // what it captured goes before the worker waits again
            std::lock_guard lock(mutex);
            ++idle;
        }
    }

    const std::string name;
    const unsigned width;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> tasks;
    unsigned threads = 0;
    unsigned idle = 0;
    bool closing = false;
};

// Linux's TASK_COMM_LEN is 16 with the terminating zero.
static constexpr size_t MaximumThreadNameLength = 15;

ThreadPool::ThreadPool(std::string name, unsigned width)
{
    if (width == 0)
        throw std::invalid_argument("a thread pool needs at least one thread");
    if (name.empty() || name.size() > MaximumThreadNameLength)
        throw std::invalid_argument("thread name \"" + name + "\" is not 1 to 15 bytes");
    state_ = std::make_shared<State>(std::move(name), width);
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->closing = true;
    }
    state_->wake.notify_all();
}

void ThreadPool::async(Task task)
{
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
    if (state_->tasks.size() > state_->idle && state_->threads < state_->width) {
        ++state_->threads;
        ++state_->idle;
        std::thread([state = state_] {
            pthread_setname_np(pthread_self(), state->name.c_str());
            state->run();
        }).detach();
    }
    state_->wake.notify_one();
}

const std::string& ThreadPool::name() const { return state_->name; }

unsigned ThreadPool::width() const { return state_->width; }

} // namespace platform::dispatch
