// The sectors fdbootx and fdboot95 write, booted on an emulated PC: 1.44 MB floppies made by
// mkfs.fat, the sector written by the tool, hand-made system files copied in by mcopy. The
// stand-in kernel reports through the debug-exit port whether it came whole, at 1000:0000, with
// the boot drive in DL; without its files the sector shows its message and boots again on a key.

#include "boottools/FloppyBootWriter.h"
#include "tests/boottools/BootFixtures.h"
#include "tests/fixtures/PcEmulator.h"
#include "tests/support/TestEnv.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace boottools;

namespace {

constexpr std::chrono::seconds kGuard{60}; // a hang guard: a boot takes a second or two
constexpr std::uint16_t kKernelSegment = 0x1000;

TEST(FloppyBootQemu, WrittenSectorsStartTheirSystem) {
    struct Case {
        const char* name;
        FloppyVariant variant;
        std::vector<const char*> files; // the first one is the stand-in kernel
        const char* message;            // shown when the system cannot start
    } cases[] = {
        {"fdbootx", FloppyVariant::Fdbootx(), {"IBMBIO.COM"}, nullptr},
        {"fdbootx without its kernel", FloppyVariant::Fdbootx(), {}, "Cannot load DOS press key"},
        {"fdboot95", FloppyVariant::Fdboot95(), {"IO.SYS", "MSDOS.SYS"}, nullptr},
        {"fdboot95 without MSDOS.SYS",
         FloppyVariant::Fdboot95(),
         {"IO.SYS"},
         "Invalid system disk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = jttest::MakeTempDir("qemu");
        std::string image = dir + "/a.img";
        std::string label(reinterpret_cast<const char*>(c.variant.sector->data() + 43), 11);
        boottest::Tool("mkfs.fat -n '" + label + "' -C '" + image + "' 1440");
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            std::string host = dir + "/file" + std::to_string(i);
            std::string bytes = i == 0 ? boottest::StandInSystemFile(30000, 0x00, kKernelSegment, 5)
                                       : std::string(700, ';');
            std::ofstream(host, std::ios::binary) << bytes;
            boottest::Mtools("mcopy", image, 0, "'" + host + "' ::" + c.files[i]);
        }
        jttest::UseMachineProfile("[machine]\n[floppy0]\npath = " + image + "\n");
        std::ostringstream out, err;
        FloppyBootWriter writer(c.variant, out, err);
        ASSERT_EQ(writer.Run({c.variant.name, "A:"}), 0) << out.str() << err.str();
        boottest::Tool("fsck.fat -n '" + image + "'");

        boottest::PcEmulator pc(image, boottest::BootFrom::Floppy, dir);
        if (!c.message) {
            EXPECT_EQ(pc.WaitForReport(kGuard, "Disk I/O error", 0), boottest::kStandInPassed)
                << pc.Describe();
            continue;
        }
        ASSERT_TRUE(pc.WaitForText(c.message, 1, kGuard)) << pc.Describe();
        pc.PressKey("spc");
        EXPECT_TRUE(pc.WaitForText(c.message, 2, kGuard)) << pc.Describe();
    }
}

} // namespace
