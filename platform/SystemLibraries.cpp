/*
 * Imitates the run-time loading of ntdll: a loader checks the path, counts references and hands
 * out routine addresses by name. The routines convert between ANSI and UTF-16 strings or pass
 * device and symbolic link calls on to Disks(). A caller must load the library first, since
 * lookups and frees fail while no reference is held. LibraryDouble puts scripted failures and
 * counters in front of the emulation, and one mutex-guarded pointer holds the object in force.
 */
#include "platform/SystemLibraries.h"

#include "platform/Cp1252.h"
#include "platform/DiskApi.h"
#include "platform/MachineProfile.h"
#include "platform/NtRoutines.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

namespace platform {

// Win32Error.h's numbers collide with the disk records' enumeration; the two this file uses:
std::uint32_t GetLastError();
void SetLastError(std::uint32_t error);
namespace {

constexpr std::uint32_t kInvalidHandle = 6;
constexpr std::uint32_t kProcNotFound = 127;

// The one library there is; its handle is the address of this object.
int g_ntdll = 0;
HMODULE NtdllHandle() {
    return &g_ntdll;
}

std::string SystemFolder() {
    const bool nt = EffectiveFamily() == Family::NT;
    return Machine().windows + (nt ? "\\SYSTEM32" : "\\SYSTEM");
}

// The unnamed arguments are ignored. The result is returned in any case, and the byte count
// reaches the caller only through status.
NTSTATUS ZwDeviceIoControlFileRoutine(HANDLE file, HANDLE, void*, void*, IO_STATUS_BLOCK* status,
                                      std::uint32_t code, void* in, std::uint32_t inSize, void* out,
                                      std::uint32_t outSize) {
    std::uint64_t information = 0;
    NTSTATUS result =
        Disks().ZwDeviceIoControlFile(file, code, in, inSize, out, outSize, &information);
    if (status != nullptr) {
        status->Status = result;
        status->Information = information;
    }
    return result;
}

void RtlInitAnsiStringRoutine(ANSI_STRING* target, const char* source) {
    if (target == nullptr)
        return;
    std::size_t length = source != nullptr ? std::strlen(source) : 0;
    // Length has 16 bits and MaximumLength counts the terminator too, so 0xFFFE is the longest
    // length for which length + 1 still fits.
    if (length > 0xFFFE)
        length = 0xFFFE;
    target->Length = static_cast<std::uint16_t>(length);
    target->MaximumLength = static_cast<std::uint16_t>(source != nullptr ? length + 1 : 0);
    // The text is borrowed, not copied, so source must outlive target's use of it.
    target->Buffer = const_cast<char*>(source);
}

NTSTATUS RtlAnsiStringToUnicodeStringRoutine(UNICODE_STRING* target, const ANSI_STRING* source,
                                             bool allocate) {
    if (target == nullptr || source == nullptr)
        return STATUS_INVALID_PARAMETER;
    const std::size_t chars = source->Length;
    const std::size_t bytes = chars * 2;
    // Lengths are in bytes and must fit 16 bits together with the two-byte terminator: 32766
    // characters need 65534 and pass, 32767 need 65536 and are refused.
    if (bytes + 2 > 0xFFFF)
        return STATUS_INVALID_PARAMETER;
    if (allocate) {
        // The caller owns this buffer and gives it back through RtlFreeUnicodeStringRoutine, whose
        // delete[] matches this new[].
        target->Buffer = new (std::nothrow) char16_t[chars + 1];
        if (target->Buffer == nullptr)
            return STATUS_NO_MEMORY;
        target->MaximumLength = static_cast<std::uint16_t>(bytes + 2);
    } else if (target->Buffer == nullptr || bytes > target->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    for (std::size_t i = 0; i < chars; ++i)
        target->Buffer[i] = Cp1252ToUtf16(static_cast<unsigned char>(source->Buffer[i]));
    // A caller's buffer may hold just the text: 3 characters fit in 6 bytes without a terminator,
    // and in 8 bytes with one. Readers must therefore go by Length.
    if (bytes + 2 <= target->MaximumLength)
        target->Buffer[chars] = 0;
    target->Length = static_cast<std::uint16_t>(bytes);
    return STATUS_SUCCESS;
}

NTSTATUS RtlUnicodeStringToAnsiStringRoutine(ANSI_STRING* target, const UNICODE_STRING* source,
                                             bool allocate) {
    if (target == nullptr || source == nullptr)
        return STATUS_INVALID_PARAMETER;
    // A 16-bit byte length halves to at most 32767, so chars + 1 fits MaximumLength.
    const std::size_t chars = source->Length / 2;
    if (allocate) {
        target->Buffer = new (std::nothrow) char[chars + 1];
        if (target->Buffer == nullptr)
            return STATUS_NO_MEMORY;
        target->MaximumLength = static_cast<std::uint16_t>(chars + 1);
    } else if (target->Buffer == nullptr || chars + 1 > target->MaximumLength) {
        // Unlike the conversion to UTF-16, this one insists on room for the terminator: 3
        // characters need 4 bytes.
        return STATUS_BUFFER_OVERFLOW;
    }
    for (std::size_t i = 0; i < chars; ++i) {
        int c = Utf16ToCp1252(source->Buffer[i]);
        // A negative c marks a character without a 1252 counterpart; writing '?' keeps one byte
        // per character.
        target->Buffer[i] = static_cast<char>(c < 0 ? '?' : c);
    }
    target->Buffer[chars] = 0;
    target->Length = static_cast<std::uint16_t>(chars);
    return STATUS_SUCCESS;
}

void RtlFreeUnicodeStringRoutine(UNICODE_STRING* text) {
    if (text == nullptr)
        return;
    // Buffer must come from the allocating conversion. Once it is cleared, a second call deletes
    // null, which does nothing.
    delete[] text->Buffer;
    text->Buffer = nullptr;
    text->Length = 0;
    text->MaximumLength = 0;
}

NTSTATUS ZwOpenSymbolicLinkObjectRoutine(HANDLE* link, std::uint32_t access,
                                         OBJECT_ATTRIBUTES* attributes) {
    if (link == nullptr || attributes == nullptr || attributes->ObjectName == nullptr ||
        attributes->ObjectName->Buffer == nullptr)
        return STATUS_INVALID_PARAMETER;
    const UNICODE_STRING& name = *attributes->ObjectName;
    // Length is in bytes, so half of it is the character count, and the name needs no terminator.
    return Disks().ZwOpenSymbolicLinkObject(link, access,
                                            std::u16string_view(name.Buffer, name.Length / 2));
}

NTSTATUS ZwQuerySymbolicLinkObjectRoutine(HANDLE link, UNICODE_STRING* target,
                                          std::uint32_t* returned) {
    if (target == nullptr || target->Buffer == nullptr)
        return STATUS_INVALID_PARAMETER;
    std::uint32_t length = 0;
    NTSTATUS result =
        Disks().ZwQuerySymbolicLinkObject(link, target->Buffer, target->MaximumLength, &length);
    // Length changes only on success, while returned receives the reported length on failure too.
    if (result == STATUS_SUCCESS)
        target->Length = static_cast<std::uint16_t>(length);
    if (returned != nullptr)
        *returned = length;
    return result;
}

NTSTATUS ZwCloseRoutine(HANDLE handle) {
    return Disks().ZwClose(handle);
}

struct Routine {
    const char* name;
    FARPROC address;
};

// The cast drops the signature, so a caller must cast back to the routine's exact type before
// calling it.
template <typename F> FARPROC Address(F f) {
    return reinterpret_cast<FARPROC>(f);
}

const Routine kRoutines[] = {
    {"ZwDeviceIoControlFile", Address(&ZwDeviceIoControlFileRoutine)},
    {"RtlInitAnsiString", Address(&RtlInitAnsiStringRoutine)},
    {"RtlAnsiStringToUnicodeString", Address(&RtlAnsiStringToUnicodeStringRoutine)},
    {"RtlUnicodeStringToAnsiString", Address(&RtlUnicodeStringToAnsiStringRoutine)},
    {"RtlFreeUnicodeString", Address(&RtlFreeUnicodeStringRoutine)},
    {"ZwOpenSymbolicLinkObject", Address(&ZwOpenSymbolicLinkObjectRoutine)},
    {"ZwQuerySymbolicLinkObject", Address(&ZwQuerySymbolicLinkObjectRoutine)},
    {"ZwClose", Address(&ZwCloseRoutine)},
};

// Guards the g_libraries pointer only; calls on the object itself run outside the lock.
std::mutex g_mutex;
std::unique_ptr<SystemLibraries> g_libraries;

} // namespace

// The member hides the free function of the same name; unqualified, this call would recurse.
std::uint32_t SystemLibraries::GetLastError() const {
    return ::platform::GetLastError();
}

std::uint32_t EmulatedLibraries::GetSystemDirectoryA(char* buffer, std::uint32_t size) {
    const std::string folder = SystemFolder();
    // A short buffer gets the size with the terminator, a success the length without it.
    // "C:\WINDOWS\SYSTEM32" has 19 characters: size 19 returns 20 and copies nothing, size 20
    // copies and returns 19.
    if (buffer == nullptr || size <= folder.size())
        return static_cast<std::uint32_t>(folder.size() + 1);
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    SetLastError(0);
    return static_cast<std::uint32_t>(folder.size());
}

HMODULE EmulatedLibraries::LoadLibraryA(const char* path) {
    // The full path must match, in any letter case, so a bare "ntdll.dll" is not found. Outside
    // the NT family every load fails.
    if (path == nullptr || EffectiveFamily() != Family::NT ||
        !Cp1252EqualCaseBlind(path, SystemFolder() + "\\ntdll.dll")) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    ++references_;
    return NtdllHandle();
}

FARPROC EmulatedLibraries::GetProcAddress(HMODULE module, const char* name) {
    // The handle is a fixed address that stays the same after the last free, so the count decides
    // whether the library is loaded.
    if (module != NtdllHandle() || references_ <= 0) {
        SetLastError(kInvalidHandle);
        return nullptr;
    }
    // Routine names are matched exactly, as Windows does.
    for (const Routine& r : kRoutines)
        if (name != nullptr && std::strcmp(r.name, name) == 0)
            return r.address;
    // A null name ends here as well, since it matches no routine.
    SetLastError(kProcNotFound);
    return nullptr;
}

bool EmulatedLibraries::FreeLibrary(HMODULE module) {
    if (module != NtdllHandle() || references_ <= 0) {
        SetLastError(kInvalidHandle);
        return false;
    }
    --references_;
    return true;
}

std::uint32_t LibraryDouble::GetSystemDirectoryA(char* buffer, std::uint32_t size) {
    if (systemDirectoryError_ != 0) {
        SetLastError(systemDirectoryError_);
        return 0;
    }
    return EmulatedLibraries::GetSystemDirectoryA(buffer, size);
}

HMODULE LibraryDouble::LoadLibraryA(const char* path) {
    if (loadError_ != 0) {
        SetLastError(loadError_);
        return nullptr;
    }
    HMODULE module = EmulatedLibraries::LoadLibraryA(path);
    // Only successful loads are counted, as are successful frees, so Loads() minus Frees() equals
    // References().
    if (module != nullptr)
        ++loads_;
    return module;
}

FARPROC LibraryDouble::GetProcAddress(HMODULE module, const char* name) {
    // One name is scripted at a time; lookups of other names go on to the emulation.
    if (procError_ != 0 && name != nullptr && procName_ == name) {
        SetLastError(procError_);
        return nullptr;
    }
    return EmulatedLibraries::GetProcAddress(module, name);
}

bool LibraryDouble::FreeLibrary(HMODULE module) {
    bool freed = EmulatedLibraries::FreeLibrary(module);
    if (freed)
        ++frees_;
    return freed;
}

SystemLibraries& Libraries() {
    std::lock_guard<std::mutex> guard(g_mutex);
    // Builds the emulation on first use and again after null was installed. The returned reference
    // lasts only as long as the object stays alive, so it should not be kept across SetLibraries.
    if (!g_libraries)
        g_libraries = std::make_unique<EmulatedLibraries>();
    return *g_libraries;
}

std::unique_ptr<SystemLibraries> SetLibraries(std::unique_ptr<SystemLibraries> libraries) {
    std::lock_guard<std::mutex> guard(g_mutex);
    // Ownership passes to the caller. The result is null if Libraries() has not yet built an
    // object; installing that null later makes the next Libraries() call start a new emulation
    // with no references.
    std::unique_ptr<SystemLibraries> previous = std::move(g_libraries);
    g_libraries = std::move(libraries);
    return previous;
}

} // namespace platform
