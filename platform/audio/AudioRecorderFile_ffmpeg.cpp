/*
 * Encodes interleaved float blocks as AAC with FFmpeg into a fragmented .m4a, then rewrites it in
 * the plain layout once it is finished. `open` sets up the encoder, the "ipod" muxer, the file,
 * its fragmented header and one reusable planar frame, and `create` discards the file if any of
 * those steps fails. `encode` de-interleaves a block into that frame, and `send` drains every
 * ready packet into the muxer. `finish`, also run by the destructor, flushes the encoder, writes
 * the trailer, closes the file and rewrites it; once `failed_` or `finished_` is set, later work
 * is blocked.
 */
#include "platform/audio/AudioRecorderFile.h"

#include "platform/ffmpeg/FfmpegError.h"
#include "platform/ffmpeg/FfmpegLog.h"
#include "platform/ffmpeg/FfmpegOwners.h"

#include "platform/audio/CaptureSource.h"
#include "platform/foundation/FileManager.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform {
namespace {

Error encoderError(const std::string& what, int code)
{
    return Error { AudioErrorDomain, code, what + ": " + ffmpeg::describeError(code) };
}

class FfmpegRecorderFile final : public AudioRecorderFile {
public:
    // Completes a file dropped without `finish`; after `finish` or `discard` it does nothing.
    ~FfmpegRecorderFile() override { finish(); }

    bool open(const std::string& path, const AudioRecorderFormat& format, double fragmentSeconds, Error* error)
    {
        path_ = path;
        auto report = [&](Error e) {
            if (error)
                *error = std::move(e);
            return false;
        };
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec)
            return report(Error { AudioErrorDomain, AVERROR_ENCODER_NOT_FOUND, "No AAC encoder is available." });
        codec_.reset(avcodec_alloc_context3(codec));
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!codec_ || !frame_ || !packet_)
            return report(encoderError("The AAC encoder could not be set up", AVERROR(ENOMEM)));
        codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        codec_->sample_rate = format.sampleRate;
        codec_->bit_rate = format.bitRate;
        codec_->time_base = AVRational { 1, format.sampleRate };
        av_channel_layout_default(&codec_->ch_layout, format.channels);

        AVFormatContext* raw = nullptr;
        // "ipod" is the MPEG-4 muxer with the M4A brand that players expect of .m4a.
        int result = avformat_alloc_output_context2(&raw, nullptr, "ipod", path.c_str());
        if (result < 0 || !raw)
            return report(encoderError("The recording container could not be set up", result));
        muxer_.reset(raw);
        // MPEG-4 keeps the AAC configuration in the stream header, and the flag must be set before
        // `avcodec_open2`.
        if (muxer_->oformat->flags & AVFMT_GLOBALHEADER)
            codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if ((result = avcodec_open2(codec_.get(), codec, nullptr)) < 0)
            return report(encoderError("The AAC encoder refused the recording format", result));

        AVStream* stream = avformat_new_stream(muxer_.get(), nullptr);
        if (!stream || avcodec_parameters_from_context(stream->codecpar, codec_.get()) < 0)
            return report(encoderError("The recording stream could not be set up", AVERROR(ENOMEM)));
        // The muxer may change this in `avformat_write_header`, hence the rescale in `send`.
        stream->time_base = codec_->time_base;
        stream_ = stream;

        // A result from -4095 to -1 is a negated errno and is passed on as it is (-2 as ENOENT);
        // any other failure counts as EIO.
        if ((result = avio_open(&muxer_->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
            // A caches folder that could not be made shows here only as ENOENT.
            int posix = reasonFileCouldNotBeMade(path, result < 0 && result > -4096 ? -result : EIO);
            return report(Error::posix(posix, "The recording file " + path + " could not be made: " + std::strerror(posix)));
        }
        // Past this point `discard` removes the file.
        fileCreated_ = true;
        AVDictionary* rawOptions = nullptr;
        // Short fragments, written out as they complete, keep an interrupted recording
        // playable up to a moment before the end.
        av_dict_set(&rawOptions, "movflags", "empty_moov+default_base_moof", 0);
        // In microseconds: 0.25 s gives 250000.
        av_dict_set_int(&rawOptions, "frag_duration", static_cast<int64_t>(fragmentSeconds * 1e6), 0);
        av_dict_set(&rawOptions, "flush_packets", "1", 0);
        ffmpeg::DictionaryPtr options(rawOptions);
        // `avformat_write_header` may replace the dictionary with its unused options; taking it
        // back frees whichever one remains.
        AVDictionary* pass = options.release();
        result = avformat_write_header(muxer_.get(), &pass);
        options.reset(pass);
        if (result < 0)
            return report(encoderError("The recording file could not be started", result));
        headerWritten_ = true;

        frame_->format = codec_->sample_fmt;
        // Allocated at the full frame size and reused for every block; a short block only lowers
        // `nb_samples`.
        frame_->nb_samples = codec_->frame_size;
        frame_->sample_rate = codec_->sample_rate;
        av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout);
        if ((result = av_frame_get_buffer(frame_.get(), 0)) < 0)
            return report(encoderError("The recording buffer could not be made", result));
        return true;
    }

    int frameSize() const override { return codec_->frame_size; }

    bool encode(const float* samples, int frames) override
    {
        // Takes 1 to `frameSize()` frames, and nothing after a failure, `finish` or a short block.
        if (failed_ || finished_ || frames <= 0 || frames > codec_->frame_size || lastFrameSent_)
            return false;
        // Gives the frame its own buffer if the encoder still shares the last one.
        if (av_frame_make_writable(frame_.get()) < 0)
            return markFailed();
        const int channels = codec_->ch_layout.nb_channels;
        // A short block ends the stream; the encoder pads it and the file says where the
        // sound really ends.
        lastFrameSent_ = frames < codec_->frame_size;
        frame_->nb_samples = frames;
        // In stereo, L0 R0 L1 R1 become plane 0 = L0 L1 and plane 1 = R0 R1; R1 is at 1 * 2 + 1 =
        // 3.
        for (int c = 0; c < channels; ++c) {
            auto* plane = reinterpret_cast<float*>(frame_->data[c]);
            for (int i = 0; i < frames; ++i)
                plane[i] = samples[i * channels + c];
        }
        // Counts the frames sent so far: after two 1024-frame blocks, the next starts at 2048.
        frame_->pts = nextPts_;
        nextPts_ += frames;
        return send(frame_.get());
    }

    bool finish() override
    {
        // A repeat reports only whether a failure was marked.
        if (finished_)
            return !failed_;
        finished_ = true;
        if (!headerWritten_)
            return false;
        // `finished_` is lifted for one call so `encode` takes a single silent frame, which, being
        // short, also ends the stream.
        if (!failed_ && nextPts_ == 0) {
            const std::vector<float> silence(static_cast<size_t>(codec_->ch_layout.nb_channels), 0.0f);
            finished_ = false;
            encode(silence.data(), 1);
            finished_ = true;
        }
        // A null frame drains the encoder; `send` writes what it still holds until end of stream.
        if (!failed_)
            send(nullptr);
        // The trailer completes the index even after a failure, so what was written plays.
        bool ok = av_write_trailer(muxer_.get()) >= 0 && !failed_;
        avio_closep(&muxer_->pb);
        // The rewrite's outcome does not change the result; where it fails, the fragmented file
        // stays.
        if (nextPts_ > 0)
            rewriteRecordingAsProgressive(path_);
        return ok;
    }

    void discard() override
    {
        // A finished file is kept.
        if (finished_)
            return;
        finished_ = true;
        muxer_.reset();
        // Only a file this object opened is removed.
        if (fileCreated_)
            std::remove(path_.c_str());
    }

private:
    bool markFailed()
    {
        failed_ = true;
        return false;
    }

    bool send(AVFrame* frame)
    {
        if (avcodec_send_frame(codec_.get(), frame) < 0)
            return markFailed();
        for (;;) {
            int result = avcodec_receive_packet(codec_.get(), packet_.get());
            // EAGAIN means the encoder wants input, and EOF means it is drained; either way each
            // ready packet has been written.
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return true;
            if (result < 0)
                return markFailed();
            av_packet_rescale_ts(packet_.get(), codec_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            if (av_interleaved_write_frame(muxer_.get(), packet_.get()) < 0)
                return markFailed();
        }
    }

    std::string path_;
    ffmpeg::CodecContextPtr codec_;
    ffmpeg::FramePtr frame_;
    ffmpeg::PacketPtr packet_;
    ffmpeg::OutputContextPtr muxer_;
    AVStream* stream_ = nullptr;
    int64_t nextPts_ = 0;
    bool headerWritten_ = false;
    // Sticky: `encode` then refuses, and `finish` skips the flush and returns false.
    bool failed_ = false;
    bool finished_ = false;
    // Set by a short block; nothing may follow it.
    bool lastFrameSent_ = false;
    bool fileCreated_ = false;
};

} // namespace

std::unique_ptr<AudioRecorderFile> AudioRecorderFile::create(const std::string& path, const AudioRecorderFormat& format, Error* error,
    double fragmentSeconds)
{
    ffmpeg::silenceLog();
    auto file = std::make_unique<FfmpegRecorderFile>();
    if (!file->open(path, format, fragmentSeconds, error)) {
        // A recording that cannot begin leaves no file behind.
        file->discard();
        return nullptr;
    }
    return file;
}

} // namespace platform
