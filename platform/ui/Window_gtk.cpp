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
    return { origin_, { content_.width + decoration_.width, content_.height + decoration_.height } };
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

void WindowGtk::setFrame(Rect frame)
{
    origin_ = frame.origin;
    // With gravity north-west the window manager puts the frame's top-left corner here.
    if (!closed_)
        gtk_window_move(window_.get(), static_cast<int>(std::lround(origin_.x)), static_cast<int>(std::lround(origin_.y)));
    applyContentSize({ frame.size.width - decoration_.width, frame.size.height - decoration_.height });
    frameChangedOnMain();
}

void WindowGtk::setContentMinSize(Size size)
{
    contentMinSize_ = size;
    if (!closed_) {
        GdkGeometry hints {};
        hints.min_width = static_cast<int>(std::ceil(size.width));
        hints.min_height = static_cast<int>(std::ceil(size.height));
        gtk_window_set_geometry_hints(window_.get(), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (content_.width < size.width || content_.height < size.height)
        setContentSize(content_);
}

bool WindowGtk::isVisible() const
{
    return !closed_ && gtk_widget_get_visible(GTK_WIDGET(window_.get())) && !iconified_;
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
    // A startup id before presenting: on X11 it carries the user's time of the action
    // (or the startup-notification id), on Wayland it is the xdg-activation token.
    if (auto token = std::exchange(activationToken_, {}); !token.empty())
        gtk_window_set_startup_id(window_.get(), token.c_str());
    gtk_window_present(window_.get());
    application_.orderFrontOnMain(*this);
}

void WindowGtk::center()
{
    if (closed_)
        return;
    GdkRectangle area = monitorWorkarea(window_.get());
    Rect centred = centeredFrame(frame().size, { { double(area.x), double(area.y) }, { double(area.width), double(area.height) } });
    setFrame(centred);
}

bool WindowGtk::setFrameAutosaveName(const std::string& name)
{
    autosaveName_ = name;
    if (name.empty())
        return false;
    if (auto remembered = frame_autosave::rememberedFrame(name)) {
        setFrame(*remembered);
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

gboolean WindowGtk::onConfigure(GtkWidget* widget, GdkEventConfigure* event, gpointer self)
{
    auto& window = *static_cast<WindowGtk*>(self);
    window.content_ = { double(event->width), double(event->height) };
    GdkRectangle extents;
    gdk_window_get_frame_extents(gtk_widget_get_window(widget), &extents);
    window.origin_ = { double(extents.x), double(extents.y) };
    window.decoration_ = { std::max(0.0, extents.width - window.content_.width),
        std::max(0.0, extents.height - window.content_.height) };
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
    return gtkBacked ? gtkBacked->gtkWindow() : nullptr;
}

} // namespace platform
