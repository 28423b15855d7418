// The main of every test program: HOME, TMPDIR and the XDG folders point at a fresh
// temporary root, so no run sees another's files or the developer's own.
#include <cstdlib>
#include <glib.h>
#include <gtest/gtest.h>
#include <string>

int main(int argc, char** argv)
{
    std::string pattern = std::string(g_get_tmp_dir()) + "/velmarin-test-XXXXXX";
    char* root = g_mkdtemp(pattern.data());
    if (root) {
        std::string r(root);
        for (auto [variable, sub] : { std::pair { "HOME", "/home" }, { "XDG_CACHE_HOME", "/home/.cache" },
                 { "XDG_CONFIG_HOME", "/home/.config" }, { "XDG_DATA_HOME", "/home/.local/share" },
                 { "TMPDIR", "/tmp" } }) {
            std::string path = r + sub;
            g_mkdir_with_parents(path.c_str(), 0700);
            setenv(variable, path.c_str(), 1);
        }
        setenv("VELMARIN_TEST_ROOT", (r + "/tmp").c_str(), 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    if (root && !getenv("VELMARIN_KEEP_TEST_ROOT")) {
        std::string command = "rm -rf '" + std::string(root) + "'";
        if (system(command.c_str()) != 0) { }
    }
    return result;
}
