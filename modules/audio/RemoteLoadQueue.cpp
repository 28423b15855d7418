#include "modules/audio/RemoteLoadQueue.h"

#include "platform/dispatch/ThreadPool.h"

namespace audio_module {

void asyncOnRemoteLoadQueue(platform::dispatch::Task task)
{
    // Leaked on purpose, as the global queues: its threads may outlive static destruction.
    static auto* queue = new platform::dispatch::ThreadPool("velmarin.remote", RemoteLoadThreads);
    queue->async(std::move(task));
}

} // namespace audio_module
