// One-time initialisation: `dispatch::once(flag, work)` with a static flag.
//
// Thread contract: any thread; the work runs once, and callers that come meanwhile wait until
// it has.
#pragma once

#include <mutex>

namespace platform::dispatch {

using OnceFlag = std::once_flag;

template<class F>
void once(OnceFlag& flag, F&& work)
{
    std::call_once(flag, std::forward<F>(work));
}

} // namespace platform::dispatch
