#include "platform/audio/SoundServer.h"

#include "platform/audio/CaptureSource.h"

#include <mutex>
#include <pulse/pulseaudio.h>
#include <string>

namespace platform {
namespace {

Error serverError(int code, const std::string& what)
{
    return Error { AudioErrorDomain, code, what + ": " + pa_strerror(code) };
}

} // namespace

std::shared_ptr<SoundServer> SoundServer::shared(Error* error)
{
    static std::mutex mutex;
    static std::shared_ptr<SoundServer> current;
    std::lock_guard lock(mutex);
    if (current && current->isConnected())
        return current;
    // Streams still on a lost connection keep it alive until they go.
    current.reset();
    std::shared_ptr<SoundServer> server(new SoundServer);
    if (!server->connect(error))
        return nullptr;
    current = server;
    return current;
}

SoundServer::~SoundServer()
{
    if (!loop_)
        return;
    if (context_) {
        {
            SoundServerLock lock(*this);
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
        }
    }
    pa_threaded_mainloop_stop(loop_);
    if (context_)
        pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
}

bool SoundServer::connect(Error* error)
{
    auto fail = [&](Error e) {
        if (error)
            *error = std::move(e);
        return false;
    };
    loop_ = pa_threaded_mainloop_new();
    if (!loop_)
        return fail(Error { AudioErrorDomain, PA_ERR_INTERNAL, "Could not make a sound-server main loop." });
    pa_threaded_mainloop_set_name(loop_, "velmarin.sound");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Velmarin");
    if (!context_)
        return fail(Error { AudioErrorDomain, PA_ERR_INTERNAL, "Could not make a sound-server context." });
    pa_context_set_state_callback(context_, [](pa_context*, void* self) { static_cast<SoundServer*>(self)->signalAll(); }, this);
    // Never spawn a server: with none running, players fall back to a null output.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return fail(serverError(pa_context_errno(context_), "No sound server answers"));
    if (pa_threaded_mainloop_start(loop_) < 0)
        return fail(Error { AudioErrorDomain, PA_ERR_INTERNAL, "Could not start the sound-server main loop." });
    SoundServerLock lock(*this);
    for (;;) {
        pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY)
            return true;
        if (!PA_CONTEXT_IS_GOOD(state))
            return fail(serverError(pa_context_errno(context_), "No sound server answers"));
        pa_threaded_mainloop_wait(loop_);
    }
}

bool SoundServer::isConnected() const
{
    SoundServerLock lock(*this);
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

void SoundServer::signalAll() const
{
    pa_threaded_mainloop_signal(loop_, 0);
}

SoundServerLock::SoundServerLock(const SoundServer& server)
    : loop_(server.mainloop())
{
    pa_threaded_mainloop_lock(loop_);
}

SoundServerLock::~SoundServerLock()
{
    pa_threaded_mainloop_unlock(loop_);
}

} // namespace platform
