/*
 * Decodes one video frame near a requested time with FFmpeg and turns it into a frame image.
 * copyImageAtTime checks the asset and the time, then runs copyImageFromInput inside the asset's
 * withInput. That builds or reuses the decoder cached in decoder_, calls decodeFrame, reads the
 * stream's display matrix when the transform applies, and hands the frame to makeFrameImage.
 * decodeFrame seeks to the key frame at or before the target, replays the packets the seek already
 * read, and feeds packets until a frame lands in the tolerance window. Each failure fills the
 * optional Error and returns an empty value.
 */
#include "platform/video/AssetImageGenerator_ffmpeg.h"

#include "platform/ffmpeg/FfmpegError.h"
#include "platform/video/FrameConversion_ffmpeg.h"
#include "platform/video/KeyFrameSeek_ffmpeg.h"
#include "platform/video/VideoFactory_ffmpeg.h"

#include <cmath>
#include <limits>

namespace platform::ffmpeg {
namespace {

// Writes the error only when the caller gave a place for it, and returns a value-initialized T
// (null for pointers), so each failure path is a single return.
template<class T>
T failWith(Error* error, Error value)
{
    if (error)
        *error = std::move(value);
    return T {};
}

// The window of acceptable frame times, in seconds from the start of the stream.
struct TimeWindow {
    double earliest;
    double latest;
};

// A negative or NaN tolerance counts as zero, and an infinite one opens that side completely: 10 s
// with tolerances 0.5 and infinity gives earliest 9.5 and latest +infinity.
TimeWindow windowAround(double seconds, MediaTime before, MediaTime after)
{
    auto length = [](MediaTime tolerance) {
        double s = tolerance.seconds();
        return std::isnan(s) || s < 0 ? 0.0 : s;
    };
    constexpr double infinity = std::numeric_limits<double>::infinity();
    double earlier = length(before), later = length(after);
    return { std::isinf(earlier) ? -infinity : seconds - earlier, std::isinf(later) ? infinity : seconds + later };
}

} // namespace

FfmpegImageGenerator::FfmpegImageGenerator(std::shared_ptr<Asset> asset)
    : asset_(std::move(asset))
{
}

FrameImageRef FfmpegImageGenerator::copyImageAtTime(MediaTime time, Error* error)
{
    // Only an FfmpegAsset can supply the input; any other asset, or none, gets the no-image error.
    auto* asset = dynamic_cast<FfmpegAsset*>(asset_.get());
    if (!asset)
        return failWith<FrameImageRef>(error, mediaError(AssetErrorNoImageAtTime, "There is no video asset to take a frame from"));
    if (std::isnan(time.seconds()))
        return failWith<FrameImageRef>(error, mediaError(AssetErrorNoImageAtTime, "The requested time is not a valid time"));
    // The decoding runs inside the asset's withInput call, which passes a MediaInput to the
    // lambda; both receive the same error pointer.
    return asset->withInput(error, [&](MediaInput& input) { return copyImageFromInput(input, time, error); });
}

FrameImageRef FfmpegImageGenerator::copyImageFromInput(MediaInput& input, MediaTime time, Error* error)
{
    if (input.videoStream() < 0)
        return failWith<FrameImageRef>(error, mediaError(AssetErrorNoImageAtTime, "The asset has no video track"));
    if (!decoderFor(input, error))
        return nullptr;
    FramePtr frame = decodeFrame(input, time.seconds(), error);
    if (!frame)
        return nullptr;

    AVStream* stream = input.format()->streams[input.videoStream()];
    Orientation orientation;
    // The orientation stays default unless the transform applies and the stream carries a full
    // matrix of nine 32-bit entries.
    if (appliesTransform_) {
        size_t size = 0;
        const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
        if (matrix && size >= 9 * sizeof(int32_t))
            orientation = Orientation::fromDisplayMatrix(reinterpret_cast<const int32_t*>(matrix));
    }
    AVRational aspect = av_guess_sample_aspect_ratio(input.format(), stream, frame.get());
    return makeFrameImage(*frame, aspect, orientation, maximumSize_, error);
}

AVCodecContext* FfmpegImageGenerator::decoderFor(MediaInput& input, Error* error)
{
    // The decoder is built once per generator and reused for every later request; decodeFrame
    // relies on it existing.
    if (decoder_)
        return decoder_.get();
    // The product is taken in 64 bits so that it cannot overflow: 100000 × 100000 is 10^10, far
    // beyond a 32-bit int.
    const AVCodecParameters* parameters = input.format()->streams[input.videoStream()]->codecpar;
    // Refused before a decoder exists, so a header claiming a huge frame allocates nothing.
    if (int64_t(parameters->width) * parameters->height > input.limits().maximumPixels)
        return failWith<AVCodecContext*>(error, mediaError(AssetErrorDecodeFailed, "The video frames are too large to decode"));
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec)
        return failWith<AVCodecContext*>(error, mediaError(AssetErrorDecoderNotFound,
            std::string("The video could not be decoded: no decoder for ") + avcodec_get_name(parameters->codec_id)));
    CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder)
        return failWith<AVCodecContext*>(error, mediaError(AVERROR(ENOMEM), "The video could not be decoded"));
    int result = avcodec_parameters_to_context(decoder.get(), parameters);
    if (result < 0)
        return failWith<AVCodecContext*>(error, mediaError(result, "The video could not be decoded"));
    // Gives the decoder the stream's time base, the unit in which frameSeconds reads frame
    // timestamps.
    decoder->pkt_timebase = input.format()->streams[input.videoStream()]->time_base;
    // Frame threading delays output by a frame per thread and costs more than it gains
    // when only one frame is wanted.
    decoder->thread_type = FF_THREAD_SLICE;
    // Zero lets FFmpeg choose the number of threads.
    decoder->thread_count = 0;
    // The decoder then also refuses frames over the limit, beyond the header check above.
    decoder->max_pixels = input.limits().maximumPixels;
    result = avcodec_open2(decoder.get(), codec, nullptr);
    if (result < 0)
        return failWith<AVCodecContext*>(error, mediaError(result, "The video could not be decoded"));
    // Stored only after a successful open, so a failed attempt is tried again on the next request.
    decoder_ = std::move(decoder);
    return decoder_.get();
}

FramePtr FfmpegImageGenerator::decodeFrame(MediaInput& input, double seconds, Error* error)
{
    AVFormatContext* format = input.format();
    int index = input.videoStream();
    AVStream* stream = format->streams[index];
    double unit = av_q2d(stream->time_base);
    // Written as !(unit > 0) so that a NaN unit is refused as well.
    if (!(unit > 0))
        return failWith<FramePtr>(error, mediaError(AssetErrorFileFormatNotRecognized, "The video track has no time base"));
    // A missing start time counts as zero; the positions below are in time-base ticks.
    int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;

    // Past the end, the last key frame is the one at or before the time.
    int64_t end = std::numeric_limits<int64_t>::max() / 4;
    // A known stream duration is preferred, then the container's, rescaled from AV_TIME_BASE
    // units.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        end = start + stream->duration;
    else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        end = start + av_rescale_q(format->duration, AV_TIME_BASE_Q, stream->time_base);
    // Negative, zero or NaN seconds map to the start, and a time at or past the length clamps to
    // end. With time base 1/90000, start 0 and 2.5 s requested, offset is 225000 and target 225000
    // unless the stream is shorter.
    double offset = std::isnan(seconds) || seconds <= 0 ? 0.0 : seconds / unit;
    int64_t target = offset >= static_cast<double>(end - start) ? end : start + static_cast<int64_t>(std::llround(offset));

    TimeWindow window = windowAround(seconds, toleranceBefore_, toleranceAfter_);
    // With no lower bound the key frame itself is the answer: end the stream right after
    // it so the decoder hands it out without reading, or decoding, anything past it.
    bool keyFrameSuffices = window.earliest == -std::numeric_limits<double>::infinity();
    KeyFrameStart keyFrame;
    // keyFrame collects the packets the search has already read; they are replayed below before
    // the demuxer is read again.
    if (!seekToKeyFrameAtOrBefore(input, target, keyFrameSuffices, keyFrame, error))
        return nullptr;
    AVCodecContext* decoder = decoder_.get();
    // Drops frames still buffered in the reused decoder from an earlier request.
    avcodec_flush_buffers(decoder);

    // A frame's time in seconds from the stream start, preferring best_effort_timestamp; a frame
    // with no timestamp counts as 0.
    auto frameSeconds = [&](const AVFrame& frame) {
        int64_t pts = frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
        return pts == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(pts - start) * unit;
    };

    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!packet || !frame)
        return failWith<FramePtr>(error, mediaError(AVERROR(ENOMEM), "The video frame could not be decoded"));
    bool reachedKeyFrame = false;
    bool draining = false;
    int result = 0;
    while (true) {
        // Checked on each pass, so a slow read or a long decode ends with an error rather than
        // running on.
        if (input.pastDeadline())
            return failWith<FramePtr>(error, mediaError(AVERROR_EXIT, "The video frame could not be read"));
        if (!draining) {
            // The packets the search for the key frame read first, then the demuxer's.
            if (!keyFrame.packets.empty()) {
                av_packet_move_ref(packet.get(), keyFrame.packets.front().get());
                keyFrame.packets.pop_front();
                result = 0;
            } else {
                result = av_read_frame(format, packet.get());
            }
            // At end of input a null packet puts the decoder into draining, so the frames it still
            // holds come out.
            if (result == AVERROR_EOF) {
                draining = true;
                avcodec_send_packet(decoder, nullptr);
            } else if (result < 0) {
                return failWith<FramePtr>(error, mediaError(result, "The video could not be read"));
            } else {
                // Packets of other streams, and video packets before the first key frame, are
                // dropped; after a key frame every video packet is sent.
                bool wanted = packet->stream_index == index && (reachedKeyFrame || (packet->flags & AV_PKT_FLAG_KEY));
                if (!wanted) {
                    av_packet_unref(packet.get());
                    continue;
                }
                reachedKeyFrame = true;
                result = avcodec_send_packet(decoder, packet.get());
                av_packet_unref(packet.get());
                if (result < 0 && keyFrameSuffices)
                    return failWith<FramePtr>(error, mediaError(AssetErrorDecodeFailed,
                        "The video frame could not be decoded: " + describeError(result)));
                // Draining at once makes the decoder output the key frame without any further
                // packets.
                if (keyFrameSuffices) {
                    draining = true;
                    avcodec_send_packet(decoder, nullptr);
                }
            }
        }
        while ((result = avcodec_receive_frame(decoder, frame.get())) >= 0) {
            double at = frameSeconds(*frame);
            // The first frame at or after earliest wins, unless it already lies past latest. For 5
            // s with tolerances 0.1 and 0.1, a frame at 4.96 is skipped and one at 5.04 returned;
            // if the next one is at 5.2 the request fails.
            if (keyFrameSuffices || at >= window.earliest) {
                if (at > window.latest)
                    return failWith<FramePtr>(error, mediaError(AssetErrorNoImageAtTime, "There is no video frame at the requested time"));
                return frame;
            }
            av_frame_unref(frame.get());
        }
        if (result == AVERROR_EOF)
            return failWith<FramePtr>(error, mediaError(AssetErrorNoImageAtTime,
                reachedKeyFrame ? "The video frame could not be decoded" : "There is no video frame at the requested time"));
        // EAGAIN means the decoder needs another packet, so the loop reads on; any other code is a
        // decoding error.
        if (result != AVERROR(EAGAIN))
            return failWith<FramePtr>(error, mediaError(AssetErrorDecodeFailed,
                "The video frame could not be decoded: " + describeError(result)));
    }
}

} // namespace platform::ffmpeg
