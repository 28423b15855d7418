// A top-level window.
//
// Thread contract: main thread only. Windows are shared: the application keeps every open
// window in `windows()` until it is closed.
#pragma once

#include "platform/foundation/Geometry.h"

#include <memory>
#include <string>

namespace platform {

class Window : public std::enable_shared_from_this<Window> {
public:
    virtual ~Window() = default;

    virtual std::string title() const = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual Size contentSize() const = 0;
    virtual void setContentSize(Size size) = 0;
    // The outer frame, in screen coordinates.
    virtual Rect frame() const = 0;
    virtual void setFrame(Rect frame) = 0;
    virtual Size contentMinSize() const = 0;
    // The user cannot make the content area smaller than this.
    virtual void setContentMinSize(Size size) = 0;

    virtual bool isVisible() const = 0;
    virtual bool isMiniaturized() const = 0;
    // The platform's occlusion state has a "visible" flag: some part of the window can be
    // seen on screen.
    virtual bool isOccludedStateVisible() const = 0;
    virtual bool isKeyWindow() const = 0;
    virtual bool isMainWindow() const = 0;

    virtual void deminiaturize() = 0;
    // The desktop's token for the user action in answer to which the window comes
    // forward next (from a notification, say): the next `makeKeyAndOrderFront` presents
    // with it, so that focus-stealing prevention lets it through. A window system without
    // such tokens ignores it.
    virtual void setActivationToken(const std::string&) { }
    virtual void makeKeyAndOrderFront() = 0;
    virtual void center() = 0;
    // Restores the frame remembered under `name` (true if there was one) and remembers
    // every later change of the frame under it, across launches.
    virtual bool setFrameAutosaveName(const std::string& name) = 0;
    virtual void close() = 0;
};

} // namespace platform
