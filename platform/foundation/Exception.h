// The platform's exception class. Platform calls that raise throw it (or a subclass);
// the modules' exception guards catch exactly this class. `reason` may be absent.
//
// Thread contract: a plain value; thrown and caught on one thread.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace platform {

class Exception : public std::exception {
public:
    Exception() = default;
    explicit Exception(std::optional<std::string> reason, std::string name = "NSGenericException")
        : name_(std::move(name))
        , reason_(std::move(reason))
    {
    }

    const std::string& name() const { return name_; }
    const std::optional<std::string>& reason() const { return reason_; }
    const char* what() const noexcept override { return reason_ ? reason_->c_str() : name_.c_str(); }

private:
    std::string name_ = "NSGenericException";
    std::optional<std::string> reason_;
};

} // namespace platform
