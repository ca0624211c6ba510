#pragma once
// The application window that a second instance finds by its title and brings to the front.
//
// The running program listens on a per-user local socket named after its application title (in
// the named-mutex folder, platform/Processes.h). Changing the title moves the listener, so a
// program that renames itself ("JTTesting") is no longer found under its old title. A request
// on the socket restores the registered window when it is minimised, raises and activates it,
// and then raises and activates the modal dialog open over it.

#include <string>

class QWidget;

namespace platform::gui {

// The title now in force; the listener follows it once an application object exists.
void SetApplicationTitle(const std::string& title);
std::string ApplicationTitle();
// The window a request brings to the front (null: none; it is forgotten when destroyed).
void SetApplicationWindow(QWidget* window);
// Asks the program whose title is given to come to the front: true when one was listening and
// took the request.
bool ActivateApplicationWindow(const std::string& title);

} // namespace platform::gui
