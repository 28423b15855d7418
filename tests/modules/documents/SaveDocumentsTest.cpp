/*
 * Drives the saveDocuments method through the same fixture, with a scripted save-panel answer and
 * an optional sourceUris list. Only a usable first entry counts as a source. Without one, the
 * method resolves with the chosen URL and writes nothing. With one, it copies that source to the
 * chosen place and resolves with a one-element array. Failures reject with SAVE_FAILED and the
 * system's message and error, and cancelling rejects with OPERATION_CANCELED. The tests also check
 * what happens to existing files, folders and links at the destination.
 */
#include "DocumentPickerFixture.h"

#include "support/HangWatchdog.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

using namespace documents::testing;
using platform::Array;
using platform::Dictionary;
using platform::SavePanelOptions;
using platform::Url;
using platform::Value;
using platform::testing::PanelAnswer;

namespace {

// Wraps a list as the sourceUris option.
Dictionary sources(Array uris)
{
    return Dictionary { { "sourceUris", std::move(uris) } };
}

// The save failed with the system's own description of the error.
void expectSaveFailed(host::testing::RecordingPromise& promise, const std::string& message, const std::optional<platform::Error>& error)
{
    // ASSERT inside a void helper returns only from the helper, so the calling test keeps running
    // its later checks.
    ASSERT_TRUE(promise.rejection());
    EXPECT_EQ(promise.rejection()->code, "SAVE_FAILED");
    EXPECT_EQ(promise.rejection()->message, message);
    // The error is compared whole, so the domain, code and description must all match.
    EXPECT_EQ(promise.rejection()->error, error);
}

} // namespace

using SaveDocumentsTest = DocumentPickerTest;

// Only a non-empty string in first place that parses as a URL counts as a source. A valid second
// entry is ignored, and anything else means nothing is copied.
TEST_F(SaveDocumentsTest, WithoutSourceResolvesWithTheChosenURLAndWritesNothing)
{
    struct Case {
        const char* what;
        std::optional<Dictionary> options;
    };
    const Case cases[] = {
        { "no options", std::nullopt },
        { "no sourceUris", Dictionary {} },
        { "a string, not a list", Dictionary { { "sourceUris", "file:///etc/hostname" } } },
        { "an empty list", sources({}) },
        { "an empty string first", sources({ "", "file:///etc/hostname" }) },
        { "a number first", sources({ 42 }) },
        { "not a URL string", sources({ "file:///a b" }) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // folder.file builds the path without creating the file, so the exists check below shows
        // nothing was written.
        std::string destination = folder.file("chosen.txt");
        panels->enqueue(PanelAnswer::confirm({ fileURL(destination) }));
        auto promise = saveDocuments(c.options);
        ASSERT_TRUE(promise.value());
        EXPECT_EQ(*promise.value(), Value(Array { fileURL(destination).absoluteString() }));
        EXPECT_FALSE(std::filesystem::exists(destination));
        auto options = std::get<SavePanelOptions>(panels->shown().back().options);
        // With no source, the name field starts empty and the panel may create folders.
        EXPECT_EQ(options.nameFieldStringValue, "");
        EXPECT_TRUE(options.canCreateDirectories);
    }
}

// The panel is prefilled with the first source's file name. The person then picks another name
// over an existing file, which must be replaced.
TEST_F(SaveDocumentsTest, SavesTheFirstSourceWhereThePersonChose)
{
    std::string first = folder.write("-report 100% ü.txt", "first");
    std::string second = folder.write("second.txt", "second");
    velmarin::testing::TemporaryFolder elsewhere;
    // An existing file the person agreed to replace.
    std::string destination = elsewhere.write("renamed by user.txt", "old contents");
    panels->enqueue(PanelAnswer::confirm({ fileURL(destination) }));

    auto promise = saveDocuments(sources({ fileURL(first).absoluteString(), fileURL(second).absoluteString() }));
    ASSERT_TRUE(promise.value());
    EXPECT_EQ(*promise.value(), Value(Array { fileURL(destination).absoluteString() }));
    EXPECT_EQ(readAll(destination), "first");
    // The source stays as it was, so the save copies rather than moves.
    EXPECT_EQ(readAll(first), "first");
    // Only the chosen name remains in that folder, with no temporary or backup file beside it.
    EXPECT_EQ(folderContents(elsewhere.path()), (std::vector<std::string> { "renamed by user.txt" }));

    ASSERT_EQ(panels->shown().size(), 1u);
    EXPECT_EQ(std::get<SavePanelOptions>(panels->shown()[0].options).nameFieldStringValue, "-report 100% ü.txt");
    EXPECT_EQ(panels->shown()[0].thread, std::this_thread::get_id());
    EXPECT_EQ(promise.thread(), std::this_thread::get_id());
}

// Confirming with no URL resolves with an array holding one empty string, not an empty array.
TEST_F(SaveDocumentsTest, ConfirmedWithoutURLResolvesWithAnEmptyString)
{
    panels->enqueue(PanelAnswer::confirm({}));
    auto promise = saveDocuments(sources({ fileURL(folder.write("a.txt", "a")).absoluteString() }));
    ASSERT_TRUE(promise.value());
    EXPECT_EQ(*promise.value(), Value(Array { "" }));
}

TEST_F(SaveDocumentsTest, CancelRejectsAndTouchesNothing)
{
    std::string destination = folder.write("kept.txt", "kept");
    panels->enqueue(PanelAnswer::cancel());
    auto promise = saveDocuments(sources({ fileURL(folder.write("a.txt", "a")).absoluteString() }));
    ASSERT_TRUE(promise.rejection());
    EXPECT_EQ(promise.rejection()->code, "OPERATION_CANCELED");
    EXPECT_EQ(promise.rejection()->message, "User canceled save");
    EXPECT_FALSE(promise.rejection()->error);
    // The file that was already in the folder is untouched.
    EXPECT_EQ(readAll(destination), "kept");
}

// Whatever makes the copy fail, what stood at the destination is still there, whole.
TEST_F(SaveDocumentsTest, FailedCopyRejectsAndKeepsTheOldDestination)
{
    // injected is given to the fake file manager's copy, and message and error are what the
    // rejection must carry.
    struct Case {
        const char* what;
        std::string source;
        std::optional<platform::Error> injected;
        std::string message;
        platform::Error error;
    };
    std::string existing = folder.write("existing.txt", "x");
    // An error with no description falls back to "Failed to save file". A web URL and a plain path
    // are refused with the same error even though a local file sits at that path.
    const Case cases[] = {
        { "missing source", fileURL(folder.file("missing.txt")).absoluteString(), std::nullopt,
            "No such file or directory", platform::Error::posix(ENOENT) },
        { "disk full mid-copy", fileURL(existing).absoluteString(), platform::Error::posix(ENOSPC),
            "No space left on device", platform::Error::posix(ENOSPC) },
        { "error without description", fileURL(existing).absoluteString(),
            platform::Error { platform::CocoaErrorDomain, 640, std::nullopt }, "Failed to save file",
            platform::Error { platform::CocoaErrorDomain, 640, std::nullopt } },
        // Only local file URLs name files to read: never the local file at a web URL's path.
        { "web URL", "http://example.com" + existing, std::nullopt,
            "The file couldn't be opened because the specified URL type isn't supported.",
            platform::Error { platform::CocoaErrorDomain, 262,
                "The file couldn't be opened because the specified URL type isn't supported." } },
        { "plain path", existing, std::nullopt,
            "The file couldn't be opened because the specified URL type isn't supported.",
            platform::Error { platform::CocoaErrorDomain, 262,
                "The file couldn't be opened because the specified URL type isn't supported." } },
    };
    velmarin::testing::TemporaryFolder target;
    std::string destination = target.write("precious.txt", "precious");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set every case, so a case with no fault clears the one before it.
        fileManager->copyFailure = c.injected;
        panels->enqueue(PanelAnswer::confirm({ fileURL(destination) }));
        auto promise = saveDocuments(sources({ c.source }));
        expectSaveFailed(promise, c.message, c.error);
        EXPECT_EQ(readAll(destination), "precious");
        // No partial file is left beside the destination after any kind of failure.
        EXPECT_EQ(folderContents(target.path()), (std::vector<std::string> { "precious.txt" }));
    }
}

// Saving a file onto itself, however the two are spelled, keeps it intact.
TEST_F(SaveDocumentsTest, DestinationThatIsTheSourceKeepsTheFile)
{
    std::string source = folder.write("self ü.txt", "mine");
    std::string linkedFolder = folder.file("link");
    // The symlinked folder gives a second spelling of the same file.
    std::filesystem::create_directory_symlink(folder.path(), linkedFolder);
    for (const std::string& destination : { source, linkedFolder + "/self ü.txt" }) {
        SCOPED_TRACE(destination);
        panels->enqueue(PanelAnswer::confirm({ fileURL(destination) }));
        auto promise = saveDocuments(sources({ fileURL(source).absoluteString() }));
        ASSERT_TRUE(promise.value());
        EXPECT_EQ(*promise.value(), Value(Array { fileURL(destination).absoluteString() }));
        // The contents survive, so the destination is never emptied before the source is read.
        EXPECT_EQ(readAll(source), "mine");
    }
}

// A folder at the destination is never replaced: the save fails with EISDIR and the folder
// keeps what it held. A file or a link standing there is replaced, as before.
TEST_F(SaveDocumentsTest, FolderAtTheDestinationIsKept)
{
    std::string source = folder.write("new.txt", "new");
    velmarin::testing::TemporaryFolder target;
    std::string destination = target.file("taken");
    // The folder gets a file inside it so the check can show the folder was not emptied or
    // replaced.
    std::filesystem::create_directory(destination);
    target.write("taken/inside.txt", "keep me");
    panels->enqueue(PanelAnswer::confirm({ fileURL(destination) }));
    auto promise = saveDocuments(sources({ fileURL(source).absoluteString() }));
    expectSaveFailed(promise, "Is a directory", platform::Error::posix(EISDIR));
    EXPECT_EQ(readAll(destination + "/inside.txt"), "keep me");
    EXPECT_EQ(folderContents(target.path()), (std::vector<std::string> { "taken" }));

    std::string linkTarget = target.write("linked.txt", "linked");
    std::string link = target.file("link.txt");
    // A symlink at the destination is replaced by a regular file holding the new contents, and the
    // file it pointed to keeps "linked".
    std::filesystem::create_symlink(linkTarget, link);
    panels->enqueue(PanelAnswer::confirm({ fileURL(link) }));
    auto replaced = saveDocuments(sources({ fileURL(source).absoluteString() }));
    ASSERT_TRUE(replaced.value());
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readAll(link), "new");
    EXPECT_EQ(readAll(linkTarget), "linked");
}

// A source that is a FIFO with no writer or a device fails at once with the system's text.
TEST_F(SaveDocumentsTest, PipesAndDevicesAreNotSaved)
{
    std::string fifo = folder.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    velmarin::testing::HangWatchdog watchdog("saving a FIFO and /dev/zero", std::chrono::seconds(20));
    for (const std::string& source : { fifo, std::string("/dev/zero") }) {
        SCOPED_TRACE(source);
        // Rewritten each case so "before" proves the failed save left the destination untouched.
        std::string destination = folder.write("saved.txt", "before");
        panels->enqueue(PanelAnswer::confirm({ fileURL(destination) }));
        auto promise = saveDocuments(sources({ fileURL(source).absoluteString() }));
        // FIFOs and devices both give ENOTSUP and its system text, without blocking on the pipe.
        expectSaveFailed(promise, "Operation not supported", platform::Error::posix(ENOTSUP));
        EXPECT_EQ(readAll(destination), "before");
    }
}
