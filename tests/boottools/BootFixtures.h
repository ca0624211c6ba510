#pragma once
// Fixtures of the boot tool tests: disks partitioned by sfdisk and formatted by mkfs.fat,
// mkntfs and mtools in a temporary folder, a scripted console, and the partition table as
// sfdisk reads it back.

#include "boottools/BootConsole.h"
#include "boottools/EZDisk.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace boottest {

// Keys and lines come from `input` byte by byte, as from a pipe; output is kept.
class ScriptConsole : public boottools::BootConsole {
public:
    explicit ScriptConsole(std::string in = {}) : input(std::move(in)) {}
    void Put(std::string_view text) override { output += text; }
    int ReadKey() override;
    std::optional<std::string> ReadLine() override;

    std::string input;
    std::size_t pos = 0;
    std::string output;
};

// Runs a tool (its exit status must be 0, else the test fails); returns its output.
std::string Tool(const std::string& command);

// One cylinder of the 255/63 geometry.
inline constexpr std::uint64_t kCyl = 16065;

// A sparse image of `cylinders` cylinders with the sfdisk script's table.
std::string MakeDisk(const std::string& name, std::uint64_t cylinders,
                     const std::string& sfdiskScript);
// mkfs.fat of `bits` (12, 16 or 32) at a partition of the disk (FAT12 with 8 sectors per
// cluster, the others with one).
void FormatFat(const std::string& disk, std::uint64_t start, std::uint64_t sectors, int bits,
               const std::string& label);
// mkntfs into the partition.
void FormatNtfs(const std::string& disk, std::uint64_t start, std::uint64_t sectors);
// An mtools command ("mmd", "mcopy ...") on the partition at `start`; args use "::" paths.
std::string Mtools(const std::string& tool, const std::string& disk, std::uint64_t start,
                   const std::string& args);
// SELVANE.JT\SELVANE.IMG in the partition's root.
void MakeHome(const std::string& disk, std::uint64_t start);
// fsck.fat -n of the partition (copied out), which must pass.
void CheckFat(const std::string& disk, std::uint64_t start, std::uint64_t sectors);

// Disk A: FAT16 0x06 "BOOTA", FAT32 0x0B "WIN98" (active), FAT16 hidden 0x16 "DATA", and an
// extended partition with a FAT16 and an NTFS logical drive. Built once; copy before writing.
const std::string& DiskA();
// Disk B: NTFS 0x07, NetWare 0x65, FAT16 0x06 "DOS".
const std::string& DiskB();
// A sparse copy of a disk in a new file.
std::string CopyDisk(const std::string& from);

// The partitions of HomeDisk.
inline constexpr std::uint64_t kP1 = 63, kP1Size = 16002;
inline constexpr std::uint64_t kP2 = kCyl, kP2Size = 5 * kCyl;
inline constexpr std::uint64_t kP3 = 6 * kCyl, kP3Size = kCyl;
// p1 FAT16 0x06 "HOME16" (a home when homeOnP1), p2 FAT32 hidden 0x1B "HOME32" (a home), p3
// FAT12 0x01 "SMALL" with the home files (never a home). p1Flag ", bootable" makes p1 active.
std::string HomeDisk(const std::string& name, bool homeOnP1, const std::string& p1Flag);

struct TableEntry {
    std::uint64_t start = 0, size = 0;
    std::string type; // as sfdisk prints it ("6", "1b")
    bool bootable = false;
};
// sfdisk --json of the image.
std::vector<TableEntry> ReadTable(const std::string& disk);

std::vector<std::uint8_t> ReadBytes(const std::string& path, std::uint64_t offset,
                                    std::size_t count);

// Reads and writes image files directly, for the tests that do not go through the platform.
class FileDriveAccess : public boottools::EZDriveAccess {
public:
    explicit FileDriveAccess(std::vector<std::string> paths);
    ~FileDriveAccess() override;
    Probe ProbeDrive(unsigned index, boottools::EZGeometry& geometry) override;
    bool Read(unsigned index, std::uint64_t sector, unsigned count, std::uint8_t* buf) override;
    bool Write(unsigned index, std::uint64_t sector, unsigned count,
               const std::uint8_t* buf) override;

private:
    std::vector<int> fds_;
};

} // namespace boottest
