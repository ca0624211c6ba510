#pragma once
// Pictures of the windows the widget tests show, for people to look at: PNG files under the
// build's test-output folder (build/<dir>/test-output), named after the running test.

#include <string>

class QWidget;

namespace jttest {

// Saves widget (shown first if need be) as "<Suite>.<Test>[-<name>].png" and returns the
// file's path; "" when it could not be written.
std::string SaveScreenshot(QWidget& widget, const std::string& name = "");

// The folder the pictures go to.
std::string TestOutputFolder();

} // namespace jttest
