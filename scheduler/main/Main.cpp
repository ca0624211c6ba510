// jobplan32: schedules definitions as tasks of the Task Scheduler, or lists the scheduled ones.

#include "engine/support/ProductSettings.h"
#include "scheduler/CSchedulerApp.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    OpenProductSettings("jobplan32");
    std::vector<std::string> args(argv + 1, argv + argc);
    scheduler::CSchedulerApp app;
    return app.InitInstance(args, QCoreApplication::applicationDirPath().toStdString());
}
