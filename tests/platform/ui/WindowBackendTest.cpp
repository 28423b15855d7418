// What the host relies on of a window, run over every window backend so that they cannot
// drift apart: the first launch centres the window, later ones restore the frame
// remembered under its autosave name with the minimum content size still holding, and
// key and main follow the window ordered front. What only one backend shows (what the X
// server holds, what the headless system lets a test play) is tested beside it.
#include "DisplayRequirement.h"
#include "OwnSettingsFolder.h"
#include "XServerView.h"

#include "platform/Services.h"
#include "platform/testing/RunLoopTesting.h"
#include "platform/ui/Application.h"
#include "platform/ui/FrameAutosave.h"
#include "platform/ui/HeadlessWindowSystem.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>

using namespace platform;
using platform::testing::runMainUntil;

namespace platform {

// Frames read as numbers in the failure messages.
void PrintTo(const Rect& rect, std::ostream* out)
{
    *out << "{ " << rect.origin.x << ", " << rect.origin.y << ", " << rect.size.width << " x " << rect.size.height << " }";
}

} // namespace platform

namespace {

// Its own application, installed as the shared one; the window is where its state says.
struct HeadlessBackend {
    static constexpr const char* name = "Headless";
    static constexpr bool needsDisplay = false;

    Rect screenArea(const platform::Window&) const { return application->screenVisibleFrame(); }
    Rect onScreen(const platform::Window& window) const { return window.frame(); }

    std::shared_ptr<HeadlessApplication> application = HeadlessApplication::make();
    services::ScopedService<Application> installed { application };
};

// GTK under the X server (Xvfb in CI); the window is where the server says.
struct GtkBackend {
    static constexpr const char* name = "Gtk";
    static constexpr bool needsDisplay = true;

    Rect screenArea(const platform::Window& window) const { return velmarin::testing::workArea(window); }
    Rect onScreen(const platform::Window& window) const { return velmarin::testing::serverGeometry(window); }
};

template <class Backend>
class WindowBackends : public ::testing::Test {
protected:
    void SetUp() override
    {
        if constexpr (Backend::needsDisplay)
            VELMARIN_REQUIRE_DISPLAY();
        backend.emplace();
    }

    velmarin::testing::OwnSettingsFolder settings;
    // Made once the display is known to open: the first use of the shared application
    // chooses its backend for good.
    std::optional<Backend> backend;
};

struct BackendName {
    template <class Backend>
    static std::string GetName(int) { return Backend::name; }
};

using Backends = ::testing::Types<HeadlessBackend, GtkBackend>;
TYPED_TEST_SUITE(WindowBackends, Backends, BackendName);

Rect centred(Size size, Rect area)
{
    return { { area.origin.x + (area.size.width - size.width) / 2, area.origin.y + (area.size.height - size.height) / 2 }, size };
}

TYPED_TEST(WindowBackends, CentresFirstThenRestoresTheRememberedFrame)
{
    auto& backend = *this->backend;
    auto& application = Application::shared();
    const Rect moved { { 40, 30 }, { 1000, 700 } };
    {
        auto window = application.makeWindow("Velmarin", { 900, 650 });
        window->makeKeyAndOrderFront();
        ASSERT_FALSE(window->setFrameAutosaveName("MainWindow"));
        window->center();
        ASSERT_TRUE(runMainUntil([&] {
            return backend.onScreen(*window) == centred(window->frame().size, backend.screenArea(*window));
        })) << ::testing::PrintToString(backend.onScreen(*window));
        EXPECT_EQ(window->contentSize(), (Size { 900, 650 }));

        window->setFrame(moved);
        ASSERT_TRUE(runMainUntil([&] { return backend.onScreen(*window) == moved; }))
            << ::testing::PrintToString(backend.onScreen(*window));
        // Remembered once the frame settles, while the window is still open.
        EXPECT_TRUE(runMainUntil([&] { return frame_autosave::rememberedFrame("MainWindow") == moved; }));
        window->close();
    }
    Rect atMinimum;
    {
        auto window = application.makeWindow("Velmarin", { 1280, 720 });
        window->makeKeyAndOrderFront();
        EXPECT_TRUE(window->setFrameAutosaveName("MainWindow"));
        window->setContentMinSize({ 800, 600 });
        ASSERT_TRUE(runMainUntil([&] { return backend.onScreen(*window) == moved; }))
            << ::testing::PrintToString(backend.onScreen(*window));
        EXPECT_EQ(window->frame(), moved);

        // The minimum still holds after the restore, and the frame it gives is remembered.
        window->setContentSize({ 300, 200 });
        EXPECT_EQ(window->contentSize(), (Size { 800, 600 }));
        ASSERT_TRUE(runMainUntil([&] {
            Rect seen = backend.onScreen(*window);
            return seen.origin == moved.origin && seen.size == window->frame().size && seen.size.height < moved.size.height;
        })) << ::testing::PrintToString(backend.onScreen(*window));
        atMinimum = window->frame();
        EXPECT_TRUE(runMainUntil([&] { return frame_autosave::rememberedFrame("MainWindow") == atMinimum; }));
        window->close();
    }
    auto window = application.makeWindow("Velmarin", { 1280, 720 });
    EXPECT_TRUE(window->setFrameAutosaveName("MainWindow"));
    EXPECT_EQ(window->frame(), atMinimum);
    window->close();
}

TYPED_TEST(WindowBackends, KeyAndMainFollowTheWindowOrderedFront)
{
    auto& application = Application::shared();
    auto first = application.makeWindow("First", { 400, 300 });
    auto second = application.makeWindow("Second", { 400, 300 });
    first->makeKeyAndOrderFront();
    ASSERT_TRUE(runMainUntil([&] { return first->isKeyWindow(); }));
    second->makeKeyAndOrderFront();
    ASSERT_TRUE(runMainUntil([&] { return second->isKeyWindow() && !first->isKeyWindow(); }));
    EXPECT_TRUE(second->isMainWindow());
    EXPECT_FALSE(first->isMainWindow());
    EXPECT_EQ(application.keyWindow(), second);
    EXPECT_EQ(application.mainWindow(), second);
    EXPECT_EQ(application.windows(), (std::vector { second, first }));

    // Closing the main window passes main to the window left on screen.
    second->close();
    EXPECT_EQ(application.mainWindow(), first);
    EXPECT_EQ(application.windows(), (std::vector { first }));
    first->close();
    EXPECT_TRUE(application.windows().empty());
}

} // namespace
