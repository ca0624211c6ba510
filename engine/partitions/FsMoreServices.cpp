/*
 * Converts file attribute words between the NTFS form and the engine's form, bit by bit and
 * without state.
 */
#include "engine/partitions/FsMoreServices.h"

namespace {

constexpr std::uint32_t kKeptBits = 0x1 | 0x2 | 0x4 | 0x20;
constexpr std::uint32_t kNtfsDirectory = 0x10000000;
constexpr std::uint32_t kNtfsCompressed = 0x800;
constexpr std::uint32_t kJtDirectory = 0x10;
constexpr std::uint32_t kJtCompressed = 0x40;
constexpr std::uint32_t kJtAlways = 0x200;

} // namespace

// 0x10000021 becomes 0x231: 0x21 passes through, the directory bit becomes 0x10 and 0x200 is
// added.
std::uint32_t NtfsAttrToJtAttr(std::uint32_t ntfs) {
    std::uint32_t jt = (ntfs & kKeptBits) | kJtAlways;
    if (ntfs & kNtfsDirectory)
        jt |= kJtDirectory;
    if (ntfs & kNtfsCompressed)
        jt |= kJtCompressed;
    return jt;
}

// 0x200 has no NTFS counterpart and is dropped.
std::uint32_t JtAttrToNtfsAttr(std::uint32_t jt) {
    std::uint32_t ntfs = jt & kKeptBits;
    if (jt & kJtDirectory)
        ntfs |= kNtfsDirectory;
    if (jt & kJtCompressed)
        ntfs |= kNtfsCompressed;
    return ntfs;
}
