/*
 * Starts the program: it loads the language and engine resources, works out the registry key of
 * the installation, reads the command line and runs the dialog. The resources come first, and the
 * registry key must be set before a definition is looked up, since the definitions folder is found
 * through it. The exit code is 2 for unreadable engine resources and 1 for a missing definition or
 * an unreadable task list.
 */
#include "scheduler/CSchedulerApp.h"

#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"
#include "engine/support/FileSysExtender.h"
#include "engine/support/ProductSettings.h"
#include "engine/support/ResourceFile.h"
#include "platform/gui/Prompter.h"
#include "scheduler/CInstallPaths.h"
#include "scheduler/CSchedulerDlg.h"
#include "scheduler/SchedulerStrings.h"

#include <cstdio>

namespace scheduler {

std::string ParseSchedulerCommandLine(const std::vector<std::string>& args) {
    std::string definition;
    // Later matches overwrite earlier ones, so a final "/TRD=" with nothing after it gives an
    // empty name. Only the first equals sign separates: "/TRD=a=b" yields "a=b".
    for (const std::string& arg : args)
        if (arg.rfind("/TRD=", 0) == 0)
            definition = arg.substr(arg.find('=') + 1);
    return definition;
}

int CSchedulerApp::InitInstance(const std::vector<std::string>& args,
                                const std::string& exeFolder) {
    LoadLanguageLibrary(exeFolder, UserDefaultLangId(), nullptr);
    if (!ResLoadCodePages(EngineResourceData, EngineResourceSize, CP_KIND_WIN) ||
        !ResLoadStrings(EngineResourceData, EngineResourceSize, false)) {
        std::fputs("jobplan32: the built-in engine resource file cannot be read\n", stderr);
        return 2;
    }
    installInfoKey_ = GetProductSettings().RegKey + "\\UserInfo";
    definition_ = ParseSchedulerCommandLine(args);
    if (!definition_.empty()) {
        // The name nightly becomes nightly.trd in the TRDefs folder below the install path. Only
        // this local path gets the extension; definition_ stays as typed and goes to the dialog in
        // that form. The folder is not created just for the check.
        std::string path =
            AddBackslash(CInstallPaths(installInfoKey_).GetDefinitionsFolder(false)) + definition_;
        AppendDefinitionExtension(path);
        if (!fsxExists(path.c_str())) {
            platform::gui::MessageBox(nullptr, FormatId(40000, {path}).c_str(),
                                      LoadString(40004).c_str(),
                                      platform::gui::MB_OK | platform::gui::MB_ICONERROR);
            return 1;
        }
    }
    CSchedulerDlg dialog(definition_, installInfoKey_);
    const int result = dialog.DoModal();
    // A task list that could not be read is a failure, never a silent success.
    if (definition_.empty() && result < 0) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
        platform::gui::MessageBox(nullptr, FormatId(40026, {code}).c_str(),
                                  LoadString(40004).c_str(),
                                  platform::gui::MB_OK | platform::gui::MB_ICONERROR);
        return 1;
    }
    return 0;
}

} // namespace scheduler
