// jobplan32: schedules definitions as tasks of the Task Scheduler, or lists the scheduled ones.

#include "engine/support/ProductSettings.h"
#include "platform/ConsoleText.h"
#include "platform/gui/ApplicationStart.h"
#include "platform/gui/StartupReport.h"
#include "scheduler/CSchedulerApp.h"

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
    // A broken machine profile would show as a definition that cannot be found: named first.
    if (platform::gui::ReportMachineProfileProblem("jobplan32"))
        return platform::gui::kStartupFailureExit;
    if (!platform::gui::HaveDisplay()) {
        std::fputs("jobplan32: no display: set DISPLAY or WAYLAND_DISPLAY to show the window\n",
                   stderr);
        return platform::gui::kStartupFailureExit;
    }
    QApplication application(argc, argv);
    // The program speaks Spanish; Qt's own dialogs and buttons do too.
    platform::gui::StartApplication("es");
    OpenProductSettings("jobplan32");
    // Arguments arrive in UTF-8, from a terminal or from the front end (whose ANSI command line
    // the platform turned into UTF-8); the program works in the ANSI code page.
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(platform::ConsoleInputToAnsi(argv[i]));
    scheduler::CSchedulerApp app;
    return app.InitInstance(args, QCoreApplication::applicationDirPath().toStdString());
}
