// The last step of a finished recording: the fragmented file, which survives an interrupted
// process, is copied packet for packet into a plain MPEG-4 audio file with its index at
// the front and its duration in the header, as every player reads it. The copy replaces
// the original by a rename, so the file is always one or the other, whole.
#include "platform/audio/AudioRecorderFile.h"

#include "platform/ffmpeg/FfmpegOwners.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <cstdio>
#include <memory>

namespace platform {
namespace {

bool copyPackets(const std::string& from, const std::string& to)
{
    AVFormatContext* rawInput = nullptr;
    if (avformat_open_input(&rawInput, from.c_str(), nullptr, nullptr) < 0)
        return false;
    ffmpeg::FormatContextPtr input(rawInput);
    if (avformat_find_stream_info(input.get(), nullptr) < 0 || input->nb_streams != 1)
        return false;

    AVFormatContext* rawOutput = nullptr;
    if (avformat_alloc_output_context2(&rawOutput, nullptr, "ipod", to.c_str()) < 0 || !rawOutput)
        return false;
    ffmpeg::OutputContextPtr output(rawOutput);
    AVStream* in = input->streams[0];
    AVStream* out = avformat_new_stream(output.get(), nullptr);
    if (!out || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0)
        return false;
    out->codecpar->codec_tag = 0;
    out->time_base = in->time_base;
    if (avio_open(&output->pb, to.c_str(), AVIO_FLAG_WRITE) < 0)
        return false;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "faststart", 0);
    int result = avformat_write_header(output.get(), &options);
    av_dict_free(&options);
    if (result < 0)
        return false;

    ffmpeg::PacketPtr packet(av_packet_alloc());
    if (!packet)
        return false;
    while ((result = av_read_frame(input.get(), packet.get())) >= 0) {
        av_packet_rescale_ts(packet.get(), in->time_base, out->time_base);
        packet->stream_index = 0;
        packet->pos = -1;
        if (av_interleaved_write_frame(output.get(), packet.get()) < 0)
            return false;
    }
    if (result != AVERROR_EOF)
        return false;
    return av_write_trailer(output.get()) >= 0;
}

} // namespace

bool rewriteRecordingAsProgressive(const std::string& path)
{
    // Beside the recording, hidden, and still ending in .m4a for the muxer.
    auto slash = path.rfind('/');
    std::string rewritten = path.substr(0, slash + 1) + "." + path.substr(slash + 1);
    if (!copyPackets(path, rewritten) || std::rename(rewritten.c_str(), path.c_str()) != 0) {
        // The fragmented file stays as it is: complete, and playable by FFmpeg and the
        // common players.
        std::remove(rewritten.c_str());
        return false;
    }
    return true;
}

} // namespace platform
