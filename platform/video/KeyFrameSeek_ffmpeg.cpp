#include "platform/video/KeyFrameSeek_ffmpeg.h"

#include "platform/video/MediaInput_ffmpeg.h"

#include <algorithm>

namespace platform::ffmpeg {
namespace {

enum class Scan { Found, NotFound, Failed };

int64_t displayTime(const AVPacket& packet)
{
    return packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
}

// A backward seek to `at`; where there is no key frame before it, a forward one.
int seekNear(AVFormatContext* format, int index, int64_t at)
{
    int result = av_seek_frame(format, index, at, AVSEEK_FLAG_BACKWARD);
    if (result < 0 && result != AVERROR_EXIT)
        result = av_seek_frame(format, index, at, 0);
    return result;
}

bool failWith(Error* error, int result, const char* what)
{
    if (error) {
        // A seek that finds no key frame answers a bare -1, which is no POSIX error.
        *error = result == -1 ? mediaError(AssetErrorNoImageAtTime, std::string(what) + ": no key frame was found")
                              : mediaError(result, what);
    }
    return false;
}

struct ScanResult {
    Scan scan = Scan::NotFound;
    // Whether the first key frame read is shown after the target.
    bool firstKeyIsLater = false;
    // The latest display time read, where the scan ran to the end of the file.
    int64_t lastShownAtEnd = AV_NOPTS_VALUE;
};

// Reads on from where the demuxer is. With `firstKeySuffices`, up to the first key frame;
// otherwise until a packet decoded after the target, keeping the last key frame shown at
// or before the target (and, unless `keyFrameOnly`, the packets after it) in `start`.
ScanResult scanForKeyFrame(MediaInput& input, int64_t target, bool firstKeySuffices, bool keyFrameOnly,
    KeyFrameStart& start, Error* error)
{
    AVFormatContext* format = input.format();
    int index = input.videoStream();
    ScanResult outcome;
    bool anyKey = false;
    int64_t lastShown = AV_NOPTS_VALUE;
    start.packets.clear();
    auto failed = [&](int result, const char* what) {
        failWith(error, result, what);
        outcome.scan = Scan::Failed;
        return outcome;
    };
    for (;;) {
        if (input.pastDeadline())
            return failed(AVERROR_EXIT, "The video frame could not be read");
        PacketPtr packet(av_packet_alloc());
        if (!packet)
            return failed(AVERROR(ENOMEM), "The video frame could not be read");
        int result = av_read_frame(format, packet.get());
        if (result == AVERROR_EOF) {
            outcome.lastShownAtEnd = lastShown;
            return outcome;
        }
        if (result < 0)
            return failed(result, "The video could not be read");
        if (packet->stream_index != index)
            continue;
        bool key = packet->flags & AV_PKT_FLAG_KEY;
        int64_t shown = displayTime(*packet);
        if (shown != AV_NOPTS_VALUE && (lastShown == AV_NOPTS_VALUE || shown > lastShown))
            lastShown = shown;
        if (key && !anyKey)
            outcome.firstKeyIsLater = shown != AV_NOPTS_VALUE && shown > target;
        anyKey = anyKey || key;
        if (key && (shown == AV_NOPTS_VALUE || shown <= target)) {
            start.packets.clear();
            start.packets.push_back(std::move(packet));
            outcome.scan = Scan::Found;
            if (firstKeySuffices)
                return outcome;
            continue;
        }
        if (firstKeySuffices && key)
            return outcome;
        // A frame is decoded no later than it is shown: no key frame decoded after the
        // target is shown at or before it.
        bool past = (packet->dts != AV_NOPTS_VALUE && packet->dts > target) || (key && shown > target);
        if (outcome.scan == Scan::Found && !keyFrameOnly)
            start.packets.push_back(std::move(packet));
        if (past)
            return outcome;
    }
}

} // namespace

bool seekToKeyFrameAtOrBefore(MediaInput& input, int64_t target, bool keyFrameOnly, KeyFrameStart& start, Error* error)
{
    AVFormatContext* format = input.format();
    int index = input.videoStream();
    AVStream* stream = format->streams[index];
    const char* seekFailure = "The video could not be searched for the requested time";
    start.packets.clear();
    int result = seekNear(format, index, target);
    if (result < 0)
        return failWith(error, result, seekFailure);

    // Most containers seek by display time, and the first key frame read is the answer.
    ScanResult scan = scanForKeyFrame(input, target, true, keyFrameOnly, start, error);
    if (scan.scan != Scan::NotFound && !scan.firstKeyIsLater)
        return scan.scan == Scan::Found;
    int64_t first = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    int64_t second = std::max<int64_t>(1, av_rescale_q(1, AVRational { 1, 1 }, stream->time_base));
    // Past the last frame the answer is the last key frame: search back from that frame.
    if (scan.lastShownAtEnd != AV_NOPTS_VALUE && scan.lastShownAtEnd < target)
        target = scan.lastShownAtEnd;
    for (int64_t back = second; scan.scan != Scan::Found; back *= 2) {
        bool fromStart = target - back <= first - second;
        result = seekNear(format, index, fromStart ? first - second : target - back);
        if (result < 0)
            return failWith(error, result, seekFailure);
        scan = scanForKeyFrame(input, target, false, keyFrameOnly, start, error);
        if (scan.scan == Scan::Failed)
            return false;
        if (fromStart)
            break;
    }
    if (scan.scan == Scan::Found)
        return true;
    // No key frame at or before the time, as in a stream cut mid-GOP: the first one after
    // it is the nearest frame that can be decoded.
    start.packets.clear();
    result = seekNear(format, index, target);
    return result >= 0 || failWith(error, result, seekFailure);
}

} // namespace platform::ffmpeg
