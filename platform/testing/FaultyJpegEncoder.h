// Fault injection for JPEG encoding: an encoder that gives no data, or that raises.
// Install it with services::ScopedService<JpegEncoder>.
//
// Thread contract: any thread, as the encoder it stands for.
#pragma once

#include "platform/foundation/Exception.h"
#include "platform/graphics/JpegEncoder.h"

#include <atomic>
#include <optional>
#include <string>

namespace platform::testing {

class FaultyJpegEncoder final : public JpegEncoder {
public:
    enum class Fault { NoData, Raise };
    explicit FaultyJpegEncoder(Fault fault, std::optional<std::string> reason = std::nullopt)
        : fault_(fault)
        , reason_(std::move(reason))
    {
    }
    std::optional<Data> encode(const BitmapImageRep&, double compressionFactor) override
    {
        lastCompressionFactor_ = compressionFactor;
        ++calls_;
        if (fault_ == Fault::Raise)
            throw Exception(reason_);
        return std::nullopt;
    }
    int calls() const { return calls_; }
    double lastCompressionFactor() const { return lastCompressionFactor_; }

private:
    Fault fault_;
    std::optional<std::string> reason_;
    std::atomic<int> calls_ { 0 };
    std::atomic<double> lastCompressionFactor_ { 0 };
};

} // namespace platform::testing
