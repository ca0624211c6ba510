// The NT build's NTFS usage estimate on a volume made by mkntfs: the free sectors are those
// ntfscluster counts, but never at or above the partition record's own sector count; there they
// become that count less the sectors of the clusters in use.

#include "engine/disk/DiskLibrary.h"
#include "engine/disk/DiskRecords.h"
#include "engine/partitions/FsMoreServices.h"
#include "tests/engine/nt/NtTestEnv.h"
#include "tests/engine/table/EngineEnv.h"
#include "tests/fixtures/DiskImage.h"
#include "tests/fixtures/Volume.h"
#include "tests/fixtures/VolumeCheck.h"
#include "tests/platform/DiskTestSupport.h"

#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>

namespace {

// The value after "key:" or "key" on a line of a tool's output.
std::uint64_t Number(const std::string& text, const std::string& key) {
    // The first line that has a digit after the key wins. Digits are sought only behind the key,
    // so numbers earlier on the line are passed over, and stoull stops at the first character that
    // is not a digit.
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::size_t at = line.find(key);
        if (at != std::string::npos) {
            const std::size_t digit = line.find_first_of("0123456789", at + key.size());
            if (digit != std::string::npos)
                return std::stoull(line.substr(digit));
        }
    }
    // A function that returns a value cannot use a fatal assertion, so this records the failure
    // and lets the caller go on with 0.
    ADD_FAILURE() << "no " << key << " in " << text;
    return 0;
}

class NtNtfsUsage : public disktest::HostDisks {
protected:
    void TearDown() override {
        // The engine environment ends first, while the disks of the base fixture still exist.
        env_.reset();
        disktest::HostDisks::TearDown();
    }
    std::unique_ptr<disktest::EngineEnv> env_;
};

TEST_F(NtNtfsUsage, FreeSectorsStayBelowTheRecordsOwnSize) {
    const std::string path = dir_ + "/disk0.img";
    jtfix::DiskImage image = jtfix::DiskImage::OfCylinders(path, 4);
    const auto parts = image.Partition({jtfix::PartitionSpec{0x07, 3, true, false}});
    const jtfix::Extent where = jtfix::ExtentOf(image, jtfix::FindPartition(parts, 1));
    jtfix::NtfsOptions options;
    // 4096 bytes are 8 sectors of 512, the factor that turns clusters into sectors below.
    options.clusterSize = 4096;
    jtfix::MakeNtfs(where, options);
    const std::uint64_t freeByTool =
        Number(jtfix::NtfsTool(where, {"ntfscluster", "-i", "{}"}).out, "sectors of free space");
    const std::uint64_t clusters =
        Number(jtfix::NtfsTool(where, {"ntfsinfo", "-m", "{}"}).out, "Volume Size in Clusters");
    const std::uint64_t usedSectors = clusters * 8 - freeByTool;
    ASSERT_GT(freeByTool, 0u);
    ASSERT_GT(usedSectors, 0u);

    Use(nttest::NtProfile("5.1") + "[disk0]\npath = " + path + "\n[drive C]\nfolder = " + dir_ +
        "\ntype = fixed\npartition = 0 " + std::to_string(where.start) + "\n");
    env_ = std::make_unique<disktest::EngineEnv>();
    env_->UseRealReader();
    ASSERT_EQ(jtLibOpen(), 0u);
    PARTITION_INFO* pi = disktest::DiskAt(0)->pFirstPi;
    // The list can hold records other than this partition, so the record is found by its start
    // sector.
    while (pi != nullptr && pi->StartSect != where.start)
        pi = pi->next;
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(pi->ucFsKind, FSK_NTFS);
    const std::uint32_t own = pi->ulFsSects;
    // The untouched record must lie above the free count, or the first case would already meet the
    // limit.
    ASSERT_GT(own, freeByTool);

    struct Case {
        const char* name;
        std::uint64_t fsSects;
        std::uint64_t expected;
    };
    // With 40000 free and 8000 used sectors, a record of 40001 gives 40000, one of 40000 gives
    // 40000 - 8000 = 32000, one of 8008 gives 8, and one of 7999 gives 0 instead of wrapping below
    // zero.
    const Case cases[] = {
        {"the volume's own count", own, freeByTool},
        {"just above the free sectors", freeByTool + 1, freeByTool},
        {"equal to the free sectors", freeByTool, freeByTool - usedSectors},
        {"between used and free", usedSectors + 8, 8},
        {"below the used sectors", usedSectors - 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the record in memory changes; the volume on the image stays as mkntfs made it, so
        // the used sectors are the same in each case.
        pi->ulFsSects = static_cast<std::uint32_t>(c.fsSects);
        std::uint32_t freeSectors = 0, logSectors = 0;
        ASSERT_EQ(ntfsEstimateFilesAndFreeSects(pi, &freeSectors, &logSectors), 0u);
        EXPECT_EQ(freeSectors, c.expected);
    }
    pi->ulFsSects = own;
}

} // namespace
