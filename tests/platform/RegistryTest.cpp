/*
 * Drives the Win32 registry calls behind Registry() against hive files in a temporary folder,
 * HKCU.reg for the current user and HKLM.reg for the local machine. Most checks go through the
 * calls alone; others compare the file with what was written, or change the file and look through
 * handles that are already open. A separate Python script stands at the other end of the format in
 * two tests, and two forked writers share one hive in another. The fixture's helpers do the
 * create, set and size-then-fetch steps, and its handles are closed after each test. The last test
 * puts ScriptedRegistry in place of the file-backed registry.
 */
#include "platform/Registry.h"

#include "platform/MachineProfile.h"
#include "platform/RegistryHive.h"
#include "platform/ScriptedRegistry.h"
#include "platform/Win32Error.h"
#include "tests/support/TestEnv.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds the bytes of a string value, with the NUL that counts towards its size: Text("x") is two
// bytes.
Bytes Text(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

// Each test gets an empty registry folder and the default profile (Windows 98, admin).
class RegistryTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ = jttest::MakeTempDir("registry");
        // The folder is set before the test body makes its first registry call; the last argument
        // replaces a value left by an earlier test.
        setenv("JT_REGISTRY", folder_.c_str(), 1);
        jttest::UseMachineProfile(jttest::DefaultProfileText());
    }
    // Close results are ignored, since some tests delete keys whose handles are still listed here.
    // GoogleTest also runs this after a failed ASSERT, so handles do not pile up.
    void TearDown() override {
        for (HKEY k : open_)
            Registry().RegCloseKey(k);
    }

    // Also serves to open a key that exists, whatever case the path uses. It returns a value, so
    // it has to use EXPECT: ASSERT works only in functions returning void.
    HKEY Create(HKEY root, const char* path) {
        HKEY k = nullptr;
        EXPECT_EQ(Registry().RegCreateKeyEx(root, path, KEY_ALL_ACCESS, &k, nullptr), 0u) << path;
        open_.push_back(k);
        return k;
    }
    // Returns the error code unchecked, because several tests expect the write to be refused. The
    // size is passed as it is, so a string without a NUL is stored without one.
    std::uint32_t Set(HKEY k, const char* name, std::uint32_t type, const Bytes& data) {
        return Registry().RegSetValueEx(k, name, type, data.data(),
                                        static_cast<std::uint32_t>(data.size()));
    }
    // The value's type and bytes, or the error.
    std::uint32_t Get(HKEY k, const char* name, std::uint32_t* type, Bytes* data) {
        // The first call passes no buffer and learns the size; the second fetches into a buffer of
        // exactly that size. If the first call fails, data keeps what it held before.
        std::uint32_t size = 0;
        if (std::uint32_t e = Registry().RegQueryValueEx(k, name, type, nullptr, &size))
            return e;
        data->assign(size, 0);
        return Registry().RegQueryValueEx(k, name, type, data->data(), &size);
    }
    std::vector<std::string> ValueNames(HKEY k) {
        std::vector<std::string> names;
        char name[300];
        for (std::uint32_t i = 0;; ++i) {
            // The length goes in as the buffer's capacity and comes back as the name's length
            // without the NUL, so it has to be reset on each round.
            std::uint32_t length = sizeof name;
            std::uint32_t e =
                Registry().RegEnumValue(k, i, name, &length, nullptr, nullptr, nullptr);
            if (e == ERROR_NO_MORE_ITEMS)
                break;
            EXPECT_EQ(e, 0u);
            names.emplace_back(name, length);
        }
        return names;
    }
    std::vector<std::string> SubkeyNames(HKEY k) {
        std::vector<std::string> names;
        char name[300];
        for (std::uint32_t i = 0;; ++i) {
            // In and out like the length in ValueNames, so it is reset here too.
            std::uint32_t length = sizeof name;
            std::uint32_t e = Registry().RegEnumKeyEx(k, i, name, &length);
            if (e == ERROR_NO_MORE_ITEMS)
                break;
            EXPECT_EQ(e, 0u);
            names.emplace_back(name, length);
        }
        return names;
    }
    std::string HiveFile(const char* name) const { return folder_ + "/" + name; }

    std::string folder_;
    // Handles that TearDown closes. Tests that close a handle themselves keep it out of this list.
    std::vector<HKEY> open_;
};

TEST_F(RegistryTest, EveryTypeRoundTripsThroughTheFile) {
    struct Row {
        const char* name;
        std::uint32_t type;
        Bytes data;
    };
    // Runs from 255 down to 186, so a byte treated as signed or put out of order would show.
    Bytes many(70);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = static_cast<std::uint8_t>(255 - i);
    // Several rows do not fit the plain quoted form: a line break inside the text, a string
    // without its NUL, a list of strings. They must come back byte for byte, as must the value
    // with no data and the one with no name, which is the key's default value.
    const Row rows[] = {
        {"Text", REG_SZ, Text("C:\\Archivos de programa\\\"x\" a\xF1o")},
        {"", REG_SZ, Text("default")},
        {"Expand", REG_EXPAND_SZ, Text("%SystemRoot%\\Tasks")},
        {"Multi", REG_MULTI_SZ, Bytes{'a', 0, 'b', 'c', 0, 0}},
        {"Dword", REG_DWORD, Bytes{0x78, 0x56, 0x34, 0x12}},
        {"Binary", REG_BINARY, many},
        {"EmptyBinary", REG_BINARY, Bytes{}},
        {"TwoLines", REG_SZ, Text("a\r\nb")},
        {"Unterminated", REG_SZ, Bytes{'x', 'y'}},
        {"None", REG_NONE, Bytes{1}},
    };
    HKEY k = Create(HKEY_CURRENT_USER, "Software\\Vendor\\Prog");
    for (const Row& r : rows)
        ASSERT_EQ(Set(k, r.name, r.type, r.data), 0u) << r.name;
    // What the file holds reads back the same, value by value, in order.
    std::string error;
    // Nothing was flushed or closed before this, so a successful RegSetValueEx must already have
    // reached the file.
    auto hive = RegistryHive::Parse(jttest::ReadFileText(HiveFile("HKCU.reg")), "HKEY_CURRENT_USER",
                                    &error);
    ASSERT_TRUE(hive) << error;
    RegistryKey* stored = hive->Find({"Software", "Vendor", "Prog"});
    ASSERT_NE(stored, nullptr);
    ASSERT_EQ(stored->values.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(stored->values[i].name, rows[i].name);
        EXPECT_EQ(stored->values[i].type, rows[i].type);
        EXPECT_EQ(stored->values[i].data, rows[i].data) << rows[i].name;
        // Starts at a type that none of the rows uses, so a call that leaves it unset is noticed.
        std::uint32_t type = 99;
        Bytes data;
        ASSERT_EQ(Get(k, rows[i].name, &type, &data), 0u);
        EXPECT_EQ(type, rows[i].type);
        EXPECT_EQ(data, rows[i].data);
    }
    std::string text = jttest::ReadFileText(HiveFile("HKCU.reg"));
    EXPECT_THAT(text, testing::StartsWith("REGEDIT4\n"));
    // The bytes 78 56 34 12 have the low byte first, so the number in the text is 12345678.
    EXPECT_THAT(text, testing::HasSubstr("\"Dword\"=dword:12345678\n"));
    // Type 2 is written as hex, and 25 is the code of the leading percent sign.
    EXPECT_THAT(text, testing::HasSubstr("\"Expand\"=hex(2):25,"));
    EXPECT_THAT(text, testing::HasSubstr(
                          "\"Text\"=\"C:\\\\Archivos de programa\\\\\\\"x\\\" a\xC3\xB1o\""));
    // Writing to one root must not create the other root's file.
    EXPECT_FALSE(std::filesystem::exists(HiveFile("HKLM.reg")));
}

TEST_F(RegistryTest, EnumerationKeepsTheOrderOfCreation) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Order");
    for (const char* name : {"Zeta", "alpha", "Mid"})
        Set(k, name, REG_SZ, Text(name));
    Set(k, "ALPHA", REG_DWORD, Bytes{1, 0, 0, 0}); // replaced in place, name kept
    for (const char* sub : {"Zeta", "beta", "Alpha"})
        Create(k, sub);
    EXPECT_THAT(ValueNames(k), testing::ElementsAre("Zeta", "alpha", "Mid"));
    EXPECT_THAT(SubkeyNames(k), testing::ElementsAre("Zeta", "beta", "Alpha"));
    // Deleting and setting again moves Zeta to the end, whereas replacing alpha above kept its
    // place and its first spelling.
    EXPECT_EQ(Registry().RegDeleteValue(k, "zeta"), 0u);
    Set(k, "Zeta", REG_SZ, Text("again"));
    EXPECT_THAT(ValueNames(k), testing::ElementsAre("alpha", "Mid", "Zeta"));
    // Names are measured without a NUL and data with it. The longest key and value names are Alpha
    // and alpha, 5 each. The longest data is "again" with its NUL, 6 bytes; alpha counts 4 now
    // that it is a dword.
    std::uint32_t subKeys = 0, longestKey = 0, values = 0, longestName = 0, longestData = 0;
    ASSERT_EQ(
        Registry().RegQueryInfoKey(k, &subKeys, &longestKey, &values, &longestName, &longestData),
        0u);
    EXPECT_EQ(subKeys, 3u);
    EXPECT_EQ(longestKey, 5u);
    EXPECT_EQ(values, 3u);
    EXPECT_EQ(longestName, 5u);
    EXPECT_EQ(longestData, 6u);
    EXPECT_EQ(Registry().RegFlushKey(k), 0u);
}

TEST_F(RegistryTest, LookupIsCaseBlindAndNamesKeepTheirCase) {
    HKEY k = Create(HKEY_CURRENT_USER, "Software\\Vendor\\A\xF1o");
    Set(k, "LastPath", REG_SZ, Text("C:\\X"));
    HKEY again = nullptr;
    // The path differs in case, ends in a backslash, and has D1 where the key was made with F1,
    // the capital and small forms of the same letter; it must still reach that key.
    ASSERT_EQ(
        Registry().RegOpenKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\vendor\\A\xD1O\\", KEY_READ, &again),
        0u);
    open_.push_back(again);
    std::uint32_t type = 0;
    Bytes data;
    EXPECT_EQ(Get(again, "LASTPATH", &type, &data), 0u);
    EXPECT_EQ(data, Text("C:\\X"));
    HKEY vendor = Create(HKEY_CURRENT_USER, "software\\VENDOR");
    // One subkey shows that the other spellings opened the existing branch and did not add a
    // second one.
    EXPECT_THAT(SubkeyNames(vendor), testing::ElementsAre("A\xF1o"));
    EXPECT_THAT(ValueNames(again), testing::ElementsAre("LastPath"));
    // The disposition is how a caller learns whether its key was new; a path that differs in case
    // alone must count as existing.
    std::uint32_t disposition = 0;
    HKEY created = nullptr;
    ASSERT_EQ(Registry().RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Vendor\\New", KEY_ALL_ACCESS,
                                        &created, &disposition),
              0u);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    Registry().RegCloseKey(created);
    ASSERT_EQ(Registry().RegCreateKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\VENDOR\\NEW", KEY_ALL_ACCESS,
                                        &created, &disposition),
              0u);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    Registry().RegCloseKey(created);
}

TEST_F(RegistryTest, ErrorsAsATable) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Errors");
    // Nine digits and the NUL, 10 bytes: too big for the four-byte buffer below.
    Set(k, "Ten", REG_SZ, Text("123456789"));
    Create(k, "LongSubkeyName");
    HKEY doomed = Create(k, "Doomed");
    // Just holds "Ten" with its NUL but not "LongSubkeyName", so the value rows can fail for their
    // data while the subkey row fails for its name.
    char name[4];
    std::uint8_t small[4];
    std::uint32_t size = 0, length = 0;
    HKEY out = nullptr;
    const HKEY bogus = reinterpret_cast<HKEY>(std::uintptr_t{0x7777});
    struct Row {
        const char* what;
        // The calls are deferred and capture the locals by reference, so they run in table order
        // and may build on each other. The row after the small-buffer query reads the size that
        // query left, and Doomed is deleted after the rows that rely on there being two subkeys.
        std::function<std::uint32_t()> call;
        std::uint32_t expected;
    };
    const Row rows[] = {
        {"open a missing key",
         [&] { return Registry().RegOpenKeyEx(k, "Missing", KEY_READ, &out); }, 2},
        {"query a missing value",
         [&] { return Registry().RegQueryValueEx(k, "Nothing", nullptr, nullptr, &size); }, 2},
        {"query into a small buffer",
         [&] {
             // Four bytes are offered and ten needed: the call fails with 234 and puts 10 in size,
             // which the next row checks.
             size = sizeof small;
             return Registry().RegQueryValueEx(k, "Ten", nullptr, small, &size);
         },
         234},
        {"the size it needs", [&] { return size == 10 ? 0u : size; }, 0},
        {"data without a size",
         [&] { return Registry().RegQueryValueEx(k, "Ten", nullptr, small, nullptr); }, 87},
        {"subkey name into a small buffer",
         [&] {
             length = sizeof name;
             return Registry().RegEnumKeyEx(k, 0, name, &length);
         },
         234},
        {"subkeys past the end",
         [&] {
             length = sizeof name;
             // LongSubkeyName and Doomed are indexes 0 and 1, so 2 is the first index past the
             // end.
             return Registry().RegEnumKeyEx(k, 2, name, &length);
         },
         259},
        {"values past the end",
         [&] {
             length = sizeof name;
             return Registry().RegEnumValue(k, 1, name, &length, nullptr, nullptr, nullptr);
         },
         259},
        {"value data into a small buffer",
         [&] {
             length = sizeof name;
             // The name fits its buffer here, so the error has to come from the data: 2 bytes
             // offered, 10 needed.
             size = 2;
             return Registry().RegEnumValue(k, 0, name, &length, nullptr, small, &size);
         },
         234},
        {"value name without a buffer",
         [&] {
             length = sizeof name;
             return Registry().RegEnumValue(k, 0, nullptr, &length, nullptr, nullptr, nullptr);
         },
         87},
        {"delete a missing value", [&] { return Registry().RegDeleteValue(k, "Nothing"); }, 2},
        {"delete a missing key", [&] { return Registry().RegDeleteKey(k, "Nothing"); }, 2},
        {"delete without a name", [&] { return Registry().RegDeleteKey(k, ""); }, 87},
        {"not a key handle", [&] { return Registry().RegFlushKey(bogus); }, 6},
        {"close a key twice",
         [&] {
             HKEY once = nullptr;
             // A null path opens a second handle to k's own key, so closing it twice leaves k
             // usable for the rows that follow.
             Registry().RegOpenKeyEx(k, nullptr, KEY_READ, &once);
             Registry().RegCloseKey(once);
             return Registry().RegCloseKey(once);
         },
         6},
        {"a key deleted under its handle",
         [&] {
             // The handle itself is still open, so the error is 1018, key deleted, and not 6, bad
             // handle.
             Registry().RegDeleteKey(k, "Doomed");
             return Set(doomed, "X", REG_SZ, Text("x"));
         },
         1018},
        {"a value name with a line break", [&] { return Set(k, "a\nb", REG_SZ, Text("x")); }, 87},
        {"a key name too long",
         [&] {
             // The same length of 256 that the hive parser refuses, so a name the file could not
             // be read back with is stopped at the call.
             std::string longName(256, 'k');
             return Registry().RegCreateKeyEx(k, longName.c_str(), KEY_ALL_ACCESS, &out, nullptr);
         },
         87},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.call(), r.expected) << r.what;
}

TEST_F(RegistryTest, RightsFollowTheFamilyAndTheHiveFile) {
    struct Row {
        const char* profile;
        HKEY root;
        std::uint32_t expected;    // opening with write access, creating
        std::uint32_t setReadOnly; // setting through a key opened for reading only
    };
    // On 9x neither the admin setting nor the access asked for at opening restricts anything. On
    // NT a key opened for reading refuses writes even to an administrator, and a user who is not
    // one may write below the current user but not below the local machine.
    const Row rows[] = {
        {"[machine]\nfamily = 9x\nadmin = no\n", HKEY_LOCAL_MACHINE, 0, 0},
        {"[machine]\nfamily = nt\nadmin = yes\n", HKEY_LOCAL_MACHINE, 0, 5},
        {"[machine]\nfamily = nt\nadmin = no\n", HKEY_LOCAL_MACHINE, 5, 5},
        {"[machine]\nfamily = nt\nadmin = no\n", HKEY_CURRENT_USER, 0, 5},
    };
    // Both keys are made under the default profile, before the first switch, so that each row
    // finds them.
    HKEY seed = Create(HKEY_LOCAL_MACHINE, "Software\\Rights");
    Set(seed, "V", REG_SZ, Text("v"));
    Create(HKEY_CURRENT_USER, "Software\\Rights");
    for (const Row& r : rows) {
        // The profile changes while the test runs, so rights must follow the one now in force and
        // not the one at start.
        jttest::UseMachineProfile(r.profile);
        HKEY k = nullptr;
        EXPECT_EQ(Registry().RegOpenKeyEx(r.root, "Software\\Rights", KEY_ALL_ACCESS, &k),
                  r.expected)
            << r.profile;
        // The result is not checked, because in a refused row there is no newly opened key to
        // close.
        Registry().RegCloseKey(k);
        EXPECT_EQ(
            Registry().RegCreateKeyEx(r.root, "Software\\Rights\\New", KEY_WRITE, &k, nullptr),
            r.expected)
            << r.profile;
        Registry().RegCloseKey(k);
        ASSERT_EQ(Registry().RegOpenKeyEx(r.root, "Software\\Rights", KEY_READ, &k), 0u);
        // Of the four rows, the 9x one gets through here and changes "v" to "w"; the check near
        // the end of this test relies on that.
        EXPECT_EQ(Set(k, "V", REG_SZ, Text("w")), r.setReadOnly) << r.profile;
        Registry().RegCloseKey(k);
        // Nothing has to be created, so the create call needs no write right, even where the row
        // refuses new keys.
        ASSERT_EQ(Registry().RegCreateKeyEx(r.root, "Software\\Rights", KEY_READ, &k, nullptr), 0u)
            << "an existing key opens for reading";
        Registry().RegCloseKey(k);
        // Where creation was refused there is nothing to delete, hence 2. Where it succeeded, this
        // removes the key so that the next row has to create it again.
        ASSERT_EQ(Registry().RegDeleteKey(r.root, "Software\\Rights\\New"),
                  r.expected == 0 ? 0u : 2u);
    }
    // A hive file without its owner-write bit is read-only, even to root.
    jttest::UseMachineProfile(jttest::DefaultProfileText());
    ASSERT_EQ(::chmod(HiveFile("HKLM.reg").c_str(), 0444), 0);
    // Kept to compare the whole file after the refused calls, since an error code alone would not
    // show that nothing was written.
    std::string before = jttest::ReadFileText(HiveFile("HKLM.reg"));
    HKEY k = nullptr;
    EXPECT_EQ(Registry().RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Rights", KEY_WRITE, &k), 5u);
    ASSERT_EQ(Registry().RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Rights", KEY_READ, &k), 0u);
    EXPECT_EQ(Set(k, "V", REG_SZ, Text("w")), 5u);
    EXPECT_EQ(Registry().RegDeleteValue(k, "V"), 5u);
    HKEY sub = nullptr;
    // Asking for read access does not help here: making a new key changes the hive file.
    EXPECT_EQ(Registry().RegCreateKeyEx(k, "Sub", KEY_READ, &sub, nullptr), 5u);
    std::uint32_t type = 0;
    Bytes data;
    EXPECT_EQ(Get(k, "V", &type, &data), 0u);
    EXPECT_EQ(data, Text("w")) << "as the 9x row left it";
    Registry().RegCloseKey(k);
    EXPECT_EQ(jttest::ReadFileText(HiveFile("HKLM.reg")), before);
    // The restriction belongs to one file; the current user's hive has its own and still takes
    // writes.
    EXPECT_EQ(Set(Create(HKEY_CURRENT_USER, "Software\\Rights"), "V", REG_SZ, Text("u")), 0u);
}

TEST_F(RegistryTest, NtKeepsAKeyWithSubkeys9xDeletesTheTree) {
    HKEY k = Create(HKEY_CURRENT_USER, "Software\\Tree\\Branch\\Leaf");
    (void)k;
    jttest::UseMachineProfile("[machine]\nfamily = nt\nadmin = yes\n");
    // Tree still holds Branch, so NT refuses with 5. Leaf has nothing below it and can go.
    EXPECT_EQ(Registry().RegDeleteKey(HKEY_CURRENT_USER, "Software\\Tree"), 5u);
    EXPECT_EQ(Registry().RegDeleteKey(HKEY_CURRENT_USER, "Software\\Tree\\Branch\\Leaf"), 0u);
    // Puts the leaf back so that the 9x delete has a full tree of three levels to remove.
    Create(HKEY_CURRENT_USER, "Software\\Tree\\Branch\\Leaf");
    jttest::UseMachineProfile("[machine]\nfamily = 9x\n");
    EXPECT_EQ(Registry().RegDeleteKey(HKEY_CURRENT_USER, "Software\\Tree"), 0u);
    HKEY gone = nullptr;
    EXPECT_EQ(Registry().RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Tree\\Branch", KEY_READ, &gone),
              2u);
}

TEST_F(RegistryTest, ADamagedHiveFailsAndIsNeverWrittenOver) {
    HKEY k = Create(HKEY_CURRENT_USER, "Software\\Damage");
    Set(k, "V", REG_SZ, Text("v"));
    const std::string damaged =
        "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Damage]\n\"V\"=dword:xyz\n";
    std::ofstream(HiveFile("HKCU.reg"), std::ios::trunc) << damaged;
    // Capturing has to start before the first call that reads the damaged file, or the message
    // would miss it.
    testing::internal::CaptureStderr();
    std::uint32_t type = 0;
    Bytes data;
    // k was opened while the file was good, yet it must fail now. One bad line puts the whole hive
    // out of use: reading, writing and creating an unrelated key get the same error.
    EXPECT_EQ(Get(k, "V", &type, &data), ERROR_BADDB);
    EXPECT_EQ(Set(k, "W", REG_SZ, Text("w")), ERROR_BADDB);
    HKEY other = nullptr;
    EXPECT_EQ(Registry().RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Other", KEY_ALL_ACCESS,
                                        &other, nullptr),
              ERROR_BADDB);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_THAT(said, testing::HasSubstr("HKCU.reg is damaged and is not used: line 3: bad dword"));
    // Saving from a partly read hive would destroy what a person could still repair by hand, so
    // the text has to stay exactly as it was.
    EXPECT_EQ(jttest::ReadFileText(HiveFile("HKCU.reg")), damaged);
    // The other hive goes on working.
    EXPECT_EQ(Set(Create(HKEY_LOCAL_MACHINE, "Software\\Damage"), "V", REG_SZ, Text("v")), 0u);
}

TEST_F(RegistryTest, ChangesMadeElsewhereAreSeen) {
    HKEY k = Create(HKEY_CURRENT_USER, "Software\\Seen");
    Set(k, "V", REG_SZ, Text("old"));
    // Replaces the file while k stays open, so the next read must take its answer from the file as
    // it is now and not from what Set stored earlier.
    std::ofstream(HiveFile("HKCU.reg"), std::ios::trunc)
        << "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Seen]\n\"V\"=\"edited by hand\"\n";
    std::uint32_t type = 0;
    Bytes data;
    EXPECT_EQ(Get(k, "V", &type, &data), 0u);
    EXPECT_EQ(data, Text("edited by hand"));
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kValues = 80;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        // The children share the hive file and not memory, so what keeps their updates apart has
        // to work between processes.
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            // An assertion failing in the child would not reach the parent's results, so failures
            // are counted and handed over as the exit code. _exit then leaves without running the
            // rest of the test program a second time.
            int failures = 0;
            HKEY k = nullptr;
            failures += Registry().RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Shared",
                                                  KEY_ALL_ACCESS, &k, nullptr) != 0;
            for (int i = 0; i < kValues; ++i) {
                // The names carry the child's number, so the two sets never overlap: P0_0 to P0_79
                // and P1_0 to P1_79. An update saved over the other child's work would leave fewer
                // than 160.
                std::string name = "P" + std::to_string(c) + "_" + std::to_string(i);
                Bytes data = Text(name);
                failures += Registry().RegSetValueEx(k, name.c_str(), REG_SZ, data.data(),
                                                     static_cast<std::uint32_t>(data.size())) != 0;
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        // Both children have to be finished before the values are counted.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    HKEY k = Create(HKEY_CURRENT_USER, "Software\\Shared");
    auto names = ValueNames(k);
    EXPECT_EQ(names.size(), 2u * kValues);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kValues; i += 37) {
            // With steps of 37 this samples values 0, 37 and 74 from each child; the count above
            // covers the rest.
            std::string name = "P" + std::to_string(c) + "_" + std::to_string(i);
            std::uint32_t type = 0;
            Bytes data;
            EXPECT_EQ(Get(k, name.c_str(), &type, &data), 0u);
            EXPECT_EQ(data, Text(name));
        }
    // The lock file may stay beside the hive; another name would be a leftover from saving.
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
        EXPECT_THAT(entry.path().filename().string(), testing::AnyOf("HKCU.reg", ".HKCU.reg.lock"))
            << "no temporary file is left behind";
}

// Writes two lower-case digits per byte, the form the Python script uses for data; buf has room
// for the two digits and the NUL.
std::string Hex(const Bytes& b) {
    std::string out;
    char buf[3];
    for (std::uint8_t c : b) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

// If our reader and writer shared a mistake, the round trips above would still pass. Here the
// Python script parses the file and its listing is compared as a whole.
TEST_F(RegistryTest, AnIndependentReaderReadsOurHive) {
    HKEY k = Create(HKEY_CURRENT_USER, "Software\\Vendor\\Prog");
    Set(k, "", REG_SZ, Text("default"));
    Set(k, "Text", REG_SZ, Text("C:\\\"q\" \xE1"));
    Set(k, "Expand", REG_EXPAND_SZ, Text("%TEMP%"));
    Set(k, "Multi", REG_MULTI_SZ, Bytes{'a', 0, 0});
    Set(k, "Dword", REG_DWORD, Bytes{1, 2, 3, 4});
    // The parentheses matter: they make 60 bytes of AB, while braces would make a list of two
    // bytes.
    Bytes many(60, 0xAB);
    Set(k, "Binary", REG_BINARY, many);
    Create(HKEY_CURRENT_USER, "Software\\Vendor\\Prog\\Sub");
    std::string out;
    ASSERT_EQ(jttest::RunCommand("python3 " JT_SOURCE_DIR "/tests/tools/regedit4.py dump " +
                                     HiveFile("HKCU.reg"),
                                 &out),
              0)
        << out;
    const std::string key = "HKEY_CURRENT_USER\\Software\\Vendor\\Prog";
    // K lines are keys and V lines are values, with key, name, type number and data in hex,
    // separated by tabs; @ stands for the default value. The parents appear although only the
    // longer paths were created, and the order is that of creation.
    EXPECT_EQ(out, "K\tHKEY_CURRENT_USER\n"
                   "K\tHKEY_CURRENT_USER\\Software\n"
                   "K\tHKEY_CURRENT_USER\\Software\\Vendor\n"
                   "K\t" +
                       key +
                       "\n"
                       "V\t" +
                       key + "\t@\t1\t" + Hex(Text("default")) +
                       "\n"
                       "V\t" +
                       key + "\tText\t1\t" + Hex(Text("C:\\\"q\" \xE1")) +
                       "\n"
                       "V\t" +
                       key + "\tExpand\t2\t" + Hex(Text("%TEMP%")) +
                       "\n"
                       "V\t" +
                       key +
                       "\tMulti\t7\t610000\n"
                       "V\t" +
                       key +
                       "\tDword\t4\t01020304\n"
                       "V\t" +
                       key + "\tBinary\t3\t" + Hex(many) +
                       "\n"
                       "K\t" +
                       key + "\\Sub\n");
}

TEST_F(RegistryTest, WeReadAHiveTheIndependentWriterMade) {
    // The listing spells the key SOFTWARE\Other and the test opens Software\other, so the
    // case-blind lookup must also work on a file we did not write.
    const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Other";
    Bytes many(40, 0x5A);
    // The stream is a temporary and closes at the end of this statement, so the listing is
    // complete before the script reads it.
    std::ofstream(folder_ + "/listing.txt")
        << "K\tHKEY_LOCAL_MACHINE\\SOFTWARE\n"
        << "V\t" << key << "\t@\t1\t" << Hex(Text("def")) << "\n"
        << "V\t" << key << "\tText\t1\t" << Hex(Text("a\\b \"c\" \xF1")) << "\n"
        << "V\t" << key << "\tDword\t4\t0a000000\n"
        << "V\t" << key << "\tBinary\t3\t" << Hex(many) << "\n"
        << "V\t" << key << "\tMulti\t7\t6100620000\n"
        << "V\t" << key << "\tExpand\t2\t" << Hex(Text("%WINDIR%")) << "\n";
    std::string out;
    ASSERT_EQ(jttest::RunCommand("python3 " JT_SOURCE_DIR "/tests/tools/regedit4.py write " +
                                     folder_ + "/listing.txt " + HiveFile("HKLM.reg"),
                                 &out),
              0)
        << out;
    HKEY k = nullptr;
    ASSERT_EQ(Registry().RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\other", KEY_READ, &k), 0u);
    open_.push_back(k);
    // The order comes from the file, with the default value listed under an empty name.
    EXPECT_THAT(ValueNames(k),
                testing::ElementsAre("", "Text", "Dword", "Binary", "Multi", "Expand"));
    struct Row {
        const char* name;
        std::uint32_t type;
        Bytes data;
    };
    // What the hex listing means once loaded: 0a000000 is 10 with the low byte first, and
    // 6100620000 is the strings "a" and "b", each with its NUL, and the closing NUL.
    const Row rows[] = {{"", REG_SZ, Text("def")},
                        {"Text", REG_SZ, Text("a\\b \"c\" \xF1")},
                        {"Dword", REG_DWORD, Bytes{10, 0, 0, 0}},
                        {"Binary", REG_BINARY, many},
                        {"Multi", REG_MULTI_SZ, Bytes{'a', 0, 'b', 0, 0}},
                        {"Expand", REG_EXPAND_SZ, Text("%WINDIR%")}};
    for (const Row& r : rows) {
        std::uint32_t type = 0;
        Bytes data;
        EXPECT_EQ(Get(k, r.name, &type, &data), 0u) << r.name;
        EXPECT_EQ(type, r.type) << r.name;
        EXPECT_EQ(data, r.data) << r.name;
    }
}

TEST_F(RegistryTest, KeysWindowsAlwaysHasAnswerDefaults) {
    // The desktop folder lies under C: here, so it has a Windows form.
    std::string config = jttest::MakeTempDir("xdg");
    std::ofstream(config + "/user-dirs.dirs") << "# written by a test\nXDG_DESKTOP_DIR=\""
                                              << jttest::TempRoot() << "/drive_c/Escritorio\"\n";
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    // Copied because the setenv below may invalidate the pointer from getenv. An unset variable
    // becomes an empty string, which the XDG rules treat as unset, so the restore at the end works
    // for both cases.
    std::string savedConfig = oldConfig ? oldConfig : "";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    HKEY k = nullptr;
    // The registry folder is empty and nothing has created this key, so it opens thanks to its
    // built-in default alone.
    ASSERT_EQ(Registry().RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\SchedulingAgent",
                                      KEY_READ, &k),
              0u);
    std::uint32_t type = 0;
    Bytes data;
    EXPECT_EQ(Get(k, "TasksFolder", &type, &data), 0u);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(data, Text("C:\\WINDOWS\\Tasks"));
    EXPECT_THAT(ValueNames(k), testing::ElementsAre("TasksFolder"));
    // A stored value, even an empty one, wins; deleting it brings the default back.
    HKEY w = Create(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\SchedulingAgent");
    // Written through w while k stays open for reading, so k must see both the stored value and
    // its later removal.
    EXPECT_EQ(Set(w, "TasksFolder", REG_SZ, Text("")), 0u);
    EXPECT_EQ(Get(k, "TasksFolder", &type, &data), 0u);
    EXPECT_EQ(data, Text(""));
    // The stored value takes the place of the default in the listing; the name must not appear
    // twice.
    EXPECT_THAT(ValueNames(k), testing::ElementsAre("TasksFolder"));
    EXPECT_EQ(Registry().RegDeleteValue(w, "TasksFolder"), 0u);
    EXPECT_EQ(Get(k, "TasksFolder", &type, &data), 0u);
    EXPECT_EQ(data, Text("C:\\WINDOWS\\Tasks"));
    Registry().RegCloseKey(k);

    const char* shell = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
    // The default is the desktop folder from user-dirs.dirs turned into a Windows path:
    // drive_c/Escritorio becomes C:\Escritorio.
    ASSERT_EQ(Registry().RegOpenKeyEx(HKEY_CURRENT_USER, shell, KEY_READ, &k), 0u);
    EXPECT_EQ(Get(k, "Desktop", &type, &data), 0u);
    EXPECT_EQ(data, Text("C:\\Escritorio"));
    Registry().RegCloseKey(k);
    // A desktop that no drive holds has no default.
    std::ofstream(config + "/user-dirs.dirs", std::ios::trunc)
        << "XDG_DESKTOP_DIR=\"/nowhere/Desktop\"\n";
    // With no default left to offer and nothing stored, the key itself is missing, not just its
    // value.
    EXPECT_EQ(Registry().RegOpenKeyEx(HKEY_CURRENT_USER, shell, KEY_READ, &k), 2u);
    setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
}

TEST_F(RegistryTest, TheDoubleFailsWhatItIsToldAndRecordsCalls) {
    ScriptedRegistry scripted;
    // Declared after scripted, so it is destroyed first, while the double still exists.
    ScopedRegistry use(scripted);
    // With a count, just that call fails: One is stored, Two gets error 5 and Three is stored
    // again. Without a count, as in the next line, the error lasts until it is set to 0.
    scripted.Fail("RegSetValueEx", ERROR_ACCESS_DENIED, 2);
    scripted.Fail("RegQueryValueEx", ERROR_BADDB);
    HKEY k = Create(HKEY_CURRENT_USER, "Software\\Double");
    EXPECT_EQ(Set(k, "One", REG_SZ, Text("1")), 0u);
    EXPECT_EQ(Set(k, "Two", REG_SZ, Text("2")), 5u);
    EXPECT_EQ(Set(k, "Three", REG_SZ, Text("3")), 0u);
    std::uint32_t size = 0;
    EXPECT_EQ(Registry().RegQueryValueEx(k, "One", nullptr, nullptr, &size), ERROR_BADDB);
    scripted.Fail("RegQueryValueEx", 0);
    EXPECT_EQ(Registry().RegQueryValueEx(k, "One", nullptr, nullptr, &size), 0u);
    // The refused call is counted too, and it appears in the log below in its place.
    EXPECT_EQ(scripted.CountCalls("RegSetValueEx"), 3u);
    EXPECT_THAT(scripted.Calls(),
                testing::ElementsAre("RegCreateKeyEx Software\\Double", "RegSetValueEx One",
                                     "RegSetValueEx Two", "RegSetValueEx Three",
                                     "RegQueryValueEx One", "RegQueryValueEx One"));
    // The double keeps real values for the calls it lets through, and the refused Two has left no
    // trace.
    EXPECT_THAT(ValueNames(k), testing::ElementsAre("One", "Three"));
}

} // namespace
} // namespace platform
