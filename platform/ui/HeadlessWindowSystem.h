// The headless window system: the application object and windows as plain state, for
// processes without a display and for tests. Besides the Application and Window
// operations, it lets a test play the person and the window server: activate the
// application, show, hide, miniaturize, cover or drag a window, choose the key and main
// window, and set the screen's area.
//
// Geometry: screen coordinates with the origin at the top left. A window's frame is its
// content area plus a title bar of `TitleBarHeight` points above it; the frame's origin
// is its top-left corner. The content never gets smaller than the minimum content size,
// whoever asks.
//
// Closing the last window does not end a headless application: without a display
// nothing would let the person start it again.
//
// Thread contract: main thread only. Lifetime: the application is held by a shared_ptr
// (`HeadlessApplication::make()`); windows refer to it weakly and stay valid, inert
// objects after they are closed.
#pragma once

#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class HeadlessApplication;

class HeadlessWindow final : public Window {
public:
    static constexpr double TitleBarHeight = 28;

    HeadlessWindow(std::weak_ptr<HeadlessApplication> application, std::string title, Rect frame);

    // The headless window behind `window`; throws std::bad_cast for another backend's.
    static HeadlessWindow& from(Window& window);

    std::string title() const override { return title_; }
    void setTitle(const std::string& title) override { title_ = title; }
    Size contentSize() const override;
    void setContentSize(Size size) override;
    Rect frame() const override { return frame_; }
    void setFrame(Rect frame) override;
    Size contentMinSize() const override { return contentMinSize_; }
    void setContentMinSize(Size size) override;

    bool isVisible() const override { return visible_; }
    bool isMiniaturized() const override { return miniaturized_; }
    bool isOccludedStateVisible() const override { return visible_ && !miniaturized_ && !fullyOccluded_; }
    bool isKeyWindow() const override;
    bool isMainWindow() const override;

    void deminiaturize() override { miniaturized_ = false; }
    void makeKeyAndOrderFront() override;
    void center() override;
    bool setFrameAutosaveName(const std::string& name) override;
    void close() override;

    // What the person or the window server does.
    void simulateMiniaturized(bool miniaturized) { miniaturized_ = miniaturized; }
    // Another window covers this one entirely.
    void simulateFullyOccluded(bool occluded) { fullyOccluded_ = occluded; }
    // The person drags the window's edges or title bar; the minimum size holds.
    void simulateUserFrame(Rect frame) { setFrame(frame); }
    void simulateUserContentSize(Size size) { setContentSize(size); }

private:
    void applyFrame(Rect frame);

    std::weak_ptr<HeadlessApplication> application_;
    std::string title_;
    Rect frame_;
    Size contentMinSize_;
    std::string autosaveName_;
    bool visible_ = false;
    bool miniaturized_ = false;
    bool fullyOccluded_ = false;
    bool open_ = true;
};

class HeadlessApplication final : public Application, public std::enable_shared_from_this<HeadlessApplication> {
public:
    static std::shared_ptr<HeadlessApplication> make();

    bool isActive() const override { return active_; }
    std::vector<std::shared_ptr<Window>> windows() const override;
    std::shared_ptr<Window> keyWindow() const override;
    std::shared_ptr<Window> mainWindow() const override;
    void activateIgnoringOtherApps(bool flag) override;
    std::shared_ptr<Window> makeWindow(const std::string& title, Size contentSize) override;
    // Ends the running ApplicationMain with `status`; the status is kept for tests too.
    void terminate(int status) override;

    std::optional<int> terminationStatus() const { return terminationStatus_; }
    // The usable area of the one screen; windows centre in it.
    Rect screenVisibleFrame() const { return screen_; }
    void setScreenVisibleFrame(Rect area) { screen_ = area; }

    // What the person or the window server does. A window that is not open here, or
    // nullptr, leaves the application without a key or main window.
    void simulateActive(bool active) { active_ = active; }
    void simulateKeyWindow(const std::shared_ptr<Window>& window);
    void simulateMainWindow(const std::shared_ptr<Window>& window);

private:
    friend class HeadlessWindow;
    HeadlessApplication() = default;

    std::shared_ptr<HeadlessWindow> openWindow(const Window* window) const;
    void orderFrontAndMakeKey(HeadlessWindow& window);
    void windowClosed(HeadlessWindow& window);

    // Front to back.
    std::vector<std::shared_ptr<HeadlessWindow>> windows_;
    std::weak_ptr<HeadlessWindow> key_;
    std::weak_ptr<HeadlessWindow> main_;
    bool active_ = false;
    Rect screen_ { { 0, 0 }, { 1920, 1080 } };
    std::optional<int> terminationStatus_;
};

} // namespace platform
