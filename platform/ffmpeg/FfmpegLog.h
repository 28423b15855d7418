// FFmpeg writes its own diagnostics to standard error (malformed input, encoder
// statistics). The native part writes no log of its own, so every FFmpeg backend calls
// this before its first use of the library; failures still arrive as platform::Error.
//
// Thread contract: any thread; the first call decides, later ones do nothing.
#pragma once

namespace platform::ffmpeg {

void silenceLog();

} // namespace platform::ffmpeg
