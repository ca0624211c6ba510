// Engine start and stop on NT 4.0 and Windows XP over an sfdisk disk: the debug logs against
// goldens (edition banner, BOOT.INI only, the BootExecute lines, the disk registry on NT 4.0),
// and the value the stop writes (the log file's attributes: NtFileAttributesTest).

#include "engine/disk/DiskHelpers.h"
#include "engine/services/DebugManager.h"
#include "platform/DiskApi.h"
#include "platform/Registry.h"
#include "tests/engine/table/EngineEnv.h"
#include "tests/fixtures/DiskImage.h"
#include "tests/fixtures/Tool.h"

#include <cctype>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// Runs an engine start and stop for each Windows version on a freshly partitioned disk, then
// checks the two things left behind: the debug log and the disk information in the registry. The
// clock, memory and processor figures are fixed and the drive handles masked, so the log can be
// compared with a stored text. The machine profile comes first, then the registry values that
// depend on it, then the engine in a scope of its own. The log is read only after that scope has
// closed.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Without the trace's source lines and the drive handles, which are whatever the host gives out.
std::string Normalised(const std::string& text) {
    std::string out = tabletest::WithoutSourceLines(text);
    const std::string mark = "hDrive: 0x";
    // Turns "hDrive: 0x1a4," into "hDrive: 0x?,". Each search resumes behind the last mark, so a
    // replaced handle is not found again and the loop ends.
    for (std::size_t hit = out.find(mark); hit != std::string::npos; hit = out.find(mark, hit)) {
        hit += mark.size();
        std::size_t end = hit;
        while (end < out.size() && std::isxdigit(static_cast<unsigned char>(out[end])))
            ++end;
        out.replace(hit, end - hit, "?");
    }
    return out;
}

void SetText(const char* key, const char* name, const std::string& text) {
    platform::HKEY k = nullptr;
    // A fatal assertion needs a function returning void, which is why the text is set here and
    // nothing is handed back.
    ASSERT_EQ(platform::Registry().RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, key,
                                                  platform::KEY_ALL_ACCESS, &k, nullptr),
              0u);
    // The size counts the closing zero, as a REG_SZ value expects.
    platform::Registry().RegSetValueEx(k, name, platform::REG_SZ,
                                       reinterpret_cast<const std::uint8_t*>(text.c_str()),
                                       static_cast<std::uint32_t>(text.size() + 1));
    platform::Registry().RegCloseKey(k);
}

class NtStartStop : public ::testing::TestWithParam<const char*> {};

TEST_P(NtStartStop, DebugLogMatchesItsGolden) {
    const std::string version = GetParam();
    platform::ManualClock clock{1'000'000'000, 946684800};
    // The clock is a local object, so the pointer is taken back below before the test ends.
    platform::SetClock(&clock);
    const std::string dir = jttest::MakeTempDir("ntstart");
    jtfix::DiskImage disk =
        jtfix::DiskImage::OfCylinders(jttest::MakeTempDir("disk") + "/d0.img", 20);
    disk.Partition({{0x07, 10, true}, {0x05, 0}, {0x06, 4, false, true}});
    disk.Write(440, std::string("\x78\x56\x34\x12", 4)); // a fixed signature for the golden
    // Drive D is the partition at sector 63 of disk 0, and its folder is where the log lands; the
    // script further down is told the same pairing.
    jttest::UseMachineProfile(
        "[machine]\nfamily = nt\nversion = " + version +
        "\nadmin = yes\nwindows = C:\\WINNT\n[disk0]\npath = " + disk.Path() +
        "\nwritable = yes\n[drive D]\nfolder = " + dir +
        "\ntype = fixed\npartition = 0 63\n[test]\nmem_total_phys = 268435456\n"
        "mem_avail_phys = 134217728\nmem_load = 50\nmem_total_pagefile = 536870912\n"
        "mem_avail_pagefile = 536870912\ncpu_brand = Test CPU\ncpu_vendor = TestVendor\n"
        "cpu_signature = 600\ncpu_features = 1\n");
    // The device name behind D: exists only once the profile is in use, so it is asked for here
    // and not earlier.
    char target[100] = {};
    platform::Disks().QueryDosDeviceA("D:", target, sizeof target);
    SetText("SYSTEM\\Setup", "SystemPartition", target);
    // Starting without the key proves that a value found afterwards was written by this run.
    platform::Registry().RegDeleteKey(platform::HKEY_LOCAL_MACHINE, "SYSTEM\\DISK");
    {
        tabletest::Engine engine({"C:\\JT\\TEMPRANT.EXE", "/DBG=D:\\JT_DEBUG.TXT", "/LVL=5"});
        // The debug manager is initialised before the engine starts so that the start itself is
        // logged.
        ASSERT_EQ(DbgMgr->Init(), 0u);
        ASSERT_EQ(enStartEngine(0), 0u);
        ASSERT_EQ(enStopEngine(), 0u);
    }
    platform::SetClock(nullptr);
    const std::string text = Normalised(ReadAll(dir + "/JT_DEBUG.TXT"));
    const std::string goldenPath =
        std::string(JT_NT_GOLDEN) + "/start_stop_nt" + (version == "4.0" ? "4" : "5") + ".txt";
    // With the variable set, the golden is rewritten from this run and the comparison below then
    // reads back the same text.
    if (std::getenv("JT_UPDATE_GOLDEN") != nullptr)
        std::ofstream(goldenPath, std::ios::binary) << text;
    EXPECT_EQ(text, ReadAll(goldenPath));
    // NT 4.0 wrote the value an independent script builds from sfdisk's view of the disk;
    // Windows XP leaves the registry alone.
    platform::HKEY k = nullptr;
    std::string value;
    if (platform::Registry().RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, "SYSTEM\\DISK",
                                          platform::KEY_READ, &k) == 0) {
        std::uint32_t size = 0;
        // The first query asks only for the size, the second fills the buffer made to fit.
        if (platform::Registry().RegQueryValueEx(k, "Information", nullptr, nullptr, &size) == 0) {
            value.resize(size);
            platform::Registry().RegQueryValueEx(
                k, "Information", nullptr, reinterpret_cast<std::uint8_t*>(value.data()), &size);
        }
        platform::Registry().RegCloseKey(k);
    }
    if (version != "4.0") {
        // Empty covers a missing key as well as a missing value.
        EXPECT_TRUE(value.empty());
        return;
    }
    std::string hex;
    // The bytes are taken as unsigned, so the shift gives an index from 0 to 15: 0xAB becomes
    // "ab".
    for (unsigned char c : value) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    const jtfix::ToolResult expected =
        jtfix::RequireTool({"python3", std::string(JT_SOURCE_DIR) + "/tests/tools/ntdiskinfo.py",
                            "--letter", "0:63=D", disk.Path()});
    // The tool's output ends with a line break, which the hex text lacks.
    EXPECT_EQ(hex + "\n", expected.out);
    jttest::UseMachineProfile(jttest::DefaultProfileText());
}

// These two versions take the two branches above: 4.0 writes the registry value, 5.1 does not.
INSTANTIATE_TEST_SUITE_P(Versions, NtStartStop, ::testing::Values("4.0", "5.1"));

} // namespace
