// Shared set-up of the module tests: scripted panels, a file manager whose copies and
// attribute reads can be made to fail, and helpers that call the module as the host does.
#pragma once

#include "host/testing/RecordingPromise.h"
#include "modules/documents/RNMacDocumentPicker.h"
#include "platform/Services.h"
#include "platform/testing/FaultyFileManager.h"
#include "platform/testing/ScriptedPanel.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace documents::testing {

std::string readAll(const std::string& path);
// The names in a folder, sorted; none for a missing folder.
std::optional<std::vector<std::string>> folderContents(const std::string& path);

class DocumentPickerTest : public ::testing::Test {
protected:
    void SetUp() override;

    host::testing::RecordingPromise pick(std::optional<platform::Dictionary> options);
    host::testing::RecordingPromise saveDocuments(std::optional<platform::Dictionary> options);
    std::string pickedFilesPath() const;
    static platform::Url fileURL(const std::string& path) { return platform::Url::fileURLWithPath(path); }

    platform::testing::ScopedScriptedPanels panels;
    std::shared_ptr<platform::testing::FaultyFileManager> fileManager = std::make_shared<platform::testing::FaultyFileManager>();
    platform::services::ScopedService<platform::FileManager> installedFileManager { fileManager };
    velmarin::testing::TemporaryFolder folder;
    velmarin::testing::TemporaryFolder caches; // each test's own XDG_CACHE_HOME
    std::shared_ptr<RNMacDocumentPicker> module;
};

} // namespace documents::testing
