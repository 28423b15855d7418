#include "platform/ffmpeg/FfmpegLog.h"

#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace platform::ffmpeg {

void silenceLog()
{
    static std::once_flag silenced;
    // Left alone where someone chose a level on purpose (a debugging session).
    std::call_once(silenced, [] {
        if (av_log_get_level() == AV_LOG_INFO)
            av_log_set_level(AV_LOG_QUIET);
    });
}

} // namespace platform::ffmpeg
