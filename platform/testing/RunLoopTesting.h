// Tests drive the main loop themselves: run the default main context until a condition
// holds or a deadline passes, so no test sleeps.
//
// Thread contract: main thread only.
#pragma once

#include <chrono>
#include <functional>

namespace platform::testing {

// True when the condition held before the deadline.
bool runMainUntil(const std::function<bool()>& condition,
    std::chrono::milliseconds deadline = std::chrono::seconds(10));

// Runs the main context for a while, for "nothing more happens" checks.
void runMainFor(std::chrono::milliseconds duration);

} // namespace platform::testing
