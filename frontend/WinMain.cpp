// WinMain.cpp --- program entry and single-instance check.

#include "frontend/WinMain.h"

#include "engine/support/ProductSettings.h"
#include "frontend/forms/TfrmSplash.h"
#include "platform/Processes.h"
#include "platform/Win32Error.h"
#include "platform/gui/ApplicationStart.h"
#include "platform/gui/ApplicationWindow.h"
#include "platform/gui/Prompter.h"
#include "platform/gui/StartupReport.h"

#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

namespace {

constexpr char kOneInstanceMutex[] = "TempraOneInstance";
constexpr char kTestingTitle[] = "JTTesting";

} // namespace

bool SingleInstanceCheck() {
    // Never closed: the marker lives as long as the process.
    static platform::HANDLE marker = nullptr;
    marker = platform::Processes().CreateMutex(false, kOneInstanceMutex);
    if (!marker || platform::GetLastError() != platform::ERROR_ALREADY_EXISTS)
        return false;
    platform::gui::SetApplicationTitle(kTestingTitle);
    std::string title = GetProductSettings().ProductShortName.substr(0, 100);
    if (title.empty())
        title = "Tempra";
    // No window yet (the other instance is still starting) is no reason to stay.
    platform::gui::ActivateApplicationWindow(title);
    return true;
}

int WinMain(int argc, char** argv, const std::function<QWidget*()>& createMainForm) {
    using platform::gui::kStartupFailureExit;
    const std::string path = argc > 0 ? argv[0] : "tempra";
    const std::string program = path.substr(path.find_last_of('/') + 1);
    // A broken machine profile would show as missing disks or settings: it is named first.
    if (platform::gui::ReportMachineProfileProblem(program.c_str()))
        return kStartupFailureExit;
    if (SingleInstanceCheck())
        return 1;
    // Without a display the start-up still runs (drawn nowhere) so that its failures are
    // written out; a window that cannot be shown is a failure too.
    const bool display = platform::gui::HaveDisplay();
    if (!display)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    // The program speaks Spanish; Qt's own dialogs and buttons do too.
    platform::gui::StartApplication("es");
    try {
        std::unique_ptr<QWidget> mainForm;
        {
            platform::gui::StartupEcho echo(program.c_str(), display);
            auto splash = std::make_unique<TfrmSplash>(nullptr);
            splash->show();
            QApplication::processEvents();
            mainForm.reset(createMainForm());
            splash.reset();
        }
        if (!mainForm)
            return kStartupFailureExit;
        if (!display) {
            std::fprintf(stderr,
                         "%s: no display: set DISPLAY or WAYLAND_DISPLAY to show the window\n",
                         program.c_str());
            return kStartupFailureExit;
        }
        platform::gui::SetApplicationWindow(mainForm.get());
        mainForm->show();
        platform::gui::SaveWindowShot(mainForm.get(), program);
        QApplication::exec();
        platform::gui::SetApplicationWindow(nullptr);
    } catch (const std::exception& e) {
        platform::gui::MessageBox(nullptr, e.what(), "Error", platform::gui::MB_ICONERROR);
        return kStartupFailureExit;
    }
    return 0;
}
