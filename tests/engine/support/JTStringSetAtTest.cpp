// Storing characters through a string's character reference.

#include "engine/support/JTString.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Takes the stored length, not the terminator, and gives an empty text when the string holds none.
std::u16string Text(const JTString& s) {
    return s.WStr() ? std::u16string(s.WStr(), static_cast<std::size_t>(s.GetLength())) : u"";
}

TEST(JTStringSetAt, StoresExtendsAndCopiesOnWrite) {
    struct Row {
        std::u16string start;
        int index;
        std::u16string expected;
    };
    // Index 6 on "abc" fills positions 3 to 5 with blanks before storing. A negative index changes
    // nothing.
    const std::vector<Row> rows = {
        {u"abc", 1, u"aXc"},  {u"abc", 3, u"abcX"}, {u"abc", 6, u"abc   X"},
        {u"abc", -1, u"abc"}, {u"", 0, u""}, // no text: stays
    };
    for (const Row& r : rows) {
        // An empty start becomes a null pointer, giving a string without text.
        JTString s(r.start.empty() ? nullptr : r.start.c_str());
        s[r.index] = u'X';
        EXPECT_EQ(Text(s), r.expected) << r.index;
    }
    JTString a(u"shared");
    JTString b(a);
    // Both strings share one block here, so the store must first give b its own.
    b[0] = u'S';
    EXPECT_EQ(Text(a), u"shared");
    EXPECT_EQ(Text(b), u"Shared");
    const JTString& c = b;
    EXPECT_EQ(c[0], u'S');
    // Reading through the const reference past the end gives 0 and does not extend the string.
    EXPECT_EQ(c[99], 0);
}

TEST(JTStringSetAt, GrowsFarBeyondTheEnd) {
    JTString s(u"x");
    s[5000] = u'y';
    ASSERT_EQ(s.GetLength(), 5001);
    EXPECT_EQ(s.GetAt(0), u'x');
    EXPECT_EQ(s.GetAt(1), u' ');
    EXPECT_EQ(s.GetAt(4999), u' ');
    EXPECT_EQ(s.GetAt(5000), u'y');
    EXPECT_EQ(s.WStr()[5001], 0);
    // Index 5001 equals the length, so this appends one character.
    s[5001] = u'z';
    EXPECT_EQ(s.GetLength(), 5002);
}

TEST(JTStringSetAt, NothingWhileABufferIsHandedOut) {
    JTString s(u"abc");
    s.GetBuffer(8, 0);
    s[0] = u'X';
    s.ReleaseBuffer(-1);
    // The store was dropped, not postponed until the release.
    EXPECT_EQ(s.GetAt(0) == u'X', false);
}

} // namespace
