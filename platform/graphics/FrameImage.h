// A decoded frame image owned by its caller: 8-bit RGBA pixels, premultiplied alpha
// (opaque for video frames), rows `stride` bytes apart. The stand-in for a platform image
// reference; releasing it is dropping the shared_ptr.
//
// Thread contract: not changed once made, so it is shared with any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

struct FrameImage {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<uint8_t> rgba;
};

using FrameImageRef = std::shared_ptr<const FrameImage>;

} // namespace platform
