#pragma once
// Internal operations of the Windows 9x disk library (the public ones are in DiskLayer.h).

#include <csignal>
#include <cstdint>
#include <string>

struct DI;
struct PARTITION_INFO;

// Set by the library's signal handler; never cleared here.
extern volatile std::sig_atomic_t jtBreakFlag;

std::uint32_t LibOpenDisk();
std::uint32_t InitDi(DI* di, std::uint32_t driveIndex, std::uint32_t expectedDrives,
                     std::uint32_t* counter);
std::uint32_t NewDi(DI** out, std::uint32_t* position);
void AdjustDiskGeometry(DI* di);
std::uint32_t CheckForHibernate();
std::uint32_t GetMsdosSysDirs(PARTITION_INFO* pi, std::string* winDir, std::string* winBootDir,
                              std::string* hostWinBootDir);
bool jtLibIsOpen();

// Tests: a replacement for the allocation of new disk records, and a fresh CD-ROM mark.
using NewDiHook = DI* (*)();
NewDiHook SetNewDiHookForTest(NewDiHook hook);
void ResetCdromMarkForTest();
