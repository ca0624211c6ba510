/*
 * Names a picture after the running GoogleTest test, shows the widget if it is hidden, and saves
 * what Qt draws as a PNG.
 */
#include "tests/support/Screenshot.h"

#include <QApplication>
#include <QPixmap>
#include <QWidget>
#include <filesystem>
#include <gtest/gtest.h>

namespace jttest {

std::string TestOutputFolder() {
    return JT_TEST_OUTPUT_DIR;
}

std::string SaveScreenshot(QWidget& widget, const std::string& name) {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string file = test ? std::string(test->test_suite_name()) + "." + test->name() : "test";
    if (!name.empty())
        file += "-" + name;
    // Parameterized tests have slashes in their names, which would otherwise be taken for
    // subfolders.
    for (char& c : file)
        if (c == '/' || c == ' ')
            c = '_';
    std::filesystem::create_directories(TestOutputFolder());
    std::string path = TestOutputFolder() + "/" + file + ".png";
    if (!widget.isVisible())
        widget.show();
    // Lets pending layout and paint events run before the grab.
    QApplication::processEvents();
    return widget.grab().save(QString::fromStdString(path), "PNG") ? path : "";
}

} // namespace jttest
