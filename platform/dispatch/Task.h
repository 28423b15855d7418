// A unit of work handed to a queue. Move-only: a task owns what it captured until it
// has run, and it runs at most once.
#pragma once

#include <functional>

namespace platform::dispatch {

using Task = std::move_only_function<void()>;

} // namespace platform::dispatch
