#pragma once
// The front end's program entry and its single-instance check.

#include <functional>

class QWidget;

// True when another instance runs: it has been asked to come to the front, with its open
// dialog, and this one must end. The marker is held for the life of the process.
bool SingleInstanceCheck();

// The program entry: 1 at once when another instance runs; otherwise the application, the
// splash window and the main form that createMainForm makes (its constructor runs the start-up
// sequence), then the message loop until the main form closes. An exception that reaches this
// level is shown to the user; the result is then 0.
int WinMain(int argc, char** argv, const std::function<QWidget*()>& createMainForm);
