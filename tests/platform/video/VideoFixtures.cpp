#include "VideoFixtures.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velmarin::testing {
namespace {

void make(const std::string& arguments)
{
    std::string command = "ffmpeg -nostdin -hide_banner -v error -y " + arguments + " 2>&1";
    std::string output;
    if (runCommand(command, &output) != 0)
        throw std::runtime_error("ffmpeg failed: " + command + "\n" + output);
}

std::string colour(const char* name, const char* size, double seconds)
{
    std::ostringstream s;
    s << "-f lavfi -i color=" << name << ":s=" << size << ":r=25:d=" << seconds << " ";
    return s.str();
}

} // namespace

const VideoFixtures& VideoFixtures::shared()
{
    static const VideoFixtures fixtures;
    return fixtures;
}

VideoFixtures::VideoFixtures()
{
    const std::string x264 = "-c:v libx264 -pix_fmt yuv420p -preset veryfast ";
    segments = folder.file("segments.mp4");
    make(colour("red", "640x360", 1) + colour("lime", "640x360", 1) + colour("blue", "640x360", 1)
        + "-filter_complex '[0][1][2]concat=n=3:v=1:a=0' " + x264 + "-g 50 -keyint_min 50 -sc_threshold 0 '" + segments + "'");
    segmentsIndexFirst = folder.file("segments-index-first.mp4");
    make("-i '" + segments + "' -c copy -movflags +faststart '" + segmentsIndexFirst + "'");

    quadrants = folder.file("quadrants.mp4");
    make(colour("red", "64x48", 1)
        + "-vf drawbox=x=32:y=0:w=32:h=48:color=blue:t=fill,drawbox=x=0:y=24:w=32:h=24:color=lime:t=fill " + x264
        + "'" + quadrants + "'");
    for (auto [path, degrees] : { std::pair { &quadrantsTurned90, "90" }, { &quadrantsTurned180, "180" }, { &quadrantsTurned270, "270" } }) {
        *path = folder.file(std::string("quadrants-") + degrees + ".mp4");
        make("-i '" + quadrants + "' -c copy -metadata:s:v:0 rotate=" + degrees + " '" + *path + "'");
    }

    widePixels = folder.file("wide-pixels.mp4");
    make(colour("red", "320x240", 1) + "-vf setsar=2 " + x264 + "'" + widePixels + "'");

    withoutDuration = folder.file("without-duration.mkv");
    make("-i '" + segments + "' -c copy -f matroska pipe:1 > '" + withoutDuration + "'");
}

Rgb pixelAt(const platform::FrameImage& frame, double fx, double fy)
{
    int x = std::min(frame.width - 1, static_cast<int>(fx * frame.width));
    int y = std::min(frame.height - 1, static_cast<int>(fy * frame.height));
    const uint8_t* p = frame.rgba.data() + size_t(y) * frame.stride + size_t(x) * 4;
    if (p[3] != 255)
        return { -1, -1, -1 };
    return { p[0], p[1], p[2] };
}

bool isNear(const Rgb& actual, const Rgb& expected)
{
    for (int i = 0; i < 3; ++i) {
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
    return platform::MediaTime::makeWithSeconds(value, 600);
}

} // namespace velmarin::testing
