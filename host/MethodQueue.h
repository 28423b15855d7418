// The host's method queue: one serial queue, never the main thread, that enters every
// exported method and every listener hook of every module, one at a time, in the order
// the script made the calls.
#pragma once

#include "platform/dispatch/SerialQueue.h"

#include <cassert>

namespace host {

platform::dispatch::SerialQueue& methodQueue();

inline void assertOnMethodQueue()
{
    assert(methodQueue().isCurrent());
}

} // namespace host
