/*
 * Answers requests for a file or folder name from one of several sources: an installed object, a
 * UI script or real Qt dialogs. Callers fetch the source in force and ask it, and an empty result
 * means that nothing was chosen. The Qt source converts code-page texts to UTF-8 and Windows paths
 * to host paths on the way in, and turns the chosen host path back into a Windows path on the way
 * out. The scripted sources show no window and keep a record of what was asked.
 */
#include "platform/gui/FileDialogs.h"

#include "platform/Cp1252.h"
#include "platform/DriveMap.h"
#include "platform/HostFs.h"
#include "platform/gui/UiScript.h"

#include <QFileDialog>
#include <QStringList>

namespace platform::gui {
namespace {

// A Windows folder or file as the host path Qt shows ("" when no drive holds it).
QString HostOf(const std::string& windows) {
    // The error number is dropped: a start folder that cannot be mapped is no reason to refuse the
    // dialog.
    std::string host;
    std::uint32_t error = 0;
    if (windows.empty() || !HostPathOf(windows.c_str(), &host, &error))
        return QString();
    return QString::fromStdString(host);
}

// Uses Qt's own dialogs instead of the desktop's native ones. Each call builds a new dialog, so no
// choice is carried over from the one before.
class QtFileDialogs final : public FileDialogs {
public:
    std::optional<std::string> GetOpenFileName(const FileDialogRequest& request,
                                               QWidget* parent) override {
        return Run(request, parent, false);
    }
    std::optional<std::string> GetSaveFileName(const FileDialogRequest& request,
                                               QWidget* parent) override {
        return Run(request, parent, true);
    }
    std::optional<std::string> BrowseForFolder(const std::string& title,
                                               const std::string& initialDir,
                                               QWidget* parent) override {
        QFileDialog dialog(parent, QString::fromStdString(Cp1252ToUtf8(title)), HostOf(initialDir));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        return Chosen(dialog);
    }

private:
    // exec() blocks until the dialog closes. Only the first selected path is returned.
    static std::optional<std::string> Chosen(QFileDialog& dialog) {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return UserPathToWindows(dialog.selectedFiles().front().toStdString());
    }

    static std::optional<std::string> Run(const FileDialogRequest& r, QWidget* parent, bool save) {
        QString filter = QString::fromStdString(QtFilterFromWindows(r.filter));
        QFileDialog dialog(parent, QString::fromStdString(Cp1252ToUtf8(r.title)),
                           HostOf(r.initialDir), filter);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        // Saving must accept a name that does not exist yet, so ExistingFile is used only for
        // opening with mustExist set.
        dialog.setFileMode(save || !r.mustExist ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        // Qt's option switches the question off, hence the negated flag.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !r.overwritePrompt);
        if (!r.defaultExt.empty())
            dialog.setDefaultSuffix(QString::fromStdString(Cp1252ToUtf8(r.defaultExt)));
        QStringList filters = filter.split(";;", Qt::SkipEmptyParts);
        // filterIndex counts from 1, so 2 selects filters[1]. Zero or a number past the end leaves
        // Qt's own choice in place.
        if (r.filterIndex >= 1 && r.filterIndex <= filters.size())
            dialog.selectNameFilter(filters[r.filterIndex - 1]);
        if (!r.fileName.empty()) {
            // A Windows path is mapped to its host path; any other name only changes encoding.
            QString host = IsWindowsForm(r.fileName)
                               ? HostOf(r.fileName)
                               : QString::fromStdString(Cp1252ToUtf8(r.fileName));
            dialog.selectFile(host);
        }
        return Chosen(dialog);
    }
};

// Answers from the JT_UI_SCRIPT file.
class ScriptFileDialogs final : public FileDialogs {
public:
    std::optional<std::string> GetOpenFileName(const FileDialogRequest& request,
                                               QWidget*) override {
        return Next("open", request.title);
    }
    std::optional<std::string> GetSaveFileName(const FileDialogRequest& request,
                                               QWidget*) override {
        return Next("save", request.title);
    }
    std::optional<std::string> BrowseForFolder(const std::string& title, const std::string&,
                                               QWidget*) override {
        return Next("folder", title);
    }

private:
    // CurrentFileDialogs picks this class only after FromEnvironment has returned a script, which
    // is why the pointer is used unchecked here.
    static std::optional<std::string> Next(const char* kind, const std::string& title) {
        UiScript* script = UiScript::FromEnvironment();
        auto scripted = script->NextDialog();
        // There are two levels of empty: no scripted entry at all, and an entry that says cancel.
        // The caller gets an empty result for both, but the record marks the first as
        // "unscripted".
        std::optional<std::string> answer = scripted ? *scripted : std::nullopt;
        script->Record(std::string("dialog ") + kind +
                       " title=" + RecordQuote(Cp1252ToUtf8(title)) +
                       " answer=" + (answer ? RecordQuote(Cp1252ToUtf8(*answer)) : "cancel") +
                       (scripted ? "" : " unscripted"));
        return answer;
    }
};

// Null means that CurrentFileDialogs chooses by the environment. The object is not owned, so
// whoever installs it must keep it alive while it is in force.
FileDialogs* g_dialogs = nullptr;

} // namespace

// Reads pairs of description and patterns, separated by '|' or NUL. "Text|*.txt;*.log|All
// (*.*)|*.*" becomes "Text (*.txt *.log);;All (*.*)".
std::string QtFilterFromWindows(const std::string& filter) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : filter) {
        if (c == '|' || c == '\0') {
            parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    // The last part may lack a separator after it; when there is one, no empty part is added.
    if (!part.empty())
        parts.push_back(part);
    std::string out;
    // A description left without patterns is dropped. Writing the test as i + 1 also keeps an
    // empty list from wrapping the unsigned size.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string text = Cp1252ToUtf8(parts[i]);
        std::string patterns = Cp1252ToUtf8(parts[i + 1]);
        // Qt takes spaces between patterns where Windows has semicolons.
        for (char& c : patterns)
            if (c == ';')
                c = ' ';
        std::string shown = "(" + patterns + ")";
        // Patterns already shown at the end of the description are not added twice, as with "All
        // (*.*)" above.
        if (text.size() < shown.size() ||
            text.compare(text.size() - shown.size(), shown.size(), shown) != 0)
            text += " " + shown;
        out += (out.empty() ? "" : ";;") + text;
    }
    return out;
}

// An installed object comes before the script, and the script before Qt. The choice is made anew
// on each call, so callers should ask again rather than keep the reference across a SetFileDialogs
// call.
FileDialogs& CurrentFileDialogs() {
    if (g_dialogs)
        return *g_dialogs;
    if (UiScript::FromEnvironment()) {
        static ScriptFileDialogs scripted;
        return scripted;
    }
    static QtFileDialogs qt;
    return qt;
}

// The caller can hand the returned pointer back later to restore the earlier state; null brings
// back the choice by environment.
FileDialogs* SetFileDialogs(FileDialogs* dialogs) {
    FileDialogs* previous = g_dialogs;
    g_dialogs = dialogs;
    return previous;
}

// The request is recorded before the answers are checked, so it shows up even when they have run
// out. From then on each request gets an empty result, like a cancelled dialog.
std::optional<std::string> ScriptedFileDialogs::Next(const std::string& kind,
                                                     const std::string& title) {
    requests_.push_back(kind + " " + title);
    if (next_ >= answers_.size())
        return std::nullopt;
    return answers_[next_++];
}

std::optional<std::string> ScriptedFileDialogs::GetOpenFileName(const FileDialogRequest& request,
                                                                QWidget*) {
    last_ = request;
    return Next("open", request.title);
}

std::optional<std::string> ScriptedFileDialogs::GetSaveFileName(const FileDialogRequest& request,
                                                                QWidget*) {
    last_ = request;
    return Next("save", request.title);
}

std::optional<std::string> ScriptedFileDialogs::BrowseForFolder(const std::string& title,
                                                                const std::string& initialDir,
                                                                QWidget*) {
    // Starting from a blank request keeps the filter or file name of an earlier call from showing
    // up in this one.
    last_ = FileDialogRequest{};
    last_.title = title;
    last_.initialDir = initialDir;
    return Next("folder", title);
}

} // namespace platform::gui
