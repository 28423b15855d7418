// The global concurrent queues: a shared pool of worker threads per priority. Tasks start
// in FIFO order but may run at the same time as each other.
//
// Thread contract: `async` from any thread. The pools live until the process ends.
#pragma once

#include "platform/dispatch/Task.h"

namespace platform::dispatch {

enum class QualityOfService { UserInitiated, Utility };

class GlobalQueue {
public:
    virtual ~GlobalQueue() = default;
    virtual void async(Task task) = 0;
};

GlobalQueue& globalQueue(QualityOfService quality);

} // namespace platform::dispatch
