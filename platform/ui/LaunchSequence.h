// The launch steps that ApplicationMain runs in either window system: make the delegate
// that the bundle names, call its launch operations, and turn URL arguments of the
// bundle's schemes into get-URL events. Internal to platform/ui.
//
// Thread contract: main thread only.
#pragma once

#include "platform/ui/ApplicationDelegate.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

class LaunchSequence {
public:
    // `urlSchemes` in lower case, as Bundle::urlSchemes gives them.
    LaunchSequence(std::string delegateClass, std::vector<std::string> urlSchemes);

    // Makes the delegate, then: will-finish-launching, the URL arguments as get-URL
    // events, did-finish-launching. Stops early where the delegate asks to terminate.
    // `arguments` are the raw command-line arguments without the program name.
    void launchOnMain(const std::vector<std::string>& arguments);
    // Arguments that a later launch forwarded to this running instance.
    void dispatchURLArgumentsOnMain(const std::vector<std::string>& arguments) const;
    // Tells the delegate, if one was made, that the application ends.
    void willTerminateOnMain();

    // An argument that is a URL (strict RFC 3986) whose scheme, compared without regard
    // to case, is one the bundle declares.
    bool isURLOfDeclaredScheme(const std::string& argument) const;

private:
    std::string delegateClass_;
    std::vector<std::string> urlSchemes_;
    std::shared_ptr<ApplicationDelegate> delegate_;
};

// The runs of ApplicationMain, one per window system; each returns the exit status.
int runHeadlessMainLoop(LaunchSequence& launch, const std::vector<std::string>& arguments);
int runGtkApplication(LaunchSequence& launch, int argc, char** argv, const std::string& applicationName);

} // namespace platform
