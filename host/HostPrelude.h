// The prelude script that builds the `Host` global, embedded in the program at build time.
//
// Thread contract: any thread; the text is a constant of the program.
#pragma once

namespace host {

// The script that builds the `Host` global; evaluates to the runApplication function.
const char* hostPreludeSource();

} // namespace host
