#pragma once
// A file inside a FAT partition that the engine reads itself (no drive letter, quarantined, or
// opened with JTF_NEVER_HOST). It binds itself to the partition's FAT file system through the
// factory and holds the partition locked while bound.

#include "engine/files/FileBase.h"
#include "engine/fs/PartitionFiles.h"

#include <cstdint>
#include <memory>
#include <string>

class FAT_FILESYSTEM;
class FAT_OPEN_FILE;

class JTFAT_FILE : public FILE_BASE {
public:
    JTFAT_FILE();
    ~JTFAT_FILE() override;

    std::uint32_t Init(const char* path, std::uint32_t flags, PARTITION_INFO* pi,
                       const char* stream) override;
    std::uint32_t Open() override;
    // Binding is counted: each call needs one UnInitFileSystem.
    std::uint32_t InitFileSystem() override;
    std::uint32_t UnInitFileSystem() override;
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

    bool IsBound() const { return bindCount_ != 0; }
    std::uint8_t BindCount() const { return bindCount_; }

protected:
    // The resolved path after the drive letter, without its leading '\'.
    std::string VolumePath() const;
    // Opens the file for reading when it is not open; opened tells whether it did.
    std::uint32_t OpenForQuery(bool* opened);
    void CloseQuery(bool opened);
    FAT_OPEN_FILE* OpenEntry() const { return file_.get(); }

private:
    FAT_FILESYSTEM* fs_ = nullptr;
    std::unique_ptr<FAT_OPEN_FILE> file_;
    PARTITION_FILE_LOCK lock_;
    std::uint8_t bindCount_ = 0;
    PARTITION_FILE_SEARCH search_;
};
