/*
 * Implements the settle-once promise state. Both handles share one PromiseState, whose atomic flag
 * lets only the first resolve or reject reach the sink; each later call only raises a process-wide
 * defect counter.
 */
#include "host/Promise.h"

#include <cstdio>

namespace host {

static std::atomic<long> defects { 0 };

long promiseDefectCount()
{
    return defects.load();
}

PromiseState::~PromiseState()
{
    // A state that was never settled reports a drop to its sink once, when the state itself is
    // destroyed.
    if (!settled_.load() && sink_)
        sink_->dropped();
}

bool PromiseState::claim()
{
    bool expected = false;
    if (settled_.compare_exchange_strong(expected, true))
        return true;
    ++defects;
#ifndef NDEBUG
    std::fprintf(stderr, "velmarin: a promise was settled twice; the second settlement is ignored\n");
#endif
    return false;
}

void PromiseState::resolve(platform::Value value)
{
    if (claim())
        sink_->resolved(std::move(value));
}

void PromiseState::reject(Rejection rejection)
{
    if (claim())
        sink_->rejected(std::move(rejection));
}

std::pair<Resolve, Reject> makePromisePair(std::shared_ptr<PromiseSink> sink)
{
    auto state = std::make_shared<PromiseState>(std::move(sink));
    return { Resolve(state), Reject(state) };
}

} // namespace host
