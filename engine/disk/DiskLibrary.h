#pragma once
// Operations of the disk library that both builds share (the public ones are in DiskLayer.h):
// the disk list, the per-disk initialisation after a build has learnt a disk's geometry, the
// hibernation check and the partition that holds the Windows folder. Each build's own scan
// (InitDi, LibOpenDisk) and its library open and close live in engine/win9x or engine/nt.

#include <csignal>
#include <cstdint>
#include <string>

struct DI;
struct PARTITION_INFO;

// Set by the library's signal handler; never cleared here.
extern volatile std::sig_atomic_t jtBreakFlag;
// The handler for break, interrupt and terminate.
void InstallBreakHandler();
// Puts back the actions the signals had before InstallBreakHandler.
void RemoveBreakHandler();

// ---- Defined by each build.
std::uint32_t LibOpenDisk();
std::uint32_t InitDi(DI* di, std::uint32_t driveIndex, std::uint32_t expectedDrives,
                     std::uint32_t* counter);
bool jtLibIsOpen();

// ---- Shared.
// With the switch PAM, reserves and gives back that many bytes of engine memory; a failure is
// only logged (through logFailure with the allocator's result), success at level 5.
void ReservePamMemory(void (*logFailure)(std::uint32_t result));
std::uint32_t NewDi(DI** out, std::uint32_t* position);
void AdjustDiskGeometry(DI* di);
// With the switch CEC, one cylinder more when the sector after the last cylinder reads.
void ProbeExtraCylinder(DI* di);
// The per-disk initialisation once the geometry is in the record: the switch USG, the capacity
// figures, the overlay checks and the walk of the partition tables. An expected drive count
// of 0 leaves a disk whose master boot record cannot be read in the list without partitions.
std::uint32_t InitDiskRecord(DI* di, std::uint32_t driveIndex, std::uint32_t expectedDrives);
std::uint32_t CheckForHibernate();
// After the scan: the drive letters, the partition report of every disk and the hibernation
// check; the first failure.
std::uint32_t FinishDiskScan();
std::uint32_t GetMsdosSysDirs(PARTITION_INFO* pi, std::string* winDir, std::string* winBootDir,
                              std::string* hostWinBootDir);

// Tests: a replacement for the allocation of new disk records (shared), and a fresh CD-ROM
// mark of the scan (each build; the NT scan keeps none).
using NewDiHook = DI* (*)();
NewDiHook SetNewDiHookForTest(NewDiHook hook);
void ResetCdromMarkForTest();
