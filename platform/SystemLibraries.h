#pragma once
// Libraries that a program loads at run time instead of linking them, as the NT build loads
// ntdll: GetSystemDirectoryA, LoadLibraryA, GetProcAddress and FreeLibrary over one small
// table of operations. The emulation knows one library, "<system folder>\ntdll.dll" on the NT
// family, and hands out its eight routines (NtRoutines.h) over the disk interface and the 1252
// table. A test installs LibraryDouble with ScopedLibraries to fail a step.
// Failures set the thread's last error (platform/Win32Error.h).

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

using HMODULE = void*;
// A routine's address as GetProcAddress returns it; the caller casts it to the routine's type.
using FARPROC = void (*)();

inline constexpr std::uint32_t ERROR_MOD_NOT_FOUND = 126;

class SystemLibraries {
public:
    virtual ~SystemLibraries() = default;
    // The system folder ("C:\WINDOWS\SYSTEM32" on NT, "...\SYSTEM" on 9x) into buffer; its
    // length, or the size needed (with the terminator) when the buffer is too small.
    virtual std::uint32_t GetSystemDirectoryA(char* buffer, std::uint32_t size) = 0;
    virtual HMODULE LoadLibraryA(const char* path) = 0;
    virtual FARPROC GetProcAddress(HMODULE module, const char* name) = 0;
    virtual bool FreeLibrary(HMODULE module) = 0;
    // The Win32 error of the calling thread's last failed call here.
    std::uint32_t GetLastError() const;
};

// The emulation over the machine profile.
class EmulatedLibraries : public SystemLibraries {
public:
    std::uint32_t GetSystemDirectoryA(char* buffer, std::uint32_t size) override;
    HMODULE LoadLibraryA(const char* path) override;
    FARPROC GetProcAddress(HMODULE module, const char* name) override;
    bool FreeLibrary(HMODULE module) override;
    // References taken and not given back.
    int References() const { return references_; }

private:
    int references_ = 0;
};

// The emulation with a step to fail: each failing call answers its failure value and sets the
// Win32 error given.
class LibraryDouble : public EmulatedLibraries {
public:
    void FailSystemDirectory(std::uint32_t error) { systemDirectoryError_ = error; }
    void FailLoadLibrary(std::uint32_t error) { loadError_ = error; }
    // The lookup of this routine name fails.
    void FailProc(const std::string& name, std::uint32_t error) {
        procName_ = name;
        procError_ = error;
    }
    int Loads() const { return loads_; }
    int Frees() const { return frees_; }

    std::uint32_t GetSystemDirectoryA(char* buffer, std::uint32_t size) override;
    HMODULE LoadLibraryA(const char* path) override;
    FARPROC GetProcAddress(HMODULE module, const char* name) override;
    bool FreeLibrary(HMODULE module) override;

private:
    std::uint32_t systemDirectoryError_ = 0;
    std::uint32_t loadError_ = 0;
    std::string procName_;
    std::uint32_t procError_ = 0;
    int loads_ = 0;
    int frees_ = 0;
};

// The process's libraries.
SystemLibraries& Libraries();
// Replaces them (null restores the emulation); returns the previous object.
std::unique_ptr<SystemLibraries> SetLibraries(std::unique_ptr<SystemLibraries> libraries);

class ScopedLibraries {
public:
    explicit ScopedLibraries(std::unique_ptr<SystemLibraries> libraries)
        : previous_(SetLibraries(std::move(libraries))) {}
    ~ScopedLibraries() { SetLibraries(std::move(previous_)); }
    ScopedLibraries(const ScopedLibraries&) = delete;
    ScopedLibraries& operator=(const ScopedLibraries&) = delete;

private:
    std::unique_ptr<SystemLibraries> previous_;
};

} // namespace platform
