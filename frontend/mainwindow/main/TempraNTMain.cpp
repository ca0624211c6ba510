// tempraNT: the definition front end over the NT disk layer, without NetWare.

#include "engine/support/ProductSettings.h"
#include "frontend/WinMain.h"
#include "frontend/mainwindow/CfgEditStartup.h"
#include "platform/ConsoleText.h"
#include "platform/MachineProfile.h"

#include <QCoreApplication>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    platform::SetBuildFamily(platform::Family::NT);
    OpenProductSettings("tempraNT");
    // Arguments arrive in UTF-8 (a terminal's, or a command line the platform converted once);
    // the program works in the ANSI code page.
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(platform::ConsoleInputToAnsi(argv[i]));
    return WinMain(argc, argv, [&args]() -> QWidget* {
        return CreateCfgEditWindow(QCoreApplication::applicationDirPath().toStdString(), args);
    });
}
