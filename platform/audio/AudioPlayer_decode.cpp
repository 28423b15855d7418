/*
 * Opens a file path or an in-memory byte buffer with FFmpeg and serves it as an AudioDecoder that
 * yields interleaved float samples. openFile and openData check the source first, then hand
 * FfmpegDecoder::open a URL or a MemorySource that FFmpeg reads through custom I/O. open decodes
 * the first sound into `pending_`. read then drains `pending_` and refills it by calling
 * decodeMore, which pulls packets, decodes frames and converts each one with appendFrame. seek
 * repositions the demuxer and resets that decode state, and records `skipUntil_` so the next
 * appended frame is trimmed to the exact requested time.
 */
#include "platform/audio/AudioPlayer_decode.h"
#include "platform/ffmpeg/FfmpegError.h"
#include "platform/ffmpeg/FfmpegLog.h"
#include "platform/ffmpeg/FfmpegOwners.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace platform {
namespace {

// Codes the platform's audio file services use.
constexpr long UnsupportedFileTypeError = 0x7479703f; // 'typ?'
constexpr long UnspecifiedError = 0x7768743f; // 'wht?'

// Consecutive packets that fail to decode before the stream counts as broken; a single
// damaged packet is skipped, as players do.
constexpr int TolerableDecodeErrors = 4;

// Bytes in memory read through FFmpeg's custom I/O.
struct MemorySource {
    std::shared_ptr<const Data> data;
    int64_t position = 0;

    // Copies at most `size` bytes from `position`. With 100 bytes, position 90 and size 64, it
    // copies 10 and moves to 100; the next call returns AVERROR_EOF.
    static int read(void* opaque, uint8_t* buffer, int size)
    {
        auto* self = static_cast<MemorySource*>(opaque);
        auto available = static_cast<int64_t>(self->data->size()) - self->position;
        if (available <= 0)
            return AVERROR_EOF;
        auto count = static_cast<int>(std::min<int64_t>(available, size));
        std::memcpy(buffer, self->data->data() + self->position, static_cast<size_t>(count));
        self->position += count;
        return count;
    }

    // AVSEEK_SIZE only reports the length and never moves. Any target outside 0..size is refused
    // with the position left unchanged, so SEEK_END with offset -10 on 100 bytes lands at 90 while
    // +1 fails.
    static int64_t seek(void* opaque, int64_t offset, int whence)
    {
        auto* self = static_cast<MemorySource*>(opaque);
        auto size = static_cast<int64_t>(self->data->size());
        int64_t target;
        // The AVSEEK_FORCE bit is masked off so that a forced seek is treated like a plain one.
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return size;
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = self->position + offset;
            break;
        case SEEK_END:
            target = size + offset;
            break;
        default:
            return AVERROR(EINVAL);
        }
        if (target < 0 || target > size)
            return AVERROR(EINVAL);
        self->position = target;
        return target;
    }
};

// Owns every FFmpeg object for one source. open must succeed before any other call, because the
// other methods dereference `format_`, `codec_`, `frame_` and `packet_` without checks.
class FfmpegDecoder final : public AudioDecoder {
public:
    // `subject` names the source in messages: "The file "x.m4a"" or "The data".
    bool open(const std::string& url, std::unique_ptr<MemorySource> memory, const std::string& subject, Error* error)
    {
        // Every refusal reports the same code in the caller's wording, with FFmpeg's or a short
        // reason appended in parentheses.
        auto notAudio = [&](const std::string& why) {
            if (error)
                *error = Error { OSStatusErrorDomain, UnsupportedFileTypeError, subject + " is not audio that can be played (" + why + ")." };
            return false;
        };
        memory_ = std::move(memory);
        ffmpeg::silenceLog();
        format_.reset(avformat_alloc_context());
        if (!format_)
            return notAudio("out of memory");
        AVDictionary* rawOptions = nullptr;
        if (memory_) {
            constexpr int BufferSize = 64 * 1024;
            auto* buffer = static_cast<uint8_t*>(av_malloc(BufferSize));
            if (!buffer)
                return notAudio("out of memory");
            // The context is read-only (write flag 0) and reads and seeks through the MemorySource
            // static functions, which receive `memory_` as their opaque pointer.
            io_.reset(avio_alloc_context(buffer, BufferSize, 0, memory_.get(), MemorySource::read, nullptr, MemorySource::seek));
            if (!io_) {
                av_free(buffer);
                return notAudio("out of memory");
            }
            format_->pb = io_.get();
            // With this flag set, closing the format context leaves `pb` alone, so `io_` frees it
            // separately.
            format_->flags |= AVFMT_FLAG_CUSTOM_IO;
            // Data is one resource: it may not open others.
            av_dict_set(&rawOptions, "protocol_whitelist", "none", 0);
        } else {
            av_dict_set(&rawOptions, "protocol_whitelist", "file", 0);
        }
        ffmpeg::DictionaryPtr options(rawOptions);
        // avformat_open_input may free the context, so ownership leaves `format_` during the call
        // and is taken back only on success. The options dictionary makes the same trip because
        // the call can replace it with the entries it did not use.
        AVFormatContext* raw = format_.release();
        rawOptions = options.release();
        // For in-memory data the URL is empty, since `pb` is already set and supplies the bytes.
        int status = avformat_open_input(&raw, url.c_str(), nullptr, &rawOptions);
        options.reset(rawOptions);
        if (status < 0) // avformat_open_input frees the context on failure
            return notAudio(ffmpeg::describeError(status));
        format_.reset(raw);
        if ((status = avformat_find_stream_info(format_.get(), nullptr)) < 0)
            return notAudio(ffmpeg::describeError(status));
        const AVCodec* codec = nullptr;
        streamIndex_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (streamIndex_ == AVERROR_DECODER_NOT_FOUND)
            return notAudio("no decoder for its audio");
        if (streamIndex_ < 0)
            return notAudio("it has no audio stream");
        AVStream* stream = format_->streams[streamIndex_];
        codec_.reset(avcodec_alloc_context3(codec));
        if (!codec_ || avcodec_parameters_to_context(codec_.get(), stream->codecpar) < 0)
            return notAudio("its audio parameters are not usable");
        codec_->pkt_timebase = stream->time_base;
        if ((status = avcodec_open2(codec_.get(), codec, nullptr)) < 0)
            return notAudio(ffmpeg::describeError(status));
        if (codec_->sample_rate <= 0 || codec_->ch_layout.nb_channels <= 0)
            return notAudio("its sample rate or channels are unknown");
        output_.sampleRate = codec_->sample_rate;
        // Any channel count other than mono becomes stereo. A six-channel stream, for example, is
        // downmixed to two by the resampler.
        output_.channels = codec_->ch_layout.nb_channels == 1 ? 1 : 2;
        timeBase_ = av_q2d(stream->time_base);
        // `startPts_` is subtracted from frame timestamps and added to seek targets, so positions
        // count from the stream's first sample.
        startPts_ = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        // The stream's duration is in its time base, and the container's is the fallback in
        // AV_TIME_BASE units. For example, 441000 ticks at 1/44100 give 10 s. With neither,
        // `duration_` stays 0.
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            duration_ = static_cast<double>(stream->duration) * timeBase_;
        else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
            duration_ = static_cast<double>(format_->duration) / AV_TIME_BASE;
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!frame_ || !packet_)
            return notAudio("out of memory");
        // The first sound proves the stream decodes; it waits in `pending_` for the first read.
        if (decodeMore() != Decoded::Frames || pending_.empty())
            return notAudio("no sound could be decoded from it");
        return true;
    }

    AudioFormat format() const override { return output_; }
    double duration() const override { return duration_; }

    ReadResult read(float* samples, size_t frames) override
    {
        size_t done = 0;
        const auto channels = static_cast<size_t>(output_.channels);
        while (done < frames) {
            // `pendingOffset_` counts floats, so dividing by the channel count gives whole frames
            // still waiting.
            size_t available = (pending_.size() - pendingOffset_) / channels;
            if (available == 0) {
                pending_.clear();
                pendingOffset_ = 0;
                Decoded result = decodeMore();
                if (result == Decoded::Frames)
                    continue;
                if (done > 0)
                    break; // report what we have; the end or failure comes next read
                return { result == Decoded::End ? ReadStatus::End : ReadStatus::Failed, 0 };
            }
            size_t count = std::min(available, frames - done);
            std::copy_n(pending_.data() + pendingOffset_, count * channels, samples + done * channels);
            pendingOffset_ += count * channels;
            done += count;
        }
        // After any read, a later seek(0) must really seek, because the first decoded sound has
        // been consumed.
        atStart_ = false;
        return { ReadStatus::Frames, done };
    }

    bool seek(double seconds) override
    {
        seconds = std::isnan(seconds) ? 0.0 : std::max(0.0, seconds);
        if (duration_ > 0)
            seconds = std::min(seconds, duration_);
        // The shortcut applies only before the first read, when `pending_` still holds the sound
        // decoded by open.
        if (seconds == 0 && atStart_)
            return true; // the first sound is already waiting
        // A stream of unknown length can be asked for any time at all (even infinity);
        // beyond what a timestamp holds, the furthest it can seek to is its end.
        constexpr double FurthestTicks = 0x1p62;
        // With a time base of 1/44100 and 2.5 s, the target is startPts_ + 110250.
        // AVSEEK_FLAG_BACKWARD lands at or before it, and `skipUntil_` trims the samples in
        // between.
        double ticks = std::floor(seconds / timeBase_);
        auto target = startPts_ + (ticks < FurthestTicks ? static_cast<int64_t>(ticks) : static_cast<int64_t>(FurthestTicks));
        if (av_seek_frame(format_.get(), streamIndex_, target, AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        avcodec_flush_buffers(codec_.get());
        resampler_.reset(); // made again for the next frame, without old samples
        pending_.clear();
        pendingOffset_ = 0;
        // Clearing these lets a stream that had reached its end or flushed the codec decode again
        // from the new position.
        flushed_ = false;
        ended_ = false;
        decodeErrors_ = 0;
        skipUntil_ = seconds;
        atStart_ = false;
        return true;
    }

private:
    enum class Decoded { Frames, End, Failed };

    // Decodes until at least one frame of samples is pending, or the end, or a failure.
    Decoded decodeMore()
    {
        // Works as a loop over FFmpeg's send/receive protocol. A frame is taken when one is ready.
        // EAGAIN means the codec wants another packet. At the demuxer's end, a null packet flushes
        // the codec, and its final frames arrive before EOF.
        while (true) {
            if (ended_)
                return Decoded::End;
            int status = avcodec_receive_frame(codec_.get(), frame_.get());
            if (status == 0) {
                // `decodeErrors_` counts only consecutive failures: any decoded frame resets it,
                // so scattered damage never accumulates to Failed.
                decodeErrors_ = 0;
                bool produced = appendFrame();
                av_frame_unref(frame_.get());
                if (!resamplerUsable_)
                    return Decoded::Failed;
                if (produced)
                    return Decoded::Frames;
                // A frame that yields nothing, such as one wholly before a seek target, is skipped
                // and decoding continues.
                continue;
            }
            if (status == AVERROR_EOF) {
                ended_ = true;
                return Decoded::End;
            }
            if (status != AVERROR(EAGAIN)) {
                if (++decodeErrors_ > TolerableDecodeErrors)
                    return Decoded::Failed;
                continue;
            }
            if (flushed_) {
                ended_ = true;
                return Decoded::End;
            }
            status = av_read_frame(format_.get(), packet_.get());
            if (status == AVERROR_EOF) {
                avcodec_send_packet(codec_.get(), nullptr);
                flushed_ = true;
                continue;
            }
            if (status < 0)
                return Decoded::Failed;
            // Packets of other streams are dropped. A rejected packet of this stream is skipped
            // until the error count passes the tolerance.
            if (packet_->stream_index == streamIndex_) {
                if (avcodec_send_packet(codec_.get(), packet_.get()) < 0 && ++decodeErrors_ > TolerableDecodeErrors) {
                    av_packet_unref(packet_.get());
                    return Decoded::Failed;
                }
            }
            av_packet_unref(packet_.get());
        }
    }

    bool configureResampler(const AVFrame& frame)
    {
        AVChannelLayout in {};
        // A layout of unspecified order gets the default layout for its channel count so that the
        // resampler can map channels to the output.
        if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&in, frame.ch_layout.nb_channels);
        else if (av_channel_layout_copy(&in, &frame.ch_layout) < 0)
            return false;
        AVChannelLayout out {};
        av_channel_layout_default(&out, output_.channels);
        SwrContext* raw = nullptr;
        int status = swr_alloc_set_opts2(&raw, &out, AV_SAMPLE_FMT_FLT, output_.sampleRate,
            &in, static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
        resampler_.reset(raw);
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
        if (status < 0 || swr_init(resampler_.get()) < 0) {
            resampler_.reset();
            return false;
        }
        // These values are kept so that appendFrame builds a new resampler only when a frame's
        // format, rate or channel count differs from the last one.
        inFormat_ = frame.format;
        inRate_ = frame.sample_rate;
        inChannels_ = frame.ch_layout.nb_channels;
        return true;
    }

    // Converts the decoded frame and appends what lies at or after `skipUntil_`.
    bool appendFrame()
    {
        const AVFrame& frame = *frame_;
        if (frame.nb_samples <= 0)
            return false;
        if (!resampler_ || frame.format != inFormat_ || frame.sample_rate != inRate_ || frame.ch_layout.nb_channels != inChannels_) {
            if (!configureResampler(frame)) {
                // This flag makes decodeMore return Failed right after the frame.
                resamplerUsable_ = false;
                return false;
            }
        }
        const auto channels = static_cast<size_t>(output_.channels);
        // This gives an upper bound for the output including samples the resampler buffered;
        // `count` is how many it actually wrote.
        int capacity = swr_get_out_samples(resampler_.get(), frame.nb_samples);
        if (capacity <= 0)
            return false;
        std::vector<float> converted(static_cast<size_t>(capacity) * channels);
        auto* out = reinterpret_cast<uint8_t*>(converted.data());
        int count = swr_convert(resampler_.get(), &out, capacity, const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
        if (count <= 0)
            return false;
        size_t skip = 0;
        // Trimming needs the frame's start time. For example, with the target at 2.5 s, a frame
        // starting at 2.49 s and a 44100 rate, lead is 441; of 1024 converted frames, 441 are
        // skipped and 583 appended.
        if (skipUntil_ && frame.best_effort_timestamp != AV_NOPTS_VALUE) {
            double start = static_cast<double>(frame.best_effort_timestamp - startPts_) * timeBase_;
            double lead = (*skipUntil_ - start) * output_.sampleRate;
            // `skipUntil_` stays set here, so the next frame is tested too.
            if (lead >= count)
                return false; // wholly before the target
            if (lead > 0)
                skip = static_cast<size_t>(lead);
        }
        // A frame without a timestamp ends trimming with nothing cut.
        skipUntil_.reset();
        pending_.insert(pending_.end(), converted.begin() + static_cast<std::ptrdiff_t>(skip * channels),
            converted.begin() + static_cast<std::ptrdiff_t>(count) * static_cast<std::ptrdiff_t>(channels));
        return true;
    }

    // Members are destroyed in reverse order, so the bytes outlive `io_` and `format_`, which read
    // them.
    std::unique_ptr<MemorySource> memory_;
    ffmpeg::IoContextPtr io_;
    // Declared after `io_` so it closes first: it reads through it until then.
    ffmpeg::FormatContextPtr format_;
    ffmpeg::CodecContextPtr codec_;
    ffmpeg::FramePtr frame_;
    ffmpeg::PacketPtr packet_;
    ffmpeg::ResamplerPtr resampler_;
    int inFormat_ = -1;
    int inRate_ = 0;
    int inChannels_ = 0;
    bool resamplerUsable_ = true;
    int streamIndex_ = -1;
    AudioFormat output_;
    double timeBase_ = 0;
    int64_t startPts_ = 0;
    double duration_ = 0;
    // Interleaved output samples waiting for read. `pendingOffset_` marks how many floats have
    // already been copied out.
    std::vector<float> pending_;
    size_t pendingOffset_ = 0;
    std::optional<double> skipUntil_;
    bool flushed_ = false;
    bool ended_ = false;
    bool atStart_ = true;
    int decodeErrors_ = 0;
};

std::string fileName(const std::string& path)
{
    // For example, "/a/b/x.m4a" gives "x.m4a", a path without a slash is returned whole, and one
    // ending in a slash gives "".
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::unique_ptr<AudioDecoder> AudioDecoder::openFile(const std::string& path, Error* error)
{
    struct stat info {};
    // stat runs before FFmpeg so a missing or unreadable file reports the system's reason; an
    // empty path counts as ENOENT.
    if (path.empty() || stat(path.c_str(), &info) != 0) {
        int code = path.empty() ? ENOENT : errno;
        if (error)
            *error = Error::posix(code, "The file \"" + fileName(path) + "\" could not be opened: " + std::strerror(code) + ".");
        return nullptr;
    }
    // Directories, devices and pipes are refused before FFmpeg could block on them or misread
    // them.
    if (!S_ISREG(info.st_mode)) {
        if (error)
            *error = Error { OSStatusErrorDomain, UnsupportedFileTypeError, "The file \"" + fileName(path) + "\" is not audio that can be played (it is not a regular file)." };
        return nullptr;
    }
    auto decoder = std::make_unique<FfmpegDecoder>();
    // "file:" keeps a path that looks like another protocol's URL a path.
    if (!decoder->open("file:" + path, nullptr, "The file \"" + fileName(path) + "\"", error))
        return nullptr;
    return decoder;
}

std::unique_ptr<AudioDecoder> AudioDecoder::openData(std::shared_ptr<const Data> data, Error* error)
{
    // Null or empty data is refused without FFmpeg.
    if (!data || data->empty()) {
        if (error)
            *error = Error { OSStatusErrorDomain, UnspecifiedError, "The data is not audio that can be played (it is empty)." };
        return nullptr;
    }
    auto memory = std::make_unique<MemorySource>();
    // The decoder shares ownership of the bytes, so they stay valid for as long as it reads them.
    memory->data = std::move(data);
    auto decoder = std::make_unique<FfmpegDecoder>();
    if (!decoder->open("", std::move(memory), "The data", error))
        return nullptr;
    return decoder;
}

} // namespace platform
