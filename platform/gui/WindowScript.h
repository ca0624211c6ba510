#pragma once
// The window half of the JT_UI_SCRIPT file (UiScript.h). Once a window whose class has a
// "window" block is shown, the block's lines are carried out on it in order, each from the
// event loop, as a person at the screen would: a disabled or hidden button, or one that a modal
// window shown over it blocks, is not pressed but recorded as a problem. Every step goes into
// the script's record, so an end-to-end test reads what the child program did.

#include <string>

class QWidget;

namespace platform::gui {

// Starts watching for windows to act on; without JT_UI_SCRIPT nothing is watched. Call once the
// application object exists.
void StartWindowScript();

// The name a window is known by in scripts: its C++ class when it has its own meta-object,
// otherwise its objectName ("MainForm").
std::string WindowClassName(const QWidget& window);

// Whether a modal window shown over the widget's window keeps input from it.
bool BlockedByModal(const QWidget& widget);

} // namespace platform::gui
