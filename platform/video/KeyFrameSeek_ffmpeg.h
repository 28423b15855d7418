// Puts a demuxer at the key frame at or before a time. A backward seek alone does not do
// this everywhere: in MPEG-TS it goes by decode time, which runs ahead of display time where
// a stream has B-frames, and lands on a packet after the key frame. Where no key frame at
// or before the time follows the seek, earlier places are tried, twice as far back each
// time, down to the start; the packets from the key frame found on are handed back to be
// decoded first, as the demuxer has read past them.
//
// Thread contract: the thread that uses the asset's input (one request at a time).
#pragma once

#include "platform/ffmpeg/FfmpegOwners.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <deque>

namespace platform::ffmpeg {

class MediaInput;

struct KeyFrameStart {
    // Read from the input before anything the demuxer reads next: from the key frame, or
    // empty where the next packets the demuxer reads are to be searched for a key frame.
    std::deque<PacketPtr> packets;
};

// `target` in the video stream's time base. With `keyFrameOnly`, only the key frame's own
// packet is kept, as nothing after it is decoded. Where there is no key frame at or before
// the target at all, the demuxer is left at the first one after it (packets empty). False,
// with `error` set, where seeking or reading fails.
bool seekToKeyFrameAtOrBefore(MediaInput& input, int64_t target, bool keyFrameOnly, KeyFrameStart& start, Error* error);

} // namespace platform::ffmpeg
