#pragma once
// The engine's ext2 file system. All ext2 structures are read and written by libext2fs, which
// reaches the partition only through the engine's own I/O manager (Ext2IoManager.h), so every
// byte goes through the object's partition handle. Volumes are opened only when they use no
// feature beyond directory preallocation, file types in directory entries, sparse super blocks
// and large files; anything else is refused with 510 before anything is written.
//
// Units: the used-block maps have one bit per file-system block (block size / 512 sectors per
// bit); bad-sector lists and file extents are in 512-byte sectors (partition-relative unless
// a function says disk sectors).

#include "engine/fs/FileSystem.h"
#include "engine/services/Progress.h"

#include <cstdint>
#include <ext2fs/ext2fs.h>

// Result codes of this file system besides the library's (see ext2err2jterr).
inline constexpr std::uint32_t kExt2NotOpen = 725;
inline constexpr std::uint32_t kExt2BadDirEntry = 1851;
inline constexpr std::uint32_t kExt2Unsupported = 510;
inline constexpr std::uint32_t kExt2MiscLibraryError = 1100;

class EXT2_FILESYSTEM : public FILESYSTEM {
public:
    explicit EXT2_FILESYSTEM(PARTITION_INFO* pi);
    ~EXT2_FILESYSTEM() override;

    // Opens the volume read-write through the engine's I/O manager; 510 for a feature outside
    // the supported set (the object stays closed and nothing is written), otherwise 0 or the
    // library's failure mapped.
    std::uint32_t Init() override;
    // Init with the library's super-block number and block size (0: its defaults); with create,
    // a new file system made in memory instead (Create), written when UnInit closes it.
    std::uint32_t InitEx(std::uint32_t superBlock, std::uint32_t blockSize, bool create);
    // A new file system over the whole partition: blockSize bytes (0 means 1024; other values
    // round down to a power of two of at least 1024), 5 % of the blocks reserved, everything
    // else the library's choice. An open object is closed first. 1113 for a partition too small.
    std::uint32_t Create(std::uint32_t blockSize);
    // Closes the volume, writing back what the library changed; a failure leaves it open.
    std::uint32_t UnInit() override;
    // Sectors are partition-relative; the blocks holding them (below the block count) join the
    // bad-block inode's list. The blocks should be free: the library marks them used.
    std::uint32_t AddBadSectors(SECT_LIST* list) override;
    std::uint32_t ClearBadSectors() override;
    // A new map the caller owns, one bit per block: blocks the library marks used, without
    // bad blocks, with block 0. 0 and no map while closed.
    std::uint32_t GenerateBitmap(STATE_MAP** map, std::uint32_t flags) override;
    std::uint32_t GenerateBitmaps(STATE_MAP** map, STATE_MAP** second,
                                  std::uint32_t flags) override;
    // Appends the disk sectors of the bad blocks inside the copy window to badSectors (4 when
    // there are some and no list), then GenerateBitmap.
    std::uint32_t GenerateCopyBitmap(STATE_MAP** map, SECT_LIST* badSectors,
                                     PARTITION_INFO* target) override;
    // Disk sectors; 725 while closed. The caller's list is not changed.
    std::uint32_t SetBadSectors(SECT_LIST* list) override;
    std::uint32_t FixHiddenSectors() override;
    // Resizes the volume and its partition to newSize sectors (ext2ResizePartition) with the
    // sector cache on and the caller's runs redirected: oldExtents and newExtents are
    // partition-relative sectors of the blocks the caller moved and where it put them. An open
    // object is closed first (what it holds is written); afterwards it is closed.
    std::uint32_t Resize(std::uint32_t currentSize, std::uint32_t newSize,
                         RESIZE_EXTENT* oldExtents, RESIZE_EXTENT* newExtents) override;
    // Appends the entries of a folder ("\A\B", "A/B"); 725 while closed, 1851 for an entry whose
    // name does not fit its record.
    std::uint32_t ListDirectory(DIRLIST* list, const char* path, std::uint32_t options) override;
    // The sectors of each block of the file, one extent per block; holes get a zeroed block.
    // Null when the file cannot be opened or a block cannot be mapped.
    FILE_EXTENT* GetFileExtents(const char* path) override;
    // The 16-byte volume name, cut to length - 1 characters; 4 without a buffer.
    std::uint32_t GetLabel(void* buffer, std::uint32_t length) override;

    // Opens the file (a final symbolic link followed) for writing into a new holder that
    // CloseFile frees; 725 while closed, 3 without memory.
    std::uint32_t OpenFile(const char* path, ext2_file_t** holder);
    static void CloseFile(ext2_file_t*& holder);
    // The low 32 bits of the file's size.
    static std::uint32_t GetFileSize(ext2_file_t* holder);

    // The library handle (null while closed), sectors per block and block count.
    ext2_filsys Handle() const { return fs_; }
    std::uint32_t SectorsPerBlock() const { return sectorsPerBlock_; }
    std::uint32_t BlockCount() const { return blockCount_; }
    bool IsOpen() const { return (flags_ & kOpen) != 0; }
    // A volume made by Create that UnInit has not written yet.
    bool IsCreated() const { return (flags_ & kCreated) != 0; }
    // A successful resize closed the library handle: the object forgets it and stays open
    // until UnInit, which then only clears the flags.
    void HandleConsumed() { fs_ = nullptr; }
    // The number that names this object's I/O channel ("%08lX").
    std::uint32_t Identity() const { return identity_; }

private:
    static constexpr std::uint32_t kOpen = 0x1;
    static constexpr std::uint32_t kCreated = 0x2;

    // After the library's open or initialise: on failure frees the handle and closes the
    // object (the mapped code); else takes the geometry and sets flags.
    std::uint32_t Opened(errcode_t r, std::uint32_t flags);

    ext2_filsys fs_ = nullptr;
    std::uint32_t sectorsPerBlock_ = 0;
    std::uint32_t blockCount_ = 0;
    std::uint32_t flags_ = 0;
    std::uint32_t identity_ = 0;
};

// Set-up steps of a new file system (Create), each on the library handle; every one first
// places the group tables that are not placed yet (SetupBadBlocks after marking the bad blocks,
// so no table lands on one). 0, a library code or an engine code; map with ext2err2jterr.
// The primary super block, the descriptors and the block after them must be good: 1100.
errcode_t ext2SetupBadBlocks(ext2_filsys fs, ext2_badblocks_list list);
// Zeroes every group's inode table in writes of at most 8 blocks, setting progress to
// group x 100 / groups before each group; a cancel gives the library's cancel code.
errcode_t ext2ZeroInodeTables(ext2_filsys fs, PROGRESS* progress);
// The root directory when it is missing, then lost+found with 12 blocks.
errcode_t ext2CreateLostFound(ext2_filsys fs);
errcode_t ext2CreateBadBlockInode(ext2_filsys fs, ext2_badblocks_list list);
// Marks the reserved inodes from 3 up to the first ordinary one used.
void ext2ReserveInodes(ext2_filsys fs);
// Places the block bitmap, inode bitmap and inode table of every group that lacks one.
errcode_t ext2PlaceGroupTables(ext2_filsys fs);

// Library code -> engine code. Codes below the library's base pass unchanged.
std::uint32_t ext2err2jterr(errcode_t code);

// The memory functions of the I/O manager, on the engine allocator. holder points to the
// pointer; failures give the library's no-memory code.
errcode_t ext2GetMem(unsigned long size, void* holder);
errcode_t ext2FreeMem(void* holder);
errcode_t ext2ResizeMem(unsigned long oldSize, unsigned long newSize, void* holder);
