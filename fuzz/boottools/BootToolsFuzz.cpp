// The boot selector over a crafted first disk: the partition table with its chain of extended
// tables, each partition's boot record, the FAT16/FAT32 root reader (labels, the home file, the
// rename) and the listing. The input is the disk from sector 0; its first partition's volume
// is also read straight through the reader.

#include "boottools/BootSelector.h"
#include "boottools/HomePartition.h"
#include "boottools/MemoryDriveAccess.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

class QuietConsole : public boottools::BootConsole {
public:
    void Put(std::string_view) override {}
    int ReadKey() override { return -1; }
    std::optional<std::string> ReadLine() override { return std::nullopt; }
};

constexpr std::size_t kMaxDisk = 1 << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxDisk)
        return 0;
    boottools::MemoryDriveAccess drives;
    drives.disks.resize(1);
    auto& bytes = drives.disks[0].bytes;
    bytes.assign(data, data + size);
    bytes.resize((size + 511) / 512 * 512 + 512);
    QuietConsole con;

    try {
        boottools::BootSession session(con, drives);
        boottools::EZDiskList list(session);
        if (auto* disk = list.Find(1)) {
            boottools::FindHomePartition(session, *disk);
            boottools::BootSelector selector(con, drives);
            selector.ListPartitions(*disk, true, true);
            if (disk->partitionList)
                for (auto& p : disk->partitionList->partitions) {
                    (void)p->GetTypeName();
                    if (p->bootRecord)
                        (void)p->bootRecord->GetLabel();
                }
        }
    } catch (const boottools::BootExit&) {
    }

    // The volume at sector 0 as each kind the reader takes.
    if (size >= 512) {
        std::array<std::uint8_t, 512> boot{};
        std::memcpy(boot.data(), bytes.data(), 512);
        for (std::uint8_t type : {0x06, 0x0B}) {
            try {
                boottools::FatRootReader fat(con);
                auto read = [&](std::uint64_t s, unsigned n, std::uint8_t* b) {
                    return drives.Read(0, s, n, b);
                };
                auto write = [&](std::uint64_t s, unsigned n, const std::uint8_t* b) {
                    return drives.Write(0, s, n, b);
                };
                if (fat.Open(read, write, 0, type, boot)) {
                    (void)fat.RootLabel();
                    if (fat.FindFile(boottools::kHomeMarker) == 1)
                        fat.CloseFile();
                    (void)fat.RenameEntry("SELVANE.JT", "SELVANE.TMP");
                }
            } catch (const boottools::BootExit&) {
            }
        }
    }
    return 0;
}
