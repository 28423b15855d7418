// A burst of notifications and their removal: N posts, each waited for, then one
// removal of them all (a cancelAll), until the server has answered every close.
// "cpu_s" is the process's CPU time for the whole burst (every thread: the center's own,
// GDBus's, the caller's); the server and the bus daemon run in processes of their own.
//
// - `centerBurst`: through the notification center, as the module does it.
// - `plainGDBusBurst`: the peer, the same calls by a minimal GDBus client: its own
//   connection, the signals subscribed as any client would, and at most as many calls in
//   flight as the center allows itself (the bus refuses more), nothing else.
//
// The program starts a private bus and, as a child process of itself (`--serve`), a
// notification server that answers at once and reports each close as closed.
#include "platform/notifications/DBusNotificationCenter.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstring>
#include <ctime>
#include <gio/gio.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The object path, interface and well-known name from the freedesktop notification specification;
// the server registers and owns them, and both clients call and subscribe with them.
constexpr const char* ObjectPath = "/org/freedesktop/Notifications";
constexpr const char* Interface = "org.freedesktop.Notifications";
constexpr const char* ServiceName = "org.freedesktop.Notifications";
// As many calls in flight as the center allows itself.
constexpr long CallWindow = 64;

// Set by main from the private bus before any benchmark runs; the clients, waitForServer and the
// child server all connect to this address.
std::string busAddress;

// CLOCK_PROCESS_CPUTIME_ID sums every thread of this process, so GDBus's worker thread and the
// center's threads count, while the server child and the bus daemon do not.
double processCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

GDBusConnection* connectTo(const std::string& address)
{
    // Authenticating as a client and registering with the bus (Hello) gives the connection a
    // unique name, so it can own names and receive signals; any error is dropped and null comes
    // back.
    return g_dbus_connection_new_for_address_sync(address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

// The server: answers at once, ids from 1 on, and a close with `NotificationClosed`.
int serve(const std::string& address)
{
    static const char* introspection = R"(<node><interface name="org.freedesktop.Notifications">
      <method name="GetCapabilities"><arg type="as" direction="out"/></method>
      <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
        <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
        <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
      <method name="CloseNotification"><arg type="u" direction="in"/></method>
      <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
      <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    </interface></node>)";
    GDBusConnection* connection = connectTo(address);
    if (!connection)
        return 1;
    // Parsed once and kept for the life of the process; interfaces[0] is the only interface in the
    // XML.
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection* connection, const gchar*, const gchar*, const gchar*, const gchar* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
            // Starts at 0 and is pre-incremented, so the first fresh id is 1; the handler runs on
            // the server's one main loop.
            static uint32_t nextId = 0;
            if (!strcmp(method, "GetCapabilities")) {
                const char* capabilities[] = { "actions", "body", nullptr };
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
            } else if (!strcmp(method, "Notify")) {
                // The second Notify argument is replaces_id: a nonzero one is echoed back, 0
                // yields a new id.
                uint32_t replaces = 0;
                g_variant_get_child(parameters, 1, "u", &replaces);
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", replaces ? replaces : ++nextId));
            } else {
                // Only three methods are declared, so anything not GetCapabilities or Notify here
                // is CloseNotification.
                uint32_t id = 0;
                g_variant_get(parameters, "(u)", &id);
                // The reply goes out before the signal; reason 3 means closed by a
                // CloseNotification call, and a null destination broadcasts it to every
                // subscriber.
                g_dbus_method_invocation_return_value(invocation, nullptr);
                g_dbus_connection_emit_signal(connection, nullptr, ObjectPath, Interface, "NotificationClosed",
                    g_variant_new("(uu)", id, 3u), nullptr);
            }
        },
        nullptr, nullptr, { nullptr },
    };
    // The object is registered before the name is requested, so once waitForServer sees the name
    // owned, calls find the object.
    g_dbus_connection_register_object(connection, ObjectPath, node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    g_bus_own_name_on_connection(connection, ServiceName, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Ends with the benchmark: its end closes the bus.
    g_signal_connect_swapped(connection, "closed", G_CALLBACK(g_main_loop_quit), loop);
    g_main_loop_run(loop);
    return 0;
}

platform::NotificationRequest burstRequest(long i)
{
    platform::NotificationContent content;
    content.title = "Message " + std::to_string(i);
    content.body = "A burst of notifications";
    content.sound = platform::NotificationSound::Default;
    // Identifiers run "burst-0", "burst-1", …, so each post in a burst is distinct.
    return platform::NotificationRequest::requestWithIdentifier("burst-" + std::to_string(i), std::move(content));
}

void centerBurst(benchmark::State& state)
{
    const long count = state.range(0);
    double cpu = 0;
    for (auto _ : state) {
        // A fresh center each iteration, so its setup and teardown fall inside the measured work
        // like the plain client's connection.
        auto center = platform::makeDBusNotificationCenter({ busAddress, std::chrono::seconds(60) });
        std::mutex mutex;
        std::condition_variable changed;
        long done = 0, failed = 0;
        double before = processCpuSeconds();
        for (long i = 0; i < count; ++i) {
            // Completions may arrive on another thread, so both counters change under the mutex
            // and only the last completion wakes the waiter.
            center->addNotificationRequest(burstRequest(i), [&](std::optional<platform::Error> error) {
                std::lock_guard lock(mutex);
                failed += error ? 1 : 0;
                if (++done == count)
                    changed.notify_all();
            });
        }
        {
            std::unique_lock lock(mutex);
            // The predicate covers a notify that fired before the wait began and any spurious
            // wakeup.
            changed.wait(lock, [&] { return done == count; });
        }
        center->removeAllDeliveredNotifications();
        platform::sendPendingRemovals(*center);
        // CPU time stops before the check below, so the check itself is not counted.
        cpu += processCpuSeconds() - before;
        // Checked once per iteration: any failed post or identifier still delivered aborts the
        // whole benchmark.
        if (failed || !center->deliveredNotificationIdentifiers().empty()) {
            state.SkipWithError("a post failed or a notification stayed");
            break;
        }
    }
    // kAvgIterations divides the summed CPU time by the iteration count, giving seconds per burst.
    state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

// The peer's calls: at most `window` waiting at once, each sent as the one before returns.
class PlainClient {
public:
    explicit PlainClient(GMainContext* context)
        : context_(context)
    {
        connection_ = connectTo(busAddress);
        // A null member matches every signal from the service, and the no-op handler makes the bus
        // deliver them as it would to a real client.
        subscription_ = g_dbus_connection_signal_subscribe(connection_, ServiceName, Interface, nullptr, ObjectPath,
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer) {},
            nullptr, nullptr);
    }
    ~PlainClient()
    {
        g_dbus_connection_signal_unsubscribe(connection_, subscription_);
        // Closed synchronously, so teardown completes inside the caller's timed block.
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    // Calls `method` `count` times, parameters from `parameters(i)`; the replies' ids land
    // in `ids` where given.
    template<class Parameters>
    bool run(long count, const char* method, Parameters parameters, std::vector<uint32_t>* ids)
    {
        // The callbacks point into these stack locals; they stay valid because replies are
        // dispatched only by the iteration below, and the loop exits only once every call has
        // answered.
        long sent = 0, answered = 0, failed = 0;
        struct Context {
            long* answered;
            long* failed;
            std::vector<uint32_t>* ids;
        } context { &answered, &failed, ids };
        while (answered < count) {
            // Keeps at most CallWindow calls outstanding: with 1000 calls, 64 go out at once, then
            // each reply lets one more go.
            while (sent < count && sent - answered < CallWindow) {
                g_dbus_connection_call(connection_, ServiceName, ObjectPath, Interface, method, parameters(sent),
                    nullptr, G_DBUS_CALL_FLAGS_NONE, 60000, nullptr,
                    [](GObject* source, GAsyncResult* result, gpointer data) {
                        auto& context = *static_cast<Context*>(data);
                        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                        // Counted even on failure so the outer loop still ends; failures are
                        // counted apart.
                        ++*context.answered;
                        if (!reply) {
                            ++*context.failed;
                            return;
                        }
                        if (context.ids) {
                            uint32_t id = 0;
                            g_variant_get(reply, "(u)", &id);
                            context.ids->push_back(id);
                        }
                        g_variant_unref(reply);
                    },
                    &context);
                ++sent;
            }
            // Blocks until something is ready; replies are dispatched here because the caller made
            // context_ the thread default before the calls were sent.
            g_main_context_iteration(context_, TRUE);
        }
        return failed == 0;
    }

private:
    GMainContext* context_;
    GDBusConnection* connection_ = nullptr;
    guint subscription_ = 0;
};

void plainGDBusBurst(benchmark::State& state)
{
    const long count = state.range(0);
    double cpu = 0;
    // Pushed as thread default so g_dbus_connection_call delivers its replies to this context,
    // which run iterates.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    for (auto _ : state) {
        double before = processCpuSeconds();
        bool succeeded = true;
        {
            // Created and destroyed inside the timed block, so connecting, subscribing and closing
            // count toward the burst.
            PlainClient client(context);
            std::vector<uint32_t> ids;
            // Arguments in the declared order: app name, replaces_id 0 so each call gets a new id,
            // empty icon, summary, body, actions, hints, and expire timeout -1.
            succeeded = client.run(count, "Notify", [](long i) {
                std::string title = "Message " + std::to_string(i);
                const char* noActions[] = { "default", "", nullptr };
                GVariantBuilder hints;
                g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
                g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("org.velmarin.Velmarin"));
                g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string("message-new-instant"));
                return g_variant_new("(susss^asa{sv}i)", "Velmarin", 0u, "", title.c_str(), "A burst of notifications",
                    noActions, &hints, -1);
            }, &ids);
            // Closes run only after every Notify succeeded, and use ids in reply order, so each id
            // is closed exactly once whatever order the replies took.
            succeeded = succeeded
                && client.run(count, "CloseNotification", [&](long i) { return g_variant_new("(u)", ids[size_t(i)]); }, nullptr);
        }
        cpu += processCpuSeconds() - before;
        if (!succeeded) {
            state.SkipWithError("a call failed");
            break;
        }
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

// Polls NameHasOwner up to 500 times with 10 ms pauses, about 5 s plus call time, before the
// benchmarks may start.
bool waitForServer()
{
    GDBusConnection* connection = connectTo(busAddress);
    bool owned = false;
    for (int i = 0; i < 500 && !owned; ++i) {
        GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", ServiceName), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) {
            gboolean has = FALSE;
            g_variant_get(reply, "(b)", &has);
            g_variant_unref(reply);
            owned = has;
        }
        if (!owned)
            g_usleep(10000);
    }
    g_object_unref(connection);
    return owned;
}

} // namespace

// Bursts of 1000 and 10000; real time is reported because most of the work happens on other
// threads and in other processes.
BENCHMARK(centerBurst)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(plainGDBusBurst)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // The child mode: the same executable, re-run with the bus address, becomes the server.
    if (argc == 3 && !strcmp(argv[1], "--serve"))
        return serve(argv[2]);
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    // busAddress must be set before the server is spawned or any benchmark connects.
    busAddress = g_test_dbus_get_bus_address(bus);
    char self[4096] = {};
    // readlink does not terminate the path; the zeroed buffer and the size minus one leave a
    // terminating zero.
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    const char* serverArgv[] = { self, "--serve", busAddress.c_str(), nullptr };
    GPid server = 0;
    if (length <= 0
        || !g_spawn_async(nullptr, const_cast<char**>(serverArgv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &server, nullptr)
        || !waitForServer()) {
        fprintf(stderr, "the benchmark's notification server did not start\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Taking the bus down closes the server's connection, which ends the child's main loop.
    g_test_dbus_down(bus);
    g_object_unref(bus);
    g_spawn_close_pid(server);
    return 0;
}
