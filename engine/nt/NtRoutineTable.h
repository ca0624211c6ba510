#pragma once
// The ntdll routines once looked up (ntImportDeviceControl, ntImportNameRoutines), each group
// with the flag that says it was found.

#include "platform/NtRoutines.h"

struct NtRoutineTable {
    bool deviceControlFound = false;
    platform::PFN_ZwDeviceIoControlFile deviceControl = nullptr;
    bool namesFound = false;
    platform::PFN_RtlInitAnsiString initAnsi = nullptr;
    platform::PFN_RtlAnsiStringToUnicodeString ansiToUnicode = nullptr;
    platform::PFN_RtlUnicodeStringToAnsiString unicodeToAnsi = nullptr;
    platform::PFN_RtlFreeUnicodeString freeUnicode = nullptr;
    platform::PFN_ZwOpenSymbolicLinkObject openLink = nullptr;
    platform::PFN_ZwQuerySymbolicLinkObject queryLink = nullptr;
    platform::PFN_ZwClose close = nullptr;
};

NtRoutineTable& ntRoutines();
