// Host.quit through the real application process: the status the process ends with is
// the one the script first asked for, a status that cannot be one ends it with 1, and
// from the quit on nothing of the script runs.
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
    } cases[] = { { "9", 9 }, { "1e10", 1 }, { "2 ** 31", 1 }, { "Infinity", 1 }, { "-3", 1 }, { "'3'", 1 }, { "[7]", 1 },
        { "10n", 1 }, { "null", 1 }, { "{}", 1 } };
    for (auto& c : cases) {
        Bundle bundle(std::string("Host.registerApplication('Velmarin', () => Host.quit(") + c.argument + "));");
        std::string output;
        EXPECT_EQ(bundle.run(&output), c.status) << c.argument << ": " << output;
        if (c.status == 1) {
            EXPECT_NE(output.find("an exit status is a whole number from 0 to 255"), std::string::npos) << output;
        }
    }
}

TEST(QuitStatusProcess, FirstRequestDecides)
{
    for (auto [script, status] : { std::pair { "Host.quit(3); Host.quit(0);", 3 }, std::pair { "Host.quit(0); Host.quit(3);", 0 } }) {
        Bundle bundle(std::string("Host.registerApplication('Velmarin', () => { ") + script + " });");
        std::string output;
        EXPECT_EQ(bundle.run(&output), status) << script << ": " << output;
    }
}

TEST(QuitStatusProcess, NothingOfTheScriptRunsAfterTheQuit)
{
    // Timers, listeners and settlements that are due keep coming while the script quits,
    // with many calls still queued.
    Bundle bundle(R"js(
        Host.registerApplication('Velmarin', () => {
            const audio = Host.modules.RNMacAudio;
            setInterval(() => console.log("tick"), 1);
            Host.addListener("RNMacAudio", "playerProgress", () => console.log("progress"));
            setTimeout(() => {
                for (let i = 0; i < 100000; ++i) audio.stopPlayback().then(() => console.log("settled"));
                console.log("quitting");
                Host.quit(0);
            }, 30);
        });
    )js");
    std::string output;
    EXPECT_EQ(bundle.run(&output), 0) << output;
    auto quitting = output.find("quitting\n");
    ASSERT_NE(quitting, std::string::npos) << output;
    EXPECT_EQ(output.substr(quitting), "quitting\n");
}
