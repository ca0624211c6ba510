// A second instance of the front end finds the first by its title, brings it to the front with
// its dialog and ends with 1 before any window of its own.

#include "frontend/WinMain.h"
#include "platform/gui/ApplicationWindow.h"
#include "tests/support/Screenshot.h"
#include "tests/support/TestEnv.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace pg = platform::gui;

namespace {

// Runs the probe program while this process keeps answering requests; its exit code.
int RunSecondInstance(const QString& marker) {
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("JT_PROBE_MARKER", marker);
    probe.setProcessEnvironment(env);
    probe.start(QString::fromLatin1(JT_INSTANCE_PROBE), {});
    if (!probe.waitForStarted(10000))
        return -1;
    QElapsedTimer clock;
    clock.start();
    while (probe.state() != QProcess::NotRunning && clock.elapsed() < 30000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        probe.waitForFinished(20);
    }
    QApplication::processEvents();
    return probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -2;
}

TEST(SingleInstanceTest, SecondInstanceActivatesTheFirstAndEnds) {
    // This process is the first instance.
    ASSERT_FALSE(SingleInstanceCheck());
    pg::SetApplicationTitle("Tempra");
    QWidget main;
    main.setWindowTitle("Tempra");
    main.resize(320, 200);
    pg::SetApplicationWindow(&main);
    main.showMinimized();
    QDialog dialog(&main);
    dialog.setWindowTitle("Opciones");
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel("Un di\xE1logo abierto", &dialog));
    dialog.setModal(true);
    dialog.show();
    QWidget other;
    other.setWindowTitle("Otra ventana");
    other.show();
    other.activateWindow();
    QApplication::processEvents();
    ASSERT_TRUE(main.isMinimized());

    const QString marker = QString::fromStdString(jttest::MakeTempDir("probe")) + "/made";
    EXPECT_EQ(RunSecondInstance(marker), 1);
    EXPECT_FALSE(QFileInfo::exists(marker)) << "the second instance made its main form";
    EXPECT_FALSE(main.isMinimized());
    EXPECT_TRUE(main.isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
    EXPECT_EQ(QApplication::activeWindow(), &dialog);
    jttest::SaveScreenshot(main, "SingleInstance_first_restored");
    jttest::SaveScreenshot(dialog, "SingleInstance_first_dialog");

    // Renamed, the first instance is no longer found; the second still ends.
    main.showMinimized();
    pg::SetApplicationTitle("JTTesting");
    QApplication::processEvents();
    EXPECT_FALSE(pg::ActivateApplicationWindow("Tempra"));
    EXPECT_EQ(RunSecondInstance(marker), 1);
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_TRUE(main.isMinimized());
    pg::SetApplicationWindow(nullptr);
}

} // namespace
