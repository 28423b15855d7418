#include "host/MethodQueue.h"

namespace host {

platform::dispatch::SerialQueue& methodQueue()
{
    // Lives for the process: tasks may be queued to it until exit. It stays awake briefly
    // after a call, since scripts often make the next one as soon as an answer is back.
    static auto* queue = new platform::dispatch::SerialQueue("velmarin.methods", std::chrono::microseconds(50));
    return *queue;
}

} // namespace host
