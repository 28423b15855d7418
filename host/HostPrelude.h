#pragma once

namespace host {

// The script that builds the `Host` global; evaluates to the runApplication function.
const char* hostPreludeSource();

} // namespace host
