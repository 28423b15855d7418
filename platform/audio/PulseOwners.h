// Owners of the sound-server objects the PulseAudio backends make. Private to those
// backends; they free them with the main loop locked (SoundServerLock), as every other
// use of the connection is.
//
// Thread contract: any thread that holds SoundServerLock.
#pragma once

#include <memory>
#include <pulse/pulseaudio.h>

namespace platform::pulse {

// A stream stops calling back into its owner before it goes: a reference the server
// keeps for a while must not reach an owner that is gone. A stream whose creation the
// server has not answered yet cannot be disconnected; it is disconnected once the answer
// comes, as the server would otherwise keep it (a sink input or source output) until the
// process exits.
struct StreamDeleter {
    void operator()(pa_stream* stream) const
    {
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_latency_update_callback(stream, nullptr, nullptr);
        if (pa_stream_get_state(stream) == PA_STREAM_CREATING) {
            // The callback owns the reference from here on.
            pa_stream_set_state_callback(stream, disconnectOnceAnswered, nullptr);
            return;
        }
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }

    // On the main loop's thread.
    static void disconnectOnceAnswered(pa_stream* stream, void*)
    {
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            pa_stream_disconnect(stream); // ends in TERMINATED, which calls back here
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_unref(stream);
            break;
        default:
            break;
        }
    }
};
struct OperationDeleter {
    void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};

using StreamPtr = std::unique_ptr<pa_stream, StreamDeleter>;
using OperationPtr = std::unique_ptr<pa_operation, OperationDeleter>;

} // namespace platform::pulse
