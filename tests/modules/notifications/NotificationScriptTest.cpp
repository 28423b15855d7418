// The module as the script reaches it through the host: argument conversion of the
// untyped arguments, plain methods that never throw, rejections and the event.
#include "NotificationServer.h"
#include "host/testing/ScriptHarness.h"
#include "platform/Services.h"
#include "platform/notifications/DBusNotificationCenter.h"
#include "platform/testing/FakeApplication.h"
#include "platform/testing/FakeNotificationCenter.h"
#include "platform/testing/RunLoopTesting.h"

#include <gtest/gtest.h>
#include <set>

using namespace platform;

// A fake notification center and a fake application are installed as services for the test, and
// the script's console lines are the observable results. The three display calls yield only two
// added requests, because the one with suppressWhenVisible given an object rejects with EXCEPTION
// and no nativeError.
TEST(NotificationModuleScript, ScriptPostsRemovesAndHearsTheCallAction)
{
    auto fake = std::make_shared<platform::testing::FakeNotificationCenter>();
    services::ScopedService<NotificationCenter> center { fake };
    auto application = std::make_shared<platform::testing::FakeApplication>();
    services::ScopedService<Application> app { application };

    host::testing::ScriptHarness harness;
    harness.run(R"JS(
        (async () => {
          const n = Host.modules.RNMacNotifications;
          Host.addListener('RNMacNotifications', 'callNotificationAction', (b) => console.log('event ' + JSON.stringify(b)));
          n.cancelNotification(5);
          n.cancelNotification(null);
          n.setBadgeCount(2);
          console.log('plain ' + n.cancelNotification('call-1'));
          console.log('posted ' + await n.displayNotification(null));
          console.log('posted ' + await n.displayNotification({
            id: 'call-1', categoryId: 'VELMARIN_INCOMING_CALL', data: { callId: 'c-1' } }));
          try {
            await n.displayNotification({ suppressWhenVisible: {} });
          } catch (e) {
            console.log('rejected ' + e.code + ' ' + (e.nativeError === undefined));
          }
          console.log('ready');
        })();
    )JS");
    ASSERT_TRUE(harness.waitForLine("ready")) << harness.fatalError().value_or("");
    auto lines = harness.lines();
    EXPECT_EQ(lines, (std::vector<std::string> { "plain undefined", "posted true", "posted true", "rejected EXCEPTION true", "ready" }));
    EXPECT_EQ(fake->addedRequests().size(), 2u);
    // Removal is recorded asynchronously, so the test waits on the main run loop. The cancels with
    // the number 5 and with null must not be the first removal recorded.
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return fake->removals().size() == 1; }));
    EXPECT_EQ(fake->removals()[0], std::vector<std::string> { "call-1" });

    // The response answers the second request added, the call, with ANSWER_CALL. The event builds
    // callId from the request's data, and the response activates the application once.
    NotificationResponse answer { UserNotification { fake->addedRequests()[1] }, "ANSWER_CALL", std::nullopt };
    EXPECT_TRUE(fake->respond(answer));
    EXPECT_TRUE(harness.waitForLine(R"(event {"action":"answer","callId":"c-1","actionId":"ANSWER_CALL"})"));
    EXPECT_EQ(application->activations, 1);
}

// The calls of a script that does not wait for them, on the desktop service: every
// notification the service shows is closed in the end, the replaced call among them.
TEST(NotificationModuleScript, CallsThatDoNotWaitLeaveNothingOnScreen)
{
    // A notification server on a private bus sits behind a real D-Bus center with a two-second
    // timeout, so real notify and close calls can be counted.
    notification_testing::NotificationServer server;
    services::ScopedService<NotificationCenter> center {
        makeDBusNotificationCenter({ notification_testing::privateBusAddress(), std::chrono::seconds(2) })
    };
    services::ScopedService<Application> app { std::make_shared<platform::testing::FakeApplication>() };

    host::testing::ScriptHarness harness;
    harness.run(R"JS(
        (async () => {
          const n = Host.modules.RNMacNotifications;
          const call = { id: 'call-9', categoryId: 'VELMARIN_INCOMING_CALL', title: 'Anna', data: { callId: 'c-9' } };
          const posted = [n.displayNotification(call), n.displayNotification(call)];
          n.cancelAll();
          posted.push(n.displayNotification({ id: 'message-1', title: 'Hello' }));
          n.cancelNotification('message-1');
          console.log('posted ' + (await Promise.all(posted)).join(' '));
        })();
    )JS");
    ASSERT_TRUE(harness.waitForLine("posted true true true")) << harness.fatalError().value_or("");
    // The set merges repeated ids, so if the replacement reused the call's id there are two
    // distinct ids, otherwise three.
    std::set<uint32_t> shown;
    for (auto& call : server.notifyCalls())
        shown.insert(call.id);
    EXPECT_EQ(server.notifyCalls().size(), 3u);
    // Comparing multisets demands that each distinct shown id is closed exactly once: no duplicate
    // closes and no id left open.
    ASSERT_TRUE(server.waitForCloseCalls(shown.size()));
    EXPECT_EQ(std::multiset<uint32_t>(server.closeCalls().begin(), server.closeCalls().end()),
        std::multiset<uint32_t>(shown.begin(), shown.end()));
}
