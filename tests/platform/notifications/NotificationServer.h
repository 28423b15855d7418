// Test support: a private session bus for the whole test program (GLib's GTestDBus), a
// small desktop notification server of the tests' own on it, and a fake application
// whose activation and windows the tests set.
//
// Thread contract: main thread. The server answers while the test pumps the main loop.
#pragma once

#include "platform/ui/Application.h"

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
    bool answering_ = true;
    std::vector<GDBusMethodInvocation*> held_;
    uint32_t nextId_ = 0;
    std::vector<NotifyCall> notifyCalls_;
    std::vector<uint32_t> closeCalls_;
};

class FakeWindow final : public platform::Window {
public:
    explicit FakeWindow(std::string name, std::vector<std::string>* log = nullptr)
        : name_(std::move(name))
        , log_(log)
    {
    }

    bool visible = true;
    bool miniaturized = false;
    bool occlusionVisible = true;
    platform::Rect frameRect { { 0, 0 }, { 800, 600 } };

    std::string title() const override { return name_; }
    void setTitle(const std::string&) override { }
    platform::Size contentSize() const override { return frameRect.size; }
    void setContentSize(platform::Size) override { }
    platform::Rect frame() const override { return frameRect; }
    void setFrame(platform::Rect frame) override { frameRect = frame; }
    platform::Size contentMinSize() const override { return {}; }
    void setContentMinSize(platform::Size) override { }
    bool isVisible() const override { return visible; }
    bool isMiniaturized() const override { return miniaturized; }
    bool isOccludedStateVisible() const override { return occlusionVisible; }
    bool isKeyWindow() const override { return false; }
    bool isMainWindow() const override { return false; }
    void deminiaturize() override
    {
        miniaturized = false;
        record("deminiaturize");
    }
    void setActivationToken(const std::string& token) override { record("activationToken " + token); }
    void makeKeyAndOrderFront() override { record("makeKeyAndOrderFront"); }
    void center() override { }
    bool setFrameAutosaveName(const std::string&) override { return false; }
    void close() override { }

private:
    void record(const std::string& what)
    {
        if (log_)
            log_->push_back(what + " " + name_);
    }
    std::string name_;
    std::vector<std::string>* log_;
};

class FakeApplication : public platform::Application {
public:
    bool active = false;
    std::vector<std::shared_ptr<platform::Window>> windowList;
    std::shared_ptr<platform::Window> key;
    std::shared_ptr<platform::Window> main;
    int activations = 0;
    // What was done to windows and the application, in order.
    std::vector<std::string> log;

    bool isActive() const override { return active; }
    std::vector<std::shared_ptr<platform::Window>> windows() const override { return windowList; }
    std::shared_ptr<platform::Window> keyWindow() const override { return key; }
    std::shared_ptr<platform::Window> mainWindow() const override { return main; }
    void activateIgnoringOtherApps(bool) override
    {
        ++activations;
        log.push_back("activate");
    }
    std::shared_ptr<platform::Window> makeWindow(const std::string&, platform::Size) override { return nullptr; }
    void terminate(int) override { }

    std::shared_ptr<FakeWindow> addWindow(const std::string& name)
    {
        auto window = std::make_shared<FakeWindow>(name, &log);
        windowList.push_back(window);
        return window;
    }
};

} // namespace notification_testing
