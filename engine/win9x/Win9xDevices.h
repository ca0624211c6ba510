#pragma once
// The two devices of the Windows 9x disk layer, opened by the library open: VWIN32 for DOS
// calls and the JTVxD driver for drive parameters and sector transfers.

#include "platform/DiskRecords.h"

#include <cstdint>

namespace win9x {

platform::HANDLE Vwin32();
platform::HANDLE Jtvxd();
void SetVwin32(platform::HANDLE handle);
void SetJtvxd(platform::HANDLE handle);

// A driver call on its input record; false when it failed (GetLastError says why).
bool DriverCall(std::uint32_t code, void* record, std::uint32_t size);

// INT 21h AX=440Dh through VWIN32: EBX drive (A = 1), ECX category and minor, EDX the block.
// False when the call or the DOS function failed; *eax then holds the DOS error.
bool DosIoctl(std::uint32_t drive, std::uint32_t ecx, void* block, std::uint32_t* eax);
// The same with EDX as a plain value (lock permissions).
bool DosIoctlValue(std::uint32_t drive, std::uint32_t ecx, std::uintptr_t edx, std::uint32_t* eax);

// Set once the library is open, cleared when it closes.
bool LibraryOpen();
void SetLibraryOpen(bool open);

// The library's entry hook before each public operation.
std::uint32_t EntryHook();

} // namespace win9x
