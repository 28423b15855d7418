// What FFmpeg's own prober says of a recording: codec, rate, channels and duration.
#pragma once

#include "support/TemporaryFolder.h"

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

namespace velmarin::testing {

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
    int status = runCommand("ffprobe -v error -select_streams a:0 -show_entries "
                            "stream=codec_name,sample_rate,channels,bit_rate:format=duration:format_tags=major_brand "
                            "-of default=noprint_wrappers=1 '"
            + path + "' 2>/dev/null",
        &output);
    if (status != 0)
        return std::nullopt;
    RecordingProbe probe;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (value == "N/A")
            continue;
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

// A sound server is part of the CI environment; elsewhere its absence skips a test.
inline bool soundServerRequired() { return std::getenv("CI") != nullptr; }

} // namespace velmarin::testing
