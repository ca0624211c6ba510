#pragma once
// The main window's start-up before it is shown: the gate, the product settings, the install
// path, the command line, and the one engine run that takes the disk snapshot.

#include "frontend/SettingsStore.h"
#include "frontend/mainwindow/TfrmCfgEdit.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct CfgEditStartup {
    CfgEditSetup setup;
    std::unique_ptr<RegistrySettingsStore> userSettings;
    // True when the window may not be created: a step failed (and said so where it should).
    bool terminating = false;
    // Whether the engine was started for the snapshot.
    bool engineStarted = false;
};

// arguments: those after the program name.
CfgEditStartup RunCfgEditStartup(const std::string& programFolder,
                                 const std::vector<std::string>& arguments);

// The start-up log of /DBG: the engine's debug manager gets a new debug log on path, at level
// 5; false when there is no manager or the log cannot be opened.
bool OpenStartupLog(const std::string& path);

// The main window after a start-up that went through, its settings read; null when the
// program must end (the engine is then released).
TfrmCfgEdit* CreateCfgEditWindow(const std::string& programFolder,
                                 const std::vector<std::string>& arguments);
