/*
 * Declares the engine file class that works through host handles, and the translation from Win32
 * errors to engine results that its calls share. Callers go through the FILE_BASE interface: a
 * path is resolved first, then Open makes the handle that the data calls need, and Close gives it
 * up. Attribute changes made in between are held in the object and applied at closing.
 */
#pragma once
// An engine file that the host serves: drives with a Windows letter, floppies, removable,
// remote and CD-ROM drives, and any path before the engine has read the disks.

#include "engine/files/FileBase.h"
#include "platform/HostFs.h"

// One object can hold an open file and a directory search at the same time, each with its own
// handle; the destructor releases both.
class WIN32_FILE : public FILE_BASE {
public:
    WIN32_FILE() = default;
    ~WIN32_FILE() override;

    std::uint32_t Open() override;
    std::uint32_t Close(std::uint32_t closeFlags, std::uint8_t** outBuffer) override;
    std::uint32_t Delete() override;
    std::uint32_t Read(void* buffer, std::uint32_t count, std::uint32_t* done) override;
    std::uint32_t Write(const void* buffer, std::uint32_t count, std::uint32_t* done) override;
    std::uint32_t Seek(std::uint32_t low, std::uint32_t high, std::uint32_t origin) override;
    std::uint32_t Tell(std::uint64_t* position) override;
    std::uint32_t Size(std::uint64_t* size) override;
    std::uint32_t SetSize(std::uint32_t low, std::uint32_t high) override;
    std::uint32_t GetAttributes(std::uint32_t* attributes) override;
    std::uint32_t SetAttributes(std::uint32_t attributes) override;
    std::uint32_t GetDateTime(std::uint64_t* creation, std::uint64_t* access, std::uint64_t* write,
                              std::uint64_t* change) override;
    std::uint32_t SetDateTime(std::uint32_t creationLow, std::uint32_t creationHigh,
                              std::uint32_t accessLow, std::uint32_t accessHigh,
                              std::uint32_t writeLow, std::uint32_t writeHigh,
                              std::uint32_t changeLow, std::uint32_t changeHigh) override;
    std::uint32_t GetShortName(char* buffer) override;
    std::uint32_t SetShortName(const char* shortName) override;
    std::uint32_t Rename(const char* newPath, const char* newShortName,
                         char* resultShortName) override;
    std::uint32_t IsDirectory() override;
    std::uint32_t CreateDir() override;
    std::uint32_t RemoveDir() override;
    std::uint32_t FSFindFirst(const char* pattern, JT_FIND_DATA* data) override;
    std::uint32_t FSFindNext(JT_FIND_DATA* data) override;
    void FSFindClose() override;

    // False again after Close, even when the host reported a failure in closing.
    bool IsOpen() const { return handle_ != nullptr; }

private:
    // One attempt to open; the flag allows a single retry with blocking attributes cleared.
    std::uint32_t OpenOnce(bool mayClearAttributes);
    void FillFindData(const platform::WIN32_FIND_DATAA& found, JT_FIND_DATA* data);

    // Null while no file is open. The path calls then go straight to the host or open a handle of
    // their own.
    platform::HANDLE handle_ = nullptr;
    std::uint32_t access_ = 0;
    std::uint32_t share_ = 0;
    std::uint32_t disposition_ = 0;
    // Null while no search is running.
    platform::HANDLE find_ = nullptr;
    // While true, heldAttributes_ is the value GetAttributes reports and the one the file gets
    // when it is closed or destroyed.
    bool holdAttributes_ = false;
    std::uint32_t heldAttributes_ = 0;
};

// The engine result for a Win32 error. Operations differ in which errors they name.
enum class Win32Op { Open, Generic, Rename, CreateDir, RemoveDir };
// otherwise is returned for errors that have no result of their own under op, so each caller
// passes its general failure code.
std::uint32_t TranslateWin32Error(std::uint32_t error, Win32Op op, std::uint32_t otherwise);
