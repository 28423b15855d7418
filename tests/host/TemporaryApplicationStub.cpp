/*
 * A weak default for platform::Application::shared that hands out one do-nothing application:
 * always active, no windows, no window creation, and activation and termination ignored.
 */
#include "platform/ui/Application.h"
#include <cstdlib>
namespace {
struct StubApp : platform::Application {
    bool isActive() const override { return true; }
    std::vector<std::shared_ptr<platform::Window>> windows() const override { return {}; }
    std::shared_ptr<platform::Window> keyWindow() const override { return nullptr; }
    std::shared_ptr<platform::Window> mainWindow() const override { return nullptr; }
    void activateIgnoringOtherApps(bool) override { }
    std::shared_ptr<platform::Window> makeWindow(const std::string&, platform::Size) override { return nullptr; }
    void terminate(int) override { }
};
}
// Weak linkage lets any strong definition linked into the binary take precedence; the static stub
// is built on the first call.
__attribute__((weak)) platform::Application& platform::Application::shared() { static StubApp a; return a; }
