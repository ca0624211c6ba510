// jtkova32: the image explorer. One window per start; the first argument, when it names an
// existing file, is an image to open.

#include "engine/support/ProductSettings.h"
#include "explorer/dialogs/TKovaProgDlg.h"
#include "explorer/dialogs/TSplashScreen.h"
#include "explorer/main/RestoreFiles.h"
#include "explorer/main/TMainForm.h"
#include "platform/DriveMap.h"
#include "platform/gui/Prompter.h"

#include <QApplication>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    try {
        OpenProductSettings("jtkova32");
        const ProductSettings& product = GetProductSettings();
        QApplication::setApplicationName(QString::fromStdString(product.ProductShortName));
        MainFormStart start;
        start.regKey = product.RegKey;
        start.productName = product.ProductName;
        start.productShortName = product.ProductShortName;
        start.versionNumber = product.VersionNumber;
        start.supportAddress = product.SupportAddress;
        start.hiddenAccess = product.HiddenPartitionAccess != 0;
        start.exeDir = StripTrailingBackslash(
            platform::UserPathToWindows(QCoreApplication::applicationDirPath().toStdString()));
        start.args.push_back(start.exeDir + "\\jtkova32.exe");
        for (int i = 1; i < argc; ++i)
            start.args.push_back(platform::UserPathToWindows(argv[i]));

        auto splash = std::make_unique<TSplashScreen>(nullptr);
        splash->show();
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        TMainForm form(start);
        TKovaProgDlg::SetMainWindow(&form);
        form.show();
        splash.reset();
        const int result = QApplication::exec();
        TKovaProgDlg::SetMainWindow(nullptr);
        return result;
    } catch (const std::exception& e) {
        platform::gui::MessageBox(nullptr, e.what(), "Error",
                                  platform::gui::MB_OK | platform::gui::MB_ICONERROR);
        return 0;
    }
}
