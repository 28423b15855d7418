#include "host/MethodQueue.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace host {
namespace {

thread_local bool onMethodQueueThread = false;

} // namespace

platform::dispatch::SerialQueue& methodQueue(std::string_view module)
{
    // Never destroyed, like the queues in it.
    static auto* mutex = new std::mutex;
    static auto* queues = new std::map<std::string, std::unique_ptr<platform::dispatch::SerialQueue>, std::less<>>;
    std::lock_guard lock(*mutex);
    auto it = queues->find(module);
    if (it == queues->end()) {
        // Each queue stays awake briefly after a call, since scripts often make the next
        // one as soon as an answer is back. Its first task marks its thread.
        auto queue = std::make_unique<platform::dispatch::SerialQueue>(std::string(module), std::chrono::microseconds(50));
        queue->async([] { onMethodQueueThread = true; });
        it = queues->emplace(std::string(module), std::move(queue)).first;
    }
    return *it->second;
}

bool isOnMethodQueue()
{
    return onMethodQueueThread;
}

} // namespace host
