// What FFmpeg's own prober says of a recording: codec, rate, channels and duration.
#pragma once

#include "support/TemporaryFolder.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace velmarin::testing {

// Fields that ffprobe omits or reports as N/A keep these defaults, so a zero rate or an empty
// codec means the prober gave no value for it.
struct RecordingProbe {
    std::string codec;
    int sampleRate = 0;
    int channels = 0;
    double duration = 0;
    long bitRate = 0;
    std::string brand;
};

inline std::optional<RecordingProbe> probeRecording(const std::string& path)
{
    std::string output;
    // Only the first audio stream (a:0) is asked for, with the container's duration and
    // major_brand tag, and default=noprint_wrappers=1 prints one key=value per line for the loop
    // below to split.
    int status = runCommand("ffprobe -v error -select_streams a:0 -show_entries "
                            "stream=codec_name,sample_rate,channels,bit_rate:format=duration:format_tags=major_brand "
                            "-of default=noprint_wrappers=1 '"
            + path + "' 2>/dev/null",
        &output);
    // A nonzero exit, such as for a missing or unreadable file, gives nullopt, which the tests
    // assert on before reading any field.
    if (status != 0)
        return std::nullopt;
    RecordingProbe probe;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // The split is at the first '=', so a value that itself holds '=' stays whole.
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (value == "N/A")
            continue;
        // The container tag arrives with a TAG: prefix; keys not named here are ignored.
        if (key == "codec_name")
            probe.codec = value;
        else if (key == "sample_rate")
            probe.sampleRate = std::atoi(value.c_str());
        else if (key == "channels")
            probe.channels = std::atoi(value.c_str());
        else if (key == "duration")
            probe.duration = std::atof(value.c_str());
        else if (key == "bit_rate")
            probe.bitRate = std::atol(value.c_str());
        else if (key == "TAG:major_brand")
            probe.brand = value;
    }
    return probe;
}

// The top-level boxes of an MPEG-4 file, and the movie header's duration in seconds
// (zero for a fragmented file, whose length is in its fragments).
struct Mpeg4Layout {
    // Box type codes in file order, such as ftyp, moov, mdat.
    std::vector<std::string> boxes;
    double headerDuration = 0;
};

inline Mpeg4Layout mpeg4Layout(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reads a big-endian 32-bit value; bytes 00 00 00 18 give 24. Past the end it gives 0, which
    // the size check below treats as the end of the walk.
    auto u32 = [&](size_t at) {
        return at + 4 <= d.size() ? (uint32_t(uint8_t(d[at])) << 24 | uint32_t(uint8_t(d[at + 1])) << 16
                   | uint32_t(uint8_t(d[at + 2])) << 8 | uint32_t(uint8_t(d[at + 3])))
                                  : 0u;
    };
    Mpeg4Layout layout;
    for (size_t at = 0; at + 8 <= d.size();) {
        uint64_t size = u32(at);
        std::string type = d.substr(at + 4, 4);
        // A size of 1 means the real size is the 64-bit value in the 8 bytes after the type.
        if (size == 1)
            size = uint64_t(u32(at + 8)) << 32 | u32(at + 12);
        // A size under the 8-byte header (0 included) would never move `at` forward, so the walk
        // stops there.
        if (size < 8)
            break;
        layout.boxes.push_back(type);
        if (type == "moov") {
            // The first "mvhd" at or after the moov box is taken, without bounding the search to
            // moov's size.
            size_t mvhd = d.find("mvhd", at);
            // In a version 0 header, timescale sits 16 bytes past the type and duration 20 past
            // it: timescale 44100 with duration 88200 gives 2.0 s. A zero duration yields 0 and
            // avoids the division.
            if (mvhd != std::string::npos && d[mvhd + 4] == 0) // version 0
                layout.headerDuration = u32(mvhd + 20) ? double(u32(mvhd + 20)) / u32(mvhd + 16) : 0;
        }
        // A box size includes its header, so this lands on the next top-level box.
        at += size;
    }
    return layout;
}

} // namespace velmarin::testing
