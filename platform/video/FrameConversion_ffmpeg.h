// Turns a decoded video frame into the RGBA frame image the platform hands out: the
// display orientation applied, the pixel aspect ratio honoured, fitted within a maximum
// size keeping the aspect ratio.
//
// Thread contract: runs on the calling thread; it shares no state.
#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Geometry.h"
#include "platform/graphics/FrameImage.h"
#include "platform/ffmpeg/FfmpegOwners.h"

#include <cstdint>

namespace platform::ffmpeg {

// The display matrix reduced to the nearest of the eight quarter-turn orientations: the
// axes swapped first where `swapsAxes`, then either output axis mirrored.
struct Orientation {
    bool swapsAxes = false;
    bool mirrorsX = false;
    bool mirrorsY = false;

    // From FFmpeg's 3x3 display matrix (16.16 fixed point, row vector convention); none
    // gives the identity.
    static Orientation fromDisplayMatrix(const int32_t* matrix);
};

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

// `display` scaled down (never up) to fit within `maximum`, rounded, at least 1 x 1; a
// bound that is not positive does not count.
PixelSize fitWithin(double displayWidth, double displayHeight, Size maximum);

FrameImageRef makeFrameImage(const AVFrame& frame, AVRational sampleAspectRatio, Orientation orientation,
    Size maximumSize, Error* error);

} // namespace platform::ffmpeg
