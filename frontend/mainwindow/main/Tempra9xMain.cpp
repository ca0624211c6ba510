// tempra9x: the definition front end over the Windows 9x disk layer.

#include "engine/support/ProductSettings.h"
#include "frontend/WinMain.h"
#include "frontend/mainwindow/CfgEditStartup.h"

#include <QCoreApplication>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    OpenProductSettings("tempra9x");
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return WinMain(argc, argv, [&args]() -> QWidget* {
        return CreateCfgEditWindow(QCoreApplication::applicationDirPath().toStdString(), args);
    });
}
