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
//   window MainForm             once the next window of that class (WindowScript.h) is shown,
//     select RecentImgsTree a > b*   its indented lines are carried out in order: select a tree
//     focus RecentImgsTree      node (captions from the first match down, "*" ends a prefix),
//     press VerifyImgMnuItm     focus a widget, press a button or trigger an action as a person
//     state                     would (a disabled or blocked one is a problem), set a field,
//     shot /tmp/main.png        record its state, save a picture of it (host path) or close it
//     close
//
// Record lines:
//   message caption="..." text="..." icon=question buttons=Yes,No default=Yes answer=No
//   form TfrmSchedule result=1
//   dialog save title="..." answer="C:\IMG\Semanal.jti"
//   window MainForm press VerifyImgMnuItm
//   state MainForm enabled=1 modal=none
// with "unscripted" added where the script had no answer (the default button, a rejected form,
// a cancelled dialog) and "problem ..." lines for actions that could not be carried out.

#include "platform/gui/FormRunner.h"

#include <optional>
#include <string>
#include <vector>

namespace platform::gui {

// One line of a window block: a verb (select, focus, press, set, state, shot, close), the
// object it names and the rest of the line.
struct WindowAction {
    std::string verb;
    std::string name;
    std::string value;
};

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
    std::optional<std::vector<WindowAction>> NextWindow(const std::string& windowClass);

    // Appends a line to the record (no-op without a record file).
    void Record(const std::string& line);
    void SetRecordFile(std::string path) { recordFile_ = std::move(path); }

private:
    std::vector<int> messages_;
    std::size_t nextMessage_ = 0;
    std::vector<std::pair<std::string, std::vector<FormAction>>> forms_;
    std::vector<bool> formUsed_;
    std::vector<std::pair<std::string, std::vector<WindowAction>>> windows_;
    std::vector<bool> windowUsed_;
    std::vector<std::optional<std::string>> dialogs_;
    std::size_t nextDialog_ = 0;
    std::string recordFile_;
};

// A text quoted for a record line: '"', '\' and line ends escaped.
std::string RecordQuote(const std::string& utf8);

} // namespace platform::gui
