/*
 * Tests the string class through its main states: no text at all, text in a block shared between
 * copies, and text lent out as a writable buffer. Copies share a block until one of them changes,
 * so the tests alter one string and then check the others. While a buffer is lent out, assignments
 * and appends are ignored until ReleaseBuffer takes the written bytes back as the text. Searching,
 * cutting, number conversion and the 8-bit form are checked mostly at their limits.
 */
#include "engine/support/JTString.h"

#include "tests/engine/support/CodePageTables.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

class JTStringTest : public WithCodePages {};

// Shows a null text as "(none)", so a string without text cannot pass for an empty one. It reads
// up to the first zero character.
std::u16string Text(const JTString& s) {
    return s.WStr() ? std::u16string(s.WStr()) : std::u16string(u"(none)");
}

TEST_F(JTStringTest, CopiesShareUntilOneChanges) {
    JTString a(u"Hello");
    JTString b(a);
    EXPECT_EQ(a.WStr(), b.WStr()); // one block for both
    // Appending must move b to a block of its own, or a would change as well.
    b += u" world";
    EXPECT_EQ(Text(a), u"Hello");
    EXPECT_EQ(Text(b), u"Hello world");

    JTString c;
    c = a;
    EXPECT_EQ(c.WStr(), a.WStr());
    c.MakeLower();
    EXPECT_EQ(Text(a), u"Hello");
    EXPECT_EQ(Text(c), u"hello");

    JTString d = a;
    d = u"other";
    EXPECT_EQ(Text(a), u"Hello");
    // The source is also the target, so the old characters must stay readable while the text
    // grows.
    a += a; // appending itself
    EXPECT_EQ(Text(a), u"HelloHello");
}

TEST_F(JTStringTest, TextOrNoTextAndComparison) {
    const JTString none;
    const JTString empty("");
    EXPECT_EQ(none.WStr(), nullptr);
    ASSERT_NE(empty.WStr(), nullptr);
    // No text and an empty text are different values; in Compare, no text sorts first.
    EXPECT_FALSE(empty == none);
    EXPECT_TRUE(none == JTString());
    EXPECT_EQ(empty.Compare(none), 1);
    EXPECT_EQ(none.Compare(empty), -1);
    EXPECT_EQ(none.Compare(none), 0);
    EXPECT_TRUE(none == static_cast<const char16_t*>(nullptr));
    EXPECT_FALSE(empty == static_cast<const char16_t*>(nullptr));
    EXPECT_TRUE(empty == u"");
    EXPECT_LT(JTString(u"abc").Compare(JTString(u"abd")), 0);
    EXPECT_GT(JTString(u"abcd").Compare(JTString(u"abc")), 0);
    // Reading outside the text gives 0, both at the length and below zero.
    EXPECT_EQ(JTString(u"abc").GetAt(3), 0);
    EXPECT_EQ(JTString(u"abc").GetAt(-1), 0);
    EXPECT_EQ(none.GetAt(0), 0);
    EXPECT_EQ(JTString(u"abc")[1], u'b');
    JTString assigned(u"x");
    // Assigning a null pointer drops the old text and leaves no text, not an empty one.
    assigned = static_cast<const char*>(nullptr);
    EXPECT_EQ(assigned.WStr(), nullptr);
}

TEST_F(JTStringTest, ConstructionFromNumbersAndCharacters) {
    EXPECT_EQ(Text(JTString(-42L)), u"-42");
    EXPECT_EQ(Text(JTString(4294967295UL)), u"4294967295");
    EXPECT_EQ(Text(JTString(0.5)), u"0.5");
    const double third = 1.0 / 3.0;
    EXPECT_EQ(JTString(third).ToDouble(), third); // 40 digits read back exactly
    EXPECT_EQ(Text(JTString('x', 3)), u"xxx");
    // A repeat count of zero leaves a string without text.
    EXPECT_EQ(JTString('x', 0).WStr(), nullptr);
    // The length comes from the count, so zero characters are part of the text.
    EXPECT_EQ(JTString('\0', 2).GetLength(), 2);
    EXPECT_EQ(Text(JTString(u"abcdef", 3)), u"abc");
    EXPECT_EQ(Text(JTString("abcdef", 2)), u"ab");
}

TEST_F(JTStringTest, NumbersFromText) {
    EXPECT_EQ(JTString(u"4294967295").ToULong(), 4294967295UL);
    // Too large a number stops at 4294967295, and -1 wraps round to the same value.
    EXPECT_EQ(JTString(u"99999999999").ToULong(), 4294967295UL);
    EXPECT_EQ(JTString(u"-1").ToULong(), 4294967295UL);
    // Conversion stops at the first character that is no digit and keeps what it has read.
    EXPECT_EQ(JTString(u"12abc").ToInt(), 12);
    EXPECT_EQ(JTString(u"  -7").ToInt(), -7);
    EXPECT_EQ(JTString(u"2.25").ToDouble(), 2.25);
    EXPECT_EQ(JTString().ToInt(), 0);
    EXPECT_EQ(JTString(u"").ToULong(), 0UL);
}

TEST_F(JTStringTest, SubstringsStayInsideTheText) {
    const JTString s(u"abcde");
    // A count of 0 gives nothing, while -1 means the rest of the text; too large a count is cut at
    // the end, so Mid(4, 10) gives "e".
    EXPECT_EQ(Text(s.Mid(2, 0)), u"");
    EXPECT_EQ(Text(s.Mid(2, -1)), u"cde");
    EXPECT_EQ(Text(s.Mid(1, 2)), u"bc");
    EXPECT_EQ(Text(s.Mid(4, 10)), u"e");
    EXPECT_EQ(Text(s.Mid(5, 1)), u"");
    EXPECT_EQ(Text(s.Left(2)), u"ab");
    EXPECT_EQ(Text(s.Right(10)), u"abcde");
    EXPECT_EQ(Text(s.Right(2)), u"de");
    EXPECT_EQ(Text(s.Right(0)), u"");
    // Cutting a string without text gives an empty text: Text would otherwise return "(none)".
    EXPECT_EQ(Text(JTString().Mid(0, 3)), u"");
}

// A bound of 0 means no limit; any other bound is the index before which a match must begin. An
// expected value of -1 means not found.
struct FindCase {
    const char16_t* text;
    const char16_t* pattern;
    int start;
    bool matchCase;
    int bound;
    int expected;
};

TEST_F(JTStringTest, FindCases) {
    // With bound 3, "abc" in "xxabc" begins at 2 and counts although it ends past the bound; in
    // "xxxabc" it begins at 3 and does not.
    const std::vector<FindCase> cases = {
        {u"a", u"a", 0, true, 0, 0},
        {u"xya", u"a", 2, true, 0, 2},  // starting at the last index
        {u"abc", u"a", 3, true, 0, -1}, // start at the length
        {u"abc", u"a", -1, true, 0, -1},
        {u"ab", u"abc", 0, true, 0, -1}, // pattern longer than the text
        {u"abcABC", u"B", 0, false, 0, 1},
        {u"abcABC", u"B", 0, true, 0, 4},
        {u"abcabc", u"c", 0, true, 3, 2},
        {u"abcabc", u"c", 3, true, 4, -1},    // found, but at or after the bound
        {u"xxAbAbC", u"abc", 0, false, 0, 4}, // partial match resumes one later
        {u"aaab", u"AAB", 0, false, 0, 1},
        {u"xxabc", u"ABC", 0, false, 3, 2},   // may run past the bound
        {u"xxxabc", u"ABC", 0, false, 3, -1}, // may not begin at it
        {u"x1y1", u"1", 2, false, 0, 3},      // no case: searched with case
        {u"", u"a", 0, true, 0, -1},
    };
    for (const auto& c : cases) {
        // Narrowing each character is enough for the trace because the texts are plain ASCII.
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        EXPECT_EQ(JTString(c.text).Find(JTString(c.pattern), c.start, c.matchCase, c.bound),
                  c.expected);
    }
    EXPECT_EQ(JTString(u"abc").Find(JTString(), 0, true, 0), -1);
}

TEST_F(JTStringTest, CaseBlindSearchLeavesThePatternAlone) {
    JTString pattern(u"ABC");
    // A second owner of the pattern's block: a search that lowered the pattern in place would
    // damage both strings.
    JTString sharer(pattern);
    JTString text(u"xabc");
    EXPECT_EQ(text.Find(pattern, 0, false, 0), 1);
    int count = 0;
    text.ReplaceAll(pattern, JTString(u"-"), false, &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Text(text), u"x-");
    EXPECT_EQ(Text(pattern), u"ABC");
    EXPECT_EQ(Text(sharer), u"ABC");
    EXPECT_EQ(Text(JTString(u"MiXeD").ToLower()), u"mixed");
}

TEST_F(JTStringTest, ReplaceAllNeverSearchesItsOwnReplacement) {
    JTString s(u"aaa");
    int count = 0;
    // The search goes on behind each inserted text. Looking inside it would find new matches
    // endlessly, since "aa" contains "a".
    s.ReplaceAll(JTString(u"a"), JTString(u"aa"), true, &count);
    EXPECT_EQ(Text(s), u"aaaaaa");
    EXPECT_EQ(count, 3);

    JTString lines(u"one\ntwo\n");
    // The count is set anew for each call: it held 3 and must now be 2, not 5.
    lines.ReplaceAll(JTString(u"\n"), JTString(u"\\n"), true, &count);
    EXPECT_EQ(Text(lines), u"one\\ntwo\\n");
    EXPECT_EQ(count, 2);

    JTString gone(u"abab");
    // An empty replacement deletes the matches, and the count pointer may be null. The result is
    // an empty text, not a missing one.
    gone.ReplaceAll(JTString(u"ab"), JTString(u""), true, nullptr);
    EXPECT_EQ(Text(gone), u"");
    JTString r(u"hello");
    // Takes out the three characters from index 1, "ell", and puts in "EY"; the returned 4 is the
    // length of "hEYo".
    EXPECT_EQ(r.Replace(1, 3, JTString(u"EY")), 4);
    EXPECT_EQ(Text(r), u"hEYo");
}

TEST_F(JTStringTest, HandedOutBufferFreezesTheString) {
    JTString s(u"start");
    EXPECT_EQ(s.GetBufferState(), 0);
    char* buffer = s.GetBuffer(512, 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(s.GetBufferState(), 2);
    EXPECT_STREQ(buffer, "start");
    std::strcpy(buffer, "written");
    // None of the next three changes may touch the lent buffer, or they would overwrite what the
    // caller has just written.
    s = u"ignored";
    s += u"ignored";
    s += "ignored";
    EXPECT_STREQ(s.CStr(), "written");
    JTString copy(s); // by value, from the buffer as it is now
    EXPECT_EQ(Text(copy), u"written");
    // The wide form is unavailable while the buffer is out.
    EXPECT_EQ(s.WStr(), nullptr);
    // A length of -1 takes the text up to its terminator; from here on the string can be changed
    // again.
    s.ReleaseBuffer(-1);
    EXPECT_EQ(s.GetBufferState(), 0);
    EXPECT_EQ(Text(s), u"written");
    EXPECT_STREQ(s.CStr(), "written");
    s += u"!";
    EXPECT_EQ(Text(s), u"written!");
    EXPECT_EQ(Text(copy), u"written");

    JTString again(u"ab");
    again.GetBuffer(2, 0);
    // Asking again without a release is allowed, but the earlier pointer should no longer be
    // relied on.
    EXPECT_STREQ(again.GetBuffer(16, 0), "ab"); // a larger buffer keeps the text
    again.ReleaseBuffer(-1);
    EXPECT_EQ(Text(again), u"ab");

    JTString cut(u"abcdef");
    std::strcpy(cut.GetBuffer(10, 0), "123456789");
    // An explicit length cuts the text even though the terminator comes later.
    cut.ReleaseBuffer(4);
    EXPECT_EQ(Text(cut), u"1234");

    // A buffer whose terminator was overwritten still gives a text inside the buffer.
    JTString full;
    char* raw = full.GetBuffer(4, 0);
    // GetBuffer(4) gives room for four characters and a terminator, so five bytes overwrite the
    // terminator too; the release must then stop at four.
    std::memset(raw, 'z', 5);
    full.ReleaseBuffer(-1);
    EXPECT_EQ(Text(full), u"zzzz");

    JTString none;
    none.ReleaseBuffer(-1); // nothing handed out: nothing happens
    EXPECT_EQ(none.WStr(), nullptr);
}

TEST_F(JTStringTest, EightBitFormFollowsTheText) {
    JTString s("abc");
    EXPECT_STREQ(s.CStr(), "abc");
    EXPECT_EQ(s.FirstAnsiChar(), 'a');
    // The 8-bit form has already been requested, so an append must renew it or the next read would
    // return the old "abc".
    s += 'd';
    EXPECT_STREQ(s.GetAnsi(0), "abcd");
    s += "ef";
    EXPECT_STREQ(s.CStr(), "abcdef");
    EXPECT_EQ(JTString().GetAnsi(0), nullptr);
    EXPECT_EQ(JTString().FirstAnsiChar(), 0);
    JTString range;
    const char* text = "0123456789";
    // The end pointer is not included: from index 2 up to 5 gives "234".
    range.AssignAnsiRange(text + 2, text + 5, 0);
    EXPECT_EQ(Text(range), u"234");
    range.AssignAnsiRange(text + 5, text + 2, 0); // backwards: unchanged
    EXPECT_EQ(Text(range), u"234");
    const char16_t* wide = u"ab\0cd";
    range.AssignWideRange(wide, wide + 5); // stops at the terminator
    EXPECT_EQ(Text(range), u"ab");
    EXPECT_EQ(Text(JTString(u"a") + JTString(u"b")), u"ab");
}

} // namespace
