#pragma once
// A file inside an NTFS partition that the engine reads itself (no drive letter, quarantined, or
// opened with JTF_NEVER_HOST). It binds itself to the partition's NTFS file system through the
// factory, holds the partition locked while bound, and looks its path up once: the record
// numbers found serve every later operation of the object, a rename included.

#include "engine/files/FileBase.h"
#include "engine/fs/PartitionFiles.h"

#include <cstdint>
#include <string>

class NTFS_FILESYSTEM;
struct NTFS_OPEN_FILE;

class JTNTFS_FILE : public FILE_BASE {
public:
    static constexpr std::uint32_t kNoRecord = 0xFFFFFFFFu;

    JTNTFS_FILE();
    ~JTNTFS_FILE() override;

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
    std::uint32_t Record() const { return frs_; }
    std::uint32_t ParentRecord() const { return parent_; }

protected:
    // The resolved path after the drive letter, without its leading '\'.
    std::string VolumePath() const;
    // FindFile once; 0 when the record numbers are known.
    std::uint32_t LookUp();
    NTFS_FILESYSTEM* Volume() const { return fs_; }
    bool HasOpenFile() const { return file_ != nullptr; }

private:
    // Binds and looks up for the operation, which then works on the record; its result.
    template <class Operation> std::uint32_t OnRecord(Operation operation);
    // byPath: the modes that open an existing path (a folder gives 505, as by path).
    std::uint32_t OpenRecord(std::uint32_t state, bool atEnd, bool byPath);
    std::uint32_t CreateMissing(std::uint32_t mode, bool existingIsError);

    NTFS_FILESYSTEM* fs_ = nullptr;
    std::uint32_t frs_ = kNoRecord;
    std::uint32_t parent_ = kNoRecord;
    NTFS_OPEN_FILE* file_ = nullptr;
    PARTITION_FILE_LOCK lock_;
    std::uint8_t bindCount_ = 0;
    PARTITION_FILE_SEARCH search_;
};
