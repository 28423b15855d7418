#include "platform/ui/LaunchSequence.h"

#include "platform/glib/GUniquePtr.h"
#include "platform/ui/ApplicationLifecycle.h"
#include "platform/ui/GtkWindowSystem.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace platform {
namespace {

struct CommandLineContext {
    LaunchSequence& launch;
    bool launched = false;
};

std::vector<std::string> argumentsOf(GApplicationCommandLine* commandLine)
{
    int argc = 0;
    GUniquePtr<char*> argv(g_application_command_line_get_arguments(commandLine, &argc));
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv.get()[i]);
    return arguments;
}

// In the running (primary) instance: first its own command line, then each one that a
// later launch forwards. The value returned is the exit status of that launch.
int onCommandLine(GApplication* application, GApplicationCommandLine* commandLine, gpointer data)
{
    auto& context = *static_cast<CommandLineContext*>(data);
    auto arguments = argumentsOf(commandLine);
    if (context.launched) {
        context.launch.dispatchURLArgumentsOnMain(arguments);
        return 0;
    }
    context.launched = true;
    // The application runs until it is told to terminate, with or without windows.
    g_application_hold(application);
    context.launch.launchOnMain(arguments);
    if (lifecycle::terminationRequested())
        g_application_quit(application);
    return 0;
}

// "org.velmarin.<Name>" with the name made into a valid element; none where there is no
// name (the application then runs without a single-instance claim).
std::optional<std::string> applicationIdFromName(const std::string& name)
{
    if (name.empty())
        return std::nullopt;
    // An element may not start with a digit.
    std::string id = g_ascii_isdigit(name[0]) ? "org.velmarin._" : "org.velmarin.";
    for (char c : name)
        id += g_ascii_isalnum(c) || c == '_' || c == '-' ? c : '_';
    return g_application_id_is_valid(id.c_str()) ? std::optional(id) : std::nullopt;
}

} // namespace

int runGtkApplication(LaunchSequence& launch, int argc, char** argv, const std::string& applicationName)
{
    std::optional<std::string> id = applicationIdFromName(applicationName);
    // The windows' WM_CLASS is the application id too, which the desktop entry names as
    // its StartupWMClass (on Wayland the application id is the windows' app id already).
    if (id)
        gdk_set_program_class(id->c_str());
    auto flags = GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE | (id ? 0 : G_APPLICATION_NON_UNIQUE));
    GObjectPtr<GtkApplication> application(gtk_application_new(id ? id->c_str() : nullptr, flags));
    CommandLineContext context { launch };
    g_signal_connect(application.get(), "command-line", G_CALLBACK(onCommandLine), &context);

    lifecycle::setRunningGtkApplication(application.get());
    lifecycle::beginRun({ [](void* app) { g_application_quit(G_APPLICATION(app)); }, application.get() });
    // Without a session bus GApplication runs as the only instance.
    int status = g_application_run(G_APPLICATION(application.get()), argc, argv);
    if (lifecycle::terminationRequested())
        status = lifecycle::terminationStatus();
    lifecycle::endRun();
    lifecycle::setRunningGtkApplication(nullptr);
    if (auto* windows = dynamic_cast<ApplicationGtk*>(&Application::shared()))
        windows->saveWindowFramesOnMain();
    if (context.launched)
        launch.willTerminateOnMain();
    return status;
}

} // namespace platform
