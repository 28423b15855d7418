// The host's method queues: one serial queue per module, never the main thread, that
// enters that module's exported methods and listener hooks one at a time, in the order
// the script made the calls. A slow call of one module never holds another module's.
//
// Thread contract: any thread. A queue lives for the process once made: tasks may be
// queued to it until exit.
#pragma once

#include "platform/dispatch/SerialQueue.h"

#include <cassert>
#include <string_view>

namespace host {

// The queue of the module named `module`, made on first use.
platform::dispatch::SerialQueue& methodQueue(std::string_view module);

// True on any module's method queue.
bool isOnMethodQueue();

inline void assertOnMethodQueue()
{
    assert(isOnMethodQueue());
}

} // namespace host
