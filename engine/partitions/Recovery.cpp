#include "engine/partitions/Recovery.h"

#include "engine/disk/DiskHelpers.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/DiskVariant.h"
#include "engine/disk/LittleEndian.h"
#include "engine/services/UiBridge.h"
#include "engine/support/DbgPrint.h"
#include "engine/support/MessageTable.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

namespace {

using Sector = std::array<std::uint8_t, kSectorSize>;

constexpr std::uint32_t kMsgInformation = 333;
constexpr std::uint32_t kMsgRecovering = 484;
constexpr std::uint32_t kMsgFinishingAlign = 485;
constexpr std::uint32_t kMsgSearchingMarkers = 486;
constexpr std::uint32_t kMsgAskRecover = 489;

// Sectors copied at once by the alignment move and the FAT copy.
constexpr std::uint32_t kCopyPiece = 64;

// A disk sector number from a base and an offset, refused when it leaves 32 bits.
bool Absolute(std::uint64_t sector, std::uint32_t* out) {
    if (sector > 0xFFFFFFFFull)
        return false;
    *out = static_cast<std::uint32_t>(sector);
    return true;
}

// What the boot sector of a marked partition says of its FAT layout.
struct FatLayout {
    int bits = 0;
    std::uint32_t fats = 0;
    std::uint32_t fatSize = 0;
    std::uint32_t reserved = 0;
    std::uint32_t rootEntries = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint64_t firstData = 0; // partition-relative
    std::uint64_t clusters = 0;

    std::uint64_t FatStart(std::uint32_t i) const {
        return std::uint64_t{reserved} + std::uint64_t{i} * fatSize;
    }
};

bool ParseLayout(const std::uint8_t* boot, FatLayout* out) {
    if (LeGet16(boot + 510) != 0xAA55 || boot[16] < 2)
        return false;
    FatLayout l;
    l.fats = boot[16];
    const std::uint32_t fatSize16 = LeGet16(boot + 22);
    if (fatSize16 != 0 && std::memcmp(boot + 54, "FAT", 3) == 0) {
        l.fatSize = fatSize16;
    } else if (fatSize16 == 0 && std::memcmp(boot + 82, "FAT32", 5) == 0) {
        l.fatSize = LeGet32(boot + 36);
        l.bits = 32;
    } else {
        return false;
    }
    l.reserved = LeGet16(boot + 14);
    l.rootEntries = LeGet16(boot + 17);
    l.sectorsPerCluster = boot[13];
    std::uint32_t total = LeGet16(boot + 19);
    if (total == 0)
        total = LeGet32(boot + 32);
    l.firstData = std::uint64_t{l.fats} * l.fatSize + l.reserved + l.rootEntries / 16;
    if (l.sectorsPerCluster != 0 && total > l.firstData)
        l.clusters = (total - l.firstData) / l.sectorsPerCluster;
    if (l.bits == 0)
        l.bits = l.clusters <= 4085 ? 12 : 16;
    // A layout that cannot hold its own FATs is not a FAT volume to recover.
    if (l.fatSize == 0 || l.sectorsPerCluster == 0)
        return false;
    *out = l;
    return true;
}

struct Markers {
    std::uint32_t bits = 0;
    std::uint32_t source = 0;
    std::uint8_t marker[8] = {};
};

std::uint32_t ReadMarkers(DI* di, std::uint32_t boot, const FatLayout& l, Markers* out) {
    Markers m;
    m.source = l.fats - 1;
    bool earlierCopyBit = false;
    Sector s{};
    for (std::uint32_t i = 0; i < l.fats; ++i) {
        std::uint32_t at = 0;
        if (!Absolute(boot + l.FatStart(i), &at))
            return 4;
        if (std::uint32_t r = phyRead(di, at, s.data(), 1))
            return r;
        if (s[0] >= 8)
            continue;
        std::memcpy(m.marker, s.data(), sizeof m.marker);
        m.bits |= s[0];
        if (s[0] & RECOVER_COPY_FATS) {
            if (i > 0 && earlierCopyBit)
                m.source = 0;
            earlierCopyBit = true;
        }
    }
    *out = m;
    return 0;
}

std::uint32_t CopyFats(DI* di, std::uint32_t boot, const FatLayout& l, std::uint32_t source) {
    Sector s{};
    std::uint32_t sourceStart = 0;
    if (!Absolute(boot + l.FatStart(l.fats - 1) + l.fatSize, &sourceStart))
        return 4;
    sourceStart = static_cast<std::uint32_t>(boot + l.FatStart(source));
    if (source != 0) {
        if (std::uint32_t r = phyRead(di, sourceStart, s.data(), 1))
            return r;
        s[0] &= ~RECOVER_COPY_FATS;
        if (std::uint32_t r = phyWrite(di, sourceStart, s.data(), 1))
            return r;
    }
    std::vector<std::uint8_t> piece;
    try {
        piece.resize(std::size_t{kCopyPiece} * kSectorSize);
    } catch (const std::bad_alloc&) {
        return 3;
    }
    for (std::uint32_t dest = 0; dest < l.fats; ++dest) {
        if (dest == source)
            continue;
        const std::uint32_t destStart = static_cast<std::uint32_t>(boot + l.FatStart(dest));
        for (std::uint32_t done = 0; done < l.fatSize;) {
            const std::uint32_t n = std::min(kCopyPiece, l.fatSize - done);
            if (std::uint32_t r = phyRead(di, sourceStart + done, piece.data(), n))
                return r;
            if (done == 0)
                piece[0] = piece[0] < 9 ? static_cast<std::uint8_t>(piece[0] | 1) : 1;
            if (std::uint32_t r = phyWrite(di, destStart + done, piece.data(), n))
                return r;
            done += n;
        }
    }
    return 0;
}

// Puts the root directory back from the cluster chain that DYN_ROOT names and frees the chain.
std::uint32_t RestoreDynRoot(DI* di, std::uint32_t boot, const FatLayout& l) {
    const std::uint64_t rootStart = l.FatStart(l.fats);
    const std::uint32_t rootSectors = (l.rootEntries * 32 + kSectorSize - 1) / kSectorSize;
    std::uint32_t rootAt = 0;
    if (!Absolute(boot + rootStart + rootSectors, &rootAt))
        return 4;
    rootAt = static_cast<std::uint32_t>(boot + rootStart);
    Sector s{};
    if (std::uint32_t r = phyRead(di, rootAt, s.data(), 1))
        return r;
    if (std::memcmp(s.data(), "DYN_ROOT", 8) != 0)
        return 0;

    // The first FAT's entries as far as the volume's clusters reach.
    const std::uint64_t entries = l.clusters + 2;
    const std::uint32_t fatSectors = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(l.fatSize, (entries * 2 + kSectorSize - 1) / kSectorSize));
    std::vector<std::uint8_t> fat;
    std::vector<std::uint8_t> root;
    std::vector<std::uint8_t> cluster;
    try {
        fat.resize(std::size_t{fatSectors} * kSectorSize);
        root.assign(std::size_t{rootSectors} * kSectorSize, 0);
        cluster.resize(std::size_t{l.sectorsPerCluster} * kSectorSize);
    } catch (const std::bad_alloc&) {
        return 3;
    }
    const std::uint32_t fat0 = static_cast<std::uint32_t>(boot + l.FatStart(0));
    if (std::uint32_t r = phyRead(di, fat0, fat.data(), fatSectors))
        return r;
    const std::uint64_t fatEntries = std::min<std::uint64_t>(entries, fat.size() / 2);

    // The walk is bounded by the cluster count and stops at a cluster seen before; the copy by
    // the root directory's size.
    std::vector<std::uint32_t> chain;
    std::unordered_set<std::uint32_t> seen;
    std::size_t filled = 0;
    for (std::uint32_t c = LeGet16(s.data() + 26); c >= 2 && c <= 0xFFF6;) {
        if (c >= fatEntries || !seen.insert(c).second)
            break;
        chain.push_back(c);
        if (filled < root.size()) {
            std::uint32_t at = 0;
            if (!Absolute(boot + l.firstData + std::uint64_t{c - 2} * l.sectorsPerCluster, &at))
                return 4;
            if (std::uint32_t r = phyRead(di, at, cluster.data(), l.sectorsPerCluster))
                return r;
            const std::size_t n = std::min(cluster.size(), root.size() - filled);
            std::memcpy(root.data() + filled, cluster.data(), n);
            filled += n;
        }
        c = LeGet16(fat.data() + std::size_t{c} * 2);
    }
    if (std::uint32_t r = phyWrite(di, rootAt, root.data(), rootSectors))
        return r;
    for (std::uint32_t i = 0; i < l.fats; ++i) {
        const std::uint32_t at = static_cast<std::uint32_t>(boot + l.FatStart(i));
        if (std::uint32_t r = phyRead(di, at, fat.data(), fatSectors))
            return r;
        for (std::uint32_t c : chain) {
            fat[std::size_t{c} * 2] = 0;
            fat[std::size_t{c} * 2 + 1] = 0;
        }
        if (std::uint32_t r = phyWrite(di, at, fat.data(), fatSectors))
            return r;
    }
    return 0;
}

std::uint32_t ResetMarkers(DI* di, std::uint32_t boot, const FatLayout& l) {
    static const std::uint8_t kClean[8] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const std::size_t n = l.bits == 12 ? 3 : l.bits == 16 ? 4 : 8;
    Sector s{};
    for (std::uint32_t i = 0; i < l.fats; ++i) {
        std::uint32_t at = 0;
        if (!Absolute(boot + l.FatStart(i), &at))
            return 4;
        if (std::uint32_t r = phyRead(di, at, s.data(), 1))
            return r;
        if (s[0] >= 8)
            continue;
        std::memcpy(s.data(), kClean, n);
        if (std::uint32_t r = phyWrite(di, at, s.data(), 1))
            return r;
    }
    return 0;
}

// A modeless wait message that is closed when the object goes.
class WaitMessage {
public:
    explicit WaitMessage(std::uint32_t text) {
        std::string body = RepairMessageText(text);
        RepairBridge().UserMessageBox(body.c_str(), MB_JT_MODELESS,
                                      RepairMessageText(kMsgRecovering), 0);
    }
    ~WaitMessage() { RepairBridge().CloseUserMessage(); }
    WaitMessage(const WaitMessage&) = delete;
    WaitMessage& operator=(const WaitMessage&) = delete;
};

bool IsAlignMarker(const std::uint8_t* s) {
    return std::memcmp(s + kAlignMarkerTextOffset, kAlignMarkerText, sizeof kAlignMarkerText - 1) ==
           0;
}

// Copies count sectors from `from` to `from + shift`, highest piece first so that overlapping
// ranges move up intact.
std::uint32_t MoveUp(DI* di, std::uint32_t from, std::uint32_t count, std::uint32_t shift,
                     std::vector<std::uint8_t>& buffer) {
    std::uint32_t left = count;
    while (left != 0) {
        const std::uint32_t n = std::min(kCopyPiece, left);
        left -= n;
        if (std::uint32_t r = phyRead(di, from + left, buffer.data(), n))
            return r;
        if (std::uint32_t r = phyWrite(di, from + left + shift, buffer.data(), n))
            return r;
    }
    return 0;
}

} // namespace

UIBRIDGE& RepairBridge() {
    static UIBRIDGE fallback;
    return EngineUIBridge ? *EngineUIBridge : fallback;
}

const char* RepairMessageText(std::uint32_t id) {
    static MESSAGE_TABLE ownTable;
    const MESSAGE_TABLE* table = g_MessageTable ? g_MessageTable : &ownTable;
    return table->GetString(id);
}

std::uint8_t FormerTypeFromMarker(const std::uint8_t* marker, int fatBits) {
    if (fatBits == 12)
        return static_cast<std::uint8_t>((marker[1] >> 4) | ((marker[2] & 0x0F) << 4));
    if (fatBits == 16)
        return marker[2];
    return marker[4];
}

std::uint32_t jtFinishAlignMove(DI* di, std::uint32_t a, std::uint32_t n, std::uint8_t* boot) {
    if (di == nullptr)
        return 4;
    const std::uint64_t end = std::uint64_t{a} + n; // one past the partition
    Sector marker{};
    std::uint32_t m = 0;
    bool found = false;
    std::uint32_t first = 0, chunk = 0, shift = 0;
    {
        WaitMessage wait(kMsgSearchingMarkers);
        for (std::uint64_t s = std::uint64_t{a} + 1; s < end && !found; ++s) {
            if (std::uint32_t r = phyRead(di, static_cast<std::uint32_t>(s), marker.data(), 1))
                return r;
            if (!IsAlignMarker(marker.data()))
                continue;
            first = LeGet32(marker.data());
            chunk = LeGet32(marker.data() + 4);
            shift = LeGet32(marker.data() + 8);
            // Numbers that would move sectors outside the partition are no marker of ours.
            if (chunk == 0 || shift == 0 || first <= a || first > s ||
                s + std::uint64_t{shift} > end) {
                DbgPrint("jtFinishAlignMove: ignoring a marker with bad values at sector %lu\n",
                         static_cast<unsigned long>(s));
                continue;
            }
            m = static_cast<std::uint32_t>(s);
            found = true;
        }
    }
    if (!found)
        return 0;

    Sector own{};
    if (boot == nullptr) {
        if (std::uint32_t r = phyRead(di, a, own.data(), 1))
            return r;
        boot = own.data();
    }
    {
        WaitMessage wait(kMsgFinishingAlign);
        std::vector<std::uint8_t> buffer;
        try {
            buffer.resize(std::size_t{kCopyPiece} * kSectorSize);
        } catch (const std::bad_alloc&) {
            return 3;
        }
        std::uint32_t position = m - chunk;
        std::uint32_t count = chunk;
        if (m - first < chunk) {
            position = first;
            count = m - first;
        }
        // Each chunk goes up, then the marker records that it did; the next chunk lies one
        // chunk lower, the last one reaches down to the region's first sector.
        while (count != 0) {
            if (std::uint32_t r = MoveUp(di, position, count, shift, buffer))
                return r;
            if (std::uint32_t r = phyWrite(di, position, marker.data(), 1))
                return r;
            if (position == first)
                break;
            if (position - first < chunk) {
                count = position - first;
                position = first;
            } else {
                position -= chunk;
            }
        }
    }
    // A run interrupted after this write finds the reserved sectors already grown: not again.
    const std::uint32_t reserved = LeGet16(boot + 14);
    if (std::uint64_t{a} + reserved != std::uint64_t{first} + shift) {
        const std::uint32_t grown = reserved + shift;
        if (grown > 0xFFFF)
            return 4;
        boot[14] = static_cast<std::uint8_t>(grown);
        boot[15] = static_cast<std::uint8_t>(grown >> 8);
        if (std::uint32_t r = phyWrite(di, a, boot, 1))
            return r;
    }
    // Every marker left behind lies in the grown reserved area, which no chunk went to: a later
    // search must find none of them, or it would move sectors once more.
    for (std::uint64_t s = first; s < std::uint64_t{first} + shift && s < end; ++s) {
        if (std::uint32_t r = phyRead(di, static_cast<std::uint32_t>(s), marker.data(), 1))
            return r;
        if (!IsAlignMarker(marker.data()))
            continue;
        std::memset(marker.data() + kAlignMarkerTextOffset, 0, sizeof kAlignMarkerText - 1);
        if (std::uint32_t r = phyWrite(di, static_cast<std::uint32_t>(s), marker.data(), 1))
            return r;
    }
    return 0;
}

std::uint32_t RecoverMarkedPartition(PT_SECTOR* table, DI* di, std::uint32_t tableSector,
                                     std::uint8_t slot) {
    if (table == nullptr || di == nullptr || slot > 3)
        return 4;
    std::uint8_t* e = table->entries + 16 * slot;
    std::uint32_t boot = 0;
    if (!Absolute(std::uint64_t{tableSector} + LeGet32(e + 8), &boot))
        return 0;
    Sector bootSector{};
    if (std::uint32_t r = phyRead(di, boot, bootSector.data(), 1))
        return r;
    FatLayout layout;
    if (!ParseLayout(bootSector.data(), &layout))
        return 0;
    Markers markers;
    if (std::uint32_t r = ReadMarkers(di, boot, layout, &markers))
        return r;
    if (markers.bits == 0)
        return 0;

    std::string question = RepairMessageText(kMsgAskRecover);
    std::string caption = RepairMessageText(kMsgInformation);
    // Only Yes goes on: a dismissed box must not rewrite FATs and tables.
    if (RepairBridge().UserMessageBox(question.c_str(), 0x400C, caption.c_str(), 0) != ANSWER_YES)
        return 0;

    if (markers.bits & RECOVER_COPY_FATS) {
        if (std::uint32_t r = CopyFats(di, boot, layout, markers.source))
            return r;
    }
    if ((markers.bits & RECOVER_DYN_ROOT) && layout.bits == 16) {
        if (std::uint32_t r = RestoreDynRoot(di, boot, layout))
            return r;
    }
    if (markers.bits & RECOVER_ALIGN_MOVE) {
        if (std::uint32_t r = jtFinishAlignMove(di, boot, LeGet32(e + 12), bootSector.data()))
            return r;
        // The FATs now lie where the grown reserved area ends.
        layout.reserved = LeGet16(bootSector.data() + 14);
    }

    const std::uint8_t former = FormerTypeFromMarker(markers.marker, layout.bits);
    Sector raw{};
    if (std::uint32_t r = phyRead(di, tableSector, raw.data(), 1))
        return r;
    raw[446 + 16 * slot + 4] = former;
    e[4] = former;
    if (std::uint32_t r = phyWrite(di, tableSector, raw.data(), 1))
        return r;

    if (std::uint32_t r = ResetMarkers(di, boot, layout))
        return r;

    std::string done = RepairMessageText(dlRecoveredMessage());
    RepairBridge().UserMessageBox(done.c_str(), 0x1001, caption.c_str(), 0);
    jtSetRebootNeeded(true);
    return 0;
}
