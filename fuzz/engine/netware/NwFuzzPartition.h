#pragma once
// What the NetWare fuzz targets share: a crafted partition of 4096 sectors in memory, read from
// records of a 2-byte sector number and its 512 bytes, and the engine pieces its volumes need
// while they are built (the disk list, the volumes' sector access, a memory budget, a bridge
// that takes every finding without a word).

#include "engine/disk/DiskRecords.h"
#include "engine/netware/NwSectorIo.h"
#include "engine/netware/NwVolume.h"
#include "engine/services/EngineMemory.h"
#include "engine/services/UiBridge.h"

#include <cstring>
#include <vector>

namespace nwfuzz {

constexpr std::uint32_t kSectors = 4096;

class FuzzIo : public NwSectorIo {
public:
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(std::size_t{kSectors} * 512);
    std::uint32_t Read(std::uint32_t s, void* b, std::uint32_t n) override {
        if (std::uint64_t{s} + n > kSectors)
            return 27;
        std::memcpy(b, data.data() + std::size_t{s} * 512, std::size_t{n} * 512);
        return 0;
    }
    std::uint32_t Write(std::uint32_t s, const void* b, std::uint32_t n) override {
        if (std::uint64_t{s} + n > kSectors)
            __builtin_trap();
        std::memcpy(data.data() + std::size_t{s} * 512, b, std::size_t{n} * 512);
        return 0;
    }
    // The input's whole records; returns where the rest (fewer than 514 bytes) begins.
    const std::uint8_t* Load(const std::uint8_t* p, std::size_t* size) {
        for (; *size >= 514; p += 514, *size -= 514) {
            const std::uint32_t sector = (p[0] | (p[1] << 8)) % kSectors;
            std::memcpy(data.data() + std::size_t{sector} * 512, p + 2, 512);
        }
        return p;
    }
};

// Every finding is taken without a word, so that checks run to their end.
class QuietBridge : public UIBRIDGE {
public:
    std::uint32_t HandleError(JTERRORHANDLE) override { return 0; }
};

// The engine's view of the one partition while its volumes are built and used.
class VolumeEnv {
public:
    VolumeEnv(PARTITION_INFO& pi, FuzzIo& io) {
        di_.pFirstPi = &pi;
        pi.pDi = &di_;
        pi.ulSerial = 0x5A5A;
        jtSetDiListHead(&di_);
        NWVolume::setIoResolver([&io](PARTITION_INFO*) -> NwSectorIo* { return &io; });
        // A table of gigabytes is refused before it is allocated.
        rule_ = jtSetMemoryBudgetRule(
            [](const platform::MemoryStatus&, bool) -> std::uint64_t { return 16u << 20; });
        previous_ = EngineUIBridge;
        EngineUIBridge = &bridge_;
    }
    ~VolumeEnv() {
        EngineUIBridge = previous_;
        jtSetMemoryBudgetRule(rule_);
        NWVolume::setIoResolver(nullptr);
        jtSetDiListHead(nullptr);
    }
    VolumeEnv(const VolumeEnv&) = delete;
    VolumeEnv& operator=(const VolumeEnv&) = delete;

private:
    DI di_;
    QuietBridge bridge_;
    UIBRIDGE* previous_ = nullptr;
    MemoryBudgetRule rule_;
};

} // namespace nwfuzz
