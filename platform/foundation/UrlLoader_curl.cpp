// Remote loads on libcurl: http and https only (also across redirects), at most five
// redirects, a connect time-out and a low-speed abort, and a size cap enforced as the
// bytes arrive (curl does not stop a transfer of unknown length at MAXFILESIZE).
#include "platform/foundation/Data.h"

#include "platform/Services.h"

#include <curl/curl.h>
#include <mutex>

namespace platform {
namespace {

constexpr size_t MaximumSize = 512u * 1024 * 1024;

struct Sink {
    Data data;
    bool overflowed = false;
};

size_t collect(char* bytes, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    if (sink->data.size() + n > MaximumSize) {
        sink->overflowed = true;
        return 0; // aborts the transfer
    }
    sink->data.insert(sink->data.end(), bytes, bytes + n);
    return n;
}

class CurlLoader final : public UrlLoader {
public:
    std::optional<Data> load(const Url& url) override
    {
        static std::once_flag initialised;
        std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        CURL* curl = curl_easy_init();
        if (!curl)
            return std::nullopt;
        Sink sink;
        curl_easy_setopt(curl, CURLOPT_URL, url.absoluteString().c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        CURLcode result = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        if (result != CURLE_OK || sink.overflowed)
            return std::nullopt;
        return std::move(sink.data);
    }
};

} // namespace

UrlLoader& UrlLoader::shared()
{
    if (auto installed = services::get<UrlLoader>())
        return *installed;
    static CurlLoader real;
    return real;
}

} // namespace platform
