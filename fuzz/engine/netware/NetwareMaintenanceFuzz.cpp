// Hot-fix area maintenance over a crafted area in memory. Input: 24 bytes of operation and
// parameters (op, then five 32-bit values), then records of a 2-byte partition sector (below
// 4096) and its 512 bytes. The planners, compact, the range updates, resize, write-back and
// moves of a crafted map must end and never touch a sector outside the partition.

#include "engine/disk/DiskRecords.h"
#include "engine/netware/NetwpartLimits.h"
#include "engine/netware/RedirectionArea.h"
#include "engine/services/EngineMemory.h"

#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kSectors = 4096;

class FuzzIo : public NwSectorIo {
public:
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(std::size_t{kSectors} * 512);
    std::uint32_t Read(std::uint32_t s, void* b, std::uint32_t n) override {
        if (std::uint64_t{s} + n > kSectors)
            return 56;
        std::memcpy(b, data.data() + std::size_t{s} * 512, std::size_t{n} * 512);
        return 0;
    }
    std::uint32_t Write(std::uint32_t s, const void* b, std::uint32_t n) override {
        if (std::uint64_t{s} + n > kSectors)
            __builtin_trap();
        std::memcpy(data.data() + std::size_t{s} * 512, b, std::size_t{n} * 512);
        return 0;
    }
};

std::uint64_t SmallBudget(const platform::MemoryStatus&, bool) {
    return 1u << 20;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 24)
        return 0;
    jtSetMemoryBudgetRule(SmallBudget);
    const std::uint8_t op = data[0];
    std::uint32_t p[5];
    std::memcpy(p, data + 4, sizeof p);
    data += 24, size -= 24;
    FuzzIo io;
    for (; size >= 514; data += 514, size -= 514) {
        const std::uint32_t sector = (data[0] | (data[1] << 8)) % kSectors;
        std::memcpy(io.data.data() + std::size_t{sector} * 512, data + 2, 512);
    }
    PARTITION_INFO pi{};
    pi.NumSects = kSectors;
    RedirectionArea area(&pi, 0, &io);
    RedirectTable* table = nullptr;
    if (area.load() != 0 || area.getRedirectTable(&table) != 0 || area.loadErrorTable() != 0)
        return 0;
    const std::uint32_t n = table->getNumEntries();
    std::vector<std::uint32_t> map(n, 0);
    switch (op % 8) {
    case 0:
        table->planEvacuation(map.data(), p[0] % (n + 2), p[1] % (n + 2));
        break;
    case 1:
        table->planSystemRelocation(area.header(), map.data(), p[0] % (n + 2));
        break;
    case 2:
        area.compact();
        break;
    case 3:
        for (int k = 0; k < 4 && n != 0; ++k)
            map[p[k] % n] = p[(k + 1) % 5];
        area.moveEntries(map.data());
        break;
    case 4:
        area.removeRange(p[0], p[1]);
        break;
    case 5:
        area.insertRange(p[0], p[1]);
        break;
    case 6: {
        NETWPART_LIMITS limits;
        limits.redirectionSize = p[0] % (kSectors + 64);
        limits.oldRedirectionSize = area.getRedirectionAreaSize();
        area.resize(limits);
        break;
    }
    default:
        area.writeBack(p[0] & 1, p[1] % kSectors, p[2] % kSectors, nullptr);
        break;
    }
    if (op % 8 <= 1 && table->planEvacuation(map.data(), 1, 0) == 0)
        __builtin_trap(); // an inverted range is always refused
    return 0;
}
