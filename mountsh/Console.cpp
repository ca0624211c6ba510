/*
 * Starts the console and sees it through to its exit code. The hook is installed first, leading
 * switches are then handled in order, and the words after them go to the interpreter as one
 * command, or a prompt opens if there are none. Once the hook is in, each way out removes it
 * again.
 */
#include "mountsh/Console.h"

#include "engine/support/ConsoleFileLib.h"
#include "engine/support/FileSysExtender.h"
#include "mountsh/CommandSupport.h"
#include "mountsh/Interpreter.h"
#include "mountsh/VolumeRegistry.h"
#include "platform/DriveMap.h"

#include <cstring>
#include <string>
#include <vector>

namespace mountsh {

int RunConsole(int argc, char** argv, char** envp) {
    osSetErrorModeOnce();
    osPollBreak();
    Out("Belantis Virtual File System Console Utility.\nBuild darided50.001 on Nov 17, 2000 "
        "17:29:36\n\n");
    if (!InstallHook()) {
        Out("ERROR: ");
        Out("Initialization Error!!!\n\n");
        return -1;
    }
    bool usageShown = false, loadEnvironment = false;
    int unrecognised = 0;
    int i = 1;
    for (; i < argc && (argv[i][0] == '-' || argv[i][0] == '/'); ++i) {
        // The long form users try first asks for the same usage text.
        char which = std::strcmp(argv[i], "--help") == 0 ? 'h' : argv[i][1];
        switch (which) {
        case '?':
        case 'H':
        case 'h':
            if (!usageShown)
                PrintUsage();
            usageShown = true;
            break;
        case 'E':
        case 'e':
            loadEnvironment = true;
            break;
        case 'F':
        case 'f':
            // The path is joined to the switch, so /fdisk.img mounts disk.img.
            MountImage(platform::UserPathToWindows(argv[i] + 2).c_str());
            break;
        default:
            // Index 0 is the program name, so 0 can mean that no bad switch was seen. The first
            // one is kept for the message, and the run goes on after it.
            if (!unrecognised)
                unrecognised = i;
            break;
        }
    }
    if (unrecognised) {
        Out("Unrecognized command line switch \"");
        Out(argv[unrecognised]);
        Out("\"\n\n");
    }
    // Asked only for help: show it and end, rather than wait at a prompt.
    if (usageShown && i >= argc) {
        RemoveHook();
        return 0;
    }
    // The default image is tried only when no /f switch left a volume mounted.
    if (MountCount() == 0 && fsxExists("Image.img"))
        MountImage("Image.img");
    char** environment = loadEnvironment ? envp : nullptr;
    int result;
    if (i < argc) {
        Out("\n");
        result = RunInterpreter(argc - i, argv + i, environment, nullptr);
    } else {
        char call[] = "Call";
        char* words[] = {call};
        result = RunInterpreter(1, words, environment, "Mountsh>");
    }
    RemoveHook();
    return result;
}

} // namespace mountsh
