#include "platform/ui/HeadlessWindowSystem.h"

#include "platform/ui/FrameAutosave.h"

#include <typeinfo>

namespace platform {

HeadlessWindow::HeadlessWindow(std::weak_ptr<HeadlessApplication> application, std::string title, Rect frame)
    : application_(std::move(application))
    , title_(std::move(title))
    , frame_(frame)
{
}

HeadlessWindow& HeadlessWindow::from(Window& window)
{
    return dynamic_cast<HeadlessWindow&>(window);
}

Size HeadlessWindow::contentSize() const
{
    return { frame_.size.width, frame_.size.height - TitleBarHeight };
}

void HeadlessWindow::setContentSize(Size size)
{
    // The top-left corner stays where it is, as when the person drags the bottom edge.
    applyFrame({ frame_.origin, { size.width, size.height + TitleBarHeight } });
}

void HeadlessWindow::setFrame(Rect frame)
{
    applyFrame(frame);
}

void HeadlessWindow::setContentMinSize(Size size)
{
    contentMinSize_ = size;
    // A window already smaller than the new minimum grows to it, as GTK's does.
    applyFrame(frame_);
}

void HeadlessWindow::applyFrame(Rect frame)
{
    Size content = sizeAtLeast({ frame.size.width, frame.size.height - TitleBarHeight }, contentMinSize_);
    frame_ = { frame.origin, { content.width, content.height + TitleBarHeight } };
    if (open_ && !autosaveName_.empty())
        frame_autosave::rememberFrame(autosaveName_, frame_);
}

bool HeadlessWindow::isKeyWindow() const
{
    auto app = application_.lock();
    return app && app->key_.lock().get() == this;
}

bool HeadlessWindow::isMainWindow() const
{
    auto app = application_.lock();
    return app && app->main_.lock().get() == this;
}

void HeadlessWindow::makeKeyAndOrderFront()
{
    auto app = application_.lock();
    if (!open_ || !app)
        return;
    miniaturized_ = false;
    visible_ = true;
    app->orderFrontAndMakeKey(*this);
}

void HeadlessWindow::center()
{
    if (auto app = application_.lock())
        applyFrame(centeredFrame(frame_.size, app->screenVisibleFrame()));
}

bool HeadlessWindow::setFrameAutosaveName(const std::string& name)
{
    autosaveName_ = name;
    if (name.empty())
        return false;
    if (auto remembered = frame_autosave::rememberedFrame(name)) {
        // Remembered on a larger screen, it may lie off this one.
        auto app = application_.lock();
        applyFrame(app ? frameOnWorkAreas(*remembered, { app->screenVisibleFrame() }) : *remembered);
        return true;
    }
    // Remembered from now on, starting with the frame as it is.
    applyFrame(frame_);
    return false;
}

void HeadlessWindow::close()
{
    if (!open_)
        return;
    open_ = false;
    visible_ = false;
    if (auto app = application_.lock())
        app->windowClosed(*this);
}

} // namespace platform
