#pragma once
// The open and save file dialogs and the folder browser behind one interface, so tests answer
// them. Paths come back in Windows form (code page 1252), turned from the host path chosen by
// the longest matching drive folder (DriveMap.h); initial folders are Windows paths too.
//
// In force, first match wins: dialogs a test set (ScopedFileDialogs); the script file that
// JT_UI_SCRIPT names (UiScript.h); Qt's own (non-native) file dialogs.

#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace platform::gui {

struct FileDialogRequest {
    std::string title;
    // "Imágenes (*.jti)|*.jti|Todos (*.*)|*.*": pairs of a text and its patterns, separated by
    // '|' as VCL writes them (or by NUL as the Win32 structure does).
    std::string filter;
    int filterIndex = 1; // from 1
    std::string initialDir;
    std::string fileName;
    std::string defaultExt;       // without the dot
    bool mustExist = false;       // open: only existing files
    bool overwritePrompt = false; // save: ask before replacing a file
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The path chosen, or nullopt when cancelled.
    virtual std::optional<std::string> GetOpenFileName(const FileDialogRequest& request,
                                                       QWidget* parent) = 0;
    virtual std::optional<std::string> GetSaveFileName(const FileDialogRequest& request,
                                                       QWidget* parent) = 0;
    virtual std::optional<std::string>
    BrowseForFolder(const std::string& title, const std::string& initialDir, QWidget* parent) = 0;
};

FileDialogs& CurrentFileDialogs();
// Puts dialogs in force (null: the default again) and returns what a test had set before.
FileDialogs* SetFileDialogs(FileDialogs* dialogs);

class ScopedFileDialogs {
public:
    explicit ScopedFileDialogs(FileDialogs& dialogs) : previous_(SetFileDialogs(&dialogs)) {}
    ~ScopedFileDialogs() { SetFileDialogs(previous_); }
    ScopedFileDialogs(const ScopedFileDialogs&) = delete;
    ScopedFileDialogs& operator=(const ScopedFileDialogs&) = delete;

private:
    FileDialogs* previous_;
};

// The filter in Qt's form ("Imágenes (*.jti);;Todos (*.*)", UTF-8); a text that already
// shows its patterns in brackets keeps them once.
std::string QtFilterFromWindows(const std::string& filter);

// A double: answers from one queue for all three dialogs (nullopt: cancelled; with the queue
// empty every dialog is cancelled) and records each request as
// "<open|save|folder> <title>".
class ScriptedFileDialogs final : public FileDialogs {
public:
    void Answer(std::optional<std::string> path) { answers_.push_back(std::move(path)); }
    const std::vector<std::string>& Requests() const { return requests_; }
    const FileDialogRequest& LastRequest() const { return last_; }

    std::optional<std::string> GetOpenFileName(const FileDialogRequest& request,
                                               QWidget* parent) override;
    std::optional<std::string> GetSaveFileName(const FileDialogRequest& request,
                                               QWidget* parent) override;
    std::optional<std::string> BrowseForFolder(const std::string& title,
                                               const std::string& initialDir,
                                               QWidget* parent) override;

private:
    std::optional<std::string> Next(const std::string& kind, const std::string& title);

    std::vector<std::optional<std::string>> answers_;
    std::size_t next_ = 0;
    std::vector<std::string> requests_;
    FileDialogRequest last_;
};

} // namespace platform::gui
