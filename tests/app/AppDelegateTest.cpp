/*
 * Tests the application delegate against a headless window system: where it finds the script
 * bundle, how it shapes and remembers the main window, which window gets the minimum size when the
 * application opens none, and how a URL event reaches a listening script. Each test installs its
 * own Application service for the test's scope, and SetUp writes a script that registers the
 * application and logs every URL it hears. Delegates started through launch() are kept so that
 * TearDown sends each the terminate notice, which runs after the test body's scoped service has
 * already ended.
 */
#include "app/AppDelegate.h"

#include "host/UrlComponent.h"
#include "platform/Services.h"
#include "platform/foundation/Bundle.h"
#include "platform/testing/RunLoopTesting.h"
#include "platform/ui/EventManager.h"
#include "platform/ui/HeadlessWindowSystem.h"

#include "support/TemporaryBundle.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>

using namespace platform;

namespace {

// The main bundle is the executable's folder: the tests run as a copy of their program in
// a bundle of their own, made before anything reads it.
[[maybe_unused]] const bool inOwnBundle = (velmarin::testing::runInTemporaryBundle(), true);

// Returns a reference to the main bundle's path, the temporary bundle set up during static
// initialisation.
const std::string& bundleFolder()
{
    return Bundle::mainBundle().bundlePath();
}

void writeScript(const std::string& source)
{
    // Overwrites the bundle's script on every call; the stream is a temporary, so the file is
    // flushed and closed at the end of this statement.
    std::ofstream(bundleFolder() + "/Resources/main.jsbundle") << source;
}

// Registers under the name the delegate runs, and adds the URL listener the last test waits for
// before it dispatches an event.
const char* ListeningScript = "Host.registerApplication('Velmarin', () => Host.urls.addListener(u => console.log(u)));";

// An application whose key and main windows are chosen by the test, and that opens none.
class NoWindowApplication : public Application {
public:
    bool isActive() const override { return true; }
    std::vector<std::shared_ptr<Window>> windows() const override { return {}; }
    std::shared_ptr<Window> keyWindow() const override { return key; }
    std::shared_ptr<Window> mainWindow() const override { return main; }
    void activateIgnoringOtherApps(bool) override { }
    std::shared_ptr<Window> makeWindow(const std::string&, Size) override { return nullptr; }
    void terminate(int) override { }
    // Set by a test between launches to choose which window the delegate falls back to; both start
    // null.
    std::shared_ptr<Window> key, main;
};

} // namespace

class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Resolves the main bundle before anything is written into it; the returned path is not
        // used here.
        bundleFolder();
        writeScript(ListeningScript);
        // The URL component is shared and outlives each test, so it is reset before any delegate
        // starts.
        host::UrlComponent::shared().resetForTesting();
    }
    std::shared_ptr<AppDelegate> launch()
    {
        // The two launch notifications are sent in this order, and the delegate is kept so
        // TearDown can terminate it.
        auto delegate = std::make_shared<AppDelegate>();
        delegate->applicationWillFinishLaunching({});
        delegate->applicationDidFinishLaunching({});
        launched.push_back(delegate);
        return delegate;
    }
    void TearDown() override
    {
        // Terminates every delegate started by launch(), in launch order; a delegate made directly
        // in a test body, as in the first test, is not in this list.
        for (auto& d : launched)
            d->applicationWillTerminate({});
    }
    std::vector<std::shared_ptr<AppDelegate>> launched;
};

TEST_F(AppDelegateTest, BothScriptLocationHooksGiveTheBundleScriptOrNone)
{
    AppDelegate delegate;
    auto expected = Url::fileURLWithPath(bundleFolder() + "/Resources/main.jsbundle");
    // bundleURL is checked against the file on each call: after the script is removed below, the
    // same delegate reports none, and sourceURLForBridge follows it.
    ASSERT_TRUE(delegate.bundleURL());
    EXPECT_EQ(*delegate.bundleURL(), expected);
    auto runtime = host::Runtime::create({});
    EXPECT_EQ(delegate.sourceURLForBridge(*runtime), delegate.bundleURL());
    // Each runtime is shut down before the next one is created.
    runtime->shutdown();

    std::remove((bundleFolder() + "/Resources/main.jsbundle").c_str());
    EXPECT_FALSE(delegate.bundleURL());
    auto again = host::Runtime::create({});
    EXPECT_FALSE(delegate.sourceURLForBridge(*again));
    again->shutdown();
}

TEST_F(AppDelegateTest, MainWindowIsTitledCentredSizedAndBoundedThenRemembered)
{
    auto application = HeadlessApplication::make();
    services::ScopedService<Application> installed(application);
    auto first = launch();
    ASSERT_TRUE(first->window);
    auto& window = HeadlessWindow::from(*first->window);
    EXPECT_EQ(window.title(), "Velmarin");
    EXPECT_EQ(window.contentSize(), (Size { 1280, 720 }));
    EXPECT_EQ(window.contentMinSize(), (Size { 800, 600 }));
    EXPECT_TRUE(window.isKeyWindow());
    auto screen = application->screenVisibleFrame();
    // Centring is checked horizontally only: the window's centre x must equal the centre x of the
    // screen's visible frame.
    EXPECT_DOUBLE_EQ(window.frame().origin.x + window.frame().size.width / 2, screen.origin.x + screen.size.width / 2);
    // A user resize to 300x200, below the minimum, must end at 800x600.
    window.simulateUserContentSize({ 300, 200 });
    EXPECT_EQ(window.contentSize(), (Size { 800, 600 }));
    window.simulateUserFrame({ { 40, 50 }, { 1000, 700 } });
    Rect remembered = window.frame();
    window.close();

    // After the close, the second launch must restore exactly the frame the user set, not the
    // 1280x720 default, and keep the same minimum.
    auto second = launch();
    auto& again = HeadlessWindow::from(*second->window);
    EXPECT_EQ(again.frame(), remembered);
    EXPECT_EQ(again.contentMinSize(), (Size { 800, 600 }));
    again.simulateUserContentSize({ 10, 10 });
    EXPECT_EQ(again.contentSize(), (Size { 800, 600 }));
}

TEST_F(AppDelegateTest, MinimumSizeFallsBackToKeyThenMainWindowThenNothing)
{
    auto headless = HeadlessApplication::make();
    auto key = headless->makeWindow("key", { 900, 700 });
    auto main = headless->makeWindow("main", { 900, 700 });
    // The delegate gets no window from this application's makeWindow, so it must apply the minimum
    // to the key or main window it is handed.
    auto application = std::make_shared<NoWindowApplication>();
    services::ScopedService<Application> installed(application);

    application->key = key;
    application->main = main;
    launch();
    EXPECT_EQ(key->contentMinSize(), (Size { 800, 600 }));
    // Only the key window gets the minimum while it is set; the main window keeps an empty one.
    EXPECT_EQ(main->contentMinSize(), (Size {}));

    application->key = nullptr;
    launch();
    EXPECT_EQ(main->contentMinSize(), (Size { 800, 600 }));

    application->main = nullptr;
    // With neither a key nor a main window, launching must still complete.
    EXPECT_NO_THROW(launch());
}

TEST_F(AppDelegateTest, UrlWhileListeningReachesTheScriptAndRaisesTheWindow)
{
    auto application = HeadlessApplication::make();
    services::ScopedService<Application> installed(application);
    auto delegate = launch();
    auto& window = HeadlessWindow::from(*delegate->window);
    // The application is made inactive and the window miniaturised, so the expectations below show
    // that the URL brought both back.
    application->simulateActive(false);
    window.simulateMiniaturized(true);
    // Pumps the main loop until the script's listener is registered, so the event below finds a
    // listener.
    ASSERT_TRUE(platform::testing::runMainUntil([] { return host::UrlComponent::shared().hasListeners(); }));
    EventManager::sharedAppleEventManager().dispatch(AppleEvent(InternetEventClass, GetURLEventID, "velmarin://open/1"));
    EXPECT_TRUE(application->isActive());
    EXPECT_FALSE(window.isMiniaturized());
    EXPECT_TRUE(window.isKeyWindow());
    // A URL that arrives while a listener exists is not also kept as the launch URL.
    EXPECT_FALSE(host::UrlComponent::shared().launchURL());
}
