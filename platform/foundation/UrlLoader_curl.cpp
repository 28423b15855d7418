// Remote loads on libcurl: http and https only (also across redirects), at most five
// redirects, a connect time-out and a low-speed time-out, and a size cap enforced as the
// bytes arrive (curl does not stop a transfer of unknown length at MAXFILESIZE).
#include "platform/foundation/UrlLoader_curl.h"

#include "platform/Services.h"

#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace platform {
namespace {

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct Sink {
    Data data;
    size_t maximumSize = 0;
    bool overflowed = false;
};

size_t collect(char* bytes, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    if (n > sink->maximumSize - sink->data.size()) {
        sink->overflowed = true;
        return 0; // aborts the transfer
    }
    sink->data.insert(sink->data.end(), bytes, bytes + n);
    return n;
}

} // namespace

CurlUrlLoader::CurlUrlLoader(CurlLoaderLimits limits)
    : limits_(limits)
{
}

std::optional<Data> CurlUrlLoader::load(const Url& url)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return std::nullopt;
    Sink sink;
    sink.maximumSize = limits_.maximumSize;
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.absoluteString().c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, limits_.maximumRedirects);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, limits_.connectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, limits_.lowSpeedBytesPerSecond);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, limits_.stalledSeconds);
    // Refuses a declared length over the cap before any body arrives.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.maximumSize));
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK || sink.overflowed)
        return std::nullopt;
    return std::move(sink.data);
}

UrlLoader& UrlLoader::shared()
{
    if (auto installed = services::get<UrlLoader>())
        return *installed;
    static CurlUrlLoader real;
    return real;
}

} // namespace platform
