// Engine start reads the label and usage of a writer-made HPFS partition and of an mkswap area.
#include "engine/disk/DiskRecords.h"
#include "engine/services/DebugManager.h"
#include "tests/engine/fs/hpfs/HpfsTestSupport.h"
#include "tests/engine/table/EngineEnv.h"
#include "tests/fixtures/Volume.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// Builds a disk image with a FAT, an HPFS and a swap partition, starts the engine on it and checks
// that the start alone fills in label, free and used sectors for the last two. The expected HPFS
// figures come from the writer's dump, taken before the engine runs, and the swap figures from the
// size of the partition. The same values are then formatted as partition lines and looked up in
// the debug log, which is read once the engine has stopped.
TEST(HpfsEngineStart, ShowsHpfsAndSwapLabelsAndUsage) {
    const std::string dir = jttest::MakeTempDir("hpfsstart");
    const std::string cFolder = jttest::MakeTempDir("drive_c");
    jtfix::DiskImage image = jtfix::DiskImage::OfCylinders(dir + "/disk.img", 8);
    auto parts = image.Partition({{0x06, 2, true}, {0x07, 3}, {0x82, 2}});
    const auto fat = jtfix::ExtentOf(image, parts[0]);
    const auto hpfs = jtfix::ExtentOf(image, parts[1]);
    const auto swap = jtfix::ExtentOf(image, parts[2]);
    jtfix::MakeFat(fat, {});
    hpfstest::Write(image.Path(), hpfs.start, hpfs.sectors,
                    {"--label", "OS2 DATA", "--used", "1000:7000", "--bad", "9000:2"});
    jtfix::MakeSwap(swap, "myswap");
    const hpfstest::Dump d = hpfstest::ReadDump(image.Path(), hpfs.start);

    jttest::UseMachineProfile(tabletest::ProfileText({{image.Path()}}, cFolder, "0 63"));
    tabletest::Engine engine({"C:\\JT\\TEMPRA9X.EXE", "/DBG=C:\\JT_DEBUG.TXT", "/LVL=5"});
    ASSERT_EQ(DbgMgr->Init(), 0u);
    ASSERT_EQ(enStartEngine(0), 0u);
    auto pis = tabletest::Pis(FindDiByNumber(0));
    PARTITION_INFO* h = nullptr;
    PARTITION_INFO* s = nullptr;
    for (PARTITION_INFO* pi : pis) {
        if (pi->StartSect == hpfs.start)
            h = pi;
        if (pi->StartSect == swap.start)
            s = pi;
    }
    ASSERT_NE(h, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(h->ucFsKind, FSK_HPFS);
    EXPECT_STREQ(h->szLabel, "OS2 DATA");
    // A fiftieth of the volume, at most 4096 sectors, counts as used although the bitmap has it
    // free: 100000 sectors hold back 2000, and from 204800 sectors on the cap applies.
    const std::uint32_t reserve = std::min<std::uint32_t>(d.total / 50, 4096);
    EXPECT_EQ(h->ulFreeSects, d.free - reserve);
    EXPECT_EQ(h->ulUsedSects, d.total - (d.free - reserve));
    EXPECT_EQ(h->ulFlags & PI_UNREADABLE, 0u);

    EXPECT_EQ(s->ucFsKind, FSK_LINUX_SWAP);
    // The label is the signature of the swap area, not the name myswap given to it above.
    EXPECT_STREQ(s->szLabel, "SWAPSPACE2");
    // The first 4096 bytes, 8 sectors of 512, are the header page and count as used.
    EXPECT_EQ(s->ulFreeSects, swap.sectors - 8);
    EXPECT_EQ(s->ulUsedSects, 8u);
    EXPECT_EQ(s->ulFiles, 0u);
    char hpfsLine[128], swapLine[128];
    std::snprintf(hpfsLine, sizeof hpfsLine, "%-12s%-16s%08X %-8s %02X%8lu%8lu", "OS2 DATA", "HPFS",
                  h->ulSerial, "", 0, static_cast<unsigned long>(h->ulUsedSects),
                  static_cast<unsigned long>(h->ulFreeSects));
    std::snprintf(swapLine, sizeof swapLine, "%-12s%-16s%08X %-8s %02X%8lu%8lu", "SWAPSPACE2",
                  "Linux Swap", 0u, "", 0, 8ul, static_cast<unsigned long>(swap.sectors - 8));
    // Both expected lines are formatted before this stop, while h is still a record of the running
    // engine.
    EXPECT_EQ(enStopEngine(), 0u);

    // The start's partition lines show the same.
    std::ifstream in(cFolder + "/JT_DEBUG.TXT", std::ios::binary);
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_NE(log.str().find(hpfsLine), std::string::npos) << hpfsLine << "\n" << log.str();
    EXPECT_NE(log.str().find(swapLine), std::string::npos) << swapLine;
    jttest::UseMachineProfile(jttest::DefaultProfileText());
}

} // namespace
