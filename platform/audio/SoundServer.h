// The process's one connection to the sound server (PulseAudio, or PipeWire through its
// PulseAudio service): a threaded main loop and a context, shared by every capture source
// and every player output, so that a burst of players or recordings costs streams, not
// connections (servers limit clients to a few dozen).
//
// Thread contract: `shared` may be called from any thread; it connects on first use and
// again after the server went away. Streams are made and driven with the main loop
// locked (`SoundServerLock`); callbacks run on the main loop's thread with it held.
#pragma once

#include "platform/foundation/Error.h"

#include <memory>

struct pa_context;
struct pa_threaded_mainloop;

namespace platform {

class SoundServer {
public:
    // The connection, or none with an error where no server answers. Never starts a server.
    static std::shared_ptr<SoundServer> shared(Error* error);

    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;
    ~SoundServer();

    pa_threaded_mainloop* mainloop() const { return loop_; }
    pa_context* context() const { return context_; }
    // False once the server has gone away; streams on it fail from then on.
    bool isConnected() const;
    // Wakes every thread waiting on the main loop (they re-check their own condition).
    void signalAll() const;

private:
    SoundServer() = default;
    bool connect(Error* error);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

// Keeps the main loop locked for a scope. Not from the main loop's own thread.
class SoundServerLock {
public:
    explicit SoundServerLock(const SoundServer& server);
    ~SoundServerLock();
    SoundServerLock(const SoundServerLock&) = delete;
    SoundServerLock& operator=(const SoundServerLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

} // namespace platform
