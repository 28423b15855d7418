// A URL as the platform's URL class understands one: an absolute URL or a relative
// reference, parsed strictly by RFC 3986 (an invalid string gives none), with file URLs
// made from paths.
//
// Thread contract: immutable values; use from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Url {
public:
    // None for an empty string or one that is not a valid URI reference (spaces,
    // stray '%', characters outside RFC 3986).
    static std::optional<Url> URLWithString(const std::string& string);
    // A file URL for an absolute or relative path (made absolute against the current
    // directory); characters outside RFC 3986 are percent-escaped.
    static Url fileURLWithPath(const std::string& path);
    static Url fileURLWithPath(const std::string& path, bool isDirectory);

    const std::string& absoluteString() const { return string_; }
    const std::string& scheme() const { return scheme_; }
    const std::string& host() const { return host_; }
    bool isFileURL() const;
    // The percent-decoded path as written ("." and ".." segments kept); none where the
    // URL has no path at all. A trailing slash is dropped (except for "/"), as the
    // platform does.
    std::optional<std::string> path() const;
    std::string lastPathComponent() const;
    std::string pathExtension() const;

    Url URLByAppendingPathComponent(const std::string& component) const;
    Url URLByAppendingPathComponent(const std::string& component, bool isDirectory) const;

    // There is no security scope on Linux: access is never started, so stop is a no-op.
    bool startAccessingSecurityScopedResource() const { return false; }
    void stopAccessingSecurityScopedResource() const { }

    bool operator==(const Url& other) const { return string_ == other.string_; }

private:
    Url() = default;
    bool parse(const std::string& string);
    void setPathFrom(const std::string& reference);

    std::string string_;
    std::string scheme_;
    std::string host_;
    std::string encodedPath_;
    bool hasAuthority_ = false;
};

// `text` with each byte that is not part of valid UTF-8 percent-encoded ("%E9"), the rest
// as it stands: a path that still names its file when written into a location string.
std::string percentEncodingInvalidUtf8(std::string_view text);

} // namespace platform
