// The copy dialog's naming rules, the password a copy stores and the icon table.

#include "explorer/imagecommands/CopyTargetRules.h"

#include "explorer/dialogs/KovaUiCallback.h"
#include "explorer/imagecommands/PropertiesLogic.h"

#include <gtest/gtest.h>
#include <set>

namespace {

// Pins plain functions that turn dialog text, names and codes into the values a copy or a
// properties page uses. Each test feeds literal inputs and compares the results, with no image and
// no file on disk. The file check that name proposals depend on is passed in as a callable, so a
// set of strings plays the disk. Tables of rows cover the functions whose result depends on a
// combination of inputs.
TEST(CopyTargetRulesTest, CompletesTypedTargets) {
    // A dot in a folder name already counts as an extension: C:\a.b\img comes back unchanged,
    // while D:\x\img gains .jti.
    struct Row {
        const char* typed;
        const char* expected;
    } rows[] = {
        {"img", "C:\\cur\\img.jti"},
        {"img.bin", "C:\\cur\\img.bin"},
        {"C:\\a.b\\img", "C:\\a.b\\img"},
        {"D:\\x\\img", "D:\\x\\img.jti"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CompleteTargetPath(r.typed, "C:\\cur"), r.expected) << r.typed;
    // A root folder already ends in a backslash, so no second one is put in.
    EXPECT_EQ(CompleteTargetPath("img", "C:\\"), "C:\\img.jti");
}

TEST(CopyTargetRulesTest, ProposesTheFirstFreeNuevoName) {
    std::set<std::string> present;
    auto exists = [&present](const std::string& p) { return present.count(p) != 0; };
    EXPECT_EQ(ProposeNewImageName("C:\\imgs", exists), "C:\\imgs\\Nuevo.jti");
    present = {"C:\\imgs\\Nuevo.jti"};
    EXPECT_EQ(ProposeNewImageName("C:\\imgs", exists), "C:\\imgs\\Nuevo1.jti");
    present.insert("C:\\imgs\\Nuevo1.jti");
    EXPECT_EQ(ProposeNewImageName("C:\\imgs\\", exists), "C:\\imgs\\Nuevo2.jti");
}

TEST(CopyTargetRulesTest, ProposesTheImageNameInAnotherFolder) {
    // Only the drive is dropped from a name that carries a full path, so its folder x2 reappears
    // under the target.
    EXPECT_EQ(ProposeImageCopyName("C:\\x2\\a.jti", "C:\\x2\\a.jti", "C:\\otra"),
              "C:\\otra\\x2\\a.jti");
    EXPECT_EQ(ProposeImageCopyName("C:\\x2\\a.jti", "a.jti", "C:\\otra"), "C:\\otra\\a.jti");
    // Folders are compared without regard to case. The copy would land on its own source, so the
    // proposal is empty.
    EXPECT_EQ(ProposeImageCopyName("C:\\x2\\a.jti", "a.jti", "c:\\X2"), "");
    EXPECT_TRUE(SameImageFile("C:\\X2\\A.JTI", "c:\\x2\\a.jti"));
}

// The password stored is the one the explorer's check derives from what is typed when the image
// is opened: 64 characters at most, accented letters as '?'.
TEST(CopyTargetRulesTest, PasswordsMatchTheOpeningCheck) {
    EXPECT_EQ(CopyPasswordText("abcd"), u"abcd");
    const std::string p64(64, 'k'), p70(70, 'z');
    EXPECT_EQ(CopyPasswordText(p64).size(), 64u);
    EXPECT_EQ(CopyPasswordText(p70), std::u16string(64, u'z'));
    EXPECT_EQ(CopyPasswordText("contrase\xf1"
                               "a"),
              u"contrase?a");
    EXPECT_EQ(CopyPasswordText(p70), KovaPasswordText(p70));
}

TEST(CopyTargetRulesTest, FieldValues) {
    EXPECT_EQ(SegmentSizeOf("2.147.483.647", true), 2147483647u);
    EXPECT_EQ(SegmentSizeOf("650.000.000", false), 0u);
    // 99999999999 does not fit and is capped at 0x7FFFFFFF, which is 2147483647.
    EXPECT_EQ(SegmentSizeOf("99.999.999.999", true), 0x7FFFFFFFu);
    EXPECT_EQ(SegmentSizeOf("", true), 0u);
    EXPECT_EQ(CompressionFlag(true, false), 0x02u);
    EXPECT_EQ(CompressionFlag(false, true), 0x04u);
    EXPECT_EQ(CompressionFlag(false, false), 0u);
    // A lone line feed becomes a CR LF pair and the last line gets one too. Text already in that
    // form is left as it is.
    EXPECT_EQ(DescriptionText("uno\ndos"), "uno\r\ndos\r\n");
    EXPECT_EQ(DescriptionText("uno\r\ndos\r\n"), "uno\r\ndos\r\n");
    EXPECT_EQ(DescriptionText(""), "");
}

TEST(PropertiesLogicTest, IconTable) {
    struct Row {
        // Neither value decides alone: type 0x07 gives icon 2 with kind 4 and icon 3 with kind 7.
        std::uint32_t type, kind;
        int icon;
    } rows[] = {{0x01, 0, 0},  {0x06, 4, 0},  {0x16, 0, 0}, {0x84, 0, 0},  {0x0B, 0, 1},
                {0x1C, 4, 1},  {0x07, 4, 2},  {0x07, 7, 3}, {0x83, 11, 4}, {0x83, 9, 7},
                {0x82, 12, 5}, {0x00, 17, 6}, {0x42, 0, 7}};
    for (const Row& r : rows)
        EXPECT_EQ(PartitionIcon(r.type, r.kind), r.icon) << r.type << " " << r.kind;
    EXPECT_EQ(CompressionText(0x02), "Baja");
    EXPECT_EQ(CompressionText(0x04), "Alta");
    EXPECT_EQ(CompressionText(0x20), "Ninguno");
}

} // namespace
