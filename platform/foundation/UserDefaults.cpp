#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/FileManager.h"

#include <glib.h>

namespace platform {
namespace {

constexpr const char* Group = "Defaults";

struct KeyFile {
    GKeyFile* file = g_key_file_new();
    KeyFile() { g_key_file_load_from_file(file, UserDefaults::storePath().c_str(), G_KEY_FILE_NONE, nullptr); }
    ~KeyFile() { g_key_file_free(file); }
    void save()
    {
        std::string path = UserDefaults::storePath();
        g_autofree gchar* folder = g_path_get_dirname(path.c_str());
        g_mkdir_with_parents(folder, 0700);
        g_key_file_save_to_file(file, path.c_str(), nullptr);
    }
};

} // namespace

UserDefaults& UserDefaults::standardUserDefaults()
{
    static UserDefaults defaults;
    return defaults;
}

std::string UserDefaults::storePath()
{
    return userDirectory("XDG_CONFIG_HOME", ".config") + "/velmarin/defaults.ini";
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key)
{
    std::lock_guard lock(mutex_);
    KeyFile store;
    gchar* value = g_key_file_get_string(store.file, Group, key.c_str(), nullptr);
    if (!value)
        return std::nullopt;
    std::string result(value);
    g_free(value);
    return result;
}

void UserDefaults::setString(const std::string& key, const std::string& value)
{
    std::lock_guard lock(mutex_);
    KeyFile store;
    g_key_file_set_string(store.file, Group, key.c_str(), value.c_str());
    store.save();
}

bool UserDefaults::boolForKey(const std::string& key)
{
    auto value = stringForKey(key);
    return value && (*value == "true" || *value == "1");
}

void UserDefaults::setBool(const std::string& key, bool value)
{
    setString(key, value ? "true" : "false");
}

void UserDefaults::removeObjectForKey(const std::string& key)
{
    std::lock_guard lock(mutex_);
    KeyFile store;
    g_key_file_remove_key(store.file, Group, key.c_str(), nullptr);
    store.save();
}

} // namespace platform
