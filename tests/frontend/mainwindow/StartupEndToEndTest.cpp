// tempra9x and tempraNT started as the README says, offscreen, over disks made by sfdisk with
// cylinder alignment and with its default 1 MiB alignment, a missing image, a disk that cannot
// be opened, a broken machine profile and no display: each start says why it cannot go on (in
// its message box and on stderr) and ends with 2, or shows its window and ends on SIGTERM and
// SIGINT. Pictures of every window shown go to the test-output folder.

#include "engine/support/ProductSettings.h"
#include "tests/fixtures/DiskImage.h"
#include "tests/fixtures/Volume.h"
#include "tests/scheduler/SchedulerTestEnv.h"
#include "tests/support/Screenshot.h"
#include "tests/support/TestEnv.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

struct Outcome {
    int exit; // the exit code, or minus the signal that ended the program
    std::string err, record;
};

class StartupEndToEnd : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Made once: a disk laid out as DOS did, and one as sfdisk lays out by default.
        dir_ = new std::string(jttest::MakeTempDir("startup-disks"));
        jtfix::DiskImage disk = jtfix::DiskImage::OfCylinders(*dir_ + "/cylinders.img", 8);
        const auto parts = disk.Partition({{0x06, 7, true}});
        jtfix::MakeFat(jtfix::ExtentOf(disk, jtfix::FindPartition(parts, 1)));
        const std::string aligned = *dir_ + "/aligned.img";
        ASSERT_EQ(jttest::RunCommand("truncate -s 64M '" + aligned +
                                     "' && echo 'type=6' | "
                                     "sfdisk -q '" +
                                     aligned + "' && mkfs.fat -F 16 --offset 2048 '" + aligned +
                                     "' 64512 >/dev/null"),
                  0);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        c_ = jttest::MakeTempDir("drive_c");
        std::filesystem::create_directories(c_ + "/Vantrel/TRDefs");
        std::filesystem::create_directories(c_ + "/WINDOWS/Tasks");
        schedtest::SetRegString(platform::HKEY_LOCAL_MACHINE,
                                GetProductSettings().RegKey + "\\UserInfo", "Install Path",
                                "C:\\Vantrel");
    }
    // A profile with the given disks (each a copy of a disk made once, or a path as it is).
    std::string Profile(const std::vector<std::string>& disks, bool letterOnFirst = true) {
        std::string text = "[machine]\nadmin = yes\nlocale = es_ES\n";
        for (std::size_t i = 0; i < disks.size(); ++i) {
            std::string path = disks[i];
            if (path.find('/') == std::string::npos) {
                path = jttest::MakeTempDir("disk") + "/" + disks[i];
                std::filesystem::copy_file(*dir_ + "/" + disks[i], path);
            }
            text += "[disk" + std::to_string(i) + "]\npath = " + path + "\n";
        }
        text += "[drive C]\nfolder = " + c_ + "\n";
        if (letterOnFirst)
            text += "partition = 0 63\n";
        return text;
    }
    // Starts the program; once its window's picture is saved, sends it `signal` (SIGTERM when
    // none is asked for: a start that should have failed must not stay open).
    Outcome Start(const char* program, const std::string& profile, const std::string& name,
                  int signal = 0, const std::string& environment = "QT_QPA_PLATFORM=offscreen") {
        const std::string run = jttest::MakeTempDir("run");
        const std::string shots = jttest::TestOutputFolder() + "/StartupEndToEnd." + name;
        std::filesystem::remove_all(shots);
        std::filesystem::create_directories(shots);
        std::ofstream(run + "/profile.ini") << profile;
        std::ofstream(run + "/ui.script") << "message OK\nmessage OK\n";
        std::ofstream(run + "/start.py") << R"(
import os, subprocess, sys, time
program, shots, sig = sys.argv[1], sys.argv[2], int(sys.argv[3])
child = subprocess.Popen([program], stderr=open('err', 'wb'))
picture = os.path.join(shots, os.path.basename(program) + '.png')
deadline = time.time() + 50
while child.poll() is None and not os.path.exists(picture) and time.time() < deadline:
    time.sleep(0.1)
if child.poll() is None:
    # The window is up (or the start hangs): the signal asked for, else SIGTERM, ends it.
    time.sleep(0.5)
    child.send_signal(sig or 15)
try:
    code = child.wait(timeout=20)
except subprocess.TimeoutExpired:
    child.kill()
    child.wait()
    code = 'hung'
open('exit', 'w').write(str(code))
)";
        jttest::RunCommand("cd '" + run + "' && env " + environment +
                           " JT_MACHINE=profile.ini "
                           "JT_UI_SCRIPT=ui.script JT_UI_SHOTS='" +
                           shots + "' python3 start.py '" + program + "' '" + shots + "' " +
                           std::to_string(signal));
        const std::string code = jttest::ReadFileText(run + "/exit");
        EXPECT_NE(code, "hung") << name;
        return {code == "hung" ? 999 : std::stoi(code), jttest::ReadFileText(run + "/err"),
                jttest::ReadFileText(run + "/ui.script.record")};
    }

    static std::string* dir_;
    std::string c_;
};

std::string* StartupEndToEnd::dir_ = nullptr;

TEST_F(StartupEndToEnd, ACylinderDiskOpensTheWindowAndTheSignalsEndIt) {
    for (const char* program : {JT_TEMPRA9X, JT_TEMPRANT}) {
        SCOPED_TRACE(program);
        for (int sig : {15, 2}) {
            const std::string name =
                std::string(program).substr(std::string(program).rfind('/') + 1);
            Outcome o = Start(program, Profile({"cylinders.img"}),
                              name + "-sig" + std::to_string(sig), sig);
            EXPECT_EQ(o.exit, -sig) << o.err;
            EXPECT_EQ(o.err.find("Error"), std::string::npos) << o.err;
            EXPECT_TRUE(std::filesystem::exists(jttest::TestOutputFolder() + "/StartupEndToEnd." +
                                                name + "-sig" + std::to_string(sig) + "/" + name +
                                                ".png"));
        }
    }
}

TEST_F(StartupEndToEnd, ADefaultAlignedDiskIsShownDamagedBesideAGoodOne) {
    Outcome o = Start(JT_TEMPRA9X, Profile({"cylinders.img", "aligned.img"}), "mixed", 15);
    const std::string says =
        "tempra9x: Advertencia: Disco 2: error 108, La partición no termina al final de un "
        "cilindro\n\nEl disco se muestra como dañado.";
    EXPECT_NE(o.err.find(says), std::string::npos) << o.err;
    EXPECT_NE(o.record.find("caption=\"Advertencia\" text=\"Disco 2: error 108"), std::string::npos)
        << o.record;
    EXPECT_EQ(o.exit, -15) << o.err;
}

TEST_F(StartupEndToEnd, EveryFailedStartSaysWhyAndEndsWithTwo) {
    const std::string block = [] {
        for (const char* dev : {"/dev/loop0", "/dev/sda", "/dev/vda", "/dev/nvme0n1"})
            if (std::filesystem::is_block_file(dev))
                return std::string(dev);
        return std::string();
    }();
    const std::string gone = jttest::MakeTempDir("gone") + "/gone.img";
    struct Case {
        std::string name, profile, says;
        std::string environment = "QT_QPA_PLATFORM=offscreen";
    };
    std::vector<Case> cases = {
        {"aligned-alone", Profile({"aligned.img"}, false),
         "Inic falló: Error 117.\n\nNo se puede identificar la letra de unidad de la partición"
         "\n\nDisco 1: error 108, La partición no termina al final de un cilindro"},
        {"missing-image", Profile({gone}), "disk 0, " + gone + ": No such file or directory"},
        {"broken-profile", "[machine]\nadmin = yes\n[disk0]\npath\n",
         "machine profile profile.ini: line 4: expected key = value"},
        {"no-display", Profile({gone}), "disk 0, " + gone + ": No such file or directory",
         "-u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY"},
    };
    // Under test a block device is never opened: the refusal a user without rights gets.
    if (!block.empty())
        cases.push_back(
            {"unreadable-disk", Profile({block}), "disk 0, " + block + ": Permission denied"});
    for (const char* program : {JT_TEMPRA9X, JT_TEMPRANT}) {
        const std::string base = std::string(program).substr(std::string(program).rfind('/') + 1);
        for (const Case& c : cases) {
            SCOPED_TRACE(base + " " + c.name);
            Outcome o = Start(program, c.profile, base + "-" + c.name, 0, c.environment);
            EXPECT_EQ(o.exit, 2) << o.err;
            EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
            if (c.environment.find("-u") == std::string::npos)
                EXPECT_NE(o.record.find("icon=error"), std::string::npos) << o.record;
        }
    }
}

} // namespace

namespace {

TEST_F(StartupEndToEnd, TheInstallStepRegistersTheFolderAndTheProgramStartsFromIt) {
    // The install step as the run command calls it, into a home of the test's own; the registry
    // folder is the test's (JT_REGISTRY).
    const std::string home = jttest::MakeTempDir("home");
    const std::string data = home + "/share";
    const std::string folder = data + "/jt/drive_c/Vantrel";
    schedtest::SetRegString(platform::HKEY_LOCAL_MACHINE,
                            GetProductSettings().RegKey + "\\UserInfo", "Install Path", "C:\\Nada");
    std::string out;
    ASSERT_EQ(jttest::RunCommand("cd '" JT_SOURCE_DIR "' && HOME='" + home + "' XDG_DATA_HOME='" +
                                     data + "' bash scripts/install.sh '" JT_BUILD_DIR "'",
                                 &out),
              0)
        << out;
    for (const char* file : {"tempra9x", "tempraNT", "jobplan32", "jtregister", "Tembri.html"})
        EXPECT_TRUE(std::filesystem::exists(folder + "/" + file)) << file;
    // The desktop entries passed desktop-file-validate in the step; each names its program.
    for (const char* program : {"tempra9x", "tempraNT", "jobplan32"}) {
        const std::string entry = data + "/applications/jt-" + std::string(program) + ".desktop";
        ASSERT_EQ(jttest::RunCommand("python3 " JT_SOURCE_DIR "/tests/tools/desktop_entry.py '" +
                                         entry + "' Exec",
                                     &out),
                  0)
            << out;
        EXPECT_EQ(out, folder + "/" + program + "\n");
    }
    // The registry holds what the Windows installer wrote, read by an independent reader.
    ASSERT_EQ(jttest::RunCommand("python3 " JT_SOURCE_DIR "/tests/tools/regedit4.py dump '" +
                                     std::string(std::getenv("JT_REGISTRY")) + "/HKLM.reg'",
                                 &out),
              0)
        << out;
    // "C:\Vantrel" and its terminating zero, a REG_SZ under ...\UserInfo.
    EXPECT_NE(out.find("\\UserInfo\tInstall Path\t1\t433a5c56616e7472656c00\n"), std::string::npos)
        << out;
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/TRDefs"));

    // Started as the README says, on a disk of one's own: the window opens.
    c_ = data + "/jt/drive_c";
    Outcome o = Start((folder + "/tempra9x").c_str(), Profile({"cylinders.img"}), "installed", 15);
    EXPECT_EQ(o.exit, -15) << o.err;
    EXPECT_EQ(o.err.find("no pudieron leerse"), std::string::npos) << o.err;
}

} // namespace
