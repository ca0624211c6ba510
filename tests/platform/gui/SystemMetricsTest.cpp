/*
 * Checks small GUI helpers: the screen metrics, the beeper, the mapping of key events to single
 * characters, and the locale key of the machine profile. The screen and beeper tests put a scoped
 * replacement in force inside a block and look again after it, so they prove both the override and
 * its end.
 */
#include "platform/gui/SystemMetrics.h"

#include "platform/MachineProfile.h"
#include "platform/gui/Beeper.h"
#include "platform/gui/TypedChar.h"

#include <QKeyEvent>
#include <gtest/gtest.h>

using namespace platform::gui;

TEST(SystemMetrics, ScreenSizeSourceAndBorder) {
    const ScreenSize real = GetScreenSize();
    EXPECT_GT(real.width, 0);
    {
        ScopedScreenSize small(640, 480);
        EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 640);
        EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 480);
        // Overrides nest: 800 now hides 640, and at the brace both unwind, newest first, so the
        // next width read is the real one.
        ScopedScreenSize usual(800, 600);
        EXPECT_EQ(GetScreenSize().width, 800);
    }
    EXPECT_EQ(GetScreenSize().width, real.width);
    EXPECT_EQ(GetSystemMetrics(SM_CYBORDER), 1);
}

TEST(Beeper, CountsWhileInForce) {
    CountingBeeper beeper;
    {
        ScopedBeeper scope(beeper);
        MessageBeep(0);
        MessageBeep(0x30);
    }
    MessageBeep(0); // the application's bell, not counted
    EXPECT_EQ(beeper.Types(), (std::vector<std::uint32_t>{0, 0x30}));
}

TEST(TypedChar, OnlyKeysThatTypeACharacter) {
    struct Row {
        int key;
        QString text;
        std::optional<char> typed;
    };
    // The text must fit one Windows-1252 byte: ñ gives 0xF1 and € gives 0x80, while Ж has no byte
    // there. Delete types nothing although its event carries 0x7f as text.
    const Row rows[] = {
        {Qt::Key_A, "a", 'a'},
        {Qt::Key_Return, "\r", '\r'},
        {Qt::Key_Backspace, "\b", '\b'},
        {Qt::Key_Delete, QString(QChar(0x7f)), std::nullopt},
        {Qt::Key_Left, "", std::nullopt},
        {Qt::Key_Ntilde, QString::fromUtf8("ñ"), '\xF1'},
        {Qt::Key_unknown, QString::fromUtf8("€"), '\x80'},
        {Qt::Key_unknown, QString::fromUtf8("Ж"), std::nullopt},
    };
    for (const Row& row : rows) {
        QKeyEvent event(QEvent::KeyPress, row.key, Qt::NoModifier, row.text);
        EXPECT_EQ(TypedChar(event), row.typed) << row.text.toStdString();
    }
}

TEST(MachineProfileLocale, ReadFromTheMachineSection) {
    std::string error;
    auto p = platform::MachineProfile::Parse("[machine]\nlocale = es_ES\n", &error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->locale, "es_ES");
    auto none = platform::MachineProfile::Parse("[machine]\nfamily = 9x\n", &error);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->locale, "");
}
