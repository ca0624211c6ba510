#pragma once
// The console's own FAT12/16/32 code over a Volume, and the FileSystem and File interfaces
// through which the volume registry calls it.

#include "mountsh/Volume.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace mountsh {

// The directory entry of a file or folder, with where it lives.
struct DirRecord {
    std::uint8_t entry[32] = {};
    std::uint32_t dirCluster = 0; // 0: the fixed root region of FAT12/16
    std::uint16_t index = 0;
    std::uint32_t dirFirst = 0; // first cluster of the directory (0: the fixed root region)
};

struct FindRecord {
    std::string pattern;       // "*" matches everything, else an 11-byte short name
    std::uint32_t cluster = 1; // 0: fixed root region, 1: none
    std::uint32_t index = 0;
    std::uint32_t filter = 0;
    std::uint32_t steps = 0; // clusters walked, bounds a looping chain
    std::uint8_t attributes = 0;
    std::uint32_t time = 0;
    std::uint32_t date = 0;
    std::uint32_t size = 0;
    char name[13] = {};
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual int Mount() = 0;
    virtual int FindFirst(const char* path, FindRecord* record, std::uint32_t filter) = 0;
    virtual int FindNext(FindRecord* record) = 0;
    virtual void FindClose(FindRecord* record) = 0;
    virtual int GetKind() = 0;
    virtual const char* GetVolumeLabel() = 0;
    virtual int MakeDirectory(const char* path) = 0;
    virtual int RemoveDirectory(const char* path) = 0;
    virtual int Format(int typeCode, const std::uint8_t* bootSector) = 0;
};

class File {
public:
    virtual ~File() = default;
    virtual int Open(const char* path, std::uint32_t flags) = 0;
    virtual std::int32_t Read(void* buffer, std::uint32_t length) = 0;
    virtual std::int32_t Write(const void* buffer, std::uint32_t length) = 0;
    virtual std::int32_t Tell() = 0;
    virtual std::int32_t Seek(std::int32_t offset, int origin) = 0;
    virtual int SetSize(std::uint32_t size) = 0;
    virtual std::uint32_t GetSize() = 0;
    virtual bool IsAtEnd() = 0;
    virtual int GetTime(std::uint8_t out[4]) = 0;
    virtual int SetTime(const std::uint8_t in[4]) = 0;
    virtual int SetAttributes(std::uint8_t attributes) = 0;
    virtual int GetAttributes(std::uint8_t* attributes) = 0;
    virtual int Rename(const char* newName) = 0;
    virtual int Delete() = 0;
    virtual int Touch() = 0;
    virtual FileSystem* Owner() = 0;
    virtual const std::string& Path() = 0;
};

// Open flags of File::Open.
enum : std::uint32_t {
    kOpenRead = 0x1,
    kOpenReadWrite = 0x4,
    kOpenCreate = 0x100,
};

// FAT entry values as every FAT type reads them.
constexpr std::uint32_t kFatBad = 0xFFFFFFF7;
constexpr std::uint32_t kFatEnd = 0xFFFFFFFF;

class FatFile;

class FatFileSystem : public FileSystem {
public:
    explicit FatFileSystem(Volume* volume);
    ~FatFileSystem() override;
    FatFileSystem(const FatFileSystem&) = delete;
    FatFileSystem& operator=(const FatFileSystem&) = delete;

    int Mount() override;
    int FindFirst(const char* path, FindRecord* record, std::uint32_t filter) override;
    int FindNext(FindRecord* record) override;
    void FindClose(FindRecord* record) override;
    int GetKind() override { return 1; }
    const char* GetVolumeLabel() override;
    int MakeDirectory(const char* path) override;
    int RemoveDirectory(const char* path) override;
    int Format(int typeCode, const std::uint8_t* bootSector) override;

    bool IsMounted() const { return mounted_; }
    // After Mount: why the image is not a usable volume (null when mounted).
    const char* MountProblem() const { return problem_; }
    // After Mount: sector 0 is all zeros, an image that only Format can use.
    bool IsBlank() const { return blank_; }
    bool IsReadOnly() const { return volume_->IsReadOnly(); }
    int FatType() const { return fatType_; }
    std::uint32_t ClusterLimit() const { return clusterLimit_; }
    std::uint32_t BytesPerCluster() const { return bytesPerCluster_; }
    std::uint32_t FreeCount() const { return freeCount_; }

    std::uint32_t GetFatEntry(std::uint32_t n);
    int SetFatEntry(std::uint32_t n, std::uint32_t value);
    int FreeChain(std::uint32_t first);
    std::uint32_t FindFreeCluster(std::uint32_t start);
    int ReadCluster(std::uint32_t n, std::uint8_t* buffer);
    // count adjacent clusters of file contents from first, in one read of the volume; with
    // bytes, only their first bytes.
    int ReadClusters(std::uint32_t first, std::uint32_t count, std::uint8_t* buffer,
                     std::uint32_t bytes = 0);
    std::uint32_t MaxClustersPerRead() const {
        return sectorsPerCluster_ ? std::max(1u, 0xFFFFu / sectorsPerCluster_) : 1;
    }
    int WriteCluster(std::uint32_t n, const std::uint8_t* buffer);
    static void ToShortName(const char* component, char out[11]);
    static void ShortNameToText(const std::uint8_t* name, char out[13]);
    int FindDirEntry(const char* path, DirRecord* record);
    int CreateEntry(const char* path, DirRecord* record);
    int WriteEntry(const DirRecord& record);
    // Marks the entry deleted, and with it the long-name parts that belong to it.
    int MarkDeleted(DirRecord* record);
    // Writes the cached FAT sectors to every FAT copy.
    int FlushFat();

    std::uint8_t* ClusterBuffer() { return clusterBuffer_.data(); }

private:
    friend class FatFile;
    int LoadFatSector(std::uint32_t sector);
    // Every write of the volume goes through here, so that unmount knows of a change.
    int WriteSectors(std::uint32_t first, std::uint32_t count, const void* buffer);
    // True (with the write-protect error) on a read-only volume.
    bool RefuseReadOnly();
    int DeleteLongNameParts(const DirRecord& record, std::uint8_t checksum);
    int ReadRoot();
    int WriteRoot();
    // The cluster of a directory entry's first cluster (0 stands for the root).
    std::uint32_t DirStart(std::uint32_t cluster) const;
    int FindInDirectory(std::uint32_t dirCluster, const char name[11], DirRecord* record);
    int LocateDirectory(const char* path, std::size_t length, std::uint32_t* cluster);
    bool IsEnd(std::uint32_t value) const { return value < 2 || value >= clusterLimit_; }
    int NextFind(FindRecord* record, bool first);
    bool Qualifies(const FindRecord& record, const std::uint8_t* entry, bool inRoot) const;
    void FillFind(FindRecord* record, const std::uint8_t* entry) const;

    Volume* volume_;
    bool mounted_ = false;
    int fatType_ = 0; // 0 FAT12, 1 FAT16, 2 FAT32
    std::uint32_t firstFatSector_ = 0;
    std::uint32_t numberOfFats_ = 0;
    std::uint32_t sectorsPerFat_ = 0;
    std::uint32_t rootDirSector_ = 0;
    std::uint32_t rootCluster_ = 0;
    std::uint32_t rootEntries_ = 0;
    std::uint32_t rootDirSectors_ = 0;
    std::uint32_t firstDataSector_ = 0;
    std::uint32_t sectorsPerCluster_ = 0;
    std::uint32_t bytesPerCluster_ = 0;
    std::uint32_t entrySize_ = 2;
    std::uint32_t entriesPerFatSector_ = 256;
    std::uint32_t clusterLimit_ = 0;
    std::uint32_t entriesPerCluster_ = 0;
    std::uint32_t freeCount_ = 0;
    bool freeKnown_ = false;
    std::uint32_t nextFree_ = 0;
    std::uint32_t totalSectors_ = 0;
    std::int64_t cachedSector_ = -1;
    std::uint8_t fatCache_[1024] = {};
    bool fatDirty_ = false;
    bool changed_ = false;
    bool blank_ = false;
    const char* problem_ = nullptr;
    std::string truncatedText_;
    std::uint8_t bootSector_[512] = {};
    std::vector<std::uint8_t> clusterBuffer_;
    // The folder part of the path FindDirEntry last walked, its cluster (0: the root) and the
    // volume's kept-reads epoch it holds for (0: none).
    std::string lastFolder_;
    std::uint32_t lastFolderCluster_ = 0;
    std::uint64_t lastFolderEpoch_ = 0;
    std::vector<std::uint8_t> rootBuffer_;
    char label_[12] = {};
};

class FatFile : public File {
public:
    explicit FatFile(FatFileSystem* fs) : fs_(fs) {}
    int Open(const char* path, std::uint32_t flags) override;
    std::int32_t Read(void* buffer, std::uint32_t length) override;
    std::int32_t Write(const void* buffer, std::uint32_t length) override;
    std::int32_t Tell() override { return position_; }
    std::int32_t Seek(std::int32_t offset, int origin) override;
    int SetSize(std::uint32_t size) override;
    std::uint32_t GetSize() override;
    bool IsAtEnd() override { return static_cast<std::uint32_t>(position_) == GetSize(); }
    int GetTime(std::uint8_t out[4]) override;
    int SetTime(const std::uint8_t in[4]) override;
    int SetAttributes(std::uint8_t attributes) override;
    int GetAttributes(std::uint8_t* attributes) override;
    int Rename(const char* newName) override;
    int Delete() override;
    int Touch() override;
    FileSystem* Owner() override { return fs_; }
    const std::string& Path() override { return path_; }

private:
    std::uint32_t FirstCluster() const;
    void SetFirstCluster(std::uint32_t cluster);
    bool Writable() const;
    // Length and last cluster of the chain, counted once; only this file changes its chain.
    int CountChain();
    // Links clusters up to size. With partial, a full volume ends the growth where it stands
    // (result 1, size cut to the clusters); otherwise the new clusters go back (result -1).
    int Grow(std::uint32_t size, bool partial);

    FatFileSystem* fs_;
    std::string path_;
    std::uint32_t flags_ = 0;
    std::int32_t position_ = 0;
    std::uint32_t current_ = 0;
    std::uint64_t currentIndex_ = 0; // chain index of current_
    bool chainKnown_ = false;
    std::uint64_t chainCount_ = 0;
    std::uint32_t chainLast_ = 0;
    DirRecord record_;
};

// Local date and time in FAT form (date, time).
void FatNow(std::uint16_t* date, std::uint16_t* time);

} // namespace mountsh
