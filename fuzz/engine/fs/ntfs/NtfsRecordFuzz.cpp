// One NTFS file record from the input: fix-ups, the record checks, the attribute walk, the
// mapping pairs of every non-resident attribute and the entries of a resident attribute list.

#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/fs/ntfs/NtfsRecord.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    // The first byte picks the record size (512 to 4096) and the volume's cluster count.
    const std::uint32_t frsSize = 512u << (data[0] & 3);
    const std::uint64_t clusters = data[0] & 4 ? 0 : 100000;
    std::vector<std::uint8_t> record(frsSize);
    std::memcpy(record.data(), data + 1, std::min<std::size_t>(size - 1, frsSize));
    if (ntfsCheckedApplyFixups(record.data(), frsSize, 48, false) != 0 && (data[0] & 8))
        return 0;
    std::uint32_t listOffset = 0;
    ntfsCheckRecordBytes(record.data(), frsSize, (data[0] & 16) != 0, 5, 1, &listOffset);
    std::uint32_t offset = 0;
    std::uint32_t r = ntfsFirstAttribute(record.data(), frsSize, &offset);
    while (r == 0) {
        const std::uint8_t* a = record.data() + offset;
        const std::uint32_t type = ntfsGet32(a);
        if (type == kNtfsEndMarker)
            break;
        if (a[8] != 0 && ntfsGet16(a + 4) >= 64) {
            std::vector<NTFS_PAIR> runs;
            std::uint64_t after = 0;
            ntfsDecodePairs(record.data(), offset, clusters, ntfsGet64(a + 16), &runs, &after);
        } else if (a[8] == 0 && type == kNtfsAttributeList && ntfsGet16(a + 4) >= 24) {
            const std::uint32_t valueOffset = ntfsGet16(a + 20);
            const std::uint32_t length = ntfsGet32(a + 16);
            if (valueOffset + std::uint64_t{length} <= ntfsGet16(a + 4)) {
                const std::uint8_t* list = a + valueOffset;
                std::uint32_t at = 0;
                while (at < length && ntfsCheckListEntry(list, length, at) == 0)
                    at += ntfsGet16(list + at + 4);
            }
        }
        r = ntfsNextAttribute(record.data(), frsSize, offset, &offset);
    }
    return 0;
}
