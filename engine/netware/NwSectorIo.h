#pragma once
// All sectors the NetWare code reads or writes go through this small table, so that the header,
// table and volume-table code runs over an engine partition handle or, in tests and fuzzers,
// over memory. Sector numbers are partition-relative 512-byte sectors.

#include <cstdint>

struct PARTITION_INFO;

inline constexpr std::uint32_t kNwSectorSize = 512;

class NwSectorIo {
public:
    virtual ~NwSectorIo() = default;
    // Each returns 0 or the handle's error (50, 49, 56, 21 ...).
    virtual std::uint32_t Read(std::uint32_t sector, void* buffer, std::uint32_t count) = 0;
    virtual std::uint32_t Write(std::uint32_t sector, const void* buffer, std::uint32_t count) = 0;
};

// An engine partition handle on one partition record, open for the object's lifetime.
class NwPartitionIo final : public NwSectorIo {
public:
    explicit NwPartitionIo(PARTITION_INFO* pi);
    ~NwPartitionIo() override;
    NwPartitionIo(const NwPartitionIo&) = delete;
    NwPartitionIo& operator=(const NwPartitionIo&) = delete;
    // 0, or the error of the open.
    std::uint32_t OpenResult() const { return openResult_; }
    // The engine handle, for the engine's own sector tests.
    std::uint32_t Handle() const { return handle_; }
    std::uint32_t Read(std::uint32_t sector, void* buffer, std::uint32_t count) override;
    std::uint32_t Write(std::uint32_t sector, const void* buffer, std::uint32_t count) override;

private:
    std::uint32_t handle_ = 0;
    std::uint32_t openResult_ = 0;
};

inline std::uint16_t nwGet16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t nwGet32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}
inline void nwPut16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void nwPut32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Runs work over io when given, else over a handle opened on pi for the call.
template <typename F> std::uint32_t nwWithIo(PARTITION_INFO* pi, NwSectorIo* io, F&& work) {
    if (io != nullptr)
        return work(*io);
    NwPartitionIo handle(pi);
    if (handle.OpenResult() != 0)
        return handle.OpenResult();
    return work(handle);
}
