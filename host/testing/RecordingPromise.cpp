/*
 * Records how a promise pair was settled and by which thread, and collects the events a module
 * delivered, each behind a mutex so the test thread can read what another thread wrote. The record
 * goes to makePromisePair as a shared pointer, which lets the pair hold it apart from this object.
 * onMethodQueue runs work on a dedicated method queue and pumps the main loop until it ends.
 */
#include "host/testing/RecordingPromise.h"

#include "platform/testing/RunLoopTesting.h"

#include <atomic>

namespace host::testing {

struct RecordingPromise::Record : PromiseSink {
    mutable std::mutex mutex;
    std::optional<platform::Value> value;
    std::optional<Rejection> rejection;
    std::optional<std::thread::id> thread;

    void resolved(platform::Value v) override
    {
        std::lock_guard lock(mutex);
        value = std::move(v);
        // The id of whichever thread called the callback, so a test can check that a settlement
        // happened on the thread it expects.
        thread = std::this_thread::get_id();
    }
    void rejected(Rejection r) override
    {
        std::lock_guard lock(mutex);
        rejection = std::move(r);
        thread = std::this_thread::get_id();
    }
};

RecordingPromise::RecordingPromise()
    : record_(std::make_shared<Record>())
{
    pair_ = makePromisePair(record_);
}

bool RecordingPromise::settled() const
{
    std::lock_guard lock(record_->mutex);
    // Settled means either slot is filled, whatever value was resolved with.
    return record_->value || record_->rejection;
}

std::optional<platform::Value> RecordingPromise::value() const
{
    std::lock_guard lock(record_->mutex);
    return record_->value;
}

std::optional<Rejection> RecordingPromise::rejection() const
{
    std::lock_guard lock(record_->mutex);
    return record_->rejection;
}

std::optional<std::thread::id> RecordingPromise::thread() const
{
    std::lock_guard lock(record_->mutex);
    return record_->thread;
}

bool RecordingPromise::waitOnMain(std::chrono::milliseconds deadline) const
{
    // Pumps the main loop instead of blocking it, so a settlement that must pass through the main
    // queue can still happen.
    return platform::testing::runMainUntil([&] { return settled(); }, deadline);
}

void RecordingEventSink::deliver(const std::string& module, const std::string& event, platform::Dictionary body)
{
    std::lock_guard lock(mutex_);
    events_.push_back({ module, event, std::move(body) });
}

std::vector<RecordingEventSink::Event> RecordingEventSink::events() const
{
    std::lock_guard lock(mutex_);
    return events_;
}

void RecordingEventSink::clear()
{
    std::lock_guard lock(mutex_);
    events_.clear();
}

void onMethodQueue(std::function<void()> work)
{
    // The flag is shared with the task so that the task can still set it safely if the wait below
    // gives up after 30 seconds and this frame has returned.
    auto done = std::make_shared<std::atomic<bool>>(false);
    methodQueue("velmarin.tests").async([work = std::move(work), done] {
        work();
        *done = true;
    });
    platform::testing::runMainUntil([&] { return done->load(); }, std::chrono::seconds(30));
}

} // namespace host::testing
