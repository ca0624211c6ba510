#include "frontend/CodeTexts.h"
#include "frontend/FormatDisplay.h"
#include "frontend/UserMessageFlags.h"
#include "platform/MachineProfile.h"
#include "tests/frontend/LocaleScope.h"

#include <gtest/gtest.h>

namespace {

TEST(UserMessageFlagsTest, FlagWordsGiveTheirBoxes) {
    using B = MessageButton;
    using S = MessageButtons;
    using I = MessageIcon;
    struct Case {
        std::uint32_t flags;
        I icon;
        S buttons;
        B defaultButton;
    } cases[] = {
        {0x40000000 | 0x4 | 0x8 | 0x4000, I::Question, S::YesNo, B::Yes},
        {0x40000000 | 0x4 | 0x8 | 0x4000 | 0x1, I::Question, S::YesNo, B::Yes},
        {0x40000000 | 0x4 | 0x8 | 0x8000, I::Question, S::YesNo, B::No},
        {0x40000000 | 0x4 | 0x8 | 0x4000 | 0x1 | 0x2, I::Question, S::OkCancel, B::Ok},
        {0x1 | 0x2 | 0x2000, I::None, S::OkCancel, B::Cancel},
        {0x1 | 0x2 | 0x2000 | 0x1000, I::None, S::OkCancel, B::Ok},
        {0x4 | 0x8 | 0x2 | 0x2000, I::None, S::YesNoCancel, B::Cancel},
        {0x4 | 0x8 | 0x2 | 0x8000, I::None, S::YesNoCancel, B::No},
        {0, I::None, S::Ok, B::Ok},
        {0x80000000 | 0x10000000 | 0x8000, I::Information, S::Ok, B::Ok},
        {0x80000000 | 0x20000000, I::Warning, S::Ok, B::Ok},
        {0x80000001, I::Error, S::Ok, B::Ok},
    };
    for (const Case& c : cases) {
        const MessageBoxSpec spec = DecodeUserMessageFlags(c.flags);
        EXPECT_EQ(spec.icon, c.icon) << std::hex << c.flags;
        EXPECT_EQ(spec.buttons, c.buttons) << std::hex << c.flags;
        EXPECT_EQ(spec.defaultButton, c.defaultButton) << std::hex << c.flags;
    }
    const B ok = B::Ok, cancel = B::Cancel, yes = B::Yes, no = B::No;
    EXPECT_EQ(UserMessageAnswer(&ok), 1);
    EXPECT_EQ(UserMessageAnswer(&cancel), 2);
    EXPECT_EQ(UserMessageAnswer(&yes), 3);
    EXPECT_EQ(UserMessageAnswer(&no), 5);
    EXPECT_EQ(UserMessageAnswer(nullptr), 0);
}

TEST(CodeTextsTest, TextsAndEngineMessages) {
    EXPECT_EQ(CodeTableText(5), "");
    EXPECT_EQ(CodeTableText(4000), "No se encontr\xF3 el bloque.");
    EXPECT_EQ(CodeTableText(4001), "");
    EXPECT_EQ(CodeTableText(0xFFFFFFFF), "");
    EXPECT_EQ(FormatEngineMessage(990, 12, 0), "Error #990\nNo se puede corregir el error #12.");
    EXPECT_EQ(FormatEngineMessage(5000, 1, 2), "Error #5000\n");
    EXPECT_EQ(FormatEngineMessage(7, 1, 2), "Error #7\nOperaci\xF3n cancelada por el usuario");
}

TEST(FormatDisplayTest, SizesAndColours) {
    FormatDisplay display;
    {
        LocaleScope english("en_US");
        EXPECT_EQ(display.FormatMegabytes(4096, false), "2.0");
        EXPECT_EQ(display.FormatMegabytes(2048000, true), "1,000.0");
        EXPECT_EQ(display.FormatMegabytes(2048000, false), "1000.0");
        EXPECT_EQ(display.StripThousandsSeparators("1,000.0"), "1000.0");
    }
    {
        LocaleScope spanish("es_ES");
        EXPECT_EQ(display.FormatMegabytes(4096, false), "2,0");
        EXPECT_EQ(display.FormatMegabytes(2048000, true), "1.000,0");
    }
    EXPECT_EQ(FormatDisplay::GetFileSystemColour(8), 0x00FFFFu);
    EXPECT_EQ(FormatDisplay::GetFileSystemColour(1), 0x00FF00u);
    EXPECT_EQ(FormatDisplay::GetFileSystemColour(12), 0x000080u);
}

} // namespace
