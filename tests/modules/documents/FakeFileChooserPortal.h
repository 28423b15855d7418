// A desktop portal of the test's own: it owns org.freedesktop.portal.Desktop on the bus it
// is given and offers org.freedesktop.portal.FileChooser, so that GTK (with
// GTK_USE_PORTAL=1) sends its file panels here. Each OpenFile or SaveFile request takes
// the next scripted answer (cancel when none is left) and replies with a
// Request::Response signal, as a portal does once the person closes its dialog.
//
// Thread contract: the portal serves on a thread of its own, as a separate process would,
// so that synchronous calls from the main thread get their answer. The other members may
// be called from any thread.
#pragma once

#include <deque>
#include <gio/gio.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace documents::testing {

struct PortalRequest {
    std::string method; // "OpenFile" or "SaveFile"
    std::string parentWindow;
    bool multiple = false;
    bool modal = false;
    std::string currentName;
};

struct PortalAnswer {
    unsigned response = 1; // 0 confirmed, 1 cancelled
    std::vector<std::string> uris;
};

class FakeFileChooserPortal {
public:
    explicit FakeFileChooserPortal(const std::string& busAddress);
    ~FakeFileChooserPortal();
    FakeFileChooserPortal(const FakeFileChooserPortal&) = delete;
    FakeFileChooserPortal& operator=(const FakeFileChooserPortal&) = delete;

    // True once the portal's name is ours on the bus.
    bool waitUntilServing();
    void setVersion(unsigned version);
    void enqueue(PortalAnswer answer);
    std::vector<PortalRequest> requests() const;

private:
    void serve(std::string busAddress);
    static void handleMethodCall(GDBusConnection*, const char* sender, const char* path, const char* interface,
        const char* method, GVariant* parameters, GDBusMethodInvocation* invocation, void* self);
    static GVariant* handleGetProperty(GDBusConnection*, const char*, const char*, const char*, const char* property,
        GError**, void* self);

    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;

    mutable std::mutex mutex_;
    bool serving_ = false;
    bool failed_ = false;
    unsigned version_ = 3;
    std::deque<PortalAnswer> answers_;
    std::vector<PortalRequest> requests_;
};

} // namespace documents::testing
