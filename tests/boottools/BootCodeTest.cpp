// The carried boot sectors run on a small 16-bit machine (boot16_sim.py) over floppies made by
// mkfs.fat and mtools: they must load their system file, or show their messages and wait.

#include "boottools/BootSectors.h"
#include "tests/boottools/BootFixtures.h"
#include "tests/support/TestEnv.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

using namespace boottest;

namespace {

// A kernel that prints "OK" and halts, followed by `extra` bytes that must arrive too.
std::string MakeKernel(const std::string& dir, std::size_t extra) {
    std::string path = dir + "/kernel.bin";
    std::ofstream k(path, std::ios::binary);
    k << "\xB4\x0E\xB0O\xCD\x10\xB0K\xCD\x10\xF4";
    for (std::size_t i = 0; i < extra; ++i)
        k.put(static_cast<char>(i * 7 + 3));
    return path;
}

std::string Hex(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string hex;
    char b;
    while (in.get(b)) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(b));
        hex += two;
    }
    return hex;
}

struct Floppy {
    std::string dir, image;
};

// A 1.44 MB floppy with the files given (name on the floppy -> host file) and our sector.
Floppy MakeBootFloppy(const std::array<std::uint8_t, 512>& sector,
                      const std::vector<std::pair<std::string, std::string>>& files,
                      bool fragment) {
    Floppy f{jttest::MakeTempDir("boot"), ""};
    f.image = f.dir + "/floppy.img";
    std::string label(reinterpret_cast<const char*>(sector.data() + 43), 11);
    Tool("mkfs.fat -n '" + label + "' -C '" + f.image + "' 1440");
    if (fragment) {
        // A freed gap before another file splits the next file's chain.
        Tool("head -c 700 /dev/zero > '" + f.dir + "/pad'");
        Mtools("mcopy", f.image, 0, "'" + f.dir + "/pad' ::GAP.TXT");
        Mtools("mcopy", f.image, 0, "'" + f.dir + "/pad' ::KEEP.TXT");
        Mtools("mdel", f.image, 0, "::GAP.TXT");
    }
    for (const auto& [name, host] : files)
        Mtools("mcopy", f.image, 0, "'" + host + "' ::" + name);
    std::fstream img(f.image, std::ios::in | std::ios::out | std::ios::binary);
    img.write(reinterpret_cast<const char*>(sector.data()), 512);
    img.close();
    Tool("fsck.fat -n '" + f.image + "'");
    return f;
}

std::string Boot(const std::string& image, const std::string& keys, std::size_t dump) {
    return Tool("python3 '" JT_SOURCE_DIR "/tests/boottools/boot16_sim.py' '" + image + "' '" +
                keys + "' " + std::to_string(dump));
}

TEST(BootCode, FdbootxLoadsIbmbioThroughAFragmentedChain) {
    std::string dir = jttest::MakeTempDir("kernel");
    std::string kernel = MakeKernel(dir, 5000);
    auto f = MakeBootFloppy(boottools::kFdbootxSector, {{"IBMBIO.COM", kernel}}, true);
    std::string run = Boot(f.image, "", 5011);
    EXPECT_NE(run.find("\"text\": \"OK\""), std::string::npos) << run;
    EXPECT_NE(run.find("\"stop\": \"hlt\""), std::string::npos);
    EXPECT_NE(run.find("\"far_jumps\": [\"1000:0000\"]"), std::string::npos);
    EXPECT_NE(run.find("\"loaded\": \"" + Hex(kernel) + "\""), std::string::npos);
}

TEST(BootCode, FdbootxWithoutItsFileShowsItsMessageAndWaits) {
    std::string dir = jttest::MakeTempDir("kernel");
    // IO.SYS is not the file this sector names.
    auto f = MakeBootFloppy(boottools::kFdbootxSector, {{"IO.SYS", MakeKernel(dir, 10)}}, false);
    std::string run = Boot(f.image, "", 0);
    EXPECT_NE(run.find("\"text\": \"Cannot load DOS press key to retry\\r\\n\""), std::string::npos)
        << run;
    EXPECT_NE(run.find("\"stop\": \"waiting for a key\""), std::string::npos);
    run = Boot(f.image, " ", 0);
    EXPECT_NE(run.find("\"stop\": \"int 19h\""), std::string::npos) << run;
}

TEST(BootCode, Fdboot95LoadsIoSysWhenMsdosSysIsThere) {
    std::string dir = jttest::MakeTempDir("kernel");
    std::string kernel = MakeKernel(dir, 20000);
    std::string msdos = dir + "/msdos.sys";
    std::ofstream(msdos) << "[Paths]\n";
    auto f = MakeBootFloppy(boottools::kFdboot95Sector, {{"MSDOS.SYS", msdos}, {"IO.SYS", kernel}},
                            true);
    std::string run = Boot(f.image, "", 20011);
    EXPECT_NE(run.find("\"text\": \"OK\""), std::string::npos) << run;
    EXPECT_NE(run.find("\"loaded\": \"" + Hex(kernel) + "\""), std::string::npos);

    auto g = MakeBootFloppy(boottools::kFdboot95Sector, {{"IO.SYS", kernel}}, false);
    run = Boot(g.image, "", 0);
    EXPECT_NE(run.find("\"text\": \"\\r\\nInvalid system disk\\r\\nReplace the disk, and then "
                       "press any key\\r\\n\""),
              std::string::npos)
        << run;
}

TEST(BootCode, ReadFailuresAndLoopingChainsEndInTheErrorMessage) {
    std::string dir = jttest::MakeTempDir("kernel");
    std::string kernel = MakeKernel(dir, 100);
    std::string msdos = dir + "/msdos.sys";
    std::ofstream(msdos) << "x";
    // A disk that ends inside its root directory.
    auto f = MakeBootFloppy(boottools::kFdboot95Sector, {{"MSDOS.SYS", msdos}}, false);
    Tool("truncate -s 12800 '" + f.image + "'");
    std::string run = Boot(f.image, "", 0);
    EXPECT_NE(run.find("\"text\": \"\\r\\nDisk I/O error\\r\\nReplace the disk"), std::string::npos)
        << run;

    // IBMBIO.COM whose cluster names itself as the next one: the load stops at its limit.
    auto g = MakeBootFloppy(boottools::kFdbootxSector, {{"IBMBIO.COM", kernel}}, false);
    std::fstream img(g.image, std::ios::in | std::ios::out | std::ios::binary);
    for (int fat : {1, 10}) {
        // FAT12 entry 2 (the file's first cluster) := 2.
        img.seekp(fat * 512 + 3);
        img.put(0x02);
        img.seekg(fat * 512 + 4);
        char next = static_cast<char>(img.get() & 0xF0);
        img.seekp(fat * 512 + 4);
        img.put(next);
    }
    img.close();
    run = Boot(g.image, "", 0);
    EXPECT_NE(run.find("\"text\": \"Cannot load DOS press key to retry\\r\\n\""), std::string::npos)
        << run;
}

} // namespace
