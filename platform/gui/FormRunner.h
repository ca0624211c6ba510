#pragma once
// The one replaceable runner of modal forms: a window program shows every modal form with
// RunModal(form), so tests act on the form they get instead of a person.
//
// A form is known by its class name: the C++ class of a form with Q_OBJECT, otherwise its
// objectName (forms set it to their class name, "TfrmSchedule"). Its fields and buttons are
// found by objectName (the form's component names: "edtName", "btnOK").
//
// In force, first match wins: a runner a test set (ScopedFormRunner); the script file that
// JT_UI_SCRIPT names (UiScript.h); QDialog::exec.

#include <functional>
#include <map>
#include <string>
#include <vector>

class QDialog;
class QObject;

namespace platform::gui {

// One scripted action on a form: set a field to a value, or press a button.
struct FormAction {
    enum class Kind { Set, Press } kind = Kind::Press;
    std::string name;  // the field's or button's objectName
    std::string value; // UTF-8, for Set: a line edit's or combo box's text, a spin box's
                       // number, a check box's or radio button's "1"/"0"
};

class FormRunner {
public:
    virtual ~FormRunner() = default;
    // Shows form modally and returns its result code.
    virtual int RunModal(QDialog& form) = 0;
};

FormRunner& CurrentFormRunner();
// Puts runner in force (null: the default again) and returns what a test had set before.
FormRunner* SetFormRunner(FormRunner* runner);

class ScopedFormRunner {
public:
    explicit ScopedFormRunner(FormRunner& runner) : previous_(SetFormRunner(&runner)) {}
    ~ScopedFormRunner() { SetFormRunner(previous_); }
    ScopedFormRunner(const ScopedFormRunner&) = delete;
    ScopedFormRunner& operator=(const ScopedFormRunner&) = delete;

private:
    FormRunner* previous_;
};

// Shows form modally through the runner in force.
int RunModal(QDialog& form);

// The name a form is known by in scripts and records.
std::string FormClassName(const QDialog& form);

// Sets a field (a line edit's or combo box's text, a spin box's number, a check box's or radio
// button's "1"/"0") from UTF-8 text; false when the field cannot take it.
bool SetFormField(QObject* field, const std::string& value);

// Shows form without blocking, modal as QDialog::exec would show it, carries out the actions in
// order and returns its result. A form
// still open afterwards is rejected. *problems (may be null) gets a line for each action that
// found no such child, a disabled or hidden button, or a value the field cannot take, and one
// for a form left open.
int ApplyFormActions(QDialog& form, const std::vector<FormAction>& actions,
                     std::vector<std::string>* problems);

// A double: each run of a form of a scripted class takes the next list of actions for that
// class; a form without one is rejected and counted. Every run is recorded as
// "<class> <result>".
class ScriptedFormRunner final : public FormRunner {
public:
    void Script(const std::string& formClass, std::vector<FormAction> actions);
    // Instead of actions: a test's own code acts on the form and returns the result.
    void Handle(const std::string& formClass, std::function<int(QDialog&)> handler);
    const std::vector<std::string>& Runs() const { return runs_; }
    const std::vector<std::string>& Problems() const { return problems_; }
    int RunModal(QDialog& form) override;

private:
    std::map<std::string, std::vector<std::vector<FormAction>>> scripts_;
    std::map<std::string, std::function<int(QDialog&)>> handlers_;
    std::vector<std::string> runs_;
    std::vector<std::string> problems_;
};

} // namespace platform::gui
