// Directory sectors, clusters and entries of a FAT volume by index, and the room for new
// entries: the lowest layer of the directory operations.

#include "engine/fs/fat/FatDirBlocks.h"
#include "engine/fs/fat/FatDirOpsDetail.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/support/CodePage.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace fat;

namespace fatdir {

// The two top attribute bits are ignored, so 0x4F counts as a long-name entry as well as 0x0F.
bool IsLfnEntry(const std::uint8_t* e) {
    return (e[11] & 0x3F) == FAT_ATTR_LONG_NAME;
}

// A volume label owns no data, so it yields 0 whatever its bytes say. Long-name entries are not
// filtered here: their bytes come back as if they were a cluster number, so callers have to tell
// them apart first.
std::uint32_t FirstCluster(const FAT_BPB_INFO& bpb, const std::uint8_t* e) {
    if ((e[11] & kAttrLabel) && !(e[11] & kAttrDirectory) && !IsLfnEntry(e)) {
        return 0;
    }
    std::uint32_t c = Get16(e + 26);
    // Only FAT32 keeps the upper half of the cluster number in the word at 20; on FAT12/16 that
    // word is not part of it and must not be mixed in.
    if (bpb.GetFatType() == kFat32) {
        c |= std::uint32_t{Get16(e + 20)} << 16;
    }
    return c;
}

void SetFirstCluster(const FAT_BPB_INFO& bpb, std::uint8_t* e, std::uint32_t cluster) {
    // Long-name entries also have the label bit without the directory bit, so this test leaves
    // them alone too. Bytes 20 and 21 of such an entry hold a name character, which a write would
    // destroy.
    if ((e[11] & kAttrLabel) && !(e[11] & kAttrDirectory)) {
        return;
    }
    Put16(e + 26, cluster & 0xFFFF);
    if (bpb.GetFatType() == kFat32) {
        Put16(e + 20, cluster >> 16);
    }
}

// Factor from the volume's own sectors to kSector units, in which the sector read and write calls
// count. Volume sectors four times as large as kSector give 4, so volume sector 10 starts at unit
// 40.
std::uint32_t Scale(const FAT_BPB_INFO& bpb) {
    return std::max<std::uint32_t>(1, bpb.GetBytesPerSector() / kSector);
}

bool IsDataCluster(const FAT_BPB_INFO& bpb, std::uint32_t cluster) {
    return cluster >= 2 && cluster <= bpb.GetLastCluster();
}

// Run this before any use of the chain or the geometry. It rejects a zero cluster size and too
// small sectors, and reads the FAT when it is not in memory yet.
std::uint32_t NeedFat(FAT_FILESYSTEM& fs) {
    FAT_BPB_INFO* bpb = fs.GetBpb();
    if (bpb == nullptr || bpb->GetBytesPerSector() < kSector || bpb->GetSectorsPerCluster() == 0) {
        return kBadArgument;
    }
    if (bpb->GetFatTable() == nullptr || !bpb->GetFatTable()->IsInMemory()) {
        return fs.ReadFat();
    }
    return kOk;
}

// Directory cluster 0 stands for the root: the fixed area on FAT12/16, the chain from the root
// cluster on FAT32. The BPB is dereferenced at once, so NeedFat must have succeeded before.
DirWalker::DirWalker(FAT_FILESYSTEM& fs, std::uint32_t dirCluster) : fs_(fs), bpb_(*fs.GetBpb()) {
    fixedRoot_ = dirCluster == 0 && bpb_.GetFatType() != kFat32;
    cluster_ = dirCluster == 0 && !fixedRoot_ ? bpb_.GetRootCluster() : dirCluster;
}

// Delivers one volume sector per call, so the buffer must hold GetBytesPerSector bytes. Running
// out is no error: the call returns kOk with *end set, and broken_ tells a damaged chain from a
// normal end. cluster_ then still holds the last good cluster, after which a directory can be
// extended.
std::uint32_t DirWalker::Next(std::uint8_t* sector, bool* end) {
    *end = false;
    if (!started_) {
        started_ = true;
        sectorIndex_ = 0;
        // An empty fixed root is simply at its end, but a chain whose start is no data cluster
        // counts as broken.
        if (fixedRoot_ ? bpb_.GetRootDirSectors() == 0 : !IsDataCluster(bpb_, cluster_)) {
            broken_ = !fixedRoot_;
            *end = true;
            return kOk;
        }
        saved_ = cluster_;
        steps_ = 1;
    } else if (fixedRoot_) {
        if (sectorIndex_ + 1 >= bpb_.GetRootDirSectors()) {
            *end = true;
            return kOk;
        }
        ++sectorIndex_;
        ++sectorNumber_;
    } else if (sectorIndex_ + 1 < bpb_.GetSectorsPerCluster()) {
        ++sectorIndex_;
        ++sectorNumber_;
    } else {
        const std::uint32_t next = bpb_.GetNextCluster(cluster_);
        // Has to be tested before the range check below, since an end mark is no data cluster
        // either and every healthy chain would look broken.
        if (IsEndOfChain(next)) {
            *end = true;
            return kOk;
        }
        // A value that is no cluster, a loop, or more clusters than the volume has.
        if (!IsDataCluster(bpb_, next) || next == saved_ || ++steps_ > bpb_.GetClusterCount()) {
            broken_ = true;
            *end = true;
            return kOk;
        }
        // Loop detection with a checkpoint: after power_ steps saved_ moves up to the current
        // cluster and the distance doubles. Sooner or later the checkpoint lies inside a loop and
        // the distance exceeds its length, so the walk meets saved_ again.
        if (++lambda_ == power_) {
            saved_ = next;
            power_ *= 2;
            lambda_ = 0;
        }
        cluster_ = next;
        sectorIndex_ = 0;
        // Unlike sectorIndex_, this number is not reset at a cluster change; it runs on through
        // the whole directory.
        ++sectorNumber_;
    }
    const std::uint32_t first = fixedRoot_ ? bpb_.FirstRootSect() + sectorIndex_
                                           : bpb_.ClusterToSector(cluster_) + sectorIndex_;
    const std::uint32_t scale = Scale(bpb_);
    return fs_.ReadDirSectors(sector, first * scale, scale);
}

// Expects the entries in disk order, so the part with the last flag comes first and the order
// numbers then count down to 1. A new last part discards whatever was collected before; a gap in
// the order or another checksum drops the name.
void LfnCollector::Feed(const std::uint8_t* e) {
    const std::uint32_t order = e[0] & 0x3F;
    if (e[0] & FAT_LFN_LAST) {
        if (order == 0 || order > kMaxLfnParts) {
            Reset();
            return;
        }
        active_ = true;
        sum_ = e[13];
        std::fill(std::begin(text_), std::end(text_), u'\0');
    } else if (!active_ || order != expect_ || e[13] != sum_) {
        Reset();
        return;
    }
    static constexpr std::uint32_t kAt[FAT_LFN_CHARS] = {1,  3,  5,  7,  9,  14, 16,
                                                         18, 20, 22, 24, 28, 30};
    const std::uint32_t base = (order - 1) * FAT_LFN_CHARS;
    for (std::uint32_t c = 0; c < FAT_LFN_CHARS; ++c) {
        const char16_t ch = static_cast<char16_t>(e[kAt[c]] | (e[kAt[c] + 1] << 8));
        // The 0xFFFF padding behind the terminator becomes zero, so the text ends cleanly.
        text_[base + c] = ch == 0xFFFF ? u'\0' : ch;
    }
    expect_ = order - 1;
}

// The name belongs to the short entry only if part 1 has been reached and the checksum fits. The
// checksum rejects a long name left over from another entry, for example when the short entry was
// renamed without touching its long name.
bool LfnCollector::CompleteFor(const std::uint8_t* shortEntry) const {
    return active_ && expect_ == 0 && text_[0] != 0 && fatLfnChecksum(shortEntry) == sum_;
}

std::vector<char16_t> ToWide(const char* text) {
    const std::size_t n = std::strlen(text);
    // One wide unit per byte and a terminator are enough, as a multi-byte character takes more
    // bytes than units. The size passed on is in bytes: 3 input bytes give 4 units, 8 bytes.
    std::vector<char16_t> wide(n + 1, u'\0');
    cpConvertString(CP_KIND_UCS2, wide.data(), cpGetCurrentKind(), text, wide.size() * 2);
    return wide;
}

std::vector<char> FromWide(const char16_t* text) {
    std::size_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    // Leaves two bytes for each character and two for the end: 5 characters get 12 bytes.
    std::vector<char> narrow(2 * n + 2, '\0');
    cpConvertString(cpGetCurrentKind(), narrow.data(), CP_KIND_UCS2, text, narrow.size());
    return narrow;
}

} // namespace fatdir

using namespace fatdir;

// While directory blocks are held they take the place of the disk, so changes not yet written back
// are seen. first and count are in kSector units. A sector outside the blocks fails with
// FDB_NOT_FOUND; there is no fallback to the disk.
std::uint32_t FAT_FILESYSTEM::ReadDirSectors(void* buffer, std::uint32_t first,
                                             std::uint32_t count) {
    if (buffer == nullptr) {
        return kBadArgument;
    }
    FAT_DIR_BLOCKS* blocks = GetDirBlocks();
    if (blocks == nullptr) {
        return ReadSectors(buffer, first, count);
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (std::uint32_t k = 0; k < count; ++k) {
        // A block held without data comes back zeroed: all entries free.
        if (blocks->GetBlockData(first + k, out + std::size_t{k} * kSector, kSector) != kOk) {
            return FDB_NOT_FOUND;
        }
    }
    return kOk;
}

// With blocks held nothing reaches the disk here; the data waits in the blocks until they are
// written back. The sectors go in one at a time, so after a failure the earlier ones are already
// replaced.
std::uint32_t FAT_FILESYSTEM::WriteDirSectors(const void* buffer, std::uint32_t first,
                                              std::uint32_t count) {
    if (buffer == nullptr) {
        return kBadArgument;
    }
    FAT_DIR_BLOCKS* blocks = GetDirBlocks();
    if (blocks == nullptr) {
        return WriteSectors(buffer, first, count);
    }
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint8_t* data = in + std::size_t{k} * kSector;
        BLOCK_DESCRIPTOR* desc = nullptr;
        // A sector that becomes directory data (a folder made or grown) joins the blocks; either
        // way the block goes in marked changed.
        std::uint32_t ret = blocks->FindBlock(first + k, &desc) == kOk
                                ? blocks->ReplaceBlock(first + k, data)
                                : blocks->AddClusterBlock(first + k, data, 0);
        if (ret != kOk) {
            return ret;
        }
    }
    return kOk;
}

// Goes to ReadSectors without asking the directory blocks, so a directory cluster changed only in
// the blocks has to be read with ReadDirSectors instead. The buffer must hold a whole cluster.
std::uint32_t FAT_FILESYSTEM::ReadCluster(std::uint32_t cluster, void* buffer) {
    if (!bpb_ || buffer == nullptr) {
        return kBadArgument;
    }
    if (!IsDataCluster(*bpb_, cluster)) {
        return kClusterOutOfRange;
    }
    const std::uint32_t scale = Scale(*bpb_);
    return ReadSectors(buffer, bpb_->ClusterToSector(cluster) * scale,
                       bpb_->GetSectorsPerCluster() * scale);
}

// Leaves the directory blocks as they are; for directory data WriteDirSectors keeps them in step.
std::uint32_t FAT_FILESYSTEM::WriteCluster(std::uint32_t cluster, const void* buffer) {
    if (!bpb_ || buffer == nullptr) {
        return kBadArgument;
    }
    if (!IsDataCluster(*bpb_, cluster)) {
        return kClusterOutOfRange;
    }
    const std::uint32_t scale = Scale(*bpb_);
    return WriteSectors(buffer, bpb_->ClusterToSector(cluster) * scale,
                        bpb_->GetSectorsPerCluster() * scale);
}

namespace {

// Reads or writes `count` entries from index `first` of the directory (or of the run that
// starts at that cluster). Reading copies out; writing reads, patches and writes each piece.
std::uint32_t TransferEntries(FAT_FILESYSTEM& fs, std::uint32_t dirCluster, std::uint32_t first,
                              std::uint32_t count, std::uint8_t* out, const std::uint8_t* in,
                              std::uint32_t brokenCode) {
    if (NeedFat(fs) != kOk || (out == nullptr && in == nullptr)) {
        return kBadArgument;
    }
    if (count == 0) {
        return kOk;
    }
    FAT_BPB_INFO& bpb = *fs.GetBpb();
    const std::uint32_t scale = Scale(bpb);
    const std::uint32_t perSector = bpb.GetDirEntriesPerSector();
    // The fixed root is one contiguous area, so all the sectors touched are transferred in one go.
    if (dirCluster == 0 && bpb.GetFatType() != kFat32) {
        // Added in 64 bits so that a large first plus count cannot wrap round and pass the range
        // check.
        const std::uint64_t end = std::uint64_t{first} + count;
        if (end > std::uint64_t{bpb.GetRootDirSectors()} * perSector) {
            return brokenCode;
        }
        // With 16 entries per sector, first 14 and count 5 give end 19, sectors 0 to 1 and a start
        // 14 * 32 = 448 bytes into the buffer.
        const std::uint32_t s0 = first / perSector;
        const std::uint32_t s1 = static_cast<std::uint32_t>((end - 1) / perSector);
        const std::uint32_t sectors = s1 - s0 + 1;
        std::vector<std::uint8_t> buffer;
        try {
            buffer.resize(std::size_t{sectors} * bpb.GetBytesPerSector());
        } catch (const std::bad_alloc&) {
            return kNoMemory;
        }
        const std::uint32_t at = (bpb.FirstRootSect() + s0) * scale;
        // Whole sectors are read even for a write, because the entries around the patched ones
        // must go back unchanged.
        if (std::uint32_t ret = fs.ReadDirSectors(buffer.data(), at, sectors * scale); ret != kOk) {
            return ret;
        }
        std::uint8_t* p = buffer.data() + std::size_t{first % perSector} * FAT_DIR_ENTRY_SIZE;
        if (in == nullptr) {
            std::memcpy(out, p, std::size_t{count} * FAT_DIR_ENTRY_SIZE);
            return kOk;
        }
        std::memcpy(p, in, std::size_t{count} * FAT_DIR_ENTRY_SIZE);
        return fs.WriteDirSectors(buffer.data(), at, sectors * scale);
    }
    std::uint32_t cluster = dirCluster == 0 ? bpb.GetRootCluster() : dirCluster;
    const std::uint32_t perCluster = bpb.GetDirEntriesPerCluster();
    std::uint64_t steps = 0;
    // Moves to the next cluster of the chain. An end mark fails as well as a bad value, and the
    // step limit stops a looped chain.
    auto advance = [&]() {
        const std::uint32_t next = bpb.GetNextCluster(cluster);
        if (!IsDataCluster(bpb, next) || ++steps > bpb.GetClusterCount()) {
            return false;
        }
        cluster = next;
        return true;
    };
    if (!IsDataCluster(bpb, cluster)) {
        return brokenCode;
    }
    // Skips whole clusters until first lies within the current one: with 64 entries per cluster,
    // index 150 takes two steps and leaves 22.
    while (first >= perCluster) {
        if (!advance()) {
            return brokenCode;
        }
        first -= perCluster;
    }
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(bpb.GetBytesPerCluster());
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    std::size_t done = 0;
    for (;;) {
        const std::uint32_t at = bpb.ClusterToSector(cluster) * scale;
        const std::uint32_t sectors = bpb.GetSectorsPerCluster() * scale;
        if (std::uint32_t ret = fs.ReadDirSectors(buffer.data(), at, sectors); ret != kOk) {
            return ret;
        }
        // Only the first piece can start inside a cluster. From entry 22 of 64, 100 entries split
        // into 42 and 58.
        const std::uint32_t piece = std::min(perCluster - first, count);
        std::uint8_t* p = buffer.data() + std::size_t{first} * FAT_DIR_ENTRY_SIZE;
        const std::size_t bytes = std::size_t{piece} * FAT_DIR_ENTRY_SIZE;
        if (in == nullptr) {
            std::memcpy(out + done, p, bytes);
        } else {
            std::memcpy(p, in + done, bytes);
            if (std::uint32_t ret = fs.WriteDirSectors(buffer.data(), at, sectors); ret != kOk) {
                return ret;
            }
        }
        done += bytes;
        count -= piece;
        first = 0;
        // Checked before advancing, so a request that ends exactly with the last cluster does not
        // fail for want of another one.
        if (count == 0) {
            return kOk;
        }
        // When the chain ends here, the pieces before it have already been copied or written.
        if (!advance()) {
            return brokenCode;
        }
    }
}

} // namespace

std::uint32_t FAT_FILESYSTEM::ReadDirEntries(std::uint32_t dirCluster, std::uint32_t first,
                                             std::uint32_t count, std::uint8_t* entries) {
    if (entries == nullptr) {
        return kBadArgument;
    }
    return TransferEntries(*this, dirCluster, first, count, entries, nullptr, kBrokenChain);
}

std::uint32_t FAT_FILESYSTEM::WriteDirEntries(std::uint32_t dirCluster, std::uint32_t first,
                                              std::uint32_t count, const std::uint8_t* entries) {
    if (entries == nullptr) {
        return kBadArgument;
    }
    // Writing never extends the directory: entries past its end give kShortRun, so the room must
    // be found beforehand, as FindContiguousFreeEntries does.
    return TransferEntries(*this, dirCluster, first, count, nullptr, entries, kShortRun);
}

// Turns a place, given as cluster, sector within it and entry within that, into the running index
// that ReadDirEntries and WriteDirEntries take. Failure is kNoIndex, not a result code.
std::uint32_t FAT_FILESYSTEM::GetEntryIndex(std::uint32_t dirCluster, std::uint32_t entryCluster,
                                            std::uint32_t sectorIndex, std::uint32_t entryIndex) {
    if (NeedFat(*this) != kOk) {
        return kNoIndex;
    }
    const std::uint32_t perSector = bpb_->GetDirEntriesPerSector();
    const std::uint64_t inCluster = std::uint64_t{sectorIndex} * perSector + entryIndex;
    // In the fixed root entryCluster is ignored and sectorIndex counts from the start of the root
    // area.
    if (dirCluster == 0 && bpb_->GetFatType() != kFat32) {
        return inCluster < std::uint64_t{bpb_->GetRootDirSectors()} * perSector
                   ? static_cast<std::uint32_t>(inCluster)
                   : kNoIndex;
    }
    std::uint32_t cluster = dirCluster == 0 ? bpb_->GetRootCluster() : dirCluster;
    // A zero link means that the start cluster is free, so no directory can begin there.
    if (!IsDataCluster(*bpb_, cluster) || bpb_->GetNextCluster(cluster) == 0) {
        return kNoIndex;
    }
    std::uint64_t passed = 0;
    // Counts the clusters before the entry's own. In the chain 5, 9, 12 with 16 entries per sector
    // and 64 per cluster, sector 1, entry 3 of cluster 12 gives 2 * 64 + 19 = 147.
    while (cluster != entryCluster) {
        const std::uint32_t next = bpb_->GetNextCluster(cluster);
        if (!IsDataCluster(*bpb_, next) || ++passed > bpb_->GetClusterCount()) {
            return kNoIndex;
        }
        cluster = next;
    }
    const std::uint64_t index = passed * bpb_->GetDirEntriesPerCluster() + inCluster;
    // An index that would equal kNoIndex or exceed it is refused, so a valid result cannot be
    // taken for the failure value.
    return index < kNoIndex ? static_cast<std::uint32_t>(index) : kNoIndex;
}

// Links cluster into the chain behind after. Its own old link is overwritten, so it must be a free
// one. The FAT is not flushed here; that is left to the caller.
std::uint32_t FAT_FILESYSTEM::InsertCluster(std::uint32_t after, std::uint32_t cluster) {
    if (NeedFat(*this) != kOk || !IsDataCluster(*bpb_, after) || !IsDataCluster(*bpb_, cluster) ||
        after == cluster) {
        return kBadArgument;
    }
    // The new cluster takes over the old successor first; the other way round, that link would be
    // lost and the cluster would point to itself. Behind the last cluster it inherits the end
    // mark.
    bpb_->SetNextCluster(cluster, bpb_->GetNextCluster(after), false);
    bpb_->SetNextCluster(after, cluster, false);
    return kOk;
}

std::uint32_t FAT_FILESYSTEM::AppendCluster(std::uint32_t cluster) {
    if (NeedFat(*this) != kOk) {
        return kBadArgument;
    }
    const std::uint32_t found = bpb_->FindFreeCluster(cluster);
    if (!IsDataCluster(*bpb_, found)) {
        return kNoDiskSpace;
    }
    // The free cluster goes directly behind the given one, so this extends the chain at its end
    // only if the caller passes the last cluster.
    return InsertCluster(cluster, found);
}

// Looks for count adjacent free entries and extends a chained directory when there are too few.
// The index returned is relative to the returned cluster, but in the fixed root it counts from the
// start of the root. Both outputs are set only on success.
std::uint32_t FAT_FILESYSTEM::FindContiguousFreeEntries(std::uint32_t dirCluster,
                                                        std::uint32_t count,
                                                        std::uint32_t* outCluster,
                                                        std::uint32_t* outIndex,
                                                        std::uint32_t hint) {
    if (outCluster == nullptr || outIndex == nullptr || count == 0) {
        return kBadArgument;
    }
    if (std::uint32_t ret = NeedFat(*this); ret != kOk) {
        return ret;
    }
    std::vector<std::uint8_t> sector(bpb_->GetBytesPerSector());
    const std::uint32_t perSector = bpb_->GetDirEntriesPerSector();
    const std::uint32_t perCluster = bpb_->GetDirEntriesPerCluster();
    DirWalker walk(*this, dirCluster);
    std::uint32_t run = 0;
    std::uint32_t runCluster = 0;
    std::uint32_t runIndex = 0;
    for (;;) {
        bool end = false;
        if (std::uint32_t ret = walk.Next(sector.data(), &end); ret != kOk) {
            return ret;
        }
        if (end) {
            break;
        }
        for (std::uint32_t i = 0; i < perSector; ++i) {
            const std::uint8_t first = sector[std::size_t{i} * FAT_DIR_ENTRY_SIZE];
            // Never used and deleted entries both count as free. The run is not reset at sector or
            // cluster borders, so it may extend over several clusters of the chain.
            if (first != 0 && first != kDeleted) {
                run = 0;
                continue;
            }
            // Remembers where the run starts: entry 5 of sector 2 with 16 entries per sector gives
            // index 37.
            if (run++ == 0) {
                runCluster = walk.EntryCluster();
                runIndex =
                    (walk.FixedRoot() ? walk.SectorNumber() : walk.SectorIndex()) * perSector + i;
            }
            if (run == count) {
                *outCluster = runCluster;
                *outIndex = runIndex;
                return kOk;
            }
        }
    }
    // The fixed root has a set size and cannot grow.
    if (walk.FixedRoot()) {
        return kRootFull;
    }
    // A damaged chain has no reliable end to link new clusters to, so it is left alone.
    if (walk.Broken()) {
        return kBrokenChain;
    }
    // The chain ended first: the directory grows by zeroed clusters after its last one.
    const std::uint64_t clusters = (std::uint64_t{count} - run + perCluster - 1) / perCluster;
    // The free run at the end of the directory is used too, and only the rest needs clusters: for
    // 70 entries with 2 free at the end and 64 per cluster, 68 are lacking, which takes 2.
    std::vector<std::uint8_t> zeros(bpb_->GetBytesPerCluster(), 0);
    const std::uint32_t scale = Scale(*bpb_);
    std::uint32_t last = walk.LastCluster();
    for (std::uint64_t k = 0; k < clusters; ++k) {
        // The same hint serves each pass, because the cluster found before has been linked by then
        // and is no longer free.
        const std::uint32_t found = bpb_->FindFreeCluster(hint);
        if (!IsDataCluster(*bpb_, found)) {
            DbgPrint("FAT_FILESYSTEM::FindContiguousFreeEntries: Unexpected ERR_NO_DISK_SPACE\r\n");
            // Clusters linked in earlier passes stay in the directory. They are zeroed, so they
            // only add free entries, and the FAT is flushed to record them.
            FlushFat();
            return kNoDiskSpace;
        }
        // Zeroed before it is linked, so the chain never leads to old contents that would be read
        // as entries. If the write fails, the cluster is still outside the chain.
        if (std::uint32_t ret = WriteDirSectors(zeros.data(), bpb_->ClusterToSector(found) * scale,
                                                bpb_->GetSectorsPerCluster() * scale);
            ret != kOk) {
            return ret;
        }
        if (std::uint32_t ret = InsertCluster(last, found); ret != kOk) {
            return ret;
        }
        // Without a free run at the old end, the room starts with the first new cluster; otherwise
        // the start already noted stays valid and the run continues into the new clusters.
        if (run == 0 && k == 0) {
            runCluster = found;
            runIndex = 0;
        }
        last = found;
    }
    if (std::uint32_t ret = FlushFat(); ret != kOk) {
        return ret;
    }
    *outCluster = runCluster;
    *outIndex = runIndex;
    return kOk;
}
