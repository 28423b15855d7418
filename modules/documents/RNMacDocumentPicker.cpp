#include "modules/documents/RNMacDocumentPicker.h"

#include "host/MethodQueue.h"
#include "modules/documents/FileCopy.h"
#include "modules/documents/MimeTable.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/ui/OpenPanel.h"
#include "platform/ui/SavePanel.h"

#include <cassert>
#include <climits>
#include <memory>
#include <unistd.h>

using platform::Dictionary;
using platform::FileManager;
using platform::Url;
using platform::Value;

HOST_EXPORT_MODULE(RNMacDocumentPicker)

namespace {

constexpr const char* PickedFilesDirectory = "picked-files";

// A value with no truth value (null, a list, a dictionary) counts as false, like absence.
bool truthValue(const Value* value)
{
    if (!value)
        return false;
    try {
        return value->boolValue();
    } catch (const platform::Exception&) {
        return false;
    }
}

// The picked file's own name, "file" when its URL has none.
std::string displayName(const Url& url)
{
    std::string name = url.lastPathComponent();
    return name.empty() ? "file" : name;
}

// The part after the unique prefix of a copy's name. It must stay one plain component
// inside "picked-files", whatever the picked URL held.
std::string copyNameSuffix(const Url& url)
{
    std::string name = url.lastPathComponent();
    return name.empty() || name.find('/') != std::string::npos ? "file" : name;
}

// `text` cut to at most `limit` bytes, never inside a UTF-8 sequence.
std::string cutAtCharacterBoundary(const std::string& text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// The copy's name, "<unique>-<name>", with the name part shortened where the whole would
// be longer than the folder's file system allows: the extension stays (where it leaves
// room for the rest), so the copy keeps its type.
std::string copyName(const Url& directory, const std::string& unique, const std::string& name)
{
    long nameMax = pathconf(directory.path().value_or("/").c_str(), _PC_NAME_MAX);
    size_t limit = nameMax > 0 ? static_cast<size_t>(nameMax) : NAME_MAX;
    size_t room = limit > unique.size() + 1 ? limit - unique.size() - 1 : 0;
    if (name.size() <= room)
        return unique + "-" + name;
    size_t dot = name.rfind('.');
    std::string extension = dot != std::string::npos && dot > 0 ? name.substr(dot) : "";
    if (extension.size() * 2 > room)
        extension.clear();
    std::string stem = name.substr(0, name.size() - extension.size());
    return unique + "-" + cutAtCharacterBoundary(stem, room - extension.size()) + extension;
}

// Only a local file has attributes: the path of a web URL names nothing here.
Value sizeOfFileAt(const Url& url)
{
    if (!documents::isLocalFileURL(url))
        return nullptr;
    auto attributes = FileManager::defaultManager().attributesOfItemAtPath(*url.path(), nullptr);
    if (!attributes)
        return nullptr;
    return static_cast<double>(attributes->size);
}

Dictionary pickedFileEntry(const Url& picked)
{
    auto& fileManager = FileManager::defaultManager();
    // Looked up and made for every file, so a directory removed meanwhile comes back.
    Url directory = fileManager.urlsForDirectory(platform::SearchPathDirectory::Caches)
                        .front()
                        .URLByAppendingPathComponent(PickedFilesDirectory, true);
    fileManager.createDirectoryAtURL(directory, true, nullptr);
    Url destination = directory.URLByAppendingPathComponent(
        copyName(directory, platform::ProcessInfo::processInfo().globallyUniqueString(), copyNameSuffix(picked)));

    bool accessing = picked.startAccessingSecurityScopedResource();
    bool copied = !documents::copyIntoPlace(fileManager, picked, destination).has_value();
    if (accessing)
        picked.stopAccessingSecurityScopedResource();

    Url entryURL = copied ? Url::fileURLWithPath(destination.path().value_or("")) : picked;
    return Dictionary {
        { "uri", entryURL.absoluteString() },
        { "name", displayName(picked) },
        { "type", documents::MimeForURL(picked) },
        { "size", sizeOfFileAt(entryURL) },
        { "nativeType", documents::MimeForURL(picked) },
    };
}

// The source is the first element of "sourceUris" read as a URL string; a plain path is
// not turned into a file URL.
std::optional<Url> saveSource(const Dictionary& options)
{
    const Value* sources = options.find("sourceUris");
    if (!sources || !sources->isArray() || sources->asArray().empty())
        return std::nullopt;
    const Value& first = sources->asArray().front();
    if (!first.isNonEmptyString())
        return std::nullopt;
    return Url::URLWithString(first.asString());
}

} // namespace

void RNMacDocumentPicker::pick(std::optional<Dictionary> options, host::Resolve resolve, host::Reject reject)
{
    host::assertOnMethodQueue();
    auto self = std::static_pointer_cast<RNMacDocumentPicker>(shared_from_this());
    platform::dispatch::MainQueue::async(
        [self, options = options.value_or(Dictionary {}), resolve = std::move(resolve), reject = std::move(reject)] {
            self->pickOnMain(options, resolve, reject);
        });
}

void RNMacDocumentPicker::pickOnMain(const Dictionary& options, const host::Resolve& resolve, const host::Reject& reject)
{
    assert(platform::dispatch::isMainThread());
    auto panel = platform::OpenPanel::openPanel();
    panel->setCanChooseFiles(true);
    panel->setCanChooseDirectories(false);
    panel->setCanCreateDirectories(false);
    panel->setAllowsMultipleSelection(truthValue(options.find("allowMultiSelection")));
    if (panel->runModal() != platform::ModalResponse::OK) {
        reject("OPERATION_CANCELED", "User canceled document picker");
        return;
    }
    platform::Array entries;
    for (const Url& picked : panel->URLs())
        entries.emplace_back(pickedFileEntry(picked));
    resolve(std::move(entries));
}

void RNMacDocumentPicker::saveDocuments(std::optional<Dictionary> options, host::Resolve resolve, host::Reject reject)
{
    host::assertOnMethodQueue();
    auto self = std::static_pointer_cast<RNMacDocumentPicker>(shared_from_this());
    platform::dispatch::MainQueue::async(
        [self, options = options.value_or(Dictionary {}), resolve = std::move(resolve), reject = std::move(reject)] {
            self->saveDocumentsOnMain(options, resolve, reject);
        });
}

void RNMacDocumentPicker::saveDocumentsOnMain(const Dictionary& options, const host::Resolve& resolve,
    const host::Reject& reject)
{
    assert(platform::dispatch::isMainThread());
    std::optional<Url> source = saveSource(options);
    auto panel = platform::SavePanel::savePanel();
    panel->setCanCreateDirectories(true);
    if (source && !source->lastPathComponent().empty())
        panel->setNameFieldStringValue(source->lastPathComponent());
    if (panel->runModal() != platform::ModalResponse::OK) {
        reject("OPERATION_CANCELED", "User canceled save");
        return;
    }
    const std::optional<Url>& destination = panel->URL();
    // Saving a file onto itself leaves it as it is: clearing the destination first would
    // destroy the very file being saved.
    if (source && destination && !documents::isSameFile(*source, *destination)) {
        if (auto failure = documents::copyIntoPlace(FileManager::defaultManager(), *source, *destination)) {
            std::string message = failure->localizedDescription.value_or("Failed to save file");
            reject("SAVE_FAILED", message, *failure);
            return;
        }
    }
    resolve(platform::Array { destination ? destination->absoluteString() : std::string() });
}
