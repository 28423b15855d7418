// The process's one connection to the sound server (PulseAudio, or PipeWire through its
// PulseAudio service): a threaded main loop and a context, shared by every capture source
// and every player output, so that a burst of players or recordings costs streams, not
// connections (servers limit clients to a few dozen).
//
// Thread contract: `shared` may be called from any thread; it connects on first use and
// again after the server went away. Streams are made and driven with the main loop
// locked (`SoundServerLock`); callbacks run on the main loop's thread with it held. A
// server that is suspended or overloaded answers late or never, so every wait for an
// answer has a deadline (`SoundServer::answerDeadline`), short enough for the main thread.
#pragma once

#include "platform/foundation/Error.h"

#include <chrono>
#include <memory>

struct pa_context;
struct pa_threaded_mainloop;

namespace platform {

class SoundServer {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // How long a caller waits for the server to answer: connecting, or making a stream.
    static constexpr std::chrono::milliseconds AnswerTimeout { 1000 };
    static Deadline answerDeadline() { return std::chrono::steady_clock::now() + AnswerTimeout; }

    // The connection, or none with an error where no server answers by the deadline.
    // Never starts a server.
    static std::shared_ptr<SoundServer> shared(Error* error, Deadline deadline = answerDeadline());

    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;
    ~SoundServer();

    pa_threaded_mainloop* mainloop() const { return loop_; }
    pa_context* context() const { return context_; }
    // False once the server has gone away; streams on it fail from then on.
    bool isConnected() const;
    // Wakes every thread waiting on the main loop (they re-check their own condition).
    void signalAll() const;
    // With the main loop locked: waits for the next signal, or until the deadline. False,
    // without waiting, once the deadline has passed.
    bool waitLocked(Deadline deadline) const;

private:
    SoundServer(pa_threaded_mainloop* loop, pa_context* context);

    pa_threaded_mainloop* const loop_;
    pa_context* const context_;
};

// Keeps the main loop locked for a scope. Not from the main loop's own thread.
class SoundServerLock {
public:
    explicit SoundServerLock(const SoundServer& server);
    explicit SoundServerLock(pa_threaded_mainloop* loop);
    ~SoundServerLock();
    SoundServerLock(const SoundServerLock&) = delete;
    SoundServerLock& operator=(const SoundServerLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

} // namespace platform
