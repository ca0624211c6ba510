/*
 * Routes a few disk operations to replaceable functions kept in one shared StandIns object. Each
 * entry point calls its function if one is set; otherwise it logs its name and returns
 * kDiskSeamNotAvailable.
 */
#include "engine/DiskSeams.h"

#include "engine/support/DbgPrint.h"

namespace diskseam {

StandIns& Test() {
    // Created on first use and shared by the whole process, so a function set once stays until it
    // is replaced.
    static StandIns standIns;
    return standIns;
}

void UseEmptyStandIns() {
    StandIns& s = Test();
    // These report 0 and do nothing else. fixLilo is not touched here and keeps whatever it held.
    s.fsKindByType = [](PARTITION_INFO*) { return 0u; };
    s.updatePiCapabilities = [](PARTITION_INFO*) { return 0u; };
    s.ezDrive = [](DI*) { return 0u; };
    s.diskManager = [](DI*) { return 0u; };
    s.readTables = [](DI*, std::uint32_t, std::uint32_t) { return 0u; };
    s.driveLetters = [] { return 0u; };
    s.logPartitionInformation = [](DI*) { return 0u; };
    s.markWindowsPartition = [] { return 0u; };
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
