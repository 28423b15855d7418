/*
 * Keeps one process-wide run record that ApplicationMain's backends share. beginRun installs the
 * quit hook and clears any earlier request. requestTermination stores the status and calls the
 * hook only during a run. endRun drops the hook but leaves the request and status readable for the
 * runner.
 */
#include "platform/ui/ApplicationLifecycle.h"


#include <gtk/gtk.h>

namespace platform::lifecycle {
namespace {

struct RunState {
    RunHooks hooks;
    bool running = false;
    bool requested = false;
    int status = 0;
    GtkApplication* gtkApplication = nullptr;
};

RunState& state()
{
    static RunState run;
    return run;
}

} // namespace

void requestTermination(int status)
{
    auto& run = state();
    run.requested = true;
    run.status = status;
    // Before beginRun or after endRun, only the flag and status change.
    if (run.running && run.hooks.quit)
        run.hooks.quit(run.hooks.context);
}

void beginRun(RunHooks hooks)
{
    auto& run = state();
    run.hooks = hooks;
    run.running = true;
    run.requested = false;
    run.status = 0;
}

void endRun()
{
    auto& run = state();
    run.hooks = {};
    run.running = false;
}

bool terminationRequested()
{
    return state().requested;
}

int terminationStatus()
{
    return state().status;
}

GtkApplication* runningGtkApplication()
{
    return state().gtkApplication;
}

void setRunningGtkApplication(GtkApplication* application)
{
    state().gtkApplication = application;
}

} // namespace platform::lifecycle
