#include "engine/partitions/Recovery.h"

#include "engine/disk/DiskHelpers.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/DiskVariant.h"
#include "engine/disk/LittleEndian.h"
#include "engine/disk/RebuildJournal.h"
#include "engine/partitions/PartitionWrite.h"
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
constexpr std::uint32_t kMsgCannotVerify = 490;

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
    bool verified = true; // every copy starts as a FAT or as a marker of ours
};

// The start of a FAT copy as the volume's media byte makes it, or as a marker: its first entry
// 1 to 7, the rest of that entry zero. Anything else is data where the boot sector says a FAT
// lies, and no marker to act on.
bool IsFatStart(const std::uint8_t* s, const FatLayout& l, std::uint8_t media) {
    if (s[0] == media && s[1] == 0xFF)
        return true;
    if (s[0] == 0 || s[0] >= 8)
        return false;
    if (l.bits == 12)
        return (s[1] & 0x0F) == 0;
    if (l.bits == 16)
        return s[1] == 0 && s[3] == 0;
    return s[1] == 0 && s[2] == 0 && s[3] == 0;
}

std::uint32_t ReadMarkers(DI* di, std::uint32_t boot, const FatLayout& l, std::uint8_t media,
                          Markers* out) {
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
        if (!IsFatStart(s.data(), l, media))
            m.verified = false;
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

// Whether a partition type names the FAT kind that the layout has.
bool TypeFitsLayout(std::uint8_t type, int bits) {
    switch (type) {
    case 0x12:
    case 0xDE:
        return true;
    case 0x01:
    case 0x11:
        return bits == 12;
    case 0x04:
    case 0x06:
    case 0x0E:
    case 0x14:
    case 0x16:
    case 0x1E:
        return bits == 16 || bits == 12;
    case 0x0B:
    case 0x0C:
    case 0x1B:
    case 0x1C:
        return bits == 32;
    default:
        return false;
    }
}

// The type the volume's own layout gives, as a finished change writes it.
std::uint8_t TypeForLayout(const FatLayout& l, const std::uint8_t* boot, bool chsSafe) {
    if (l.bits == 12)
        return chsSafe ? 0x01 : 0x0E;
    if (l.bits == 32)
        return chsSafe ? 0x0B : 0x0C;
    if (LeGet16(boot + 19) != 0)
        return 0x04;
    return chsSafe ? 0x06 : 0x0E;
}

// A FAT entry of copy `fat` (bits 12, 16 or 32) and its setter.
std::uint32_t FatEntry(const std::vector<std::uint8_t>& fat, int bits, std::uint64_t c) {
    if (bits == 12) {
        const std::size_t o = static_cast<std::size_t>(c * 3 / 2);
        const std::uint32_t pair = fat[o] | std::uint32_t{fat[o + 1]} << 8;
        return (c & 1) ? pair >> 4 : pair & 0x0FFF;
    }
    if (bits == 16)
        return LeGet16(fat.data() + c * 2);
    return LeGet32(fat.data() + c * 4) & 0x0FFFFFFF;
}

void SetFatEntry(std::vector<std::uint8_t>& fat, int bits, std::uint64_t c, std::uint32_t v) {
    if (bits == 12) {
        const std::size_t o = static_cast<std::size_t>(c * 3 / 2);
        if (c & 1) {
            fat[o] = static_cast<std::uint8_t>((fat[o] & 0x0F) | (v & 0x0F) << 4);
            fat[o + 1] = static_cast<std::uint8_t>(v >> 4);
        } else {
            fat[o] = static_cast<std::uint8_t>(v);
            fat[o + 1] = static_cast<std::uint8_t>((fat[o + 1] & 0xF0) | ((v >> 8) & 0x0F));
        }
    } else if (bits == 16) {
        fat[c * 2] = static_cast<std::uint8_t>(v);
        fat[c * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
    } else {
        const std::uint32_t high = LeGet32(fat.data() + c * 4) & 0xF0000000u;
        LePut32(fat.data() + c * 4, high | (v & 0x0FFFFFFF));
    }
}

// Frees what an interrupted change left allocated and unreachable (old clusters of a move whose
// directories already point at the new ones, or new ones whose directories do not yet), and
// writes the first FAT copy to every copy. The walk over the tree is bounded by the cluster
// count: every cluster is entered once.
std::uint32_t SweepLostClusters(DI* di, std::uint32_t boot, const FatLayout& l,
                                const std::uint8_t* bootSector) {
    const std::uint64_t entries = l.clusters + 2;
    const std::uint64_t bytes = l.bits == 12 ? (entries * 3 + 1) / 2 : entries * (l.bits / 8);
    const std::uint32_t fatSectors =
        static_cast<std::uint32_t>((bytes + 1 + kSectorSize - 1) / kSectorSize);
    if (fatSectors > l.fatSize)
        return 4;
    const std::uint32_t bad = l.bits == 12 ? 0xFF7 : l.bits == 16 ? 0xFFF7 : 0x0FFFFFF7;
    std::vector<std::uint8_t> fat;
    std::vector<bool> reached;
    std::vector<std::uint8_t> cluster;
    try {
        fat.resize(std::size_t{fatSectors} * kSectorSize);
        reached.assign(entries, false);
        cluster.resize(std::size_t{l.sectorsPerCluster} * kSectorSize);
    } catch (const std::bad_alloc&) {
        return 3;
    }
    std::uint32_t fat0 = 0;
    if (!Absolute(boot + l.FatStart(0), &fat0))
        return 4;
    if (std::uint32_t r = phyRead(di, fat0, fat.data(), fatSectors))
        return r;
    auto used = [&](std::uint64_t c) {
        const std::uint32_t v = FatEntry(fat, l.bits, c);
        return v != 0 && v != bad;
    };
    // Marks a chain; false when its first cluster was reached before.
    auto mark = [&](std::uint32_t c) {
        const bool fresh = c >= 2 && c < entries && !reached[c];
        while (c >= 2 && c < entries && !reached[c] && used(c)) {
            reached[c] = true;
            c = FatEntry(fat, l.bits, c);
        }
        return fresh;
    };
    // Directories by first cluster (0: the fixed root) with the value their ".." must hold.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> dirs;
    const std::uint32_t root32 = l.bits == 32 ? LeGet32(bootSector + 44) : 0;
    if (l.bits == 32) {
        if (!mark(root32))
            return 4;
    }
    dirs.push_back({root32, 0});
    std::uint32_t parent = 0;
    auto visit = [&](const std::uint8_t* e) {
        if (e[0] == 0xE5 || e[11] == 0x0F || (e[11] & 0x08) || e[0] == '.')
            return;
        std::uint32_t first = LeGet16(e + 26);
        if (l.bits == 32)
            first |= std::uint32_t{LeGet16(e + 20)} << 16;
        if (mark(first) && (e[11] & 0x10))
            dirs.push_back({first, parent});
    };
    // A move cut off between a directory's entry and its children's ".." leaves them pointing
    // at the old cluster: "." and ".." are set to what the tree says.
    auto setDot = [&](std::uint8_t* e, const char* name, std::uint32_t value) {
        if (std::memcmp(e, name, 11) != 0)
            return false;
        std::uint32_t now = LeGet16(e + 26);
        if (l.bits == 32)
            now |= std::uint32_t{LeGet16(e + 20)} << 16;
        if (now == value)
            return false;
        e[26] = static_cast<std::uint8_t>(value);
        e[27] = static_cast<std::uint8_t>(value >> 8);
        if (l.bits == 32) {
            e[20] = static_cast<std::uint8_t>(value >> 16);
            e[21] = static_cast<std::uint8_t>(value >> 24);
        }
        return true;
    };
    for (std::size_t d = 0; d < dirs.size(); ++d) {
        bool ended = false;
        parent = dirs[d].first == root32 ? 0 : dirs[d].first;
        if (dirs[d].first == 0) {
            const std::uint32_t rootSectors = (l.rootEntries * 32 + kSectorSize - 1) / kSectorSize;
            Sector s{};
            for (std::uint32_t k = 0; k < rootSectors && !ended; ++k) {
                if (std::uint32_t r = phyRead(
                        di, static_cast<std::uint32_t>(boot + l.FatStart(l.fats) + k), s.data(), 1))
                    return r;
                for (std::size_t at = 0; at < kSectorSize && !ended; at += 32) {
                    ended = s[at] == 0;
                    if (!ended)
                        visit(s.data() + at);
                }
            }
            continue;
        }
        std::uint32_t c = dirs[d].first;
        for (std::uint64_t steps = 0; steps < entries && !ended && c >= 2 && c < entries; ++steps) {
            std::uint32_t at = 0;
            if (!Absolute(boot + l.firstData + std::uint64_t{c - 2} * l.sectorsPerCluster, &at))
                return 4;
            if (std::uint32_t r = phyRead(di, at, cluster.data(), l.sectorsPerCluster))
                return r;
            if (steps == 0 && c != root32) {
                const bool dot = setDot(cluster.data(), ".          ", c);
                const bool dotDot = setDot(cluster.data() + 32, "..         ", dirs[d].second);
                if ((dot || dotDot) && phyWrite(di, at, cluster.data(), 1) != 0)
                    return 4;
            }
            for (std::size_t o = 0; o < cluster.size() && !ended; o += 32) {
                ended = cluster[o] == 0;
                if (!ended)
                    visit(cluster.data() + o);
            }
            const std::uint32_t next = FatEntry(fat, l.bits, c);
            if (next < 2 || next >= entries)
                break;
            c = next;
        }
    }
    std::uint64_t freeCount = 0;
    for (std::uint64_t c = 2; c < entries; ++c) {
        if (used(c) && !reached[c])
            SetFatEntry(fat, l.bits, c, 0);
        freeCount += FatEntry(fat, l.bits, c) == 0;
    }
    for (std::uint32_t i = 0; i < l.fats; ++i) {
        const std::uint32_t at = static_cast<std::uint32_t>(boot + l.FatStart(i));
        if (std::uint32_t r = phyWrite(di, at, fat.data(), fatSectors))
            return r;
    }
    const std::uint32_t infoSector = LeGet16(bootSector + 48);
    if (l.bits == 32 && infoSector != 0 && infoSector < l.reserved) {
        Sector info{};
        const std::uint32_t at = boot + infoSector;
        if (std::uint32_t r = phyRead(di, at, info.data(), 1))
            return r;
        if (LeGet32(info.data()) == 0x41615252 && LeGet32(info.data() + 484) == 0x61417272) {
            LePut32(info.data() + 488, static_cast<std::uint32_t>(freeCount));
            if (std::uint32_t r = phyWrite(di, at, info.data(), 1))
                return r;
        }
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

// A rebuild's journal read whole and checked against its checksums: the target of every entry
// and the contents to write there. `valid` stays false when anything does not verify.
struct RebuildJournal {
    std::vector<std::uint32_t> targets;
    std::vector<Sector> data;
};

std::uint32_t LoadRebuildJournal(DI* di, std::uint32_t boot, std::uint32_t length,
                                 const std::uint8_t* header, RebuildJournal* out, bool* valid) {
    using namespace rebuildjournal;
    *valid = false;
    std::uint32_t end = 0;
    if (length == 0 || !Absolute(std::uint64_t{boot} + length - 1, &end))
        return 0;
    const std::uint32_t entries = LeGet32(header + 8);
    const std::uint32_t indexFirst = LeGet32(header + 12);
    const std::uint32_t indexSectors = LeGet32(header + 16);
    if (entries == 0 || entries > kMaxEntries ||
        indexSectors != (entries + kEntriesPerSector - 1) / kEntriesPerSector || indexFirst == 0 ||
        std::uint64_t{indexFirst} + indexSectors > length)
        return 0;
    std::vector<std::uint8_t> index;
    RebuildJournal j;
    try {
        index.resize(std::size_t{indexSectors} * kSectorSize);
        j.targets.resize(entries);
        j.data.resize(entries);
    } catch (const std::bad_alloc&) {
        return 3;
    }
    if (std::uint32_t r = phyRead(di, boot + indexFirst, index.data(), indexSectors))
        return r;
    if (Crc32(0, index.data(), index.size()) != LeGet32(header + 20))
        return 0;
    std::uint32_t crc = 0;
    bool bootSeen = false;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint32_t target = LeGet32(index.data() + std::size_t{i} * 8);
        const std::uint32_t source = LeGet32(index.data() + std::size_t{i} * 8 + 4);
        if (target >= length || (source != kZero && (source == 0 || source >= length)))
            return 0;
        j.targets[i] = target;
        bootSeen = bootSeen || target == 0;
        if (source == kZero) {
            j.data[i].fill(0);
            continue;
        }
        if (std::uint32_t r = phyRead(di, boot + source, j.data[i].data(), 1))
            return r;
        crc = Crc32(crc, j.data[i].data(), kSectorSize);
    }
    if (!bootSeen || crc != LeGet32(header + 24))
        return 0;
    *out = std::move(j);
    *valid = true;
    return 0;
}

// Every sector of the journal in its place, the boot sector last.
std::uint32_t ReplayRebuildJournal(DI* di, std::uint32_t boot, const RebuildJournal& j) {
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < j.targets.size(); ++i) {
            if ((j.targets[i] == 0) != (pass == 1))
                continue;
            if (std::uint32_t r = phyWrite(di, boot + j.targets[i], j.data[i].data(), 1))
                return r;
        }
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
    const std::uint32_t length = LeGet32(e + 12);
    const std::string caption = RepairMessageText(kMsgInformation);
    // Nothing unverified is acted on: the partition keeps its marker type and the user is told.
    auto cannot = [&]() -> std::uint32_t {
        DbgPrint("RecoverMarkedPartition: the markers of the partition at %lu do not verify\n",
                 static_cast<unsigned long>(boot));
        const std::string text = RepairMessageText(kMsgCannotVerify);
        RepairBridge().UserMessageBox(text.c_str(), 0x1030, caption.c_str(), 0);
        return 0;
    };
    Sector bootSector{};
    if (std::uint32_t r = phyRead(di, boot, bootSector.data(), 1))
        return r;
    // A rebuild cut short after its journal was complete: the journal verifies whole or
    // nothing is written; the layout to check is the one of the boot sector it holds.
    RebuildJournal journal;
    bool journaled = false;
    if (const std::uint8_t* header = rebuildjournal::FindHeader(bootSector.data())) {
        if (std::uint32_t r = LoadRebuildJournal(di, boot, length, header, &journal, &journaled))
            return r;
        if (!journaled)
            return cannot();
        for (std::size_t i = 0; i < journal.targets.size(); ++i)
            if (journal.targets[i] == 0)
                bootSector = journal.data[i];
    }
    FatLayout layout;
    std::uint32_t total = LeGet16(bootSector.data() + 19);
    if (total == 0)
        total = LeGet32(bootSector.data() + 32);
    const std::uint8_t spc = bootSector[13];
    if (!ParseLayout(bootSector.data(), &layout) || LeGet16(bootSector.data() + 11) != 512 ||
        spc == 0 || (spc & (spc - 1)) != 0 || layout.reserved == 0 || layout.fats > 4 ||
        total > length || layout.firstData >= total || layout.clusters == 0)
        return cannot();
    Markers markers;
    if (!journaled) {
        if (std::uint32_t r = ReadMarkers(di, boot, layout, bootSector[21], &markers))
            return r;
        if (!markers.verified)
            return cannot();
    }

    std::string question = RepairMessageText(kMsgAskRecover);
    // Only Yes goes on: a dismissed box must not rewrite FATs and tables.
    if (RepairBridge().UserMessageBox(question.c_str(), 0x400C, caption.c_str(), 0) != ANSWER_YES)
        return 0;
    if (journaled) {
        if (std::uint32_t r = ReplayRebuildJournal(di, boot, journal))
            return r;
        if (std::uint32_t r = ReadMarkers(di, boot, layout, bootSector[21], &markers))
            return r;
    }

    if (markers.bits & RECOVER_COPY_FATS) {
        if (std::uint32_t r = CopyFats(di, boot, layout, markers.source))
            return r;
    }
    if ((markers.bits & RECOVER_DYN_ROOT) && layout.bits == 16) {
        if (std::uint32_t r = RestoreDynRoot(di, boot, layout))
            return r;
    }
    if (markers.bits & RECOVER_ALIGN_MOVE) {
        if (std::uint32_t r = jtFinishAlignMove(di, boot, length, bootSector.data()))
            return r;
        // The FATs now lie where the grown reserved area ends.
        if (!ParseLayout(bootSector.data(), &layout))
            return 4;
    }
    // A change interrupted between its FAT and directory writes leaves clusters allocated that
    // nothing reaches; the copies are made equal on the way.
    if (std::uint32_t r = SweepLostClusters(di, boot, layout, bootSector.data()))
        return r;
    if (std::uint32_t r = ResetMarkers(di, boot, layout))
        return r;

    // The former type when a verified marker names one that fits the volume; else the type the
    // volume's layout gives.
    std::uint8_t type = 0;
    if (markers.bits != 0) {
        const std::uint8_t former = FormerTypeFromMarker(markers.marker, layout.bits);
        if (TypeFitsLayout(former, layout.bits))
            type = former;
    }
    if (type == 0) {
        const bool logical = tableSector != 0;
        const bool chsSafe =
            logical || std::uint64_t{boot} + length <= std::uint64_t{di->ulChsLimitSectors};
        type = TypeForLayout(layout, bootSector.data(), chsSafe);
    }
    Sector raw{};
    if (std::uint32_t r = phyRead(di, tableSector, raw.data(), 1))
        return r;
    raw[446 + 16 * slot + 4] = type;
    e[4] = type;
    // A shrink cut after its new boot sector but before its table entry leaves the volume a
    // cylinder or more short of its partition's end: a primary entry ends where the volume's
    // last cylinder does, as the finished change would have written it.
    const std::uint64_t cylinder = di->SectorsPerCylinder();
    if (tableSector == 0 && cylinder != 0) {
        const std::uint64_t end =
            (std::uint64_t{boot} + total + cylinder - 1) / cylinder * cylinder;
        if (end - boot < length && end <= 0xFFFFFFFFull) {
            const std::uint32_t newLength = static_cast<std::uint32_t>(end - boot);
            std::uint8_t* entry = raw.data() + 446 + 16 * slot;
            PackChs(di, static_cast<std::uint32_t>(end - 1), true, false, entry + 5);
            LePut32(entry + 12, newLength);
            std::memcpy(e + 5, entry + 5, 3);
            LePut32(e + 12, newLength);
            DbgPrint("RecoverMarkedPartition: the partition at %lu now ends with its volume\n",
                     static_cast<unsigned long>(boot));
        }
    }
    if (std::uint32_t r = phyWrite(di, tableSector, raw.data(), 1))
        return r;

    std::string done = RepairMessageText(dlRecoveredMessage());
    RepairBridge().UserMessageBox(done.c_str(), 0x1001, caption.c_str(), 0);
    jtSetRebootNeeded(true);
    return 0;
}
