// Partition-type names of the explorer.

#include "explorer/engine/PartitionTypeName.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Turns a partition's kind and type byte into the name shown to the user, checked row by row. The
// kind decides first: type 0x07 is NTFS for kind 4, HPFS for kind 7 and "Sin formato" for kind 17,
// while kind 0 takes the name from the type.
TEST(PartitionTypeName, ByKindThenByTypeAsATable) {
    struct Row {
        std::uint32_t kind;
        std::uint8_t type;
        std::size_t length;
        std::string name;
    };
    // The length counts the closing zero, so 4 leaves room for "Lin" and 1 for an empty text.
    const std::vector<Row> rows = {
        {1, 0x1B, 64, "FAT32"},
        {1, 0x0C, 64, "FAT32X"},
        {1, 0x12, 64, "Utility"},
        {1, 0x06, 64, "FAT"},
        {15, 0x0B, 64, "FAT32"},
        {15, 0x1C, 64, "FAT32X"},
        {3, 0, 64, "No asignado"},
        {5, 0x0F, 64, "Extendida"},
        {8, 0, 64, "DEFECTUOSO"},
        {10, 0x0A, 64, "Gestor de arranque"},
        {17, 0x07, 64, "Sin formato"},
        {4, 0x07, 64, "NTFS"},
        {7, 0x07, 64, "HPFS"},
        {9, 0x83, 64, "Linux Ext2"},
        {13, 0x65, 64, "NetWare"},
        {12, 0x82, 4, "Lin"},
        {0, 0x83, 64, ""},
        {0, 0x07, 64, "QNX, UN*X"},
        {0, 0xDB, 64, "CP/M, Concurrent DOS, CTOS"},
        {0, 0x51, 64, "Disk Manager"},
        {0, 0xC7, 64, "NT Stripe/Vol Set"},
        {11, 0xFF, 64, "Xenix BBT"},
        {2, 0x02, 64, "XENIX"},
        {0, 0x82, 1, ""},
    };
    for (const Row& r : rows) {
        char buffer[64];
        // Filled with x so that a missing closing zero shows up as extra characters in the
        // comparison.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(PartitionTypeName(r.kind, r.type, buffer, r.length), buffer);
        EXPECT_EQ(std::string(buffer), r.name) << r.kind << " " << int(r.type);
    }
}

} // namespace
