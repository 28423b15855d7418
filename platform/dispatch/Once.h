// One-time initialisation: `dispatch::once(flag, work)` with a static flag.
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
