/*
 * Makes a uniquely named folder under VELMARIN_TEST_ROOT, or /tmp when that is unset, and deletes
 * it with its contents on destruction; runCommand runs the shell commands that this and the bundle
 * code need.
 */
#include "support/TemporaryFolder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <glib.h>
#include <stdexcept>
#include <sys/wait.h>

namespace velmarin::testing {

TemporaryFolder::TemporaryFolder()
{
    const char* root = getenv("VELMARIN_TEST_ROOT");
    std::string pattern = std::string(root ? root : "/tmp") + "/folder-XXXXXX";
    if (!g_mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    // chmod first gives the owner full rights again so rm can enter and delete folders a test left
    // unreadable or unwritable; its errors are hidden and rm runs either way.
    runCommand("chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'");
}

std::string TemporaryFolder::write(const std::string& name, const std::string& contents) const
{
    std::string path = file(name);
    std::ofstream out(path, std::ios::binary);
    out << contents;
    return path;
}

int runCommand(const std::string& command, std::string* output)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    size_t n;
    // Output is read to the end even when not kept, so the command cannot stall on a full pipe
    // while pclose waits for it.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        if (output)
            output->append(buffer, n);
    }
    int status = pclose(pipe);
    // A command ended by a signal yields -1, like a failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace velmarin::testing
