#pragma once
// "Jt I/O Manager": the libext2fs I/O manager that carries the library's block I/O to the
// partition handle of the EXT2_FILESYSTEM registered by its Init. A channel can only be opened
// under the name of the registered object, keeps one block cached and writes through. During a
// resize, blocks of the old runs are redirected to the same positions in the new runs.
//
// Units: channel blocks of the channel's block size; block b is partition sector
// b x (block size / 512). Sectors beyond 32 bits give 56 (out of range).

#include <cstdint>
#include <ext2fs/ext2fs.h>

class EXT2_FILESYSTEM;

inline constexpr errcode_t kExt2ChannelMagic = 0x7F2BB705;
inline constexpr errcode_t kExt2ManagerMagic = 0x7F2BB707;
inline constexpr errcode_t kExt2PrivateMagic = 0x7F2BB70E;

// The manager that Init passes to ext2fs_open.
io_manager ext2IoManager();

// The object that the next channel open serves (null: none), and the channel name of an object.
void ext2IoRegister(EXT2_FILESYSTEM* fs);
// Forgets fs when it is the registered object (its destructor calls this).
void ext2IoUnregister(const EXT2_FILESYSTEM* fs);
// "%08lX" of the object's number; name must hold 9 characters.
void ext2IoChannelName(const EXT2_FILESYSTEM* fs, char* name);

// One run of the redirection lists: blocks first..first+count-1.
struct EXT2_BLOCK_RUN {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    EXT2_BLOCK_RUN* next = nullptr;
};

// Turns the redirection on with the caller's lists (kept, not copied, until it ends) or off.
// Either way every channel's cache is emptied, so no block read under one numbering is served
// under the other.
void ext2IoStartRedirection(const EXT2_BLOCK_RUN* oldRuns, const EXT2_BLOCK_RUN* newRuns);
void ext2IoEndRedirection();
bool ext2IoRedirectionActive();
// The block that block stands for while the redirection is on: the block at its position in
// the new runs when it lies in an old run, otherwise itself.
std::uint64_t ext2IoTranslate(std::uint64_t block);
