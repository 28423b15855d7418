/*
 * Stands in for the application when there is no display. Windows are kept front to back, while
 * the key and main windows are weak references. Tests set them with simulateKeyWindow and
 * simulateMainWindow, and orderFrontAndMakeKey sets both to the window it rotates to the front.
 * terminate keeps the status here and also passes it to the lifecycle. Unlike the GTK backend,
 * closing the last window does not terminate.
 */
#include "platform/ui/HeadlessWindowSystem.h"

#include "platform/ui/ApplicationLifecycle.h"

#include <algorithm>

namespace platform {

std::shared_ptr<HeadlessApplication> HeadlessApplication::make()
{
    // A shared_ptr owns the object from the start, so makeWindow's weak_from_this refers to it.
    return std::shared_ptr<HeadlessApplication>(new HeadlessApplication);
}

std::vector<std::shared_ptr<Window>> HeadlessApplication::windows() const
{
    return { windows_.begin(), windows_.end() };
}

std::shared_ptr<Window> HeadlessApplication::keyWindow() const
{
    return key_.lock();
}

std::shared_ptr<Window> HeadlessApplication::mainWindow() const
{
    return main_.lock();
}

void HeadlessApplication::activateIgnoringOtherApps(bool)
{
    active_ = true;
}

std::shared_ptr<Window> HeadlessApplication::makeWindow(const std::string& title, Size contentSize)
{
    // The frame adds the title bar to the content height, so content of 400×300 gives a frame of
    // 300 plus TitleBarHeight, placed at the screen origin.
    Rect frame { screen_.origin, { contentSize.width, contentSize.height + HeadlessWindow::TitleBarHeight } };
    auto window = std::make_shared<HeadlessWindow>(weak_from_this(), title, frame);
    windows_.push_back(window);
    return window;
}

void HeadlessApplication::terminate(int status)
{
    terminationStatus_ = status;
    lifecycle::requestTermination(status);
}

std::shared_ptr<HeadlessWindow> HeadlessApplication::openWindow(const Window* window) const
{
    for (const auto& open : windows_) {
        if (open.get() == window)
            return open;
    }
    return nullptr;
}

void HeadlessApplication::simulateKeyWindow(const std::shared_ptr<Window>& window)
{
    // A window that is not open clears the key window.
    key_ = openWindow(window.get());
}

void HeadlessApplication::simulateMainWindow(const std::shared_ptr<Window>& window)
{
    main_ = openWindow(window.get());
}

void HeadlessApplication::orderFrontAndMakeKey(HeadlessWindow& window)
{
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.get() == &window; });
    if (it == windows_.end())
        return;
    std::rotate(windows_.begin(), it, it + 1);
    // The moved window becomes both key and main.
    key_ = windows_.front();
    main_ = windows_.front();
}

void HeadlessApplication::windowClosed(HeadlessWindow& window)
{
    // Keeps the window alive until this returns, even where the list held the last reference.
    auto closing = openWindow(&window);
    if (!closing)
        return;
    // Both are compared before the erase, while the window is still in the list.
    bool wasKey = key_.lock() == closing;
    bool wasMain = main_.lock() == closing;
    std::erase(windows_, closing);
    // Key and main status pass to the front-most window still on screen.
    std::shared_ptr<HeadlessWindow> next;
    for (const auto& w : windows_) {
        // Unlike the GTK backend, miniaturized windows cannot inherit key or main status.
        if (w->isVisible() && !w->isMiniaturized()) {
            next = w;
            break;
        }
    }
    if (wasKey)
        key_ = next;
    if (wasMain)
        main_ = next;
}

} // namespace platform
