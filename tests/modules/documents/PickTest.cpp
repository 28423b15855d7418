/*
 * Drives the document picker's pick method through a fixture that queues scripted open-panel
 * answers and records every panel shown, with its options and its thread. A resolved pick is an
 * array of dictionaries, each with uri, name, type, size and nativeType, read here through entryAt
 * and stringAt. The tests cover cancelling, how allowMultiSelection is read, and copying each
 * chosen file into the picked-files folder under a unique name. They also cover the entries for
 * failed copies and unreadable attributes, repeated picks, pipes and devices, long names and
 * non-file URLs. One test uses the real module and panel with no display.
 */
#include "DocumentPickerFixture.h"

#include "platform/dispatch/MainQueue.h"
#include "support/HangWatchdog.h"

#include <cerrno>
#include <glib.h>
#include <sys/stat.h>
#include <thread>

using namespace documents::testing;
using platform::Array;
using platform::Dictionary;
using platform::OpenPanelOptions;
using platform::Url;
using platform::Value;
using platform::testing::PanelAnswer;

namespace {

// Dereferences value() directly, so callers assert the promise resolved before using this.
Dictionary entryAt(const host::testing::RecordingPromise& promise, size_t index)
{
    return promise.value()->asArray().at(index).asDictionary();
}

// Dereferences find's result, so callers pass only keys the entry is known to carry.
std::string stringAt(const Dictionary& entry, const char* key)
{
    return entry.find(key)->asString();
}

} // namespace

using PickTest = DocumentPickerTest;

// Cancelling rejects with no error object. The picked-files folder must not even exist afterwards,
// since folderContents gives an empty optional for a missing folder and a value for an empty one.
TEST_F(PickTest, CancelRejectsOnMainAndMakesNoCopiesFolder)
{
    panels->enqueue(PanelAnswer::cancel());
    auto promise = pick(Dictionary {});
    ASSERT_TRUE(promise.rejection());
    EXPECT_EQ(promise.rejection()->code, "OPERATION_CANCELED");
    EXPECT_EQ(promise.rejection()->message, "User canceled document picker");
    EXPECT_FALSE(promise.rejection()->error);
    EXPECT_FALSE(folderContents(pickedFilesPath()));

    ASSERT_EQ(panels->shown().size(), 1u);
    // Panel and settlement on the main thread, which runs the tests.
    EXPECT_EQ(panels->shown()[0].thread, std::this_thread::get_id());
    EXPECT_EQ(promise.thread(), std::this_thread::get_id());
    // The panel must allow picking files only: no folders and no new folders.
    auto options = std::get<OpenPanelOptions>(panels->shown()[0].options);
    EXPECT_TRUE(options.canChooseFiles);
    EXPECT_FALSE(options.canChooseDirectories);
    EXPECT_FALSE(options.canCreateDirectories);
}

// The option is read by its truth value. Booleans, nonzero numbers and "YES" count as true, and
// "0" counts as false. Null and an array count as if the option were absent.
TEST_F(PickTest, MultipleSelectionFollowsTheTruthValueOfTheOption)
{
    struct Case {
        std::optional<Dictionary> options;
        bool multiple;
    };
    const Case cases[] = {
        { std::nullopt, false },
        { Dictionary {}, false },
        { Dictionary { { "allowMultiSelection", false } }, false },
        { Dictionary { { "allowMultiSelection", true } }, true },
        { Dictionary { { "allowMultiSelection", 1 } }, true },
        { Dictionary { { "allowMultiSelection", "YES" } }, true },
        { Dictionary { { "allowMultiSelection", "0" } }, false },
        // No truth value: treated as absent rather than raising on the main queue.
        { Dictionary { { "allowMultiSelection", nullptr } }, false },
        { Dictionary { { "allowMultiSelection", Array { true } } }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options ? Value(*c.options).debugDescription() : "no options");
        // Each case cancels so only the panel options are examined; shown().back() is the panel
        // this case opened.
        panels->enqueue(PanelAnswer::cancel());
        auto promise = pick(c.options);
        ASSERT_TRUE(promise.rejection());
        EXPECT_EQ(std::get<OpenPanelOptions>(panels->shown().back().options).allowsMultipleSelection, c.multiple);
    }
}

// Names with spaces, percent signs, non-ASCII letters and leading dashes; two files of one
// name from different folders; the panel's order kept.
TEST_F(PickTest, CopiesEveryChosenFileUnderItsOwnUniqueName)
{
    // A second folder lets two sources share one name, so copies must be told apart by more than
    // the name.
    velmarin::testing::TemporaryFolder other;
    // Each pair is a source path and its expected type. "--help" has no extension, "naïve
    // über.tar.gz" takes its last extension, and "%2F", "?" and "#" must stay literal characters
    // of the name.
    const std::vector<std::pair<std::string, std::string>> chosen = {
        { folder.write("same name 100%.JPG", "first"), "image/jpeg" },
        { other.write("same name 100%.JPG", "second!"), "image/jpeg" },
        { folder.write("--help", "dash"), "application/octet-stream" },
        { folder.write("naïve über.tar.gz", "ü"), "application/gzip" },
        { folder.write("a%2Fb..%2F.txt", "encoded"), "text/plain" },
        { folder.write("what?#1.png", "query"), "image/png" },
    };
    std::vector<Url> urls;
    for (const auto& [path, type] : chosen)
        urls.push_back(fileURL(path));
    panels->enqueue(PanelAnswer::confirm(urls));

    auto promise = pick(Dictionary { { "allowMultiSelection", true } });
    ASSERT_TRUE(promise.value());
    ASSERT_EQ(promise.value()->asArray().size(), chosen.size());
    std::vector<std::string> copies;
    for (size_t i = 0; i < chosen.size(); ++i) {
        const auto& [path, type] = chosen[i];
        const Dictionary entry = entryAt(promise, i);
        SCOPED_TRACE(path);
        // The keys must come in exactly this order, with none added.
        EXPECT_EQ(entry.keys(), (std::vector<std::string> { "uri", "name", "type", "size", "nativeType" }));
        // "name" is the chosen URL's last path component, not the copy's name, which carries a
        // prefix.
        std::string name = urls[i].lastPathComponent();
        EXPECT_EQ(stringAt(entry, "name"), name);
        EXPECT_EQ(stringAt(entry, "type"), type);
        EXPECT_EQ(stringAt(entry, "nativeType"), type);

        auto uri = Url::URLWithString(stringAt(entry, "uri"));
        ASSERT_TRUE(uri);
        std::string copy = *uri->path();
        // The copy lies directly in the picked-files folder. Its name is a unique prefix, a hyphen
        // and the picked name, with no slash, so an encoded "%2F" never makes a subfolder.
        ASSERT_TRUE(copy.starts_with(pickedFilesPath() + "/")) << copy;
        std::string copyName = copy.substr(pickedFilesPath().size() + 1);
        EXPECT_TRUE(copyName.ends_with("-" + name)) << copyName;
        EXPECT_EQ(copyName.find('/'), std::string::npos);
        EXPECT_EQ(readAll(copy), readAll(path));
        // size is the source's byte count as a double, e.g. 5 for "first".
        EXPECT_EQ(entry.find("size")->asNumber(), static_cast<double>(readAll(path).size()));
        copies.push_back(copyName);
    }
    // The two same-named sources must get distinct copy names, so the prefixes differ.
    EXPECT_NE(copies[0], copies[1]);
    // folderContents is compared as a sorted list of names, so the expected list is sorted first.
    std::sort(copies.begin(), copies.end());
    // Nothing but the copies: no part-written file left beside them.
    EXPECT_EQ(folderContents(pickedFilesPath()), copies);
}

TEST_F(PickTest, ConfirmedWithNoFilesResolvesWithAnEmptyList)
{
    // Confirming with no URLs resolves with an empty array rather than rejecting.
    panels->enqueue(PanelAnswer::confirm({}));
    auto promise = pick(std::nullopt);
    ASSERT_TRUE(promise.value());
    EXPECT_EQ(*promise.value(), Value(Array {}));
}

// Each case sets what fails. A failed copy or a missing source makes the uri fall back to the
// picked file's URL. size comes from the source when it exists ("12345" gives 5) and is null
// otherwise. Attributes that can't be read after a good copy give the copy's uri but a null size.
TEST_F(PickTest, FailedCopiesAndMissingAttributes)
{
    struct Case {
        const char* what;
        bool copyFails;
        bool attributesFail;
        bool sourceExists;
        bool namesCopy;
        std::optional<double> size;
    };
    const Case cases[] = {
        { "copy fails: the entry names the picked file with its size", true, false, true, false, 5 },
        { "source vanished: the picked file, no size", false, false, false, false, std::nullopt },
        { "attributes unavailable after a good copy", false, true, true, true, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fake file manager outlives the loop, so every case sets both switches to undo the
        // case before it.
        fileManager->copyFailure = c.copyFails ? std::optional(platform::Error::posix(ENOSPC)) : std::nullopt;
        fileManager->attributesFail = c.attributesFail;
        // folder.file only builds a path; nothing is written for the missing-source case.
        std::string path = c.sourceExists ? folder.write("doc ü.pdf", "12345") : folder.file("gone.pdf");
        panels->enqueue(PanelAnswer::confirm({ fileURL(path) }));

        auto promise = pick(Dictionary {});
        ASSERT_TRUE(promise.value());
        const Dictionary entry = entryAt(promise, 0);
        if (c.namesCopy)
            EXPECT_NE(stringAt(entry, "uri"), fileURL(path).absoluteString());
        else
            EXPECT_EQ(stringAt(entry, "uri"), fileURL(path).absoluteString());
        EXPECT_EQ(stringAt(entry, "type"), "application/pdf");
        if (c.size)
            EXPECT_EQ(*entry.find("size"), Value(*c.size));
        else
            EXPECT_TRUE(entry.find("size")->isNull());
    }
    // The failed copy left no part-written file among the copies.
    for (const auto& name : folderContents(pickedFilesPath()).value_or(std::vector<std::string> {}))
        EXPECT_FALSE(name.starts_with(".")) << name;
}

// Picking one path twice gives two copies. Changing the source between picks shows the first copy
// is kept as it was and is not overwritten.
TEST_F(PickTest, EachCallAddsItsOwnCopiesAndOverwritesNothing)
{
    std::string path = folder.write("notes.txt", "v1");
    panels->enqueue(PanelAnswer::confirm({ fileURL(path) }));
    auto first = pick(Dictionary {});
    ASSERT_TRUE(first.value());
    std::string firstCopy = *Url::URLWithString(stringAt(entryAt(first, 0), "uri"))->path();

    folder.write("notes.txt", "v2");
    panels->enqueue(PanelAnswer::confirm({ fileURL(path) }));
    auto second = pick(Dictionary {});
    ASSERT_TRUE(second.value());
    std::string secondCopy = *Url::URLWithString(stringAt(entryAt(second, 0), "uri"))->path();

    EXPECT_NE(firstCopy, secondCopy);
    EXPECT_EQ(readAll(firstCopy), "v1");
    EXPECT_EQ(readAll(secondCopy), "v2");
    // Exactly the two copies, one per pick.
    EXPECT_EQ(folderContents(pickedFilesPath())->size(), 2u);
}

// The real panel without a display, as in a headless run: nobody can choose.
TEST(PickWithoutDisplay, PanelsAnswerCancel)
{
    // No fixture here: the real module and panel run, the call is made on the method queue, and
    // the settlement is awaited on the main thread.
    host::testing::RecordingPromise promise;
    auto module = std::make_shared<RNMacDocumentPicker>();
    host::testing::onMethodQueue([&] { module->pick(std::nullopt, promise.resolve(), promise.reject()); });
    ASSERT_TRUE(promise.waitOnMain());
    ASSERT_TRUE(promise.rejection());
    EXPECT_EQ(promise.rejection()->code, "OPERATION_CANCELED");
    // Confirms the premise that a panel with no display answers Cancel.
    EXPECT_EQ(platform::SavePanel::savePanel()->runModal(), platform::ModalResponse::Cancel);
}

// A FIFO with no writer and a device are not copied: the pick returns at once with the
// entries of a failed copy, and nothing is left among the copies.
TEST_F(PickTest, PipesAndDevicesAreNotCopied)
{
    std::string fifo = folder.file("pipe.txt");
    // Opening a FIFO with no writer for reading blocks under POSIX, so a plain read of this file
    // would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<Url> urls = { fileURL(fifo), fileURL("/dev/zero") };
    panels->enqueue(PanelAnswer::confirm(urls));
    // The watchdog ends the run if the pick hangs longer than 20 seconds.
    velmarin::testing::HangWatchdog watchdog("picking a FIFO and /dev/zero", std::chrono::seconds(20));
    auto promise = pick(Dictionary { { "allowMultiSelection", true } });
    ASSERT_TRUE(promise.value());
    ASSERT_EQ(promise.value()->asArray().size(), 2u);
    for (size_t i = 0; i < urls.size(); ++i) {
        const Dictionary entry = entryAt(promise, i);
        // A refused copy falls back to the picked URL, and size is expected to be 0, not null.
        EXPECT_EQ(stringAt(entry, "uri"), urls[i].absoluteString());
        EXPECT_EQ(*entry.find("size"), Value(0.0));
    }
    // The folder exists but holds nothing, which differs from the missing-folder result in the
    // cancel test.
    EXPECT_EQ(folderContents(pickedFilesPath()), std::vector<std::string> {});
}

// A name near the file system's limit still gets its copy: the name part is shortened at
// a character boundary and keeps its extension; "name" stays the picked name.
TEST_F(PickTest, LongNamesKeepTheirCopy)
{
    std::string name;
    // 98 two-byte 'é' sequences make 196 bytes, and ".pdf" brings the total to 200.
    while (name.size() < 196)
        name += "\xc3\xa9"; // é
    name += ".pdf";
    ASSERT_EQ(name.size(), 200u);
    std::string path = folder.write(name, "long");
    panels->enqueue(PanelAnswer::confirm({ fileURL(path) }));

    auto promise = pick(Dictionary {});
    ASSERT_TRUE(promise.value());
    const Dictionary entry = entryAt(promise, 0);
    EXPECT_EQ(stringAt(entry, "name"), name);
    EXPECT_EQ(stringAt(entry, "type"), "application/pdf");
    std::string copy = *Url::URLWithString(stringAt(entry, "uri"))->path();
    ASSERT_TRUE(copy.starts_with(pickedFilesPath() + "/")) << copy;
    std::string copyName = copy.substr(pickedFilesPath().size() + 1);
    // A prefix, a hyphen and 200 bytes could pass the 255-byte name limit, so the name part is
    // shortened to fit.
    EXPECT_LE(copyName.size(), 255u);
    EXPECT_TRUE(copyName.ends_with(".pdf")) << copyName;
    // A length of -1 makes g_utf8_validate scan to the NUL, so an 'é' cut in half would fail the
    // check.
    EXPECT_TRUE(g_utf8_validate(copyName.c_str(), -1, nullptr)) << copyName;
    // The hyphen before the first 'é' marks where the kept part of the name begins.
    size_t hyphen = copyName.find("-\xc3\xa9");
    ASSERT_NE(hyphen, std::string::npos);
    // The length subtracts 5, the hyphen plus the four bytes of ".pdf", so only the shortened name
    // part is compared as a prefix of the original.
    EXPECT_TRUE(name.starts_with(copyName.substr(hyphen + 1, copyName.size() - hyphen - 5)));
    EXPECT_EQ(readAll(copy), "long");
    EXPECT_EQ(*entry.find("size"), Value(4.0));
}

// A URL of another kind names no local file, even where its path is that of one.
TEST_F(PickTest, OnlyFileURLsHaveASize)
{
    // A real local file sits at the path used in both URLs, so only the scheme or the host makes
    // them non-local.
    std::string local = folder.write("here.txt", "12345");
    for (const std::string& text : { "http://example.invalid" + local, "file://otherhost" + local }) {
        SCOPED_TRACE(text);
        auto url = Url::URLWithString(text);
        ASSERT_TRUE(url);
        panels->enqueue(PanelAnswer::confirm({ *url }));
        auto promise = pick(Dictionary {});
        ASSERT_TRUE(promise.value());
        const Dictionary entry = entryAt(promise, 0);
        // The uri comes back as given, with no copy made. name is still the last path component,
        // and size is null.
        EXPECT_EQ(stringAt(entry, "uri"), text);
        EXPECT_EQ(stringAt(entry, "name"), "here.txt");
        EXPECT_TRUE(entry.find("size")->isNull());
    }
}
