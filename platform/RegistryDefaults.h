#pragma once
// The answers for keys every Windows has, given where no hive file holds them:
//   HKLM\Software\Microsoft\SchedulingAgent  "TasksFolder" = the Windows folder's Tasks
//        (REG_SZ, "C:\WINDOWS\Tasks" with the default profile): the Task Scheduler is present;
//   HKLM\SYSTEM\CurrentControlSet\Control\Session Manager  "BootExecute" = "autocheck autochk *"
//        (REG_MULTI_SZ): the check every NT start runs;
//   HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders  "Desktop" = the
//        XDG desktop folder in Windows form (REG_SZ; absent when no drive holds that folder).
// A hive that stores its own value, even an empty one, overrides the default.

#include "platform/RegistryHive.h"

namespace platform {

// The defaults of HKEY_LOCAL_MACHINE (localMachine) or HKEY_CURRENT_USER, made from the
// machine profile and the environment as they are now.
RegistryHive RegistryDefaults(bool localMachine);

} // namespace platform
