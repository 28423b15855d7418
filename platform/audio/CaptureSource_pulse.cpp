#include "platform/audio/CaptureSource.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <string>

namespace platform {
namespace {

struct SimpleDeleter {
    void operator()(pa_simple* s) const { pa_simple_free(s); }
};
using SimplePtr = std::unique_ptr<pa_simple, SimpleDeleter>;

// AAC frames are 1024 samples; fragments of that size keep reads short, so pausing and
// stopping never wait long for a read to return.
constexpr size_t readFrames = 1024;

class PulseCaptureSource final : public CaptureSource {
public:
    PulseCaptureSource(SimplePtr stream, int channels)
        : stream_(std::move(stream))
        , channels_(channels)
    {
    }

    bool read(float* samples, size_t frames) override
    {
        if (failed_)
            return false;
        int error = 0;
        if (pa_simple_read(stream_.get(), samples, frames * channels_ * sizeof(float), &error) < 0)
            failed_ = true;
        return !failed_;
    }

    void discardPending() override
    {
        int error = 0;
        pa_simple_flush(stream_.get(), &error);
    }

private:
    SimplePtr stream_;
    int channels_;
    bool failed_ = false;
};

} // namespace

std::unique_ptr<CaptureSource> openDefaultCaptureSource(int sampleRate, int channels, Error* error)
{
    pa_sample_spec sampleFormat {};
    sampleFormat.format = PA_SAMPLE_FLOAT32NE;
    sampleFormat.rate = static_cast<uint32_t>(sampleRate);
    sampleFormat.channels = static_cast<uint8_t>(channels);
    pa_buffer_attr attributes {};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(readFrames * channels * sizeof(float));
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<uint32_t>(-1);

    int code = 0;
    SimplePtr stream(pa_simple_new(nullptr, "Velmarin", PA_STREAM_RECORD, nullptr, "Voice recording", &sampleFormat, nullptr,
        &attributes, &code));
    if (!stream) {
        if (error)
            *error = Error { AudioErrorDomain, code,
                std::string("No audio capture source could be opened: ") + pa_strerror(code) };
        return nullptr;
    }
    return std::make_unique<PulseCaptureSource>(std::move(stream), channels);
}

} // namespace platform
