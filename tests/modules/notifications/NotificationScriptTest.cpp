// The module as the script reaches it through the host: argument conversion of the
// untyped arguments, plain methods that never throw, rejections and the event.
#include "NotificationServer.h"
#include "host/testing/ScriptHarness.h"
#include "platform/Services.h"
#include "platform/testing/FakeNotificationCenter.h"
#include "platform/testing/RunLoopTesting.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(NotificationModuleScript, ScriptPostsRemovesAndHearsTheCallAction)
{
    auto fake = std::make_shared<platform::testing::FakeNotificationCenter>();
    services::ScopedService<NotificationCenter> center { fake };
    auto application = std::make_shared<notification_testing::FakeApplication>();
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
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return fake->removals().size() == 1; }));
    EXPECT_EQ(fake->removals()[0], std::vector<std::string> { "call-1" });

    NotificationResponse answer { Notification { fake->addedRequests()[1] }, "ANSWER_CALL" };
    EXPECT_TRUE(fake->respond(answer));
    EXPECT_TRUE(harness.waitForLine(R"(event {"action":"answer","callId":"c-1","actionId":"ANSWER_CALL"})"));
    EXPECT_EQ(application->activations, 1);
}
