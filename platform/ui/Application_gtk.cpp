/*
 * Keeps the GTK backend's windows in front-to-back order. makeWindow appends windows at the back.
 * Ordering a window front or focusing it rotates it to the front and makes it the main window,
 * held weakly in lastFocused_. Closing a window removes it and passes main status to the first
 * visible window left, and closing the last one terminates with status 0 through the lifecycle,
 * which quits the running GtkApplication.
 */
#include "platform/ui/GtkWindowSystem.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/ApplicationLifecycle.h"

#include <algorithm>
#include <cassert>

namespace platform {
namespace {

// Moves `window` to the front of `windows` (front to back); false where it is not there.
bool moveToFront(std::vector<std::shared_ptr<WindowGtk>>& windows, const WindowGtk& window)
{
    auto it = std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w.get() == &window; });
    if (it == windows.end())
        return false;
    // Moves the found window to the front and keeps the others in order: [A, B, C] with C becomes
    // [C, A, B].
    std::rotate(windows.begin(), it, it + 1);
    return true;
}

} // namespace

bool ApplicationGtk::isActive() const
{
    // Windows that have no GtkWindow are skipped.
    return std::any_of(windows_.begin(), windows_.end(), [](const auto& w) {
        GtkWindow* window = w->gtkWindow();
        return window && gtk_window_is_active(window);
    });
}

std::vector<std::shared_ptr<Window>> ApplicationGtk::windows() const
{
    return { windows_.begin(), windows_.end() };
}

std::shared_ptr<Window> ApplicationGtk::keyWindow() const
{
    for (const auto& window : windows_) {
        // Returns the front-most window that reports itself as key.
        if (window->isKeyWindow())
            return window;
    }
    return nullptr;
}

std::shared_ptr<Window> ApplicationGtk::mainWindow() const
{
    return lastFocused_.lock();
}

void ApplicationGtk::activateIgnoringOtherApps(bool)
{
    std::shared_ptr<Window> window = mainWindow();
    // With no main window, the front-most window stands in; a hidden window is not brought up.
    if (!window && !windows_.empty())
        window = windows_.front();
    if (window && window->isVisible())
        window->makeKeyAndOrderFront();
}

std::shared_ptr<Window> ApplicationGtk::makeWindow(const std::string& title, Size contentSize)
{
    assert(dispatch::isMainThread());
    auto window = std::make_shared<WindowGtk>(*this, title, contentSize);
    // New windows go to the back; only ordering front or focusing moves them forward.
    windows_.push_back(window);
    return window;
}

void ApplicationGtk::terminate(int status)
{
    lifecycle::requestTermination(status);
}

void ApplicationGtk::saveWindowFramesOnMain()
{
    for (const auto& window : windows_)
        window->saveFrameOnMain();
}

void ApplicationGtk::orderFrontOnMain(WindowGtk& window)
{
    // Without a window manager no focus event may follow: the window presented last is
    // the main window at once.
    if (moveToFront(windows_, window))
        lastFocused_ = windows_.front();
}

void ApplicationGtk::windowFocusedOnMain(WindowGtk& window)
{
    if (moveToFront(windows_, window))
        lastFocused_ = windows_.front();
}

void ApplicationGtk::windowClosedOnMain(WindowGtk& window)
{
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.get() == &window; });
    if (it == windows_.end())
        return;
    // Keeps the window alive until this returns, even where the list held the last reference.
    std::shared_ptr<WindowGtk> closing = *it;
    windows_.erase(it);
    // Main status passes to the front-most visible window that remains, or to none.
    if (lastFocused_.lock() == closing) {
        lastFocused_.reset();
        for (const auto& w : windows_) {
            if (w->isVisible()) {
                lastFocused_ = w;
                break;
            }
        }
    }
    if (windows_.empty())
        terminate(0);
}

} // namespace platform
