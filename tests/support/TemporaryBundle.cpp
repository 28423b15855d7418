/*
 * Builds bundles for tests as a copy of an executable beside an empty Resources folder inside a
 * temporary folder, and can relaunch the running test program from such a bundle.
 * runInTemporaryBundle looks at the name of the folder holding the running executable. If it
 * carries the relaunch prefix, the process is already the copy: it arranges removal of that folder
 * at exit and returns. Otherwise it makes the folder, writes the application's Info.ini and execs
 * the copy with the same arguments, so the copy's own call takes the first branch and the relaunch
 * happens once.
 */
#include "support/TemporaryBundle.h"

#include <cstdlib>
#include <fstream>
#include <glib.h>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmarin::testing {
namespace {

// The copy knows it was relaunched by this prefix on its folder's name, so the folder pattern
// below must begin with it too, or each copy would relaunch again.
constexpr const char* RelaunchedFolderPrefix = "velmarin-bundle-";

std::string baseName(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    // A bare file name lies in the current directory, hence "." rather than an empty string.
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

void makeBundle(const std::string& folder, const std::string& executable, const std::string& copy)
{
    if (mkdir((folder + "/Resources").c_str(), 0755) != 0
        || runCommand("cp '" + executable + "' '" + copy + "'") != 0)
        throw std::runtime_error("cannot make a bundle in " + folder);
}

std::string ownExecutable()
{
    char buffer[4096];
    // readlink writes no terminating null, so the returned length n builds the string.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        throw std::runtime_error("cannot read /proc/self/exe");
    return std::string(buffer, static_cast<size_t>(n));
}

// Function-local: this may run before the statics of this file are made.
std::string& relaunchedFolder()
{
    static std::string folder;
    return folder;
}

void removeRelaunchedFolder()
{
    // Runs at exit in the relaunched copy and deletes the folder that holds its own executable.
    runCommand("rm -rf '" + relaunchedFolder() + "'");
}

} // namespace

TemporaryBundle::TemporaryBundle(const std::string& executable)
    : executable_(folder_.file(baseName(executable)))
{
    makeBundle(folder_.path(), executable, executable_);
}

std::string TemporaryBundle::writeResource(const std::string& name, const std::string& contents) const
{
    return folder_.write("Resources/" + name, contents);
}

void runInTemporaryBundle()
{
    std::string executable = ownExecutable();
    std::string folder = folderOf(executable);
    if (baseName(folder).starts_with(RelaunchedFolderPrefix)) {
        // Kept in the function-local static because the atexit handler takes no arguments.
        relaunchedFolder() = folder;
        atexit(removeRelaunchedFolder);
        return;
    }
    std::string pattern = std::string(g_get_tmp_dir()) + "/" + RelaunchedFolderPrefix + "XXXXXX";
    if (!g_mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary bundle");
    std::string copy = pattern + "/" + baseName(executable);
    makeBundle(pattern, executable, copy);
    // The copy reads this as its main bundle's Info.ini.
    std::ofstream(pattern + "/Resources/Info.ini") << ApplicationInfo;

    // The same arguments again, read from /proc as this may run before main.
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    // Each argument in cmdline ends with a null byte: "test\0--gtest_filter=A\0" yields "test" and
    // "--gtest_filter=A", and the final terminator moves start to the size and ends the loop.
    for (size_t start = 0; start < line.size();) {
        size_t end = line.find('\0', start);
        if (end == std::string::npos)
            end = line.size();
        arguments.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(copy.c_str(), argv.data());
    // execv returns only when it fails, so reaching this line means the copy never started.
    throw std::runtime_error("cannot run " + copy);
}

} // namespace velmarin::testing
