// The round trip of a no-op promise method: script call, method queue, resolve, promise
// settled in the script. One call at a time (latency) and many in flight (throughput).
//
// Beside ours, the same work done by hand, as a program without a host would: its own
// engine context on a GLib main loop thread, its own worker thread, a deferred promise
// per call, and the resolution sent back with g_main_context_invoke. Every run prints
// both, so that our figure always has its reference next to it.
#include "host/Module.h"
#include "host/Runtime.h"

#include <JavaScriptCore/JavaScript.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <glib.h>
#include <mutex>
#include <thread>

namespace {

// A host module whose one promise method resolves at once with null, so the host's round trip is
// all that is measured.
class RNMacBenchNoop : public host::Module {
public:
    static bool needsMainThreadSetup() { return false; }
    static void describe(host::ModuleDefinition<RNMacBenchNoop>& module) { module.promise("noop", &RNMacBenchNoop::noop); }
    void noop(host::Resolve resolve, host::Reject) { resolve(nullptr); }
};
// The fixture's script finds this module as Host.modules.RNMacBenchNoop.
HOST_EXPORT_MODULE(RNMacBenchNoop)

struct Signal {
    std::mutex mutex;
    std::condition_variable changed;
    // The count only rises. Callers read it before starting work and then wait for that value plus
    // one, so a raise that comes before waitFor is still counted.
    long count = 0;

    void raise()
    {
        std::lock_guard lock(mutex);
        ++count;
        changed.notify_all();
    }
    long current()
    {
        std::lock_guard lock(mutex);
        return count;
    }
    void waitFor(long wanted)
    {
        std::unique_lock lock(mutex);
        // The predicate form ignores spurious wakeups, and it returns at once when the count has
        // already reached the wanted value.
        changed.wait(lock, [&] { return count >= wanted; });
    }
};

// Both fixtures run this script, and it needs globals noop (returning a promise) and done.
// sequential awaits each call before starting the next, while inFlight starts all n calls and then
// awaits them together; each calls done once at the end.
const char* Workload = R"js(
    globalThis.sequential = async (n) => { for (let i = 0; i < n; ++i) await noop(); done(); };
    globalThis.inFlight = async (n) => { const all = []; for (let i = 0; i < n; ++i) all.push(noop()); await Promise.all(all); done(); };
)js";

class HostFixture {
public:
    HostFixture()
    {
        host::RuntimeOptions options;
        // The log callback doubles as the completion signal: every log line, whatever its text,
        // counts as one raise, and done is the line that does it.
        options.log = [this](const std::string&, const std::string&) { signal.raise(); };
        runtime = host::Runtime::create(std::move(options));
        // Defines noop and done over the module, loads the workload and calls done once. The first
        // raise therefore shows that setup ran before any timing starts.
        runtime->evaluateScript(std::string("const m = Host.modules.RNMacBenchNoop; const noop = () => m.noop(); const done = () => console.log('done');")
                + Workload + "done();",
            "bench.js");
        signal.waitFor(1);
    }
    ~HostFixture() { runtime->shutdown(); }

    double run(const std::string& call)
    {
        // The count is read before evaluating, so a done that arrives quickly still satisfies the
        // wait for before plus one.
        long before = signal.current();
        auto start = std::chrono::steady_clock::now();
        runtime->evaluateScript(call, "call.js");
        signal.waitFor(before + 1);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    Signal signal;
    std::shared_ptr<host::Runtime> runtime;
};

// The peer: nothing of ours but the workload.
class PeerFixture {
public:
    // The context and loop are made first, then the script thread runs the loop and the worker
    // starts. Setup is queued onto the loop, and the constructor blocks until that setup raises
    // the signal.
    PeerFixture()
        : context_(g_main_context_new())
        , loop_(g_main_loop_new(context_, FALSE))
    {
        // The native functions find their fixture here; there is one per process.
        self = this;
        // Pushing the context as this thread's default makes this thread the one that dispatches
        // the queued tasks.
        scriptThread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
        workerThread_ = std::thread([this] { work(); });
        // Every engine call goes through onScript, so the engine is used only on the script
        // thread.
        onScript([this] {
            engine_ = JSGlobalContextCreate(nullptr);
            JSObjectRef global = JSContextGetGlobalObject(engine_);
            addFunction(global, "noop", &PeerFixture::noop);
            addFunction(global, "done", &PeerFixture::done);
            evaluate(Workload);
            signal_.raise();
        });
        signal_.waitFor(1);
    }
    ~PeerFixture()
    {
        // Releasing the engine and quitting the loop are queued on the loop, so both run on the
        // script thread; the join waits for the loop to exit.
        onScript([this] {
            JSGlobalContextRelease(engine_);
            g_main_loop_quit(loop_);
        });
        scriptThread_.join();
        {
            std::lock_guard lock(mutex_);
            // The flag is set under the mutex so that the worker's wait predicate sees it. The
            // worker still drains the queue before it returns.
            stopping_ = true;
        }
        wake_.notify_one();
        workerThread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    double run(const std::string& call)
    {
        long before = signal_.current();
        auto start = std::chrono::steady_clock::now();
        // The call text is copied into the task, which runs later on the script thread.
        onScript([this, call] { evaluate(call.c_str()); });
        signal_.waitFor(before + 1);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    // The engine callbacks are plain function pointers with no user data, so they reach the
    // fixture through this pointer; peer() makes only one fixture.
    static PeerFixture* self;

    // One outstanding call holds the fixture and the protected resolve function of its deferred
    // promise. noop allocates it, and the script thread deletes it after resolving.
    struct Pending {
        PeerFixture* fixture;
        JSObjectRef resolve;
    };

    void onScript(std::function<void()> task)
    {
        // The task lives on the heap until the loop runs it once (returning G_SOURCE_REMOVE).
        // After that, the destroy callback deletes it.
        auto* owned = new std::function<void()>(std::move(task));
        g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        }, owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    void evaluate(const char* source)
    {
        JSStringRef script = JSStringCreateWithUTF8CString(source);
        JSEvaluateScript(engine_, script, nullptr, nullptr, 1, nullptr);
        JSStringRelease(script);
    }

    void addFunction(JSObjectRef object, const char* name, JSObjectCallAsFunctionCallback callback)
    {
        JSStringRef string = JSStringCreateWithUTF8CString(name);
        JSObjectSetProperty(engine_, object, string, JSObjectMakeFunctionWithCallback(engine_, string, callback),
            kJSPropertyAttributeNone, nullptr);
        JSStringRelease(string);
    }

    // Makes a deferred promise, protects its resolve function because it is used after this call
    // returns, and queues it for the worker. reject is never used.
    static JSValueRef noop(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef* exception)
    {
        JSObjectRef resolve = nullptr, reject = nullptr;
        JSObjectRef promise = JSObjectMakeDeferredPromise(context, &resolve, &reject, exception);
        JSValueProtect(context, resolve);
        self->post(new Pending { self, resolve });
        return promise;
    }

    static JSValueRef done(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*)
    {
        self->signal_.raise();
        return JSValueMakeUndefined(context);
    }

    void post(Pending* pending)
    {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(pending);
        }
        wake_.notify_one();
    }

    // The worker "does" the call and sends the resolution back to the script's loop.
    void work()
    {
        // The worker returns only when stopping is set and the queue is empty; until then it keeps
        // taking items.
        for (;;) {
            Pending* pending;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                // An empty queue at this point means the wait ended on stopping_.
                if (queue_.empty())
                    return;
                pending = queue_.front();
                queue_.pop_front();
            }
            // Ownership of pending passes to the script thread. There resolve is called with null,
            // unprotected to match the protect in noop, and the record is deleted; the awaiting
            // script then continues on that thread.
            g_main_context_invoke(context_, [](gpointer data) -> gboolean {
                auto* pending = static_cast<Pending*>(data);
                JSContextRef context = pending->fixture->engine_;
                JSValueRef argument = JSValueMakeNull(context);
                JSObjectCallAsFunction(context, pending->resolve, nullptr, 1, &argument, nullptr);
                JSValueUnprotect(context, pending->resolve);
                delete pending;
                return G_SOURCE_REMOVE;
            }, pending);
        }
    }

    GMainContext* context_;
    GMainLoop* loop_;
    JSGlobalContextRef engine_ = nullptr;
    Signal signal_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Pending*> queue_;
    bool stopping_ = false;
    std::thread scriptThread_;
    std::thread workerThread_;
};

PeerFixture* PeerFixture::self = nullptr;

// Function-local statics build each fixture on first use, so a run filtered to one side never
// starts the other.
HostFixture& host()
{
    static HostFixture f;
    return f;
}

PeerFixture& peer()
{
    static PeerFixture f;
    return f;
}

template<class Fixture>
void latency(benchmark::State& state, Fixture& fixture)
{
    // One call at a time: an iteration is 1000 sequential round trips, so its time in
    // milliseconds is the time of one round trip in microseconds.
    const int calls = 1000;
    for (auto _ : state)
        state.SetIterationTime(fixture.run("sequential(" + std::to_string(calls) + ")"));
    // Counting calls as items makes the reported rate round trips per second.
    state.SetItemsProcessed(state.iterations() * calls);
}

template<class Fixture>
void throughput(benchmark::State& state, Fixture& fixture)
{
    // Taken from the registered argument, 10000 calls in flight at once.
    const int calls = static_cast<int>(state.range(0));
    for (auto _ : state)
        state.SetIterationTime(fixture.run("inFlight(" + std::to_string(calls) + ")"));
    state.SetItemsProcessed(state.iterations() * calls);
}

void BM_PromiseRoundTripLatency(benchmark::State& state) { latency(state, host()); }
void BM_PeerRoundTripLatency(benchmark::State& state) { latency(state, peer()); }
void BM_PromiseThroughputInFlight(benchmark::State& state) { throughput(state, host()); }
void BM_PeerThroughputInFlight(benchmark::State& state) { throughput(state, peer()); }

// Ours and the peer are registered side by side. Only the aggregates over five repetitions are
// reported, with time taken from run (evaluation up to done).
BENCHMARK(BM_PromiseRoundTripLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PeerRoundTripLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PromiseThroughputInFlight)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PeerThroughputInFlight)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
