/*
 * Checks the floppy boot sector writers from the carried bytes up to the finished image. Most
 * tests pass through RunWriter, which captures both output streams, while the disks behind it are
 * either image files named in a machine profile or a DiskDouble that counts calls and returns
 * chosen statuses. Whichever is used must be installed before the writer runs. External FAT tools
 * and cmp judge the written images.
 */
#include "boottools/FloppyBootWriter.h"

#include "boottools/BootSectors.h"
#include "platform/DiskDouble.h"
#include "tests/boottools/BootFixtures.h"
#include "tests/support/TestEnv.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sstream>

using namespace boottools;
using namespace boottest;

namespace {

struct Result {
    int exit;
    std::string out, err;
};

// Puts the variant's own name in front, as a real command line would have it, so callers pass the
// drive arguments alone.
Result RunWriter(FloppyVariant variant, std::vector<std::string> args) {
    std::ostringstream out, err;
    FloppyBootWriter writer(variant, out, err);
    args.insert(args.begin(), variant.name);
    int code = writer.Run(args);
    return {code, out.str(), err.str()};
}

// Each image gets its own temporary directory, so the same file name can be used again within a
// test.
std::string MakeFloppy(const std::string& name, const std::string& label = "NO NAME") {
    std::string path = jttest::MakeTempDir("floppy") + "/" + name;
    Tool("mkfs.fat -n '" + label + "' -C '" + path + "' 1440");
    return path;
}

// An empty path leaves that drive out of the profile. `extra` belongs to the [machine] section;
// text that a caller appends to the result belongs to the last floppy section instead.
std::string Profile(const std::string& a, const std::string& b, const std::string& extra = "") {
    std::string text = "[machine]\n" + extra;
    if (!a.empty())
        text += "[floppy0]\npath = " + a + "\n";
    if (!b.empty())
        text += "[floppy1]\npath = " + b + "\n";
    return text;
}

// Reads a little-endian value at any alignment: the bytes 65 34 D3 19 give 0x19D33465.
std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24);
}

// Pins the fields at fixed offsets in both carried sectors. Only the jump distance, OEM name,
// serial and label differ between the two; the parameter block must be identical.
TEST(FloppyBootWriter, CarriedSectorsKeepTheirFields) {
    struct Case {
        const std::array<std::uint8_t, 512>& sector;
        std::uint8_t jump;
        const char* oem;
        std::uint32_t serial;
        const char* label;
    } cases[] = {
        {kFdbootxSector, 0x56, "OPENDOS7", 0x19D33465, "NO NAME    "},
        {kFdboot95Sector, 0x3C, "        ", 0, "OL50_DISK_1"},
    };
    for (const auto& c : cases) {
        const std::uint8_t* s = c.sector.data();
        EXPECT_EQ(s[0], 0xEB);
        EXPECT_EQ(s[1], c.jump);
        EXPECT_EQ(s[2], 0x90);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(s + 3), 8), c.oem);
        // Covers 28 bytes, offsets 11 to 38, up to the serial at 39. Words are little-endian:
        // 0x40, 0x0B is 0x0B40 = 2880, the sector count of a 1.44 MB floppy.
        const std::uint8_t bpb[] = {0x00, 0x02, 1, 1, 0, 2, 224, 0, 0x40, 0x0B, 0xF0, 9, 0, 18,
                                    0,    2,    0, 0, 0, 0, 0,   0, 0,    0,    0,    0, 0, 0x29};
        EXPECT_EQ(std::memcmp(s + 11, bpb, sizeof bpb), 0);
        EXPECT_EQ(U32(s + 39), c.serial);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(s + 43), 11), c.label);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(s + 54), 8), "FAT12   ");
        EXPECT_EQ(s[510], 0x55);
        EXPECT_EQ(s[511], 0xAA);
    }
    // The boot code names its system files and messages.
    std::string x(kFdbootxSector.begin(), kFdbootxSector.end());
    // File names appear as in a FAT directory entry: eight characters padded with spaces, then the
    // extension, without a dot. A search for IBMBIO.COM would find nothing.
    EXPECT_NE(x.find("IBMBIO  COM"), std::string::npos);
    EXPECT_NE(x.find("Cannot load DOS press key to retry"), std::string::npos);
    std::string y(kFdboot95Sector.begin(), kFdboot95Sector.end());
    for (const char* text : {"IO      SYS", "MSDOS   SYS", "Invalid system disk", "Disk I/O error",
                             "Replace the disk, and then press any key"})
        EXPECT_NE(y.find(text), std::string::npos) << text;
}

// Runs the generator script again and compares its output with the committed file, so a change to
// either one without the other fails here.
TEST(FloppyBootWriter, CommittedBytesMatchTheirSources) {
    std::string out = jttest::MakeTempDir("asm") + "/BootSectorBytes.cpp";
    Tool("bash '" JT_SOURCE_DIR "/boottools/bootsector/make_bootsectors.sh' '" + out + "'");
    Tool("cmp '" + out + "' '" JT_SOURCE_DIR "/boottools/BootSectorBytes.cpp'");
}

TEST(FloppyBootWriter, WritesTheSectorThatFatToolsAccept) {
    for (auto variant : {FloppyVariant::Fdbootx(), FloppyVariant::Fdboot95()}) {
        // fdboot95's sector carries a label: its floppy has the same one in its root.
        std::string label(reinterpret_cast<const char*>(variant.sector->data() + 43), 11);
        // Two floppies are attached so that a write to the wrong drive shows up: B: is written
        // first while A: must keep the sector that mkfs.fat gave it.
        std::string a = MakeFloppy("a.img", label), b = MakeFloppy("b.img", label);
        std::string file = b + ".txt";
        Tool("echo kernel > '" + file + "'");
        // Puts a file on the floppy beforehand; finding it in the listing afterwards shows that
        // the file system is still readable through the new sector.
        Mtools("mcopy", b, 0, "'" + file + "' ::IBMBIO.COM");
        jttest::UseMachineProfile(Profile(a, b));
        // Lower case and a trailing backslash are accepted, and the message still names the drive
        // as B:.
        auto r = RunWriter(variant, {"b:\\"});
        EXPECT_EQ(r.exit, 0) << variant.name;
        EXPECT_EQ(r.out + r.err, "Boot sector written to B:.\n");
        auto written = ReadBytes(b, 0, 512);
        EXPECT_TRUE(std::equal(written.begin(), written.end(), variant.sector->begin()));
        Tool("fsck.fat -n '" + b + "'");
        EXPECT_NE(Tool("MTOOLS_SKIP_CHECK=1 mdir -b -i '" + b + "' ::").find("IBMBIO.COM"),
                  std::string::npos);
        // A: was not touched.
        auto untouched = ReadBytes(a, 0, 512);
        EXPECT_FALSE(std::equal(untouched.begin(), untouched.end(), variant.sector->begin()));
        r = RunWriter(variant, {"A:"});
        EXPECT_EQ(r.exit, 0);
        Tool("cmp -n 512 '" + a + "' '" + b + "'");
    }
}

TEST(FloppyBootWriter, WrongArgumentsTouchNoDisk) {
    // The reference is taken before ownership moves into ScopedDisks, because the test still has
    // to query the double after `owned` has become null.
    auto owned = std::make_unique<platform::DiskDouble>();
    platform::DiskDouble& disks = *owned;
    disks.SetFamily(platform::Family::Win9x);
    disks.SetFloppy(0);
    disks.SetFloppy(1);
    platform::ScopedDisks use(std::move(owned));
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {}, {"C:"}, {"A"}, {"AB"}, {"A:", "B:"}, {"1:"}, {""}}) {
        auto r = RunWriter(FloppyVariant::Fdbootx(), args);
        EXPECT_EQ(r.exit, 1);
        // The error output says what was wrong and how to call the program.
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("fdbootx: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Usage: fdbootx A: | B:\n"), std::string::npos) << r.err;
    }
    // Both drives exist in the double, so a count of zero means that the arguments were rejected
    // before any INT 13h request, not that a drive was absent.
    EXPECT_EQ(disks.CountCalls(platform::VWIN32_DIOC_DOS_INT13), 0u);
}

// fdbootx tries a failing write five times and fdboot95 once. Standard output gives the status in
// decimal and standard error in hex, so 0x31 appears as 49 in one and 0x31 in the other. The
// standard error line begins with fdboot95 for both variants.
TEST(FloppyBootWriter, FailedWritesRetryAndReportTheStatus) {
    struct Case {
        FloppyVariant variant;
        std::uint8_t status;
        std::size_t attempts;
        std::string out, err;
    } cases[] = {
        {FloppyVariant::Fdbootx(), 0x03, 5, "write of boot sector failed = 3\n",
         "fdboot95: error 0x03 [disk write-protected]\n"},
        {FloppyVariant::Fdboot95(), 0x03, 1, "write of boot sector failed = 3\n",
         "fdboot95: error 0x03 [disk write-protected]\n"},
        {FloppyVariant::Fdbootx(), 0x05, 5, "write of boot sector failed = 5\n",
         "fdboot95: error 0x05 [hard disk reset failed]\n"},
        {FloppyVariant::Fdboot95(), 0x31, 1, "write of boot sector failed = 49\n",
         "fdboot95: error 0x31 [no media in drive]\n"},
        {FloppyVariant::Fdbootx(), 0x99, 5, "write of boot sector failed = 153\n", ""},
    };
    for (const auto& c : cases) {
        auto owned = std::make_unique<platform::DiskDouble>();
        platform::DiskDouble& disks = *owned;
        disks.SetFamily(platform::Family::Win9x);
        disks.SetFloppy(0);
        disks.SetInt13Status(c.status);
        platform::ScopedDisks use(std::move(owned));
        auto r = RunWriter(c.variant, {"a:"});
        EXPECT_EQ(r.exit, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        // Two more calls ask for the medium's size: its boot sector, then the drive parameters.
        EXPECT_EQ(disks.CountCalls(platform::VWIN32_DIOC_DOS_INT13), c.attempts + 2);
    }
}

TEST(FloppyBootWriter, WriteProtectedImageAndMissingDevice) {
    std::string a = MakeFloppy("wp.img");
    // The appended line falls into the [floppy0] section, which Profile writes last when no second
    // floppy is given, so it applies to that drive.
    jttest::UseMachineProfile(Profile(a, "") + "writable = no\n");
    auto r = RunWriter(FloppyVariant::Fdboot95(), {"A:"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "write of boot sector failed = 3\n");
    EXPECT_EQ(r.err, "fdboot95: error 0x03 [disk write-protected]\n");

    // The NT family has no VWIN32: the device is looked for before the arguments.
    jttest::UseMachineProfile(Profile(a, "", "family = nt\n"));
    // Z: would be a bad argument with exit 1. Getting -1 and the device error instead proves which
    // check comes first.
    r = RunWriter(FloppyVariant::Fdbootx(), {"Z:"});
    EXPECT_EQ(r.exit, -1);
    EXPECT_EQ(r.out, "Error: could not open VWIN32.vxd\n");
}

TEST(FloppyBootWriter, ResetAndReadRoutines) {
    auto owned = std::make_unique<platform::DiskDouble>();
    platform::DiskDouble& disks = *owned;
    disks.SetFamily(platform::Family::Win9x);
    disks.SetFloppy(1);
    std::array<std::uint8_t, 512> sector{};
    sector[0] = 0xAB;
    disks.WriteFloppy(1, 17, sector.data(), 1);
    platform::ScopedDisks use(std::move(owned));
    std::ostringstream out, err;
    FloppyBootWriter writer(FloppyVariant::Fdbootx(), out, err);
    // The routines below are called directly instead of through Run, so the test has to open the
    // device itself.
    ASSERT_TRUE(writer.Open());
    // Starts zeroed, so 0xAB in the first byte can only have come from the disk.
    std::array<std::uint8_t, 512> buffer{};
    EXPECT_EQ(writer.ResetAndRead(1, buffer.data()), 0);
    EXPECT_EQ(buffer[0], 0xAB); // sector 18 of track 0 is LBA 17
    EXPECT_EQ(out.str(), "");

    disks.SetInt13Status(0x80);
    // The routines return 1 for any failure, not the status; the status is printed instead, 0x80
    // as 128.
    EXPECT_EQ(writer.ResetDrive(1), 1);
    EXPECT_EQ(writer.ReadSector(1, 1, buffer.data()), 1);
    EXPECT_EQ(out.str(), "Reset failed = 128\nRead failed = 128\n");
}

// Texts are compared exactly, including the lone closing bracket for 0x09. A status outside the
// table gives an empty optional, so callers must test it before taking the value.
TEST(FloppyBootWriter, StatusTable) {
    EXPECT_EQ(BiosStatusText(0x00).value(), "successful completion");
    EXPECT_EQ(BiosStatusText(0x05).value(), "hard disk reset failed");
    EXPECT_EQ(BiosStatusText(0x09).value(), "DMA across 64k boundary or 128 sectors)");
    EXPECT_EQ(BiosStatusText(0xFF).value(), "hard disk sense operation failed");
    EXPECT_FALSE(BiosStatusText(0x12).has_value());
}

} // namespace
