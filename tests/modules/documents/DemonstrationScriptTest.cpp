// The default bundle's documents demonstration, run by the host's runtime: headless it
// shows the cancelled panel's rejection as the script sees it; with a person (scripted)
// it picks and saves.
#include "host/testing/ScriptHarness.h"
#include "platform/testing/ScriptedPanel.h"
#include "support/TemporaryFolder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using host::testing::ScriptHarness;
using platform::Url;
using platform::testing::PanelAnswer;

namespace {

// Wraps the demonstration file in a prelude that defines the empty global array the script fills,
// and an epilogue that runs its first entry and logs "done" or "failed" with the error; the tests
// wait for these lines. If the file cannot be read, the body is empty and demonstrations[0] is
// undefined when the epilogue runs.
std::string demonstration()
{
    std::ifstream in(VELMARIN_DOCUMENTS_DEMONSTRATION);
    std::stringstream s;
    s << in.rdbuf();
    return "globalThis.demonstrations = [];\n" + s.str()
        + "\ndemonstrations[0].run().then(() => console.log('done'), e => console.log('failed', e));\n";
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(DocumentsDemonstration, HeadlessShowsTheCancelledPanel)
{
    ScriptHarness script(true);
    script.run(demonstration(), "40-documents.js");
    // The line carries the rejection's code and message as the script prints them; on failure the
    // harness's fatal error, if any, tells a script crash apart from a wrong line.
    EXPECT_TRUE(script.waitForLine("documents: open panel without a display: OPERATION_CANCELED - User canceled document picker"))
        << script.fatalError().value_or("no fatal error");
    EXPECT_TRUE(script.waitForLine("done"));
}

TEST(DocumentsDemonstration, WithAPersonPicksAndSaves)
{
    velmarin::testing::TemporaryFolder folder;
    // "dear" is four bytes, which the expected "4 bytes" in the picked line depends on.
    std::string picked = folder.write("letter.txt", "dear");
    std::string destination = folder.file("saved.txt");
    platform::testing::ScopedScriptedPanels panels;
    // The answers are taken in order: the first confirms the open panel with letter.txt, the
    // second confirms the save panel with the destination.
    panels->enqueue(PanelAnswer::confirm({ Url::fileURLWithPath(picked) }));
    panels->enqueue(PanelAnswer::confirm({ Url::fileURLWithPath(destination) }));

    ScriptHarness script(false);
    script.run(demonstration(), "40-documents.js");
    auto line = script.waitForLineStartingWith("picked letter.txt (text/plain, 4 bytes) copied to file://");
    EXPECT_TRUE(line) << script.fatalError().value_or("no fatal error");
    EXPECT_TRUE(script.waitForLine("saved letter.txt to " + Url::fileURLWithPath(destination).absoluteString()));
    EXPECT_TRUE(script.waitForLine("done"));
    // The saved file must hold exactly the picked file's contents.
    EXPECT_EQ(readAll(destination), "dear");
}
