// Image files made at test time with ffmpeg, and ways to read back what a test wrote.
#pragma once

#include "platform/foundation/Data.h"

#include <chrono>
#include <functional>
#include <string>

namespace velmarin::testing {

// Writes one frame of an ffmpeg lavfi source (e.g. "color=c=gray:s=64x48") to `path`,
// in the format its extension names; `extra` goes before the output name. Fails the
// test where ffmpeg does.
void makeImage(const std::string& path, const std::string& source, const std::string& extra = "");

struct ImageInfo {
    int width = 0;
    int height = 0;
    std::string format;
};
// What GdkPixbuf reads from a file's header; width 0 where it reads none.
ImageInfo imageInfo(const std::string& path);

// The pixel at x, y of a decoded file as straight RGBA (alpha 255 where the file has none).
struct Rgba {
    int red, green, blue, alpha;
};
Rgba pixelOfFile(const std::string& path, int x, int y);

// Runs `work`; where it has not returned within `limit`, reports the test as failed and
// ends the program, so that a call that hangs fails the run instead of stopping it.
void withWatchdog(std::chrono::seconds limit, const std::string& what, const std::function<void()>& work);

// A GIF made from a few frames of an ffmpeg source, and the offset just past its first
// frame (so a test can cut it there).
struct AnimatedGif {
    std::string contents;
    size_t firstFrameEnd = 0;
};
AnimatedGif makeAnimatedGif(const std::string& folder, const std::string& source);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);

} // namespace velmarin::testing
