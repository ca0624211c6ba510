#pragma once
// What each build's phyRead shares (the engine's in phyread/, the explorer's beside its image
// access): remote reads and the end of a read.

#include <cstdint>

struct DI;

// Sector plus count stays within the 32-bit sector numbers.
inline bool dkInSectorRange(std::uint32_t sector, std::uint32_t count) {
    return std::uint64_t{sector} + count <= 0x100000000ull;
}
// Reads through the peer of a remote disk; *done counts the sectors read. 50 without a
// connection, else the peer's or the connection's code.
std::uint32_t dkRemoteRead(DI* di, std::uint32_t sector, std::uint8_t* buffer, std::uint32_t count,
                           std::uint32_t* done);
// 51 becomes 50, and under the switch IRE a failed read gives zeros from sector `done` on and
// succeeds.
std::uint32_t dkFinishRead(std::uint8_t* out, std::uint32_t sector, std::uint32_t count,
                           std::uint32_t done, std::uint32_t result);
