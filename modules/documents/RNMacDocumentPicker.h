// RNMacDocumentPicker: lets the script have the user open documents (copied into the
// caches folder "picked-files" and reported with their MIME types) and save one file to
// a place the user chooses.
//
// Thread contract: the host enters both methods on its method queue; each moves all of
// its work, panel included, to the main queue and settles its promise exactly once there.
// The module keeps no state; every call stands alone.
#pragma once

#include "host/Module.h"
#include "platform/foundation/Value.h"

#include <optional>

class RNMacDocumentPicker : public host::Module {
public:
    static bool needsMainThreadSetup() { return false; }
    static void describe(host::ModuleDefinition<RNMacDocumentPicker>& module)
    {
        module.promise("pick", &RNMacDocumentPicker::pick);
        module.promise("saveDocuments", &RNMacDocumentPicker::saveDocuments);
    }

    // options: "allowMultiSelection" (truth value, absent means false).
    void pick(std::optional<platform::Dictionary> options, host::Resolve resolve, host::Reject reject);
    // options: "sourceUris" (list of URL strings; only the first is saved).
    void saveDocuments(std::optional<platform::Dictionary> options, host::Resolve resolve, host::Reject reject);

private:
    void pickOnMain(const platform::Dictionary& options, const host::Resolve& resolve, const host::Reject& reject);
    void saveDocumentsOnMain(const platform::Dictionary& options, const host::Resolve& resolve, const host::Reject& reject);
};
