/*
 * Mounts one FAT16 or FAT32 volume at a time through the caller's sector callbacks. Open must
 * succeed first: it derives the layout that later calls compute sectors from, and a FAT16 root is
 * loaded whole. Paths, renames and the label search all run through WalkDirectory, which hands
 * 32-byte entries to a callback from either the root buffer or a cluster buffer. The cluster and
 * FAT buffers are one-item caches that lookups share, so entry pointers last only until the next
 * read. Failed reads end in a thrown BootExit instead of a return value.
 */
#include "boottools/FatRootReader.h"

#include "boottools/BootMessages.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace boottools {
namespace {

// Assembles little-endian bytes one at a time, so the field may sit at an odd offset such as 11.
// Bytes 00 02 give 512.
std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

constexpr std::uint8_t kAttrLabel = 0x08;
constexpr std::uint8_t kAttrDirectory = 0x10;
// This value includes the label bit 0x08, so a plain label test also matches long-name entries.
constexpr std::uint8_t kAttrLongName = 0x0F;

} // namespace

// Pads with blanks and lets a dot jump to the extension at index 8: "a.b" puts A at 0 and B at 8.
// A backslash ends the component.
ShortName ToShortName(std::string_view component) {
    ShortName n;
    n.fill(' ');
    std::size_t pos = 0;
    for (char c : component) {
        if (c == '\\')
            break;
        if (c == '.') {
            if (pos < 8)
                pos = 8;
            continue;
        }
        // The cast matters because toupper is undefined for negative char values.
        if (pos < n.size())
            n[pos++] = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return n;
}

// The buffers are sized once for the largest volume Open takes: 2032 * 32 = 65024 bytes of root
// and 64 * 512 = 32768 bytes of cluster.
FatRootReader::FatRootReader(BootConsole& con)
    : con_(con), root_(kMaxRootEntries * 32), cluster_(kMaxSectorsPerCluster * 512),
      fatSector_(512) {}

void FatRootReader::Fatal165(std::uint64_t diskSector) {
    ShowError(con_, kErrReadSectorNumber, true, {static_cast<unsigned long long>(diskSector)});
    throw BootExit{kErrReadSectorNumber}; // not reached
}

bool FatRootReader::Open(SectorRead read, SectorWrite write, std::uint64_t partitionStart,
                         std::uint8_t visibleType, std::span<const std::uint8_t, 512> bootRecord) {
    // Everything tied to the previous volume is dropped before the first check. A rejected volume
    // leaves the reader closed, and an equal cluster number cannot hit the old volume's cache.
    open_ = false;
    fileOpen_ = false;
    fatSectorValid_ = false;
    clusterNumber_ = 0;
    read_ = std::move(read);
    write_ = std::move(write);
    start_ = partitionStart;

    // The partition type alone picks the FAT width; the size fields checked below must then agree
    // with it.
    if (visibleType == 0x04 || visibleType == 0x06 || visibleType == 0x0E)
        fat32_ = false;
    else if (visibleType == 0x0B || visibleType == 0x0C)
        fat32_ = true;
    else
        return false;

    const std::uint8_t* b = bootRecord.data();
    std::uint16_t bytesPerSector = U16(b + 11);
    std::uint8_t spc = b[13];
    std::uint16_t reserved = U16(b + 14);
    std::uint8_t fats = b[16];
    std::uint16_t rootEntries = U16(b + 17);
    std::uint16_t fatSize16 = U16(b + 22);
    std::uint32_t fatSize32 = U32(b + 36);
    // A cluster of 0 sectors would divide by zero below.
    if (spc == 0 || spc > kMaxSectorsPerCluster || bytesPerSector != 512 || fats != 2)
        return false;
    // The 16-bit sector total wins when it is nonzero; otherwise the 32-bit one counts.
    std::uint64_t total = U16(b + 19) ? U16(b + 19) : U32(b + 32);
    reserved_ = reserved;
    sectorsPerCluster_ = spc;
    clusterBytes_ = spc * 512u;
    if (!fat32_) {
        if (fatSize16 == 0 || rootEntries == 0)
            return false;
        // The cap keeps the root read inside its buffer. firstData_ below still uses the uncapped
        // count, since the data area begins after the whole root. With 1 reserved sector, FATs of
        // 200 sectors and 512 entries, the root is at 401 and data at 433.
        rootEntries_ = std::min<std::uint32_t>(rootEntries, kMaxRootEntries);
        rootSectors_ = (rootEntries_ + 15) / 16;
        rootSector_ = reserved + fatSize16 * 2u;
        firstData_ = rootSector_ + (rootEntries + 15u) / 16u;
        entriesPerFatSector_ = 256;
        endOfChain_ = 0xFFF8;
    } else {
        if (fatSize32 == 0 || rootEntries != 0)
            return false;
        // The FAT32 root is an ordinary cluster chain, so data follows the two FATs directly. The
        // 2ull keeps the product in 64 bits.
        firstData_ = reserved + 2ull * fatSize32;
        rootCluster_ = U32(b + 44);
        entriesPerFatSector_ = 128;
        endOfChain_ = 0xFFFFFFF8u;
    }
    // Cluster numbers begin at 2, so 1000 clusters run from 2 to 1001. A total that does not reach
    // the data area gives 0 clusters and a highest number of 1, which makes every chain walk stop
    // at once.
    std::uint64_t clusters = total > firstData_ ? (total - firstData_) / spc : 0;
    highestCluster_ =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(clusters + 1, 0xFFFFFFF7u));
    // A failed read throws before open_ is set, so the volume stays closed.
    if (!fat32_) {
        std::uint64_t sector = start_ + rootSector_;
        if (!read_(sector, rootSectors_, root_.data()))
            Fatal165(sector);
    }
    open_ = true;
    return true;
}

// Needs a cluster of at least 2, or the unsigned subtraction wraps. With data at 433 and 4 sectors
// per cluster, cluster 5 lies at 433 + 3 * 4 = 445 from the partition start.
std::uint64_t FatRootReader::ClusterSector(std::uint32_t cluster) const {
    return start_ + firstData_ + static_cast<std::uint64_t>(cluster - 2) * sectorsPerCluster_;
}

void FatRootReader::ReadCluster(std::uint32_t cluster) {
    if (clusterNumber_ == cluster)
        return;
    std::uint64_t sector = ClusterSector(cluster);
    // Invalidated before the read, because a failure may leave the buffer partly overwritten.
    clusterNumber_ = 0;
    if (!read_(sector, sectorsPerCluster_, cluster_.data()))
        Fatal165(sector);
    clusterNumber_ = cluster;
}

// Returns the raw link from the first FAT; WalkDirectory decides whether it continues the chain.
// FAT16 cluster 300 is entry 44 of the FAT's second sector, at byte 88.
std::uint32_t FatRootReader::NextCluster(std::uint32_t cluster) {
    std::uint64_t sector = start_ + reserved_ + cluster / entriesPerFatSector_;
    if (!fatSectorValid_ || fatSectorNumber_ != sector) {
        fatSectorValid_ = false;
        if (!read_(sector, 1, fatSector_.data()))
            Fatal165(sector);
        fatSectorNumber_ = sector;
        fatSectorValid_ = true;
    }
    std::uint32_t index = cluster % entriesPerFatSector_;
    return fat32_ ? U32(fatSector_.data() + index * 4) : U16(fatSector_.data() + index * 2);
}

std::uint32_t FatRootReader::EntryCluster(const std::uint8_t* e) const {
    std::uint32_t low = U16(e + 26);
    return fat32_ ? (static_cast<std::uint32_t>(U16(e + 20)) << 16) | low : low;
}

bool FatRootReader::WalkDirectory(std::uint32_t firstCluster, bool root, const Visit& visit) {
    if (root && !fat32_) {
        for (std::uint32_t i = 0; i < rootEntries_; ++i) {
            const std::uint8_t* e = root_.data() + i * 32u;
            // A zero first byte ends the whole directory, so later clusters of the chain are not
            // read either.
            if (e[0] == 0)
                return false;
            if (visit(e, 0, i * 32u))
                return true;
        }
        return false;
    }
    std::uint32_t c = root ? rootCluster_ : firstCluster;
    // A chain longer than the volume has clusters loops: a crafted FAT must not hang us.
    std::uint64_t steps = 0;
    // A start or link below 2 or above the highest cluster ends the walk, which keeps reads inside
    // the volume.
    while (c >= 2 && c < endOfChain_ && c <= highestCluster_) {
        if (++steps > highestCluster_)
            Fatal165(ClusterSector(c));
        ReadCluster(c);
        for (std::uint32_t off = 0; off < clusterBytes_; off += 32) {
            const std::uint8_t* e = cluster_.data() + off;
            if (e[0] == 0)
                return false;
            if (visit(e, c, off))
                return true;
        }
        c = NextCluster(c);
    }
    return false;
}

std::optional<FatRootReader::Found> FatRootReader::Lookup(std::uint32_t firstCluster, bool root,
                                                          const ShortName& name) {
    std::optional<Found> found;
    WalkDirectory(firstCluster, root,
                  [&](const std::uint8_t* e, std::uint32_t cluster, std::size_t offset) {
                      // The label bit rules out volume labels and long-name pieces together. The
                      // entry is copied out because its buffer may be reloaded.
                      if ((e[11] & kAttrLabel) || std::memcmp(e, name.data(), 11) != 0)
                          return false;
                      Found f;
                      std::memcpy(f.entry.data(), e, 32);
                      f.cluster = cluster;
                      f.offset = offset;
                      found = f;
                      return true;
                  });
    return found;
}

// Resolves one component per turn: for "dir\file" the first looks up "dir" in the root, the second
// "file" in that directory's chain. It refuses while a file is open, until CloseFile.
int FatRootReader::FindFile(std::string_view path) {
    if (!open_ || fileOpen_)
        return -1;
    bool root = true;
    std::uint32_t dir = 0;
    for (;;) {
        std::size_t sep = path.find('\\');
        std::string_view component = path.substr(0, sep);
        auto f = Lookup(dir, root, ToShortName(component));
        if (!f)
            return -1;
        bool isDir = (f->entry[11] & kAttrDirectory) != 0;
        if (sep == std::string_view::npos) {
            if (isDir)
                return -1;
            fileCluster_ = EntryCluster(f->entry.data());
            fileSize_ = U32(f->entry.data() + 28);
            fileOpen_ = true;
            return 1;
        }
        if (!isDir)
            return -1;
        dir = EntryCluster(f->entry.data());
        root = false;
        path = path.substr(sep + 1);
    }
}

bool FatRootReader::RootEntryExists(std::string_view name) {
    return open_ && Lookup(0, true, ToShortName(name)).has_value();
}

int FatRootReader::RenameEntry(std::string_view oldName, std::string_view newName) {
    if (!open_)
        return 0;
    auto f = Lookup(0, true, ToShortName(oldName));
    if (!f)
        return 0;
    ShortName n = ToShortName(newName);
    // Just the 11 name bytes change, and the whole buffered root goes back in one write. A failed
    // write returns 0 here, while on FAT32 it is fatal.
    if (!fat32_) {
        std::memcpy(root_.data() + f->offset, n.data(), 11);
        return write_(start_ + rootSector_, rootSectors_, root_.data()) ? 1 : 0;
    }
    ReadCluster(f->cluster);
    std::memcpy(cluster_.data() + f->offset, n.data(), 11);
    std::uint64_t sector = ClusterSector(f->cluster);
    if (!write_(sector, sectorsPerCluster_, cluster_.data())) {
        // The buffer holds a name that did not reach the disk, so it must not serve later lookups.
        clusterNumber_ = 0;
        Fatal165(sector);
    }
    return 1;
}

std::optional<ShortName> FatRootReader::RootLabel() {
    if (!open_)
        return std::nullopt;
    std::optional<ShortName> label;
    WalkDirectory(0, true, [&](const std::uint8_t* e, std::uint32_t, std::size_t) {
        // Deleted entries begin with 0xE5 and may still carry the label bit, so they are skipped
        // along with long-name pieces.
        if (e[0] == 0xE5 || e[11] == kAttrLongName || !(e[11] & kAttrLabel))
            return false;
        ShortName n;
        std::memcpy(n.data(), e, 11);
        label = n;
        return true;
    });
    return label;
}

} // namespace boottools
