#include "host/MethodQueue.h"

namespace host {

platform::dispatch::SerialQueue& methodQueue()
{
    // Lives for the process: tasks may be queued to it until exit.
    static auto* queue = new platform::dispatch::SerialQueue("velmarin.methods");
    return *queue;
}

} // namespace host
