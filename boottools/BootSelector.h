#pragma once
// jtboot32: lists the primary partitions of the first disk, makes the chosen one active and
// visible, hides the others, writes the master boot record and restarts the computer.

#include "boottools/CommandLine.h"
#include "boottools/EZDisk.h"

#include <memory>
#include <string>
#include <vector>

namespace boottools {

class BootSelector {
public:
    // `drives`: the platform's disks (MakePlatformDriveAccess) or a test's.
    BootSelector(BootConsole& con, EZDriveAccess& drives);
    ~BootSelector();

    // The whole program; returns the exit code (-1 for the NT start checks).
    int Run(const std::vector<std::string>& args);

    // Lists the disk's primary partitions in display order (only those holding the home file
    // with onlyHome), writing the table when asked; returns how many were listed.
    unsigned ListPartitions(EZDisk& disk, bool onlyHome, bool write);
    // Hides the other primaries (unless /M), makes the partition active and visible, and writes
    // the master boot record (fatal 255 on failure).
    void ActivatePartition(EZPartition& partition);
    // Asks for a restart (carried out only where the profile allows), then ends with 0.
    [[noreturn]] void RebootAndExit();

    const std::vector<EZPartition*>& Listed() const { return listed_; }

private:
    int Start(const std::vector<std::string>& args);
    int CheckHome();
    // Fatal 108, after the machine profile's own reason for the missing disk.
    [[noreturn]] void NoDrive();
    int MainFlow();
    int Select(EZDisk& disk, bool noSwitches);
    int ReadId();

    BootConsole& con_;
    std::unique_ptr<BootSession> session_;
    std::unique_ptr<EZDiskList> disks_;
    CommandLine cl_;
    bool rescue_ = false;
    unsigned homeNumber_ = 0;
    std::vector<EZPartition*> listed_;
};

} // namespace boottools
