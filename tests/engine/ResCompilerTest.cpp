/*
 * Runs the resource compiler as a separate program on sources written to a temporary directory.
 * Good sources are checked by loading the resulting file through RESOURCE_FILE, bad ones by the
 * exit status and the error text.
 */
#include "engine/support/ResourceFile.h"
#include "tests/support/TestEnv.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Compiled {
    int status;
    std::string output;
    std::vector<std::uint8_t> file;
};

// Leaves file empty if the compiler wrote no output, so callers look at status first. The sections
// option is passed only when there is section text.
Compiled Compile(const std::string& messages, const std::string& sections = "") {
    std::string dir = jttest::MakeTempDir("rc");
    // The temporary stream closes at the end of the statement, so the source is complete before
    // the command runs.
    std::ofstream(dir + "/a.msg") << messages;
    std::string cmd =
        std::string(JT_RESCOMP) + " --output " + dir + "/out.res --messages " + dir + "/a.msg";
    if (!sections.empty()) {
        std::ofstream(dir + "/s.txt") << sections;
        // Stored beside s.txt, as the section sources name it without a directory.
        std::ofstream(dir + "/blob.bin", std::ios::binary) << "ABC";
        cmd += " --sections " + dir + "/s.txt";
    }
    Compiled c;
    c.status = jttest::RunCommand(cmd, &c.output);
    std::ifstream in(dir + "/out.res", std::ios::binary);
    c.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return c;
}

TEST(ResCompiler, BuildsMessagesAliasesAndSections) {
    // The ids are out of order on purpose of lookup: 20 comes before 10, and 30 refers back to 10.
    auto c = Compile("# comment\n"
                     "20 \"veinte\\t\\\"%1\\\"\\n\"\n"
                     "10 \"diez \xC3\xB1\"\n"
                     "30 = 10\n",
                     "section \"MBR LANGSPECIFIC\" binary blob.bin\n"
                     "section \"CODEPAGE_INFO CP_WIN\" codepage 1252\n"
                     "section \"CODEPAGE_INFO CP_UNIX\" alias \"CODEPAGE_INFO CP_WIN\"\n");
    ASSERT_EQ(c.status, 0) << c.output;
    RESOURCE_FILE rf;
    ASSERT_TRUE(rf.LoadStrings(c.file.data(), c.file.size(), false));
    EXPECT_EQ(rf.MessageCount(), 3u);
    // The source is UTF-8, the file code page 1252: the two bytes C3 B1 become the single byte F1.
    EXPECT_STREQ(rf.FindString(10), "diez \xF1");
    EXPECT_STREQ(rf.FindString(20), "veinte\t\"%1\"\n");
    // Equal pointers show that the alias shares the text instead of holding a second copy.
    EXPECT_EQ(rf.FindString(30), rf.FindString(10));
    std::int32_t size = 0;
    const std::uint8_t* blob = rf.FindSection("MBR LANGSPECIFIC", &size);
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob), size), "ABC");
    EXPECT_NE(rf.FindSection("CODEPAGE_INFO CP_UNIX", &size), nullptr);
    // An alias section reports the size of its target.
    EXPECT_EQ(size, 942);
}

// Each source breaks one rule. An empty text has no form of its own in the file, where a length of
// 0 means an alias of entry 0.
TEST(ResCompiler, RefusesBadSources) {
    const struct {
        const char* what;
        const char* messages;
        const char* sections;
    } cases[] = {
        {"duplicate id", "1 \"a\"\n1 \"b\"\n", ""},
        {"alias of a missing message", "1 = 2\n", ""},
        {"alias of an alias", "1 \"a\"\n2 = 1\n3 = 2\n", ""},
        {"character outside code page 1252", "1 \"\xE4\xB8\x80\"\n", ""},
        {"unknown escape", "1 \"a\\q\"\n", ""},
        {"unterminated text", "1 \"abc\n", ""},
        {"empty text", "1 \"\"\n", ""},
        {"no number", "x \"a\"\n", ""},
        {"unknown section kind", "1 \"a\"\n", "section \"X Y\" magic\n"},
        {"alias of a later section", "1 \"a\"\n",
         "section \"A B\" alias \"C D\"\nsection \"C D\" binary blob.bin\n"},
        {"missing file", "1 \"a\"\n", "section \"A B\" binary nothing.bin\n"},
    };
    for (const auto& c : cases) {
        auto r = Compile(c.messages, c.sections);
        EXPECT_NE(r.status, 0) << c.what;
        // The prefix shows that the compiler itself reported the error; a crash or a command that
        // failed to start would also give a non-zero status.
        EXPECT_NE(r.output.find("jtrescomp: "), std::string::npos) << c.what << ": " << r.output;
    }
}

} // namespace
