#include "platform/ui/LaunchSequence.h"

#include "platform/glib/GUniquePtr.h"
#include "platform/ui/ApplicationLifecycle.h"

#include <glib.h>
#include <memory>

namespace platform {

int runHeadlessMainLoop(LaunchSequence& launch, const std::vector<std::string>& arguments)
{
    // The main queue drains on the default context, so the plain loop runs it too.
    GUniquePtr<GMainLoop> loop(g_main_loop_new(nullptr, FALSE));
    lifecycle::beginRun({ [](void* loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }, loop.get() });
    launch.launchOnMain(arguments);
    // A quit before the loop runs is not remembered by GLib: check for it here.
    if (!lifecycle::terminationRequested())
        g_main_loop_run(loop.get());
    int status = lifecycle::terminationStatus();
    lifecycle::endRun();
    launch.willTerminateOnMain();
    return status;
}

} // namespace platform
