/*
 * Parses URI references and builds file URLs. parse first checks every character against RFC 3986
 * and keeps the string as written; where a valid scheme comes before any '/', '?' or '#', GUri
 * validates the string and supplies the lower-cased scheme and the host. setPathFrom then takes
 * the still-encoded path from the text itself. path decodes it on request, and the other accessors
 * and URLByAppendingPathComponent work from it or from the stored string, reparsing to build each
 * new Url.
 */
#include "platform/foundation/Url.h"

#include "platform/glib/GUniquePtr.h"

#include <cctype>
#include <cstdio>
#include <glib.h>
#include <memory>
#include <unistd.h>

namespace platform {
namespace {

// std::isalnum depends on the locale; in the default C locale it accepts only ASCII letters and
// digits.
bool isUnreserved(unsigned char c)
{
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelim(unsigned char c)
{
    return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' || c == ','
        || c == ';' || c == '=';
}

// Every character of a URI reference is unreserved, reserved, or a complete %XX escape.
bool hasOnlyUriCharacters(const std::string& s)
{
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = s[i];
        if (c == '%') {
            // Example: "a%2Fb" passes and the two hex digits are skipped; "a%2" fails because
            // fewer than two characters follow the '%'.
            if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) || !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
                return false;
            i += 2;
            continue;
        }
        // Anything else, such as a space, '<', '"' or '{', rejects the whole string.
        if (isUnreserved(c) || isSubDelim(c) || c == ':' || c == '/' || c == '?' || c == '#' || c == '[' || c == ']' || c == '@')
            continue;
        return false;
    }
    return true;
}

std::string decode(const std::string& encoded)
{
    GUniquePtr<char> decoded(g_uri_unescape_string(encoded.c_str(), nullptr));
    // An escape that decodes to NUL or invalid text leaves the path as written.
    return decoded ? std::string(decoded.get()) : encoded;
}

std::string escapePath(const std::string& path)
{
    // Leaves unreserved characters, '/', the listed sub-delimiters, ':' and '@' as they are, so
    // the path keeps its separators; FALSE also escapes non-ASCII bytes, so "a b#c" becomes
    // "a%20b%23c".
    GUniquePtr<char> escaped(g_uri_escape_string(path.c_str(), "/!$&'()*+,;=:@", FALSE));
    return escaped.get();
}

} // namespace

bool Url::parse(const std::string& string)
{
    // An empty string is rejected here, so every Url parse accepts has a non-empty string_.
    if (string.empty() || !hasOnlyUriCharacters(string))
        return false;
    string_ = string;

    // A scheme is ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) before the first ':'.
    size_t colon = string.find(':');
    size_t firstDelimiter = string.find_first_of("/?#");
    // The colon ends a scheme only when it comes before any '/', '?' or '#' and the first
    // character is a letter: "a/b:c" and "1x:y" are read as plain paths, while "file:/x" has the
    // scheme "file".
    if (colon != std::string::npos && colon > 0 && (firstDelimiter == std::string::npos || colon < firstDelimiter)
        && std::isalpha(static_cast<unsigned char>(string[0]))) {
        bool valid = true;
        // Any character outside the scheme set makes the whole prefix a non-scheme, so "a_b:c"
        // falls through and is read as a path.
        for (size_t i = 1; i < colon; ++i) {
            unsigned char c = string[i];
            if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
                valid = false;
        }
        if (valid) {
            GError* rawError = nullptr;
            // G_URI_FLAGS_ENCODED keeps escapes undecoded; a string that GUri rejects fails the
            // whole parse even though its characters passed the check above.
            GUri* uri = g_uri_parse(string.c_str(), G_URI_FLAGS_ENCODED, &rawError);
            GUniquePtr<GError> error(rawError);
            if (!uri)
                return false;
            scheme_ = g_uri_get_scheme(uri);
            for (auto& c : scheme_)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (const char* host = g_uri_get_host(uri)) {
                hasAuthority_ = true;
                host_ = host;
            }
            g_uri_unref(uri);
            // GUri removes "." and ".." segments from the path it gives; the path is
            // kept as written, so that it names what the kernel reaches through links.
            setPathFrom(string.substr(colon + 1));
            return true;
        }
    }
    // Without a scheme the whole string is a relative reference, so "//host/p" still yields an
    // authority in setPathFrom.
    setPathFrom(string);
    return true;
}

// Reads the path of a reference without its scheme: after any authority, up to the
// first '?' or '#'.
void Url::setPathFrom(const std::string& reference)
{
    // Example: "//h/a/b?q" is cut to "//h/a/b", giving host "h" and path "/a/b"; "//h" with no
    // further slash leaves an empty path.
    std::string rest = reference.substr(0, reference.find_first_of("?#"));
    if (rest.starts_with("//")) {
        hasAuthority_ = true;
        size_t slash = rest.find('/', 2);
        // A host already set from GUri is kept; the text-derived one only fills in where none was
        // set, as for a reference without a scheme.
        if (host_.empty())
            host_ = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        rest = slash == std::string::npos ? "" : rest.substr(slash);
    }
    encodedPath_ = rest;
}

std::optional<Url> Url::URLWithString(const std::string& string)
{
    Url url;
    if (!url.parse(string))
        return std::nullopt;
    return url;
}

Url Url::fileURLWithPath(const std::string& path)
{
    // A trailing slash is what marks a directory here: "/tmp/a/" gives a directory URL, "/tmp/a"
    // does not.
    return fileURLWithPath(path, !path.empty() && path.back() == '/');
}

Url Url::fileURLWithPath(const std::string& path, bool isDirectory)
{
    std::string absolute = path;
    // An empty or relative path is joined to the current directory: "a" in /home/u gives
    // "/home/u/a", and "" gives "/home/u/".
    if (absolute.empty() || absolute[0] != '/') {
        GUniquePtr<char> cwd(g_get_current_dir());
        absolute = std::string(cwd.get()) + "/" + absolute;
    }
    if (isDirectory && absolute.back() != '/')
        absolute += '/';
    Url url;
    url.parse("file://" + escapePath(absolute));
    return url;
}

bool Url::isFileURL() const
{
    return scheme_ == "file";
}

std::optional<std::string> Url::path() const
{
    if (encodedPath_.empty())
        return hasAuthority_ || !scheme_.empty() ? std::optional<std::string>(std::string()) : std::nullopt;
    std::string decoded = decode(encodedPath_);
    // The slash is dropped after decoding, so "/tmp/d/" and "/tmp/d%2F" both give "/tmp/d", while
    // "/" stays "/".
    if (decoded.size() > 1 && decoded.back() == '/')
        decoded.pop_back();
    return decoded;
}

std::string Url::lastPathComponent() const
{
    auto p = path();
    if (!p || p->empty())
        return "";
    if (*p == "/")
        return "/";
    // Example: "/tmp/a.txt" gives "a.txt"; a relative "name" with no slash is returned whole.
    size_t slash = p->rfind('/');
    return slash == std::string::npos ? *p : p->substr(slash + 1);
}

std::string Url::pathExtension() const
{
    std::string last = lastPathComponent();
    // Example: "a.tar.gz" gives "gz", while ".profile" and "a." give no extension.
    size_t dot = last.rfind('.');
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string::npos || dot == 0 || dot + 1 == last.size())
        return "";
    return last.substr(dot + 1);
}

Url Url::URLByAppendingPathComponent(const std::string& component) const
{
    return URLByAppendingPathComponent(component, false);
}

Url Url::URLByAppendingPathComponent(const std::string& component, bool isDirectory) const
{
    // Insert the escaped component at the end of the path, before any query or fragment.
    size_t end = string_.find_first_of("?#", scheme_.empty() ? 0 : scheme_.size() + 1);
    std::string head = string_.substr(0, end);
    std::string tail = end == std::string::npos ? "" : string_.substr(end);
    if (head.empty() || head.back() != '/')
        head += '/';
    head += escapePath(component);
    if (isDirectory && (head.empty() || head.back() != '/'))
        head += '/';
    Url url;
    // A result that does not parse leaves the URL unchanged instead of failing.
    if (!url.parse(head + tail))
        return *this;
    return url;
}

std::string percentEncodingInvalidUtf8(std::string_view text)
{
    std::string encoded;
    const char* next = text.data();
    const char* end = next + text.size();
    while (next < end) {
        const char* validEnd = nullptr;
        // Validation stops at the first byte that does not begin valid UTF-8, and an embedded NUL
        // byte also stops it, so that byte is written as "%00"; the valid prefix is copied
        // unchanged.
        g_utf8_validate_len(next, static_cast<gsize>(end - next), &validEnd);
        encoded.append(next, validEnd);
        if (validEnd == end)
            break;
        // Room for '%', two upper-case hex digits and the terminating NUL.
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(*validEnd));
        encoded += escape;
        // Only the one offending byte is escaped and scanning resumes after it: "\xC3" followed by
        // "a" gives "%C3a".
        next = validEnd + 1;
    }
    return encoded;
}

} // namespace platform
