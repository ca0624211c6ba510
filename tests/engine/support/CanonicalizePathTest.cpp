/*
 * Pins down how osCanonicalizePath rewrites a path, with no drives set up. One test walks a table
 * of inputs and exact results, the next fixes the smallest output buffer the call accepts, and the
 * last checks what that size relies on: a result no longer than its source.
 */
#include "engine/support/HostFile.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// A row fixes letter case as well as separators. In c:/a//b/./c/../d the doubled separator and the
// dot go, c/.. cancels out and the drive letter is raised, which leaves C:\a\b\d.
struct Case {
    const char* source;
    const char* expected; // null: the call fails
};

// Separators, drive and UNC prefixes, dot runs in rooted paths, dots kept in relative ones.
const Case kCases[] = {
    {"c:/a//b/./c/../d", "C:\\a\\b\\d"},
    {"\\\\srv\\share\\x\\..\\y", "\\\\srv\\share\\y"},
    {"c:\\..\\..", "C:\\"},
    {"c:\\a\\...", "C:\\"},
    {"x/./y", "x\\.\\y"},
    {"\\\\srv", nullptr},
    {"c:", "C:"},
    {"c:dir/../x", "C:dir\\..\\x"},
    {"c:\\.git", nullptr},
    {"c:\\a\\.profile\\b", nullptr},
    {"\\a\\..b", nullptr},
    {".git/config", ".git\\config"},
    {"/a/b", "a\\b"},
    {"\\a\\\\b\\", "\\a\\b"},
    {"\\", "\\"},
    {"", ""},
    {"C:\\a\\.\\b\\", "C:\\a\\b"},
    {"c:\\a\\b\\..\\..\\..\\c", "C:\\c"},
    {"\\a\\..\\..\\b", "\\b"},
    {"\\\\.\\C:", "\\\\.\\C:"},
    {"//./C:/", "\\\\.\\C:\\"},
    {"\\\\.\\c:", "\\\\.\\c:"},
    {"\\\\srv\\share", "\\\\srv\\share"},
    {"\\\\srv\\share\\", "\\\\srv\\share\\"},
    {"//srv/share/a/../../b", "\\\\srv\\share\\b"},
    {"\\\\srv/share\\x", "\\\\srv\\share\\x"},
    {"\\\\\\share", nullptr},
    {"\\\\srv\\\\x", nullptr},
    {"\\\\srv\\", nullptr},
    {"//", nullptr},
    {"1:\\a", "1:\\a"},
    {"z:\\Dir\\File.TXT", "Z:\\Dir\\File.TXT"},
};

TEST(CanonicalizePath, Table) {
    for (const Case& c : kCases) {
        char out[300];
        bool ok = osCanonicalizePath(c.source, out, sizeof out);
        if (!c.expected) {
            EXPECT_FALSE(ok) << c.source << " gave " << out;
        } else {
            // Stops the test here, because after a failed call the uninitialised buffer may hold
            // no string to compare.
            ASSERT_TRUE(ok) << c.source;
            EXPECT_STREQ(out, c.expected) << c.source;
        }
    }
}

TEST(CanonicalizePath, BufferMustExceedTheSource) {
    const char* source = "c:\\a\\b";
    const auto n = static_cast<std::uint32_t>(std::strlen(source));
    char out[16];
    // The source has 6 characters, so 6 bytes leave no room for the terminator and 7 are just
    // enough.
    EXPECT_FALSE(osCanonicalizePath(source, out, n));
    ASSERT_TRUE(osCanonicalizePath(source, out, n + 1));
    EXPECT_STREQ(out, "C:\\a\\b");
    EXPECT_FALSE(osCanonicalizePath(source, nullptr, 100));
    EXPECT_FALSE(osCanonicalizePath("", out, 0));
}

TEST(CanonicalizePath, NeverLongerThanTheSource) {
    // The buffer only has to exceed the source, so no output may outgrow it.
    const char* sources[] = {"//a/b/c", "c:x", "\\\\s/h/", "a\\\\\\b", "c:/.."};
    for (const char* s : sources) {
        const auto n = static_cast<std::uint32_t>(std::strlen(s));
        // The filler exposes a missing terminator: strlen would then run through all n + 1 bytes
        // and exceed n.
        std::string out(n + 1, '\x7f');
        if (osCanonicalizePath(s, out.data(), n + 1)) {
            EXPECT_LE(std::strlen(out.c_str()), n) << s;
        }
    }
}

} // namespace
