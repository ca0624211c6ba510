#pragma once
// Calls of the disk records and the disk library into pieces that are built elsewhere: the
// partition-table walk and its overlay probes, drive letters, the partition report, the
// operation bits and the LILO fix-up. The partition layer defines them; tests may stand in for a
// piece through Test().

#include <cstdint>
#include <functional>

struct DI;
struct PARTITION_INFO;

// The kind decision by partition type, with the boot-sector probes.
std::uint32_t FsKindByType(PARTITION_INFO* pi);
// The operation bits 16-31 of one PI, and of every PI of every disk of the list.
std::uint32_t UpdatePiCapabilities(PARTITION_INFO* pi);
std::uint32_t UpdateAllCapabilities();
// Overlay detection on sector 0, 2 and 3.
std::uint32_t IsEZDriveInstalled(DI* di);
std::uint32_t SetDiskManagerInstalledFlag(DI* di);
// The walk over the master boot record and the extended chain into the disk's PI list, with
// the checker and repairer, the disk header and the completion of the list.
std::uint32_t ReadDiskPartitionTables(DI* di, std::uint32_t driveIndex,
                                      std::uint32_t expectedDrives);
// Drive letters from Windows for every disk of the list.
std::uint32_t DriveLetters();
// The per-disk partition report in the debug log.
std::uint32_t LogPartitionInformation(DI* di);
// The PI holding the Windows folder gets PI_WINDOWS.
std::uint32_t MarkWindowsPartition();
// LILO maps after a move; built in LiloFix.cpp.
std::uint32_t FixLiloAfterMove(std::uint32_t operation, PARTITION_INFO* pi, std::uint32_t oldStart,
                               std::uint32_t newStart);

namespace diskseam {

struct StandIns {
    std::function<std::uint32_t(PARTITION_INFO*)> fsKindByType;
    std::function<std::uint32_t(PARTITION_INFO*)> updatePiCapabilities;
    std::function<std::uint32_t()> updateAllCapabilities;
    std::function<std::uint32_t(DI*)> ezDrive;
    std::function<std::uint32_t(DI*)> diskManager;
    std::function<std::uint32_t(DI*, std::uint32_t, std::uint32_t)> readTables;
    std::function<std::uint32_t()> driveLetters;
    std::function<std::uint32_t(DI*)> logPartitionInformation;
    std::function<std::uint32_t()> markWindowsPartition;
    std::function<std::uint32_t(std::uint32_t, PARTITION_INFO*, std::uint32_t, std::uint32_t)>
        fixLilo;
};
StandIns& Test();
// Stand-ins under which the pieces find nothing: no overlays, no tables, no letters, kinds and
// bits left as they are. For tests and benchmarks of the disk library alone.
void UseEmptyStandIns();

} // namespace diskseam
