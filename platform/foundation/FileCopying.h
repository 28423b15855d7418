// The steps beneath the file manager's copies: moving a regular file's bytes at the file
// system's own speed, making a new file that nobody sees until it is whole, and flushing
// files and folder entries to the disk so that they survive a power cut.
//
// Thread contract: any thread; every call blocks on the disk, so callers choose a queue
// that may wait.
#pragma once

#include "platform/foundation/FileManager.h"

#include <string>

namespace platform {

// Copies the whole of `in`, a regular file open for reading, into `out`, an empty regular
// file open for writing, which ends with `in`'s size. A clone that shares the extents
// where the file system has them; else the kernel's own copy of the regions that hold
// data, so holes stay holes; else reads and writes. False with `failure` set on error.
bool copyFileData(int in, int out, int& failure);

// A new file in `directory` that has no name yet (O_TMPFILE): a copy killed half-way
// leaves nothing. `failure` is ENOTSUP where the file system cannot make one.
FileDescriptor openUnnamedFile(const std::string& directory, unsigned mode, int& failure);
// Gives an unnamed file its name; fails with EEXIST where something stands there.
bool linkUnnamedFile(int fd, const std::string& path, int& failure);

// Flushes the entries of a folder (a name made, renamed or removed in it) to the disk.
bool syncDirectory(const std::string& directory, int& failure);

// The folder that holds `path` ("." for a bare name).
std::string parentDirectory(const std::string& path);

} // namespace platform
