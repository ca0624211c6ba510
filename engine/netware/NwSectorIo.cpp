/*
 * Sector reads and writes go to the engine's partition handle that the constructor opens and the
 * destructor closes. A null record counts as a failed open, and both transfers then return that
 * stored error untried.
 */
#include "engine/netware/NwSectorIo.h"

#include "engine/disk/DiskLayer.h"

NwPartitionIo::NwPartitionIo(PARTITION_INFO* pi) {
    openResult_ = pi == nullptr ? 6 : jtLogOpen(pi, &handle_);
}

NwPartitionIo::~NwPartitionIo() {
    if (openResult_ == 0)
        jtLogClose(handle_);
}

std::uint32_t NwPartitionIo::Read(std::uint32_t sector, void* buffer, std::uint32_t count) {
    if (openResult_ != 0)
        return openResult_;
    return jtLogRead(handle_, sector, buffer, count);
}

std::uint32_t NwPartitionIo::Write(std::uint32_t sector, const void* buffer, std::uint32_t count) {
    if (openResult_ != 0)
        return openResult_;
    return jtLogWrite(handle_, sector, buffer, count);
}
