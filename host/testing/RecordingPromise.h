// Test helpers for calling module methods from C++: a promise pair that records how it
// was settled and on which thread, and an event sink that records what a module sent.
#pragma once

#include "host/EventEmitter.h"
#include "host/MethodQueue.h"
#include "host/Promise.h"

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace host::testing {

class RecordingPromise {
public:
    RecordingPromise();

    Resolve resolve() const { return pair_->first; }
    Reject reject() const { return pair_->second; }

    bool settled() const;
    std::optional<platform::Value> value() const;
    std::optional<Rejection> rejection() const;
    // The thread that settled it.
    std::optional<std::thread::id> thread() const;
    // Runs the main loop until settled or the deadline passes.
    bool waitOnMain(std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;

private:
    struct Record;
    std::shared_ptr<Record> record_;
    std::optional<std::pair<Resolve, Reject>> pair_;
};

class RecordingEventSink : public EventSink {
public:
    struct Event {
        std::string module;
        std::string name;
        platform::Dictionary body;
    };
    void deliver(const std::string& module, const std::string& event, platform::Dictionary body) override;
    std::vector<Event> events() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// Runs `work` on a method queue of its own and waits for it, pumping the main loop.
void onMethodQueue(std::function<void()> work);

} // namespace host::testing
