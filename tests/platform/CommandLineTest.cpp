/*
 * Runs SplitCommandLine over a table of raw command lines and compares each argument vector with
 * the expected one, naming the line on a mismatch.
 */
#include "platform/CommandLine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(CommandLine, SplitsAsTheCRunTimeDid) {
    struct Row {
        const char* line;
        std::vector<std::string> argv;
    };
    // The program name follows other rules than the arguments: its backslashes are plain and a
    // closing quote ends it, so "a b"c gives two entries where a later a"b c"d gives one. In
    // arguments, backslashes pair up only before a quote: three and a quote give one backslash and
    // a literal quote.
    const Row rows[] = {
        {"", {}},
        {"prog a b", {"prog", "a", "b"}},
        {"prog   a\t\tb  ", {"prog", "a", "b"}},
        {"\"C:\\Archivos de programa\\jobrun32\" /TRD=x",
         {"C:\\Archivos de programa\\jobrun32", "/TRD=x"}},
        {"C:\\dir\\prog\\ a", {"C:\\dir\\prog\\", "a"}},
        {"\"a b\"c d", {"a b", "c", "d"}},
        {"\"unended", {"unended"}},
        {"prog \"a b\" c", {"prog", "a b", "c"}},
        {"prog a\"b c\"d", {"prog", "ab cd"}},
        {"prog a\\b c\\\\d", {"prog", "a\\b", "c\\\\d"}},
        {"prog \\\"a", {"prog", "\"a"}},
        {"prog a\\\\\\\"b", {"prog", "a\\\"b"}},
        {"prog \"a\\\\\" b", {"prog", "a\\", "b"}},
        {"prog \"C:\\DIR\\\\\"", {"prog", "C:\\DIR\\"}},
        {"prog \"\"", {"prog", ""}},
        {"prog \"\" x", {"prog", "", "x"}},
        {"prog \"a\"\"b\" c", {"prog", "a\"b c"}},
        {"prog /TRD=\"Semanal\" /SCHD", {"prog", "/TRD=Semanal", "/SCHD"}},
        {"prog \"a\xF1o\"", {"prog", "a\xF1o"}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(SplitCommandLine(r.line), r.argv) << r.line;
}

} // namespace
} // namespace platform
