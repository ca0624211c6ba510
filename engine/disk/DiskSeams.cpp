/*
 * Holds one process-wide set of replaceable callbacks, built on first use, and can fill nine of
 * them with lambdas that do nothing and return 0; fixLilo keeps whatever it held before.
 */
#include "engine/disk/DiskSeams.h"

namespace diskseam {

StandIns& Test() {
    static StandIns standIns;
    return standIns;
}

void UseEmptyStandIns() {
    StandIns& s = Test();
    s.fsKindByType = [](PARTITION_INFO*) { return 0u; };
    s.updatePiCapabilities = [](PARTITION_INFO*) { return 0u; };
    s.updateAllCapabilities = [] { return 0u; };
    s.ezDrive = [](DI*) { return 0u; };
    s.diskManager = [](DI*) { return 0u; };
    s.readTables = [](DI*, std::uint32_t, std::uint32_t) { return 0u; };
    s.driveLetters = [] { return 0u; };
    s.logPartitionInformation = [](DI*) { return 0u; };
    s.markWindowsPartition = [] { return 0u; };
}

} // namespace diskseam
