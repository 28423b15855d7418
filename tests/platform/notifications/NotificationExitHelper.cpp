// Test helper: posts a burst of notifications through the shared center, asks for all of
// them to be removed, and returns from main at once, as an application that quits right
// after a cancelAll. Argument: how many. Exit status 0, or 2 where a post failed.
#include "platform/notifications/NotificationCenter.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

int main(int argc, char** argv)
{
    int count = argc > 1 ? std::atoi(argv[1]) : 0;
    auto center = platform::NotificationCenter::current();
    std::mutex mutex;
    std::condition_variable changed;
    int done = 0, failed = 0;
    for (int i = 0; i < count; ++i) {
        platform::NotificationContent content;
        content.title = "Burst " + std::to_string(i);
        center->addNotificationRequest(platform::NotificationRequest::requestWithIdentifier("n-" + std::to_string(i), content),
            [&](std::optional<platform::Error> error) {
                std::lock_guard lock(mutex);
                ++done;
                failed += error ? 1 : 0;
                changed.notify_all();
            });
    }
    {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(40), [&] { return done == count; }) || failed) {
            std::fprintf(stderr, "%d of %d posts done, %d failed\n", done, count, failed);
            return 2;
        }
    }
    center->removeAllDeliveredNotifications();
    return 0;
}
