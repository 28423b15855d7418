// The global concurrent queues: a shared pool of worker threads per priority. Tasks start
// in FIFO order but may run at the same time as each other.
//
// Thread contract: `async` from any thread. The pools live until the process ends.
#pragma once

#include "platform/dispatch/ThreadPool.h"

namespace platform::dispatch {

enum class QualityOfService { UserInitiated, Utility };

using GlobalQueue = ThreadPool;

GlobalQueue& globalQueue(QualityOfService quality);

} // namespace platform::dispatch
