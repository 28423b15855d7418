// A program that runs platform::ApplicationMain with a test delegate, so that the tests
// can launch a copy of it as a separate process, in a bundle of their own.
//
// The delegate appends one line per call and event to the file $HELPER_LOG, and ends the
// application as $HELPER_TERMINATE says:
//   in-will-finish:<status>   inside applicationWillFinishLaunching
//   in-did-finish:<status>    inside applicationDidFinishLaunching
//   later:<status>            in a later turn of the main queue
//   after-urls:<n>:<status>   once n get-URL events have arrived
//   close-window              opens a window, then closes it in a later turn
//   main-window               opens a main window as the host does (restored frame or
//                             centred), and runs until it is closed; on SIGUSR1 it
//                             brings the window forward with the activation token
//                             "velmarin-test-token", as an answered call does
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Application.h"
#include "platform/ui/ApplicationDelegate.h"
#include "platform/ui/EventManager.h"

#include <csignal>
#include <cstdio>
#include <glib-unix.h>
#include <cstdlib>
#include <string>

namespace {

void log(const std::string& line)
{
    const char* path = getenv("HELPER_LOG");
    if (FILE* file = path ? fopen(path, "a") : nullptr) {
        fprintf(file, "%s\n", line.c_str());
        fclose(file);
    }
}

struct Plan {
    std::string when;
    int urls = 0;
    int status = 0;
};

Plan plan()
{
    std::string text = getenv("HELPER_TERMINATE") ? getenv("HELPER_TERMINATE") : "";
    Plan plan;
    size_t colon = text.find(':');
    plan.when = text.substr(0, colon);
    std::string rest = colon == std::string::npos ? "" : text.substr(colon + 1);
    if (plan.when == "after-urls") {
        size_t second = rest.find(':');
        plan.urls = std::atoi(rest.substr(0, second).c_str());
        rest = second == std::string::npos ? "" : rest.substr(second + 1);
    }
    plan.status = std::atoi(rest.c_str());
    return plan;
}

class TestDelegate : public platform::ApplicationDelegate {
public:
    void applicationWillFinishLaunching(const platform::Notification& notification) override
    {
        log("will-finish " + notification.name);
        platform::EventManager::sharedAppleEventManager().setEventHandler(
            [this](const platform::AppleEvent& event, platform::AppleEvent&) {
                log("url " + event.directObjectString().value_or("(none)"));
                if (plan_.when == "after-urls" && ++urls_ == plan_.urls)
                    platform::Application::shared().terminate(plan_.status);
            },
            platform::InternetEventClass, platform::GetURLEventID);
        if (plan_.when == "in-will-finish")
            platform::Application::shared().terminate(plan_.status);
    }

    void applicationDidFinishLaunching(const platform::Notification& notification) override
    {
        log("did-finish " + notification.name);
        auto& application = platform::Application::shared();
        if (plan_.when == "in-did-finish")
            application.terminate(plan_.status);
        if (plan_.when == "later")
            platform::dispatch::MainQueue::async([status = plan_.status] { platform::Application::shared().terminate(status); });
        if (plan_.when == "close-window") {
            auto window = application.makeWindow("Helper", { 320, 240 });
            window->makeKeyAndOrderFront();
            platform::dispatch::MainQueue::async([window] { window->close(); });
        }
        if (plan_.when == "main-window") {
            auto window = application.makeWindow("Velmarin", { 1280, 720 });
            window->makeKeyAndOrderFront();
            if (!window->setFrameAutosaveName("HelperMainWindow"))
                window->center();
            window->setContentMinSize({ 800, 600 });
            g_unix_signal_add(SIGUSR1, [](gpointer data) -> gboolean {
                auto* window = static_cast<platform::Window*>(data);
                window->setActivationToken("velmarin-test-token");
                window->makeKeyAndOrderFront();
                return G_SOURCE_CONTINUE;
            }, window.get());
            mainWindow_ = window;
        }
    }

    void applicationWillTerminate(const platform::Notification& notification) override
    {
        log("will-terminate " + notification.name);
    }

private:
    Plan plan_ = plan();
    std::shared_ptr<platform::Window> mainWindow_;
    int urls_ = 0;
};

PLATFORM_REGISTER_DELEGATE_CLASS(TestDelegate)

} // namespace

int main(int argc, char** argv)
{
    return platform::ApplicationMain(argc, argv);
}
