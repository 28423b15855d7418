// The link between the application object's backends and the run of ApplicationMain:
// which backend this process uses, how `terminate` reaches the running main loop, and
// the GtkApplication that windows join while ApplicationMain runs with a display.
// Internal to platform/ui.
//
// Thread contract: main thread only.
#pragma once

typedef struct _GtkApplication GtkApplication;

namespace platform::lifecycle {

// Ends the main loop of the running ApplicationMain, which then returns `status`. Called
// before the loop runs (during launching), the loop ends as soon as it starts. Outside
// ApplicationMain (in tests) only the status is kept.
void requestTermination(int status);

// Set by ApplicationMain around its run; every request of a run is forgotten when the
// next run begins.
struct RunHooks {
    void (*quit)(void* context) = nullptr;
    void* context = nullptr;
};
void beginRun(RunHooks hooks);
void endRun();
// The status of the last request, if one came during the current run.
bool terminationRequested();
int terminationStatus();

// The GtkApplication of the running ApplicationMain; nullptr without one.
GtkApplication* runningGtkApplication();
void setRunningGtkApplication(GtkApplication* application);

} // namespace platform::lifecycle
