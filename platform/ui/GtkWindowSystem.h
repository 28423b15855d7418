// The GTK 3 window system: the application object and GtkWindow-backed windows. Internal
// to platform/ui; the rest of the system reaches it through Application and Window, and
// the file panels through GtkWindowAccess.h.
//
// Window state comes from GTK's events: configure (frame and content size), window-state
// (miniaturized), map, unmap and visibility (occlusion), focus (key). The application
// keeps its own front-to-back order, moved by ordering a window front and by focus, and
// the last-focused window as the main window. Closing the last window ends the
// application with status 0. A window's remembered frame is written shortly after its
// frame settles, when it closes, and when ApplicationMain ends. A frame set or centred is
// reached once the window manager has framed the window (its decoration known then),
// and a window's first presentation waits for the end of the turn, so that the window
// manager first sees it where it belongs.
//
// Thread contract: main thread only. Lifetime: the application object lives for the
// whole process; a window stays a valid, inert object after it is closed.
#pragma once

#include "platform/glib/GUniquePtr.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

#include <gtk/gtk.h>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

class ApplicationGtk;

class WindowGtk final : public Window {
public:
    WindowGtk(ApplicationGtk& application, const std::string& title, Size contentSize);
    ~WindowGtk() override;
    WindowGtk(const WindowGtk&) = delete;
    WindowGtk& operator=(const WindowGtk&) = delete;

    std::string title() const override;
    void setTitle(const std::string& title) override;
    Size contentSize() const override { return content_; }
    void setContentSize(Size size) override;
    Rect frame() const override;
    void setFrame(Rect frame) override;
    Size contentMinSize() const override { return contentMinSize_; }
    void setContentMinSize(Size size) override;

    bool isVisible() const override;
    bool isMiniaturized() const override { return iconified_; }
    bool isOccludedStateVisible() const override { return mapped_ && !iconified_ && !fullyObscured_; }
    bool isKeyWindow() const override;
    bool isMainWindow() const override;

    void deminiaturize() override;
    void setActivationToken(const std::string& token) override { activationToken_ = token; }
    void makeKeyAndOrderFront() override;
    void center() override;
    bool setFrameAutosaveName(const std::string& name) override;
    void close() override;

    // nullptr once the window is closed.
    GtkWindow* gtkWindow() const { return closed_ ? nullptr : window_.get(); }
    // Writes a frame change that is still waiting to be remembered.
    void saveFrameOnMain();
    // Shows now a window whose first presentation waits for the end of the turn.
    void presentIfPendingOnMain();

private:
    template<class Handler>
    void connect(const char* signal, Handler handler);
    void applyContentSize(Size size);
    void frameChangedOnMain();
    void requestOrigin(Point origin);
    void applyGeometryHints();
    // Reads the frame and content as the server has them now.
    void readGeometry();
    void placeOnMain();
    void presentOnMain();

    static gboolean onConfigure(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static gboolean onVisibility(GtkWidget*, GdkEventVisibility* event, gpointer self);
    static gboolean onMap(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean onUnmap(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer self);
    static void onDestroy(GtkWidget*, gpointer self);

    ApplicationGtk& application_;
    GObjectPtr<GtkWindow> window_;
    std::vector<gulong> handlers_;
    Point origin_;
    Size content_;
    // Where the window asked to be put last (gtk_window_move), which under a window
    // manager need not be where its frame ends up.
    Point requestedOrigin_;
    bool positionRequested_ = false;
    // A frame asked for (restored, set or centred) that the window still moves towards:
    // the decoration is known only once the window manager has framed the window, and
    // window managers differ in how they read a requested position. Corrections move
    // by what is still off, one at a time, until the frame is where it was asked to be.
    struct Placement {
        bool centred = false; // the whole frame, with its decoration, centred
        Rect frame;
        bool movePending = false; // a correction the server has not yet answered
        Point originAtMove;
        int moves = 0;
        int events = 0;
    };
    std::optional<Placement> placement_;
    // The window manager's decorations: the frame's size minus the content's.
    Size decoration_;
    Size contentMinSize_;
    std::string autosaveName_;
    bool mapped_ = false;
    bool iconified_ = false;
    bool fullyObscured_ = false;
    bool closed_ = false;
    bool focusWhenMapped_ = false;
    bool everPresented_ = false;
    bool presentPending_ = false;
    std::string activationToken_; // for the next presentation only
    static constexpr guint FrameSaveDelayMs = 250;
    GSource* pendingSave_ = nullptr;
};

class ApplicationGtk final : public Application {
public:
    bool isActive() const override;
    std::vector<std::shared_ptr<Window>> windows() const override;
    std::shared_ptr<Window> keyWindow() const override;
    std::shared_ptr<Window> mainWindow() const override;
    void activateIgnoringOtherApps(bool flag) override;
    std::shared_ptr<Window> makeWindow(const std::string& title, Size contentSize) override;
    void terminate(int status) override;

    // Writes every frame change still waiting to be remembered (at the end of a run).
    void saveWindowFramesOnMain();

private:
    friend class WindowGtk;
    void orderFrontOnMain(WindowGtk& window);
    void windowFocusedOnMain(WindowGtk& window);
    void windowClosedOnMain(WindowGtk& window);

    // Front to back.
    std::vector<std::shared_ptr<WindowGtk>> windows_;
    std::weak_ptr<WindowGtk> lastFocused_;
};

} // namespace platform
