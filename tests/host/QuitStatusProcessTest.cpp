// Host.quit through the real application process: the status the process ends with is
// the one the script asked for, and a status that cannot be one ends it with 1.
#include "support/TemporaryBundle.h"

#include <gtest/gtest.h>

namespace {

class Bundle {
public:
    explicit Bundle(const std::string& script)
    {
        bundle.writeResource("Info.ini", velmarin::testing::ApplicationInfo);
        bundle.writeResource("main.jsbundle", script);
    }
    int run(std::string* output) const
    {
        return velmarin::testing::runCommand(
            "env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 '" + bundle.executable() + "' 2>&1", output);
    }
    velmarin::testing::TemporaryBundle bundle { VELMARIN_EXECUTABLE };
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
