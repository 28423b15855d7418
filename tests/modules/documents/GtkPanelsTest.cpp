// The GTK panels for real: GtkFileChooserNative under Xvfb, sent through a desktop portal
// of the test's own on a private session bus (GTestDBus), as GTK does with
// GTK_USE_PORTAL=1. The portal stands in for the person at the dialog.
#include "FakeFileChooserPortal.h"

#include "host/testing/RecordingPromise.h"
#include "modules/documents/RNMacDocumentPicker.h"
#include "platform/foundation/Url.h"
#include "platform/glib/GUniquePtr.h"
#include "platform/ui/Application.h"
#include "platform/ui/OpenPanel.h"
#include "platform/ui/PortalCheck.h"
#include "platform/ui/SavePanel.h"
#include "support/TemporaryFolder.h"

#include <cstdlib>
#include <fstream>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sstream>

using documents::testing::FakeFileChooserPortal;
using documents::testing::PortalAnswer;
using platform::Url;
using velmarin::testing::TemporaryFolder;

namespace {

// One private bus, one portal and one GTK display for the whole program: GTK reads
// GTK_USE_PORTAL and the session bus address once.
class PortalEnvironment : public ::testing::Environment {
public:
    // Order matters: GTK_USE_PORTAL is cleared so the portal check decides on its own, the bus and
    // portal come up and are waited on, the check runs, and only then is GTK initialised, since
    // GTK reads that variable and the bus address once. The results are kept in fields for the
    // tests to check.
    void SetUp() override
    {
        // NO_AT_BRIDGE=1 keeps GTK from starting the accessibility bridge on the private bus.
        setenv("NO_AT_BRIDGE", "1", 1);
        unsetenv("GTK_USE_PORTAL");
        // GTestDBus clears DISPLAY along with the session bus variables; GTK needs it back.
        const char* display = getenv("DISPLAY");
        // Copied, because g_test_dbus_up clears DISPLAY and could invalidate the pointer getenv
        // returned.
        std::string savedDisplay = display ? display : "";
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
        // Without a saved DISPLAY, gtk_init_check fails, display stays false, and the panel tests
        // skip or fail.
        if (!savedDisplay.empty())
            setenv("DISPLAY", savedDisplay.c_str(), 1);
        address_ = g_test_dbus_get_bus_address(bus_);
        portal = std::make_unique<FakeFileChooserPortal>(address_);
        serving = portal->waitUntilServing();
        choice = platform::usePortalFileChooserWhereOffered();
        this->display = gtk_init_check(nullptr, nullptr);
    }
    // The portal goes first, so its thread leaves the bus before the bus is taken down.
    void TearDown() override
    {
        portal.reset();
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }

    const std::string& address() const { return address_; }

    std::unique_ptr<FakeFileChooserPortal> portal;
    bool serving = false;
    platform::PortalFileChooser choice = platform::PortalFileChooser::NotUsed;
    bool display = false;

private:
    GTestDBus* bus_ = nullptr;
    std::string address_;
};

// The cast holds because the object registered is a PortalEnvironment; tests read its fields
// through this pointer.
auto* const environment = static_cast<PortalEnvironment*>(::testing::AddGlobalTestEnvironment(new PortalEnvironment));

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string fileURI(const std::string& path)
{
    // g_filename_to_uri percent-escapes the path, so names with spaces, '%' or non-ASCII letters
    // become valid file URIs.
    platform::GUniquePtr<char> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    return uri.get();
}

// An empty answer queue makes the portal answer cancel, so a stray request never hangs.
class GtkPanels : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every panel test depends on the portal holding its name, since GTK would otherwise not
        // send its panels here.
        ASSERT_TRUE(environment->serving) << "the test's portal could not take its name on the private bus";
        if (!environment->display) {
            // Under CI a missing display is an error rather than a skip.
            if (getenv("CI"))
                FAIL() << "no display: run under xvfb-run";
            GTEST_SKIP() << "no display";
        }
        ASSERT_EQ(environment->choice, platform::PortalFileChooser::Used);
    }
    FakeFileChooserPortal& portal() { return *environment->portal; }
};

} // namespace

TEST(PortalCheck, UsesThePortalOnlyFromFileChooserVersionThree)
{
    ASSERT_TRUE(environment->serving);
    EXPECT_EQ(environment->choice, platform::PortalFileChooser::Used);
    EXPECT_STREQ(getenv("GTK_USE_PORTAL"), "1");

    struct Case {
        const char* explicitChoice;
        unsigned version;
        const char* busAddress;
        platform::PortalFileChooser expected;
    };
    // A socket path under the test root on which no bus listens.
    std::string missingBus = "unix:path=" + std::string(getenv("VELMARIN_TEST_ROOT")) + "/no-bus";
    // Version 2 is below three, so not used; version 3 with an unreachable bus, not used; an
    // explicit "0", not used; version 4, used.
    const Case cases[] = {
        { nullptr, 2, nullptr, platform::PortalFileChooser::NotUsed },
        { nullptr, 3, missingBus.c_str(), platform::PortalFileChooser::NotUsed },
        { "0", 3, nullptr, platform::PortalFileChooser::NotUsed },
        { nullptr, 4, nullptr, platform::PortalFileChooser::Used },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << (c.explicitChoice ? " with explicit choice" : ""));
        // A choice is set for the case, or the variable is removed so the check decides from the
        // portal alone.
        c.explicitChoice ? setenv("GTK_USE_PORTAL", c.explicitChoice, 1) : unsetenv("GTK_USE_PORTAL");
        setenv("DBUS_SESSION_BUS_ADDRESS", c.busAddress ? c.busAddress : environment->address().c_str(), 1);
        environment->portal->setVersion(c.version);
        EXPECT_EQ(platform::usePortalFileChooserWhereOffered(), c.expected);
        const char* after = getenv("GTK_USE_PORTAL");
        // When used, the check must set GTK_USE_PORTAL to "1"; when not used and nothing was
        // chosen, it must leave the variable unset; with an explicit choice only the return value
        // is checked.
        if (c.expected == platform::PortalFileChooser::Used) {
            EXPECT_STREQ(after, "1");
        } else if (!c.explicitChoice) {
            EXPECT_EQ(after, nullptr);
        }
    }
    // Puts back the version, bus address and GTK_USE_PORTAL the environment set up, so later tests
    // start from the same state.
    environment->portal->setVersion(3);
    setenv("DBUS_SESSION_BUS_ADDRESS", environment->address().c_str(), 1);
    setenv("GTK_USE_PORTAL", "1", 1);
}

TEST_F(GtkPanels, OpenPanelReturnsExactlyTheChosenFilesInOrder)
{
    TemporaryFolder folder;
    // A leading "-rf", '%', spaces, non-ASCII letters and a name without extension must all come
    // back through the URIs as the same paths.
    const std::vector<std::string> paths = {
        folder.write("-rf 100% sure.txt", "a"),
        folder.write("naïve über.PDF", "b"),
        folder.write("plain", "c"),
    };
    // Response 0 confirms, with the URIs filled in below in the order of paths.
    PortalAnswer confirm { 0, {} };
    for (const auto& path : paths)
        confirm.uris.push_back(fileURI(path));
    portal().enqueue(confirm);
    // The application's main window is the panel's parent.
    auto window = platform::Application::shared().makeWindow("Velmarin", { 400, 300 });
    window->makeKeyAndOrderFront();

    auto panel = platform::OpenPanel::openPanel();
    panel->setAllowsMultipleSelection(true);
    ASSERT_EQ(panel->runModal(), platform::ModalResponse::OK);
    ASSERT_EQ(panel->URLs().size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(panel->URLs()[i].path(), paths[i]);
    // requests() returns a copy; its last entry is the request this panel just made.
    const auto request = portal().requests().back();
    EXPECT_EQ(request.method, "OpenFile");
    EXPECT_TRUE(request.multiple);
    EXPECT_TRUE(request.modal);
    // The parent is passed as an X11 window handle, coming from the window made above.
    EXPECT_TRUE(request.parentWindow.starts_with("x11:")) << request.parentWindow;
    window->close();

    // Cancelled: no URLs.
    portal().enqueue({ 1, {} });
    auto second = platform::OpenPanel::openPanel();
    EXPECT_EQ(second->runModal(), platform::ModalResponse::Cancel);
    EXPECT_TRUE(second->URLs().empty());
    // The second panel did not ask for multiple selection, and the request reflects that.
    EXPECT_FALSE(portal().requests().back().multiple);
}

// The save panel through the module, as the script reaches it: the panel runs inside a
// main-queue task, suggests the source's name, and the file lands where the person chose.
TEST_F(GtkPanels, SavePanelSuggestsTheSourceNameAndTheCopyLandsWhereChosen)
{
    TemporaryFolder folder;
    std::string source = folder.write("report 100%.txt", "contents");
    std::string destination = folder.file("chosen ü.txt");
    portal().enqueue({ 0, { fileURI(destination) } });

    auto module = std::make_shared<RNMacDocumentPicker>();
    host::testing::RecordingPromise promise;
    // A single source URI; the save panel suggests its file name.
    platform::Dictionary options { { "sourceUris", platform::Array { Url::fileURLWithPath(source).absoluteString() } } };
    host::testing::onMethodQueue([&] { module->saveDocuments(options, promise.resolve(), promise.reject()); });
    ASSERT_TRUE(promise.waitOnMain());
    // The rejection code is printed only if the promise was rejected.
    ASSERT_TRUE(promise.value()) << promise.rejection()->code;
    EXPECT_EQ(*promise.value(), platform::Value(platform::Array { Url::fileURLWithPath(destination).absoluteString() }));
    EXPECT_EQ(readAll(destination), "contents");
    const auto request = portal().requests().back();
    EXPECT_EQ(request.method, "SaveFile");
    // The suggested name is the source file's own name, '%' and space included.
    EXPECT_EQ(request.currentName, "report 100%.txt");
    EXPECT_TRUE(request.modal);
}
