// WinMain.cpp --- program entry and single-instance check.

#include "frontend/WinMain.h"

#include "engine/support/ProductSettings.h"
#include "frontend/forms/TfrmSplash.h"
#include "platform/Processes.h"
#include "platform/Win32Error.h"
#include "platform/gui/ApplicationWindow.h"
#include "platform/gui/Prompter.h"

#include <QApplication>
#include <QWidget>
#include <exception>
#include <memory>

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
    if (SingleInstanceCheck())
        return 1;
    QApplication application(argc, argv);
    try {
        auto splash = std::make_unique<TfrmSplash>(nullptr);
        splash->show();
        QApplication::processEvents();
        std::unique_ptr<QWidget> mainForm(createMainForm());
        splash.reset();
        if (!mainForm)
            return 0;
        platform::gui::SetApplicationWindow(mainForm.get());
        mainForm->show();
        QApplication::exec();
        platform::gui::SetApplicationWindow(nullptr);
    } catch (const std::exception& e) {
        platform::gui::MessageBox(nullptr, e.what(), "Error", platform::gui::MB_ICONERROR);
    }
    return 0;
}
