// The shared half of the partition accesses: the partition record, the file system on it and
// the listing of one folder.

#include "explorer/imageaccess/PartAccess.h"

#include "engine/disk/DiskRecords.h"
#include "engine/fs/FileSystem.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/services/EngineMemory.h"
#include "engine/services/FileTimes.h"
#include "explorer/imageaccess/ChunkPool.h"
#include "explorer/imageaccess/SectorRedirect.h"

#include <algorithm>
#include <cstring>

namespace {

// Gives the engine's file systems a partition record for an image partition and lists folders
// through them. ChangeDirectory opens the file system that fits the record's kind, lists one
// folder into dirList_ and remembers its path; GetDirectoryEntry then reads single entries from
// that list. Accesses of one image share the store's selected partition, so Reselect switches it
// back and makes this access the current one for redirected reads. UsedBlockPosition turns block
// numbers into stream positions.
constexpr std::uint32_t kNameKept = 260;

// A stamp as a local time, converted to UTC.
std::uint64_t StampTime(const DIR_DATE& date, const DIR_TIME& time) {
    return DateTimeToFileTime(date, time);
}

} // namespace

// One static disk record serves all image partitions; it is filled on the first call and callers
// get a pointer they must not free.
DI* ImageDisk() {
    static DI disk;
    static bool made = false;
    if (!made) {
        disk.ulFlags = DI_JTI;
        disk.usDiskNumber = 0xFFFF;
        disk.usHeads = disk.usBiosHeads = 255;
        disk.usSectorsPerTrack = disk.usBiosSectorsPerTrack = 63;
        disk.ulTotalSectors = disk.ulUsableSectors = disk.ulChsLimitSectors = 0xFFFFFFFFu;
        made = true;
    }
    return &disk;
}

PARTITION_INFO* NewImagePi(std::uint32_t sectors, std::uint8_t kind) {
    void* block = nullptr;
    if (jtGetMemory(sizeof(PARTITION_INFO), &block) != 0)
        return nullptr;
    auto* pi = static_cast<PARTITION_INFO*>(block);
    ResetPi(pi);
    pi->pDi = ImageDisk();
    pi->ulFlags = PI_LOCKED | PI_QUARANTINED | PI_VALID;
    // The record starts at sector 0, so sector numbers reaching the access are relative to the
    // partition.
    pi->StartSect = 0;
    pi->NumSects = sectors;
    pi->ulFsSects = sectors;
    pi->ulMaxSects = sectors;
    pi->ucFsKind = kind;
    pi->DriveLetter = '*';
    pi->usBytesPerSect = 512;
    pi->sSectScale = 1;
    pi->ulTableSect = kNoTableSector;
    return pi;
}

// The caller's pointer is cleared, so a second call does nothing.
void FreeImagePi(PARTITION_INFO*& pi) {
    if (pi != nullptr)
        ReleasePi(pi, true);
    pi = nullptr;
}

// Adds blockSize for each used block in front of b. entries[0] up to entries[*filled] must be
// valid beforehand, and b itself need not be a used block.
std::uint64_t UsedBlockPosition(STATE_MAP& used, std::uint64_t* entries, std::uint32_t capacity,
                                std::uint32_t shift, std::uint32_t* filled, std::uint32_t blockSize,
                                std::uint32_t b) {
    const std::uint32_t mask = (1u << shift) - 1;
    std::uint32_t slot = b >> shift;
    std::uint64_t p;
    // With shift 2, blocks 0, 1, 3, 4 and 8 used, 4096-byte blocks and nothing filled past entry
    // 0, b = 9 walks from block 0: it stores 12288 for block 4 and 16384 for block 8, then returns
    // 20480. The capacity test keeps the walk from writing behind the array; blocks past the last
    // entry are counted from there each time.
    if (slot > *filled) {
        p = entries[*filled];
        std::uint32_t j = *filled << shift;
        while (j < b) {
            if (used.IsSet(j))
                p += blockSize;
            ++j;
            if ((j & mask) == 0 && (j >> shift) < capacity) {
                *filled = j >> shift;
                entries[*filled] = p;
            }
        }
    } else {
        p = entries[slot];
        for (std::uint32_t j = slot << shift; j < b; ++j)
            if (used.IsSet(j))
                p += blockSize;
    }
    return p;
}

JTIPART_ACCESS::JTIPART_ACCESS(PartStore* store, PARTACCESS_UI_CALLBACK* ui)
    : store_(store), ui_(ui) {
    if (store_ != nullptr)
        store_->AddRef();
}

JTIPART_ACCESS::~JTIPART_ACCESS() {
    // Redirected reads must stop reaching this object before its parts go. The derived part is
    // already destroyed here, so a class whose partition record dies with it has to close the file
    // systems in its own destructor.
    ForgetPartitionAccess(this);
    CloseFileSystems();
    dirList_.reset();
    usedBitmap_.reset();
    if (store_ != nullptr)
        store_->Release();
}

void JTIPART_ACCESS::CloseFileSystems() {
    CloseFileSystem(fat_);
    CloseFileSystem(ntfs_);
    CloseFileSystem(ext2_);
}

std::uint32_t JTIPART_ACCESS::Reselect() {
    // The selection is shared through selected_, so an access that still holds it skips the costly
    // part. Without a Bind there is no record to compare and the access just becomes current.
    if (selected_ != nullptr && *selected_ != slot_) {
        // The store's stream is about to move, so no cached chunk may still count as the one the
        // stream stands behind.
        TickChunkClock();
        if (std::uint32_t r = store_->SelectPartition(slot_))
            return r;
        *selected_ = slot_;
        if (std::uint32_t r = LoadUsedBitmap())
            return r;
        if (std::uint32_t r = store_->OpenUdata(nullptr))
            return r;
    }
    SetCurrentPartitionAccess(this);
    return 0;
}

std::uint32_t JTIPART_ACCESS::OpenPartitionFileSystem() {
    if (fat_ != nullptr || ntfs_ != nullptr || ext2_ != nullptr)
        return 0;
    if (pi_ == nullptr)
        return kImgBadKind;
    FILESYSTEM** slot = nullptr;
    switch (pi_->ucFsKind) {
    case FSK_FAT:
    case FSK_FAT32:
        slot = &fat_;
        break;
    case FSK_NTFS:
        slot = &ntfs_;
        break;
    case FSK_EXT2:
        slot = &ext2_;
        break;
    default:
        return kImgBadKind;
    }
    FILESYSTEM* fs = nullptr;
    if (std::uint32_t r = OpenFileSystem(pi_, &fs, FS_OPEN_SHARED, pi_->ucFsKind, nullptr))
        return r;
    // The member is set after Init has worked, so a failed attempt leaves it null and can be
    // repeated.
    if (std::uint32_t r = fs->Init()) {
        CloseFileSystem(fs);
        return r;
    }
    *slot = fs;
    return 0;
}

std::uint32_t JTIPART_ACCESS::ChangeDirectory(const char* path) {
    std::string folder = path != nullptr ? path : "";
    // One trailing backslash is dropped, so "\DOCS\" and "\DOCS" name the same listing; a lone "\"
    // stays as it is.
    if (folder.size() > 1 && folder.back() == '\\')
        folder.pop_back();
    // The comparison is exact, including case. An empty path does not take this shortcut and is
    // listed again on each call.
    if (!listedFolder_.empty() && folder == listedFolder_ && dirList_)
        return 0;
    // When this fails, the previous listing and its folder name are still in place.
    if (std::uint32_t r = OpenPartitionFileSystem())
        return r;
    listedFolder_ = folder;
    PrepareListing();
    dirList_ = std::make_unique<DIRLIST>();
    dirList_->SetDetailed(true);
    // The flag is on during the listing and then returns to its earlier value, so a caller that
    // had switched it on keeps it.
    bool wasFilling = cacheFill_;
    cacheFill_ = true;
    std::uint32_t r;
    if (fat_ != nullptr)
        r = static_cast<FAT_FILESYSTEM*>(fat_)->ListDirectoryEx(dirList_.get(), folder.c_str(),
                                                                nullptr, nullptr, 1);
    else if (ntfs_ != nullptr)
        r = ntfs_->ListDirectory(dirList_.get(), folder.c_str(), 1);
    else if (ext2_ != nullptr)
        r = ext2_->ListDirectory(dirList_.get(), folder.c_str(), 0);
    else
        r = kImgBadKind;
    cacheFill_ = wasFilling;
    if (r != 0) {
        // Forgetting the folder makes the next call for the same path list again instead of taking
        // the shortcut.
        listedFolder_.clear();
        dirList_.reset();
    }
    return r;
}

// Each output pointer may be null. On failure the times become 0, while attributes and size are
// left untouched.
std::uint32_t JTIPART_ACCESS::GetDirectoryEntry(std::uint32_t n, char* name,
                                                std::uint32_t nameLength, std::uint32_t* attributes,
                                                std::uint64_t* modified, std::uint64_t* size,
                                                std::uint64_t* second, std::uint64_t* third) {
    char entry[kNameKept + 1] = {};
    std::uint32_t attrs = 0;
    std::uint32_t sizeWords[2] = {}; // the list hands out both halves
    DIR_DATE wd{}, cd{}, ad{};
    DIR_TIME wt{}, ct{}, at{};
    std::uint32_t r = kImgNoEntry;
    if (dirList_ && n < dirList_->GetCount())
        r = dirList_->GetEntry(n, entry, sizeof entry, &attrs, sizeWords, &wd, &wt, nullptr, &cd,
                               &ct, &ad, &at);
    if (name != nullptr && nameLength > 0) {
        // A name too long for the caller is cut and still terminated: with nameLength 9, twelve
        // characters become eight and a zero.
        std::size_t k = std::min<std::size_t>(std::strlen(entry), nameLength - 1);
        std::memcpy(name, entry, k);
        name[k] = 0;
    }
    if (r != 0) {
        for (std::uint64_t* t : {modified, second, third})
            if (t != nullptr)
                *t = 0;
        return r == DIRLIST_NO_ENTRY ? kImgNoEntry : r;
    }
    if (attributes != nullptr)
        *attributes = attrs;
    // The low half comes first: words 5 and 1 give 4294967301.
    if (size != nullptr)
        *size = std::uint64_t{sizeWords[1]} << 32 | sizeWords[0];
    if (modified != nullptr)
        *modified = StampTime(wd, wt);
    // A day or month of 0 means there is no such stamp, which is reported as time 0.
    if (second != nullptr)
        *second = cd.day != 0 && cd.month != 0 ? StampTime(cd, ct) : 0;
    if (third != nullptr)
        *third = ad.day != 0 && ad.month != 0 ? StampTime(ad, at) : 0;
    return 0;
}
