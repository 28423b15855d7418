/*
 * Tests the RNMacNotifications module as the host registry creates it, against two notification
 * centers: a fake that records delegates, categories, requests and responses, and a D-Bus center
 * talking to a test notification server on a private bus. Fixtures install the center and a fake
 * application as scoped services before the module is made, then turn the main queue until the
 * module becomes the center's delegate, because registration happens after construction.
 * Script-facing calls run on the module's method queue while the test waits on the main thread.
 * Shared tables of display and response cases drive both centers, so the same params are checked
 * as center requests and as Notify calls.
 */
#include "modules/notifications/RNMacNotifications.h"

#include "NotificationServer.h"
#include "host/testing/RecordingPromise.h"
#include "platform/Services.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notifications/DBusNotificationCenter.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/FakeNotificationCenter.h"
#include "platform/testing/RunLoopTesting.h"

#include <gtest/gtest.h>
#include <regex>

using namespace platform;
using namespace std::chrono_literals;
using host::testing::onMethodQueue;
using host::testing::RecordingEventSink;
using host::testing::RecordingPromise;
using platform::testing::FakeApplication;
using platform::testing::FakeWindow;
using notification_testing::NotificationServer;
using platform::testing::FakeNotificationCenter;
using platform::testing::runMainUntil;
using Hints = std::map<std::string, std::string>;
using StringList = std::vector<std::string>;

namespace {

// The module as the host makes it: through the registry's factory.
std::shared_ptr<RNMacNotifications> madeByTheHost()
{
    // Relies on the registry entry existing; the declaration test checks that with an explicit
    // non-null assertion.
    return std::static_pointer_cast<RNMacNotifications>(host::ModuleRegistry::shared().find("RNMacNotifications")->factory());
}

// The whole category list the module must leave on the center, compared by equality, so any extra
// or changed action fails the checks below.
const NotificationCategory expectedCallCategory {
    "VELMARIN_INCOMING_CALL",
    { { "ANSWER_CALL", "Answer", NotificationActionOptions::Foreground },
        { "DECLINE_CALL", "Decline", NotificationActionOptions::Destructive } },
    {},
    0,
    NotificationKind::IncomingCall,
};

// Demands uppercase hex in 8-4-4-4-12 groups, so a lowercase generated identifier fails and the
// case of generated ids is pinned too.
bool isCanonicalUuid(const std::string& text)
{
    // Static, so the pattern is compiled once per process rather than on every call.
    static const std::regex form("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    return std::regex_match(text, form);
}

// The module on a chosen center, with a fake application, made the way the host makes
// it: on the main thread, then registered in a later turn of the main queue.
class NotificationModuleTest : public ::testing::Test {
protected:
    // Calling this again destroys the previous scoped installation before the new one is made,
    // which lets a test on the base fixture pick its center before making the module.
    void useCenter(std::shared_ptr<NotificationCenter> c)
    {
        center = std::move(c);
        centerService.emplace(center);
    }
    // The sink is set before the wait so no event raised during registration is lost. ASSERT_TRUE
    // here only leaves this helper, so a timeout is reported but the calling test goes on.
    void makeModule()
    {
        module = madeByTheHost();
        module->setEventSink("RNMacNotifications", events);
        ASSERT_TRUE(runMainUntil([&] { return center->delegate().get() == delegateOfModule(); }));
    }
    // Converts to the delegate base so the pointer compares with what the center stores.
    NotificationCenterDelegate* delegateOfModule() const { return module.get(); }

    RecordingPromise display(Value params)
    {
        // The lambda and the wait both refer to this local promise, which stays alive until
        // waitOnMain returns; EXPECT rather than ASSERT still returns the promise for inspection
        // after a timeout.
        RecordingPromise promise;
        onMethodQueue([&] { module->displayNotification(params, promise.resolve(), promise.reject()); });
        EXPECT_TRUE(promise.waitOnMain());
        return promise;
    }
    RecordingPromise requestPermission()
    {
        RecordingPromise promise;
        onMethodQueue([&] { module->requestPermission(promise.resolve(), promise.reject()); });
        EXPECT_TRUE(promise.waitOnMain());
        return promise;
    }
    void listen(bool on)
    {
        // Runs on the method queue like the host's listener calls; repeated false calls are
        // allowed and exercised below.
        onMethodQueue([&] { on ? module->firstListenerAdded() : module->lastListenerRemoved(); });
    }

    // Members are destroyed in reverse order, so the module goes first, while the center and
    // application services are still installed.
    std::shared_ptr<FakeApplication> application = std::make_shared<FakeApplication>();
    services::ScopedService<Application> applicationService { application };
    std::shared_ptr<NotificationCenter> center;
    std::optional<services::ScopedService<NotificationCenter>> centerService;
    std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
    std::shared_ptr<RNMacNotifications> module;
};

// The fake is a member built before SetUp, so each test gets a fresh center.
class OnFakeCenter : public NotificationModuleTest {
protected:
    void SetUp() override
    {
        useCenter(fake);
        makeModule();
    }
    std::shared_ptr<FakeNotificationCenter> fake = std::make_shared<FakeNotificationCenter>();
};

// The server is started before the center is made so the center has something to connect to.
class OnDesktopService : public NotificationModuleTest {
protected:
    void SetUp() override
    {
        server = std::make_unique<NotificationServer>();
        useCenter(makeDBusNotificationCenter({ notification_testing::privateBusAddress(), 2s }));
        makeModule();
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: module, service installation and center are released before the
        // server stops.
        module.reset();
        centerService.reset();
        center.reset();
        server.reset();
    }
    std::unique_ptr<NotificationServer> server;
};

// A "()" suffix marks promise methods, so the list pins both order and kind: only
// requestPermission and displayNotification return promises. eventNames is read from a
// default-constructed instance, outside the registry.
TEST(NotificationModuleDeclaration, IsCreatedOnTheMainThreadAndSendsOneEvent)
{
    auto* info = host::ModuleRegistry::shared().find("RNMacNotifications");
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->needsMainThreadSetup);
    StringList methods;
    for (auto& method : info->methods)
        methods.push_back(method.name + (method.kind == host::MethodKind::Promise ? "()" : ""));
    EXPECT_EQ(methods,
        (StringList { "requestPermission()", "displayNotification()", "cancelAll", "cancelNotification", "setBadgeCount" }));
    EXPECT_EQ(RNMacNotifications().eventNames(), StringList { "callNotificationAction" });
}

// Builds the module by hand to observe the gap between construction and registration: right after
// creation the delegate is unset and the foreign category is still there. The later requests show
// that each permission request sets the delegate and categories again: three setDelegate calls are
// one at registration plus one per request, and the overwritten category list is restored. Both
// requests record the same authorization option value.
TEST_F(NotificationModuleTest, RegistrationRunsInALaterTurnAndLeavesOnlyTheCallCategory)
{
    auto fake = std::make_shared<FakeNotificationCenter>();
    useCenter(fake);
    fake->setNotificationCategories({ { "SOMETHING_ELSE", {}, {}, 0 } });
    module = madeByTheHost();
    EXPECT_EQ(fake->delegate(), nullptr) << "the constructor does not touch the center";
    EXPECT_EQ(fake->notificationCategories().size(), 1u);
    ASSERT_TRUE(runMainUntil([&] { return fake->delegate() != nullptr; }));
    EXPECT_EQ(fake->delegate().get(), delegateOfModule());
    EXPECT_EQ(fake->notificationCategories(), std::vector { expectedCallCategory });

    fake->setNotificationCategories({ { "SOMETHING_ELSE", {}, {}, 0 } });
    RecordingPromise first, second;
    onMethodQueue([&] {
        module->requestPermission(first.resolve(), first.reject());
        module->requestPermission(second.resolve(), second.reject());
    });
    ASSERT_TRUE(runMainUntil([&] { return first.settled() && second.settled(); }));
    EXPECT_EQ(first.value(), Value(true));
    EXPECT_EQ(second.value(), Value(true));
    EXPECT_EQ(first.thread(), fake->completionThread()) << "settled where the center completes, not moved";
    EXPECT_EQ(fake->authorizationRequests(), (std::vector<unsigned> { 7, 7 }));
    EXPECT_EQ(fake->setDelegateCalls(), 3);
    EXPECT_EQ(fake->delegate().get(), delegateOfModule());
    EXPECT_EQ(fake->notificationCategories(), std::vector { expectedCallCategory });
}

// A refusal without an error resolves false; only an answer carrying an error rejects, with code
// PERMISSION_FAILED, the error's description as message and the error itself attached.
TEST_F(OnFakeCenter, PermissionResolvesWithTheAnswerAndRejectsOnlyOnAnError)
{
    fake->answerAuthorization({ false, std::nullopt });
    auto refused = requestPermission();
    EXPECT_EQ(refused.value(), Value(false));

    Error error { "UNErrorDomain", 1, "Notifications are not allowed" };
    fake->answerAuthorization({ false, error });
    auto failed = requestPermission();
    ASSERT_TRUE(failed.rejection());
    EXPECT_EQ(failed.rejection()->code, "PERMISSION_FAILED");
    EXPECT_EQ(failed.rejection()->message, "Notifications are not allowed");
    EXPECT_EQ(failed.rejection()->error, error);
}

// The bus address names no socket, so the connection fails; the module still becomes the delegate,
// and the rejection's message equals its error's localized description. The promise settles off
// the test thread.
TEST_F(NotificationModuleTest, PermissionFailsWhenTheBusCannotBeReached)
{
    useCenter(makeDBusNotificationCenter({ "unix:path=/nonexistent/velmarin-bus", 2s }));
    makeModule();
    auto promise = requestPermission();
    ASSERT_TRUE(promise.rejection());
    EXPECT_EQ(promise.rejection()->code, "PERMISSION_FAILED");
    ASSERT_TRUE(promise.rejection()->error);
    EXPECT_EQ(promise.rejection()->message, promise.rejection()->error->localizedDescription);
    EXPECT_NE(promise.thread(), std::this_thread::get_id());
}

// Against a live server the request resolves true.
TEST_F(OnDesktopService, PermissionIsGrantedWhenTheServiceAnswers)
{
    EXPECT_EQ(requestPermission().value(), Value(true));
}

// Each row: the script's params, the request the center receives, and the Notify call the
// desktop service receives for it.
struct DisplayCase {
    const char* name;
    Value params;
    NotificationContent content;
    std::optional<std::string> identifier; // none: a generated UUID
    std::string summary;
    std::string body;
    // Each action contributes an identifier and a title: rows with no category expect 2 (the
    // default action alone), the call category's two extra actions make 3 pairs, hence 6.
    size_t actionStrings; // identifiers and titles, "default" included
    // The complete hint map of the Notify call, compared by equality.
    Hints hints;
    // Only the row using the call category expects 0; all others expect -1.
    int expireTimeout;
};

std::vector<DisplayCase> displayCases()
{
    // Hints present on every Notify call.
    const Hints base { { "desktop-entry", "org.velmarin.Velmarin" }, { "sound-name", "message-new-instant" } };
    auto with = [&](Hints extra) {
        // insert keeps keys already in extra, so a row could override a base hint by naming the
        // same key.
        extra.insert(base.begin(), base.end());
        return extra;
    };
    // The content every row starts from: only the sound is set, so rows whose keys are all
    // rejected still expect the default sound.
    NotificationContent defaults;
    defaults.sound = NotificationSound::Default;

    NotificationContent full = defaults;
    full.title = "Anna";
    full.subtitle = "Incoming call";
    full.body = "Tap to answer";
    full.userInfo = Dictionary { { "callId", "call-42" }, { "extra", Array { 1, true, nullptr } } };
    full.categoryIdentifier = "VELMARIN_INCOMING_CALL";
    full.badge = 3;

    NotificationContent edge = defaults;
    edge.subtitle = "";
    edge.categoryIdentifier = "NO_SUCH_CATEGORY";
    edge.badge = -1;

    NotificationContent fraction = defaults;
    fraction.badge = 2.5;

    // How params map: "title" is the summary, subtitle and body are joined by a newline into the
    // body, the badge appears as a decimal hint ("3" becomes "3.0"), and unknown keys like
    // "unread" are ignored. Values of the wrong type (number subtitle, array data, string badge,
    // numeric id) or an empty categoryId are dropped silently. An empty subtitle is kept in
    // content but adds nothing to the body; an unknown category and a negative badge are kept; an
    // empty id gets a generated UUID.
    return {
        { "empty", Dictionary {}, defaults, std::nullopt, "", "", 2, base, -1 },
        { "no dictionary", nullptr, defaults, std::nullopt, "", "", 2, base, -1 },
        { "every key",
            Dictionary { { "title", "Anna" }, { "subtitle", "Incoming call" }, { "body", "Tap to answer" },
                { "data", Dictionary { { "callId", "call-42" }, { "extra", Array { 1, true, nullptr } } } },
                { "categoryId", "VELMARIN_INCOMING_CALL" }, { "badge", 3 }, { "id", "call-42" },
                { "unread", "ignored" } },
            full, "call-42", "Anna", "Incoming call\nTap to answer", 6,
            with({ { "x-velmarin-badge", "3.0" }, { "urgency", "0x02" }, { "category", "call.incoming" } }), 0 },
        { "values failing their tests",
            Dictionary { { "subtitle", 5 }, { "data", Array { 1 } }, { "categoryId", "" }, { "badge", "3" },
                { "id", 7 } },
            defaults, std::nullopt, "", "", 2, base, -1 },
        { "edge values",
            Dictionary { { "subtitle", "" }, { "data", "text" }, { "categoryId", "NO_SUCH_CATEGORY" }, { "badge", -1 },
                { "id", "" } },
            edge, std::nullopt, "", "", 2, with({ { "x-velmarin-badge", "-1.0" } }), -1 },
        { "fractional badge", Dictionary { { "badge", 2.5 } }, fraction, std::nullopt, "", "", 2,
            with({ { "x-velmarin-badge", "2.5" } }), -1 },
    };
}

TEST_F(OnFakeCenter, ParamsBecomeTheRequestAsTheirTestsSay)
{
    // Every row resolves true, and only the last added request is inspected.
    for (auto& row : displayCases()) {
        SCOPED_TRACE(row.name);
        auto promise = display(row.params);
        EXPECT_EQ(promise.value(), Value(true));
        ASSERT_FALSE(fake->addedRequests().empty());
        auto request = fake->addedRequests().back();
        EXPECT_EQ(request.content, row.content);
        if (row.identifier)
            EXPECT_EQ(request.identifier, *row.identifier);
        else
            EXPECT_TRUE(isCanonicalUuid(request.identifier)) << request.identifier;
    }
}

// Each row must add exactly one Notify call and none may replace another, including the second
// row, whose missing id yields a generated one.
TEST_F(OnDesktopService, ParamsBecomeTheNotifyCall)
{
    auto rows = displayCases();
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        size_t before = server->notifyCalls().size();
        auto promise = display(row.params);
        EXPECT_EQ(promise.value(), Value(true));
        EXPECT_NE(promise.thread(), std::this_thread::get_id());
        ASSERT_EQ(server->notifyCalls().size(), before + 1);
        auto& call = server->notifyCalls().back();
        EXPECT_EQ(call.summary, row.summary);
        EXPECT_EQ(call.body, row.body);
        EXPECT_EQ(call.actions.size(), row.actionStrings);
        EXPECT_EQ(call.hints, row.hints);
        EXPECT_EQ(call.replacesId, 0u);
        EXPECT_EQ(call.expireTimeout, row.expireTimeout);
    }
    // A repeated "id" replaces the notification still on screen.
    display(rows[2].params);
    EXPECT_EQ(server->notifyCalls().back().replacesId, server->notifyCalls()[2].id);
}

// Empty, numeric, null and unknown ids and the badge update send no CloseNotification; only
// "call-7" closes its notification. The first cancelAll closes the remaining generated one, and
// the second closes nothing because both are gone. setBadgeCount sends no Notify either, leaving
// three.
TEST_F(OnDesktopService, RemovalReachesOnlyDeliveredNotificationsByTheScriptsId)
{
    display(Dictionary { { "id", "call-7" }, { "title", "Call" } });
    display(Dictionary { { "title", "Generated id" } });
    uint32_t call = server->notifyCalls()[0].id, generated = server->notifyCalls()[1].id;

    onMethodQueue([&] {
        module->cancelNotification("");
        module->cancelNotification(5);
        module->cancelNotification(nullptr);
        module->cancelNotification("not-delivered");
        module->setBadgeCount(4);
        module->cancelNotification("call-7");
    });
    ASSERT_TRUE(server->waitForCloseCalls(1));
    onMethodQueue([&] { module->cancelAll(); });
    ASSERT_TRUE(server->waitForCloseCalls(2));
    onMethodQueue([&] { module->cancelAll(); });
    display(Dictionary { { "title", "sentinel" } }); // whatever was sent before it has arrived
    EXPECT_EQ(server->closeCalls(), (std::vector<uint32_t> { call, generated }));
    EXPECT_EQ(server->notifyCalls().size(), 3u);
}

// The service's D-Bus error name becomes the error domain and its message the rejection message,
// under code NOTIFICATION_FAILED, settled off the test thread.
TEST_F(OnDesktopService, RefusalByTheServiceRejectsWithItsDescription)
{
    server->failNotify("org.freedesktop.Notifications.Error.Quota", "Too many notifications");
    auto promise = display(Dictionary { { "title", "x" } });
    ASSERT_TRUE(promise.rejection());
    EXPECT_EQ(promise.rejection()->code, "NOTIFICATION_FAILED");
    EXPECT_EQ(promise.rejection()->message, "Too many notifications");
    ASSERT_TRUE(promise.rejection()->error);
    EXPECT_EQ(promise.rejection()->error->domain, "org.freedesktop.Notifications.Error.Quota");
    EXPECT_NE(promise.thread(), std::this_thread::get_id());
}

// Unlike the silently dropped values in the display table, a dictionary flag, an array title or a
// number body raise inside the module's guard and reject with code EXCEPTION. An exception without
// a reason leaves the message empty. No rejection carries an error and no request is added.
TEST_F(OnFakeCenter, ExceptionsInsideTheGuardRejectWithTheirReason)
{
    struct Case {
        const char* name;
        Dictionary params;
        std::optional<Exception> thrownByCenter;
        bool messageExpected;
    };
    const Case cases[] = {
        { "suppressWhenVisible as a dictionary", { { "suppressWhenVisible", Dictionary {} } }, std::nullopt, true },
        { "title as an array", { { "title", Array { 1 } } }, std::nullopt, true },
        { "body as a number", { { "body", 5 } }, std::nullopt, true },
        { "center raises without a reason", {}, Exception(std::nullopt), false },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake->throwWhenPosting(c.thrownByCenter);
        size_t before = fake->addedRequests().size();
        auto promise = display(c.params);
        ASSERT_TRUE(promise.rejection());
        EXPECT_EQ(promise.rejection()->code, "EXCEPTION");
        EXPECT_EQ(promise.rejection()->message.has_value(), c.messageExpected);
        EXPECT_FALSE(promise.rejection()->error);
        EXPECT_EQ(fake->addedRequests().size(), before);
    }
}

TEST_F(OnFakeCenter, SuppressionHoldsBackOnlyWhileTheUserSeesTheApplication)
{
    using Setup = std::function<void(FakeApplication&)>;
    // Windows are named from the current window count, so each added window gets a distinct name.
    auto window = [](FakeApplication& app, std::function<void(FakeWindow&)> change = {}) {
        auto w = app.addWindow("w" + std::to_string(app.windowList.size()));
        if (change)
            change(*w);
    };
    struct Case {
        const char* name;
        bool active;
        Setup windows;
        Value flag;
        bool posted;
    };
    // A notification is held back only when the application is active and some window is visible,
    // not miniaturized, at least 1 by 1 and not wholly occluded: 0.99 high fails, exactly 1 by 1
    // passes, and one later qualifying window suffices. The string "YES" counts as set; 0 and
    // false do not.
    const Case cases[] = {
        { "active with an ordinary window", true, [&](auto& a) { window(a); }, true, false },
        { "another application active", false, [&](auto& a) { window(a); }, true, true },
        { "no windows", true, [](auto&) {}, true, true },
        { "miniaturized", true, [&](auto& a) { window(a, [](auto& w) { w.miniaturized = true; }); }, true, true },
        { "hidden", true, [&](auto& a) { window(a, [](auto& w) { w.visible = false; }); }, true, true },
        { "narrower than a point", true, [&](auto& a) { window(a, [](auto& w) { w.frameRect.size.width = 0.5; }); }, true, true },
        { "lower than a point", true, [&](auto& a) { window(a, [](auto& w) { w.frameRect.size.height = 0.99; }); }, true, true },
        { "exactly one point", true, [&](auto& a) { window(a, [](auto& w) { w.frameRect.size = { 1, 1 }; }); }, true, false },
        { "wholly covered", true, [&](auto& a) { window(a, [](auto& w) { w.occlusionVisible = false; }); }, true, true },
        { "a later window is seen", true,
            [&](auto& a) {
                window(a, [](auto& w) { w.visible = false; });
                window(a);
            },
            true, false },
        { "flag as the string \"YES\"", true, [&](auto& a) { window(a); }, "YES", false },
        { "flag as 0", true, [&](auto& a) { window(a); }, 0, true },
        { "flag false", true, [&](auto& a) { window(a); }, false, true },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's application is reused, so windows and activity are reset for each case.
        application->windowList.clear();
        application->active = c.active;
        c.windows(*application);
        size_t before = fake->addedRequests().size();
        auto promise = display(Dictionary { { "suppressWhenVisible", c.flag } });
        // A suppressed notification resolves false rather than rejecting, and adds no request.
        EXPECT_EQ(promise.value(), Value(c.posted));
        EXPECT_EQ(fake->addedRequests().size(), before + (c.posted ? 1 : 0));
    }
}

TEST_F(OnFakeCenter, WithoutTheFlagTheWindowsAreNotConsulted)
{
    // Counts isActive calls; the comma expression increments the counter and then returns true.
    struct CountingApplication : FakeApplication {
        mutable int questions = 0;
        bool isActive() const override { return ++questions, true; }
    };
    auto counting = std::make_shared<CountingApplication>();
    // Replaces the fixture's application for this test only.
    services::ScopedService<Application> installed { counting };
    display(Dictionary { { "title", "no flag" } });
    display(Dictionary { { "suppressWhenVisible", false } });
    EXPECT_EQ(counting->questions, 0);
    EXPECT_EQ(fake->addedRequests().size(), 2u);
}

TEST_F(OnFakeCenter, ForegroundNotificationsShowAsBannerListAndSound)
{
    // The options for a notification arriving in the foreground are compared as one combined
    // value, so adding or dropping any option changes it.
    EXPECT_EQ(fake->askPresentation({}), 26u);
}

// Each row: the action the user took, what "callId" held, and what the module did.
struct ResponseCase {
    const char* name;
    // "default" is the key for a click on the notification body.
    const char* serviceKey; // the key the desktop service reports
    std::optional<Value> callId;
    std::optional<std::string> action; // none: no event
    // Whether the application is activated and a window raised for this row.
    bool broughtForward;
};

// An event is sent only for answer, decline or a click carrying a non-empty string callId, named
// answer, decline and open. Another action, or a missing, numeric or empty callId, sends nothing;
// only answer and click with a valid callId bring the application forward.
const ResponseCase responseCases[] = {
    { "answer", "ANSWER_CALL", "call-1", "answer", true },
    { "decline", "DECLINE_CALL", "call-1", "decline", false },
    { "click", "default", "call-1", "open", true },
    { "another action", "LATER", "call-1", std::nullopt, false },
    { "answer without callId", "ANSWER_CALL", std::nullopt, std::nullopt, false },
    { "click with a number callId", "default", 42, std::nullopt, false },
    { "answer with an empty callId", "ANSWER_CALL", "", std::nullopt, false },
    { "decline with an empty callId", "DECLINE_CALL", "", std::nullopt, false },
};

// For each row the server reports the action and then a close. A click on a second notification
// follows; since signals arrive in order, once its event is seen every event of the row has
// arrived, and it is popped before the row is checked.
TEST_F(OnDesktopService, UserResponsesBecomeCallActionEvents)
{
    listen(true);
    application->addWindow("main");
    for (auto& c : responseCases) {
        SCOPED_TRACE(c.name);
        events->clear();
        application->log.clear();
        Dictionary data { { "kind", "call" } };
        if (c.callId)
            data.set("callId", *c.callId);
        display(Dictionary { { "title", c.name }, { "categoryId", "VELMARIN_INCOMING_CALL" }, { "data", data } });
        uint32_t id = server->notifyCalls().back().id;
        server->emitActionInvoked(id, c.serviceKey);
        server->emitNotificationClosed(id, 2);
        // A click on a plain notification afterwards marks the end of this row's signals.
        display(Dictionary { { "data", Dictionary { { "callId", "marker" } } } });
        server->emitActionInvoked(server->notifyCalls().back().id, "default");
        ASSERT_TRUE(runMainUntil([&] {
            auto all = events->events();
            // Every event the table allows carries a callId, so find is not expected to come back
            // empty here.
            return !all.empty() && all.back().body.find("callId")->asString() == "marker";
        }));

        auto all = events->events();
        all.pop_back();
        if (c.action) {
            ASSERT_EQ(all.size(), 1u);
            EXPECT_EQ(all[0].module, "RNMacNotifications");
            EXPECT_EQ(all[0].name, "callNotificationAction");
            // The service's "default" key is reported as the platform's default action identifier;
            // other keys pass through unchanged.
            std::string actionId = std::string(c.serviceKey) == "default" ? NotificationDefaultActionIdentifier : c.serviceKey;
            EXPECT_EQ(all[0].body,
                (Dictionary { { "action", *c.action }, { "callId", c.callId->asString() }, { "actionId", actionId } }));
        } else {
            EXPECT_TRUE(all.empty());
        }
        // Activation of the row itself, then that of the marker's click.
        StringList forward { "activate", "makeKeyAndOrderFront main" };
        // The marker's click is always a valid click, so its activation ends every log.
        StringList expected = c.broughtForward ? StringList { "activate", "makeKeyAndOrderFront main" } : StringList {};
        expected.insert(expected.end(), forward.begin(), forward.end());
        EXPECT_EQ(application->log, expected);
    }
}

// The token reaches the chosen window before activation, as the log order shows. A decline with a
// token still raises an event but changes nothing in the application.
TEST_F(OnDesktopService, TheDesktopsActivationTokenBringsTheApplicationForward)
{
    listen(true);
    application->addWindow("main");
    display(Dictionary { { "categoryId", "VELMARIN_INCOMING_CALL" }, { "data", Dictionary { { "callId", "c-1" } } } });
    uint32_t id = server->notifyCalls().back().id;
    auto heard = [&](size_t count) { return runMainUntil([&] { return events->events().size() >= count; }); };

    server->emitActionInvoked(id, "ANSWER_CALL", "token-7");
    ASSERT_TRUE(heard(1));
    EXPECT_EQ(application->log, (StringList { "activationToken token-7 main", "activate", "makeKeyAndOrderFront main" }));
    // A decline brings nothing forward, token or not.
    application->log.clear();
    server->emitActionInvoked(id, "DECLINE_CALL", "token-8");
    ASSERT_TRUE(heard(2));
    EXPECT_TRUE(application->log.empty());
}

// respond returns true once the module completes the response, for every table row and for an
// empty action with no userInfo. Without a listener nothing is emitted, yet answer and click still
// activate the application. A second listen(false) must not re-enable events, so the later decline
// stays silent and only the answer is heard.
TEST_F(OnFakeCenter, EveryResponseIsCompletedAndOnlyListenersHearOfIt)
{
    auto response = [](const char* action, std::optional<Value> callId) {
        NotificationRequest request;
        if (callId)
            request.content.userInfo = Dictionary { { "callId", *callId } };
        return NotificationResponse { UserNotification { request }, action, std::nullopt };
    };
    for (auto& c : responseCases) {
        SCOPED_TRACE(c.name);
        std::string action = std::string(c.serviceKey) == "default" ? NotificationDefaultActionIdentifier : c.serviceKey;
        EXPECT_TRUE(fake->respond(response(action.c_str(), c.callId)));
    }
    EXPECT_TRUE(fake->respond(response("", std::nullopt)));
    EXPECT_TRUE(events->events().empty()) << "no listener yet";
    EXPECT_EQ(application->activations, 2) << "answer and click still bring the application forward";

    listen(true);
    EXPECT_TRUE(fake->respond(response("ANSWER_CALL", "call-9")));
    listen(false);
    listen(false);
    EXPECT_TRUE(fake->respond(response("DECLINE_CALL", "call-9")));
    ASSERT_EQ(events->events().size(), 1u);
    EXPECT_EQ(events->events()[0].body.find("action")->asString(), "answer");
}

// The key window wins even at zero size, then the main window at any size, then the first listed
// window of at least 1 by 1, whether visible or not; without one the application is only
// activated, and a miniaturized choice is restored before being raised. Each case installs a fresh
// application and calls the module directly on the test thread.
TEST_F(OnFakeCenter, BringingToFrontRaisesTheFirstWindowThatExists)
{
    struct Case {
        const char* name;
        std::function<void(FakeApplication&)> setup;
        StringList log;
    };
    auto sized = [](FakeApplication& a, const char* name, platform::Size size) {
        auto w = a.addWindow(name);
        w->frameRect.size = size;
        return w;
    };
    const Case cases[] = {
        { "key window first",
            [&](FakeApplication& a) {
                a.main = sized(a, "main", { 800, 600 });
                a.key = sized(a, "key", { 0, 0 });
            },
            { "activate", "makeKeyAndOrderFront key" } },
        { "then the main window",
            [&](FakeApplication& a) { a.main = sized(a, "main", { 0.5, 600 }); },
            { "activate", "makeKeyAndOrderFront main" } },
        { "then the first window of at least a point, hidden or not",
            [&](FakeApplication& a) {
                sized(a, "thin", { 0.5, 600 });
                sized(a, "flat", { 800, 0.5 });
                sized(a, "hidden", { 1, 1 })->visible = false;
                sized(a, "later", { 800, 600 });
            },
            { "activate", "makeKeyAndOrderFront hidden" } },
        { "no window of a point: activation alone",
            [&](FakeApplication& a) { sized(a, "thin", { 0.5, 0.5 }); },
            { "activate" } },
        { "a miniaturized choice is restored first",
            [&](FakeApplication& a) { sized(a, "docked", { 800, 600 })->miniaturized = true; },
            { "activate", "deminiaturize docked", "makeKeyAndOrderFront docked" } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = std::make_shared<FakeApplication>();
        services::ScopedService<Application> installed { app };
        c.setup(*app);
        module->bringAppToFront();
        EXPECT_EQ(app->log, c.log);
    }
}

} // namespace
