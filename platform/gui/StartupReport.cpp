/*
 * Puts start-up failures where a user can find them: on stderr first, then in a message box when
 * the environment names a display. ReportMachineProfileProblem goes through the same path as any
 * other failure. StartupEcho works by swapping the current prompter for one that writes errors and
 * warnings to stderr and then hands the prompt to the prompter it replaced, which therefore has to
 * outlive it. Window pictures are a separate path, switched on by JT_UI_SHOTS alone.
 */
#include "platform/gui/StartupReport.h"

#include "platform/Cp1252.h"
#include "platform/MachineProfile.h"
#include "platform/gui/Prompter.h"

#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace platform::gui {
namespace {

// A variable set to an empty string counts as unset, so DISPLAY="" alone gives no display.
bool Set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

} // namespace

bool HaveDisplay() {
    return Set("QT_QPA_PLATFORM") || Set("DISPLAY") || Set("WAYLAND_DISPLAY");
}

int ReportStartupFailure(const char* program, const std::string& text) {
    const std::string line = std::string(program) + ": " + Cp1252ToUtf8(text) + "\n";
    // Written and flushed before any Qt work, because Qt ends the process itself when its platform
    // cannot be loaded.
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    if (!HaveDisplay())
        return kStartupFailureExit;
    std::unique_ptr<QApplication> own;
    if (!QApplication::instance()) {
        // QApplication keeps references to argc and argv for its whole life, so both are static. A
        // program name over 63 characters is cut.
        static int argc = 1;
        static char name[64];
        std::snprintf(name, sizeof name, "%s", program);
        static char* argv[] = {name, nullptr};
        own = std::make_unique<QApplication>(argc, argv);
    }
    MessageBox(nullptr, text.c_str(), "Error", MB_OK | MB_ICONERROR);
    return kStartupFailureExit;
}

bool ReportMachineProfileProblem(const char* program) {
    const std::string problem = MachineProfileProblem();
    if (problem.empty())
        return false;
    // The profile's paths are host paths in UTF-8; the box takes the ANSI code page.
    ReportStartupFailure(program, Utf8ToCp1252(problem));
    return true;
}

class StartupEcho::EchoPrompter final : public Prompter {
public:
    EchoPrompter(const char* program, bool display, Prompter& next)
        : program_(program), display_(display), next_(next) {}
    int Ask(const Prompt& prompt, QWidget* parent) override {
        if (prompt.icon == PromptIcon::Error || prompt.icon == PromptIcon::Warning) {
            const std::string line =
                program_ + ": " + Cp1252ToUtf8(prompt.caption) + ": " + Cp1252ToUtf8(prompt.text);
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
        }
        return display_ ? next_.Ask(prompt, parent) : prompt.defaultAnswer;
    }

private:
    std::string program_;
    bool display_;
    Prompter& next_;
};

StartupEcho::StartupEcho(const char* program, bool display) {
    Prompter& next = CurrentPrompter();
    // Taken before the swap: read afterwards it would be the echo itself, and Ask would call
    // itself without end.
    prompter_ = std::make_unique<EchoPrompter>(program, display, next);
    previous_ = SetPrompter(prompter_.get());
}

StartupEcho::~StartupEcho() {
    // Runs before the member prompter_ is destroyed, so the current prompter never points at a
    // freed echo.
    SetPrompter(previous_);
}

bool ShotsWanted() {
    return Set("JT_UI_SHOTS");
}

void SaveWindowShot(QWidget* window, const std::string& name) {
    const char* folder = std::getenv("JT_UI_SHOTS");
    if (!window || !folder || !*folder)
        return;
    // Lets pending layout and show events run, so the picture has the window's settled state.
    QApplication::processEvents();
    window->grab().save(QString::fromStdString(std::string(folder) + "/" + name + ".png"), "PNG");
}

} // namespace platform::gui
