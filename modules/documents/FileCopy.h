// Copying a document so that a failed copy never costs what stood at the destination:
// the bytes go to a new file beside the destination, which replaces the destination only
// once it is whole and on the disk. A partial file that a killed run left beside the
// destination is removed at the next copy into that folder.
//
// Thread contract: any thread (the module calls it on the main queue).
#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Url.h"

#include <optional>

namespace documents {

// A file URL of this machine, with a path: the only kind of URL that names a local file.
bool isLocalFileURL(const platform::Url& url);

// None on success; otherwise the failure, with the destination as it was. A file or a
// link at the destination is replaced; a folder is not (EISDIR). The source must be a
// local file URL naming a regular file.
std::optional<platform::Error> copyIntoPlace(platform::FileManager& fileManager, const platform::Url& source,
    const platform::Url& destination);

// True when both URLs name one existing local file (also through links or other spellings).
bool isSameFile(const platform::Url& a, const platform::Url& b);

} // namespace documents
