#pragma once
// The main window's state without its widgets: the stored window settings, the command line,
// the caption with its changed mark and which commands may run.

#include "frontend/SettingsStore.h"

#include <QRect>
#include <QString>
#include <functional>
#include <string>
#include <vector>

struct WindowPlacement {
    QSize size;
    QPoint topLeft;
    bool centreOnScreen = false;
    bool maximised = false;
    bool toolbar = true;
    bool textLabels = true;
    bool statusBar = true;
};

enum class WindowShowState { Normal = 0, Minimised = 1, Maximised = 2 };

struct WindowClosing {
    WindowShowState state = WindowShowState::Normal;
    QRect normalGeometry; // the last normal size and place
    bool toolbar = true;
    bool textLabels = true;
    bool statusBar = true;
};

WindowPlacement ReadWindowSettings(WindowSettingsStore& store, QSize current, QSize screen);
void WriteWindowSettings(WindowSettingsStore& store, const WindowClosing& closing);

// The window's width at start-up: the tool-bar buttons and the visible banner, at most the
// screen's width.
int StartupWindowWidth(int buttons, int buttonWidth, int bannerWidth, int screenWidth);

struct CommandLineSwitches {
    bool ens = false;
    bool dbg = false;
    // The log file as typed after the first "="; empty: the working folder's JT_DEBUG.TXT.
    std::string dbgPath;
};
// Arguments after the program name. openLog opens the start-up log on a path and answers
// whether it could; a failed open ends the look at the arguments.
CommandLineSwitches ReadCommandLine(const std::vector<std::string>& arguments,
                                    const std::string& workingFolder,
                                    const std::function<bool(const std::string&)>& openLog);

// "Install Path" as stored, with the one backslash the window keeps at its end.
std::string InstallPathWithBackslash(const std::string& stored);

// The caption and the changed mark.
class DefinitionCaption {
public:
    explicit DefinitionCaption(QString productName) : productName_(std::move(productName)) {}

    QString Caption() const { return caption_; }
    bool Changed() const { return changed_; }
    bool ChangedMarkShown() const { return markShown_; }
    const std::string& DefinitionName() const { return definitionName_; }
    void SetDefinitionName(const std::string& name) { definitionName_ = name; }

    void UpdateCaption();
    void ShowChangedMark();
    void MarkChanged();
    void MarkUnchanged();

private:
    QString productName_;
    QString caption_;
    std::string definitionName_;
    bool changed_ = false;
    bool markShown_ = false;
};

// Create now, schedule and shortcut need an image file and at least one partition.
inline bool RunActionsEnabled(const QString& imageFile, std::size_t selected) {
    return !imageFile.isEmpty() && selected > 0;
}
