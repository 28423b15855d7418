// Small videos made with the ffmpeg command once per test program, and helpers to look at
// the frames the backend hands out.
#pragma once

#include "platform/graphics/FrameImage.h"
#include "platform/video/Asset.h"
#include "support/TemporaryFolder.h"

#include <array>
#include <cstdint>
#include <string>

namespace velmarin::testing {

struct VideoFixtures {
    // 640 x 360, 3 s at 25 fps: red, then green, then blue, one second each, with key
    // frames at 0 s and 2 s only, so a frame at 1.5 s that is red came from the key frame.
    std::string segments;
    // The same with the index before the media data, for cutting and corrupting the data.
    std::string segmentsIndexFirst;
    // 64 x 48: top left red, right half blue, bottom left green; plain, and with the
    // display matrices that `rotate=90`, `rotate=180` and `rotate=270` write.
    std::string quadrants;
    std::string quadrantsTurned90;
    std::string quadrantsTurned180;
    std::string quadrantsTurned270;
    // 320 x 240 stored, pixels twice as wide as high.
    std::string widePixels;
    // `segments` as Matroska written to a pipe, which leaves the duration out.
    std::string withoutDuration;

    static const VideoFixtures& shared();
    TemporaryFolder folder;

private:
    VideoFixtures();
};

using Rgb = std::array<int, 3>;
inline constexpr Rgb Red { 255, 0, 0 };
inline constexpr Rgb Green { 0, 255, 0 };
inline constexpr Rgb Blue { 0, 0, 255 };

// The pixel at a fraction of the frame's width and height.
Rgb pixelAt(const platform::FrameImage& frame, double fx, double fy);
bool isNear(const Rgb& actual, const Rgb& expected);
std::string describe(const Rgb& rgb);
// Copies `source` to `name` in `folder`, returns the new path.
std::string copyFile(const std::string& source, const TemporaryFolder& folder, const std::string& name);
std::string readFile(const std::string& path);

platform::Url fileURL(const std::string& path);
platform::MediaTime seconds(double value);

} // namespace velmarin::testing
