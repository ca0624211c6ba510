#pragma once
// The explorer's host-file class: an engine file over a buffered C stream on the host path that
// the drive map gives, with the explorer build's open modes, seek origins and result codes.

#include "engine/files/FileBase.h"
#include "platform/HostFs.h"

#include <cstdio>
#include <string>

// Seek origins of this build.
enum : std::uint32_t {
    DOS_SEEK_CURRENT = 0x10000,
    DOS_SEEK_BEGIN = 0x20000,
    DOS_SEEK_END = 0x40000,
};
// Open flags kept after a host open.
enum : std::uint32_t {
    DOS_STATE_READ_ONLY = 0x100000,
    DOS_STATE_READ_WRITE = 0x200000,
};
// Mode bit that keeps a file away from the host in this build.
inline constexpr std::uint32_t DOS_NEVER_HOST = 0x80;

// The run-time error numbers the class tells apart, as the Windows C run time numbers them.
inline constexpr int kErrnoNotFound = 2;
inline constexpr int kErrnoAccess = 5;
inline constexpr int kErrnoExists = 35;
inline constexpr int kErrnoNotEmpty = 48;
// The run-time number for a Win32 error of the host's file calls (0 for none of the above).
int DosErrnoOf(std::uint32_t win32Error);

class DOS_FILE : public FILE_BASE {
public:
    DOS_FILE() = default;
    ~DOS_FILE() override;

    std::uint32_t Open() override;
    // Closes the stream: 303 when closing fails.
    std::uint32_t Close(std::uint32_t closeFlags, std::uint8_t** outBuffer) override;
    // 504 missing, 25 refused, 4 a folder with content, else 2.
    std::uint32_t Delete() override;
    // Reading at the end answers 0 with a count of 0; a stream error 304.
    std::uint32_t Read(void* buffer, std::uint32_t count, std::uint32_t* done) override;
    // Needs the read/write state: else 4; a short write 306.
    std::uint32_t Write(const void* buffer, std::uint32_t count, std::uint32_t* done) override;
    // Origins DOS_SEEK_*, else 4; an offset above 32 bits or a failing seek 308.
    std::uint32_t Seek(std::uint32_t low, std::uint32_t high, std::uint32_t origin) override;
    std::uint32_t Tell(std::uint64_t* position) override;
    // 310 when a step fails (the size reads all ones then).
    std::uint32_t Size(std::uint64_t* size) override;
    // Sets the size of the open file: 310 when that fails or no file is open.
    std::uint32_t SetSize(std::uint32_t low, std::uint32_t high) override;
    std::uint32_t GetAttributes(std::uint32_t* attributes) override;
    std::uint32_t SetAttributes(std::uint32_t attributes) override;
    // Outputs without a value read all ones; 316 when the file cannot be read.
    std::uint32_t GetDateTime(std::uint64_t* creation, std::uint64_t* access, std::uint64_t* write,
                              std::uint64_t* reserved) override;
    std::uint32_t SetDateTime(std::uint32_t creationLow, std::uint32_t creationHigh,
                              std::uint32_t accessLow, std::uint32_t accessHigh,
                              std::uint32_t writeLow, std::uint32_t writeHigh,
                              std::uint32_t reservedLow, std::uint32_t reservedHigh) override;
    // 503 missing parent, 300 refused or existing, else 2.
    std::uint32_t CreateDir() override;
    std::uint32_t RemoveDir() override;
    std::uint32_t FSFindFirst(const char* pattern, JT_FIND_DATA* data) override;
    std::uint32_t FSFindNext(JT_FIND_DATA* data) override;
    void FSFindClose() override;

    bool IsOpen() const { return stream_ != nullptr; }

private:
    std::uint32_t TellInto(std::uint64_t* position);
    void Fill(const platform::WIN32_FIND_DATAA& found, JT_FIND_DATA* data);

    std::FILE* stream_ = nullptr;
    std::string hostPath_;
    platform::HANDLE find_ = nullptr;
    std::string findDirectory_;
};

// Engine attributes from host attributes and back: read-only, hidden, system, folder, archive.
std::uint32_t DosConvertAttributes(std::uint32_t attributes);
