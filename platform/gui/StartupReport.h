#pragma once
// How a window program says why it cannot start: on stderr always (a program started from a
// terminal, or without a display, must still tell its user), in an error box where a window
// can be shown, and with an exit code of its own. Pictures of the windows a scripted test run
// shows go to the folder JT_UI_SHOTS names.

#include <memory>
#include <string>

class QWidget;

namespace platform::gui {

class Prompter;

// The exit code of a window program that could not start.
constexpr int kStartupFailureExit = 2;

// Whether a window can be shown: Qt's platform is named or a display is set.
bool HaveDisplay();

// Writes "<program>: <text>" to stderr (text in the ANSI code page) and shows the text in an
// error box (through the prompter) where a window can be shown, making the application object
// when none exists. Returns kStartupFailureExit.
int ReportStartupFailure(const char* program, const std::string& text);

// The machine profile's own fault reported as a start-up failure: true when there was one.
bool ReportMachineProfileProblem(const char* program);

// While it lives, every error and warning box is also written to stderr ("<program>: caption:
// text"); without a display the box is not shown and takes its default answer. A window
// program holds one through its start-up, so that a failure never goes unsaid.
class StartupEcho {
public:
    StartupEcho(const char* program, bool display);
    ~StartupEcho();
    StartupEcho(const StartupEcho&) = delete;
    StartupEcho& operator=(const StartupEcho&) = delete;

private:
    class EchoPrompter;
    std::unique_ptr<EchoPrompter> prompter_;
    Prompter* previous_;
};

// Whether JT_UI_SHOTS names a folder for pictures of the windows shown.
bool ShotsWanted();

// With JT_UI_SHOTS set: a picture of the window saved there as "<name>.png".
void SaveWindowShot(QWidget* window, const std::string& name);

} // namespace platform::gui
