#include "engine/fs/ext2/Ext2FileSystem.h"

#include "engine/disk/DiskRecords.h"
#include "engine/fs/FileSystemCreators.h"
#include "engine/fs/ext2/Ext2IoManager.h"
#include "engine/partitions/FsMoreServices.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The features a volume may use: directory preallocation; file types in directory entries;
// sparse super blocks and large files.
constexpr std::uint32_t kCompatAllowed = EXT2_FEATURE_COMPAT_DIR_PREALLOC;
constexpr std::uint32_t kIncompatAllowed = EXT2_FEATURE_INCOMPAT_FILETYPE;
constexpr std::uint32_t kRoCompatAllowed =
    EXT2_FEATURE_RO_COMPAT_SPARSE_SUPER | EXT2_FEATURE_RO_COMPAT_LARGE_FILE;

constexpr ext2_ino_t kBadBlocksInode = EXT2_BAD_INO;

// Numbers for the channel names: one per object for the life of the process.
std::uint32_t NextIdentity() {
    static std::uint32_t next = 0;
    return ++next;
}

bool OnlyAllowedFeatures(const ext2_super_block& super) {
    return (super.s_feature_compat & ~kCompatAllowed) == 0 &&
           (super.s_feature_incompat & ~kIncompatAllowed) == 0 &&
           (super.s_feature_ro_compat & ~kRoCompatAllowed) == 0;
}

// The partition's ext2 object through the factory, opened; closes it on the way out.
class OpenedExt2 {
public:
    explicit OpenedExt2(PARTITION_INFO* pi) {
        FILESYSTEM* fs = nullptr;
        result_ = OpenFileSystem(pi, &fs, FS_OPEN_SHARED, FSK_EXT2, nullptr);
        if (result_ == 0) {
            fs_ = fs;
            ext2_ = dynamic_cast<EXT2_FILESYSTEM*>(fs);
            if (ext2_ == nullptr) // the partition is open as another kind
                result_ = FS_BAD_ARGUMENT;
        }
        if (result_ == 0) {
            // A volume that its other user holds open stays open for that user.
            ownsOpen_ = !ext2_->IsOpen();
            result_ = ext2_->Init();
        }
    }
    ~OpenedExt2() { Close(); }
    OpenedExt2(const OpenedExt2&) = delete;
    OpenedExt2& operator=(const OpenedExt2&) = delete;

    std::uint32_t Result() const { return result_; }
    EXT2_FILESYSTEM* operator->() const { return ext2_; }
    // UnInit's own result, so that a failed close is not lost.
    std::uint32_t Close() {
        std::uint32_t r = ext2_ != nullptr && ownsOpen_ ? ext2_->UnInit() : 0;
        ext2_ = nullptr;
        CloseFileSystem(fs_);
        return r;
    }

private:
    FILESYSTEM* fs_ = nullptr;
    EXT2_FILESYSTEM* ext2_ = nullptr;
    std::uint32_t result_ = 0;
    bool ownsOpen_ = false;
};

} // namespace

EXT2_FILESYSTEM::EXT2_FILESYSTEM(PARTITION_INFO* pi) : FILESYSTEM(pi), identity_(NextIdentity()) {}

EXT2_FILESYSTEM::~EXT2_FILESYSTEM() {
    UnInit();
    // A close that failed leaves the handle; nothing more can be written, but it is freed.
    if (fs_ != nullptr)
        ext2fs_free(fs_);
    ext2IoUnregister(this);
}

std::uint32_t EXT2_FILESYSTEM::Init() {
    return InitEx(0, 0, false);
}

std::uint32_t EXT2_FILESYSTEM::InitEx(std::uint32_t superBlock, std::uint32_t blockSize,
                                      bool create) {
    if (create)
        return Create(blockSize);
    ext2IoRegister(this);
    char name[9];
    ext2IoChannelName(this, name);
    errcode_t r = 0;
    if (fs_ == nullptr) {
        r = ext2fs_open(name, EXT2_FLAG_RW, superBlock, blockSize, ext2IoManager(), &fs_);
        if (r == 0 && !OnlyAllowedFeatures(*fs_->super))
            r = EXT2_ET_UNSUPP_FEATURE;
        // Blocks past the partition's end are not this volume's: such a super block is damaged
        // (and its block count would size every map).
        if (r == 0 && pi_ != nullptr &&
            std::uint64_t{fs_->super->s_blocks_count} * (fs_->blocksize / 512) > pi_->NumSects)
            r = EXT2_ET_CORRUPT_SUPERBLOCK;
    }
    return Opened(r, kOpen);
}

std::uint32_t EXT2_FILESYSTEM::Opened(errcode_t r, std::uint32_t flags) {
    if (r != 0) {
        if (fs_ != nullptr)
            ext2fs_free(fs_);
        fs_ = nullptr;
        flags_ = 0;
        return ext2err2jterr(r);
    }
    sectorsPerBlock_ = fs_->blocksize / 512;
    if (pi_ != nullptr)
        pi_->ulSectsPerBlock = sectorsPerBlock_;
    blockCount_ = fs_->super->s_blocks_count;
    flags_ |= flags;
    return 0;
}

std::uint32_t EXT2_FILESYSTEM::UnInit() {
    if (!(flags_ & kOpen))
        return 0;
    if (fs_ != nullptr) {
        // A created volume whose set-up steps were not all run still gets its group tables.
        if (flags_ & kCreated)
            if (errcode_t r = ext2PlaceGroupTables(fs_))
                return ext2err2jterr(r);
        if (errcode_t r = ext2fs_close(fs_))
            return ext2err2jterr(r);
        fs_ = nullptr;
    }
    flags_ = 0;
    return 0;
}

std::uint32_t EXT2_FILESYSTEM::FixHiddenSectors() {
    return 0;
}

std::uint32_t EXT2_FILESYSTEM::GetLabel(void* buffer, std::uint32_t length) {
    if (buffer == nullptr)
        return FS_BAD_ARGUMENT;
    if (length == 0)
        return 0;
    std::memset(buffer, 0, length);
    if (fs_ == nullptr)
        return kExt2NotOpen;
    const auto& name = fs_->super->s_volume_name;
    std::memcpy(buffer, name, std::min<std::size_t>(length, sizeof name));
    static_cast<char*>(buffer)[length - 1] = 0;
    return 0;
}

std::uint32_t NewExt2FileSystem(PARTITION_INFO* pi, FILESYSTEM** out) {
    if (out == nullptr)
        return FS_BAD_ARGUMENT;
    *out = new (std::nothrow) EXT2_FILESYSTEM(pi);
    return *out != nullptr ? 0 : FS_NO_MEMORY;
}

std::uint32_t ext2GetPartitionLabel(PARTITION_INFO* pi, char* buffer, std::uint32_t size) {
    if (pi == nullptr || buffer == nullptr)
        return FS_BAD_ARGUMENT;
    if (size > 0)
        buffer[0] = 0;
    OpenedExt2 fs(pi);
    if (fs.Result() != 0)
        return fs.Result();
    std::uint32_t r = fs->GetLabel(buffer, size);
    std::uint32_t closed = fs.Close();
    return r != 0 ? r : closed;
}

std::uint32_t ext2EstimateFilesAndFreeSects(PARTITION_INFO* pi, std::uint32_t* freeSectors) {
    if (pi == nullptr || freeSectors == nullptr)
        return FS_BAD_ARGUMENT;
    *freeSectors = 0;
    OpenedExt2 fs(pi);
    if (fs.Result() != 0)
        return fs.Result();
    ext2_filsys handle = fs->Handle();
    ext2_inode inode;
    if (errcode_t r = ext2fs_read_inode(handle, kBadBlocksInode, &inode))
        return ext2err2jterr(r);
    const ext2_super_block& super = *handle->super;
    const std::uint64_t free = std::uint64_t{super.s_free_blocks_count} * fs->SectorsPerBlock();
    *freeSectors = static_cast<std::uint32_t>(std::min<std::uint64_t>(free, 0xFFFFFFFFu));
    pi->ulFiles = super.s_inodes_count >= super.s_free_inodes_count
                      ? super.s_inodes_count - super.s_free_inodes_count
                      : 0;
    return fs.Close();
}
