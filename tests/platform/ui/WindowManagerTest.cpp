// Windows under a window manager that frames them (twm), on an X server of the test's
// own so that the other tests' display is left alone: the frame a launch remembers is
// the frame the next launch shows, launch after launch, and the first launch centres
// the whole frame, decoration included.
#include "ApplicationMainFixture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <chrono>
#include <poll.h>

using namespace std::chrono_literals;
using velmarin::testing::HelperProcess;

namespace {

constexpr int ScreenWidth = 1600;
constexpr int ScreenHeight = 1000;

using Clock = std::chrono::steady_clock;

// Waits for input on `fd` until `deadline`; false when it passed first.
bool readable(int fd, Clock::time_point deadline)
{
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd watched { fd, POLLIN, 0 };
        int ready = poll(&watched, 1, int(left));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// A child process ended by SIGTERM when the test is done with it.
class Child {
public:
    // `passedFd`, where given, becomes the child's descriptor 3.
    explicit Child(const std::vector<std::string>& arguments, int passedFd = -1)
    {
        std::vector<gchar*> argv;
        for (const auto& argument : arguments)
            argv.push_back(const_cast<gchar*>(argument.c_str()));
        argv.push_back(nullptr);
        GError* error = nullptr;
        int source[] = { passedFd };
        int target[] = { 3 };
        ok_ = g_spawn_async_with_pipes_and_fds(nullptr, argv.data(), nullptr,
            GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
            nullptr, nullptr, -1, -1, -1, source, target, passedFd >= 0 ? 1 : 0, &pid_, nullptr, nullptr, nullptr, &error);
        if (!ok_) {
            ADD_FAILURE() << arguments[0] << ": " << (error ? error->message : "cannot start");
            g_clear_error(&error);
        }
    }
    ~Child()
    {
        if (!ok_)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        g_spawn_close_pid(pid_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return ok_; }

private:
    GPid pid_ = 0;
    bool ok_ = false;
};

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// Xvfb on a free display (it chooses and reports the number), with twm on it.
class FramedDisplay {
public:
    // twm's configuration in `folder`: the X server's built-in font, the only one an
    // Xvfb without font packages has (twm ends without its fonts).
    explicit FramedDisplay(const std::string& folder, bool withManager = true)
        : withManager_(withManager)
    {
        int fds[2];
        if (pipe(fds) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        server_ = std::make_unique<Child>(std::vector<std::string> { "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
                                              std::to_string(ScreenWidth) + "x" + std::to_string(ScreenHeight) + "x24" },
            fds[1]);
        close(fds[1]);
        std::string number;
        auto deadline = Clock::now() + 20s;
        while (number.find('\n') == std::string::npos && readable(fds[0], deadline)) {
            char buffer[16];
            ssize_t got = read(fds[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            number.append(buffer, size_t(got));
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            ADD_FAILURE() << "Xvfb reported no display";
            return;
        }
        name_ = ":" + number.substr(0, number.find('\n'));
        // Windows come and go while the test looks at the tree; Xlib's default handler
        // would end the test at the first window gone.
        // GDK's handler comes back when the display goes.
        previousHandler_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        display_.reset(XOpenDisplay(name_.c_str()));
        if (!display_) {
            ADD_FAILURE() << "cannot open " << name_;
            return;
        }
        if (!withManager) {
            managed_ = true;
            return;
        }
        std::string configuration = folder + "/twmrc";
        g_file_set_contents(configuration.c_str(),
            "TitleFont \"fixed\"\nResizeFont \"fixed\"\nMenuFont \"fixed\"\nIconFont \"fixed\"\nIconManagerFont \"fixed\"\n",
            -1, nullptr);
        manager_ = std::make_unique<Child>(std::vector<std::string> { "twm", "-display", name_, "-f", configuration });
        managed_ = waitForManager();
    }

    ~FramedDisplay()
    {
        display_.reset();
        if (previousHandler_)
            XSetErrorHandler(previousHandler_);
    }
    FramedDisplay(const FramedDisplay&) = delete;
    FramedDisplay& operator=(const FramedDisplay&) = delete;

    // Ready: the server runs and the window manager, where there is one, frames windows.
    bool ready() const { return managed_; }
    const std::string& name() const { return name_; }
    Display* display() const { return display_.get(); }

    // The frame of the top-level window titled `title`, as the server has it: the
    // window manager's frame window, child of the root, holding it.
    std::optional<XRectangle> frameOf(const std::string& title, Window* client = nullptr) const
    {
        Window root = DefaultRootWindow(display());
        Window found = find(root, title);
        if (!found)
            return std::nullopt;
        if (client)
            *client = found;
        Window top = found;
        for (;;) {
            Window rootReturn, parent, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display(), top, &rootReturn, &parent, &children, &count))
                return std::nullopt;
            if (children)
                XFree(children);
            if (parent == root)
                break;
            top = parent;
        }
        if (top == found && withManager_)
            return std::nullopt; // not framed (yet)
        Window rootReturn;
        int x, y;
        unsigned width, height, border, depth;
        if (!XGetGeometry(display(), top, &rootReturn, &x, &y, &width, &height, &border, &depth))
            return std::nullopt;
        return XRectangle { short(x), short(y), (unsigned short)width, (unsigned short)height };
    }

    // The window manager's frame windows, bottom to top.
    std::vector<Window> stacking() const
    {
        Window rootReturn, parent, *children = nullptr;
        unsigned count = 0;
        std::vector<Window> order;
        if (XQueryTree(display(), DefaultRootWindow(display()), &rootReturn, &parent, &children, &count))
            order.assign(children, children + count);
        if (children)
            XFree(children);
        return order;
    }
    Window frameWindowOf(Window client) const
    {
        Window top = client;
        for (;;) {
            Window rootReturn, parent, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display(), top, &rootReturn, &parent, &children, &count))
                return 0;
            if (children)
                XFree(children);
            if (parent == rootReturn)
                return top;
            top = parent;
        }
    }
    bool onTop(Window client) const
    {
        auto order = stacking();
        Window frame = frameWindowOf(client);
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display(), *it, &attributes) && attributes.map_state == IsViewable)
                return *it == frame;
        }
        return false;
    }
    // A window of the test's own, at a place of its own, framed by the manager.
    Window mapCover(XRectangle where) const
    {
        Display* x = display();
        Window cover = XCreateSimpleWindow(x, DefaultRootWindow(x), where.x, where.y, where.width, where.height, 0, 0, 0);
        XStoreName(x, cover, "Cover");
        XSizeHints hints {};
        hints.flags = USPosition | USSize;
        hints.x = where.x;
        hints.y = where.y;
        hints.width = where.width;
        hints.height = where.height;
        XSetWMNormalHints(x, cover, &hints);
        XMapWindow(x, cover);
        XFlush(x);
        return cover;
    }
    std::string property(Window window, const char* name) const
    {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        std::string value;
        if (XGetWindowProperty(display(), window, XInternAtom(display(), name, False), 0, 1024, False, AnyPropertyType, &type,
                &format, &count, &after, &data)
                == Success
            && data && format == 8)
            value.assign(reinterpret_cast<char*>(data), count);
        if (data)
            XFree(data);
        return value;
    }

private:
    Window find(Window under, const std::string& title) const
    {
        Window rootReturn, parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display(), under, &rootReturn, &parent, &children, &count))
            return 0;
        Window found = 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            XWindowAttributes attributes;
            if (XFetchName(display(), children[i], &name) && name) {
                if (title == name && XGetWindowAttributes(display(), children[i], &attributes)
                    && attributes.map_state == IsViewable)
                    found = children[i];
                XFree(name);
            }
            if (!found)
                found = find(children[i], title);
        }
        if (children)
            XFree(children);
        return found;
    }

    // A probe window is reparented once the window manager manages windows, whether it
    // started before the probe was mapped or adopts it when it starts.
    bool waitForManager()
    {
        Display* x = display();
        Window probe = XCreateSimpleWindow(x, DefaultRootWindow(x), 10, 10, 50, 50, 0, 0, 0);
        XSizeHints hints {};
        hints.flags = USPosition | USSize;
        hints.x = hints.y = 10;
        hints.width = hints.height = 50;
        XSetWMNormalHints(x, probe, &hints);
        XSelectInput(x, probe, StructureNotifyMask);
        XMapWindow(x, probe);
        XFlush(x);
        auto deadline = Clock::now() + 20s;
        bool reparented = false;
        while (!reparented) {
            while (!reparented && XPending(x)) {
                XEvent event;
                XNextEvent(x, &event);
                reparented = event.type == ReparentNotify;
            }
            if (!reparented && !readable(ConnectionNumber(x), deadline))
                break;
        }
        XDestroyWindow(x, probe);
        XSync(x, False);
        return reparented;
    }

    std::unique_ptr<Child> server_;
    std::unique_ptr<Child> manager_;
    std::unique_ptr<Display, DisplayCloser> display_;
    std::string name_;
    bool managed_ = false;
    bool withManager_ = true;
    XErrorHandler previousHandler_ = nullptr;
};

class UnderWindowManager : public velmarin::testing::ApplicationMainFixture {
protected:
    virtual bool withManager() const { return true; }

    void SetUp() override { writeInfo("[Application]\nName=Velmarin\nDelegateClass=TestDelegate\n"); }

    velmarin::testing::Environment environment() const
    {
        return {
            { "DISPLAY", display.name() },
            { "GDK_BACKEND", "x11" },
            { "WAYLAND_DISPLAY", std::nullopt },
            { "XDG_CONFIG_HOME", folder() + "/config" },
            // Each launch runs on its own, with the application id of its name.
            { "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder() + "/no-bus" },
        };
    }

    // The frame remembered for the helper's main window, as "x y width height".
    std::string rememberedFrame() const
    {
        GKeyFile* file = g_key_file_new();
        std::string text;
        if (g_key_file_load_from_file(file, (folder() + "/config/velmarin/defaults.ini").c_str(), G_KEY_FILE_NONE, nullptr)) {
            gchar* value = g_key_file_get_string(file, "Defaults", "WindowFrame HelperMainWindow", nullptr);
            text = value ? value : "";
            g_free(value);
        }
        g_key_file_free(file);
        return text;
    }

    // Asks the window to close, as the window manager does for a user.
    void closeWindow(Window client) const
    {
        Display* x = display.display();
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = client;
        event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(x, client, False, NoEventMask, &event);
        XFlush(x);
    }

    // Remembers `frame` for the helper's main window, as an earlier launch would have.
    void remember(const std::string& frame) const
    {
        std::string dir = folder() + "/config/velmarin";
        g_mkdir_with_parents(dir.c_str(), 0700);
        std::string contents = "[Defaults]\nWindowFrame HelperMainWindow=" + frame + "\n";
        g_file_set_contents((dir + "/defaults.ini").c_str(), contents.c_str(), -1, nullptr);
    }

    void expectRestoredOnScreen();

    FramedDisplay display { folder(), withManager() };
};

class OnABareServer : public UnderWindowManager {
    bool withManager() const override { return false; }
};

std::string text(const XRectangle& frame)
{
    return std::to_string(frame.x) + " " + std::to_string(frame.y) + " " + std::to_string(frame.width) + " "
        + std::to_string(frame.height);
}

TEST_F(UnderWindowManager, TheRememberedFrameIsTheFrameRestoredLaunchAfterLaunch)
{
    ASSERT_TRUE(display.ready()) << "Xvfb with twm did not come up";
    std::string remembered;
    for (int launch = 1; launch <= 3; ++launch) {
        SCOPED_TRACE("launch " + std::to_string(launch));
        auto helper = startHelper("launch", {}, "main-window", environment());
        Window client = 0;
        std::optional<XRectangle> frame;
        // The first launch: the whole frame centred on the screen, content 1280 x 720.
        // Later ones: the frame remembered.
        auto placed = [&] {
            frame = display.frameOf("Velmarin", &client);
            if (!frame)
                return false;
            if (launch > 1)
                return text(*frame) == remembered;
            return frame->x == (ScreenWidth - frame->width) / 2 && frame->y == (ScreenHeight - frame->height) / 2;
        };
        bool wasPlaced = platform::testing::runMainUntil([&] { return helper->hasExited() || placed(); }, 20s);
        ASSERT_TRUE(wasPlaced && !helper->hasExited())
            << (frame ? text(*frame) : "no frame") << " remembered " << remembered << "\n"
            << velmarin::testing::readFile(folder() + "/launch.err");
        XWindowAttributes content;
        ASSERT_TRUE(XGetWindowAttributes(display.display(), client, &content));
        EXPECT_GT(frame->height, content.height) << "the window manager adds a title bar";
        if (launch == 1) {
            EXPECT_EQ(content.width, 1280);
            EXPECT_EQ(content.height, 720);
        }
        XClassHint hint {};
        ASSERT_TRUE(XGetClassHint(display.display(), client, &hint));
        EXPECT_STREQ(hint.res_class, "org.velmarin.Velmarin") << "the desktop entry's StartupWMClass";
        XFree(hint.res_name);
        XFree(hint.res_class);

        if (launch == 1) {
            // Covered by another window, it comes forward in answer to a user's action,
            // with the desktop's token as its startup id.
            Window cover = display.mapCover(*frame);
            ASSERT_TRUE(platform::testing::runMainUntil([&] { return display.frameOf("Cover") && !display.onTop(client); }));
            kill(helper->pid(), SIGUSR1);
            EXPECT_TRUE(platform::testing::runMainUntil([&] { return display.onTop(client); }));
            EXPECT_EQ(display.property(client, "_NET_STARTUP_ID"), "velmarin-test-token");
            XDestroyWindow(display.display(), cover);
            XFlush(display.display());
            // Still where it was.
            EXPECT_EQ(text(*display.frameOf("Velmarin")), text(*frame));
        }

        closeWindow(client);
        auto run = resultOf("launch", *helper);
        ASSERT_EQ(run.status, 0) << run.errors;
        if (launch == 1)
            remembered = rememberedFrame();
        EXPECT_EQ(rememberedFrame(), text(*frame)) << "remembered as shown";
        EXPECT_EQ(rememberedFrame(), remembered) << "the same frame each launch";
    }
}

// A frame remembered on a larger screen (a monitor unplugged since) comes back on this
// one: moved, keeping its size where it fits, shrunk to the screen where it does not.
void UnderWindowManager::expectRestoredOnScreen()
{
    struct Case {
        const char* remembered;
        const char* shown;
    } cases[] = {
        { "2500 100 1300 800", "300 100 1300 800" },
        { "-3000 -40 1000 700", "0 0 1000 700" },
        { "2500 -50 2000 1200", "0 0 1600 1000" },
    };
    ASSERT_TRUE(display.ready()) << "Xvfb did not come up";
    for (auto& c : cases) {
        SCOPED_TRACE(c.remembered);
        remember(c.remembered);
        auto helper = startHelper("launch", {}, "main-window", environment());
        Window client = 0;
        std::optional<XRectangle> frame;
        bool placed = platform::testing::runMainUntil([&] {
            frame = display.frameOf("Velmarin", &client);
            return helper->hasExited() || (frame && text(*frame) == c.shown);
        }, 20s);
        EXPECT_TRUE(placed && !helper->hasExited()) << (frame ? text(*frame) : "no frame") << "\n"
                                                    << velmarin::testing::readFile(folder() + "/launch.err");
        if (!frame || helper->hasExited())
            continue;
        closeWindow(client);
        auto run = resultOf("launch", *helper);
        EXPECT_EQ(run.status, 0) << run.errors;
    }
}

TEST_F(UnderWindowManager, AFrameRememberedOffScreenComesBackOnIt)
{
    expectRestoredOnScreen();
}

TEST_F(OnABareServer, AFrameRememberedOffScreenComesBackOnIt)
{
    expectRestoredOnScreen();
}

} // namespace
