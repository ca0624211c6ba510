// A front-end program with a stand-in main form, for the single-instance test: the form writes
// the file that JT_PROBE_MARKER names and the program ends at once.

#include "frontend/WinMain.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
    return WinMain(argc, argv, [] {
        if (const char* marker = std::getenv("JT_PROBE_MARKER"))
            std::ofstream(marker) << "main form\n";
        QTimer::singleShot(0, qApp, &QApplication::quit);
        return new QWidget;
    });
}
