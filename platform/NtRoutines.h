#pragma once
// The records and routine types of the ntdll routines the NT build looks up at run time
// (SystemLibraries.h): counted strings, object attributes, the I/O status block, device
// control and the object manager's symbolic links. Lengths of counted strings are in bytes.

#include "platform/DiskRecords.h"

#include <cstdint>

namespace platform {

struct ANSI_STRING {
    std::uint16_t Length;
    std::uint16_t MaximumLength;
    char* Buffer;
};

struct UNICODE_STRING {
    std::uint16_t Length;
    std::uint16_t MaximumLength;
    char16_t* Buffer;
};

inline constexpr std::uint32_t OBJ_CASE_INSENSITIVE = 0x40;

struct OBJECT_ATTRIBUTES {
    std::uint32_t Length; // 24 in the 32-bit layout the programs fill in
    HANDLE RootDirectory;
    UNICODE_STRING* ObjectName;
    std::uint32_t Attributes;
    void* SecurityDescriptor;
    void* SecurityQualityOfService;
};

struct IO_STATUS_BLOCK {
    NTSTATUS Status;
    std::uint64_t Information;
};

inline constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017u);
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005u);

using PFN_ZwDeviceIoControlFile = NTSTATUS (*)(HANDLE file, HANDLE event, void* apcRoutine,
                                               void* apcContext, IO_STATUS_BLOCK* status,
                                               std::uint32_t code, void* in, std::uint32_t inSize,
                                               void* out, std::uint32_t outSize);
using PFN_RtlInitAnsiString = void (*)(ANSI_STRING* target, const char* source);
// With allocate, the target's buffer is allocated (RtlFreeUnicodeString frees it).
using PFN_RtlAnsiStringToUnicodeString = NTSTATUS (*)(UNICODE_STRING* target,
                                                      const ANSI_STRING* source, bool allocate);
using PFN_RtlUnicodeStringToAnsiString = NTSTATUS (*)(ANSI_STRING* target,
                                                      const UNICODE_STRING* source, bool allocate);
using PFN_RtlFreeUnicodeString = void (*)(UNICODE_STRING* text);
using PFN_ZwOpenSymbolicLinkObject = NTSTATUS (*)(HANDLE* link, std::uint32_t access,
                                                  OBJECT_ATTRIBUTES* attributes);
// Fills target up to its MaximumLength and sets its Length; *returned (may be null) gets the
// target's full length in bytes.
using PFN_ZwQuerySymbolicLinkObject = NTSTATUS (*)(HANDLE link, UNICODE_STRING* target,
                                                   std::uint32_t* returned);
using PFN_ZwClose = NTSTATUS (*)(HANDLE handle);

} // namespace platform
