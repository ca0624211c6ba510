/*
 * Checks the REGEDIT4 text format in memory, with no files and no registry calls. One test parses
 * text with the liberties a person takes when typing, one serializes a built hive and parses it
 * again, and one feeds damaged text and compares the exact message. Names and text are UTF-8 in
 * the file form and single-byte Windows characters in the hive, so the tests state both forms.
 */
#include "platform/RegistryHive.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(RegistryHive, ReadsWhatAPersonWrites) {
    // CRLF, a byte-order mark, comments, blank lines, spaces and continued hex lists.
    std::string text = "\xEF\xBB\xBFREGEDIT4\r\n\r\n; settings\r\n"
                       "[HKEY_CURRENT_USER\\Software\\Vendor]\r\n"
                       "@=\"default\"\r\n"
                       "\"Path\" = \"C:\\\\DATOS\\\\\"\r\n"
                       "\"Quote\"=\"say \\\"hi\\\" a\xC3\xB1o\"\r\n"
                       "\"Count\"=dword:A\r\n"
                       "\"Bytes\"=hex:01, 02,\\\r\n"
                       "    ff\r\n"
                       "\"Multi\"=hex(7):61,00,62,00,00\r\n"
                       "\"Empty\"=hex:\r\n"
                       "[hkey_current_user\\Software\\VENDOR\\Sub]\r\n";
    std::string error;
    auto hive = RegistryHive::Parse(text, "HKEY_CURRENT_USER", &error);
    ASSERT_TRUE(hive) << error;
    RegistryKey* k = hive->Find({"software", "vendor"});
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(k->values.size(), 7u);
    // Takes a std::string with an explicit length because the terminating NUL is part of the
    // stored data: "default" is 7 letters and 8 bytes.
    auto bytes = [](std::string s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    EXPECT_EQ(k->values[0].name, "");
    EXPECT_EQ(k->values[0].data, bytes(std::string("default\0", 8)));
    EXPECT_EQ(k->FindValue("PATH")->data, bytes(std::string("C:\\DATOS\\\0", 10)));
    // The two UTF-8 bytes C3 B1 become the single byte F1, which makes 12 characters and the NUL,
    // 13 bytes.
    EXPECT_EQ(k->FindValue("quote")->data, bytes(std::string("say \"hi\" a\xF1o\0", 13)));
    EXPECT_EQ(k->FindValue("Count")->type, 4u);
    // The digits after dword: are hexadecimal and may be fewer than eight; A is 10, stored with
    // the low byte first.
    EXPECT_EQ(k->FindValue("Count")->data, (std::vector<std::uint8_t>{10, 0, 0, 0}));
    EXPECT_EQ(k->FindValue("Bytes")->data, (std::vector<std::uint8_t>{1, 2, 0xff}));
    EXPECT_EQ(k->FindValue("Multi")->type, 7u);
    EXPECT_TRUE(k->FindValue("Empty")->data.empty());
    // The last section spells its parent in another case, yet it lands under the same key and
    // keeps its own spelling, "Sub".
    ASSERT_EQ(k->subkeys.size(), 1u);
    EXPECT_EQ(k->subkeys[0]->name, "Sub");
}

TEST(RegistryHive, SerializedTextParsesToTheSameHive) {
    RegistryHive hive("HKEY_LOCAL_MACHINE");
    RegistryKey* k = hive.Create({"Software", "A\xF1o"});
    std::vector<std::uint8_t> many(100);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = static_cast<std::uint8_t>(i * 7);
    k->SetValue("Text", 1, {'a', '"', '\\', 0});
    k->SetValue("Line\tbreak", 1, {'a', '\n', 'b', 0}); // not plain: written as hex(1)
    // Neither this string without a NUL nor the two-byte dword below fits its type's usual form,
    // so the text must carry them in a way that keeps the exact bytes.
    k->SetValue("NoNul", 1, {'a'});
    k->SetValue("Short", 4, {1, 2});
    k->SetValue("Many", 3, many);
    k->SetValue("Odd", 0x123, {9});
    hive.Create({"Software", "Z"});
    std::string text = hive.Serialize();
    EXPECT_NE(text.find("\"Text\"=\"a\\\"\\\\\""), std::string::npos) << text;
    EXPECT_NE(text.find("hex(123):09"), std::string::npos) << text;
    std::string error;
    auto again = RegistryHive::Parse(text, "HKEY_LOCAL_MACHINE", &error);
    ASSERT_TRUE(again) << error << "\n" << text;
    // Writing the parsed hive again must give identical text, so loading and saving an unchanged
    // hive does not alter it.
    EXPECT_EQ(again->Serialize(), text);
    RegistryKey* k2 = again->Find({"SOFTWARE", "A\xD1O"});
    ASSERT_NE(k2, nullptr);
    ASSERT_EQ(k2->values.size(), k->values.size());
    // k was obtained before the sibling "Z" was created, so adding keys must not move existing
    // ones.
    for (size_t i = 0; i < k->values.size(); ++i) {
        EXPECT_EQ(k2->values[i].name, k->values[i].name);
        EXPECT_EQ(k2->values[i].type, k->values[i].type);
        EXPECT_EQ(k2->values[i].data, k->values[i].data);
    }
}

TEST(RegistryHive, DamagedTextGivesTheLineAndWhy) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Lines count from 1. HKEY_LOCAL_MACHINEX shows that the root must match as a whole name, not
    // as a prefix. Nine digits are too many for a dword, and 100 is too long for one hex byte.
    const Case cases[] = {
        {"[HKEY_LOCAL_MACHINE\\A]\n", "line 1: the file does not start with REGEDIT4"},
        {"REGEDIT4\n\"A\"=\"b\"\n", "line 2: value before any key"},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n", "line 2: key outside HKEY_LOCAL_MACHINE"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINEX]\n", "line 2: key outside HKEY_LOCAL_MACHINE"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\n", "line 2: ']' missing"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\\\\B]\n", "line 2: empty key name"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"N\"=dword:123456789\n", "line 3: bad dword value"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"N\"=hex:1g\n", "line 3: bad hex bytes"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"N\"=hex:100\n", "line 3: bad hex bytes"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"N\"=hex(x):00\n", "line 3: bad hex type"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"N\"=\"a\\n\"\n", "line 3: bad text value"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"N\"=\"open\n", "line 3: bad text value"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"N\"\"b\"\n", "line 3: '=' missing"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"N\"=text\n", "line 3: unknown value form"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"\"=\"b\"\n", "line 3: bad value name"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\nN=1\n", "line 3: unknown line"},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"N\"=hex:01,\\\n", "line 3: hex list ends with '\\'"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(RegistryHive::Parse(c.text, "HKEY_LOCAL_MACHINE", &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    // A name of 256 characters is refused, and so is a path of 513 keys below the root.
    std::string longName = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\" + std::string(256, 'k') + "]\n";
    std::string error;
    EXPECT_FALSE(RegistryHive::Parse(longName, "HKEY_LOCAL_MACHINE", &error));
    EXPECT_EQ(error, "line 2: key name too long or too deep");
    std::string deep = "REGEDIT4\n[HKEY_LOCAL_MACHINE";
    for (int i = 0; i < 513; ++i)
        deep += "\\k";
    EXPECT_FALSE(RegistryHive::Parse(deep + "]\n", "HKEY_LOCAL_MACHINE", &error));
    // Empty text is a valid hive with nothing in it, so the REGEDIT4 line is not demanded here.
    EXPECT_TRUE(RegistryHive::Parse("", "HKEY_LOCAL_MACHINE", &error));
}

} // namespace
} // namespace platform
