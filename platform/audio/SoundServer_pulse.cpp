#include "platform/audio/SoundServer.h"

#include "platform/audio/CaptureSource.h"

#include <mutex>
#include <optional>
#include <pulse/pulseaudio.h>
#include <string>

namespace platform {
namespace {

Error serverError(int code, const std::string& what)
{
    return Error { AudioErrorDomain, code, what + ": " + pa_strerror(code) };
}

void signalLoop(pa_threaded_mainloop* loop)
{
    pa_threaded_mainloop_signal(loop, 0);
}

// With the loop locked. A time event signals the loop at the deadline, so the wait ends
// then even if the server never answers.
bool waitOnLoop(pa_threaded_mainloop* loop, pa_context* context, SoundServer::Deadline deadline)
{
    auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0)
        return false;
    pa_time_event* alarm = pa_context_rttime_new(context, pa_rtclock_now() + static_cast<pa_usec_t>(remaining.count()),
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* loop) { signalLoop(static_cast<pa_threaded_mainloop*>(loop)); },
        loop);
    if (!alarm)
        return false; // no way to bound the wait: do not wait
    pa_threaded_mainloop_wait(loop);
    pa_threaded_mainloop_get_api(loop)->time_free(alarm);
    return true;
}

// For a connection that is done with and for one that never got made: the context goes
// with the loop locked, then the loop stops and both are freed.
void closeConnection(pa_threaded_mainloop* loop, pa_context* context)
{
    if (context) {
        SoundServerLock lock(loop);
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
    }
    pa_threaded_mainloop_stop(loop);
    if (context)
        pa_context_unref(context);
    pa_threaded_mainloop_free(loop);
}

} // namespace

std::shared_ptr<SoundServer> SoundServer::shared(Error* error, Deadline deadline)
{
    // Leaked on purpose, as the dispatch queues are: a pool thread may still be connecting
    // a player while the process exits and destroys its statics.
    static auto* mutex = new std::timed_mutex;
    static auto* current = new std::shared_ptr<SoundServer>;
    auto fail = [&](Error e) -> std::shared_ptr<SoundServer> {
        if (error)
            *error = std::move(e);
        return nullptr;
    };
    // Another thread may be waiting for a server that does not answer: wait for it only
    // as long as for the server itself.
    std::unique_lock lock(*mutex, deadline);
    if (!lock.owns_lock())
        return fail(serverError(PA_ERR_TIMEOUT, "The sound server does not answer"));
    if (*current && (*current)->isConnected())
        return *current;
    // Streams still on a lost connection keep it alive until they go.
    current->reset();

    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    if (!loop)
        return fail(Error { AudioErrorDomain, PA_ERR_INTERNAL, "Could not make a sound-server main loop." });
    pa_context* context = nullptr;
    auto failClosing = [&](Error e) {
        closeConnection(loop, context);
        return fail(std::move(e));
    };
    pa_threaded_mainloop_set_name(loop, "velmarin.sound");
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Velmarin");
    if (!context)
        return failClosing(Error { AudioErrorDomain, PA_ERR_INTERNAL, "Could not make a sound-server context." });
    pa_context_set_state_callback(
        context, [](pa_context*, void* loop) { signalLoop(static_cast<pa_threaded_mainloop*>(loop)); }, loop);
    // Never spawn a server: with none running, players fall back to a null output.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return failClosing(serverError(pa_context_errno(context), "No sound server answers"));
    if (pa_threaded_mainloop_start(loop) < 0)
        return failClosing(Error { AudioErrorDomain, PA_ERR_INTERNAL, "Could not start the sound-server main loop." });
    std::optional<Error> refused;
    {
        SoundServerLock locked(loop);
        for (;;) {
            pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY)
                break;
            if (!PA_CONTEXT_IS_GOOD(state)) {
                refused = serverError(pa_context_errno(context), "No sound server answers");
                break;
            }
            if (!waitOnLoop(loop, context, deadline)) {
                refused = serverError(PA_ERR_TIMEOUT, "The sound server does not answer");
                break;
            }
        }
    }
    if (refused)
        return failClosing(std::move(*refused));
    *current = std::shared_ptr<SoundServer>(new SoundServer(loop, context));
    return *current;
}

SoundServer::SoundServer(pa_threaded_mainloop* loop, pa_context* context)
    : loop_(loop)
    , context_(context)
{
}

SoundServer::~SoundServer()
{
    closeConnection(loop_, context_);
}

bool SoundServer::isConnected() const
{
    SoundServerLock lock(*this);
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

void SoundServer::signalAll() const
{
    signalLoop(loop_);
}

bool SoundServer::waitLocked(Deadline deadline) const
{
    return waitOnLoop(loop_, context_, deadline);
}

SoundServerLock::SoundServerLock(const SoundServer& server)
    : SoundServerLock(server.mainloop())
{
}

SoundServerLock::SoundServerLock(pa_threaded_mainloop* loop)
    : loop_(loop)
{
    pa_threaded_mainloop_lock(loop_);
}

SoundServerLock::~SoundServerLock()
{
    pa_threaded_mainloop_unlock(loop_);
}

} // namespace platform
