/*
 * Checks the conversion of text between the 8-bit code page kinds and UCS-2, along with
 * comparison, upper-casing and the loading of the tables behind them. The system's iconv and
 * towupper serve as independent references for whole ranges, and hand-picked cases cover the rest.
 * The loaded tables are global state: the fixtures load the engine's own before each test, and
 * tests that load or free others put the engine's back at the end. Small resource files built in
 * memory supply a double-byte page and damaged tables.
 */
#include "engine/support/CodePage.h"

#include "engine/support/EngineResource.h"
#include "engine/support/ResourceFile.h"
#include "tests/engine/ResBuilder.h"

#include <clocale>
#include <cstring>
#include <cwctype>
#include <gtest/gtest.h>
#include <iconv.h>
#include <optional>
#include <string>

namespace {

// Owns one iconv descriptor for its lifetime. iconv_open reports an unknown encoding by returning
// -1, so ok must be checked before Convert is used.
class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() { iconv_close(cd_); }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // Returns nothing when iconv can't convert the input, which the tests read as "not in this
    // code page".
    std::optional<std::string> Convert(const std::string& in) {
        // This call only resets the conversion state, so that a failed character does not affect
        // the next one.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // Sixteen bytes are plenty for the single characters converted here. A longer result would
        // also count as a failure.
        std::string out(16, '\0');
        char* src = const_cast<char*>(in.data());
        size_t sl = in.size(), dl = out.size();
        char* dst = out.data();
        if (iconv(cd_, &src, &sl, &dst, &dl) == static_cast<size_t>(-1))
            return std::nullopt;
        // iconv lowers dl by what it writes, so the difference is the length of the result.
        out.resize(out.size() - dl);
        return out;
    }

private:
    iconv_t cd_;
};

// CP_KIND_WIN becomes the current kind. ASSERT_TRUE needs a function that returns void. It leaves
// only this helper, but when that happens within SetUp, the test framework skips the test body.
void LoadEngineTables() {
    ASSERT_TRUE(ResLoadCodePages(EngineResourceData, EngineResourceSize, CP_KIND_WIN));
}

class CodePageTest : public ::testing::Test {
protected:
    void SetUp() override { LoadEngineTables(); }
};

// The size is in bytes of the target, so the default of 512 holds 255 characters and the
// terminator. The buffer starts as zeros, so a kind without a table gives an empty string.
// Building the result from c_str cuts it at the terminator.
std::u16string ToUcs(unsigned kind, const std::string& text, size_t bytes = 512) {
    std::u16string buf(bytes / 2, u'\0');
    cpConvertString(CP_KIND_UCS2, buf.data(), kind, text.c_str(), bytes);
    return std::u16string(buf.c_str());
}

std::string FromUcs(unsigned kind, const std::u16string& text, size_t bytes = 512) {
    std::string buf(bytes, '\0');
    cpConvertString(kind, buf.data(), CP_KIND_UCS2, text.c_str(), bytes);
    return std::string(buf.c_str());
}

// The five bytes to which code page 1252 assigns no character. iconv refuses them, while the
// engine maps each to the code point of the same number, so both directions of the test need this
// exception.
bool Unassigned1252(unsigned b) {
    return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
}

struct PageCase {
    unsigned kind;
    const char* iconvName;
    bool is1252;
};

// The test framework finds this function by its name and uses it to describe the parameter in
// failure messages.
void PrintTo(const PageCase& c, std::ostream* os) {
    *os << c.iconvName << " as kind " << c.kind;
}

// Parameterised tests need a fixture of this kind, so the table loading is repeated here.
class CodePageIconvTest : public ::testing::TestWithParam<PageCase> {
protected:
    void SetUp() override { LoadEngineTables(); }
};

TEST_P(CodePageIconvTest, EveryByteMatchesIconv) {
    const PageCase pc = GetParam();
    Iconv cv("UTF-16LE", pc.iconvName);
    ASSERT_TRUE(cv.ok());
    // Byte 0 is left out because it would end the string.
    for (unsigned b = 1; b < 256; ++b) {
        std::u16string got = ToUcs(pc.kind, std::string(1, static_cast<char>(b)));
        ASSERT_EQ(got.size(), 1u) << b;
        auto ref = cv.Convert(std::string(1, static_cast<char>(b)));
        char16_t want;
        if (pc.is1252 && Unassigned1252(b)) {
            // If iconv ever accepted one of these bytes, the exception would be out of date, and
            // this makes that visible.
            ASSERT_FALSE(ref.has_value()) << b;
            want = static_cast<char16_t>(b);
        } else {
            ASSERT_TRUE(ref && ref->size() == 2) << b;
            // The reference is little-endian: for 0xD1 in code page 1252 iconv gives D1 00, which
            // is put together as 0x00D1.
            want = static_cast<char16_t>(static_cast<unsigned char>((*ref)[0]) |
                                         static_cast<unsigned char>((*ref)[1]) << 8);
        }
        EXPECT_EQ(got[0], want) << "byte " << b;
    }
}

// Puts every code point through the engine alone and sorts it into one of three groups: in the
// code page by iconv's account, one of the five unassigned 1252 bytes, or foreign to the page.
// Foreign ones must become a similar ASCII character or a question mark, but exactly one byte in
// any case.
TEST_P(CodePageIconvTest, EveryBmpCodePointMatchesIconvOrAlternateForm) {
    const PageCase pc = GetParam();
    Iconv cv(pc.iconvName, "UTF-16LE");
    ASSERT_TRUE(cv.ok());
    // The transliteration of iconv depends on the locale, so it is set before the converter is
    // opened.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    Iconv translit("ASCII//TRANSLIT", "UTF-16LE");
    ASSERT_TRUE(translit.ok());
    int alternates = 0;
    for (unsigned c = 1; c <= 0xFFFF; ++c) {
        // Surrogates stand for no character by themselves, so there is nothing to compare.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        std::string in{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
        std::string got = FromUcs(pc.kind, std::u16string(1, static_cast<char16_t>(c)));
        ASSERT_EQ(got.size(), 1u) << c;
        unsigned char g = static_cast<unsigned char>(got[0]);
        auto ref = cv.Convert(in);
        if (ref && ref->size() == 1) {
            unsigned char b = static_cast<unsigned char>((*ref)[0]);
            // Control bytes other than tab, line feed and carriage return are not in the table.
            if (b < 32 && b != 9 && b != 10 && b != 13)
                EXPECT_EQ(g, '?') << "code point " << c;
            else
                EXPECT_EQ(g, b) << "code point " << c;
            continue;
        }
        // The way back for the unassigned bytes: code point 0x81 gives byte 0x81 again.
        if (pc.is1252 && c < 256 && Unassigned1252(c)) {
            EXPECT_EQ(g, c);
            continue;
        }
        // Not in the code page: the alternate form of the Latin table, else '?'.
        unsigned char want = '?';
        // The full-width forms lie in the same order as ASCII: U+FF21 gives 0x21 + 0x20 = 0x41,
        // the letter A.
        if (c >= 0xFF01 && c <= 0xFF5E) {
            want = static_cast<unsigned char>(c - 0xFF01 + 0x21);
        } else if (c >= 0xC0 && c <= 0x217 && c != 0xD7 && c != 0xF7) {
            // Only the first letter counts, since the target is a single byte: Œ, which code page
            // 850 lacks, transliterates to OE and is expected as O. The signs × and ÷ lie inside
            // the range but are no letters, so the condition leaves them out. An answer that
            // doesn't start with a letter keeps the question mark.
            auto t = translit.Convert(in);
            if (t && !t->empty() && std::isalpha(static_cast<unsigned char>((*t)[0])))
                want = static_cast<unsigned char>((*t)[0]);
        }
        if (want != '?')
            ++alternates;
        EXPECT_EQ(g, want) << "code point " << c;
    }
    // The full-width range alone supplies 94, so a higher count proves that accented letters were
    // replaced too.
    EXPECT_GT(alternates, 94);
}

// The kind's number names each instance because CP1252 occurs twice and the names must differ.
INSTANTIATE_TEST_SUITE_P(Pages, CodePageIconvTest,
                         ::testing::Values(PageCase{CP_KIND_DOS, "CP850", false},
                                           PageCase{CP_KIND_WIN, "CP1252", true},
                                           PageCase{CP_KIND_UNIX, "CP1252", true}),
                         [](const auto& info) { return std::to_string(info.param.kind); });

TEST_F(CodePageTest, KindsAndCodePages) {
    EXPECT_EQ(cpGetCurrentKind(), CP_KIND_WIN);
    EXPECT_EQ(cpGetCurrentCodePage(), 1252u);
    EXPECT_EQ(cpGetKindCodePage(CP_KIND_DOS), 850u);
    EXPECT_EQ(cpGetKindCodePage(CP_KIND_UNIX), 1252u);
    EXPECT_EQ(cpGetKindCodePage(CP_KIND_BIOS), 850u); // falls back to the DOS table
    // A kind without a table or a fallback reports code page 0.
    EXPECT_EQ(cpGetKindCodePage(CP_KIND_MAC), 0u);
}

TEST_F(CodePageTest, DeliveredTableCases) {
    EXPECT_EQ(FromUcs(CP_KIND_DOS, u"\u00D1"), "\xA5");
    EXPECT_EQ(FromUcs(CP_KIND_WIN, u"\u00D1"), "\xD1");
    // Code page 850 has no Ł, so the alternate form gives a plain L. The Chinese character in the
    // next case has no alternate and becomes a question mark.
    EXPECT_EQ(FromUcs(CP_KIND_DOS, u"\u0141"), "L");
    EXPECT_EQ(FromUcs(CP_KIND_DOS, u"\u4E00"), "?");
    // With no table there is no conversion in either direction, not even for plain ASCII.
    EXPECT_EQ(FromUcs(CP_KIND_MAC, u"abc"), "");
    EXPECT_EQ(ToUcs(CP_KIND_MAC, "abc"), u"");
    // 8-bit to 8-bit through UCS-2: Ñ of 1252 is 0xA5 in 850, and back.
    char buf[8];
    // The literal is split after \xD1 because the letter a is a hexadecimal digit and would
    // otherwise be read as part of the escape.
    cpConvertString(CP_KIND_DOS, buf, CP_KIND_WIN,
                    "\xD1"
                    "a",
                    sizeof buf);
    EXPECT_STREQ(buf, "\xA5"
                      "a");
    cpConvertString(CP_KIND_WIN, buf, CP_KIND_DOS, "\xA5", sizeof buf);
    EXPECT_STREQ(buf, "\xD1");
    // Same table: the bytes are copied, 0x81 included.
    cpConvertString(CP_KIND_UNIX, buf, CP_KIND_WIN, "\x81x", sizeof buf);
    EXPECT_STREQ(buf, "\x81x");
}

// The size passed is in bytes and includes the terminator, so 10 bytes keep nine 8-bit characters.
// The three pairs cover conversion from UCS-2, conversion between two tables, and plain copying
// within one table.
TEST_F(CodePageTest, TargetBufferIsCutAtCharacterBoundary) {
    const std::string longText = "abcdefghijklmnop";
    struct Case {
        unsigned target, source;
    } cases[] = {
        {CP_KIND_DOS, CP_KIND_UCS2}, {CP_KIND_DOS, CP_KIND_WIN}, {CP_KIND_WIN, CP_KIND_WIN}};
    for (auto c : cases) {
        // Two bytes more than the size passed, so that a write past the limit would replace a Z.
        char buf[12];
        std::memset(buf, 'Z', sizeof buf);
        std::u16string wide(longText.begin(), longText.end());
        const void* src = c.source == CP_KIND_UCS2 ? static_cast<const void*>(wide.c_str())
                                                   : static_cast<const void*>(longText.c_str());
        cpConvertString(c.target, buf, c.source, src, 10);
        EXPECT_STREQ(buf, "abcdefghi");
        EXPECT_EQ(buf[10], 'Z'); // nothing written past the buffer
    }
    char16_t wbuf[6];
    // Ten bytes are five units of UCS-2, which means four characters and the terminator.
    cpConvertString(CP_KIND_UCS2, wbuf, CP_KIND_WIN, longText.c_str(), 10);
    EXPECT_EQ(std::u16string(wbuf), u"abcd");
    // An odd size is rounded down to whole units, so 11 bytes give the same result as 10.
    cpConvertString(CP_KIND_UCS2, wbuf, CP_KIND_UCS2, u"abcdefgh", 11);
    EXPECT_EQ(std::u16string(wbuf), u"abcd");
    // Zero bytes: nothing at all is written.
    char one = 'Z';
    cpConvertString(CP_KIND_WIN, &one, CP_KIND_WIN, "abc", 0);
    EXPECT_EQ(one, 'Z');
}

// The last argument limits how many characters are compared, and -1 compares up to the terminator.
// "abc" and "ABD" are therefore equal over two characters but not over three, and a string that is
// the beginning of the other sorts first.
TEST_F(CodePageTest, CompareNoCase) {
    EXPECT_LT(cpCompareNoCase(CP_KIND_WIN, "abc", "ABD", 3), 0);
    EXPECT_EQ(cpCompareNoCase(CP_KIND_WIN, "abc", "ABD", 2), 0);
    // Case pairs are found through the code page: in 850, A4 and A5 are ñ and Ñ, and A3 and E9 are
    // ú and Ú.
    EXPECT_EQ(cpCompareNoCase(CP_KIND_DOS,
                              "\xA4"
                              "and\xA3",
                              "\xA5"
                              "AND\xE9",
                              -1),
              0); // ñandú
    EXPECT_GT(cpCompareNoCase(CP_KIND_WIN, "abcd", "ABC", -1), 0);
    EXPECT_LT(cpCompareNoCase(CP_KIND_WIN, "ab", "ABC", -1), 0);
    // The two lower-case forms of sigma both match the capital one.
    EXPECT_EQ(cpCompareNoCase(CP_KIND_UCS2, u"\u03C3\u03C2", u"\u03A3\u03A3", -1), 0);
    EXPECT_LT(cpCompareNoCase(CP_KIND_UCS2, u"a", u"ab", -1), 0);
    // Two null pointers are equal, and a null pointer sorts before a string.
    EXPECT_EQ(cpCompareNoCase(CP_KIND_WIN, nullptr, nullptr, 3), 0);
    EXPECT_EQ(cpCompareNoCase(CP_KIND_WIN, nullptr, "a", 3), -1);
    EXPECT_EQ(cpCompareNoCase(CP_KIND_WIN, "a", nullptr, 3), 1);
    // A kind without a table: the C library's comparison.
    EXPECT_EQ(cpCompareNoCase(CP_KIND_MAC, "Hello", "hELLO", 5), 0);
}

// The text is changed in place, and each character keeps its size.
TEST_F(CodePageTest, ToUpper) {
    char dos[] = "\xA4"
                 "and\xA3 \x87"; // ñandú ç
    cpToUpper(CP_KIND_DOS, dos);
    EXPECT_STREQ(dos, "\xA5"
                      "AND\xE9 \x80");
    // In 1252, é moves from E9 to C9, while the tab and the control byte 01 stay as they are.
    char win[] = "\xE9t\xE9\tx\x01";
    cpToUpper(CP_KIND_WIN, win);
    EXPECT_STREQ(win, "\xC9T\xC9\tX\x01");
    // ß has no single capital letter, so it is left unchanged.
    char16_t wide[] = u"stra\u00DFe \u0444";
    cpToUpper(CP_KIND_UCS2, wide);
    EXPECT_EQ(std::u16string(wide), u"STRA\u00DFE \u0424");
    // No table is loaded for this kind, yet letters beyond ASCII change as well: FF becomes 9F,
    // which are ÿ and Ÿ in code page 1252.
    char mac[] = "abc\xE9\xFF";
    cpToUpper(CP_KIND_MAC, mac);
    EXPECT_STREQ(mac, "ABC\xC9\x9F");
}

// Both modes map to capitals, but mode 0 goes further: it turns dotless ı into I, the beta symbol
// U+03D0 into U+0392 and Georgian U+10D0 into U+10A0, which mode 2 leaves alone. Capitals, signs
// and characters without case come back unchanged.
TEST(CaseMap, Records) {
    struct Case {
        char16_t in;
        int mode;
        char16_t out;
    } cases[] = {
        {u'a', 2, u'A'},     {u'z', 2, u'Z'},     {u'{', 2, u'{'},     {0x00E0, 2, 0x00C0},
        {0x00F7, 2, 0x00F7}, {0x00FF, 2, 0x0178}, {0x0101, 2, 0x0100}, {0x0102, 2, 0x0102},
        {0x012F, 2, 0x012E}, {0x0131, 2, 0x0131}, {0x0131, 0, u'I'},   {0x01C5, 0, 0x01C4},
        {0x01C5, 2, 0x01C5}, {0x01F2, 0, 0x01F1}, {0x03B1, 2, 0x0391}, {0x03C2, 2, 0x03A3},
        {0x03C2, 0, 0x03A3}, {0x03D0, 0, 0x0392}, {0x03D0, 2, 0x03D0}, {0x03F1, 0, 0x03A1},
        {0x0430, 2, 0x0410}, {0x0451, 2, 0x0401}, {0x0561, 2, 0x0531}, {0x10D0, 2, 0x10D0},
        {0x10D0, 0, 0x10A0}, {0x1F00, 2, 0x1F08}, {0x2170, 2, 0x2160}, {0x24D0, 2, 0x24B6},
        {0xFF41, 2, 0xFF21}, {0x4E00, 2, 0x4E00}, {0x1E01, 2, 0x1E00}, {0x1E02, 2, 0x1E02},
    };
    // The values are cast to unsigned so that a failure prints numbers and not characters.
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<unsigned>(cpMapCharCase(c.in, c.mode)), static_cast<unsigned>(c.out))
            << std::hex << static_cast<unsigned>(c.in) << " mode " << c.mode;
}

TEST(CaseMap, AgreesWithTheCLibraryForLatinGreekAndCyrillic) {
    // towupper follows the current locale and would leave letters beyond ASCII alone in the plain
    // C locale.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    const std::pair<unsigned, unsigned> ranges[] = {
        {0x0061, 0x007A}, {0x00E0, 0x00FE}, {0x0100, 0x017E}, {0x03B1, 0x03CB}, {0x0430, 0x045F}};
    for (auto [lo, hi] : ranges) {
        for (unsigned c = lo; c <= hi; ++c) {
            // Dotless i and final sigma have rules of their own; U+0450 and U+045D joined
            // Unicode after the table was made.
            if (c == 0x0131 || c == 0x03C2 || c == 0x0450 || c == 0x045D)
                continue;
            EXPECT_EQ(static_cast<unsigned>(cpMapCharCase(static_cast<char16_t>(c), 2)),
                      static_cast<unsigned>(towupper(c)))
                << std::hex << c;
        }
    }
}

// A byte may be a lead byte, a trail byte, both or neither, so a single byte doesn't tell where a
// character starts. The lead ranges have holes: in 932, 0x81 is a lead byte but 0x85 is not. For a
// single-byte page both answers are false.
TEST(DoubleByte, LeadAndTrailRanges) {
    EXPECT_TRUE(cpIsDbcsCodePage(932));
    EXPECT_TRUE(cpIsDbcsCodePage(950));
    EXPECT_FALSE(cpIsDbcsCodePage(1252));
    struct Case {
        unsigned cp;
        int byte;
        bool lead, trail;
    } cases[] = {
        {932, 0x80, false, true},   {932, 0x81, true, true},   {932, 0x85, false, true},
        {932, 0x9F, true, true},    {932, 0xA0, false, true},  {932, 0xEB, false, true},
        {932, 0xFC, true, true},    {932, 0xFD, false, false}, {932, 0x3F, false, false},
        {936, 0x81, true, false},   {936, 0xA1, true, true},   {936, 0xFF, false, false},
        {949, 0xC9, false, true},   {949, 0x5B, false, false}, {949, 0x61, false, true},
        {950, 0xC7, false, true},   {950, 0xC9, true, true},   {950, 0x40, false, true},
        {1252, 0x81, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cpIsLeadByte(static_cast<std::uint8_t>(c.byte), c.cp), c.lead)
            << c.cp << " " << c.byte;
        EXPECT_EQ(cpIsTrailByte(static_cast<std::uint8_t>(c.byte), c.cp), c.trail)
            << c.cp << " " << c.byte;
    }
}

// A small double-byte code page: lead bytes 0x81 and 0x82, trail bytes from 0x40.
std::vector<std::uint8_t> DbcsFile() {
    using namespace restest;
    std::vector<std::pair<int, int>> pairs;
    // The printable ASCII characters and 0x7F stand for themselves. The one further single byte,
    // A1, checks that a high byte which is no lead byte converts alone.
    for (int b = 32; b < 128; ++b)
        pairs.push_back({b, b});
    pairs.push_back({0xA1, 0xFF61});
    // One row for each lead byte, with an entry for each trail byte from 0x40 to 0xFF, so a row
    // has 192 entries. The pair 82 42 is in the second row at offset 2, which is index 194.
    std::vector<std::uint16_t> table(2 * (256 - 0x40), 0);
    table[0] = 0x4E00;                // 81 40
    table[1] = 0x4E01;                // 81 41
    table[(256 - 0x40) + 2] = 0x4E02; // 82 42
    auto cp = CodePageData(932, pairs, {0x81, 0x82}, 0x40, 2, table);
    // The CP_BIOS section is there because a double-byte CP_WIN needs it to load. The alternate
    // form maps U+0141 to A, unlike the L of the engine's file, so the test can tell which of the
    // two tables is used.
    return Build({{1, "x", 0}}, {{"CODEPAGE_INFO CP_WIN", cp},
                                 {"CODEPAGE_INFO CP_BIOS", CodePageData(437, pairs)},
                                 {"ALT_FORMS LATIN", {0x41, 0x01, 'A', 0}}});
}

TEST(CodePageDbcs, ConvertsBothWays) {
    // The engine's file has to come first, since the check on Ł below depends on its Latin table
    // being registered before the small file's.
    LoadEngineTables();
    auto file = DbcsFile();
    ASSERT_TRUE(ResLoadCodePages(file.data(), file.size(), CP_KIND_WIN));
    EXPECT_EQ(cpGetCurrentCodePage(), 932u);
    EXPECT_EQ(cpGetKindCodePage(CP_KIND_DOS), 932u); // CP_DOS falls back to a double-byte CP_WIN
    EXPECT_EQ(cpGetKindCodePage(CP_KIND_BIOS), 437u);
    // Two pairs and two single bytes in one string show that the reader finds the character
    // boundaries again after each pair.
    EXPECT_EQ(ToUcs(CP_KIND_WIN, "a\x81\x40\x82\x42\xA1"), u"a\u4E00\u4E02\uFF61");
    // The Latin table of the engine's file was registered first and keeps its name: Ł gives L.
    EXPECT_EQ(FromUcs(CP_KIND_WIN, u"\u4E01b\u4E02\u0141"), "\x81\x41"
                                                            "b\x82\x42"
                                                            "L");
    // A lead byte whose next byte is no trail byte of the table is one unknown character.
    EXPECT_EQ(ToUcs(CP_KIND_WIN, "\x81"
                                 "1"),
              u"?1");
    // Here the terminator follows the lead byte. It must not be taken as a trail byte, or reading
    // would go on past the end of the string.
    EXPECT_EQ(ToUcs(CP_KIND_WIN, "z\x81"), u"z?");
    // A double-byte character is never split by a short buffer.
    EXPECT_EQ(FromUcs(CP_KIND_WIN, u"a\u4E00", 3), "a");
    // The copy within one table follows the same rule: two letters, one pair and the terminator
    // need five bytes, so with four only the letters remain.
    char buf[4];
    cpConvertString(CP_KIND_WIN, buf, CP_KIND_WIN, "ab\x81\x40", sizeof buf);
    EXPECT_STREQ(buf, "ab");
    // Upper-casing leaves double-byte characters alone.
    char text[] = "a\x81\x40z";
    cpToUpper(CP_KIND_WIN, text);
    EXPECT_STREQ(text, "A\x81\x40Z");
    // The tables are global, so the engine's are put back for the tests that follow.
    LoadEngineTables();
}

// A complete double-byte page with one lead byte: 256 - 0x40 makes 192 entries, exactly what one
// row needs.
std::vector<std::uint8_t> DbcsOk() {
    return restest::CodePageData(936, {{65, 65}}, {0x81, 0x81}, 0x40, 1,
                                 std::vector<std::uint16_t>(192, 0x4E00));
}

// A usable file needs CP_WIN and a second page beside it, and a double-byte CP_WIN loads with
// CP_BIOS present. Each damaged section breaks one property while the rest of the file stays well
// formed, so a refusal points to that property. Section names match without regard to case.
TEST(CodePageLoad, RefusesDamagedTables) {
    using namespace restest;
    auto good = CodePageData(1252, {{65, 65}});
    // The section states its own size in its first bytes, so adding 1 makes it disagree with the
    // real length.
    auto sizeOff = good;
    sizeOff[0] += 1;
    // Two lead bytes are announced, which calls for 384 entries, but the range and the table have
    // only one row of 192.
    auto dbcsShort =
        CodePageData(932, {{65, 65}}, {0x81, 0x81}, 0x40, 2, std::vector<std::uint16_t>(192));
    struct Case {
        const char* what;
        std::vector<Sec> secs;
        bool ok;
    } cases[] = {
        {"win only", {{"CODEPAGE_INFO CP_WIN", good}}, false},
        {"win and bios", {{"CODEPAGE_INFO CP_WIN", good}, {"CODEPAGE_INFO CP_BIOS", good}}, true},
        {"double-byte win without bios", {{"CODEPAGE_INFO CP_WIN", DbcsOk()}}, false},
        {"double-byte win with bios",
         {{"CODEPAGE_INFO CP_WIN", DbcsOk()}, {"CODEPAGE_INFO CP_BIOS", good}},
         true},
        {"no win", {{"CODEPAGE_INFO CP_DOS", good}}, false},
        {"size field", {{"CODEPAGE_INFO CP_WIN", sizeOff}}, false},
        {"dbcs count", {{"CODEPAGE_INFO CP_WIN", dbcsShort}}, false},
        {"tiny", {{"CODEPAGE_INFO CP_WIN", {8, 0, 0, 0, 1, 0, 0, 0}}}, false},
        {"case-blind name", {{"codepage_info cp_win", good}, {"CODEPAGE_INFO cp_dos", good}}, true},
    };
    for (const auto& c : cases) {
        // Tables left by the previous case could stand in for missing ones, so each case starts
        // with none.
        cpFreeTables();
        auto file = Build({{1, "x", 0}}, c.secs);
        EXPECT_EQ(ResLoadCodePages(file.data(), file.size(), CP_KIND_WIN), c.ok) << c.what;
    }
    cpFreeTables();
    auto file =
        Build({{1, "x", 0}}, {{"CODEPAGE_INFO CP_WIN", good}, {"CODEPAGE_INFO CP_DOS", good}});
    // A kind without a section of its own may still be made current when it has a fallback, here
    // CP_BIOS through CP_DOS. UCS-2 and the Mac kind are refused with the same file.
    EXPECT_TRUE(ResLoadCodePages(file.data(), file.size(), CP_KIND_BIOS));
    EXPECT_FALSE(ResLoadCodePages(file.data(), file.size(), CP_KIND_UCS2));
    EXPECT_FALSE(ResLoadCodePages(file.data(), file.size(), CP_KIND_MAC));
    cpFreeTables();
    LoadEngineTables();
}

} // namespace
