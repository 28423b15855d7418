/*
 * Tests the D-Bus notification center against a NotificationServer on a private bus. The fixture
 * starts the server with its capabilities, makes a center with a call timeout and installs a
 * recording delegate. Requests are posted with completions that record into an Outcome, and the
 * test pumps the main loop until they finish. The server's recorded Notify and CloseNotification
 * calls and its emitted signals are then checked. Completions must run off the main thread,
 * delegate calls on it, and parameterised suites cover requests that are still waiting for a reply
 * or are answered late.
 */
#include "platform/notifications/DBusNotificationCenter.h"

#include "NotificationServer.h"
#include "platform/Services.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/RunLoopTesting.h"
#include "platform/ui/HelperProcess.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;
using platform::testing::FakeApplication;
using notification_testing::NotificationServer;
using notification_testing::privateBusAddress;
using StringList = std::vector<std::string>;

namespace {

// How one completion ended, and where.
struct Outcome {
    // The completion runs on another thread while wait polls on the main one, so every field is
    // read and written under this mutex.
    std::mutex mutex;
    bool done = false;
    bool granted = false;
    std::optional<Error> error;
    std::thread::id thread;

    // Records the thread as well as the result, so tests can check where the completion ran.
    void finish(std::optional<Error> e, bool g = false)
    {
        std::lock_guard lock(mutex);
        done = true;
        error = std::move(e);
        granted = g;
        thread = std::this_thread::get_id();
    }
    bool wait()
    {
        // Returns runMainUntil's result, which callers assert. The main loop keeps running while
        // waiting, so delegate calls and signals are handled meanwhile.
        return platform::testing::runMainUntil([&] {
            std::lock_guard lock(mutex);
            return done;
        });
    }
};

class RecordingDelegate : public NotificationCenterDelegate {
public:
    // By default the delegate asks for a banner, list entry and sound whenever the center consults
    // it.
    unsigned answer = PresentationOptions::Banner | PresentationOptions::List | PresentationOptions::Sound;
    int presentations = 0;
    std::vector<NotificationResponse> responses;
    bool calledOffMain = false;

    void willPresentNotification(NotificationCenter&, const UserNotification&, PresentationCompletion completion) override
    {
        // Once set, the flag stays set, so a single call from another thread is enough to fail the
        // test.
        calledOffMain = calledOffMain || !dispatch::isMainThread();
        ++presentations;
        // Answers at once; the LateDelegate and HoldingDelegate tests answer later instead.
        completion(answer);
    }
    void didReceiveNotificationResponse(NotificationCenter&, const NotificationResponse& response,
        ResponseCompletion completion) override
    {
        calledOffMain = calledOffMain || !dispatch::isMainThread();
        responses.push_back(response);
        completion();
    }
};

// Every request made here carries the default sound unless a test resets it.
NotificationRequest request(std::string identifier, std::string title = "Title", std::string body = "Body")
{
    NotificationContent content;
    content.title = std::move(title);
    content.body = std::move(body);
    content.sound = NotificationSound::Default;
    return NotificationRequest::requestWithIdentifier(std::move(identifier), std::move(content));
}

NotificationCategory callCategory()
{
    // The two actions are what appear as identifier and label pairs in Notify's actions. Per the
    // first test, the incoming-call kind gives the category and urgency hints.
    return NotificationCategory::categoryWithIdentifier("CALL",
        { NotificationAction::actionWithIdentifier("ANSWER_CALL", "Answer", NotificationActionOptions::Foreground),
            NotificationAction::actionWithIdentifier("DECLINE_CALL", "Decline", NotificationActionOptions::Destructive) },
        {}, 0, NotificationKind::IncomingCall);
}

class DBusNotificationCenterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server is created before the center and, in TearDown, destroyed after it.
        server = std::make_unique<NotificationServer>(capabilities());
        center = makeDBusNotificationCenter({ privateBusAddress(), 2s });
        center->setDelegate(delegate);
    }
    void TearDown() override
    {
        center.reset();
        server.reset();
    }
    // Called from SetUp, after construction, so a subclass override such as the markup-reading
    // server's takes effect.
    virtual StringList capabilities() { return { "actions", "body" }; }

    std::optional<Error> post(NotificationRequest r)
    {
        auto outcome = std::make_shared<Outcome>();
        // The completion holds its own reference to the Outcome, so it can run after this
        // function's local has gone.
        center->addNotificationRequest(std::move(r), [outcome](std::optional<Error> e) { outcome->finish(std::move(e)); });
        EXPECT_TRUE(outcome->wait());
        // The test body runs on the main thread, so a completion that ran on this thread ran on
        // the main one.
        EXPECT_NE(outcome->thread, std::this_thread::get_id()) << "completion on the main thread";
        // Returns no value when the request succeeded.
        return outcome->error;
    }
    // Hands a request over without waiting for it.
    std::shared_ptr<Outcome> postUnawaited(NotificationRequest r)
    {
        auto outcome = std::make_shared<Outcome>();
        center->addNotificationRequest(std::move(r), [outcome](std::optional<Error> e) { outcome->finish(std::move(e)); });
        return outcome;
    }
    // Every id the server handed out has been closed, each once.
    void expectEveryShownIdClosed()
    {
        // Ids are collected into a set because a replacement may return the same id. Each distinct
        // id must then be closed exactly once.
        std::set<uint32_t> shown;
        for (auto& call : server->notifyCalls())
            shown.insert(call.id);
        // Waits until as many closes have arrived as there are distinct ids before comparing them.
        ASSERT_TRUE(server->waitForCloseCalls(shown.size()));
        std::multiset<uint32_t> closed(server->closeCalls().begin(), server->closeCalls().end());
        EXPECT_EQ(closed, std::multiset<uint32_t>(shown.begin(), shown.end()));
    }
    bool waitForResponses(size_t count)
    {
        return platform::testing::runMainUntil([&] { return delegate->responses.size() >= count; });
    }

    std::shared_ptr<FakeApplication> application = std::make_shared<FakeApplication>();
    // Registers the fake application as the Application service for the test's lifetime. Its
    // active flag decides whether the delegate is asked.
    services::ScopedService<Application> applicationService { application };
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::unique_ptr<NotificationServer> server;
    std::shared_ptr<NotificationCenter> center;
};

TEST_F(DBusNotificationCenterTest, NotifyCarriesContentActionsHintsAndReplacesARepeatedIdentifier)
{
    center->setNotificationCategories({ callCategory() });
    auto call = request("call-1");
    call.content.subtitle = "Subtitle";
    call.content.categoryIdentifier = "CALL";
    call.content.badge = 3;
    // The same request is posted twice. The second Notify must carry the first one's id as its
    // replaces id.
    EXPECT_FALSE(post(call));
    EXPECT_FALSE(post(call));
    auto plain = request("plain", "Only title", "");
    plain.content.sound.reset();
    plain.content.categoryIdentifier = "UNKNOWN";
    EXPECT_FALSE(post(plain));

    ASSERT_EQ(server->notifyCalls().size(), 3u);
    auto& first = server->notifyCalls()[0];
    EXPECT_EQ(first.appName, "Velmarin");
    EXPECT_EQ(first.replacesId, 0u);
    EXPECT_EQ(first.summary, "Title");
    // The subtitle and body are joined into one body, separated by a newline.
    EXPECT_EQ(first.body, "Subtitle\nBody");
    // Category actions are sent as identifier and label pairs, followed by the default action with
    // an empty label.
    EXPECT_EQ(first.actions, (StringList { "ANSWER_CALL", "Answer", "DECLINE_CALL", "Decline", "default", "" }));
    EXPECT_EQ(first.hints, (std::map<std::string, std::string> { { "desktop-entry", "org.velmarin.Velmarin" },
                               { "sound-name", "message-new-instant" }, { "x-velmarin-badge", "3.0" },
                               { "urgency", "0x02" }, { "category", "call.incoming" } }));
    // The plain notification also has the default action but gets the server's default timeout,
    // -1. Only the category's actions keep a notification on screen.
    EXPECT_EQ(first.expireTimeout, 0) << "a notification with actions stays until answered";
    EXPECT_EQ(server->notifyCalls()[1].replacesId, first.id);

    auto& last = server->notifyCalls()[2];
    EXPECT_EQ(last.replacesId, 0u);
    EXPECT_EQ(last.body, "");
    EXPECT_EQ(last.actions, (StringList { "default", "" }));
    // With its sound reset and an unknown category, only the desktop-entry hint remains.
    EXPECT_EQ(last.hints, (std::map<std::string, std::string> { { "desktop-entry", "org.velmarin.Velmarin" } }));
    EXPECT_EQ(last.expireTimeout, -1);
    // A replaced notification is delivered once, under its identifier.
    EXPECT_EQ(center->deliveredNotificationIdentifiers(), (StringList { "call-1", "plain" }));
}

TEST_F(DBusNotificationCenterTest, ResponsesMatchTheServersIdsInEitherOrderAndIgnoreOthers)
{
    auto answered = request("answered");
    // Nested arrays, dictionaries and nulls in the user info must come back unchanged in the
    // response.
    answered.content.userInfo = Dictionary { { "callId", "c-1" }, { "nested", Array { 1, Dictionary { { "k", nullptr } } } } };
    auto clicked = request("clicked");
    ASSERT_FALSE(post(answered));
    ASSERT_FALSE(post(clicked));
    uint32_t answeredId = server->notifyCalls()[0].id;
    uint32_t clickedId = server->notifyCalls()[1].id;

    // A signal for an id that is not ours, and one from another sender, change nothing.
    server->emitActionInvoked(answeredId + clickedId + 100, "default");
    GDBusConnection* stranger = g_dbus_connection_new_for_address_sync(privateBusAddress().c_str(),
        static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(stranger, nullptr);
    // The signal is sent from a second connection, not from the server, with a real id and a real
    // action. The center must ignore it by its sender.
    g_dbus_connection_emit_signal(stranger, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "ActionInvoked", g_variant_new("(us)", answeredId, "DECLINE_CALL"), nullptr);
    // Flushing sends the stranger's signal before the server's signals below, so it is handled
    // first and its being ignored is tested.
    g_dbus_connection_flush_sync(stranger, nullptr, nullptr);

    // Action first, then closed; then closed first, then the click.
    server->emitActionInvoked(answeredId, "ANSWER_CALL");
    // Closing after the action must not drop the response to that action.
    server->emitNotificationClosed(answeredId, 2);
    // Closed before its click: the click must still reach the delegate.
    server->emitNotificationClosed(clickedId, 2);
    server->emitActionInvoked(clickedId, "default");
    ASSERT_TRUE(waitForResponses(2));
    // After the two expected responses, the main loop runs a little longer so that a wrongly
    // accepted signal would show as a third response.
    platform::testing::runMainFor(100ms);
    g_dbus_connection_close_sync(stranger, nullptr, nullptr);
    g_object_unref(stranger);

    ASSERT_EQ(delegate->responses.size(), 2u);
    EXPECT_EQ(delegate->responses[0].actionIdentifier, "ANSWER_CALL");
    EXPECT_EQ(delegate->responses[0].notification.request, answered) << "user info kept intact";
    EXPECT_EQ(delegate->responses[1].actionIdentifier, NotificationDefaultActionIdentifier);
    EXPECT_EQ(delegate->responses[1].notification.request.identifier, "clicked");
    EXPECT_FALSE(delegate->calledOffMain);
    // Both notifications were closed by the server, so none is delivered any longer.
    EXPECT_TRUE(center->deliveredNotificationIdentifiers().empty());
}

TEST_F(DBusNotificationCenterTest, RemovalClosesDeliveredNotificationsByTheServersIds)
{
    ASSERT_FALSE(post(request("a")));
    ASSERT_FALSE(post(request("b")));
    uint32_t a = server->notifyCalls()[0].id, b = server->notifyCalls()[1].id;

    // An identifier that was never delivered sends no CloseNotification at all.
    center->removeDeliveredNotifications({ "not-delivered" });
    center->removeDeliveredNotifications({ "b" });
    ASSERT_TRUE(server->waitForCloseCalls(1));
    EXPECT_EQ(center->deliveredNotificationIdentifiers(), StringList { "a" });
    center->removeAllDeliveredNotifications();
    ASSERT_TRUE(server->waitForCloseCalls(2));
    center->removeAllDeliveredNotifications(); // nothing left: nothing sent
    // The sentinel's completion is awaited, so any stray close sent before it would be on the
    // server too.
    ASSERT_FALSE(post(request("sentinel")));
    // Exactly two closes, in the order asked: b, then a.
    EXPECT_EQ(server->closeCalls(), (std::vector<uint32_t> { b, a }));
    EXPECT_EQ(center->deliveredNotificationIdentifiers(), StringList { "sentinel" });
}

TEST_F(DBusNotificationCenterTest, ServerErrorEndsTheRequestWithItsDescription)
{
    // The D-Bus error name becomes the error's domain and its message becomes the description.
    server->failNotify("org.example.Error.Quota", "Too many notifications");
    auto error = post(request("x"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "org.example.Error.Quota");
    EXPECT_EQ(error->localizedDescription, "Too many notifications");
    // A failed Notify leaves nothing delivered.
    EXPECT_TRUE(center->deliveredNotificationIdentifiers().empty());
}

TEST_F(DBusNotificationCenterTest, AServerThatStopsAnsweringOrGoesAwayEndsTheRequestWithAnError)
{
    // Replacing the fixture's center destroys the previous one. The 300ms timeout is what makes
    // the unanswered call fail quickly.
    center = makeDBusNotificationCenter({ privateBusAddress(), 300ms });
    ASSERT_FALSE(post(request("first")));
    server->stopAnswering();
    auto timedOut = post(request("unanswered"));
    ASSERT_TRUE(timedOut);
    EXPECT_EQ(timedOut->localizedDescription, "The notification service did not answer in time");

    center = makeDBusNotificationCenter({ privateBusAddress(), 10s });
    auto outcome = std::make_shared<Outcome>();
    center->addNotificationRequest(request("vanishing"), [outcome](std::optional<Error> e) { outcome->finish(std::move(e)); });
    // The held calls are the unanswered request and this one, so two means this request has
    // reached the server.
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return server->heldCalls() >= 2; })); // the request reached it
    // Destroying the server while it holds the call must end the request with an error, not leave
    // it waiting for its 10s timeout.
    server.reset();
    ASSERT_TRUE(outcome->wait());
    EXPECT_TRUE(outcome->error);
}

TEST_F(DBusNotificationCenterTest, AuthorizationFollowsTheServiceAndTheUsersSetting)
{
    // Waits for the authorization answer and returns the Outcome so both the granted flag and the
    // error can be read.
    auto authorize = [](NotificationCenter& c) {
        auto outcome = std::make_shared<Outcome>();
        c.requestAuthorization(AuthorizationOptions::Alert | AuthorizationOptions::Sound | AuthorizationOptions::Badge,
            [outcome](bool granted, std::optional<Error> e) { outcome->finish(std::move(e), granted); });
        EXPECT_TRUE(outcome->wait());
        return outcome;
    };
    auto granted = authorize(*center);
    EXPECT_TRUE(granted->granted);
    EXPECT_FALSE(granted->error);

    // The user's setting refuses authorization without an error and blocks posting.
    UserDefaults::standardUserDefaults().setBool(NotificationsDisabledDefaultsKey, true);
    auto refused = authorize(*center);
    EXPECT_FALSE(refused->granted);
    EXPECT_FALSE(refused->error);
    auto notAllowed = post(request("x"));
    // The setting is removed before the assertions, so a failing ASSERT cannot leave it set for
    // later tests.
    UserDefaults::standardUserDefaults().removeObjectForKey(NotificationsDisabledDefaultsKey);
    ASSERT_TRUE(notAllowed);
    EXPECT_EQ(notAllowed->code, NotificationErrorNotAllowed);
    // A refused post never reaches the server.
    EXPECT_TRUE(server->notifyCalls().empty());

    server.reset();
    auto noService = authorize(*center);
    EXPECT_FALSE(noService->granted);
    ASSERT_TRUE(noService->error);
    // With no server on the bus, the bus's own error name comes back as the domain.
    EXPECT_EQ(noService->error->domain, "org.freedesktop.DBus.Error.ServiceUnknown");

    // No bus listens at this path, so the connection itself fails and must still give a non-empty
    // description.
    auto noBus = makeDBusNotificationCenter({ "unix:path=/nonexistent/velmarin-bus", 2s });
    auto failed = authorize(*noBus);
    EXPECT_FALSE(failed->granted);
    ASSERT_TRUE(failed->error);
    EXPECT_TRUE(failed->error->localizedDescription && !failed->error->localizedDescription->empty());
}

TEST_F(DBusNotificationCenterTest, WhileActiveTheDelegateDecidesWhetherAndHowItShows)
{
    application->active = true;
    // Badge and sound without banner or list means the notification is not shown while the
    // application is active.
    delegate->answer = PresentationOptions::Badge | PresentationOptions::Sound;
    EXPECT_FALSE(post(request("held", "held back")));
    delegate->answer = PresentationOptions::Banner;
    EXPECT_FALSE(post(request("banner", "silent banner")));
    // With no delegate, an active application shows nothing, and the earlier delegate is asked no
    // more.
    center->setDelegate({});
    EXPECT_FALSE(post(request("none", "no delegate")));

    // The delegate was asked only for the two posts made while it was set.
    EXPECT_EQ(delegate->presentations, 2);
    ASSERT_EQ(server->notifyCalls().size(), 1u);
    EXPECT_EQ(server->notifyCalls()[0].summary, "silent banner");
    // The delegate left out Sound, so no sound hint is sent even though the request has a sound.
    EXPECT_FALSE(server->notifyCalls()[0].hints.contains("sound-name"));
    EXPECT_FALSE(delegate->calledOffMain);
}

// Requests that do not wait for each other: a replacement, a removal or `cancelAll`
// handed over while a `Notify` is still unanswered reaches what that `Notify` shows.
struct InFlightCase {
    // Also the test's name, through the instantiation's name generator.
    const char* name;
    StringList posts; // identifiers, posted without waiting
    std::optional<std::string> removed; // removed right after, without waiting; none: all
    StringList left; // shown at the end
};

class RequestsInFlight : public DBusNotificationCenterTest, public ::testing::WithParamInterface<InFlightCase> { };

TEST_P(RequestsInFlight, EveryIdTheServerShowsCanBeReplacedAndClosed)
{
    // Every post and the removal are handed over before any Notify is answered.
    auto& c = GetParam();
    center->setNotificationCategories({ callCategory() });
    std::vector<std::shared_ptr<Outcome>> outcomes;
    for (auto& identifier : c.posts) {
        auto r = request(identifier);
        r.content.categoryIdentifier = "CALL";
        outcomes.push_back(postUnawaited(r));
    }
    if (c.removed)
        center->removeDeliveredNotifications({ *c.removed });
    else
        center->removeAllDeliveredNotifications();
    for (auto& outcome : outcomes) {
        ASSERT_TRUE(outcome->wait());
        EXPECT_FALSE(outcome->error);
    }
    // A post removed before its answer still reaches the server as a Notify; it is then closed
    // instead.
    ASSERT_EQ(server->notifyCalls().size(), c.posts.size());
    // A repeated identifier replaces the id the server gave the one before it.
    for (size_t i = 1; i < c.posts.size(); ++i) {
        // Only adjacent repeats are checked. In postsThenAll the second a follows b, so its
        // replaces id is not checked.
        if (c.posts[i] == c.posts[i - 1]) {
            EXPECT_EQ(server->notifyCalls()[i].replacesId, server->notifyCalls()[i - 1].id);
        }
    }
    // With nothing left, every id shown must be closed once. Otherwise one close is expected, for
    // example the replaced a in removalOfOneAmongOthers.
    if (c.left.empty()) {
        expectEveryShownIdClosed();
    } else {
        ASSERT_TRUE(server->waitForCloseCalls(1));
        ASSERT_FALSE(post(request("sentinel"))); // whatever was sent before it has arrived
    }
    // The sentinel was delivered after the requests, so it is expected last.
    StringList left = c.left;
    if (!left.empty())
        left.push_back("sentinel");
    EXPECT_EQ(center->deliveredNotificationIdentifiers(), left);
}

INSTANTIATE_TEST_SUITE_P(Requests, RequestsInFlight,
    ::testing::Values(InFlightCase { "twoPostsThenAll", { "call-9", "call-9" }, std::nullopt, {} },
        InFlightCase { "postThenItsRemoval", { "call-9" }, "call-9", {} },
        InFlightCase { "postsThenAll", { "a", "b", "a", "c" }, std::nullopt, {} },
        InFlightCase { "removalOfOneAmongOthers", { "a", "b", "a" }, "a", { "b" } }),
    [](const auto& info) { return std::string(info.param.name); });

// A server that answers `Notify` after the call timeout, as one drawing a burst does: the
// request fails, but what the server shows stays within reach.
enum class Meanwhile { Nothing, Removal, RemoveAll, Replacement };
struct LateAnswerCase {
    const char* name;
    Meanwhile meanwhile; // asked after the request failed, before the late answer
};

class LateAnswers : public DBusNotificationCenterTest, public ::testing::WithParamInterface<LateAnswerCase> { };

TEST_P(LateAnswers, WhatTheServerShowsIsAdoptedOrClosed)
{
    auto meanwhile = GetParam().meanwhile;
    // The 300ms timeout is shorter than the server's 1500ms delay, so the post fails although the
    // server shows it.
    center = makeDBusNotificationCenter({ privateBusAddress(), 300ms });
    server->answerNotifyAfter(1500ms);
    auto failed = post(request("late"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->localizedDescription, "The notification service did not answer in time");
    // The server recorded the call at once, so its id is known even though the reply comes late.
    ASSERT_EQ(server->notifyCalls().size(), 1u);
    uint32_t lateId = server->notifyCalls()[0].id;
    // Later calls are answered promptly again; only the first reply stays late.
    server->answerNotifyAfter(std::nullopt);
    if (meanwhile == Meanwhile::Removal) {
        center->removeDeliveredNotifications({ "late" });
    } else if (meanwhile == Meanwhile::RemoveAll) {
        center->removeAllDeliveredNotifications();
    } else if (meanwhile == Meanwhile::Replacement) {
        EXPECT_FALSE(post(request("late", "again")));
    }
    // Waits until the late reply has been sent, so the center has either adopted or closed what it
    // shows.
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return server->delayedAnswers() == 0; }));

    if (meanwhile == Meanwhile::Nothing) {
        // Adopted: delivered, and a later removal closes it.
        ASSERT_TRUE(platform::testing::runMainUntil(
            [&] { return center->deliveredNotificationIdentifiers() == StringList { "late" }; }));
        // An adopted notification is closed by a later removal like any other.
        center->removeAllDeliveredNotifications();
    }
    ASSERT_TRUE(server->waitForCloseCalls(1));
    // In every case the first close is for the id that came back late.
    EXPECT_EQ(server->closeCalls()[0], lateId);
    if (meanwhile == Meanwhile::Replacement) {
        ASSERT_EQ(server->notifyCalls().size(), 2u);
        // The replacement was sent before the late reply named the id, so it cannot replace it.
        // The late one is closed instead and the new one stays.
        EXPECT_EQ(server->notifyCalls()[1].replacesId, 0u) << "the late id was not known yet";
        EXPECT_EQ(center->deliveredNotificationIdentifiers(), StringList { "late" });
        center->removeAllDeliveredNotifications();
        expectEveryShownIdClosed();
    }
    ASSERT_FALSE(post(request("sentinel"))); // whatever was sent before it has arrived
    EXPECT_EQ(center->deliveredNotificationIdentifiers(), StringList { "sentinel" });
    // Only the replacement case has a second notification, closed by the removeAll above.
    EXPECT_EQ(server->closeCalls().size(), meanwhile == Meanwhile::Replacement ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Notify, LateAnswers,
    ::testing::Values(LateAnswerCase { "nothingAskedMeanwhile", Meanwhile::Nothing },
        LateAnswerCase { "removedMeanwhile", Meanwhile::Removal },
        LateAnswerCase { "allRemovedMeanwhile", Meanwhile::RemoveAll },
        LateAnswerCase { "replacedMeanwhile", Meanwhile::Replacement }),
    [](const auto& info) { return std::string(info.param.name); });

// The shared center in a process of its own that posts a burst, asks for all of it to be
// removed and ends at once, as an application quitting right after a cancelAll.
TEST_F(DBusNotificationCenterTest, RemovalsAskedForJustBeforeTheProcessEndsReachTheServer)
{
    // 500 posts followed by removal of all of them, in a separate process that exits right away.
    constexpr int Burst = 500;
    std::string errors = ::testing::TempDir() + "notification-exit-helper.stderr";
    // The helper runs on the private bus through the session-bus variable. Its stderr goes to a
    // file that is printed if it fails.
    velmarin::testing::HelperProcess helper({ NOTIFICATION_EXIT_HELPER, std::to_string(Burst) },
        { { "DBUS_SESSION_BUS_ADDRESS", privateBusAddress() } }, errors);
    ASSERT_EQ(helper.waitForExit(60s), 0) << velmarin::testing::readFile(errors);
    // All 500 Notify calls must have arrived, and every id must be closed once, although the
    // helper has already ended.
    ASSERT_EQ(server->notifyCalls().size(), size_t(Burst));
    expectEveryShownIdClosed();
}

TEST_F(DBusNotificationCenterTest, ARemovalWhileThePresentationAnswerIsAwaitedReachesTheNotification)
{
    // A delegate that answers later, as one that asks the user might.
    struct LateDelegate : NotificationCenterDelegate {
        std::vector<PresentationCompletion> pending;
        void willPresentNotification(NotificationCenter&, const UserNotification&, PresentationCompletion completion) override
        {
            // Keeps the completion unanswered until the test calls it.
            pending.push_back(std::move(completion));
        }
        void didReceiveNotificationResponse(NotificationCenter&, const NotificationResponse&, ResponseCompletion completion) override
        {
            completion();
        }
    };
    auto late = std::make_shared<LateDelegate>();
    center->setDelegate(late);
    application->active = true;
    auto outcome = postUnawaited(request("late"));
    // The removal is asked before the delegate has answered, so nothing has been sent yet.
    center->removeDeliveredNotifications({ "late" });
    // The delegate has already been asked, without the main loop having run.
    ASSERT_EQ(late->pending.size(), 1u);
    // Only now is the Notify sent. The earlier removal must then close it.
    late->pending[0](PresentationOptions::Banner);
    ASSERT_TRUE(outcome->wait());
    EXPECT_FALSE(outcome->error);
    expectEveryShownIdClosed();
    // Only one Notify is sent: the removal does not stop the post, and the post is not sent twice.
    EXPECT_EQ(server->notifyCalls().size(), 1u);
}

TEST_F(DBusNotificationCenterTest, ACompletionNeverRunsOnTheMainThreadAlsoWhenTheCenterGoesBeforeTheAnswer)
{
    struct HoldingDelegate : NotificationCenterDelegate {
        PresentationCompletion pending;
        void willPresentNotification(NotificationCenter&, const UserNotification&, PresentationCompletion completion) override
        {
            pending = std::move(completion);
        }
        void didReceiveNotificationResponse(NotificationCenter&, const NotificationResponse&, ResponseCompletion completion) override
        {
            completion();
        }
    };
    // Both a shown and a suppressed answer are covered, each with a fresh center.
    for (unsigned answer : { unsigned(PresentationOptions::Banner), unsigned(PresentationOptions::None) }) {
        SCOPED_TRACE(answer);
        center = makeDBusNotificationCenter({ privateBusAddress(), 2s });
        auto holding = std::make_shared<HoldingDelegate>();
        center->setDelegate(holding);
        application->active = true;
        auto outcome = postUnawaited(request("held"));
        center.reset(); // the test's reference was the only one
        ASSERT_TRUE(holding->pending);
        // The completion is called on the main thread after the center has gone. The request's own
        // completion must still run elsewhere.
        holding->pending(answer);
        // Releases the held completion before the next round makes a new center.
        holding->pending = nullptr;
        ASSERT_TRUE(outcome->wait());
        EXPECT_NE(outcome->thread, std::this_thread::get_id()) << "completion on the main thread";
    }
}

TEST_F(DBusNotificationCenterTest, AnActivationTokenTravelsWithTheActionItPrecedes)
{
    ASSERT_FALSE(post(request("call")));
    uint32_t id = server->notifyCalls()[0].id;
    // The token comes with the action signal it belongs to and is handed to that response.
    server->emitActionInvoked(id, "ANSWER_CALL", "token-1");
    server->emitActionInvoked(id, "default"); // no token of its own: the earlier one is spent
    // An id that is not ours: the response is dropped and its token must not carry over to the
    // next action.
    server->emitActionInvoked(id + 100, "default", "token-2"); // not ours
    server->emitActionInvoked(id, "DECLINE_CALL", "token-3");
    ASSERT_TRUE(waitForResponses(3));
    EXPECT_EQ(delegate->responses[0].activationToken, "token-1");
    EXPECT_EQ(delegate->responses[1].activationToken, std::nullopt);
    // token-3 rather than token-2 shows that the stranger's token was discarded.
    EXPECT_EQ(delegate->responses[2].activationToken, "token-3");
    EXPECT_EQ(delegate->responses[2].actionIdentifier, "DECLINE_CALL");
}

class MarkupReadingServerTest : public DBusNotificationCenterTest {
    // Adding body-markup makes the center escape the body text.
    StringList capabilities() override { return { "actions", "body", "body-markup" }; }
};

TEST_F(MarkupReadingServerTest, TextIsEscapedWhereTheServerReadsMarkup)
{
    ASSERT_FALSE(post(request("m", "<b>Title</b>", "<i>x</i> & y")));
    ASSERT_EQ(server->notifyCalls().size(), 1u);
    EXPECT_EQ(server->notifyCalls()[0].summary, "<b>Title</b>") << "the summary is never markup";
    // Ampersands and angle brackets in the body are escaped as entities.
    EXPECT_EQ(server->notifyCalls()[0].body, "&lt;i&gt;x&lt;/i&gt; &amp; y");
}

TEST_F(DBusNotificationCenterTest, TextIsSentUnchangedWhereTheServerReadsNoMarkup)
{
    ASSERT_FALSE(post(request("m", "<b>Title</b>", "<i>x</i> & y")));
    // Without body-markup, the body is sent exactly as written.
    EXPECT_EQ(server->notifyCalls()[0].body, "<i>x</i> & y");
}

} // namespace
