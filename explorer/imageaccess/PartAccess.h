#pragma once
// One partition of an opened image as the engine's file systems see it: a partition record of
// its own, read through the sector redirection, with the file system opened on it, the listing
// of one folder and the partition's used-block bitmap. The two image formats derive from it.

#include "engine/fs/DirList.h"
#include "engine/fs/StateMap.h"
#include "explorer/imageaccess/ImageAccessInterfaces.h"

#include <cstdint>
#include <memory>
#include <new>
#include <string>

struct PARTITION_INFO;
class FILESYSTEM;
class IndexFileStream;

class JTIPART_ACCESS {
public:
    JTIPART_ACCESS(PartStore* store, PARTACCESS_UI_CALLBACK* ui);
    virtual ~JTIPART_ACCESS();
    JTIPART_ACCESS(const JTIPART_ACCESS&) = delete;
    JTIPART_ACCESS& operator=(const JTIPART_ACCESS&) = delete;

    virtual std::uint32_t Open(const char* indexPath) = 0;
    // Partition-relative 512-byte sectors.
    virtual std::uint32_t ReadSectors(std::uint32_t first, void* buffer, std::uint32_t count) = 0;
    virtual std::uint32_t ReadIndexFile(const char* path) = 0;
    virtual std::uint32_t WriteIndexFile(const char* path) = 0;
    virtual bool HasIndexFile(const char* path) = 0;
    virtual std::uint32_t ReadIndexFileHeader(IndexFileStream* file, std::uint32_t* offset) = 0;
    virtual void PrepareListing() = 0;
    virtual std::uint32_t LoadUsedBitmap() = 0;

    // Makes `path` the listed folder, opening the file system first when needed: 0, 47 for a
    // kind without a file system here, or the file system's code.
    std::uint32_t ChangeDirectory(const char* path);
    // Entry n of the listed folder; 504 beyond its end (times 0, name empty).
    std::uint32_t GetDirectoryEntry(std::uint32_t n, char* name, std::uint32_t nameLength,
                                    std::uint32_t* attributes, std::uint64_t* modified,
                                    std::uint64_t* size, std::uint64_t* second,
                                    std::uint64_t* third);
    // Opens the file system of the record's kind when none is: 0, 47 or its code.
    std::uint32_t OpenPartitionFileSystem();
    // Gives the file system back (and with it its partition handle); the listing stays.
    void CloseFileSystems();
    // The access's partition number and the image's record of the store's selected partition.
    void Bind(std::uint32_t slot, std::uint32_t* selected) {
        slot_ = slot;
        selected_ = selected;
    }
    // Selects this partition and its data stream in the store again when another partition of
    // the image was selected since; makes the access current.
    std::uint32_t Reselect();

    PARTITION_INFO* Pi() const { return pi_; }
    FILESYSTEM* Fat() const { return fat_; }
    FILESYSTEM* Ntfs() const { return ntfs_; }
    FILESYSTEM* Ext2() const { return ext2_; }
    bool CacheFill() const { return cacheFill_; }
    void SetCacheFill(bool on) { cacheFill_ = on; }
    // Open file handles that borrow this access's file system.
    void Lend() { ++lent_; }
    void GiveBack() { --lent_; }
    bool Lending() const { return lent_ != 0; }
    std::uint32_t BlockCount() const { return blockCount_; }
    std::uint32_t LastUsedBlock() const { return lastUsedBlock_; }
    STATE_MAP* UsedBitmap() const { return usedBitmap_.get(); }

protected:
    PartStore* store_;
    PARTACCESS_UI_CALLBACK* ui_;
    std::unique_ptr<STATE_MAP> usedBitmap_;
    PARTITION_INFO* pi_ = nullptr;
    FILESYSTEM* fat_ = nullptr;
    FILESYSTEM* ntfs_ = nullptr;
    FILESYSTEM* ext2_ = nullptr;
    std::unique_ptr<DIRLIST> dirList_;
    std::string listedFolder_;
    std::uint32_t indexShift_ = 0;
    std::uint32_t indexMask_ = 0;
    std::uint32_t filledEntries_ = 0;
    std::uint32_t blockCount_ = 0;
    std::uint32_t sectorsPerBlock_ = 0;
    std::uint32_t bytesPerSector_ = 0;
    std::uint32_t lastUsedBlock_ = 0;
    std::uint32_t blockSize_ = 0;
    bool cacheFill_ = false;
    std::uint32_t lent_ = 0;
    std::uint32_t slot_ = 0;
    std::uint32_t* selected_ = nullptr;
};

// A used-block bitmap of `blocks` bits from `read(buffer, bytes, &got)`, which must deliver
// exactly (blocks + 7) / 8 bytes: 1802 otherwise, 3 without memory, or read's code.
template <typename Read>
std::uint32_t LoadBlockBitmap(std::uint32_t blocks, Read read, std::unique_ptr<STATE_MAP>* out) {
    auto map = std::unique_ptr<STATE_MAP>(new (std::nothrow) STATE_MAP);
    if (!map)
        return 3;
    if (std::uint32_t r = map->Create(blocks, false))
        return r;
    std::uint32_t bytes = static_cast<std::uint32_t>((std::uint64_t{blocks} + 7) / 8);
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[bytes]);
    if (!buffer)
        return 3;
    std::uint32_t got = 0;
    if (std::uint32_t r = read(buffer.get(), bytes, &got))
        return r;
    if (got != bytes)
        return kImgBadImage;
    if (std::uint32_t r = map->StoreBits(buffer.get(), bytes))
        return r;
    *out = std::move(map);
    return 0;
}

// The position of block `b` in a stream of the used blocks' data, through a sparse index of one
// entry per 2^shift blocks whose entries up to *filled are known; entries on the way are filled.
std::uint64_t UsedBlockPosition(STATE_MAP& used, std::uint64_t* entries, std::uint32_t capacity,
                                std::uint32_t shift, std::uint32_t* filled, std::uint32_t blockSize,
                                std::uint32_t b);

// The pseudo disk of every image partition record: only its reads go to the current partition
// access.
struct DI* ImageDisk();
// A partition record for an image partition of `sectors` sectors of file-system kind `kind`;
// none without memory. Release with FreeImagePi.
PARTITION_INFO* NewImagePi(std::uint32_t sectors, std::uint8_t kind);
void FreeImagePi(PARTITION_INFO*& pi);
