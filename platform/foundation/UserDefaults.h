// Small per-user settings, in a key file under ${XDG_CONFIG_HOME:-$HOME/.config}/velmarin/.
//
// Thread contract: any thread; every write is saved at once (atomically).
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace platform {

class UserDefaults {
public:
    static UserDefaults& standardUserDefaults();

    std::optional<std::string> stringForKey(const std::string& key);
    void setString(const std::string& key, const std::string& value);
    bool boolForKey(const std::string& key);
    void setBool(const std::string& key, bool value);
    void removeObjectForKey(const std::string& key);

    // The file every value is kept in; read anew on each access, so tests can move it.
    static std::string storePath();

private:
    std::mutex mutex_;
};

} // namespace platform
