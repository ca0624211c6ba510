#pragma once
// What the directory operations of FAT_FILESYSTEM share: walking a directory sector by sector
// (bounded, loop-safe), collecting long names forward while scanning, and entry fields.

#include "engine/fs/fat/FatDirEntry.h"
#include "engine/fs/fat/FatFileSystem.h"

#include <cstdint>
#include <vector>

namespace fatdir {

// A long name has at most 255 characters, which 20 parts carry.
inline constexpr std::uint32_t kMaxLfnParts = 20;
inline constexpr std::uint32_t kLfnText = kMaxLfnParts * FAT_LFN_CHARS + 1;
inline constexpr std::uint8_t kDeleted = 0xE5;
inline constexpr std::uint8_t kAttrLabel = 0x08;
inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kClusterOutOfRange = 48;
inline constexpr std::uint32_t kNoPath = 6;
inline constexpr std::uint32_t kShortRun = 96;

bool IsLfnEntry(const std::uint8_t* e);
std::uint32_t FirstCluster(const FAT_BPB_INFO& bpb, const std::uint8_t* e);
void SetFirstCluster(const FAT_BPB_INFO& bpb, std::uint8_t* e, std::uint32_t cluster);
// 512-byte partition sectors in one sector of the volume.
std::uint32_t Scale(const FAT_BPB_INFO& bpb);
// A cluster that a chain may hold.
bool IsDataCluster(const FAT_BPB_INFO& bpb, std::uint32_t cluster);
// The FAT in memory, read when it is not; 4 without a boot record.
std::uint32_t NeedFat(FAT_FILESYSTEM& fs);

// The sectors of one directory in order: the fixed root area, or a cluster chain that ends at
// an end marker, a value that is no cluster, a loop or after as many clusters as the volume has.
class DirWalker {
public:
    DirWalker(FAT_FILESYSTEM& fs, std::uint32_t dirCluster);
    // The next sector into `sector` (one volume sector); *end at the end of the directory.
    std::uint32_t Next(std::uint8_t* sector, bool* end);
    // Where the sector just read lives.
    std::uint32_t EntryCluster() const { return cluster_; }
    std::uint32_t SectorIndex() const { return sectorIndex_; }
    // Sectors read before the current one.
    std::uint32_t SectorNumber() const { return sectorNumber_; }
    // The last cluster reached (the one to grow from); 0 in the fixed root.
    std::uint32_t LastCluster() const { return cluster_; }
    // The chain ended on something other than an end marker.
    bool Broken() const { return broken_; }
    bool FixedRoot() const { return fixedRoot_; }

private:
    FAT_FILESYSTEM& fs_;
    FAT_BPB_INFO& bpb_;
    bool fixedRoot_ = false;
    bool started_ = false;
    bool broken_ = false;
    std::uint32_t cluster_ = 0;
    std::uint32_t sectorIndex_ = 0;
    std::uint32_t sectorNumber_ = 0;
    std::uint64_t steps_ = 0;
    // Brent's loop detection over the chain.
    std::uint32_t saved_ = 0;
    std::uint64_t power_ = 1;
    std::uint64_t lambda_ = 0;
};

// Gathers a long name from its parts in disk order (last part first). Order numbers beyond the
// longest name, breaks in the sequence and foreign checksums drop the name.
class LfnCollector {
public:
    void Reset() {
        expect_ = 0;
        active_ = false;
    }
    void Feed(const std::uint8_t* e);
    // The name belongs to this short entry: every part seen, checksum of its name bytes.
    bool CompleteFor(const std::uint8_t* shortEntry) const;
    const char16_t* Text() const { return text_; }

private:
    char16_t text_[kLfnText] = {};
    std::uint32_t expect_ = 0;
    std::uint8_t sum_ = 0;
    bool active_ = false;
};

// UTF-16 <-> 8-bit text of the current code-page kind.
std::vector<char16_t> ToWide(const char* text);
std::vector<char> FromWide(const char16_t* text);

} // namespace fatdir
