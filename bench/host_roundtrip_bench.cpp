// The round trip of a no-op promise method: script call, method queue, resolve, promise
// settled in the script. One call at a time (latency) and many in flight (throughput).
#include "host/Module.h"
#include "host/Runtime.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

class RNMacBenchNoop : public host::Module {
public:
    static bool needsMainThreadSetup() { return false; }
    static void describe(host::ModuleDefinition<RNMacBenchNoop>& module) { module.promise("noop", &RNMacBenchNoop::noop); }
    void noop(host::Resolve resolve, host::Reject) { resolve(nullptr); }
};
HOST_EXPORT_MODULE(RNMacBenchNoop)

struct Signal {
    std::mutex mutex;
    std::condition_variable changed;
    long count = 0;
};

class Fixture {
public:
    Fixture()
    {
        host::RuntimeOptions options;
        options.log = [this](const std::string&, const std::string&) {
            std::lock_guard lock(signal.mutex);
            ++signal.count;
            signal.changed.notify_all();
        };
        runtime = host::Runtime::create(std::move(options));
        runtime->evaluateScript(R"js(
            const m = Host.modules.RNMacBenchNoop;
            globalThis.sequential = async (n) => { for (let i = 0; i < n; ++i) await m.noop(); console.log("done"); };
            globalThis.inFlight = async (n) => { const all = []; for (let i = 0; i < n; ++i) all.push(m.noop()); await Promise.all(all); console.log("done"); };
            console.log("ready");
        )js", "bench.js");
        waitFor(1);
    }
    ~Fixture() { runtime->shutdown(); }

    double run(const std::string& call)
    {
        long before;
        {
            std::lock_guard lock(signal.mutex);
            before = signal.count;
        }
        auto start = std::chrono::steady_clock::now();
        runtime->evaluateScript(call, "call.js");
        waitFor(before + 1);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    void waitFor(long count)
    {
        std::unique_lock lock(signal.mutex);
        signal.changed.wait(lock, [&] { return signal.count >= count; });
    }

    Signal signal;
    std::shared_ptr<host::Runtime> runtime;
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// One call at a time: an iteration is 1000 sequential round trips, so its time in
// milliseconds is the time of one round trip in microseconds.
void BM_PromiseRoundTripLatency(benchmark::State& state)
{
    const int calls = 1000;
    for (auto _ : state)
        state.SetIterationTime(fixture().run("sequential(" + std::to_string(calls) + ")"));
    state.SetItemsProcessed(state.iterations() * calls);
}
BENCHMARK(BM_PromiseRoundTripLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PromiseThroughputInFlight(benchmark::State& state)
{
    const int calls = static_cast<int>(state.range(0));
    for (auto _ : state)
        state.SetIterationTime(fixture().run("inFlight(" + std::to_string(calls) + ")"));
    state.SetItemsProcessed(state.iterations() * calls);
}
BENCHMARK(BM_PromiseThroughputInFlight)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
