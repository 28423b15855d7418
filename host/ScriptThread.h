// The script thread: a dedicated thread with its own GLib main context, on which the
// script queue and the script's timers run. Only this thread touches the JavaScript
// engine.
//
// The script queue is one FIFO of two kinds of item: tasks, and settlements of the
// script's promises. Items run strictly in the order they were queued; settlements that
// follow one another are handed to the settler together, so that the host settles every
// promise that is ready in one engine entry. After the queue runs dry the thread spins
// for a short while before it sleeps, so that an answer that comes back at once does not
// have to wake it. Timers run between items, never inside one.
//
// Thread contract: `async` and `settle` from any thread; `setSettler` before the first
// settlement; `stop` from any other thread, once.
#pragma once

#include "host/Promise.h"
#include "platform/dispatch/Task.h"
#include "platform/foundation/Value.h"

#include <JavaScriptCore/JavaScript.h>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GSource GSource;

namespace host {

// One of the script's promises, ready to settle with `value` or `rejection`.
struct Settlement {
    // Settlements handed over in one engine entry at most.
    static constexpr size_t LargestBatch = 1024;

    JSObjectRef resolve;
    JSObjectRef reject;
    std::variant<platform::Value, Rejection> outcome;
};

class ScriptThread {
public:
    ScriptThread();
    ~ScriptThread();
    ScriptThread(const ScriptThread&) = delete;
    ScriptThread& operator=(const ScriptThread&) = delete;

    void async(platform::dispatch::Task task);
    void settle(Settlement settlement);
    // Runs on the script thread with the settlements that are ready, in order.
    void setSettler(std::function<void(std::vector<Settlement>&)> settler) { settler_ = std::move(settler); }

    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
    GMainContext* context() const { return context_; }
    // Runs what is queued, ends the loop and joins the thread.
    void stop();

    static int dispatchSource(void* source);

private:
    using Item = std::variant<platform::dispatch::Task, Settlement>;
    void push(Item item);
    // Runs items until the queue stays empty through the spin, or the turn is over.
    void drain();
    bool waitBrieflyForMore();

    GMainContext* context_;
    GMainLoop* loop_;
    GSource* source_;
    std::function<void(std::vector<Settlement>&)> settler_;
    std::mutex mutex_;
    std::deque<Item> items_;
    std::atomic<size_t> queued_ { 0 };
    // True while the thread is awake for the queue: a producer then need not wake it.
    std::atomic<bool> awake_ { false };
    std::thread thread_;
};

} // namespace host
