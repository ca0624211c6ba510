/*
 * Holds the two device handles and the open mark that the Windows 9x code shares, and makes its
 * driver calls. DriverCall goes to JTVxD and passes one record with no output buffer, so answers
 * come back in that same record. The DOS calls go through VWIN32 as INT 21h function 440Dh, with
 * DosIoctl passing a block's address where DosIoctlValue takes a plain value. The handles must be
 * set before either route is used.
 */
#include "engine/win9x/Win9xDevices.h"

#include "platform/DiskApi.h"

namespace win9x {
namespace {
platform::HANDLE g_vwin32 = platform::INVALID_HANDLE_VALUE;
platform::HANDLE g_jtvxd = platform::INVALID_HANDLE_VALUE;
bool g_open = false;
} // namespace

platform::HANDLE Vwin32() {
    return g_vwin32;
}
platform::HANDLE Jtvxd() {
    return g_jtvxd;
}
void SetVwin32(platform::HANDLE handle) {
    g_vwin32 = handle;
}
void SetJtvxd(platform::HANDLE handle) {
    g_jtvxd = handle;
}

bool DriverCall(std::uint32_t code, void* record, std::uint32_t size) {
    return platform::Disks().DeviceIoControl(g_jtvxd, code, record, size, nullptr, 0, nullptr);
}

bool DosIoctl(std::uint32_t drive, std::uint32_t ecx, void* block, std::uint32_t* eax) {
    return DosIoctlValue(drive, ecx, reinterpret_cast<std::uintptr_t>(block), eax);
}

bool DosIoctlValue(std::uint32_t drive, std::uint32_t ecx, std::uintptr_t edx, std::uint32_t* eax) {
    platform::DIOC_REGISTERS r;
    r.reg_EAX = 0x440D;
    r.reg_EBX = drive;
    r.reg_ECX = ecx;
    r.reg_EDX = edx;
    // Carry starts out set, so a call that never reaches DOS still reads as a failure.
    r.reg_Flags = 1;
    bool ok = platform::Disks().DeviceIoControl(g_vwin32, platform::VWIN32_DIOC_DOS_IOCTL, &r,
                                                sizeof r, &r, sizeof r, nullptr);
    // Stored on failure too, because callers take the DOS error code from it.
    if (eax != nullptr)
        *eax = static_cast<std::uint32_t>(r.reg_EAX);
    return ok && !(r.reg_Flags & platform::CARRY_FLAG);
}

bool LibraryOpen() {
    return g_open;
}
void SetLibraryOpen(bool open) {
    g_open = open;
}

std::uint32_t EntryHook() {
    return 0;
}

} // namespace win9x
