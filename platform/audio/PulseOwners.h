// Owners of the sound-server objects the PulseAudio backends make. Private to those
// backends; they free them with the main loop locked (SoundServerLock), as every other
// use of the connection is.
#pragma once

#include <memory>
#include <pulse/pulseaudio.h>

namespace platform::pulse {

// A stream stops calling back into its owner before it goes: a reference the server
// keeps for a while must not reach an owner that is gone.
struct StreamDeleter {
    void operator()(pa_stream* stream) const
    {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
};
struct OperationDeleter {
    void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};

using StreamPtr = std::unique_ptr<pa_stream, StreamDeleter>;
using OperationPtr = std::unique_ptr<pa_operation, OperationDeleter>;

} // namespace platform::pulse
