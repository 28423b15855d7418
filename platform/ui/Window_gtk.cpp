#include "platform/ui/GtkWindowSystem.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/ApplicationLifecycle.h"
#include "platform/ui/FrameAutosave.h"
#include "platform/ui/GtkWindowAccess.h"

#include <cassert>
#include <gdk/gdkx.h>
#include <utility>
#include <cmath>

namespace platform {
namespace {

// Corrections of a placement, and configure events waited for, before the window
// manager's own choice stands.
constexpr int MaxPlacementMoves = 4;
constexpr int MaxPlacementEvents = 24;

bool near(double a, double b)
{
    return std::abs(a - b) < 0.5;
}

bool near(Point a, Point b)
{
    return near(a.x, b.x) && near(a.y, b.y);
}

bool near(Size a, Size b)
{
    return near(a.width, b.width) && near(a.height, b.height);
}

int pixels(double points)
{
    // GTK wants at least one pixel; points are pixels at the X server's scale 1.
    return std::max(1, static_cast<int>(std::lround(points)));
}

GdkRectangle monitorWorkarea(GtkWindow* window)
{
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
    GdkMonitor* monitor = gdkWindow ? gdk_display_get_monitor_at_window(display, gdkWindow) : nullptr;
    if (!monitor)
        monitor = gdk_display_get_primary_monitor(display);
    if (!monitor)
        monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle area { 0, 0, 0, 0 };
    if (monitor)
        gdk_monitor_get_workarea(monitor, &area);
    return area;
}

// The work areas of every monitor of the window's display, where it can be seen.
std::vector<Rect> monitorWorkareas(GtkWindow* window)
{
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    std::vector<Rect> areas;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle area { 0, 0, 0, 0 };
        gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
        if (area.width > 0 && area.height > 0)
            areas.push_back({ { double(area.x), double(area.y) }, { double(area.width), double(area.height) } });
    }
    return areas;
}

} // namespace

WindowGtk::WindowGtk(ApplicationGtk& application, const std::string& title, Size contentSize)
    : application_(application)
    , window_(GTK_WINDOW(g_object_ref(gtk_window_new(GTK_WINDOW_TOPLEVEL))))
    , content_(contentSize)
{
    GtkWindow* window = window_.get();
    gtk_window_set_title(window, title.c_str());
    gtk_window_set_resizable(window, TRUE);
    gtk_window_set_default_size(window, pixels(contentSize.width), pixels(contentSize.height));
    gtk_widget_add_events(GTK_WIDGET(window), GDK_STRUCTURE_MASK | GDK_VISIBILITY_NOTIFY_MASK | GDK_FOCUS_CHANGE_MASK);
    // While ApplicationMain runs with a display, the window belongs to its GtkApplication
    // (application id on the window, the desktop's notion of the application's windows).
    if (GtkApplication* app = lifecycle::runningGtkApplication(); app && g_application_get_is_registered(G_APPLICATION(app)))
        gtk_window_set_application(window, app);
    connect("configure-event", onConfigure);
    connect("window-state-event", onWindowState);
    connect("visibility-notify-event", onVisibility);
    connect("map-event", onMap);
    connect("unmap-event", onUnmap);
    connect("focus-in-event", onFocusIn);
    connect("destroy", onDestroy);
}

WindowGtk::~WindowGtk()
{
    saveFrameOnMain();
    // Destroying the widget has already dropped the handlers of a closed window.
    if (closed_)
        return;
    for (gulong handler : handlers_)
        g_signal_handler_disconnect(window_.get(), handler);
    gtk_widget_destroy(GTK_WIDGET(window_.get()));
}

template<class Handler>
void WindowGtk::connect(const char* signal, Handler handler)
{
    handlers_.push_back(g_signal_connect(window_.get(), signal, G_CALLBACK(handler), this));
}

std::string WindowGtk::title() const
{
    const char* title = gtk_window_get_title(window_.get());
    return title ? title : "";
}

void WindowGtk::setTitle(const std::string& title)
{
    gtk_window_set_title(window_.get(), title.c_str());
}

Rect WindowGtk::frame() const
{
    Rect current { origin_, { content_.width + decoration_.width, content_.height + decoration_.height } };
    // While a placement is under way the frame is the one asked for, so that a frame
    // remembered meanwhile is the one restored, not a step on the way.
    if (placement_ && !placement_->centred)
        return placement_->frame;
    if (placement_) {
        GdkRectangle area = monitorWorkarea(window_.get());
        return centeredFrame(current.size, { { double(area.x), double(area.y) }, { double(area.width), double(area.height) } });
    }
    return current;
}

void WindowGtk::applyContentSize(Size size)
{
    content_ = sizeAtLeast(size, contentMinSize_);
    if (!closed_)
        gtk_window_resize(window_.get(), pixels(content_.width), pixels(content_.height));
}

void WindowGtk::setContentSize(Size size)
{
    applyContentSize(size);
    frameChangedOnMain();
}

void WindowGtk::applyGeometryHints()
{
    if (closed_)
        return;
    GdkGeometry hints {};
    hints.min_width = static_cast<int>(std::ceil(contentMinSize_.width));
    hints.min_height = static_cast<int>(std::ceil(contentMinSize_.height));
    unsigned mask = GDK_HINT_MIN_SIZE;
    // A place of the window's own (remembered from the user, or centred) is the user's
    // position: window managers that place windows by hand (twm) honour only that.
    if (positionRequested_)
        mask |= GDK_HINT_USER_POS;
    gtk_window_set_geometry_hints(window_.get(), nullptr, &hints, GdkWindowHints(mask));
}

void WindowGtk::requestOrigin(Point origin)
{
    requestedOrigin_ = origin;
    if (closed_)
        return;
    if (!std::exchange(positionRequested_, true))
        applyGeometryHints();
    gtk_window_move(window_.get(), static_cast<int>(std::lround(origin.x)), static_cast<int>(std::lround(origin.y)));
}

void WindowGtk::setFrame(Rect frame)
{
    // With gravity north-west most window managers put the frame's top-left corner at the
    // requested position; where one does not, placeOnMain corrects it.
    Point before = origin_;
    origin_ = frame.origin;
    requestOrigin(frame.origin);
    applyContentSize({ frame.size.width - decoration_.width, frame.size.height - decoration_.height });
    placement_ = Placement { false, frame, mapped_, before, mapped_ ? 1 : 0, 0 };
    frameChangedOnMain();
}

void WindowGtk::setContentMinSize(Size size)
{
    contentMinSize_ = size;
    applyGeometryHints();
    if (content_.width < size.width || content_.height < size.height)
        setContentSize(content_);
}

bool WindowGtk::isVisible() const
{
    return !closed_ && (presentPending_ || gtk_widget_get_visible(GTK_WIDGET(window_.get()))) && !iconified_;
}

bool WindowGtk::isKeyWindow() const
{
    return !closed_ && gtk_window_has_toplevel_focus(window_.get());
}

bool WindowGtk::isMainWindow() const
{
    return application_.mainWindow().get() == this;
}

void WindowGtk::deminiaturize()
{
    if (!closed_)
        gtk_window_deiconify(window_.get());
}

void WindowGtk::makeKeyAndOrderFront()
{
    if (closed_)
        return;
    // Shows, deiconifies, raises and focuses (a window not yet mapped gets its focus
    // from the window manager when it maps, or from onMap where there is none).
    focusWhenMapped_ = true;
    application_.orderFrontOnMain(*this);
    if (presentPending_)
        return;
    if (everPresented_) {
        presentOnMain();
        return;
    }
    // A window shown for the first time maps at the end of this turn, so that the frame
    // set in it (restored or centred) is what the window manager first sees: mapped
    // without a position, a window is placed by the manager (by hand, under twm).
    presentPending_ = true;
    std::weak_ptr<Window> weak = weak_from_this();
    dispatch::MainQueue::async([weak] {
        if (auto window = std::static_pointer_cast<WindowGtk>(weak.lock()))
            window->presentIfPendingOnMain();
    });
}

void WindowGtk::presentIfPendingOnMain()
{
    if (std::exchange(presentPending_, false))
        presentOnMain();
}

void WindowGtk::presentOnMain()
{
    if (closed_)
        return;
    everPresented_ = true;
    // A startup id before presenting: on X11 it carries the user's time of the action
    // (or the startup-notification id), on Wayland it is the xdg-activation token.
    if (auto token = std::exchange(activationToken_, {}); !token.empty())
        gtk_window_set_startup_id(window_.get(), token.c_str());
    gtk_window_present(window_.get());
}

void WindowGtk::center()
{
    if (closed_)
        return;
    // Centred with the decoration the window has now (none before it is framed), and
    // again once the window manager has framed it.
    GdkRectangle area = monitorWorkarea(window_.get());
    Size size { content_.width + decoration_.width, content_.height + decoration_.height };
    Rect centred = centeredFrame(size, { { double(area.x), double(area.y) }, { double(area.width), double(area.height) } });
    Point before = origin_;
    origin_ = centred.origin;
    requestOrigin(centred.origin);
    placement_ = Placement { true, centred, mapped_, before, mapped_ ? 1 : 0, 0 };
    frameChangedOnMain();
}

void WindowGtk::readGeometry()
{
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window_.get()));
    if (!gdkWindow)
        return;
    content_ = { double(gdk_window_get_width(gdkWindow)), double(gdk_window_get_height(gdkWindow)) };
    GdkRectangle extents;
    gdk_window_get_frame_extents(gdkWindow, &extents);
    origin_ = { double(extents.x), double(extents.y) };
    decoration_ = { std::max(0.0, extents.width - content_.width), std::max(0.0, extents.height - content_.height) };
}

void WindowGtk::placeOnMain()
{
    if (!placement_ || !mapped_ || closed_)
        return;
    Placement& placement = *placement_;
    Rect target = placement.frame;
    if (placement.centred) {
        GdkRectangle area = monitorWorkarea(window_.get());
        target = centeredFrame({ content_.width + decoration_.width, content_.height + decoration_.height },
            { { double(area.x), double(area.y) }, { double(area.width), double(area.height) } });
    }
    Size content = placement.centred
        ? content_
        : sizeAtLeast({ target.size.width - decoration_.width, target.size.height - decoration_.height }, contentMinSize_);
    bool placed = near(origin_, target.origin);
    bool sized = near(content_, content);
    if ((placed && sized) || ++placement.events > MaxPlacementEvents) {
        placement_.reset();
        frameChangedOnMain();
        return;
    }
    if (!sized)
        gtk_window_resize(window_.get(), pixels(content.width), pixels(content.height));
    // A move is answered by a change of place; until then what is off is not known.
    if (placement.movePending && near(origin_, placement.originAtMove))
        return;
    placement.movePending = false;
    if (placed)
        return;
    if (placement.moves >= MaxPlacementMoves) {
        placement_.reset();
        frameChangedOnMain();
        return;
    }
    ++placement.moves;
    placement.movePending = true;
    placement.originAtMove = origin_;
    requestOrigin({ requestedOrigin_.x + target.origin.x - origin_.x, requestedOrigin_.y + target.origin.y - origin_.y });
}

bool WindowGtk::setFrameAutosaveName(const std::string& name)
{
    autosaveName_ = name;
    if (name.empty())
        return false;
    if (auto remembered = frame_autosave::rememberedFrame(name)) {
        // Remembered on a monitor that may have gone since.
        setFrame(frameOnWorkAreas(*remembered, monitorWorkareas(window_.get())));
        return true;
    }
    frameChangedOnMain();
    return false;
}

void WindowGtk::close()
{
    if (!closed_)
        gtk_widget_destroy(GTK_WIDGET(window_.get()));
}

void WindowGtk::frameChangedOnMain()
{
    assert(dispatch::isMainThread());
    if (closed_ || autosaveName_.empty() || pendingSave_)
        return;
    // A drag reports many frames a second; the file is rewritten once it settles.
    GSource* source = g_timeout_source_new(FrameSaveDelayMs);
    g_source_set_name(source, "velmarin.window-frame-autosave");
    g_source_set_priority(source, G_PRIORITY_DEFAULT_IDLE);
    g_source_set_callback(source, [](gpointer self) -> gboolean {
        static_cast<WindowGtk*>(self)->saveFrameOnMain();
        return G_SOURCE_REMOVE;
    }, this, nullptr);
    g_source_attach(source, g_main_context_default());
    pendingSave_ = source;
}

void WindowGtk::saveFrameOnMain()
{
    if (!pendingSave_)
        return;
    g_source_destroy(pendingSave_);
    g_source_unref(pendingSave_);
    pendingSave_ = nullptr;
    if (!autosaveName_.empty())
        frame_autosave::rememberFrame(autosaveName_, frame());
}

gboolean WindowGtk::onConfigure(GtkWidget*, GdkEventConfigure*, gpointer self)
{
    auto& window = *static_cast<WindowGtk*>(self);
    window.readGeometry();
    window.placeOnMain();
    window.frameChangedOnMain();
    return FALSE;
}

gboolean WindowGtk::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self)
{
    static_cast<WindowGtk*>(self)->iconified_ = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    return FALSE;
}

gboolean WindowGtk::onVisibility(GtkWidget*, GdkEventVisibility* event, gpointer self)
{
    static_cast<WindowGtk*>(self)->fullyObscured_ = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
    return FALSE;
}

gboolean WindowGtk::onMap(GtkWidget* widget, GdkEvent*, gpointer self)
{
    auto& window = *static_cast<WindowGtk*>(self);
    window.mapped_ = true;
    // Framed by now, where there is a window manager: its decoration is known.
    window.readGeometry();
    window.placeOnMain();
    // Without a window manager (a bare X server) nobody else gives a new window focus.
    GdkWindow* gdkWindow = gtk_widget_get_window(widget);
    if (std::exchange(window.focusWhenMapped_, false) && GDK_IS_X11_WINDOW(gdkWindow)
        && !gdk_x11_screen_supports_net_wm_hint(gtk_widget_get_screen(widget), gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW")))
        gdk_window_focus(gdkWindow, GDK_CURRENT_TIME);
    return FALSE;
}

gboolean WindowGtk::onUnmap(GtkWidget*, GdkEvent*, gpointer self)
{
    static_cast<WindowGtk*>(self)->mapped_ = false;
    return FALSE;
}

gboolean WindowGtk::onFocusIn(GtkWidget*, GdkEvent*, gpointer self)
{
    auto& window = *static_cast<WindowGtk*>(self);
    window.application_.windowFocusedOnMain(window);
    return FALSE;
}

void WindowGtk::onDestroy(GtkWidget*, gpointer self)
{
    auto& window = *static_cast<WindowGtk*>(self);
    if (window.closed_)
        return;
    window.saveFrameOnMain();
    window.closed_ = true;
    window.mapped_ = false;
    window.application_.windowClosedOnMain(window);
}

GtkWindow* nativeGtkWindow(const Window& window)
{
    auto* gtkBacked = dynamic_cast<const WindowGtk*>(&window);
    if (!gtkBacked)
        return nullptr;
    // A parent handed to native code (a panel's) is on screen: a first presentation
    // still waiting for the end of the turn happens now.
    const_cast<WindowGtk*>(gtkBacked)->presentIfPendingOnMain();
    return gtkBacked->gtkWindow();
}

} // namespace platform
