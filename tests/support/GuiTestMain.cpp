// The main of widget tests: the test environment of every test program, offscreen rendering
// (set here, so the tests run the same from ctest, a terminal or a machine without a display),
// and the one QApplication. QtTest's functions (QTest::mouseClick, QTest::keyClicks...) may be
// used inside the GoogleTest tests. Qt's own texts (standard buttons, file dialogs) are in the
// programs' language, as the programs load them, so that every picture shows what a user sees.

#include "platform/gui/ApplicationStart.h"
#include "tests/support/FreshProfile.h"
#include "tests/support/TestEnv.h"

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    jttest::PrepareTestProcess();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    platform::gui::LoadQtTranslations("es");
    testing::InitGoogleTest(&argc, argv);
    jttest::UseFreshProfileForEachTest();
    return RUN_ALL_TESTS();
}
