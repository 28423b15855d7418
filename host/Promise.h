// The promise pair that ends every promise method: `Resolve` takes one value, `Reject` a
// code, an optional message and an optional platform error.
//
// Thread contract: both handles are cheap copies of one shared state and may be called
// from any thread. The first call settles; a later one is ignored and counted as a
// defect (`promiseDefectCount`). A pair dropped without settling tells its sink, which in
// the running host rejects the script's promise with "PROMISE_DROPPED" rather than leave
// it pending for ever.
#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace host {

struct Rejection {
    std::string code;
    std::optional<std::string> message;
    std::optional<platform::Error> error;
};

// Where a settlement goes: the engine in the host, a recorder in tests.
class PromiseSink {
public:
    virtual ~PromiseSink() = default;
    virtual void resolved(platform::Value value) = 0;
    virtual void rejected(Rejection rejection) = 0;
    virtual void dropped() { }
};

class PromiseState {
public:
    explicit PromiseState(std::shared_ptr<PromiseSink> sink)
        : sink_(std::move(sink))
    {
    }
    ~PromiseState();
    PromiseState(const PromiseState&) = delete;
    PromiseState& operator=(const PromiseState&) = delete;

    void resolve(platform::Value value);
    void reject(Rejection rejection);

private:
    bool claim();

    std::shared_ptr<PromiseSink> sink_;
    std::atomic<bool> settled_ { false };
};

class Resolve {
public:
    explicit Resolve(std::shared_ptr<PromiseState> state)
        : state_(std::move(state))
    {
    }
    void operator()(platform::Value value) const { state_->resolve(std::move(value)); }

private:
    std::shared_ptr<PromiseState> state_;
};

class Reject {
public:
    explicit Reject(std::shared_ptr<PromiseState> state)
        : state_(std::move(state))
    {
    }
    void operator()(std::string code, std::optional<std::string> message,
        std::optional<platform::Error> error = std::nullopt) const
    {
        state_->reject(Rejection { std::move(code), std::move(message), std::move(error) });
    }

private:
    std::shared_ptr<PromiseState> state_;
};

std::pair<Resolve, Reject> makePromisePair(std::shared_ptr<PromiseSink> sink);

// Second settlements seen in this process.
long promiseDefectCount();

} // namespace host
