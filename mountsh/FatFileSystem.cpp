/*
 * Serves FAT12, FAT16 and FAT32 volumes from the sectors of a Volume: lookup, listing, creation,
 * deletion, formatting and file access. Mount works out the layout that the other operations
 * calculate with. FatFile holds a copy of its directory entry and goes through FatFileSystem for
 * clusters, FAT entries and directory slots. Two buffers are shared and shape the order of work:
 * one cluster buffer serves directory walks and partial file transfers, and one window on the FAT
 * collects changes until another FAT sector is needed or the object ends.
 */
#include "mountsh/FatFileSystem.h"

#include "mountsh/BootSector.h"
#include "mountsh/ConsoleClock.h"
#include "platform/ConsoleText.h"
#include "platform/Cp1252.h"
#include "platform/Win32Error.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace mountsh {
namespace {

constexpr std::uint32_t kEntrySize = 32;

// kSkipCluster leaves the rest of the current cluster but goes on with the next one. In the fixed
// root, which has no clusters, it ends the walk.
enum Visit { kGo, kStop, kSkipCluster };

// The entry holds the cluster number in two halves, the high one at 0x14 and the low one at 0x1A:
// cluster 0x00012345 is stored as 0x0001 and 0x2345.
std::uint32_t EntryCluster(const std::uint8_t* e) {
    return (std::uint32_t{Get16(e + 0x14)} << 16) | Get16(e + 0x1A);
}
void SetEntryCluster(std::uint8_t* e, std::uint32_t c) {
    Put16(e + 0x14, c >> 16);
    Put16(e + 0x1A, c);
}
// Long-name parts carry attribute 0x0F, which contains the label bit 0x08, so that value is ruled
// out: 0x28 is a label, 0x0F is not.
bool IsLabel(std::uint8_t attr) {
    return (attr & 0x08) && attr != 0x0F;
}
bool IsDirectory(std::uint8_t attr) {
    return (attr & 0x10) && attr != 0x0F;
}

// A name that a short directory entry can hold: no wildcard, blank or reserved character, and
// no DOS device name.
bool StorableName(const std::string& name) {
    // A leading dot is refused, so CreateEntry cannot make "." or ".."; MakeDirectory writes those
    // two itself.
    if (name.empty() || name[0] == '.')
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || std::strchr(" *?\"+,/:;<=>[]|\\", c))
            return false;
    // DOS opens the device, not a file, under these names, whatever the extension.
    std::string base = name.substr(0, name.find('.'));
    for (char& c : base)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const char* const kDevices[] = {"NUL",  "CON",  "AUX",  "PRN",  "COM1", "COM2",
                                           "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
    // The whole part before the first dot is compared in upper case: nul.txt is refused,
    // nullify.txt is not.
    for (const char* device : kDevices)
        if (base == device)
            return false;
    return true;
}

// Splits at the last '\': the directory part (may be empty) and the name part.
void SplitLast(const char* path, std::string* dir, std::string* name) {
    // DOCS\A.TXT splits into DOCS and A.TXT. Without a backslash the directory part is empty,
    // which LocateDirectory takes as the root; a trailing backslash leaves the name empty.
    const char* slash = std::strrchr(path, '\\');
    if (!slash) {
        dir->clear();
        *name = path;
    } else {
        dir->assign(path, slash);
        *name = slash + 1;
    }
}

} // namespace

// The date holds the years since 1980 from bit 9, the month from bit 5 and the day below: 31
// December 1999 gives (19 << 9) | (12 << 5) | 31 = 0x279F. The time counts seconds in twos, so an
// odd second is rounded down.
void FatNow(std::uint16_t* date, std::uint16_t* time) {
    CalendarTime t = ConsoleNow();
    *date = static_cast<std::uint16_t>(((t.year - 1980) << 9) | (t.month << 5) | t.day);
    *time = static_cast<std::uint16_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
}

// The volume must stay usable until the destructor has run, because pending FAT changes are
// written through it there.
FatFileSystem::FatFileSystem(Volume* volume) : volume_(volume) {}

FatFileSystem::~FatFileSystem() {
    if (!mounted_)
        return;
    // The last changed part of the FAT may exist only in memory, so it is written here. If that
    // fails, the FSInfo sector is left as it was.
    if (fatDirty_ && FlushFat() != 0)
        return;
    // Reading never writes: the FSInfo hints change only with the volume.
    if (fatType_ == 2 && changed_) {
        std::uint8_t info[512];
        if (volume_->ReadSectors(1, 1, info) == 0) {
            // A count that was unknown at mount stays unknown rather than turning wrong.
            Put32(info + 488, freeKnown_ ? freeCount_ : 0xFFFFFFFFU);
            Put32(info + 492, FindFreeCluster(2));
            if (fatDirty_)
                FlushFat();
            WriteSectors(1, 1, info);
        }
    }
}

// Why a boot sector is not one of a FAT volume this code can serve; null when it is.
static const char* BootSectorFault(const std::uint8_t* b) {
    if (b[510] != 0x55 || b[511] != 0xAA)
        return "it holds no FAT volume (no boot sector signature)";
    // A 16-bit field counts when it is not zero; otherwise the 32-bit one is used. Mount picks the
    // two values in the same way, and both places have to agree.
    std::uint32_t spf = Get16(b + 0x16) ? Get16(b + 0x16) : Get32(b + 0x24);
    std::uint32_t total = Get16(b + 0x13) ? Get16(b + 0x13) : Get32(b + 0x20);
    std::uint8_t spc = b[0x0D];
    // spc & (spc - 1) is zero just for powers of two: 8 & 7 is 0, while 6 & 5 is 4. Other sector
    // sizes than 512 are refused because the calculations in this class are fixed to it.
    bool bpbOk = Get16(b + 0x0B) == 512 && spc != 0 && (spc & (spc - 1)) == 0 &&
                 Get16(b + 0x0E) != 0 && b[0x10] >= 1 && b[0x10] <= 16 && b[0x15] >= 0xF0 &&
                 total != 0 && spf != 0;
    if (bpbOk)
        return nullptr;
    // A master boot record: a disk image, whose volumes lie inside its partitions.
    for (int i = 0; i < 4; ++i) {
        // The table has four slots of 16 bytes from 0x1BE. One counts when its flag is 0x00 or
        // 0x80, its type byte is set and its start sector is not zero. This only chooses the
        // message; the sector has already been refused.
        const std::uint8_t* p = b + 0x1BE + 16 * i;
        if ((p[0] == 0x00 || p[0] == 0x80) && p[4] != 0 && Get32(p + 12) != 0)
            return "it is a partitioned disk image, not a volume image";
    }
    return "it holds no FAT volume (the boot sector values are out of range)";
}

// The result is -1 only when a sector cannot be read. A readable volume that cannot be served
// gives 0, with mounted_ false and the reason in problem_, so a caller has to look at mounted_ as
// well as at the result.
int FatFileSystem::Mount() {
    mounted_ = false;
    // Epoch 0 makes the lookups ignore the remembered folder, which belongs to the earlier mount.
    lastFolderEpoch_ = 0;
    problem_ = "the image is shorter than one sector";
    if (volume_->ReadSectors(0, 1, bootSector_) != 0)
        return -1;
    cachedSector_ = -1;
    fatDirty_ = false;
    const std::uint8_t* b = bootSector_;
    blank_ = std::all_of(b, b + 512, [](std::uint8_t v) { return v == 0; });
    problem_ = blank_ ? "the image is blank (not formatted)" : BootSectorFault(b);
    if (problem_)
        return 0;
    std::uint32_t spf = Get16(b + 0x16) ? Get16(b + 0x16) : Get32(b + 0x24);
    std::uint32_t total = Get16(b + 0x13) ? Get16(b + 0x13) : Get32(b + 0x20);
    sectorsPerCluster_ = b[0x0D];
    numberOfFats_ = b[0x10];
    sectorsPerFat_ = spf;
    totalSectors_ = total;
    firstFatSector_ = Get16(b + 0x0E);
    rootEntries_ = Get16(b + 0x11);
    rootDirSectors_ = rootEntries_ / 16;
    // Entries past the last whole root sector are never read.
    rootEntries_ = rootDirSectors_ * 16;
    // Counts the sectors before the data area: reserved sectors, FATs and root. One reserved
    // sector, two FATs of 9 sectors and 224 root entries give 1 + 18 + 14 = 33. The sum is 64 bits
    // wide because the FAT size may be a large 32-bit value.
    std::uint64_t meta =
        std::uint64_t{firstFatSector_} + std::uint64_t{numberOfFats_} * spf + rootDirSectors_;
    // A layout that leaves no data area is not a volume this code can serve.
    if (meta >= total) {
        problem_ = "it holds no FAT volume (the FATs and root fill the whole volume)";
        return 0;
    }
    // Writing past the end of a cut image would make the file grow.
    if (total > volume_->SectorCount()) {
        truncatedText_ = "the image is truncated: the file holds " +
                         std::to_string(volume_->SectorCount()) +
                         " sectors, its boot sector describes " + std::to_string(total);
        problem_ = truncatedText_.c_str();
        return 0;
    }
    std::uint64_t dataClusters = (total - meta) / sectorsPerCluster_;
    // The number of clusters alone decides the type; 0, 1 and 2 stand for FAT12, FAT16 and FAT32.
    // With 2880 sectors, 33 of them before the data, and one sector per cluster, 2847 clusters
    // remain, which makes FAT12.
    fatType_ = dataClusters < 4085 ? 0 : dataClusters < 65525 ? 1 : 2;
    if (fatType_ != 2) {
        rootDirSector_ = firstFatSector_ + numberOfFats_ * spf;
        firstDataSector_ = rootDirSector_ + rootDirSectors_;
        rootCluster_ = 0;
        entrySize_ = 2;
        entriesPerFatSector_ = 256;
    } else {
        // A FAT32 root is a cluster chain and its FAT size stands in the 32-bit field, so a root
        // entry count or a 16-bit FAT size contradicts the type found above.
        if (Get16(b + 0x11) != 0 || Get16(b + 0x16) != 0) {
            problem_ = "it holds no FAT volume (a FAT32-sized volume without a FAT32 layout)";
            return 0;
        }
        rootCluster_ = Get32(b + 0x2C);
        rootEntries_ = 0;
        rootDirSectors_ = 0;
        rootDirSector_ = 0;
        firstDataSector_ = firstFatSector_ + numberOfFats_ * spf;
        entrySize_ = 4;
        entriesPerFatSector_ = 128;
        std::uint8_t info[512];
        if (volume_->ReadSectors(1, 1, info) != 0)
            return -1;
        freeCount_ = Get32(info + 488);
        nextFree_ = Get32(info + 492);
    }
    bytesPerCluster_ = sectorsPerCluster_ * kSectorSize;
    // Cluster numbers start at 2, so the first number past the end is the cluster count plus 2:
    // 2847 clusters give 2849. The result is used as an exclusive bound.
    std::uint64_t limit = (total - firstDataSector_) / sectorsPerCluster_ + 2;
    // Never address entries beyond the end of the FAT, nor values that mark chain ends.
    std::uint64_t capacity = fatType_ == 0   ? std::uint64_t{spf} * 512 * 2 / 3
                             : fatType_ == 1 ? std::uint64_t{spf} * 256
                                             : std::uint64_t{spf} * 128;
    std::uint64_t typeMax = fatType_ == 0 ? 0xFF7 : fatType_ == 1 ? 0xFFF7 : 0x0FFFFFF7;
    // The smallest of the three bounds wins. A FAT12 table of 9 sectors has room for 9 * 512 * 2 /
    // 3 = 3072 entries, so a volume with 2847 clusters stays at 2849.
    limit = std::min({limit, capacity, typeMax});
    clusterLimit_ = static_cast<std::uint32_t>(limit);
    // clusterLimit_ - 2 is the number of clusters. A stored count above it, such as the mark
    // 0xFFFFFFFF for unknown, is not believed.
    freeKnown_ = fatType_ == 2 && freeCount_ <= clusterLimit_ - 2;
    entriesPerCluster_ = sectorsPerCluster_ * 16;
    // Directory walks and partial file transfers share this buffer, so a pointer into it holds
    // only until the next cluster is read or prepared. FAT lookups use fatCache_ instead, which
    // lets a walk call GetFatEntry between clusters.
    clusterBuffer_.assign(bytesPerCluster_, 0);
    rootBuffer_.assign(std::size_t{rootDirSectors_} * kSectorSize, 0);
    if (fatType_ == 2 && (rootCluster_ < 2 || rootCluster_ >= clusterLimit_)) {
        problem_ = "it holds no FAT volume (the root folder lies outside the volume)";
        return 0;
    }
    if (fatType_ != 2 && rootEntries_ == 0) {
        problem_ = "it holds no FAT volume (no root folder)";
        return 0;
    }
    problem_ = nullptr;
    mounted_ = true;
    return 0;
}

// Sets the error code as well as answering, so the caller only has to return. It must be asked
// before the first change.
bool FatFileSystem::RefuseReadOnly() {
    if (!volume_->IsReadOnly())
        return false;
    platform::SetLastError(platform::ERROR_WRITE_PROTECT);
    return true;
}

// The sector writes of this class all pass through here, so changed_ tells the destructor whether
// the FSInfo sector needs new values. It is set even if the write then fails.
int FatFileSystem::WriteSectors(std::uint32_t first, std::uint32_t count, const void* buffer) {
    changed_ = true;
    return volume_->WriteSectors(first, count, buffer);
}

// Writes the window to each copy of the FAT, sectorsPerFat_ sectors apart, so that the copies stay
// equal. The dirty flag falls only after the last copy, which leaves a failed flush pending.
int FatFileSystem::FlushFat() {
    if (!fatDirty_ || cachedSector_ < 0)
        return 0;
    std::uint32_t sector = static_cast<std::uint32_t>(cachedSector_);
    // The window is two sectors long, but after the last sector of a FAT comes the next copy or
    // the root. For a FAT of 9 sectors from sector 1, sector 9 gives 9 - 1 + 1 >= 9 and is written
    // alone, while sector 8 goes out with its successor.
    std::uint32_t count = (sector - firstFatSector_ + 1 >= sectorsPerFat_) ? 1 : 2;
    for (std::uint32_t i = 0; i < numberOfFats_; ++i) {
        std::uint64_t at = std::uint64_t{sector} + std::uint64_t{i} * sectorsPerFat_;
        if (at > 0xFFFFFFFFULL ||
            WriteSectors(static_cast<std::uint32_t>(at), count, fatCache_) != 0)
            return -1;
    }
    fatDirty_ = false;
    return 0;
}

// Loads the sector and the one after it, because a FAT12 entry may straddle both: entry 341 starts
// at byte 341 + 170 = 511. Pending changes are written before the window moves. A failed flush
// gives -1 and a failed read 1, so callers test for anything but 0.
int FatFileSystem::LoadFatSector(std::uint32_t sector) {
    if (cachedSector_ == sector)
        return 0;
    if (fatDirty_ && FlushFat() != 0)
        return -1;
    // The window counts as empty while it is being filled, so a failed read cannot leave half of
    // it looking valid.
    cachedSector_ = -1;
    if (volume_->ReadSectors(sector, 1, fatCache_) != 0)
        return 1;
    std::memset(fatCache_ + 512, 0, 512);
    if (sector - firstFatSector_ + 1 < sectorsPerFat_ &&
        volume_->ReadSectors(sector + 1, 1, fatCache_ + 512) != 0)
        return 1;
    cachedSector_ = sector;
    return 0;
}

// Bad and end marks are lifted to the top of the 32-bit range, so that one comparison with kFatBad
// serves the three types: 0xFFF on FAT12, 0xFFFF on FAT16 and 0x0FFFFFFF on FAT32 all come back as
// 0xFFFFFFFF.
std::uint32_t FatFileSystem::GetFatEntry(std::uint32_t n) {
    if (!mounted_ || n >= clusterLimit_)
        return 1;
    std::uint32_t sector, offset;
    if (fatType_ == 0) {
        // An entry takes one and a half bytes. Entry 4 starts at byte 4 + 2 = 6 and is the lower
        // 12 bits of the word there; entry 5 starts at byte 5 + 2 = 7 and, being odd, is the upper
        // 12 bits.
        std::uint32_t byte = n + n / 2;
        sector = firstFatSector_ + byte / 512;
        offset = byte % 512;
    } else {
        sector = firstFatSector_ + n / entriesPerFatSector_;
        offset = (n % entriesPerFatSector_) * entrySize_;
    }
    // A failed flush or read both answer 1: never a value that looks like a chain end.
    if (LoadFatSector(sector) != 0)
        return 1;
    if (fatType_ == 0) {
        std::uint32_t word = Get16(fatCache_ + offset);
        std::uint32_t v = (n & 1) ? word >> 4 : word & 0xFFF;
        return v >= 0xFF7 ? (0xFFFFF000U | v) : v;
    }
    if (fatType_ == 1) {
        std::uint32_t v = Get16(fatCache_ + offset);
        return v >= 0xFFF7 ? (0xFFFF0000U | v) : v;
    }
    std::uint32_t v = Get32(fatCache_ + offset);
    return (v & 0x0FFFFFFF) >= 0x0FFFFFF7 ? (v | 0xF0000000U) : v;
}

// Changes only the window in memory; the disk follows with the next flush. Entries 0 and 1 cannot
// be set, and a value must be below clusterLimit_ or a mark from kFatBad up.
int FatFileSystem::SetFatEntry(std::uint32_t n, std::uint32_t value) {
    if (!mounted_ || n < 2 || n >= clusterLimit_ || (value >= clusterLimit_ && value < kFatBad))
        return -1;
    // Only FAT32 keeps a free count. The old value is needed before it is overwritten: going from
    // 0 to a value takes one cluster off the count, going back to 0 adds one.
    std::uint32_t old = fatType_ == 2 ? GetFatEntry(n) : 0;
    std::uint32_t sector, offset;
    if (fatType_ == 0) {
        std::uint32_t byte = n + n / 2;
        sector = firstFatSector_ + byte / 512;
        offset = byte % 512;
    } else {
        sector = firstFatSector_ + n / entriesPerFatSector_;
        offset = (n % entriesPerFatSector_) * entrySize_;
    }
    if (LoadFatSector(sector) != 0)
        return -1;
    if (fatType_ == 0) {
        // The word also holds four bits of a neighbouring entry, the low four when n is odd and
        // the high four when it is even, and they must survive. Setting an odd entry to 0xABC in
        // the word 0x1234 gives 0xABC4.
        std::uint32_t word = Get16(fatCache_ + offset);
        if (n & 1)
            word = (word & 0x000F) | ((value & 0xFFF) << 4);
        else
            word = (word & 0xF000) | (value & 0xFFF);
        Put16(fatCache_ + offset, word);
    } else if (fatType_ == 1) {
        Put16(fatCache_ + offset, value & 0xFFFF);
    } else {
        Put32(fatCache_ + offset, value & 0x0FFFFFFF);
        if (old == 0 && value != 0)
            --freeCount_;
        else if (old != 0 && value == 0)
            ++freeCount_;
    }
    fatDirty_ = true;
    return 0;
}

// Reads each link before wiping it, since the rest of the chain could not be found afterwards. A
// start of 0, as in an empty file, frees nothing and succeeds. After a failure the clusters
// already passed stay free.
int FatFileSystem::FreeChain(std::uint32_t first) {
    std::uint32_t c = first;
    for (std::uint32_t steps = 0; c >= 2 && c < kFatBad && c < clusterLimit_; ++steps) {
        if (steps >= clusterLimit_)
            return -1;
        std::uint32_t next = GetFatEntry(c);
        if (next == 1)
            return -1;
        if (SetFatEntry(c, 0) != 0)
            return -1;
        c = next;
    }
    return 0;
}

// The result 1 means that no free cluster was found. An entry that cannot be read also comes back
// as 1 from GetFatEntry, so it is not mistaken for a free one.
std::uint32_t FatFileSystem::FindFreeCluster(std::uint32_t start) {
    for (std::uint32_t n = std::max<std::uint32_t>(start, 2); n < clusterLimit_; ++n)
        if (GetFatEntry(n) == 0)
            return n;
    return 1;
}

int FatFileSystem::ReadCluster(std::uint32_t n, std::uint8_t* buffer) {
    if (!mounted_ || n < 2 || n >= clusterLimit_)
        return -1;
    // The data area begins with cluster 2, hence n - 2. With data from sector 33 and one sector
    // per cluster, cluster 5 lies at sector 36. The 64-bit product lets an oversized result be
    // refused instead of wrapping round.
    std::uint64_t sector = firstDataSector_ + std::uint64_t{n - 2} * sectorsPerCluster_;
    if (sector > 0xFFFFFFFFULL)
        return -1;
    return volume_->ReadSectors(static_cast<std::uint32_t>(sector), sectorsPerCluster_, buffer);
}

int FatFileSystem::ReadClusters(std::uint32_t first, std::uint32_t count, std::uint8_t* buffer,
                                std::uint32_t bytes) {
    // Comparing count with clusterLimit_ - first avoids the sum first + count, which could
    // overflow. One call covers at most 65535 sectors.
    if (!mounted_ || first < 2 || count == 0 || first >= clusterLimit_ ||
        count > clusterLimit_ - first || std::uint64_t{count} * sectorsPerCluster_ > 0xFFFF)
        return -1;
    std::uint64_t sector = firstDataSector_ + std::uint64_t{first - 2} * sectorsPerCluster_;
    if (sector > 0xFFFFFFFFULL)
        return -1;
    // A value in bytes asks for just that much of the run, so that Read can fetch the short last
    // piece of a request straight into the caller's buffer.
    if (bytes)
        return volume_->ReadDataBytes(static_cast<std::uint32_t>(sector),
                                      count * sectorsPerCluster_, bytes, buffer);
    return volume_->ReadDataSectors(static_cast<std::uint32_t>(sector), count * sectorsPerCluster_,
                                    buffer);
}

int FatFileSystem::WriteCluster(std::uint32_t n, const std::uint8_t* buffer) {
    if (!mounted_ || n < 2 || n >= clusterLimit_)
        return -1;
    std::uint64_t sector = firstDataSector_ + std::uint64_t{n - 2} * sectorsPerCluster_;
    if (sector > 0xFFFFFFFFULL)
        return -1;
    return WriteSectors(static_cast<std::uint32_t>(sector), sectorsPerCluster_, buffer);
}

// Names are typed in the ANSI code page; short entries hold them upper-cased in the OEM code
// page, as every other system reads them. A first byte 0xE5 is stored as 0x05.
void FatFileSystem::ToShortName(const char* component, char out[11]) {
    // The field has 8 places for the name and 3 for the extension, padded with blanks, and a dot
    // moves on to place 8: readme.txt becomes "README  TXT". Stopping at a backslash lets
    // FindDirEntry pass a pointer into the middle of a path.
    std::memset(out, ' ', 11);
    int pos = 0;
    for (const char* p = component; *p && *p != '\\'; ++p) {
        if (*p == '.') {
            pos = 8;
            continue;
        }
        if (pos < 11) {
            // Upper case is made before the conversion, because the table used for it works on
            // ANSI codes.
            char upper = static_cast<char>(platform::Cp1252Upper(static_cast<unsigned char>(*p)));
            out[pos++] = platform::AnsiToOem(std::string_view(&upper, 1))[0];
        }
    }
    if (static_cast<unsigned char>(out[0]) == 0xE5)
        out[0] = 0x05;
}

void FatFileSystem::ShortNameToText(const std::uint8_t* name, char out[13]) {
    // Padding is looked for in the OEM bytes, while the text is taken from the converted copy at
    // the same index: "README  TXT" gives README.TXT. A blank extension brings no dot. The longest
    // result, 8 + 1 + 3 characters and the closing zero, just fills the 13 bytes.
    char oem[11];
    std::memcpy(oem, name, 11);
    if (oem[0] == 0x05)
        oem[0] = static_cast<char>(0xE5);
    std::string ansi = platform::OemToAnsi(std::string_view(oem, 11));
    int n = 0;
    for (int i = 0; i < 8 && oem[i] != ' '; ++i)
        out[n++] = ansi[static_cast<std::size_t>(i)];
    if (oem[8] != ' ') {
        out[n++] = '.';
        for (int i = 8; i < 11 && oem[i] != ' '; ++i)
            out[n++] = ansi[static_cast<std::size_t>(i)];
    }
    out[n] = 0;
}

// The FAT12 or FAT16 root is one fixed run of sectors and is read and written as a whole. FAT32
// has no such run, so the call succeeds without reading.
int FatFileSystem::ReadRoot() {
    if (rootDirSectors_ == 0)
        return 0;
    return volume_->ReadSectors(rootDirSector_, rootDirSectors_, rootBuffer_.data());
}

int FatFileSystem::WriteRoot() {
    if (rootDirSectors_ == 0)
        return 0;
    return WriteSectors(rootDirSector_, rootDirSectors_, rootBuffer_.data());
}

// Cluster 0 stands for the root. On FAT32 the root is an ordinary chain, so its real first cluster
// is put in; on the other types 0 stays, and callers walk rootBuffer_ instead.
std::uint32_t FatFileSystem::DirStart(std::uint32_t cluster) const {
    return cluster == 0 && fatType_ == 2 ? rootCluster_ : cluster;
}

// Visits the slots of a directory (0: the root) in order. visit(entry, cluster, index) answers
// kGo, kStop or kSkipCluster. Result: 0 stopped, 1 walked to the end, -1 read error or a broken
// chain. *last receives the last cluster visited.
template <class F>
static int WalkDirectory(FatFileSystem* fs, std::uint32_t start, bool rootRegion,
                         std::uint8_t* rootBuffer, std::uint32_t rootEntries, F visit,
                         std::uint32_t* last = nullptr) {
    if (rootRegion) {
        for (std::uint32_t i = 0; i < rootEntries; ++i) {
            Visit v = visit(rootBuffer + i * kEntrySize, 0u, i);
            if (v == kStop)
                return 0;
            if (v == kSkipCluster)
                return 1;
        }
        return 1;
    }
    std::uint32_t c = start;
    std::uint32_t perCluster = fs->BytesPerCluster() / kEntrySize;
    // A sound chain cannot have more clusters than the volume, so the step count stops one that
    // runs in a circle. Links of 0 and 1 are refused too; 1 is also what GetFatEntry gives after a
    // failed read.
    for (std::uint32_t steps = 0;; ++steps) {
        if (c < 2 || c >= fs->ClusterLimit() || steps >= fs->ClusterLimit())
            return -1;
        // After a walk to the end this is the tail of the chain, which is where CreateEntry links
        // a further cluster.
        if (last)
            *last = c;
        if (fs->ReadCluster(c, fs->ClusterBuffer()) != 0)
            return -1;
        for (std::uint32_t i = 0; i < perCluster; ++i) {
            Visit v = visit(fs->ClusterBuffer() + i * kEntrySize, c, i);
            if (v == kStop)
                return 0;
            if (v == kSkipCluster)
                break;
        }
        std::uint32_t next = fs->GetFatEntry(c);
        if (next >= kFatBad)
            return 1;
        c = next;
    }
}

int FatFileSystem::FindInDirectory(std::uint32_t dirCluster, const char name[11],
                                   DirRecord* record) {
    bool root = dirCluster == 0 && fatType_ != 2;
    if (root && ReadRoot() != 0)
        return -1;
    int r = WalkDirectory(this, DirStart(dirCluster), root, rootBuffer_.data(), rootEntries_,
                          [&](const std::uint8_t* e, std::uint32_t c, std::uint32_t i) {
                              // A slot starting with 0 was never used, so the rest of its cluster
                              // is skipped. Deleted slots need no test of their own: ToShortName
                              // does not return a name that starts with 0xE5, so the comparison
                              // fails on them.
                              if (e[0] == 0)
                                  return kSkipCluster;
                              if (IsLabel(e[11]) || std::memcmp(e, name, 11) != 0)
                                  return kGo;
                              // The entry is copied out because the next lookup reuses the buffer.
                              // Cluster and slot number are kept with it so that WriteEntry can
                              // later put a changed entry back in the same place.
                              std::memcpy(record->entry, e, kEntrySize);
                              record->dirFirst = root ? 0 : DirStart(dirCluster);
                              record->dirCluster = c;
                              record->index = static_cast<std::uint16_t>(i);
                              return kStop;
                          });
    return r == 0 ? 0 : -1;
}

int FatFileSystem::FindDirEntry(const char* path, DirRecord* record) {
    if (!mounted_ || !path || !*path)
        return -1;
    std::uint32_t dir = 0;
    const char* p = path;
    // The folder that held the last name looked up stands for its path while the volume's
    // reads are kept and nothing was written.
    const char* lastSlash = std::strrchr(path, '\\');
    const std::uint64_t epoch = volume_->KeptReadsEpoch();
    std::string_view folder;
    if (lastSlash && lastSlash[1]) {
        folder = std::string_view(path, static_cast<std::size_t>(lastSlash - path));
        if (epoch && epoch == lastFolderEpoch_ && folder == lastFolder_) {
            dir = lastFolderCluster_;
            p = lastSlash + 1;
        }
    }
    for (;;) {
        const char* end = std::strchr(p, '\\');
        char name[11];
        ToShortName(p, name);
        // At the last name, dir is the cluster of the folder that holds it. It is remembered
        // before the lookup, so that even a name that does not exist shortens the next search in
        // the same folder.
        if (!end && epoch && !folder.empty()) {
            lastFolder_.assign(folder);
            lastFolderCluster_ = dir;
            lastFolderEpoch_ = epoch;
        }
        DirRecord found;
        if (FindInDirectory(dir, name, &found) != 0)
            return -1;
        if (!end || !end[1]) {
            *record = found;
            return 0;
        }
        if (!IsDirectory(found.entry[11]))
            return -1;
        dir = EntryCluster(found.entry);
        p = end + 1;
    }
}

// Turns a folder path into its cluster, with an empty path giving 0 for the root. The remembered
// folder is used under the same conditions as in FindDirEntry, which also does the full walk when
// it does not fit.
int FatFileSystem::LocateDirectory(const char* path, std::size_t length, std::uint32_t* cluster) {
    if (length == 0) {
        *cluster = 0;
        return 0;
    }
    std::string dir(path, length);
    const std::uint64_t epoch = volume_->KeptReadsEpoch();
    if (epoch && epoch == lastFolderEpoch_ && dir == lastFolder_) {
        *cluster = lastFolderCluster_;
        return 0;
    }
    DirRecord record;
    if (FindDirEntry(dir.c_str(), &record) != 0 || !IsDirectory(record.entry[11]))
        return -1;
    *cluster = EntryCluster(record.entry);
    return 0;
}

// The caller sets attributes, first cluster and size in record->entry beforehand. This method adds
// the name and the current time, chooses a slot and writes the entry there. A name that is already
// present is refused. The slot comes back in the record for later calls of WriteEntry.
int FatFileSystem::CreateEntry(const char* path, DirRecord* record) {
    DirRecord existing;
    if (!mounted_ || FindDirEntry(path, &existing) == 0)
        return -1;
    std::string dirPart, name;
    SplitLast(path, &dirPart, &name);
    if (!StorableName(name))
        return -1;
    std::uint32_t dir;
    if (LocateDirectory(dirPart.c_str(), dirPart.size(), &dir) != 0)
        return -1;
    bool root = dir == 0 && fatType_ != 2;
    if (root && ReadRoot() != 0)
        return -1;
    std::uint32_t slotCluster = 0, slotIndex = 0, lastCluster = 0;
    bool found = false;
    // Slots that were never used are looked for first, deleted ones only if none is left. A pass
    // that finds nothing has also walked to the tail of the folder, which is needed below.
    for (std::uint8_t wanted : {std::uint8_t{0}, std::uint8_t{0xE5}}) {
        int r = WalkDirectory(
            this, DirStart(dir), root, rootBuffer_.data(), rootEntries_,
            [&](const std::uint8_t* e, std::uint32_t c, std::uint32_t i) {
                if (e[0] != wanted)
                    return kGo;
                slotCluster = c;
                slotIndex = i;
                return kStop;
            },
            &lastCluster);
        if (r < 0)
            return -1;
        if (r == 0) {
            found = true;
            break;
        }
    }
    if (!found) {
        if (root)
            return -1;
        // A folder outside the fixed root can grow by a cluster. The cluster is zeroed on disk
        // before it is linked, because its old content would otherwise be read as directory
        // entries.
        std::uint32_t c = FindFreeCluster(2);
        if (c < 2 || c >= clusterLimit_)
            return -1;
        std::fill(clusterBuffer_.begin(), clusterBuffer_.end(), 0);
        if (WriteCluster(c, clusterBuffer_.data()) != 0 || SetFatEntry(lastCluster, c) != 0 ||
            SetFatEntry(c, kFatEnd) != 0)
            return -1;
        slotCluster = c;
        slotIndex = 0;
    }
    ToShortName(name.c_str(), reinterpret_cast<char*>(record->entry));
    std::uint16_t date, time;
    FatNow(&date, &time);
    Put16(record->entry + 0x16, time);
    Put16(record->entry + 0x18, date);
    record->dirCluster = slotCluster;
    record->index = static_cast<std::uint16_t>(slotIndex);
    record->dirFirst = root ? 0 : DirStart(dir);
    return WriteEntry(*record);
}

// Reads the whole cluster or root again, replaces 32 bytes and writes it back, so that the
// neighbouring entries keep what the disk holds now. A dirCluster of 0 means the fixed root, which
// FAT32 does not have.
int FatFileSystem::WriteEntry(const DirRecord& record) {
    if (!mounted_)
        return -1;
    if (record.dirCluster != 0) {
        if (record.index >= entriesPerCluster_ ||
            ReadCluster(record.dirCluster, clusterBuffer_.data()) != 0)
            return -1;
        std::memcpy(clusterBuffer_.data() + record.index * kEntrySize, record.entry, kEntrySize);
        return WriteCluster(record.dirCluster, clusterBuffer_.data());
    }
    if (fatType_ == 2 || record.index >= rootEntries_ || ReadRoot() != 0)
        return -1;
    std::memcpy(rootBuffer_.data() + record.index * kEntrySize, record.entry, kEntrySize);
    return WriteRoot();
}

// Rotates the sum right by one bit and adds the next byte, keeping 8 bits. A name that starts with
// A and a blank gives 0x41, then 0x80 + 0x20 + 0x20 = 0xC0. Long-name parts store this value to
// show which short entry they go with.
static std::uint8_t ShortNameChecksum(const std::uint8_t* name) {
    std::uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

int FatFileSystem::MarkDeleted(DirRecord* record) {
    // The sum covers the first byte of the name, so it has to be taken before that byte becomes
    // 0xE5.
    std::uint8_t checksum = ShortNameChecksum(record->entry);
    record->entry[0] = 0xE5;
    if (WriteEntry(*record) != 0)
        return -1;
    return DeleteLongNameParts(*record, checksum);
}

// The long-name parts stand right before their short entry, the part with the 0x40 flag
// first; a part left behind would be an orphan to every checker.
int FatFileSystem::DeleteLongNameParts(const DirRecord& record, std::uint8_t checksum) {
    // A long name has at most 255 characters, 13 to a part, so 20 parts are enough.
    constexpr int kMaxParts = 20;
    // The low five bits of a part's first byte are its number, which must count 1, 2, 3 going away
    // from the short entry. The first slot that does not fit ends the search, so the parts of
    // other names are left alone.
    auto belongs = [&](const std::uint8_t* e, int ordinal) {
        return e[0] != 0xE5 && e[0] != 0 && e[11] == 0x0F && e[13] == checksum &&
               (e[0] & 0x1F) == ordinal;
    };
    if (record.dirCluster == 0) {
        if (fatType_ == 2 || ReadRoot() != 0)
            return fatType_ == 2 ? 0 : -1;
        bool changed = false;
        int ordinal = 1;
        for (std::int64_t i = std::int64_t{record.index} - 1; i >= 0 && ordinal <= kMaxParts;
             --i, ++ordinal) {
            std::uint8_t* e = rootBuffer_.data() + i * kEntrySize;
            if (!belongs(e, ordinal))
                break;
            bool last = e[0] & 0x40;
            e[0] = 0xE5;
            changed = true;
            if (last)
                break;
        }
        return changed ? WriteRoot() : 0;
    }
    // The clusters of the directory up to the entry's, so that parts in earlier ones are found.
    std::vector<std::uint32_t> chain;
    std::uint32_t c = record.dirFirst;
    for (std::uint32_t steps = 0; c >= 2 && c < clusterLimit_ && steps < clusterLimit_; ++steps) {
        chain.push_back(c);
        if (c == record.dirCluster)
            break;
        std::uint32_t next = GetFatEntry(c);
        if (next >= kFatBad)
            break;
        c = next;
    }
    // If the chain does not lead to the entry's cluster, the slots before the entry cannot be
    // told, and nothing more is changed.
    if (chain.empty() || chain.back() != record.dirCluster)
        return 0;
    std::vector<std::uint8_t> buffer(bytesPerCluster_);
    std::int64_t k = static_cast<std::int64_t>(chain.size()) - 1;
    std::int64_t i = record.index;
    std::int64_t loaded = -1;
    bool dirty = false;
    // A cluster is written back when the scan leaves it or ends, and only if a part in it was
    // marked.
    auto flush = [&]() {
        int r = dirty ? WriteCluster(chain[static_cast<std::size_t>(loaded)], buffer.data()) : 0;
        dirty = false;
        return r;
    };
    for (int ordinal = 1; ordinal <= kMaxParts; ++ordinal) {
        // Goes back one slot, if need be into the last slot of the cluster before. With 16 entries
        // per cluster and the short entry in slot 1, three parts lie in slot 0 and in slots 15 and
        // 14 of the cluster before.
        if (--i < 0) {
            if (--k < 0)
                break;
            i = entriesPerCluster_ - 1;
        }
        if (loaded != k) {
            if (flush() != 0)
                return -1;
            if (ReadCluster(chain[static_cast<std::size_t>(k)], buffer.data()) != 0)
                return -1;
            loaded = k;
        }
        std::uint8_t* e = buffer.data() + i * kEntrySize;
        if (!belongs(e, ordinal))
            break;
        bool last = e[0] & 0x40;
        e[0] = 0xE5;
        dirty = true;
        if (last)
            break;
    }
    return flush();
}

bool FatFileSystem::Qualifies(const FindRecord& record, const std::uint8_t* e, bool inRoot) const {
    std::uint8_t attr = e[11];
    if (e[0] == 0xE5 || attr == 0x0F || IsLabel(attr))
        return false;
    if (!inRoot && e[0] == '.')
        return false;
    // A filter of 0 takes files and folders, 0x10 takes folders only, and other values match
    // nothing. The pattern is either a single * or an 11-byte name field, compared byte for byte.
    if (record.filter == 0x10 && !(attr & 0x10))
        return false;
    if (record.filter != 0 && record.filter != 0x10)
        return false;
    return record.pattern == "*" || std::memcmp(e, record.pattern.data(), 11) == 0;
}

void FatFileSystem::FillFind(FindRecord* record, const std::uint8_t* e) const {
    record->attributes = e[11];
    record->time = Get16(e + 0x16);
    record->date = Get16(e + 0x18);
    record->size = Get32(e + 0x1C);
    ShortNameToText(e, record->name);
}

// Carries on from the last hit, whose cluster and slot are kept in the record. Its step count runs
// on across calls, so a chain that circles still ends. Cluster 1 marks a search that is over. In a
// cluster chain, a never-used slot ends the scan of its own cluster only.
int FatFileSystem::NextFind(FindRecord* record, bool first) {
    if (!mounted_ || record->cluster == 1) {
        record->pattern.clear();
        return -1;
    }
    std::uint32_t index = first ? 0 : record->index + 1;
    if (record->cluster == 0 && fatType_ != 2) {
        if (ReadRoot() != 0)
            return -1;
        for (std::uint32_t i = index; i < rootEntries_; ++i) {
            const std::uint8_t* e = rootBuffer_.data() + i * kEntrySize;
            if (e[0] == 0)
                break;
            if (Qualifies(*record, e, true)) {
                FillFind(record, e);
                record->index = i;
                return 0;
            }
        }
        record->pattern.clear();
        record->cluster = 1;
        return -1;
    }
    std::uint32_t c = record->cluster;
    while (c >= 2 && c < clusterLimit_ && record->steps < clusterLimit_) {
        if (ReadCluster(c, clusterBuffer_.data()) != 0)
            break;
        bool inRoot = fatType_ == 2 && c == rootCluster_ && record->steps == 0;
        for (std::uint32_t i = index; i < entriesPerCluster_; ++i) {
            const std::uint8_t* e = clusterBuffer_.data() + i * kEntrySize;
            if (e[0] == 0)
                break;
            if (Qualifies(*record, e, inRoot)) {
                FillFind(record, e);
                record->cluster = c;
                record->index = i;
                return 0;
            }
        }
        c = GetFatEntry(c);
        index = 0;
        ++record->steps;
    }
    record->pattern.clear();
    record->cluster = 1;
    return -1;
}

int FatFileSystem::FindFirst(const char* path, FindRecord* record, std::uint32_t filter) {
    // Until the folder has been found the record counts as finished, so FindNext after a failed
    // FindFirst answers -1.
    record->cluster = 1;
    record->steps = 0;
    if (!mounted_ || !path)
        return -1;
    std::string dirPart, pattern;
    SplitLast(path, &dirPart, &pattern);
    std::uint32_t dir;
    if (LocateDirectory(dirPart.c_str(), dirPart.size(), &dir) != 0)
        return -1;
    // Both forms take names with and without an extension. Other patterns are put into the form of
    // a directory entry, which Qualifies can compare directly.
    if (pattern == "*.*" || pattern == "*") {
        record->pattern.assign(1, '*');
    } else {
        char name[11];
        ToShortName(pattern.c_str(), name);
        record->pattern.assign(name, 11);
    }
    record->filter = filter;
    record->cluster = DirStart(dir);
    record->index = 0;
    return NextFind(record, true);
}

int FatFileSystem::FindNext(FindRecord* record) {
    if (record->cluster == 1 || record->cluster >= kFatBad) {
        record->pattern.clear();
        return -1;
    }
    return NextFind(record, false);
}

void FatFileSystem::FindClose(FindRecord* record) {
    record->pattern.clear();
}

// The result points to label_, which the next call that finds a label overwrites. It holds the 11
// bytes as stored, blanks included. A missing label and an unreadable root both give nullptr.
const char* FatFileSystem::GetVolumeLabel() {
    if (!mounted_)
        return nullptr;
    bool root = fatType_ != 2;
    if (root && ReadRoot() != 0)
        return nullptr;
    bool found = false;
    WalkDirectory(this, DirStart(0), root, rootBuffer_.data(), rootEntries_,
                  [&](const std::uint8_t* e, std::uint32_t, std::uint32_t) {
                      if (e[0] == 0)
                          return kSkipCluster;
                      if (e[0] == 0xE5 || !IsLabel(e[11]))
                          return kGo;
                      std::memcpy(label_, e, 11);
                      label_[11] = 0;
                      found = true;
                      return kStop;
                  });
    return found ? label_ : nullptr;
}

int FatFileSystem::MakeDirectory(const char* path) {
    if (RefuseReadOnly())
        return -1;
    DirRecord existing;
    if (!mounted_ || !path || FindDirEntry(path, &existing) == 0)
        return -1;
    std::string dirPart, name;
    SplitLast(path, &dirPart, &name);
    std::uint32_t parent;
    if (name.empty() || LocateDirectory(dirPart.c_str(), dirPart.size(), &parent) != 0)
        return -1;
    // The new cluster is written and marked as used before CreateEntry runs. CreateEntry may
    // refill clusterBuffer_, and when the parent has to grow it looks for a free cluster itself,
    // which must not be this one.
    std::uint32_t c = FindFreeCluster(2);
    if (c < 2 || c > 0xFFFFFFF6 || c >= clusterLimit_)
        return -1;
    std::fill(clusterBuffer_.begin(), clusterBuffer_.end(), 0);
    std::uint16_t date, time;
    FatNow(&date, &time);
    std::uint8_t* e = clusterBuffer_.data();
    std::memcpy(e, ".          ", 11);
    std::memcpy(e + 32, "..         ", 11);
    for (int i = 0; i < 2; ++i) {
        std::uint8_t* d = e + 32 * i;
        d[11] = 0x10;
        // The first entry points to the new folder itself, the second to its parent.
        // LocateDirectory gives 0 for the root, and 0 is what the format wants here, on FAT32 too.
        SetEntryCluster(d, i == 0 ? c : parent);
        Put16(d + 0x16, time);
        Put16(d + 0x18, date);
    }
    if (WriteCluster(c, clusterBuffer_.data()) != 0 || SetFatEntry(c, kFatEnd) != 0)
        return -1;
    DirRecord record;
    record.entry[11] = 0x10;
    SetEntryCluster(record.entry, c);
    if (CreateEntry(path, &record) != 0) {
        // The cluster would otherwise stay allocated without any entry.
        SetFatEntry(c, 0);
        return -1;
    }
    return 0;
}

int FatFileSystem::RemoveDirectory(const char* path) {
    if (RefuseReadOnly())
        return -1;
    DirRecord record;
    if (!mounted_ || !path || FindDirEntry(path, &record) != 0 || !IsDirectory(record.entry[11]))
        return -1;
    std::uint32_t first = EntryCluster(record.entry);
    if (first < 2 || first >= clusterLimit_)
        return -1;
    bool empty = true;
    // The first two slots of the first cluster hold "." and ".." and do not count. A never-used
    // slot ends the scan, a deleted one is passed over, and anything else means that the folder is
    // not empty.
    int r = WalkDirectory(this, first, false, nullptr, 0,
                          [&](const std::uint8_t* e, std::uint32_t c, std::uint32_t i) {
                              if (c == first && i < 2)
                                  return kGo;
                              if (e[0] == 0)
                                  return kStop;
                              if (e[0] != 0xE5) {
                                  empty = false;
                                  return kStop;
                              }
                              return kGo;
                          });
    if (r < 0 || !empty)
        return -1;
    // The entry goes before the clusters. If freeing them fails, some stay allocated, but no entry
    // is left that points to clusters another file may take.
    if (MarkDeleted(&record) != 0)
        return -1;
    return FreeChain(first);
}

int FatFileSystem::Format(int typeCode, const std::uint8_t* bootSector) {
    if (RefuseReadOnly())
        return -1;
    std::uint8_t s[512];
    if (bootSector) {
        std::memcpy(s, bootSector, 512);
    } else {
        int r = volume_->ReadSectors(0, 1, s);
        if (r != 0)
            return r;
    }
    // A FAT32 boot sector keeps its own fields and loader where the FAT12/16 layout has its
    // boot code: start from the built-in sector instead, so that none of them is left behind.
    if (Get16(s + 0x16) == 0 && Get32(s + 0x24) != 0 && Get16(s + 0x11) == 0)
        std::memcpy(s, BuiltInBootSector(), 512);
    std::uint32_t n = volume_->SectorCount();
    // A type code outside 132 to 136 is replaced by the one that fits the size of the volume, if
    // there is one: 2880 sectors give 135. Other sizes keep the code they came with.
    if (typeCode < 132 || typeCode > 136) {
        const std::pair<std::uint32_t, int> bySize[] = {
            {720, 132}, {1440, 134}, {2400, 133}, {2880, 135}, {5760, 136}};
        for (const auto& size : bySize)
            if (size.first == n) {
                typeCode = size.second;
                break;
            }
    }
    std::uint8_t media;
    if (const FloppyRow* row = FloppyByType(typeCode)) {
        // A volume shorter than the chosen type needs is refused before anything is written.
        if (n < row->totalSectors)
            return -1;
        WriteFloppyBpb(s, *row, "DoRidudu");
        media = row->media;
    } else {
        // The FAT count and root size of the sector at hand are kept if they lie in range, 1 to 5
        // and 1 to 4096; otherwise 2 and 512 are used.
        std::uint32_t fats = s[0x10] >= 1 && s[0x10] <= 5 ? s[0x10] : 2;
        std::uint32_t rootEntries = Get16(s + 0x11);
        if (rootEntries < 1 || rootEntries > 4096)
            rootEntries = 512;
        FatLayout layout;
        if (!ComputeGenericLayout(n, 1, rootEntries, fats, &layout))
            return -1;
        std::memcpy(s + 3, "MSWIN4.0", 8);
        Put16(s + 0x0B, 512);
        s[0x0D] = static_cast<std::uint8_t>(layout.sectorsPerCluster);
        Put16(s + 0x0E, 1);
        s[0x10] = static_cast<std::uint8_t>(fats);
        Put16(s + 0x11, rootEntries);
        // From 65535 sectors on, the count goes into the 32-bit field and the 16-bit one becomes
        // 0, which is how Mount knows which of them to read.
        if (n <= 0xFFFE) {
            Put16(s + 0x13, n);
        } else {
            Put16(s + 0x13, 0);
            Put32(s + 0x20, n);
        }
        s[0x15] = 0xF8;
        Put16(s + 0x16, layout.sectorsPerFat);
        Put32(s + 0x1C, 0);
        s[0x24] = 0x80;
        s[0x25] = 0;
        std::memcpy(s + 0x2B, "MtFloppy   ", 11);
        std::memcpy(s + 0x36, layout.fatType == 0 ? "FAT12   " : "FAT16   ", 8);
        media = 0xF8;
    }
    // The FAT window still belongs to the old layout and must not be flushed over the new one.
    // With mounted_ false, the destructor writes nothing if formatting stops at the boot sector.
    mounted_ = false;
    cachedSector_ = -1;
    fatDirty_ = false;
    s[0x26] = 0x29;
    Put32(s + 0x27, MakeVolumeSerial(0));
    s[510] = 0x55;
    s[511] = 0xAA;
    int r = WriteSectors(0, 1, s);
    if (r != 0)
        return r;
    // Mounting the sector just written sets the positions that the loop below works with. Mount
    // also answers 0 for a volume it will not serve, hence the second test. It leaves the FAT
    // window empty, so the loop may write FAT sectors directly.
    if ((r = Mount()) != 0)
        return r;
    if (!mounted_)
        return -1;
    std::uint8_t zero[512] = {};
    std::uint8_t fatStart[512] = {};
    FillFatStart(fatStart, media, fatType_ == 1);
    // The root is left empty: every one of its slots stays free for names.
    std::uint32_t end = rootDirSector_ + rootDirSectors_;
    // Clears everything between the boot sector and the data area, except that each FAT starts
    // with its reserved entries. With one reserved sector and two FATs of 9 sectors, sectors 1 and
    // 10 get them; sector 19 would be a third start, but 18 / 9 = 2 is not below 2, so it is
    // zeroed as part of the root.
    for (std::uint32_t sector = 1; sector < end; ++sector) {
        bool isFatStart = sector >= firstFatSector_ &&
                          (sector - firstFatSector_) % sectorsPerFat_ == 0 &&
                          (sector - firstFatSector_) / sectorsPerFat_ < numberOfFats_;
        const std::uint8_t* data = isFatStart ? fatStart : zero;
        if ((r = WriteSectors(sector, 1, data)) != 0)
            return r;
    }
    return 0;
}

// ---- FatFile ----

std::uint32_t FatFile::FirstCluster() const {
    return EntryCluster(record_.entry);
}
void FatFile::SetFirstCluster(std::uint32_t cluster) {
    SetEntryCluster(record_.entry, cluster);
}
std::uint32_t FatFile::GetSize() {
    return Get32(record_.entry + 0x1C);
}

int FatFile::Open(const char* path, std::uint32_t flags) {
    if (!fs_->IsMounted() || !path)
        return -1;
    // Flags beyond kOpenRead mean writing, so a read-only volume refuses them here, before
    // CreateEntry could change the disk.
    if ((flags & ~std::uint32_t{kOpenRead}) && fs_->IsReadOnly()) {
        platform::SetLastError(platform::ERROR_WRITE_PROTECT);
        return -1;
    }
    if (flags & kOpenCreate) {
        DirRecord record;
        record.entry[11] = 0x20;
        if (fs_->CreateEntry(path, &record) != 0)
            return -1;
        record_ = record;
    } else {
        if (!(flags & (0x1 | 0x2 | 0x4 | 0x200 | 0x400 | 0x800)))
            return -1;
        if (fs_->FindDirEntry(path, &record_) != 0 || IsDirectory(record_.entry[11]) ||
            IsLabel(record_.entry[11]))
            return -1;
    }
    // From here on current_ is the cluster that holds position_, and currentIndex_ is its place in
    // the chain. At the end of a file that fills its last cluster, current_ holds the end mark
    // instead; in an empty file it is 0.
    current_ = FirstCluster();
    currentIndex_ = 0;
    chainKnown_ = false;
    position_ = 0;
    path_ = path;
    flags_ = flags;
    return 0;
}

bool FatFile::Writable() const {
    return (flags_ & ~std::uint32_t{kOpenRead}) != 0;
}

std::int32_t FatFile::Read(void* buffer, std::uint32_t length) {
    std::uint32_t size = GetSize();
    std::uint32_t pos = static_cast<std::uint32_t>(position_);
    // At the end of the file the result is 0, and a longer request is cut at the size: 1000 bytes
    // asked for at position 900 of 1200 give 300.
    if (pos >= size)
        return 0;
    length = std::min(length, size - pos);
    std::uint32_t bpc = fs_->BytesPerCluster();
    std::uint8_t* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    while (done < length) {
        std::uint32_t offset = pos % bpc;
        std::uint32_t piece = std::min(length - done, bpc - offset);
        if (offset == 0 && piece == bpc) {
            // Whole clusters go straight to the caller, a run of adjacent ones in one read.
            std::uint32_t most = std::min((length - done) / bpc, fs_->MaxClustersPerRead());
            // Counts how many clusters with successive numbers follow. With 512-byte clusters and
            // 1300 bytes wanted from adjacent ones, most and run are 2 and rest is 276; if a read
            // may cover three clusters, the third joins as the tail and one call fetches all 1300
            // bytes.
            std::uint32_t last = current_, run = 1;
            while (run < most) {
                std::uint32_t next = fs_->GetFatEntry(last);
                if (next != last + 1)
                    break;
                last = next;
                ++run;
            }
            // A short last piece in the cluster right after the run joins the run's read.
            std::uint32_t rest = length - done - run * bpc;
            std::uint32_t tail = 0;
            if (run == most && rest > 0 && rest < bpc && run < fs_->MaxClustersPerRead() &&
                fs_->GetFatEntry(last) == last + 1)
                tail = last + 1;
            if (tail) {
                int r = fs_->ReadClusters(current_, run + 1, out + done, run * bpc + rest);
                if (r != 0)
                    return r < 0 ? r : -1;
                // The position ends inside the tail cluster, so current_ stays there. Without a
                // tail it ends on a cluster boundary, and the step at the end of the loop moves
                // on.
                current_ = tail;
                currentIndex_ += run;
                piece = run * bpc + rest;
            } else {
                int r = fs_->ReadClusters(current_, run, out + done);
                if (r != 0)
                    return r < 0 ? r : -1;
                current_ = last;
                currentIndex_ += run - 1;
                piece = run * bpc;
            }
        } else if (offset == 0) {
            int r = fs_->ReadClusters(current_, 1, out + done, piece);
            if (r != 0)
                return r < 0 ? r : -1;
        } else {
            // A piece that starts inside a cluster goes through the shared buffer, because reads
            // begin at a cluster's first byte.
            int r = fs_->ReadClusters(current_, 1, fs_->ClusterBuffer());
            if (r != 0)
                return r < 0 ? r : -1;
            std::memcpy(out + done, fs_->ClusterBuffer() + offset, piece);
        }
        done += piece;
        pos += piece;
        position_ = static_cast<std::int32_t>(pos);
        // On a boundary the next cluster becomes the current one. Exactly at the end of the file
        // the link may be an end mark, which is then kept.
        if (pos % bpc == 0) {
            std::uint32_t next = fs_->GetFatEntry(current_);
            // A chain that ends or leaves the volume before the data does is damaged.
            if (pos < size && (next < 2 || next >= fs_->ClusterLimit()))
                return -1;
            current_ = next;
            ++currentIndex_;
        }
    }
    return static_cast<std::int32_t>(done);
}

std::int32_t FatFile::Write(const void* buffer, std::uint32_t length) {
    if (!Writable())
        return -1;
    // Positions are signed 32-bit values, so the end is added up in 64 bits and may not pass
    // 0x7FFFFFFF.
    std::uint64_t end = std::uint64_t(static_cast<std::uint32_t>(position_)) + length;
    if (end > 0x7FFFFFFF)
        return -1;
    // Clusters are obtained before data is written. Grow also seeks to the position again, which
    // matters when appending on a cluster boundary: current_ is an end mark there until the new
    // cluster exists.
    if (end >= GetSize()) {
        // On a full volume the write takes what the clusters it could get hold.
        int r = Grow(static_cast<std::uint32_t>(end), true);
        if (r < 0)
            return r;
        if (r > 0) {
            std::uint32_t size = GetSize();
            std::uint32_t pos = static_cast<std::uint32_t>(position_);
            if (size <= pos)
                return 0;
            length = std::min(length, size - pos);
        }
    }
    std::uint32_t bpc = fs_->BytesPerCluster();
    const std::uint8_t* in = static_cast<const std::uint8_t*>(buffer);
    std::uint32_t pos = static_cast<std::uint32_t>(position_);
    std::uint32_t done = 0;
    while (done < length) {
        std::uint32_t offset = pos % bpc;
        std::uint32_t piece = std::min(length - done, bpc - offset);
        // A piece that does not fill its cluster is merged with what the disk holds, so the
        // cluster is read first. A full one replaces everything and needs no read.
        if (piece != bpc && fs_->ReadCluster(current_, fs_->ClusterBuffer()) != 0)
            return -1;
        std::memcpy(fs_->ClusterBuffer() + offset, in + done, piece);
        if (fs_->WriteCluster(current_, fs_->ClusterBuffer()) != 0)
            return -1;
        done += piece;
        pos += piece;
        position_ = static_cast<std::int32_t>(pos);
        if (pos % bpc == 0) {
            std::uint32_t next = fs_->GetFatEntry(current_);
            // When the data ends exactly at the end of the file there may be no further cluster,
            // and the end mark is kept for the next call. In other cases a missing link is an
            // error.
            if (next >= 0xFFFFFFF8 && pos == GetSize() && done == length) {
                current_ = next;
                ++currentIndex_;
                break;
            }
            if (next < 2 || next >= kFatBad || next >= fs_->ClusterLimit())
                return -1;
            current_ = next;
            ++currentIndex_;
        }
    }
    if (Touch() != 0)
        return -1;
    return static_cast<std::int32_t>(done);
}

// Walks the chain once after Open and remembers its length and last cluster; Grow keeps both up to
// date from then on. An empty file gives 0 for each. A link out of range, or more links than the
// volume has clusters, is an error.
int FatFile::CountChain() {
    if (chainKnown_)
        return 0;
    std::uint32_t count = 0, last = 0;
    std::uint32_t c = FirstCluster();
    std::uint32_t limit = fs_->ClusterLimit();
    while (c >= 2 && c < limit) {
        if (++count > limit)
            return -1;
        last = c;
        std::uint32_t v = fs_->GetFatEntry(c);
        if (v >= kFatBad)
            break;
        if (v < 2 || v >= limit)
            return -1;
        c = v;
    }
    chainCount_ = count;
    chainLast_ = last;
    chainKnown_ = true;
    return 0;
}

int FatFile::SetSize(std::uint32_t size) {
    return Grow(size, false) == 0 ? 0 : -1;
}

// Adds clusters until the chain can hold size, then stores the size in the entry. When no cluster
// is found, partial decides: with it the size is cut to what fits and the answer is 1, without it
// the added clusters are released and the answer is -1.
int FatFile::Grow(std::uint32_t size, bool partial) {
    if (!Writable() || size > 0x7FFFFFFF)
        return -1;
    std::uint32_t bpc = fs_->BytesPerCluster();
    // Rounds up to whole clusters: with 512 bytes each, 1025 bytes need (1025 + 511) / 512 = 3,
    // 1024 need 2 and 0 need none.
    std::uint64_t needed = (std::uint64_t{size} + bpc - 1) / bpc;
    if (CountChain() != 0)
        return -1;
    std::uint32_t oldLast = chainLast_;
    std::uint64_t oldCount = chainCount_;
    bool full = false;
    while (chainCount_ < needed) {
        // Searching from the last cluster upward tends to give neighbouring numbers, which Read
        // can fetch in one go.
        std::uint32_t n = fs_->FindFreeCluster(chainLast_ + 1);
        if (n < 2 || n >= fs_->ClusterLimit()) {
            full = true;
            break;
        }
        if (chainLast_) {
            if (fs_->SetFatEntry(chainLast_, n) != 0)
                return -1;
        } else {
            // An empty file has no last cluster to link from, so the first one is recorded in the
            // directory entry.
            SetFirstCluster(n);
            current_ = n;
            currentIndex_ = 0;
            if (fs_->WriteEntry(record_) != 0)
                return -1;
        }
        if (fs_->SetFatEntry(n, kFatEnd) != 0)
            return -1;
        chainLast_ = n;
        ++chainCount_;
    }
    if (full && !partial) {
        // Clusters beyond the size would be lost to the volume: give them back.
        if (chainCount_ > oldCount) {
            // The old tail's link is the way to the added clusters, so it is read before the tail
            // is made the end again. In a file that was empty, the entry itself leads to them.
            std::uint32_t added = oldLast ? fs_->GetFatEntry(oldLast) : FirstCluster();
            if (oldLast)
                fs_->SetFatEntry(oldLast, kFatEnd);
            else
                SetFirstCluster(0);
            fs_->FreeChain(added);
            chainLast_ = oldLast;
            chainCount_ = oldCount;
            if (!oldLast) {
                current_ = 0;
                fs_->WriteEntry(record_);
            }
        }
        return -1;
    }
    // Three clusters of 512 bytes cut a request for 2000 bytes to 1536.
    if (full)
        size = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, chainCount_ * bpc));
    if (chainLast_ && fs_->SetFatEntry(chainLast_, kFatEnd) != 0)
        return -1;
    Put32(record_.entry + 0x1C, size);
    if (fs_->WriteEntry(record_) != 0)
        return -1;
    // A position past the new size is pulled back to it. Seeking then sets current_ anew, since
    // the chain may have gained clusters where it used to end.
    std::int32_t at = std::min<std::int32_t>(position_, static_cast<std::int32_t>(size));
    if (Seek(at, 0) < 0)
        return -1;
    return full ? 1 : 0;
}

std::int32_t FatFile::Seek(std::int32_t offset, int origin) {
    std::int64_t size = GetSize();
    std::int64_t target;
    switch (origin) {
    case 0:
        target = offset;
        break;
    case 1:
        target = std::int64_t{position_} + offset;
        break;
    case 2:
        // From the end, the offset counts backwards: 10 in a file of 100 bytes leads to position
        // 90.
        if (offset < 0 || offset > size)
            return -1;
        target = size - offset;
        break;
    default:
        return -1;
    }
    if (target < 0 || target > size)
        return -1;
    std::uint32_t bpc = fs_->BytesPerCluster();
    // k - 1 is target / bpc. With 512-byte clusters, target 511 gives k = 1 and index 0, target
    // 512 gives k = 2 and index 1. At the end of a file that fills its clusters the index is one
    // past the last, and the walk stops on the end mark.
    std::uint64_t k = (static_cast<std::uint64_t>(target) + 1) / bpc +
                      ((static_cast<std::uint64_t>(target) + 1) % bpc ? 1 : 0);
    std::uint64_t wanted = k - 1; // chain index of the cluster that holds the byte
    std::uint32_t c = FirstCluster();
    std::uint64_t at = 0;
    // Walk on from a known point of the chain where one lies before the target.
    if (current_ >= 2 && current_ < fs_->ClusterLimit() && currentIndex_ <= wanted) {
        c = current_;
        at = currentIndex_;
    }
    // Links lead forward only, so the last cluster is a starting point just when it does not lie
    // past the target. Taking it keeps appending to a long file from walking the whole chain.
    if (chainKnown_ && chainLast_ && chainCount_ - 1 <= wanted && chainCount_ - 1 >= at) {
        c = chainLast_;
        at = chainCount_ - 1;
    }
    for (; at < wanted; ++at) {
        std::uint32_t next = fs_->GetFatEntry(c);
        if (next == 1)
            return -1;
        c = next;
    }
    current_ = c;
    currentIndex_ = wanted;
    position_ = static_cast<std::int32_t>(target);
    return position_;
}

// The four bytes are the time and then the date, two bytes each, as the entry stores them. SetTime
// expects the same form.
int FatFile::GetTime(std::uint8_t out[4]) {
    std::memcpy(out, record_.entry + 0x16, 4);
    return 0;
}

int FatFile::SetTime(const std::uint8_t in[4]) {
    std::memcpy(record_.entry + 0x16, in, 4);
    return fs_->WriteEntry(record_);
}

// Setting 0x31 on a file with 0x20 stores 0x21: the folder bit 0x10 in the request is dropped, and
// the file's own kind bits are kept.
int FatFile::SetAttributes(std::uint8_t attributes) {
    // Only the read-only, hidden, system and archive bits can be set; the kind stays.
    record_.entry[11] = static_cast<std::uint8_t>((attributes & 0x27) | (record_.entry[11] & 0x18));
    return fs_->WriteEntry(record_);
}

int FatFile::GetAttributes(std::uint8_t* attributes) {
    *attributes = record_.entry[11];
    return 0;
}

int FatFile::Touch() {
    std::uint16_t date, time;
    FatNow(&date, &time);
    Put16(record_.entry + 0x16, time);
    Put16(record_.entry + 0x18, date);
    return fs_->WriteEntry(record_);
}

int FatFile::Delete() {
    std::uint32_t first = FirstCluster();
    if (fs_->MarkDeleted(&record_) != 0)
        return -1;
    // The whole chain goes, wherever the file position stands.
    if (first != 0 && fs_->FreeChain(first) != 0)
        return -1;
    return 0;
}

int FatFile::Rename(const char* newName) {
    if (!newName || !*newName)
        return -1;
    std::string newPath;
    // A leading backslash gives a path from the root, so the file can change folders. Other names
    // stay in the old folder: DOCS\A.TXT renamed to B.TXT becomes DOCS\B.TXT.
    if (newName[0] == '\\') {
        newPath = newName + 1;
    } else {
        std::string dir, name;
        SplitLast(path_.c_str(), &dir, &name);
        newPath = dir.empty() ? std::string(newName) : dir + "\\" + newName;
    }
    // The copy keeps first cluster, size and attributes, so no data is moved. The new entry is
    // made before the old one goes: if CreateEntry refuses, for example because the name exists,
    // the file keeps its old name.
    DirRecord copy = record_;
    if (fs_->CreateEntry(newPath.c_str(), &copy) != 0)
        return -1;
    if (fs_->MarkDeleted(&record_) != 0)
        return -1;
    // The open file must take over the new slot, because later changes of size, time or attributes
    // are written to the place that record_ names.
    record_ = copy;
    path_ = newPath;
    return 0;
}

} // namespace mountsh
