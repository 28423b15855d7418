/*
 * Checks smaller foundation pieces one at a time: unique strings and random UUIDs from
 * ProcessInfo, atomic Data writes and their failure text, a DataWriter put in place by
 * ScopedService that writeDataToFile then calls, Bundle resource lookup and Info.ini values, and
 * UserDefaults kept in a file under XDG_CONFIG_HOME.
 */
#include "platform/Services.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UserDefaults.h"

#include "support/TemporaryFolder.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sys/stat.h>

using namespace platform;
using velmarin::testing::TemporaryFolder;

TEST(ProcessInfo, UniqueStringsAndCanonicalUuids)
{
    std::set<std::string> seen;
    // Each of 1000 strings must be new; std::set::insert returns false in .second on a repeat.
    for (int i = 0; i < 1000; ++i)
        EXPECT_TRUE(seen.insert(ProcessInfo::processInfo().globallyUniqueString()).second);
    // Uppercase hex only; the third group must start with 4 and the fourth with 8, 9, A or B.
    std::regex canonical("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(std::regex_match(Uuid::random().UUIDString(), canonical));
    // Safe inside a file name.
    EXPECT_EQ(ProcessInfo::processInfo().globallyUniqueString().find_first_of("/ %"), std::string::npos);
}

TEST(Data, AtomicWriteReplacesWholeAndReportsFailure)
{
    TemporaryFolder folder;
    std::string path = folder.write("f.bin", "old contents");
    // The zero byte in the middle shows the data is handled by length and not cut at the first
    // zero.
    Data bytes { 1, 2, 3, 0, 5 };
    Error error;
    ASSERT_TRUE(writeDataToFile(bytes, path, WriteOptions::Atomic, &error));
    EXPECT_EQ(dataWithContentsOfFile(path), bytes);
    // The parent directories don't exist, so the write fails and fills in the error's text.
    EXPECT_FALSE(writeDataToFile(bytes, folder.file("no/such/dir/f.bin"), WriteOptions::Atomic, &error));
    EXPECT_TRUE(error.localizedDescription.has_value());
    EXPECT_FALSE(dataWithContentsOfFile(folder.file("missing")).has_value());
}

TEST(Data, WriterDoubleInjectsFaults)
{
    struct Refusing : DataWriter {
        bool write(const Data&, const std::string&, WriteOptions, Error* error) override
        {
            *error = Error { "Test", 1, "refused" };
            return false;
        }
    };
    // While scoped is alive, writeDataToFile goes to Refusing; the "refused" text below shows the
    // call went through it.
    services::ScopedService<DataWriter> scoped(std::make_shared<Refusing>());
    Error error;
    EXPECT_FALSE(writeDataToFile({ 1 }, "/tmp/never", WriteOptions::Atomic, &error));
    EXPECT_EQ(error.localizedDescription, "refused");
}

TEST(Bundle, ResourcesAndInfo)
{
    TemporaryFolder folder;
    mkdir((folder.path() + "/Resources").c_str(), 0755);
    folder.write("Resources/main.jsbundle", "1");
    folder.write("Resources/Info.ini", "[Application]\nName=Velmarin\nDelegateClass=AppDelegate\nURLSchemes=velmarin;Other\n");
    Bundle bundle(folder.path());
    auto url = bundle.URLForResource("main", "jsbundle");
    ASSERT_TRUE(url);
    EXPECT_EQ(*url->path(), folder.path() + "/Resources/main.jsbundle");
    EXPECT_FALSE(bundle.URLForResource("missing", "jsbundle"));
    EXPECT_EQ(bundle.infoValue("DelegateClass"), "AppDelegate");
    // URLSchemes is split on ';' and each scheme lowercased: "Other" becomes "other".
    EXPECT_EQ(bundle.urlSchemes(), (std::vector<std::string> { "velmarin", "other" }));
}

TEST(UserDefaults, PersistsUnderXdgConfig)
{
    TemporaryFolder folder;
    setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
    auto& defaults = UserDefaults::standardUserDefaults();
    EXPECT_FALSE(defaults.stringForKey("k"));
    defaults.setString("k", "v w");
    EXPECT_EQ(defaults.stringForKey("k"), "v w");
    // The store file sits at XDG_CONFIG_HOME/velmarin/defaults.ini.
    EXPECT_EQ(UserDefaults::storePath(), folder.path() + "/velmarin/defaults.ini");
    defaults.removeObjectForKey("k");
    EXPECT_FALSE(defaults.stringForKey("k"));
}
