// The headless window system: frames remembered across launches under an autosave name,
// centring, the minimum content size against every way of shrinking a window, and what
// only a test can play of the person and the window server. What every backend must do
// is in WindowBackendTest.
#include "platform/Services.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/GtkWindowAccess.h"
#include "platform/ui/HeadlessWindowSystem.h"

#include "OwnSettingsFolder.h"

#include <functional>
#include <gtest/gtest.h>

using namespace platform;

namespace {

constexpr double TitleBar = HeadlessWindow::TitleBarHeight;

// Each test has its own settings folder, so remembered frames start empty.
class HeadlessWindowSystem : public ::testing::Test {
protected:
    // One launch of the application: its own application object, installed as the
    // shared one, opening the main window the way the host does.
    struct Launch {
        std::shared_ptr<HeadlessApplication> application = HeadlessApplication::make();
        services::ScopedService<Application> installed { application };
        std::shared_ptr<Window> window;
        bool restored = false;

        Launch()
        {
            window = Application::shared().makeWindow("Velmarin", { 1280, 720 });
            window->makeKeyAndOrderFront();
            restored = window->setFrameAutosaveName("MainWindow");
            if (!restored)
                window->center();
            window->setContentMinSize({ 800, 600 });
        }
    };

private:
    velmarin::testing::OwnSettingsFolder settings_;
};

TEST_F(HeadlessWindowSystem, TheFrameTheUserLeftIsRestoredAndAClosedWindowMovesItNoMore)
{
    {
        Launch first;
        EXPECT_FALSE(first.restored);
        EXPECT_EQ(first.window->frame(), (Rect { { 320, (1080 - 720 - TitleBar) / 2 }, { 1280, 720 + TitleBar } }));
        HeadlessWindow::from(*first.window).simulateUserFrame({ { 100, 50 }, { 1000, 700 } });
        first.window->close();
        first.window->setFrame({ { 0, 0 }, { 900, 900 } });
    }
    Launch second;
    EXPECT_TRUE(second.restored);
    EXPECT_EQ(second.window->frame(), (Rect { { 100, 50 }, { 1000, 700 } }));
    EXPECT_EQ(second.window->contentSize(), (Size { 1000, 700 - TitleBar }));
}

TEST_F(HeadlessWindowSystem, CentresInTheScreenAreaAndKeepsNamesApart)
{
    auto application = HeadlessApplication::make();
    application->setScreenVisibleFrame({ { 1920, 40 }, { 1280, 984 } });
    auto window = application->makeWindow("Velmarin", { 800, 600 });
    window->center();
    EXPECT_EQ(window->frame(), (Rect { { 1920 + 240, 40 + 178 }, { 800, 600 + TitleBar } }));

    ASSERT_FALSE(window->setFrameAutosaveName("One"));
    window->setFrame({ { 1925, 46 }, { 900, 700 } });
    auto other = application->makeWindow("Velmarin", { 800, 600 });
    EXPECT_FALSE(other->setFrameAutosaveName("Two"));
    EXPECT_TRUE(other->setFrameAutosaveName("One"));
    EXPECT_EQ(other->frame(), (Rect { { 1925, 46 }, { 900, 700 } }));

    // Remembered where this screen area does not reach: moved onto it.
    window->setFrame({ { 5, 6 }, { 900, 700 } });
    window.reset();
    auto third = application->makeWindow("Velmarin", { 800, 600 });
    EXPECT_TRUE(third->setFrameAutosaveName("One"));
    EXPECT_EQ(third->frame(), (Rect { { 1920, 40 }, { 900, 700 } }));
}

TEST_F(HeadlessWindowSystem, IgnoresAMalformedRememberedFrame)
{
    for (const char* stored : { "", "1 2 3", "a b c d", "1 2 3 4 5", "0 0 0 600", "0 0 800 -1", "0 0 nan 600", "0 0 inf 600" }) {
        SCOPED_TRACE(stored);
        UserDefaults::standardUserDefaults().setString("WindowFrame MainWindow", stored);
        Launch launch;
        EXPECT_FALSE(launch.restored);
        EXPECT_EQ(launch.window->contentSize(), (Size { 1280, 720 }));
    }
}

TEST_F(HeadlessWindowSystem, ContentNeverGetsSmallerThanTheMinimum)
{
    struct Shrink {
        const char* how;
        std::function<void(HeadlessWindow&)> apply;
        Size expected;
    };
    const Shrink cases[] = {
        { "content size", [](HeadlessWindow& w) { w.setContentSize({ 400, 300 }); }, { 800, 600 } },
        { "frame", [](HeadlessWindow& w) { w.setFrame({ { 10, 10 }, { 400, 300 } }); }, { 800, 600 } },
        { "user drag", [](HeadlessWindow& w) { w.simulateUserFrame({ { 0, 0 }, { 1000, 10 } }); }, { 1000, 600 } },
        { "zero size", [](HeadlessWindow& w) { w.simulateUserContentSize({ 0, 0 }); }, { 800, 600 } },
        { "larger minimum", [](HeadlessWindow& w) { w.setContentMinSize({ 1400, 500 }); }, { 1400, 720 } },
    };
    for (const auto& shrink : cases) {
        SCOPED_TRACE(shrink.how);
        auto application = HeadlessApplication::make();
        auto window = application->makeWindow("Velmarin", { 1280, 720 });
        window->setContentMinSize({ 800, 600 });
        shrink.apply(HeadlessWindow::from(*window));
        EXPECT_EQ(window->contentSize(), shrink.expected);
        EXPECT_EQ(window->frame().size.height, shrink.expected.height + TitleBar);
    }
}

TEST_F(HeadlessWindowSystem, OrderKeyAndMainFollowTheWindows)
{
    auto application = HeadlessApplication::make();
    services::ScopedService<Application> installed(application);
    auto& shared = Application::shared();
    EXPECT_EQ(&shared, application.get());

    auto back = shared.makeWindow("Back", { 800, 600 });
    auto front = shared.makeWindow("Front", { 800, 600 });
    EXPECT_EQ(shared.windows(), (std::vector { back, front }));
    EXPECT_FALSE(back->isVisible());
    EXPECT_EQ(shared.keyWindow(), nullptr);
    EXPECT_EQ(nativeGtkWindow(*back), nullptr);

    back->makeKeyAndOrderFront();
    front->makeKeyAndOrderFront();

    // Miniaturized and covered windows are not on screen; ordering front restores them.
    auto& backState = HeadlessWindow::from(*back);
    backState.simulateMiniaturized(true);
    EXPECT_FALSE(back->isOccludedStateVisible());
    back->makeKeyAndOrderFront();
    EXPECT_FALSE(back->isMiniaturized());
    EXPECT_TRUE(back->isOccludedStateVisible());
    backState.simulateFullyOccluded(true);
    EXPECT_FALSE(back->isOccludedStateVisible());
    EXPECT_TRUE(back->isVisible());

    // Closing the key window passes key and main to the front-most window on screen.
    back->close();
    EXPECT_EQ(shared.windows(), (std::vector { front }));
    EXPECT_EQ(shared.keyWindow(), front);
    EXPECT_EQ(shared.mainWindow(), front);
    back->makeKeyAndOrderFront();
    EXPECT_EQ(shared.windows(), (std::vector { front }));

    // The person's choices, and a headless application stays after its last window.
    application->simulateKeyWindow(nullptr);
    application->simulateMainWindow(back);
    EXPECT_EQ(shared.keyWindow(), nullptr);
    EXPECT_EQ(shared.mainWindow(), nullptr);
    front->close();
    EXPECT_TRUE(shared.windows().empty());
    EXPECT_FALSE(application->terminationStatus().has_value());
    EXPECT_FALSE(shared.isActive());
    shared.activateIgnoringOtherApps(true);
    EXPECT_TRUE(shared.isActive());
}

} // namespace
