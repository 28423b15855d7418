/*
 * Holds the name-to-factory map behind DelegateClassRegistry and starts the application.
 * ApplicationMain checks that the bundle names a registered delegate class, builds a
 * LaunchSequence from it and the bundle's URL schemes, then passes it to the GTK runner when a
 * display opens or to the headless loop otherwise.
 */
#include "platform/ui/ApplicationDelegate.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/ApplicationLifecycle.h"
#include "platform/ui/Display.h"
#include "platform/ui/LaunchSequence.h"
#include "platform/ui/PortalCheck.h"

#include <cassert>
#include <cstdio>
#include <map>

namespace platform {
namespace {

std::map<std::string, DelegateClassRegistry::Factory>& delegateClasses()
{
    // Made on first use: registrars in other files run at load time, in any order.
    static std::map<std::string, DelegateClassRegistry::Factory> classes;
    return classes;
}

} // namespace

void DelegateClassRegistry::add(const std::string& className, Factory factory)
{
    // Assigning by name replaces any earlier factory registered under the same name.
    delegateClasses()[className] = std::move(factory);
}

bool DelegateClassRegistry::contains(const std::string& className)
{
    return delegateClasses().contains(className);
}

std::shared_ptr<ApplicationDelegate> DelegateClassRegistry::make(const std::string& className)
{
    auto it = delegateClasses().find(className);
    // Runs the factory on each call, so every make yields whatever that factory builds.
    return it == delegateClasses().end() ? nullptr : it->second();
}

int ApplicationMain(int argc, char** argv)
{
    assert(dispatch::isMainThread());
    // Used only to prefix the error messages below.
    const char* program = argc > 0 && argv[0] ? argv[0] : "velmarin";
    Bundle& bundle = Bundle::mainBundle();
    std::string info = bundle.resourcePath() + "/Info.ini";
    std::string delegateClass = bundle.infoValue("DelegateClass");
    // Covers both a missing and an empty DelegateClass value.
    if (delegateClass.empty()) {
        fprintf(stderr, "%s: %s names no DelegateClass in its [Application] group\n", program, info.c_str());
        return 1;
    }
    // A name can be in Info.ini yet have no registrar linked into this program.
    if (!DelegateClassRegistry::contains(delegateClass)) {
        fprintf(stderr, "%s: the delegate class \"%s\" that %s names is not part of this program\n", program,
            delegateClass.c_str(), info.c_str());
        return 1;
    }
    LaunchSequence launch(delegateClass, bundle.urlSchemes());
    if (openDisplay()) {
        // Before any panel and before other threads: it may set GTK_USE_PORTAL.
        usePortalFileChooserWhereOffered();
        return runGtkApplication(launch, argc, argv, bundle.infoValue("Name"));
    }
    std::vector<std::string> arguments;
    // Skips argv[0], as the GTK runner does when it reads its command line.
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return runHeadlessMainLoop(launch, arguments);
}

} // namespace platform
