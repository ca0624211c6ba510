/*
 * Builds the FAT12 and FAT16 structures of a new volume in sector buffers that the caller owns.
 * Floppy formats take their numbers from a fixed table, while ComputeGenericLayout works out
 * cluster and FAT sizes from a sector count. MakeLabelEntry reads the signature and label at the
 * offsets WriteFloppyBpb fills, so the boot sector has to be complete before it is called. The
 * last serial number is the one piece of state kept between calls.
 */
#include "mountsh/BootSector.h"

#include "mountsh/ConsoleClock.h"

#include <array>
#include <cstring>

namespace mountsh {
namespace {

const FloppyRow kFloppies[] = {
    {132, 720, 2, 112, 0xFD, 2, 9},   {133, 2400, 1, 224, 0xF9, 7, 15},
    {134, 1440, 2, 112, 0xF9, 3, 9},  {135, 2880, 1, 224, 0xF0, 9, 18},
    {136, 5760, 2, 240, 0xF0, 9, 36},
};

} // namespace

const std::uint8_t* BuiltInBootSector() {
    return kBuiltInBootSector.data();
}

const FloppyRow* FloppyByType(int typeCode) {
    for (const FloppyRow& row : kFloppies)
        if (row.typeCode == typeCode)
            return &row;
    return nullptr;
}

void WriteFloppyBpb(std::uint8_t* s, const FloppyRow& row, const char* oemName) {
    // Fields not set below, such as the serial number at 0x27, end up zero, so a serial has to be
    // put in after this call.
    std::memset(s + kBpbStart, 0, kBpbLength);
    // Copies eight bytes whatever the name's length, so a shorter name must be padded by the
    // caller.
    std::memcpy(s + 3, oemName, 8);
    Put16(s + 0x0B, 512);
    s[0x0D] = row.sectorsPerCluster;
    Put16(s + 0x0E, 1);
    s[0x10] = 2;
    Put16(s + 0x11, row.rootEntries);
    Put16(s + 0x13, row.totalSectors);
    s[0x15] = row.media;
    Put16(s + 0x16, row.sectorsPerFat);
    Put16(s + 0x18, row.sectorsPerTrack);
    Put16(s + 0x1A, 2);
    s[0x26] = 0x29;
    std::memcpy(s + 0x2B, "MtFloppy   ", 11);
    std::memcpy(s + 0x36, "FAT12   ", 8);
}

bool ComputeGenericLayout(std::uint32_t count, std::uint32_t reserved, std::uint32_t rootEntries,
                          std::uint32_t fats, FatLayout* layout) {
    if (count > kGenericSectorLimit)
        return false;
    // num / den is the size of a FAT entry in bytes, 3/2 for FAT12 and 2 for FAT16. The largest
    // cluster is given in sectors, and limit is the cluster count at which the FAT type no longer
    // fits.
    std::int64_t num = 3, den = 2, largest = 8, limit = 4085;
    layout->fatType = 0;
    if (count > 32679) {
        num = 2, den = 1, largest = 64, limit = 65525;
        layout->fatType = 1;
    }
    std::int64_t rootSectors = rootEntries / 16;
    std::int64_t d = std::int64_t{count} - reserved - rootSectors;
    std::int64_t s = 1, clusters = 0;
    for (;;) {
        // Estimates the clusters of s sectors that fit beside two FATs, plus the two reserved
        // entries. For 2880 sectors with 1 reserved, 224 root entries and 2 FATs, d is 2865 and
        // the result 2849; that is below 4085, so s stays 1 and the FAT starts at 9 sectors.
        clusters = (den * (d * 256 - 511) + s * 256 * den + num - 1) / (s * 256 * den + num) + 2;
        if (clusters < limit || s * 2 > largest)
            break;
        s *= 2;
    }
    if (clusters < 2)
        clusters = 2;
    std::int64_t fat = (num * clusters / den + 511) / 512;
    if (fat < 1)
        fat = 1;
    // Grow the FAT until it has an entry for every data cluster the layout leaves.
    for (;;) {
        std::int64_t data = d - std::int64_t{fats} * fat;
        std::int64_t dataClusters = data > 0 ? data / s : 0;
        std::int64_t entries = fat * 512 * den / num;
        // The 2 covers the reserved entries. In the example above, 9 sectors hold 3072 entries for
        // 2847 data clusters, so the FAT does not grow.
        if (entries >= dataClusters + 2)
            break;
        ++fat;
    }
    layout->sectorsPerCluster = static_cast<std::uint32_t>(s);
    layout->sectorsPerFat = static_cast<std::uint32_t>(fat);
    return true;
}

void FillFatStart(std::uint8_t* sector, std::uint8_t media, bool fat16) {
    sector[0] = media;
    sector[1] = 0xFF;
    sector[2] = 0xFF;
    // FAT16 keeps its clean-shutdown bit in the top of entry 1.
    if (fat16)
        sector[3] = 0xFF;
}

bool MakeLabelEntry(const std::uint8_t* boot, std::uint8_t* entry) {
    if (boot[0x26] != 0x29 || std::memcmp(boot + 0x2B, "NO NAME    ", 11) == 0 ||
        std::memcmp(boot + 0x2B, "           ", 11) == 0)
        return false;
    std::memset(entry, 0, 32);
    std::memcpy(entry, boot + 0x2B, 11);
    entry[11] = 0x08;
    CalendarTime t = ConsoleNow();
    // Hours, minutes and halved seconds take 5, 6 and 5 bits: 13:45:30 becomes 0x6DAF.
    Put16(entry + 0x16,
          static_cast<std::uint32_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2)));
    Put16(entry + 0x18,
          static_cast<std::uint32_t>(((t.year - 1980) << 9) | (t.month << 5) | t.day));
    return true;
}

std::uint32_t MakeVolumeSerial(int yearBase) {
    CalendarTime t = ConsoleNow();
    std::uint32_t parts =
        (static_cast<std::uint32_t>(t.second) << 26) | (static_cast<std::uint32_t>(t.hour) << 21) |
        (static_cast<std::uint32_t>(t.month) << 17) | (static_cast<std::uint32_t>(t.day) << 6) |
        static_cast<std::uint32_t>(t.minute);
    // The year fills the six bits between day and month; being added, an offset above 63 carries
    // into the month bits.
    std::uint32_t serial = parts + (static_cast<std::uint32_t>(t.year - yearBase) << 11);
    // Volumes made within one second would otherwise share their serial number.
    static std::uint32_t last = 0;
    static bool any = false;
    if (any && serial == last)
        ++serial;
    else if (any && serial < last && last - serial < 64)
        serial = last + 1;
    last = serial;
    any = true;
    return serial;
}

} // namespace mountsh
