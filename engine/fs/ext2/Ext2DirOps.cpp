// Folder listings, files and file extents of ext2 volumes.
#include "engine/disk/DiskHelpers.h"
#include "engine/fs/DirList.h"
#include "engine/fs/ext2/Ext2FileSystem.h"
#include "engine/fs/ext2/Ext2Inode.h"
#include "engine/support/DbgPrint.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace {

// The longest path the host system resolves; each name in it holds at most 255 bytes anyway.
constexpr std::size_t kMaxPath = 4095;

// The library's form of an engine path: with slashes for the backslashes of a path that starts
// at the root or at a dot folder. A path too long is never cut to another one that exists:
// false.
bool LibraryPath(const char* path, std::string* out) {
    // The scan stops one byte past the limit, so an overlong or unterminated path is recognised
    // without reading further.
    const std::size_t length = strnlen(path, kMaxPath + 1);
    if (length > kMaxPath)
        return false;
    std::string p(path, length);
    // A backslash is a valid character in an ext2 name, so other paths keep theirs: \a\b becomes
    // /a/b, while a\b stays one name.
    if (p.rfind("\\", 0) == 0 || p.rfind(".\\", 0) == 0 || p.rfind("..\\", 0) == 0)
        for (char& c : p)
            if (c == '\\')
                c = '/';
    *out = std::move(p);
    return true;
}

// Passed through the library's iteration to ListEntry. stop carries the engine's result code back,
// since the callback itself can only ask to abort.
struct ListContext {
    ext2_filsys fs;
    DIRLIST* list;
    std::uint32_t stop;
};

void Stamp(std::uint32_t seconds, DIR_DATE* date, DIR_TIME* time) {
    // A moment before 1980 has no DOS form and stays zero.
    *date = DIR_DATE{};
    *time = DIR_TIME{};
    TimeToDosDate(seconds, date);
    TimeToDosTime(seconds, time);
}

int ListEntry(ext2_dir_entry* entry, int, int, char*, void* data) {
    auto* c = static_cast<ListContext*>(data);
    const std::uint32_t nameLength = ext2fs_dirent_name_len(entry);
    unsigned int recordLength = 0;
    if (errcode_t r = ext2fs_get_rec_len(c->fs, entry, &recordLength)) {
        c->stop = ext2err2jterr(r);
        return DIRENT_ABORT;
    }
    // Tested before the name is copied, so the copy stays within the entry's record. The length is
    // at most 255, which leaves room in name for the terminator.
    if (std::uint32_t r = ext2DirEntryCheck(nameLength, recordLength)) {
        c->stop = r;
        return DIRENT_ABORT;
    }
    ext2_inode inode;
    if (errcode_t r = ext2fs_read_inode(c->fs, entry->inode, &inode)) {
        c->stop = ext2err2jterr(r);
        return DIRENT_ABORT;
    }
    char name[256];
    std::memcpy(name, entry->name, nameLength);
    name[nameLength] = 0;
    const std::uint32_t attributes = ext2InodeAttributes(inode);
    std::uint32_t r;
    // A plain listing passes size 0 and no times; the inode was still needed for the attributes.
    if (c->list->IsDetailed()) {
        DIR_DATE written, changed, accessed;
        DIR_TIME writtenAt, changedAt, accessedAt;
        Stamp(inode.i_mtime, &written, &writtenAt);
        Stamp(inode.i_ctime, &changed, &changedAt);
        Stamp(inode.i_atime, &accessed, &accessedAt);
        r = c->list->Add(name, attributes, inode.i_size, 0, &written, &writtenAt, 0xFFFFFFFFu,
                         &changed, &changedAt, &accessed, &accessedAt);
    } else {
        r = c->list->Add(name, attributes, 0, 0);
    }
    if (r != 0) {
        c->stop = r;
        return DIRENT_ABORT;
    }
    return 0;
}

struct MappedCount {
    std::uint64_t blocks; // logical blocks of the file's size
    std::uint64_t mapped;
};

// Blocks allocated past the file's end are left out, so mapped can't exceed blocks and the later
// subtraction can't wrap. Negative logical numbers are ruled out before the cast.
int CountMapped(ext2_filsys, blk64_t*, e2_blkcnt_t logical, blk64_t, int, void* data) {
    auto* c = static_cast<MappedCount*>(data);
    if (logical >= 0 && static_cast<std::uint64_t>(logical) < c->blocks)
        ++c->mapped;
    return 0;
}

} // namespace

// An entry has 8 bytes before its name. The first test keeps the unsigned subtraction from
// wrapping. A name of 5 bytes fails in a record of 12, which has room for 4, and passes in one of
// 16. The mask drops the upper byte, where ext2 can keep the file type.
std::uint32_t ext2DirEntryCheck(std::uint32_t nameLength, std::uint32_t recordLength) {
    return recordLength < 8 || recordLength - 8 < (nameLength & 0xFF) ? kExt2BadDirEntry : 0;
}

// Puts the whole mode in the upper half and flags in the lower: 0x10 for a folder, 0x01 when
// nobody has write permission, 0x1000 for user 0 and 0x2000 for group 0. Mode 0x81A4 with user and
// group 0 gives 0x81A43100.
std::uint32_t ext2InodeAttributes(const ext2_inode& inode) {
    const std::uint32_t mode = inode.i_mode;
    std::uint32_t word = mode << 16 | 0x100;
    if ((mode & 0xF000) == 0x4000)
        word |= 0x10;
    if ((mode & 0x92) == 0)
        word |= 0x01;
    if (inode_uid(inode) == 0)
        word |= 0x1000;
    if (inode_gid(inode) == 0)
        word |= 0x2000;
    return word;
}

std::uint32_t EXT2_FILESYSTEM::ListDirectory(DIRLIST* list, const char* path, std::uint32_t) {
    if (fs_ == nullptr)
        return kExt2NotOpen;
    if (list == nullptr || path == nullptr)
        return FS_BAD_ARGUMENT;
    std::string p;
    if (!LibraryPath(path, &p))
        return ext2err2jterr(EXT2_ET_FILE_NOT_FOUND);
    ext2_ino_t folder = 0;
    // A symbolic link at the end of the path is not followed here, whereas OpenFile follows it.
    if (errcode_t r = ext2fs_namei(fs_, EXT2_ROOT_INO, EXT2_ROOT_INO, p.c_str(), &folder))
        return ext2err2jterr(r);
    ListContext context{fs_, list, 0};
    const errcode_t r = ext2fs_dir_iterate(fs_, folder, 0, nullptr, ListEntry, &context);
    // The callback's code comes first, because an iteration it aborted can still return success.
    return context.stop != 0 ? context.stop : ext2err2jterr(r);
}

// On success the caller owns the holder and must give it to CloseFile. It is set to null before
// any check, so after a failure CloseFile can be called on it all the same.
std::uint32_t EXT2_FILESYSTEM::OpenFile(const char* path, ext2_file_t** holder) {
    if (holder != nullptr)
        *holder = nullptr;
    if (fs_ == nullptr)
        return kExt2NotOpen;
    if (path == nullptr || holder == nullptr)
        return FS_BAD_ARGUMENT;
    std::string p;
    if (!LibraryPath(path, &p))
        return ext2err2jterr(EXT2_ET_FILE_NOT_FOUND);
    ext2_ino_t inode = 0;
    if (errcode_t r = ext2fs_namei_follow(fs_, EXT2_ROOT_INO, EXT2_ROOT_INO, p.c_str(), &inode))
        return ext2err2jterr(r);
    auto* file = new (std::nothrow) ext2_file_t(nullptr);
    if (file == nullptr)
        return FS_NO_MEMORY;
    // Write access is needed because GetFileExtents may allocate blocks; the library refuses it on
    // a file system opened read-only.
    if (errcode_t r = ext2fs_file_open(fs_, inode, EXT2_FILE_WRITE, file)) {
        delete file;
        return ext2err2jterr(r);
    }
    *holder = file;
    return 0;
}

// Takes the holder by reference to set it to null, so a second call does nothing.
void EXT2_FILESYSTEM::CloseFile(ext2_file_t*& holder) {
    if (holder == nullptr)
        return;
    if (*holder != nullptr)
        ext2fs_file_close(*holder);
    delete holder;
    holder = nullptr;
}

std::uint32_t EXT2_FILESYSTEM::GetFileSize(ext2_file_t* holder) {
    return holder != nullptr && *holder != nullptr ? ext2fs_file_get_size(*holder) : 0;
}

// Builds a doubly linked list with one extent per block in file order; neighbouring blocks are not
// merged. The caller owns the list. Null means a failure, but also an empty file.
FILE_EXTENT* EXT2_FILESYSTEM::GetFileExtents(const char* path) {
    if (path == nullptr)
        return nullptr;
    ext2_file_t* file = nullptr;
    if (OpenFile(path, &file) != 0)
        return nullptr;
    // The whole size: a large file's blocks beyond 4 GiB are its blocks too.
    __u64 size = 0;
    if (ext2fs_file_get_lsize(*file, &size) != 0) {
        CloseFile(file);
        return nullptr;
    }
    // Rounds up: 10,000 bytes in blocks of 4096 are 3 blocks.
    const std::uint64_t blocks = (size + fs_->blocksize - 1) / fs_->blocksize;
    const ext2_ino_t number = ext2fs_file_get_inode_num(*file);
    // The inode belongs to the open file, so the file stays open until the loop has finished.
    // Lookups and allocations share this copy, so a block given to a hole is seen by later
    // lookups.
    ext2_inode* inode = ext2fs_file_get_inode(*file);
    // Holes are filled one block each: a sparse file with more holes than the volume has free
    // blocks would only fill the volume before failing, so it fails first.
    MappedCount count{blocks, 0};
    if (ext2fs_block_iterate3(fs_, number, BLOCK_FLAG_DATA_ONLY | BLOCK_FLAG_READ_ONLY, nullptr,
                              CountMapped, &count) != 0 ||
        blocks - count.mapped > fs_->super->s_free_blocks_count) {
        CloseFile(file);
        return nullptr;
    }
    FILE_EXTENT* head = nullptr;
    FILE_EXTENT* tail = nullptr;
    bool failed = false;
    for (std::uint64_t i = 0; i < blocks && !failed; ++i) {
        blk_t physical = 0;
        const auto logical = static_cast<blk_t>(i);
        // Logical numbers are 32 bits wide here, so a larger index fails instead of being cut to a
        // block that exists.
        errcode_t r = i > 0xFFFFFFFFu
                          ? EXT2_ET_FILE_TOO_BIG
                          : ext2fs_bmap(fs_, number, inode, nullptr, 0, logical, &physical);
        // A hole gets a block of its own, zeroed so that the file reads as it did.
        if (r == 0 && physical == 0)
            r = ext2fs_bmap(fs_, number, inode, nullptr, BMAP_ALLOC | BMAP_ZERO, logical,
                            &physical);
        // Multiplied in 64 bits so that the range test sees the true value: block 600,000,000 at 8
        // sectors per block starts at sector 4,800,000,000, too large for the extent's 32-bit
        // field, and the call fails.
        const std::uint64_t sector = std::uint64_t{physical} * sectorsPerBlock_;
        auto* t = r == 0 && physical != 0 && sector <= 0xFFFFFFFFu ? new (std::nothrow) FILE_EXTENT
                                                                   : nullptr;
        if (t == nullptr) {
            failed = true;
            break;
        }
        t->ulFirstSector = static_cast<std::uint32_t>(sector);
        t->ulSectorCount = sectorsPerBlock_;
        t->previous = tail;
        (tail != nullptr ? tail->next : head) = t;
        tail = t;
        DbgPrint("\r\nt->ulStartSector = %lu", static_cast<unsigned long>(t->ulFirstSector));
        DbgPrint("\r\nt->ulNumSectors = %lu", static_cast<unsigned long>(t->ulSectorCount));
    }
    // Closed before the result is examined, so success and failure both release the file; a partly
    // built list is then freed as a whole.
    CloseFile(file);
    if (failed) {
        FreeFileExtents(head);
        return nullptr;
    }
    return head;
}
