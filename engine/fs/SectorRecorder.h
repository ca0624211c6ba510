#pragma once
// Writes to one partition handle held in memory instead of reaching the disk, and reads of that
// handle that see them: a change gathers the in-place writes of a step, puts them in a journal
// on the disk first, and only then writes them where they belong.

#include <array>
#include <cstdint>
#include <map>

class SECTOR_RECORDER {
public:
    using Sector = std::array<std::uint8_t, 512>;

    // Records the handle's writes from now until the object goes; one recorder at a time.
    explicit SECTOR_RECORDER(std::uint32_t handle);
    ~SECTOR_RECORDER();
    SECTOR_RECORDER(const SECTOR_RECORDER&) = delete;
    SECTOR_RECORDER& operator=(const SECTOR_RECORDER&) = delete;

    // The last content written to each sector.
    const std::map<std::uint32_t, Sector>& Sectors() const { return sectors_; }
    // Stops recording; what was recorded stays.
    void Stop();

    std::uint32_t Record(std::uint32_t sector, const void* buffer, std::uint32_t count);
    void Overlay(std::uint32_t sector, void* buffer, std::uint32_t count) const;
    std::uint32_t Handle() const { return handle_; }

private:
    std::uint32_t handle_;
    bool active_ = true;
    std::map<std::uint32_t, Sector> sectors_;
};

// jtLogRead and jtLogWrite as the active recorder of the handle, if any, sees them.
std::uint32_t fsLogRead(std::uint32_t handle, std::uint32_t sector, void* buffer,
                        std::uint32_t count);
std::uint32_t fsLogWrite(std::uint32_t handle, std::uint32_t sector, const void* buffer,
                         std::uint32_t count);
// Writes through fsLogWrite that the disk refused since the engine started: a step that may
// give up quietly tells a refusal of its own from a failed write by it.
std::uint64_t fsFailedWrites();
