// Velmarin's application delegate. It routes URL open events to the host, gives the host
// the application name, the initial properties, a component table and the script
// location, lets the host open the main window, and then bounds that window's size.
// The application object makes the one instance, from the class Info.ini names.
//
// Thread contract: main thread only, as every application delegate call is.
#pragma once

#include "host/AppDelegateBase.h"

class AppDelegate : public host::AppDelegateBase {
public:
    void applicationWillFinishLaunching(const platform::Notification& notification) override;
    void applicationDidFinishLaunching(const platform::Notification& notification) override;

    std::optional<platform::Url> bundleURL() override;
    std::optional<platform::Url> sourceURLForBridge(host::Runtime& bridge) override;

    // The script bundle in the main bundle's resources, or none where it is missing.
    std::optional<platform::Url> scriptLocation() const;
};
