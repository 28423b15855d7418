// The libcurl loader behind `UrlLoader::shared()`, with its limits in the open so tests can
// use small ones.
//
// Thread contract: `load` blocks; any thread, several at once.
#pragma once

#include "platform/foundation/Data.h"

#include <cstddef>

namespace platform {

struct CurlLoaderLimits {
    // Larger bodies are refused as they arrive.
    size_t maximumSize = 512u * 1024 * 1024;
    long maximumRedirects = 5;
    long connectTimeoutSeconds = 30;
    // A transfer that moves under `lowSpeedBytesPerSecond` for `stalledSeconds` is
    // abandoned, so one that stalls or trickles ends instead of holding its thread. There
    // is no total time-out: a long download that keeps moving completes.
    long lowSpeedBytesPerSecond = 1024;
    long stalledSeconds = 15;
};

class CurlUrlLoader final : public UrlLoader {
public:
    explicit CurlUrlLoader(CurlLoaderLimits limits = {});
    std::optional<Data> load(const Url& url) override;

private:
    CurlLoaderLimits limits_;
};

} // namespace platform
