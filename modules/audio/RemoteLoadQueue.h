// The queue of remote audio loads: threads of its own, so that downloads, which wait on
// the network for as long as the loader's bounds allow, never hold a thread of the global
// queue that local loads (and everything else) need. Up to `RemoteLoadThreads` loads run
// at once; later ones wait their turn in order.
//
// Thread contract: `async` from any thread. The threads live until the process ends.
#pragma once

#include "platform/dispatch/Task.h"

namespace audio_module {

inline constexpr unsigned RemoteLoadThreads = 16;

void asyncOnRemoteLoadQueue(platform::dispatch::Task task);

} // namespace audio_module
