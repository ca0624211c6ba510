// The options dialog's split-size check and extension list.

#include "explorer/main/OptionsLogic.h"

#include <gtest/gtest.h>

namespace {

TEST(OptionsLogic, SplitSizeBounds) {
    struct Case {
        const char* text;
        std::uint32_t value;
        bool accepted;
    } cases[] = {{"10.000.000", 10000000, true},        {"9.999.999", 9999999, false},
                 {"2.147.483.647", 2147483647, true},   {"2.147.483.648", 2147483648u, false},
                 {"670.000.000", 670000000, true},      {"", 0, false},
                 {"99.999.999.999", 4294967295u, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(ParseSplitSize(c.text), c.value) << c.text;
        EXPECT_EQ(SplitSizeInRange(ParseSplitSize(c.text)), c.accepted) << c.text;
    }
}

TEST(OptionsLogic, ExtensionsAddedRemovedCleared) {
    ExtensionList list({".jti"});
    // Add keeps only the extension, in lower case: "copia.bak" becomes ".bak", and ".IMG" is a
    // duplicate of ".img".
    EXPECT_TRUE(list.Add("img"));
    EXPECT_TRUE(list.Add("copia.bak"));
    EXPECT_FALSE(list.Add(".IMG"));
    EXPECT_FALSE(list.Add(""));
    EXPECT_EQ(list.Rows(), (std::vector<std::string>{".jti", ".img", ".bak"}));
    // Rows are removed by index; row 0, ".jti", stays even when named.
    list.Remove({0, 2});
    EXPECT_EQ(list.Rows(), (std::vector<std::string>{".jti", ".img"}));
    list.Clear();
    EXPECT_EQ(list.Rows(), std::vector<std::string>{".jti"});
}

} // namespace
