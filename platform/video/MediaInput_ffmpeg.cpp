#include "platform/video/MediaInput_ffmpeg.h"
#include "platform/ffmpeg/FfmpegError.h"
#include "platform/ffmpeg/FfmpegLog.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::ffmpeg {
namespace {

constexpr const char* LocalProtocols = "file";
constexpr const char* RemoteProtocols = "http,https,tcp,tls";
// Single-file containers only: no playlists (hls, dash), concat scripts or image
// sequences, which would open further files or hosts named by the input.
constexpr const char* AllowedContainers = "mov,matroska,webm,avi,flv,mpegts,mpeg,ogg,asf";
constexpr int LocalReadSize = 64 * 1024;

bool isFileSystemError(int averror)
{
    switch (averror) {
    case AVERROR(ENOENT):
    case AVERROR(EACCES):
    case AVERROR(EISDIR):
    case AVERROR(ENOTDIR):
    case AVERROR(EPERM):
    case AVERROR(ELOOP):
    case AVERROR(ENAMETOOLONG):
        return true;
    default:
        return false;
    }
}

} // namespace

Error mediaError(AssetErrorCode code, std::string description)
{
    return Error { AssetErrorDomain, code, std::move(description) };
}

Error mediaError(int averror, const std::string& prefix)
{
    if (averror == AVERROR_EXIT)
        return mediaError(AssetErrorUnknown, prefix + ": reading the video took too long");
    if (isFileSystemError(averror))
        return Error::posix(AVUNERROR(averror), prefix + ": " + describeError(averror));
    auto code = averror == AVERROR_INVALIDDATA || averror == AVERROR(EINVAL) ? AssetErrorFileFormatNotRecognized
        : averror == AVERROR_DECODER_NOT_FOUND                              ? AssetErrorDecoderNotFound
                                                                            : AssetErrorUnknown;
    return mediaError(code, prefix + ": " + describeError(averror));
}

MediaInput::MediaInput(const MediaLimits& limits)
    : limits_(limits)
{
    startRequest();
}

void MediaInput::startRequest()
{
    deadline_ = std::chrono::steady_clock::now() + limits_.requestTimeout;
}

bool MediaInput::pastDeadline() const
{
    return std::chrono::steady_clock::now() >= deadline_;
}

int MediaInput::interruptCallback(void* opaque)
{
    return static_cast<const MediaInput*>(opaque)->pastDeadline() ? 1 : 0;
}

// FFmpeg's file protocol opens the path with a blocking open, before the interrupt
// callback can act: a FIFO without a writer would hold the caller for good. The file is
// opened here instead, as a regular file only, and FFmpeg reads that descriptor.
bool MediaInput::openLocalFile(const std::string& path, Error* error)
{
    int failure = 0;
    file_ = openRegularFileForReading(path, failure);
    if (!file_) {
        if (error) {
            *error = failure == ENOTSUP
                ? Error::posix(failure, "The video could not be opened: it is not a regular file")
                : Error::posix(failure, "The video could not be opened: " + std::string(std::strerror(failure)));
        }
        return false;
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(LocalReadSize));
    if (buffer)
        io_.reset(avio_alloc_context(buffer, LocalReadSize, 0, this, &MediaInput::readLocalFile, nullptr,
            &MediaInput::seekLocalFile));
    if (!io_) {
        av_free(buffer);
        if (error)
            *error = mediaError(AVERROR(ENOMEM), "The video could not be opened");
        return false;
    }
    return true;
}

int MediaInput::readLocalFile(void* opaque, uint8_t* buffer, int size)
{
    int fd = static_cast<MediaInput*>(opaque)->file_.get();
    for (;;) {
        ssize_t n = ::read(fd, buffer, static_cast<size_t>(size));
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0)
            return AVERROR_EOF;
        if (errno != EINTR)
            return AVERROR(errno);
    }
}

int64_t MediaInput::seekLocalFile(void* opaque, int64_t offset, int whence)
{
    int fd = static_cast<MediaInput*>(opaque)->file_.get();
    if (whence & AVSEEK_SIZE) {
        struct stat st;
        return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
    }
    off_t position = lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : static_cast<int64_t>(position);
}

std::unique_ptr<MediaInput> MediaInput::open(MediaLocation kind, const std::string& location,
    const MediaLimits& limits, Error* error)
{
    auto fail = [&](Error e) -> std::unique_ptr<MediaInput> {
        if (error)
            *error = std::move(e);
        return nullptr;
    };

    if (kind == MediaLocation::Remote) {
        // Sets up the TLS library once, before any thread opens a connection.
        static std::once_flag networkReady;
        std::call_once(networkReady, [] { avformat_network_init(); });
    }

    std::unique_ptr<MediaInput> input(new MediaInput(limits));
    Error openFailure;
    if (kind == MediaLocation::LocalFile && !input->openLocalFile(location, &openFailure))
        return fail(std::move(openFailure));
    silenceLog();
    AVFormatContext* context = avformat_alloc_context();
    if (!context)
        return fail(mediaError(AVERROR(ENOMEM), "The video could not be opened"));
    context->interrupt_callback = { &MediaInput::interruptCallback, input.get() };
    context->pb = input->io_.get();

    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", kind == MediaLocation::LocalFile ? LocalProtocols : RemoteProtocols, 0);
    av_dict_set(&options, "format_whitelist", AllowedContainers, 0);

    // The "file:" prefix keeps a path with a colon from being read as a protocol name; a
    // local file is read through `pb`, the name only helps to guess the container.
    std::string target = kind == MediaLocation::LocalFile ? "file:" + location : location;
    // On failure avformat_open_input frees the context itself; the options it leaves are ours.
    int result = avformat_open_input(&context, target.c_str(), nullptr, &options);
    DictionaryPtr leftOptions(options);
    if (result < 0) {
        // FFmpeg refuses a container or a protocol outside the allow-lists with EINVAL.
        if (result == AVERROR(EINVAL))
            return fail(mediaError(AssetErrorFileFormatNotRecognized,
                "The video could not be opened: its container format or location is not supported"));
        return fail(mediaError(result, "The video could not be opened"));
    }
    input->format_.reset(context);

    // Containers such as MP4 describe their streams and duration in the header; probing
    // by decoding is only needed where they don't.
    int stream = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodecParameters* parameters = stream >= 0 ? context->streams[stream]->codecpar : nullptr;
    bool described = parameters && parameters->codec_id != AV_CODEC_ID_NONE && parameters->width > 0
        && parameters->height > 0 && context->duration != AV_NOPTS_VALUE;
    if (!described) {
        // Probing decodes frames too, so its decoders get the same pixel limit.
        std::vector<AVDictionary*> decoderOptions(context->nb_streams, nullptr);
        for (unsigned i = 0; i < context->nb_streams; ++i) {
            av_dict_set_int(&decoderOptions[i], "max_pixels", limits.maximumPixels, 0);
            av_dict_set(&decoderOptions[i], "threads", "1", 0);
        }
        result = avformat_find_stream_info(context, decoderOptions.data());
        for (auto* options : decoderOptions)
            av_dict_free(&options);
        if (result < 0)
            return fail(mediaError(result, "The video could not be read"));
        stream = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    }
    input->videoStream_ = stream >= 0 ? stream : -1;
    return input;
}

} // namespace platform::ffmpeg
