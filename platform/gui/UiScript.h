#pragma once
// The script file that answers a child program's user interface in end-to-end tests. A test
// writes it and names it in JT_UI_SCRIPT before starting the program; the prompter, the form
// runner and the file dialogs then take their answers from it, and each event is appended to
// "<script>.record" beside it as it happens. Lines (UTF-8; '#' starts a comment):
//
//   message Yes                 answers the next message box (OK, Cancel, Abort, Retry,
//                               Ignore, Yes, No, or a number)
//   form TfrmSchedule           the next run of a TfrmSchedule form carries out the indented
//     set edtName Semanal       lines below it: set a field (the rest of the line is the value)
//     press btnOK               or press a button (FormRunner.h)
//   dialog C:\IMG\Semanal.jti   answers the next file or folder dialog (Windows path)
//   dialog                      cancels the next file or folder dialog
//
// Record lines:
//   message caption="..." text="..." icon=question buttons=Yes,No default=Yes answer=No
//   form TfrmSchedule result=1
//   dialog save title="..." answer="C:\IMG\Semanal.jti"
// with "unscripted" added where the script had no answer (the default button, a rejected form,
// a cancelled dialog) and "problem ..." lines for actions that could not be carried out.

#include "platform/gui/FormRunner.h"

#include <optional>
#include <string>
#include <vector>

namespace platform::gui {

class UiScript {
public:
    // The script JT_UI_SCRIPT names, read on first use; null when it is unset.
    static UiScript* FromEnvironment();

    // Parses script text; false with *error ("line 3: ...") when malformed.
    bool Parse(const std::string& text, std::string* error);

    std::optional<int> NextMessage();
    std::optional<std::vector<FormAction>> NextForm(const std::string& formClass);
    // nullopt: no answer scripted; an inner nullopt: cancel.
    std::optional<std::optional<std::string>> NextDialog();

    // Appends a line to the record (no-op without a record file).
    void Record(const std::string& line);
    void SetRecordFile(std::string path) { recordFile_ = std::move(path); }

private:
    std::vector<int> messages_;
    std::size_t nextMessage_ = 0;
    std::vector<std::pair<std::string, std::vector<FormAction>>> forms_;
    std::vector<bool> formUsed_;
    std::vector<std::optional<std::string>> dialogs_;
    std::size_t nextDialog_ = 0;
    std::string recordFile_;
};

// A text quoted for a record line: '"', '\' and line ends escaped.
std::string RecordQuote(const std::string& utf8);

} // namespace platform::gui
