// Small videos made with the ffmpeg command once per test program, and helpers to look at
// the frames the backend hands out.
#pragma once

#include "platform/graphics/FrameImage.h"
#include "platform/video/Asset.h"
#include "support/TemporaryFolder.h"

#include <array>
#include <map>
#include <cstdint>
#include <string>

namespace velmarin::testing {

// Each video is made on first use and kept for the test program's life; every test runs
// as a program of its own, so this makes only what a test needs.
class VideoFixtures {
public:
    static VideoFixtures& shared();

    // 640 x 360, 3 s at 25 fps: red, then green, then blue, one second each, with key
    // frames at 0 s and 2 s only, so a frame at 1.5 s that is red came from the key frame.
    const std::string& segments();
    // The same with the index before the media data, for cutting and corrupting the data.
    const std::string& segmentsIndexFirst();
    // 640 x 360, 3 s of FFmpeg's moving test pattern (about 250 KB), key frames at 0 s and
    // 2 s, index at the end: big enough that reading it over HTTP takes range requests.
    const std::string& busy();
    // 64 x 48: top left red, right half blue, bottom left green; plain, and with the
    // display matrix that `rotate=<degrees>` writes.
    const std::string& quadrants();
    const std::string& quadrantsTurned(int degrees);
    // 320 x 240 stored, pixels twice as wide as high.
    const std::string& widePixels();
    // `segments` as Matroska written to a pipe, which leaves the duration out.
    const std::string& withoutDuration();
    // H.264 with B-frames in MPEG-TS, 320 x 180 at 25 fps, one colour a second in the order
    // of `rainbow`: 4 s with a single key frame (the interval is 250 frames), and 7 s with
    // a key frame at each second. In TS a frame's decode time comes before its display time.
    const std::string& oneKeyFrameTs();
    const std::string& keyFrameEachSecondTs();
    // The 7 s stream as it is, in MP4.
    const std::string& keyFrameEachSecondMp4();

private:
    VideoFixtures() = default;
    // Runs ffmpeg with `arguments` followed by the output path, once per name.
    const std::string& made(const std::string& name, const std::string& arguments, const std::string& redirect = "");

    TemporaryFolder folder_;
    std::map<std::string, std::string> made_;
};

using Rgb = std::array<int, 3>;
inline constexpr Rgb Red { 255, 0, 0 };
inline constexpr Rgb Green { 0, 255, 0 };
inline constexpr Rgb Blue { 0, 0, 255 };
inline constexpr Rgb rainbow[] = { Red, Green, Blue, { 255, 255, 0 }, { 0, 255, 255 }, { 255, 0, 255 }, { 255, 255, 255 } };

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
