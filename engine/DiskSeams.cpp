#include "engine/DiskSeams.h"

#include "engine/support/DbgPrint.h"

namespace diskseam {

StandIns& Test() {
    static StandIns standIns;
    return standIns;
}

} // namespace diskseam

namespace {

std::uint32_t NotAvailable(const char* name) {
    DbgPrint("%s: not available in this build\n", name);
    return kDiskSeamNotAvailable;
}

} // namespace

std::uint32_t UpdatePiCapabilities(PARTITION_INFO* pi) {
    if (auto& f = diskseam::Test().updatePiCapabilities)
        return f(pi);
    return NotAvailable("UpdatePiCapabilities");
}

std::uint32_t LogPartitionInformation(DI* di) {
    if (auto& f = diskseam::Test().logPartitionInformation)
        return f(di);
    return NotAvailable("LogPartitionInformation");
}

std::uint32_t FixLiloAfterMove(std::uint32_t operation, PARTITION_INFO* pi, std::uint32_t oldStart,
                               std::uint32_t newStart) {
    if (auto& f = diskseam::Test().fixLilo)
        return f(operation, pi, oldStart, newStart);
    return NotAvailable("FixLiloAfterMove");
}
