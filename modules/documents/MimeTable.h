// The MIME types of picked documents, from their file extension.
//
// Thread contract: any thread. The table is set up once, on the first look-up.
#pragma once

#include "platform/foundation/Url.h"

#include <string>

namespace documents {

// The type for the URL's last extension, compared case-blind; "application/octet-stream"
// for a URL with no extension or one the table lacks.
std::string MimeForURL(const platform::Url& url);

// Takes a non-empty, lower-case extension without the dot.
std::string MimeForExtension(const std::string& extension);

} // namespace documents
