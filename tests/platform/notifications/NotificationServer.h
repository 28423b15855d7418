// Test support: a private session bus for the whole test program (GLib's GTestDBus) and a
// small desktop notification server of the tests' own on it.
//
// Thread contract: main thread. The server answers while the test pumps the main loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;

namespace notification_testing {

// The address of the test program's private bus, started on first use and stopped when
// the program ends.
std::string privateBusAddress();

class NotificationServer {
public:
    struct NotifyCall {
        std::string appName;
        uint32_t replacesId = 0;
        std::string icon;
        std::string summary;
        std::string body;
        std::vector<std::string> actions;
        // String hints as they are; other hints in GVariant text form ("3.0").
        std::map<std::string, std::string> hints;
        int32_t expireTimeout = 0;
        uint32_t id = 0; // what the server answered
    };

    explicit NotificationServer(std::vector<std::string> capabilities = { "actions", "body" });
    ~NotificationServer();
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    // Answers every later Notify with this D-Bus error.
    void failNotify(std::string errorName, std::string message);
    // Keeps later method calls unanswered until the server goes.
    void stopAnswering() { answering_ = false; }
    // Answers later Notify calls only after `delay` (none: at once), as a server busy
    // drawing a burst does; each shows at once, under the id the answer will carry.
    void answerNotifyAfter(std::optional<std::chrono::milliseconds> delay) { notifyDelay_ = delay; }
    // Notify answers that a delay still holds back.
    size_t delayedAnswers() const { return delayedAnswers_; }

    // With a token, `ActivationToken` goes first, as newer servers send it.
    void emitActionInvoked(uint32_t id, const std::string& key, const std::optional<std::string>& activationToken = {});
    void emitNotificationClosed(uint32_t id, uint32_t reason);

    const std::vector<NotifyCall>& notifyCalls() const { return notifyCalls_; }
    const std::vector<uint32_t>& closeCalls() const { return closeCalls_; }
    // Pumps the main loop until this many Notify calls have come.
    bool waitForNotifyCalls(size_t count);
    bool waitForCloseCalls(size_t count);
    size_t heldCalls() const { return held_.size(); }

    static void handleCall(GDBusConnection*, const char* sender, const char* path, const char* interface,
        const char* method, void* parameters, GDBusMethodInvocation* invocation, void* self);

private:
    GDBusConnection* connection_ = nullptr;
    unsigned registration_ = 0;
    std::vector<std::string> capabilities_;
    std::optional<std::pair<std::string, std::string>> notifyError_;
    std::optional<std::chrono::milliseconds> notifyDelay_;
    size_t delayedAnswers_ = 0;
    bool answering_ = true;
    std::vector<GDBusMethodInvocation*> held_;
    uint32_t nextId_ = 0;
    std::vector<NotifyCall> notifyCalls_;
    std::vector<uint32_t> closeCalls_;
};

} // namespace notification_testing
