/*
 * Turns an FFmpeg error code into FFmpeg's own text through av_strerror, using a zeroed buffer.
 */
#include "platform/ffmpeg/FfmpegError.h"

extern "C" {
#include <libavutil/error.h>
}

namespace platform::ffmpeg {

std::string describeError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace platform::ffmpeg
