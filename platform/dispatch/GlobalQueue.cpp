#include "platform/dispatch/GlobalQueue.h"

#include <algorithm>
#include <thread>

namespace platform::dispatch {

GlobalQueue& globalQueue(QualityOfService quality)
{
    // Leaked on purpose: their threads may still run tasks during static destruction.
    static auto* userInitiated = new ThreadPool("velmarin.user", std::max(2u, std::thread::hardware_concurrency()));
    static auto* utility = new ThreadPool("velmarin.util", 2);
    return quality == QualityOfService::UserInitiated ? *userInitiated : *utility;
}

} // namespace platform::dispatch
