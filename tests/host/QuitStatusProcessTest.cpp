// Host.quit through the real application process: the status the process ends with is
// the one the script asked for, and a status that cannot be one ends it with 1.
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using velmarin::testing::TemporaryFolder;

namespace {

// A bundle of the test's own: a copy of the executable beside Resources/.
class Bundle {
public:
    explicit Bundle(const std::string& script)
    {
        mkdir(folder.file("Resources").c_str(), 0755);
        folder.write("Resources/Info.ini", "[Application]\nName=Velmarin\nDelegateClass=AppDelegate\nURLSchemes=velmarin\n");
        folder.write("Resources/main.jsbundle", script);
        EXPECT_EQ(velmarin::testing::runCommand("cp '" VELMARIN_EXECUTABLE "' '" + folder.file("velmarin") + "'"), 0);
    }
    int run(std::string* output) const
    {
        return velmarin::testing::runCommand(
            "env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 '" + folder.file("velmarin") + "' 2>&1", output);
    }
    TemporaryFolder folder;
};

} // namespace

TEST(QuitStatusProcess, StatusesThatCannotBeOneEndWithOneAndSayWhy)
{
    struct Case {
        const char* argument;
        int status;
    } cases[] = { { "9", 9 }, { "1e10", 1 }, { "2 ** 31", 1 }, { "Infinity", 1 }, { "-3", 1 } };
    for (auto& c : cases) {
        Bundle bundle(std::string("Host.registerApplication('Velmarin', () => Host.quit(") + c.argument + "));");
        std::string output;
        EXPECT_EQ(bundle.run(&output), c.status) << c.argument << ": " << output;
        if (c.status == 1) {
            EXPECT_NE(output.find("an exit status is a whole number from 0 to 255"), std::string::npos) << output;
        }
    }
}
