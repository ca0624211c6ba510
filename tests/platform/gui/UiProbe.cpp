// jtuiprobe: a small window program for the end-to-end test of the UI script file. It asks a
// question, runs TestWindow modally and asks for a file to save, then writes what it got to
// the host file named by its first argument.

#include "platform/gui/FileDialogs.h"
#include "platform/gui/FormRunner.h"
#include "platform/gui/Prompter.h"
#include "tests/platform/gui/TestWindow.h"

#include <QApplication>
#include <QLineEdit>
#include <fstream>

using namespace platform::gui;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    int answer =
        MessageBox(nullptr, "\xBFProgramar la tarea?", "jobplan", MB_YESNO | MB_ICONQUESTION);
    TestWindow form;
    int result = RunModal(form);
    FileDialogRequest request;
    request.title = "Guardar";
    auto path = CurrentFileDialogs().GetSaveFileName(request, nullptr);
    std::ofstream(argv[1]) << AnswerName(answer) << ' ' << result << ' '
                           << form.name->text().toStdString() << ' ' << path.value_or("cancel")
                           << '\n';
    return 0;
}
