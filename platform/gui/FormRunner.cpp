/*
 * Runs modal forms, either in Qt's own dialog loop or by carrying out listed actions without
 * waiting for a person. The free RunModal hands the form to the runner CurrentFormRunner picks;
 * the scripted runners find their actions by the form's class name and pass them to
 * ApplyFormActions, which shows the form, works its widgets and returns its result. A runner given
 * to SetFormRunner is kept as a plain pointer, so it must outlive its time in force.
 */
#include "platform/gui/FormRunner.h"

#include "platform/gui/StartupReport.h"
#include "platform/gui/UiScript.h"
#include "platform/gui/WindowScript.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTextEdit>
#include <cstdio>

namespace platform::gui {
namespace {

// Uses the first widget type that matches; false means an unsupported type or a value that does
// not fit. The setters emit their change signals, so the form's code reacts, but a line edit's
// textEdited, which Qt keeps for typing, is not sent.
bool SetField(QObject* field, const QString& value) {
    if (auto* e = qobject_cast<QLineEdit*>(field)) {
        e->setText(value);
        return true;
    }
    if (auto* e = qobject_cast<QPlainTextEdit*>(field)) {
        e->setPlainText(value);
        return true;
    }
    if (auto* e = qobject_cast<QTextEdit*>(field)) {
        e->setPlainText(value);
        return true;
    }
    if (auto* s = qobject_cast<QSpinBox*>(field)) {
        bool ok = false;
        // Text that is not wholly a number, such as "12a", leaves the old value. A number out of
        // range is clamped and still counts as set: with a range of 0 to 99, "150" gives 99 and
        // true.
        int n = value.toInt(&ok);
        if (ok)
            s->setValue(n);
        return ok;
    }
    if (auto* s = qobject_cast<QDoubleSpinBox*>(field)) {
        bool ok = false;
        double n = value.toDouble(&ok);
        if (ok)
            s->setValue(n);
        return ok;
    }
    if (auto* c = qobject_cast<QComboBox*>(field)) {
        // The match is exact and case-sensitive. Text not in the list is taken only by an editable
        // box; otherwise the selection stays as it was.
        int index = c->findText(value);
        if (index >= 0)
            c->setCurrentIndex(index);
        else if (c->isEditable())
            c->setEditText(value);
        return index >= 0 || c->isEditable();
    }
    if (auto* b = qobject_cast<QAbstractButton*>(field)) {
        if (!b->isCheckable() || (value != "1" && value != "0"))
            return false;
        // This emits toggled when the state changes, but not clicked; code connected to clicked
        // needs a Press action.
        b->setChecked(value == "1");
        return true;
    }
    return false;
}

class QtFormRunner final : public FormRunner {
public:
    int RunModal(QDialog& form) override { return form.exec(); }
};

// Acts on forms as the JT_UI_SCRIPT file says.
class ScriptFileFormRunner final : public FormRunner {
public:
    int RunModal(QDialog& form) override {
        UiScript* script = UiScript::FromEnvironment();
        std::string name = FormClassName(form);
        if (ShotsWanted()) {
            // Which windows the user would see now (a stray one behind the form among them),
            // and the form's picture for people to look at.
            form.show();
            QApplication::processEvents();
            std::string visible;
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (!window->isVisible())
                    continue;
                const auto* dialog = qobject_cast<QDialog*>(window);
                visible += " " + (dialog ? FormClassName(*dialog)
                                         : std::string(window->metaObject()->className()));
            }
            script->Record("visible" + visible);
            // One counter serves all forms, so running the same form twice gives two different
            // picture names.
            static int shots = 0;
            char shot[16];
            std::snprintf(shot, sizeof shot, "%02d-", ++shots);
            SaveWindowShot(&form, shot + name);
        }
        // Without an entry the form runs with no actions and is rejected if still open. Its
        // problems are not collected then, since the "unscripted" mark on the result line already
        // tells why.
        auto actions = script->NextForm(name);
        std::vector<std::string> problems;
        int result = ApplyFormActions(form, actions ? *actions : std::vector<FormAction>{},
                                      actions ? &problems : nullptr);
        for (const std::string& p : problems)
            script->Record("problem " + name + " " + p);
        script->Record("form " + name + " result=" + std::to_string(result) +
                       (actions ? "" : " unscripted"));
        return result;
    }
};

FormRunner* g_runner = nullptr;

} // namespace

bool SetFormField(QObject* field, const std::string& value) {
    return SetField(field, QString::fromStdString(value));
}

std::string FormClassName(const QDialog& form) {
    return WindowClassName(form);
}

int ApplyFormActions(QDialog& form, const std::vector<FormAction>& actions,
                     std::vector<std::string>* problems) {
    auto problem = [&](const std::string& text) {
        if (problems)
            problems->push_back(text);
    };
    // Clears the code of an earlier run of the same form object, so the value returned belongs to
    // this run.
    form.setResult(0);
    // As exec shows it: windows opened over it while it is up are blocked unless modal too.
    const Qt::WindowModality modality = form.windowModality();
    if (modality == Qt::NonModal)
        form.setWindowModality(Qt::ApplicationModal);
    form.show();
    QApplication::processEvents();
    for (const FormAction& a : actions) {
        // A press may have closed the form. The loop then stops with one problem line, however
        // many actions are left.
        if (!form.isVisible()) {
            problem("actions left after the form closed");
            break;
        }
        // The search covers the whole tree below the form, so fields inside tabs or group boxes
        // are found by name alone.
        QObject* child = form.findChild<QObject*>(QString::fromStdString(a.name));
        if (!child) {
            problem("no " + a.name);
            continue;
        }
        if (a.kind == FormAction::Kind::Set) {
            if (!SetField(child, QString::fromStdString(a.value)))
                problem("cannot set " + a.name + " to " + a.value);
        } else {
            auto* button = qobject_cast<QAbstractButton*>(child);
            // click() would also work on a hidden button, which no person could press. A button on
            // a tab that is not in front counts as hidden too.
            if (!button || !button->isEnabled() || !button->isVisible())
                problem("cannot press " + a.name);
            else
                button->click();
        }
        // Lets pending events run first, as the next action may need what this one has enabled or
        // opened.
        QApplication::processEvents();
    }
    // A form closed by done(1) is hidden by now and keeps its 1; one still up goes through reject.
    if (form.isVisible()) {
        problem("left open");
        form.reject();
    }
    form.setWindowModality(modality);
    return form.result();
}

// The choice is made anew on each call, so a runner set or removed takes effect with the next
// form.
FormRunner& CurrentFormRunner() {
    if (g_runner)
        return *g_runner;
    if (UiScript::FromEnvironment()) {
        static ScriptFileFormRunner scripted;
        return scripted;
    }
    static QtFormRunner qt;
    return qt;
}

// Handing back the previous runner lets scopes nest, provided they end in reverse order.
FormRunner* SetFormRunner(FormRunner* runner) {
    FormRunner* previous = g_runner;
    g_runner = runner;
    return previous;
}

int RunModal(QDialog& form) {
    return CurrentFormRunner().RunModal(form);
}

// Lists for one class queue up: the first call serves its first run, the second call the next.
void ScriptedFormRunner::Script(const std::string& formClass, std::vector<FormAction> actions) {
    scripts_[formClass].push_back(std::move(actions));
}

// A later handler for the same class replaces the earlier one, and it is not used up by a run.
void ScriptedFormRunner::Handle(const std::string& formClass,
                                std::function<int(QDialog&)> handler) {
    handlers_[formClass] = std::move(handler);
}

int ScriptedFormRunner::RunModal(QDialog& form) {
    std::string name = FormClassName(form);
    int result = 0;
    auto handler = handlers_.find(name);
    auto script = scripts_.find(name);
    if (handler != handlers_.end()) {
        result = handler->second(form);
    } else if (script != scripts_.end() && !script->second.empty()) {
        // Taken off the queue before it runs: an action that opens another form of the same class
        // re-enters this method and must find the following list in front.
        std::vector<FormAction> actions = std::move(script->second.front());
        script->second.erase(script->second.begin());
        std::vector<std::string> problems;
        result = ApplyFormActions(form, actions, &problems);
        for (const std::string& p : problems)
            problems_.push_back(name + " " + p);
    } else {
        result = ApplyFormActions(form, {}, nullptr);
        problems_.push_back(name + " unscripted");
    }
    // Recorded after the run, so a form opened from within another is listed before it.
    runs_.push_back(name + " " + std::to_string(result));
    return result;
}

} // namespace platform::gui
