// Frames of an FFmpeg asset: seek to the key frame at or before the time, decode it (and,
// only where the tolerances demand it, the frames after it), turn it as the track's display
// matrix says and fit it within the maximum size.
//
// Thread contract: one request at a time per generator; generators of one asset take turns.
#pragma once

#include "platform/video/Asset.h"
#include "platform/ffmpeg/FfmpegOwners.h"

namespace platform::ffmpeg {

class MediaInput;

class FfmpegImageGenerator final : public AssetImageGenerator {
public:
    explicit FfmpegImageGenerator(std::shared_ptr<Asset> asset);

    void setAppliesPreferredTrackTransform(bool applies) override { appliesTransform_ = applies; }
    void setMaximumSize(Size size) override { maximumSize_ = size; }
    void setRequestedTimeToleranceBefore(MediaTime tolerance) override { toleranceBefore_ = tolerance; }
    void setRequestedTimeToleranceAfter(MediaTime tolerance) override { toleranceAfter_ = tolerance; }

    FrameImageRef copyImageAtTime(MediaTime time, Error* error) override;

private:
    FrameImageRef copyImageFromInput(MediaInput&, MediaTime time, Error* error);
    AVCodecContext* decoderFor(MediaInput&, Error* error);
    FramePtr decodeFrame(MediaInput&, double seconds, Error* error);

    std::shared_ptr<Asset> asset_;
    bool appliesTransform_ = false;
    Size maximumSize_;
    MediaTime toleranceBefore_ = MediaTime::positiveInfinity();
    MediaTime toleranceAfter_ = MediaTime::positiveInfinity();
    CodecContextPtr decoder_;
};

} // namespace platform::ffmpeg
