// tempraNT: the definition front end over the NT disk layer, without NetWare.

#include "engine/support/ProductSettings.h"
#include "frontend/WinMain.h"
#include "frontend/mainwindow/CfgEditStartup.h"
#include "platform/MachineProfile.h"

#include <QCoreApplication>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    platform::SetBuildFamily(platform::Family::NT);
    OpenProductSettings("tempraNT");
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return WinMain(argc, argv, [&args]() -> QWidget* {
        return CreateCfgEditWindow(QCoreApplication::applicationDirPath().toStdString(), args);
    });
}
