/*
 * Keeps string settings in the Defaults group of a GLib key file at storePath. Each accessor takes
 * the mutex, loads the whole file into a fresh KeyFile, reads or changes one key, and for a change
 * writes the whole file back, so within this process loads and saves never interleave and the file
 * is reread on every access. Booleans are stored as the strings "true" and "false".
 */
#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/FileManager.h"
#include "platform/glib/GUniquePtr.h"

#include <glib.h>

namespace platform {
namespace {

constexpr const char* Group = "Defaults";

struct KeyFile {
    GUniquePtr<GKeyFile> file { g_key_file_new() };
    // A missing or unreadable file leaves an empty key file, so reads give none and the first
    // write creates the file.
    KeyFile() { g_key_file_load_from_file(file.get(), UserDefaults::storePath().c_str(), G_KEY_FILE_NONE, nullptr); }
    void save()
    {
        std::string path = UserDefaults::storePath();
        GUniquePtr<char> folder(g_path_get_dirname(path.c_str()));
        // Creates any missing folders, with mode 0700, before the save.
        g_mkdir_with_parents(folder.get(), 0700);
        g_key_file_save_to_file(file.get(), path.c_str(), nullptr);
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
    GUniquePtr<char> value(g_key_file_get_string(store.file.get(), Group, key.c_str(), nullptr));
    if (!value)
        return std::nullopt;
    return std::string(value.get());
}

void UserDefaults::setString(const std::string& key, const std::string& value)
{
    std::lock_guard lock(mutex_);
    KeyFile store;
    g_key_file_set_string(store.file.get(), Group, key.c_str(), value.c_str());
    store.save();
}

bool UserDefaults::boolForKey(const std::string& key)
{
    // Takes the lock through stringForKey, so it must not be called with mutex_ held, since
    // std::mutex is not recursive. Only "true" or "1" read as true; any other value, or a missing
    // key, is false.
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
    // Removing a key that is absent still rewrites the file.
    g_key_file_remove_key(store.file.get(), Group, key.c_str(), nullptr);
    store.save();
}

} // namespace platform
