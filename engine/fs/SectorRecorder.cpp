/*
 * Redirects sector writes for one handle into memory while a recorder is registered. fsLogWrite
 * stores into the recorder's map, and fsLogRead reads the disk and lays the recorded sectors over
 * the result. Nothing here writes the map to disk; its owner must do that before the recorder
 * goes.
 */
#include "engine/fs/SectorRecorder.h"

#include "engine/disk/DiskLayer.h"

#include <cstring>
#include <new>

namespace {

SECTOR_RECORDER* g_recorder = nullptr;
std::uint64_t g_failedWrites = 0;

// Other handles get null and go straight to the disk.
SECTOR_RECORDER* RecorderOf(std::uint32_t handle) {
    return g_recorder != nullptr && g_recorder->Handle() == handle ? g_recorder : nullptr;
}

} // namespace

SECTOR_RECORDER::SECTOR_RECORDER(std::uint32_t handle) : handle_(handle) {
    g_recorder = this;
}

SECTOR_RECORDER::~SECTOR_RECORDER() {
    Stop();
}

// Must come before recorded sectors are written out through fsLogWrite, which would otherwise
// record them again. The global is cleared only if it still names this recorder.
void SECTOR_RECORDER::Stop() {
    active_ = false;
    if (g_recorder == this)
        g_recorder = nullptr;
}

// A sector written twice keeps its last content. If memory runs out, the sectors copied so far
// stay recorded.
std::uint32_t SECTOR_RECORDER::Record(std::uint32_t sector, const void* buffer,
                                      std::uint32_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    try {
        for (std::uint32_t i = 0; i < count; ++i)
            std::memcpy(sectors_[sector + i].data(), bytes + std::size_t{i} * 512, 512);
    } catch (const std::bad_alloc&) {
        return 3;
    }
    return 0;
}

void SECTOR_RECORDER::Overlay(std::uint32_t sector, void* buffer, std::uint32_t count) const {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    // Subtracting avoids the overflow that sector + count could have. Reading 4 sectors from 100
    // with 102 recorded copies to byte 1024.
    for (auto it = sectors_.lower_bound(sector); it != sectors_.end() && it->first - sector < count;
         ++it)
        std::memcpy(bytes + std::size_t{it->first - sector} * 512, it->second.data(), 512);
}

std::uint32_t fsLogRead(std::uint32_t handle, std::uint32_t sector, void* buffer,
                        std::uint32_t count) {
    if (std::uint32_t r = jtLogRead(handle, sector, buffer, count))
        return r;
    if (const SECTOR_RECORDER* recorder = RecorderOf(handle))
        recorder->Overlay(sector, buffer, count);
    return 0;
}

std::uint32_t fsLogWrite(std::uint32_t handle, std::uint32_t sector, const void* buffer,
                         std::uint32_t count) {
    if (SECTOR_RECORDER* recorder = RecorderOf(handle))
        return recorder->Record(sector, buffer, count);
    // Only refusals by the disk are counted; a recorder without memory is not.
    const std::uint32_t r = jtLogWrite(handle, sector, buffer, count);
    if (r != 0)
        ++g_failedWrites;
    return r;
}

std::uint64_t fsFailedWrites() {
    return g_failedWrites;
}
