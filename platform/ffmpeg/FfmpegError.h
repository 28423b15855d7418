// FFmpeg's own text for one of its error codes, for the description of the
// platform::Error a backend makes from it.
//
// Thread contract: any thread.
#pragma once

#include <string>

namespace platform::ffmpeg {

std::string describeError(int code);

} // namespace platform::ffmpeg
