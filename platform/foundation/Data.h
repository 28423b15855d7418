// Bytes, and the ways the platform loads and stores them.
//
// Thread contract: any thread. `dataWithContentsOfURL` blocks; call it off the main
// thread.
#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Url.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

using Data = std::vector<uint8_t>;

enum class WriteOptions { None, Atomic };

// Writes the whole of `data` to `path`. Atomic: a new file beside the target, synced and
// renamed over it, so the target is always the old file or the whole new one.
bool writeDataToFile(const Data& data, const std::string& path, WriteOptions options, Error* error);

// Loads a whole file, or none on any failure.
std::optional<Data> dataWithContentsOfFile(const std::string& path);

// Loads a whole resource: local files, and http or https (across redirects too). None on
// any failure. The remote loader is a replaceable service (see UrlLoader).
std::optional<Data> dataWithContentsOfURL(const Url& url);

// The role behind remote loads, so tests can swap it.
class UrlLoader {
public:
    virtual ~UrlLoader() = default;
    virtual std::optional<Data> load(const Url& url) = 0;
    static UrlLoader& shared();
};

// Fault injection for writes: tests install a DataWriter that refuses.
class DataWriter {
public:
    virtual ~DataWriter() = default;
    virtual bool write(const Data& data, const std::string& path, WriteOptions options, Error* error);
    static DataWriter& shared();
};

} // namespace platform
