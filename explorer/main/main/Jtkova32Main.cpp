// jtkova32: the image explorer. One window per start; the first argument, when it names an
// existing file, is an image to open. With JT_SCREENSHOT naming a PNG file, the window shows
// the opened image's first NTFS partition (else its last one), says which, saves a picture of
// itself there and exits: the demo's way to show the window where there is no display.

#include "engine/support/ProductSettings.h"
#include "explorer/dialogs/TKovaProgDlg.h"
#include "explorer/dialogs/TSplashScreen.h"
#include "explorer/main/RestoreFiles.h"
#include "explorer/main/TMainForm.h"
#include "explorer/nodes/ImageNodes.h"
#include "explorer/nodes/NodeWindow.h"
#include "explorer/nodes/QtNodeViews.h"
#include "platform/DriveMap.h"
#include "platform/gui/ApplicationStart.h"
#include "platform/gui/Prompter.h"
#include "platform/gui/StartupReport.h"

#include <QApplication>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>

namespace {

// The file-system kind the image store records for an NTFS partition.
constexpr std::uint32_t kNtfsFileSystem = 4;

// The partition to show: the first whose file system is NTFS, else the image's last one.
QTreeWidgetItem* PartitionToShow(QTreeWidget* tree) {
    QTreeWidgetItem* image = tree->currentItem();
    if (image == nullptr || image->childCount() == 0 || KovaNodes().recentTree == nullptr)
        return nullptr;
    for (int i = 0; i < image->childCount(); ++i) {
        auto* partition =
            dynamic_cast<KovaPrt*>(KovaNodes().recentTree->Data(QtTreeView::Node(image->child(i))));
        if (partition != nullptr && partition->fsKind == kNtfsFileSystem)
            return image->child(i);
    }
    return image->child(image->childCount() - 1);
}

void ScheduleScreenshot(TMainForm& form, const std::string& file) {
    // The tree hands a selection to its node after a delay; the picture waits for the list.
    QTimer::singleShot(500, &form, [&form, file] {
        if (QTreeWidgetItem* partition = PartitionToShow(form.RecentImgsTree)) {
            for (QTreeWidgetItem* up = partition->parent(); up != nullptr; up = up->parent())
                up->setExpanded(true);
            form.RecentImgsTree->setCurrentItem(partition);
            std::printf("Showing the partition %s\n", partition->text(0).toStdString().c_str());
        }
        QTimer::singleShot(2000, &form, [&form, file] {
            const bool saved = form.grab().save(QString::fromStdString(file), "PNG");
            if (saved)
                std::printf("Saved a picture of the main window in %s\n", file.c_str());
            else
                std::fprintf(stderr, "Could not save a picture of the main window in %s\n",
                             file.c_str());
            std::fflush(stdout);
            form.close();
            QApplication::exit(saved ? 0 : 1);
        });
    });
}

} // namespace

int main(int argc, char** argv) {
    // A broken machine profile would show as an empty "Mi PC": it is named first.
    if (platform::gui::ReportMachineProfileProblem("jtkova32"))
        return platform::gui::kStartupFailureExit;
    QApplication application(argc, argv);
    // The program speaks Spanish; Qt's own dialogs and buttons do too.
    platform::gui::StartApplication("es");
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
        if (const char* shot = std::getenv("JT_SCREENSHOT"); shot != nullptr && *shot != '\0')
            ScheduleScreenshot(form, shot);
        const int result = QApplication::exec();
        TKovaProgDlg::SetMainWindow(nullptr);
        return result;
    } catch (const std::exception& e) {
        platform::gui::MessageBox(nullptr, e.what(), "Error",
                                  platform::gui::MB_OK | platform::gui::MB_ICONERROR);
        return 0;
    }
}
