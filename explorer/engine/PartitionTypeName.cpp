// PartitionTypeName.cpp --- partition-type names of the explorer.

#include "explorer/engine/PartitionTypeName.h"

#include "explorer/ui/CodeTexts.h"

#include <cstring>
#include <string>

namespace {

// Turns a file-system kind and a partition-type byte into a display name. PartitionTypeName asks
// ByKind first and scans kByType only when that gives an empty string, so the kind outranks the
// type byte. The chosen name is then cut to fit the caller's buffer. Some names are fixed English
// text, others come from the UI texts through UiText.
struct TypeName {
    std::uint8_t type;
    const char* name;
};

// Scanned from the top, and the first match wins. A byte without a row gives an empty name: 0x12,
// for example, is named only through kind 1.
constexpr TypeName kByType[] = {
    {0x01, "FAT12"},
    {0x02, "XENIX"},
    {0x03, "XENIX2"},
    {0x04, "FAT16"},
    {0x05, "Extended"},
    {0x06, "FAT16B"},
    {0x07, "QNX, UN*X"},
    {0x08, "AIX, SplitDrive"},
    {0x09, "AIX or Coherent"},
    {0x0A, "Boot Manager"},
    {0x0B, "FAT32"},
    {0x0C, "FAT32X"},
    {0x0E, "FAT16X"},
    {0x0F, "ExtendedX"},
    {0x10, "OPUS"},
    {0x11, "Hidden FAT12"},
    {0x14, "Hidden FAT16"},
    {0x16, "Hidden FAT16B"},
    {0x17, "Hidden IFS"},
    {0x18, "AST Swap"},
    {0x1B, "Hidden FAT32"},
    {0x1C, "Hidden FAT32X"},
    {0x1E, "Hidden FAT16X"},
    {0x24, "NEC DOS"},
    {0x3C, "JtRP"},
    {0x3D, "Hidden NetWare"},
    {0x40, "VENIX 80286"},
    {0x50, "Disk Manager"},
    {0x51, "Disk Manager"},
    {0x52, "CP/M, Sys V"},
    {0x54, "Disk Manager"},
    {0x55, "EZ-Drive"},
    {0x56, "VFeature"},
    {0x5C, "Priam EDISK"},
    {0x61, "SpeedStor"},
    {0x63, "Hurd or UN*X"},
    {0x64, "NetWare 286"},
    {0x65, "NetWare"},
    {0x69, "NetWare NSS"},
    {0x70, "DiskSecure"},
    {0x75, "PC/IX"},
    {0x80, "Old MINIX"},
    {0x81, "Linux"},
    {0x82, "Linux Swap"},
    {0x86, "NT Stripe/Vol Set"},
    {0x87, "NT Stripe/Vol Set"},
    {0x93, "Amoeba"},
    {0x94, "Amoeba BBT"},
    {0xA0, "SaveToDisk"},
    {0xA5, "FreeBSD/386"},
    {0xA7, "NextStep"},
    {0xB7, "BSDI Swap2"},
    {0xB8, "BSDI Swap"},
    {0xC0, "CTOS"},
    {0xC1, "DR-DOS FAT12"},
    {0xC4, "DR-DOS FAT16"},
    {0xC6, "NT Stripe/Vol Set"},
    {0xC7, "NT Stripe/Vol Set"},
    {0xDB, "CP/M, Concurrent DOS, CTOS"},
    {0xE1, "SpeedStor FAT12"},
    {0xE3, "SpeedStor"},
    {0xE4, "SpeedStor FAT16"},
    {0xF1, "SpeedStor"},
    {0xF2, "DOS 3.3+"},
    {0xF4, "SpeedStor"},
    {0xFE, "LANstep"},
    {0xFF, "Xenix BBT"},
};

std::string UiText(std::uint32_t id) {
    char buffer[kTextBufferSize];
    FindUiText(id, buffer, sizeof buffer);
    return buffer;
}

// An empty result tells the caller to fall back to the type byte. Kind 1 with type 0x06 gives
// "FAT" here, so the table's "FAT16B" is not used.
std::string ByKind(std::uint32_t kind, std::uint8_t type) {
    const bool fat32 = type == 0x0B || type == 0x1B;
    const bool fat32x = type == 0x0C || type == 0x1C;
    switch (kind) {
    case 1:
        // The hidden types 0x1B and 0x1C get the same name as 0x0B and 0x0C; the "Hidden" wording
        // exists only in the table.
        return fat32 ? "FAT32" : fat32x ? "FAT32X" : type == 0x12 ? "Utility" : "FAT";
    case 3:
        return UiText(kUiUnallocated);
    case 4:
        return "NTFS";
    case 5:
        return UiText(kUiExtended);
    case 7:
        return "HPFS";
    case 8:
        return UiText(kUiBad);
    case 9:
        return "Linux Ext2";
    case 10:
        return UiText(kUiBootManager);
    case 12:
        return "Linux Swap";
    case 13:
        return "NetWare";
    case 15:
        return fat32x ? "FAT32X" : "FAT32";
    case 17:
        return UiText(kUiUnformatted);
    default:
        return {};
    }
}

} // namespace

char* PartitionTypeName(std::uint32_t kind, std::uint8_t type, char* buffer, std::size_t length) {
    if (buffer == nullptr || length == 0)
        return buffer;
    std::string name = ByKind(kind, type);
    if (name.empty())
        for (const TypeName& t : kByType)
            if (t.type == type) {
                name = t.name;
                break;
            }
    // The zero length was turned away above, so length - 1 cannot wrap. With length 5, "NetWare"
    // gives n = 4 and the buffer holds "NetW" plus the terminator.
    const std::size_t n = name.size() < length - 1 ? name.size() : length - 1;
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
    return buffer;
}
