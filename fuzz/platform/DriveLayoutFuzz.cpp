// The drive-layout decoder over crafted disks: the input's 512-byte sectors repeat over the
// whole disk, so that any link a table holds lands on bytes the fuzzer controls.

#include "platform/DriveLayout.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::size_t sectors = (size + 511) / 512;
    auto read = [&](std::uint64_t sector, std::uint8_t* out) {
        std::size_t at = static_cast<std::size_t>(sector % sectors) * 512;
        std::size_t n = size - at < 512 ? size - at : 512;
        std::memset(out, 0, 512);
        std::memcpy(out, data + at, n);
        return sector < sectors || (sector / sectors) % 5 != 4; // some tables unreadable
    };
    platform::DriveLayout layout;
    if (!platform::DecodeDriveLayout(read, std::uint64_t{1} << 40, &layout))
        return 0;
    if (layout.entries.size() % 4 != 0 || layout.entries.size() > 4 * platform::MaxLayoutTables)
        std::abort();
    std::uint32_t last = 0;
    for (const auto& e : layout.entries) {
        if (e.partitionNumber != 0) {
            if (e.partitionNumber != last + 1)
                std::abort();
            last = e.partitionNumber;
        }
    }
    std::size_t need = platform::EncodeDriveLayout(layout, nullptr, 0);
    std::vector<std::uint8_t> out(need);
    if (platform::EncodeDriveLayout(layout, out.data(), out.size()) != need)
        std::abort();
    std::vector<std::uint8_t> small(need / 2);
    platform::EncodeDriveLayout(layout, small.data(), small.size());
    return 0;
}
