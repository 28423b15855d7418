#include "platform/testing/RunLoopTesting.h"

#include <glib.h>

namespace platform::testing {

bool runMainUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline)
{
    GMainContext* context = g_main_context_default();
    auto end = std::chrono::steady_clock::now() + deadline;
    // A short heartbeat so a blocking iteration wakes to check the deadline; low priority,
    // so that GTK's layout and drawing still get their turns.
    GSource* heartbeat = g_timeout_source_new(5);
    g_source_set_priority(heartbeat, G_PRIORITY_LOW);
    g_source_set_name(heartbeat, "velmarin.test-heartbeat");
    g_source_set_callback(heartbeat, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(heartbeat, context);
    bool held = condition();
    while (!held && std::chrono::steady_clock::now() < end) {
        g_main_context_iteration(context, TRUE);
        held = condition();
    }
    g_source_destroy(heartbeat);
    g_source_unref(heartbeat);
    return held;
}

void runMainFor(std::chrono::milliseconds duration)
{
    runMainUntil([] { return false; }, duration);
}

} // namespace platform::testing
