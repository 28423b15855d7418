/*
 * Makes each fixture video by running the ffmpeg command through runCommand into one temporary
 * folder, and keeps its path under its file name so a later call returns the same string without
 * running ffmpeg again. A fixture made from another one calls that one first, so its source exists
 * before ffmpeg reads it. The free functions below sample pixels from frames, compare and print
 * colours, read and copy files, and turn paths and seconds into the platform's URL and time types.
 */
#include "VideoFixtures.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velmarin::testing {
namespace {

// `target` ends the command line: the output file, or a redirection of standard output.
void make(const std::string& arguments, const std::string& target)
{
    // Messages go to the pipe we read, never into a redirected output.
    std::string command = "ffmpeg -nostdin -hide_banner -v error -y " + arguments + " 2>&1 " + target;
    std::string output;
    // A non-zero exit throws with the whole command and ffmpeg's messages, so a test fails at the
    // fixture and not later on a missing file.
    if (runCommand(command, &output) != 0)
        throw std::runtime_error("ffmpeg failed: " + command + "\n" + output);
}

// For example colour("red", "640x360", 1) gives "-f lavfi -i color=red:s=640x360:r=25:d=1 ". The
// trailing space lets inputs be joined one after another.
std::string colour(const char* name, const char* size, double seconds)
{
    std::ostringstream s;
    s << "-f lavfi -i color=" << name << ":s=" << size << ":r=25:d=" << seconds << " ";
    return s.str();
}

} // namespace

VideoFixtures& VideoFixtures::shared()
{
    // Made on the first call, and its folder lasts until the program ends.
    static VideoFixtures fixtures;
    return fixtures;
}

// The returned references point into the std::map, whose entries stay where they are, so they
// remain valid as more fixtures are added.
const std::string& VideoFixtures::made(const std::string& name, const std::string& arguments, const std::string& redirect)
{
    auto found = made_.find(name);
    if (found != made_.end())
        return found->second;
    std::string path = folder_.file(name);
    // `redirect` goes just before the quoted path, so " >" turns the path into the target of
    // standard output instead of an output argument.
    make(arguments, redirect + "'" + path + "'");
    // Stored only after ffmpeg succeeded; a throw leaves no entry, so the next call runs ffmpeg
    // again.
    return made_[name] = path;
}

namespace {
const std::string X264 = "-c:v libx264 -pix_fmt yuv420p -preset veryfast ";
}

const std::string& VideoFixtures::segments()
{
    // Three one-second colours joined into one 3 s stream. -g 50 at 25 fps with scene cuts off
    // puts a key frame every 50 frames: 0 s and 2 s.
    return made("segments.mp4", colour("red", "640x360", 1) + colour("lime", "640x360", 1) + colour("blue", "640x360", 1)
            + "-filter_complex '[0][1][2]concat=n=3:v=1:a=0' " + X264 + "-g 50 -keyint_min 50 -sc_threshold 0");
}

const std::string& VideoFixtures::segmentsIndexFirst()
{
    // Stream copy keeps the coded frames, and faststart moves the index before the media data.
    return made("segments-index-first.mp4", "-i '" + segments() + "' -c copy -movflags +faststart");
}

const std::string& VideoFixtures::busy()
{
    return made("busy.mp4", "-f lavfi -i testsrc2=s=640x360:r=25:d=3 " + X264 + "-g 50 -keyint_min 50 -sc_threshold 0");
}

const std::string& VideoFixtures::quadrants()
{
    // Over red, the first box fills the right half (x 32 to 64) blue, and the second fills the
    // bottom left quarter (x 0 to 32, y 24 to 48) green.
    return made("quadrants.mp4", colour("red", "64x48", 1)
            + "-vf drawbox=x=32:y=0:w=32:h=48:color=blue:t=fill,drawbox=x=0:y=24:w=32:h=24:color=lime:t=fill " + X264);
}

const std::string& VideoFixtures::quadrantsTurned(int degrees)
{
    std::string turn = std::to_string(degrees);
    // Each angle gets its own file name, so each angle is made and cached on its own.
    return made("quadrants-" + turn + ".mp4", "-i '" + quadrants() + "' -c copy -metadata:s:v:0 rotate=" + turn);
}

const std::string& VideoFixtures::widePixels()
{
    // setsar=2 marks the sample aspect ratio as 2:1 and leaves the stored 320 x 240 as it is.
    return made("wide-pixels.mp4", colour("red", "320x240", 1) + "-vf setsar=2 " + X264);
}

const std::string& VideoFixtures::withoutDuration()
{
    // pipe:1 is standard output, and " >" redirects it into the path.
    return made("without-duration.mkv", "-i '" + segments() + "' -c copy -f matroska pipe:1", " >");
}

namespace {
// `seconds` seconds of `rainbow`, one colour a second, as H.264 with up to 3 B-frames.
std::string rainbowClip(int seconds, int keyFrameInterval)
{
    // Seven names in the order of `rainbow`, so `seconds` must be at most 7.
    static const char* names[] = { "red", "lime", "blue", "yellow", "cyan", "magenta", "white" };
    std::string inputs, joined;
    for (int i = 0; i < seconds; ++i) {
        inputs += colour(names[i], "320x180", 1);
        joined += "[" + std::to_string(i) + "]";
    }
    std::string interval = std::to_string(keyFrameInterval);
    // For example rainbowClip(4, 250) gives four inputs, "[0][1][2][3]concat=n=4", and -g 250 over
    // 100 frames.
    return inputs + "-filter_complex '" + joined + "concat=n=" + std::to_string(seconds) + ":v=1:a=0' " + X264
        + "-bf 3 -g " + interval + " -keyint_min " + interval + " -sc_threshold 0 ";
}
} // namespace

const std::string& VideoFixtures::oneKeyFrameTs()
{
    // 4 s at 25 fps is 100 frames, fewer than the 250-frame interval, so only the first frame is a
    // key frame.
    return made("one-key-frame.ts", rainbowClip(4, 250));
}

const std::string& VideoFixtures::keyFrameEachSecondTs()
{
    // A 25-frame interval at 25 fps puts a key frame at each second, from 0 s to 6 s.
    return made("key-frame-each-second.ts", rainbowClip(7, 25));
}

const std::string& VideoFixtures::keyFrameEachSecondMp4()
{
    return made("key-frame-each-second.mp4", "-i '" + keyFrameEachSecondTs() + "' -c copy");
}

Rgb pixelAt(const platform::FrameImage& frame, double fx, double fy)
{
    // The clamp keeps a fraction of 1.0 inside the frame: for a width of 64, 1.0 × 64 = 64 becomes
    // 63.
    int x = std::min(frame.width - 1, static_cast<int>(fx * frame.width));
    int y = std::min(frame.height - 1, static_cast<int>(fy * frame.height));
    // Rows start `stride` bytes apart, so the row offset uses stride and not width × 4.
    const uint8_t* p = frame.rgba.data() + size_t(y) * frame.stride + size_t(x) * 4;
    // A pixel that is not fully opaque gives (-1, -1, -1), a value no 0 to 255 channel takes.
    if (p[3] != 255)
        return { -1, -1, -1 };
    return { p[0], p[1], p[2] };
}

bool isNear(const Rgb& actual, const Rgb& expected)
{
    for (int i = 0; i < 3; ++i) {
        // Each channel may differ by up to 24, e.g. (240, 10, 5) counts as near Red.
        if (std::abs(actual[i] - expected[i]) > 24)
            return false;
    }
    return true;
}

std::string describe(const Rgb& rgb)
{
    return "(" + std::to_string(rgb[0]) + ", " + std::to_string(rgb[1]) + ", " + std::to_string(rgb[2]) + ")";
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string copyFile(const std::string& source, const TemporaryFolder& folder, const std::string& name)
{
    return folder.write(name, readFile(source));
}

platform::Url fileURL(const std::string& path)
{
    return platform::Url::fileURLWithPath(path);
}

platform::MediaTime seconds(double value)
{
    // At timescale 600, seconds(2.5) is the value 1500.
    return platform::MediaTime::makeWithSeconds(value, 600);
}

} // namespace velmarin::testing
