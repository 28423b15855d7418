// The application bundle: the folder of the running executable, with its resources in
// `Resources/` and its main description in `Resources/Info.ini`.
//
// Thread contract: any thread; the main bundle is fixed once it is first asked for.
#pragma once

#include "platform/foundation/Url.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Bundle {
public:
    static Bundle& mainBundle();
    // For tests and tools: a bundle rooted at any folder.
    explicit Bundle(std::string bundlePath);

    const std::string& bundlePath() const { return bundlePath_; }
    std::string resourcePath() const { return bundlePath_ + "/Resources"; }
    // None where the file is missing.
    std::optional<Url> URLForResource(const std::string& name, const std::string& extension) const;

    // Keys of Info.ini's [Application] group: Name, DelegateClass, URLSchemes (a
    // ;-separated list). Empty where missing.
    std::string infoValue(const std::string& key) const;
    std::vector<std::string> urlSchemes() const;

private:
    void loadInfo();

    std::string bundlePath_;
    std::map<std::string, std::string> info_;
};

} // namespace platform
