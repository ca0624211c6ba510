// jtkova32 end to end: the real program started offscreen over an image of a disk that sfdisk,
// mkfs.fat, mkntfs and mke2fs made, driven by a UI script (its messages, forms, file dialogs and
// windows) whose record tells what the program did. Each case saves its windows' pictures with
// the other screenshots.

#include "tests/fixtures/DiskImage.h"
#include "tests/fixtures/Tool.h"
#include "tests/fixtures/Volume.h"
#include "tests/fixtures/VolumeDamage.h"
#include "tests/support/Screenshot.h"
#include "tests/support/TestEnv.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string Sh(const std::string& command) {
    std::string out;
    const int code = jttest::RunCommand(command, &out);
    EXPECT_EQ(code, 0) << command << "\n" << out;
    return out;
}

// The disk: a FAT16 partition (LEEME.TXT, DATOS\GRANDE.BIN of 3 MiB), an NTFS partition and an
// ext2 partition last; made once, imaged once by the image tool.
struct SourceDisk {
    std::string folder;
    std::string image;  // the current-format image of the disk
    std::string grande; // GRANDE.BIN as put on the disk
};

const SourceDisk& Disk() {
    static const SourceDisk disk = [] {
        SourceDisk d;
        d.folder = jttest::MakeTempDir("jtkova32_disk");
        const std::string& f = d.folder;
        d.image = f + "/disco.jti";
        d.grande = f + "/GRANDE.BIN";
        Sh("head -c 3145728 /dev/urandom >" + Quote(d.grande));
        Sh("printf 'Disco de prueba.\\r\\n' >" + Quote(f + "/LEEME.TXT"));
        Sh("printf 'Notas NTFS.\\n' >" + Quote(f + "/NOTAS.TXT"));
        const long fatStart = 63, fatSize = 32067, ntfsStart = 32130, ntfsSize = 16065,
                   extStart = 48195, extSize = 16065;
        Sh("truncate -s " + std::to_string((extStart + extSize) * 512) + " " +
           Quote(f + "/disk.img"));
        Sh("printf 'label: dos\\nstart=" + std::to_string(fatStart) +
           ", size=" + std::to_string(fatSize) + ", type=6\\nstart=" + std::to_string(ntfsStart) +
           ", size=" + std::to_string(ntfsSize) + ", type=7\\nstart=" + std::to_string(extStart) +
           ", size=" + std::to_string(extSize) + ", type=83\\n' | sfdisk -q " +
           Quote(f + "/disk.img"));
        Sh("truncate -s " + std::to_string(fatSize * 512) + " " + Quote(f + "/fat.img") +
           " && mkfs.fat -F 16 -n PRUEBAFAT -h " + std::to_string(fatStart) + " " +
           Quote(f + "/fat.img") + " >/dev/null && mcopy -i " + Quote(f + "/fat.img") + " " +
           Quote(f + "/LEEME.TXT") + " :: && mmd -i " + Quote(f + "/fat.img") +
           " ::DATOS && mcopy -i " + Quote(f + "/fat.img") + " " + Quote(d.grande) + " ::DATOS/");
        Sh("truncate -s " + std::to_string(ntfsSize * 512) + " " + Quote(f + "/ntfs.img") +
           " && mkntfs -q -F -Q -L PRUEBANTFS -p " + std::to_string(ntfsStart) + " -H 255 -S 63 " +
           Quote(f + "/ntfs.img") + " >/dev/null 2>&1 && ntfscp -q -f " + Quote(f + "/ntfs.img") +
           " " + Quote(f + "/NOTAS.TXT") + " NOTAS.TXT >/dev/null");
        Sh("truncate -s " + std::to_string(extSize * 512) + " " + Quote(f + "/ext2.img") +
           " && mke2fs -q -F -t ext2 -L PRUEBAEXT " + Quote(f + "/ext2.img"));
        for (const auto& [file, start] : {std::pair<std::string, long>{"fat.img", fatStart},
                                          {"ntfs.img", ntfsStart},
                                          {"ext2.img", extStart}})
            Sh("dd if=" + Quote(f + "/" + file) + " of=" + Quote(f + "/disk.img") +
               " bs=512 seek=" + std::to_string(start) + " conv=notrunc status=none");
        std::ofstream(f + "/machine.ini") << "[drive C]\nfolder = " << f << "\n";
        Sh("JT_MACHINE=" + Quote(f + "/machine.ini") + " " + JT_PARTIMAGE + " write " +
           Quote(f + "/disk.img") + " " + Quote(d.image) + " >/dev/null");
        return d;
    }();
    return disk;
}

// A disk with what a new user's images hold and the explorer once stumbled on: FAT16 with
// RÉSUMÉ.DOC stored only as an OEM short name; NTFS with a sparse file, a file and a folder named
// only with dots; an NTFS whose MFT records were zeroed. Made once, imaged once.
const std::string& FaultImage() {
    static const std::string image = [] {
        const std::string folder = jttest::MakeTempDir("jtkova32_faults");
        jtfix::DiskImage disk = jtfix::DiskImage::OfCylinders(folder + "/disk.img", 8);
        const auto parts = disk.Partition({{0x06, 2}, {0x07, 2}, {0x07, 2}});
        jtfix::FatOptions fo;
        fo.fatBits = 16;
        jtfix::MakeFat(jtfix::ExtentOf(disk, parts[0]), fo,
                       {{"RESUME.DOC", "curriculum\n"}, {"LEAME.TXT", "leame\n"}});
        jtfix::SetShortNameBytes(jtfix::ExtentOf(disk, parts[0]), "RESUME  DOC", {1, 5},
                                 '\x90'); // É in code page 850
        jtfix::NtfsOptions no;
        no.steps = {{"sparse", "/DISPERSO.BIN", "1048576", "5"},
                    {"mkdir", "/..."},
                    {"write", "/.../dentro.txt", "7", "1"}};
        jtfix::MakeNtfs(jtfix::ExtentOf(disk, parts[1]), no,
                        {{"NORMAL.TXT", "normal\n"}, {"..........", "puntos\n"}});
        jtfix::MakeNtfs(jtfix::ExtentOf(disk, parts[2]), {}, {{"PERDIDO.TXT", "perdido\n"}});
        EXPECT_GT(jtfix::ZeroMftRecords(jtfix::ExtentOf(disk, parts[2])), 16);
        std::ofstream(folder + "/machine.ini") << "[drive C]\nfolder = " << folder << "\n";
        Sh("JT_MACHINE=" + Quote(folder + "/machine.ini") + " " + JT_PARTIMAGE + " write " +
           Quote(disk.Path()) + " " + Quote(folder + "/fallos.jti") + " >/dev/null");
        return folder + "/fallos.jti";
    }();
    return image;
}

// A disk of fourteen small FAT16 partitions (three primary, eleven logical), each with its
// Pn.TXT; imaged whole once. The explorer serves twelve partitions of an image.
const std::string& ManyPartitionsImage() {
    static const std::string image = [] {
        const std::string folder = jttest::MakeTempDir("jtkova32_many");
        jtfix::DiskImage disk = jtfix::DiskImage::OfCylinders(folder + "/disk.img", 17);
        std::vector<jtfix::PartitionSpec> specs{{0x06, 1}, {0x06, 1}, {0x06, 1}, {0x05, 0}};
        for (int i = 0; i < 11; ++i)
            specs.push_back({0x06, 1, false, true});
        int n = 0;
        for (const auto& p : disk.Partition(specs)) {
            if (jtfix::IsExtendedType(p.type))
                continue;
            jtfix::FatOptions o;
            o.fatBits = 16;
            o.sectorsPerCluster = 1;
            jtfix::MakeFat(jtfix::ExtentOf(disk, p), o,
                           {{"P" + std::to_string(n) + ".TXT", "particion " + std::to_string(n)}});
            ++n;
        }
        std::ofstream(folder + "/machine.ini") << "[drive C]\nfolder = " << folder << "\n";
        Sh("JT_MACHINE=" + Quote(folder + "/machine.ini") + " " + JT_PARTIMAGE + " write " +
           Quote(disk.Path()) + " " + Quote(folder + "/muchas.jti") + " --all >/dev/null");
        return folder + "/muchas.jti";
    }();
    return image;
}

// One start of the program: a world of its own (drive C, registry, temporary folder), a disk's
// image as C:\disco.jti, a UI script, and what came of it.
class Explorer {
public:
    explicit Explorer(const std::string& name, const std::string& image = Disk().image) {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        work_ = jttest::MakeTempDir("jtkova32_" + name);
        for (const char* sub : {"c", "c/tmp", "registry", "config", "data", "runtime"})
            fs::create_directories(work_ + "/" + sub);
        fs::permissions(work_ + "/runtime", fs::perms::owner_all);
        fs::copy_file(image, C("disco.jti"));
        std::ofstream(work_ + "/machine.ini")
            << "[machine]\nfamily = auto\nadmin = yes\n[drive C]\nfolder = " << work_ << "/c\n";
        shots_ = jttest::TestOutputFolder() + "/ExplorerProgram." + test;
        fs::create_directories(jttest::TestOutputFolder());
    }

    // The host path of a file on drive C ('/' separated).
    std::string C(const std::string& relative) const { return work_ + "/c/" + relative; }
    // A picture's file for a script's "shot" line.
    std::string Shot(const std::string& name) const { return shots_ + "-" + name + ".png"; }

    // Runs the program on C:\disco.jti with the script (and environment assignments); the
    // record of the run, one line each.
    std::vector<std::string> Run(const std::string& script, const std::string& env = "") {
        const std::string file = work_ + "/ui.script";
        std::ofstream(file) << script;
        fs::remove(file + ".record");
        const std::string command =
            "cd " + Quote(work_) + " && env JT_MACHINE=" + Quote(work_ + "/machine.ini") +
            " JT_REGISTRY=" + Quote(work_ + "/registry") +
            " XDG_CONFIG_HOME=" + Quote(work_ + "/config") +
            " XDG_DATA_HOME=" + Quote(work_ + "/data") +
            " XDG_RUNTIME_DIR=" + Quote(work_ + "/runtime") + " TMPDIR=" + Quote(C("tmp")) +
            " QT_QPA_PLATFORM=offscreen JT_UI_SCRIPT=" + Quote(file) + " " + env + " timeout 300 " +
            JT_JTKOVA32 + " 'C:\\disco.jti'";
        exitCode_ = jttest::RunCommand(command, &output_);
        std::vector<std::string> lines;
        std::istringstream in(jttest::ReadFileText(file + ".record"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // A command run with the program's machine profile (its drive C).
    std::string Tool(const std::string& command) const {
        return Sh("JT_MACHINE=" + Quote(work_ + "/machine.ini") + " " + command);
    }
    int ExitCode() const { return exitCode_; }
    const std::string& Output() const { return output_; }

private:
    std::string work_;
    std::string shots_;
    std::string output_;
    int exitCode_ = -1;
};

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

bool Has(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& l : lines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

void ExpectNoProblem(const std::vector<std::string>& lines) {
    for (const std::string& l : lines)
        EXPECT_EQ(l.find("problem"), std::string::npos) << l;
}

// The partition and folder captions of the image on the Reciente page.
const char kImageNode[] = "C:\\disco.jti";
const char kFatPartition[] = "C:\\disco.jti > *: (Partition 1)";
const char kFatFolder[] = "C:\\disco.jti > *: (Partition 1) > DATOS";
const char kNtfsCaption[] = "*: (Partition 2)";

// Verificar imagen: the progress dialog comes and goes, the verdict is told, and the main window
// takes input again.
TEST(ExplorerProgram, VerifyGivesTheWindowBack) {
    Explorer x("verify");
    const auto record = x.Run(std::string("window MainForm\n"
                                          "  select RecentImgsTree ") +
                              kImageNode +
                              "\n"
                              "  focus RecentImgsTree\n"
                              "  press VerifyImgMnuItm\n"
                              "  state\n"
                              "  shot " +
                              x.Shot("main_window") +
                              "\n"
                              "  close\n"
                              "window TKovaProgDlg\n"
                              "  state\n"
                              "  shot " +
                              x.Shot("progress") + "\nmessage OK\n");
    EXPECT_EQ(x.ExitCode(), 0) << x.Output();
    ExpectNoProblem(record);
    EXPECT_TRUE(Has(record, "window TKovaProgDlg shown")) << Joined(record);
    EXPECT_TRUE(Has(record, "state TKovaProgDlg enabled=1")) << Joined(record);
    EXPECT_TRUE(Has(record, "text=\"La imagen es válida.\"")) << Joined(record);
    EXPECT_TRUE(Has(record, "state MainForm enabled=1 modal=none")) << Joined(record);
    EXPECT_TRUE(fs::exists(x.Shot("main_window")));
}

// Cancelar in the progress dialog of a restore: the folder's 3 MiB file stops after its first
// block (the dialog is pressed as soon as it is shown, and the restore looks for a cancel after
// every block), no part of it stays, and the main window takes input again.
TEST(ExplorerProgram, CancelStopsARestoreAndLeavesNoHalfFile) {
    Explorer x("restore_cancel");
    fs::create_directories(x.C("restaurado"));
    const auto record = x.Run(std::string("window MainForm\n"
                                          "  select RecentImgsTree ") +
                              kFatFolder +
                              "\n"
                              "  focus RecentImgsTree\n"
                              "  press RestoreMnuItm\n"
                              "  state\n"
                              "  shot " +
                              x.Shot("main_window") +
                              "\n"
                              "  close\n"
                              "form TRestoreDlg\n"
                              "  set DestEd C:\\restaurado\n"
                              "  press RestoreBtn\n"
                              "window TKovaProgDlg\n"
                              "  shot " +
                              x.Shot("progress") +
                              "\n"
                              "  press CancelBtn\n");
    EXPECT_EQ(x.ExitCode(), 0) << x.Output();
    ExpectNoProblem(record);
    EXPECT_TRUE(Has(record, "form TRestoreDlg result=")) << Joined(record);
    EXPECT_TRUE(Has(record, "window TKovaProgDlg press CancelBtn")) << Joined(record);
    EXPECT_FALSE(Has(record, "message ")) << "a cancel is told nothing\n" << Joined(record);
    EXPECT_TRUE(Has(record, "state MainForm enabled=1 modal=none")) << Joined(record);
    // The folder was made; the file it was filling is gone, with no temporary beside it.
    ASSERT_TRUE(fs::is_directory(x.C("restaurado/DATOS")));
    EXPECT_TRUE(fs::is_empty(x.C("restaurado/DATOS")));
}

// Cancelar in the progress dialog of a copy into a new image, over the modal copy dialog: no
// file of the new image is left, the copy dialog stays open until its own Cancelar, and the
// main window takes input again.
TEST(ExplorerProgram, CancelStopsACopyAndLeavesNoImage) {
    Explorer x("copy_cancel");
    fs::create_directories(x.C("copias"));
    const auto record = x.Run(std::string("window MainForm\n"
                                          "  select RecentImgsTree ") +
                              kImageNode +
                              "\n"
                              "  focus RecentImgsTree\n"
                              "  press CopyToImgMnuItm\n"
                              "  state\n"
                              "  shot " +
                              x.Shot("main_window") +
                              "\n"
                              "  close\n"
                              "form TCopyToImageDlg\n"
                              "  set DestEd C:\\copias\\nueva.jti\n"
                              "  press CopyBtn\n"
                              "  press CancelBtn\n"
                              "window TKovaProgDlg\n"
                              "  shot " +
                              x.Shot("progress") +
                              "\n"
                              "  press CancelBtn\n");
    EXPECT_EQ(x.ExitCode(), 0) << x.Output();
    ExpectNoProblem(record);
    EXPECT_TRUE(Has(record, "window TKovaProgDlg press CancelBtn")) << Joined(record);
    EXPECT_TRUE(Has(record, "form TCopyToImageDlg result=0")) << Joined(record);
    EXPECT_FALSE(Has(record, "message ")) << Joined(record);
    EXPECT_TRUE(Has(record, "state MainForm enabled=1 modal=none")) << Joined(record);
    EXPECT_TRUE(fs::is_empty(x.C("copias")));
}

// The "..." buttons: the options dialog's and the restore dialog's open the folder dialog, the
// copy dialog's the image file dialog; what each gives is then used (the default restore
// location stored, the files restored there, the image copied there).
TEST(ExplorerProgram, BrowseButtonsOpenTheirDialogs) {
    Explorer x("browse");
    fs::create_directories(x.C("elegida"));
    fs::create_directories(x.C("copias"));
    const auto record = x.Run(std::string("window MainForm\n"
                                          "  select RecentImgsTree ") +
                              kFatFolder +
                              "\n"
                              "  focus RecentImgsTree\n"
                              "  press RestoreMnuItm\n"
                              "  select RecentImgsTree " +
                              kImageNode +
                              "\n"
                              "  focus RecentImgsTree\n"
                              "  press CopyToImgMnuItm\n"
                              "  press OptionsMnuItm\n"
                              "  state\n"
                              "  shot " +
                              x.Shot("main_window") +
                              "\n"
                              "  close\n"
                              "window TRestoreDlg\n"
                              "  shot " +
                              x.Shot("restore") +
                              "\n"
                              "window TCopyToImageDlg\n"
                              "  shot " +
                              x.Shot("copy") +
                              "\n"
                              "window TOptionsDlg\n"
                              "  shot " +
                              x.Shot("options") +
                              "\n"
                              "form TRestoreDlg\n"
                              "  set DestEd C:\\otra\n"
                              "  press BrowseBtn\n"
                              "  press RestoreBtn\n"
                              "dialog C:\\elegida\n"
                              "form TCopyToImageDlg\n"
                              "  press BrowseBtn\n"
                              "  press CopyBtn\n"
                              "dialog C:\\copias\\elegida.jti\n"
                              "form TOptionsDlg\n"
                              "  press BrowseBtn\n"
                              "  press OKBtn\n"
                              "dialog C:\\elegida\n");
    EXPECT_EQ(x.ExitCode(), 0) << x.Output();
    ExpectNoProblem(record);
    EXPECT_TRUE(Has(record, "dialog folder title=\"Seleccionar una carpeta\" "
                            "answer=\"C:\\\\elegida\""))
        << Joined(record);
    EXPECT_TRUE(Has(record, "dialog open title=\"Abrir un archivo de imagen\" "
                            "answer=\"C:\\\\copias\\\\elegida.jti\""))
        << Joined(record);
    EXPECT_TRUE(Has(record, "state MainForm enabled=1 modal=none")) << Joined(record);
    // The location the options dialog stored, the folder restored, the image copied.
    // A REG_SZ without its terminator, as the options dialog writes it: "C:\elegida".
    EXPECT_NE(jttest::ReadFileText(x.C("../registry/HKLM.reg"))
                  .find("\"DefRstrLoc\"=hex(1):43,3a,5c,65,6c,65,67,69,64,61"),
              std::string::npos);
    EXPECT_TRUE(jtfix::RunTool({"cmp", Disk().grande, x.C("elegida/DATOS/GRANDE.BIN")}).Ok());
    EXPECT_FALSE(fs::exists(x.C("otra")));
    x.Tool(std::string(JT_PARTIMAGE) + " read 'C:\\copias\\elegida.jti' 0 " +
           Quote(x.C("fat.img")));
    Sh("mcopy -n -i " + Quote(x.C("fat.img")) + " ::DATOS/GRANDE.BIN " + Quote(x.C("copiado.bin")));
    EXPECT_TRUE(jtfix::RunTool({"cmp", Disk().grande, x.C("copiado.bin")}).Ok());
}

// Ver archivo: the copy goes into the user's temporary folder (not the program's), opened by
// the shell, and goes when the program closes.
TEST(ExplorerProgram, ViewFileCopiesIntoTheUsersTemporaryFolder) {
    Explorer x("view");
    const std::string shell = x.C("shell.txt");
    const auto record = x.Run(std::string("window MainForm\n"
                                          "  select RecentImgsTree ") +
                                  kFatPartition +
                                  "\n"
                                  "  select ContentsList LEEME.TXT\n"
                                  "  focus ContentsList\n"
                                  "  press miViewFile1\n"
                                  "  state\n"
                                  "  shot " +
                                  x.Shot("main_window") + "\n  close\n",
                              "JT_SHELL_RECORD=" + Quote(shell));
    EXPECT_EQ(x.ExitCode(), 0) << x.Output();
    ExpectNoProblem(record);
    EXPECT_FALSE(Has(record, "message ")) << Joined(record);
    const std::string opened = jttest::ReadFileText(shell);
    EXPECT_NE(opened.find(x.C("tmp/jtkova32/LEEME.TXT")), std::string::npos) << opened;
    EXPECT_FALSE(fs::exists(x.C("tmp/jtkova32"))) << "emptied and removed at close";
}

// The screenshot mode shows the image's NTFS partition, which is not its last one here.
TEST(ExplorerProgram, TheScreenshotModeShowsTheNtfsPartition) {
    Explorer x("screenshot");
    const std::string png = x.Shot("main_window");
    fs::remove(png);
    x.Run("", "JT_SCREENSHOT=" + Quote(png));
    EXPECT_EQ(x.ExitCode(), 0) << x.Output();
    EXPECT_NE(x.Output().find(std::string("Showing the partition ") + kNtfsCaption),
              std::string::npos)
        << x.Output();
    EXPECT_TRUE(fs::exists(png));
}

// Restore destinations typed as host paths: one outside every drive is refused with its reason
// and the dialog stays open; one inside drive C's folder takes its drive form and the file is
// restored there.
TEST(ExplorerProgram, AHostPathDestinationIsRefusedOutsideTheDrivesAndUsedInside) {
    Explorer x("host_destination");
    fs::create_directories(x.C("copias"));
    const auto record = x.Run(std::string("window MainForm\n"
                                          "  select RecentImgsTree ") +
                              kFatPartition +
                              "\n"
                              "  select ContentsList LEEME.TXT\n"
                              "  focus ContentsList\n"
                              "  press RestoreMnuItm\n"
                              "  state\n"
                              "  shot " +
                              x.Shot("main_window") +
                              "\n"
                              "  close\n"
                              "window TRestoreDlg\n"
                              "  shot " +
                              x.Shot("restore") +
                              "\n"
                              "form TRestoreDlg\n"
                              "  set DestEd /srv/copias\n"
                              "  press RestoreBtn\n"
                              "  set DestEd " +
                              x.C("copias") +
                              "\n"
                              "  press RestoreBtn\n"
                              "message OK\n");
    EXPECT_EQ(x.ExitCode(), 0) << x.Output();
    ExpectNoProblem(record);
    EXPECT_TRUE(Has(record, "text=\"La ruta /srv/copias no está en ninguna unidad de este "
                            "equipo.\\nElija una carpeta o un archivo de una de sus unidades.\""))
        << Joined(record);
    EXPECT_EQ(std::count_if(record.begin(), record.end(),
                            [](const std::string& l) { return l.rfind("message ", 0) == 0; }),
              1)
        << "an existing folder is not asked for\n"
        << Joined(record);
    EXPECT_TRUE(Has(record, "state MainForm enabled=1 modal=none")) << Joined(record);
    EXPECT_EQ(jttest::ReadFileText(x.C("copias/LEEME.TXT")), "Disco de prueba.\r\n");
    EXPECT_FALSE(fs::exists("/srv/copias"));
}

// RÉSUMÉ.DOC stored only as an OEM short name: listed in its letters, restored with its bytes
// under that name, nothing told.
TEST(ExplorerProgram, AnOemShortNameIsListedAndRestores) {
    Explorer x("oem_short_name", FaultImage());
    fs::create_directories(x.C("restaurado"));
    const auto record = x.Run(std::string("window MainForm\n"
                                          "  select RecentImgsTree ") +
                              kFatPartition +
                              "\n"
                              "  select ContentsList RÉSUMÉ.DOC\n"
                              "  focus ContentsList\n"
                              "  state\n"
                              "  shot " +
                              x.Shot("main_window") +
                              "\n"
                              "  press RestoreMnuItm\n"
                              "  close\n"
                              "form TRestoreDlg\n"
                              "  set DestEd C:\\restaurado\n"
                              "  press RestoreBtn\n");
    EXPECT_EQ(x.ExitCode(), 0) << x.Output();
    ExpectNoProblem(record);
    EXPECT_TRUE(Has(record, "form TRestoreDlg result=")) << Joined(record);
    EXPECT_FALSE(Has(record, "message ")) << Joined(record);
    EXPECT_EQ(jttest::ReadFileText(x.C("restaurado/RÉSUMÉ.DOC")), "curriculum\n");
}

// A partition whose MFT records were zeroed: its error is told and stands in its list, which
// never looks empty; the image's sound partitions still list their files.
TEST(ExplorerProgram, AnUnreadablePartitionShowsItsError) {
    Explorer x("unreadable", FaultImage());
    const auto record = x.Run(std::string("window MainForm\n"
                                          "  select RecentImgsTree ") +
                              kImageNode +
                              " > *: (Partition 3)\n"
                              "  select ContentsList Error *\n"
                              "  state\n"
                              "  shot " +
                              x.Shot("main_window") +
                              "\n"
                              "  select RecentImgsTree " +
                              kFatPartition +
                              "\n"
                              "  select ContentsList LEAME.TXT\n"
                              "  close\n"
                              "message OK\n");
    EXPECT_EQ(x.ExitCode(), 0) << x.Output();
    ExpectNoProblem(record);
    EXPECT_TRUE(Has(record, "message caption=\"Error\"")) << Joined(record);
    EXPECT_TRUE(Has(record, "\\n\\nError ")) << Joined(record);
}

// Restoring a file and a folder named only with dots: each is refused as unsafe, nothing asks
// to overwrite the destination folder, and what it held stays as it was.
TEST(ExplorerProgram, NamesMadeOnlyOfDotsAreRefused) {
    Explorer x("dot_names", FaultImage());
    fs::create_directories(x.C("destino"));
    std::ofstream(x.C("destino/queda.txt")) << "queda";
    std::string script = std::string("window MainForm\n"
                                     "  select RecentImgsTree ") +
                         kImageNode + " > *: (Partition 2)\n";
    for (const char* name : {"..........", "..."})
        script += std::string("  select ContentsList ") + name +
                  "\n"
                  "  focus ContentsList\n"
                  "  press RestoreMnuItm\n";
    script += "  state\n  shot " + x.Shot("main_window") + "\n  close\n";
    for (int i = 0; i < 2; ++i)
        script += "form TRestoreDlg\n  set DestEd C:\\destino\n  press RestoreBtn\n";
    script += "message OK\nmessage OK\nmessage OK\n";
    const auto record = x.Run(script);
    EXPECT_EQ(x.ExitCode(), 0) << x.Output();
    ExpectNoProblem(record);
    EXPECT_FALSE(Has(record, "sobreescribir")) << Joined(record);
    EXPECT_FALSE(Has(record, "unscripted")) << Joined(record);
    // The refusals name the entries, never the folder alone.
    EXPECT_TRUE(Has(record, "C:\\\\destino\\\\..........")) << Joined(record);
    EXPECT_TRUE(Has(record, "C:\\\\destino\\\\...\"")) << Joined(record);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(x.C("destino")))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"queda.txt"});
    EXPECT_EQ(jttest::ReadFileText(x.C("destino/queda.txt")), "queda");
}

// A sparse NTFS file: its restore is refused with the engine's cause (722), not blamed on the
// image, and no part of it is left.
TEST(ExplorerProgram, ASparseNtfsFileIsRefusedWithItsCause) {
    Explorer x("sparse", FaultImage());
    fs::create_directories(x.C("restaurado"));
    const auto record = x.Run(std::string("window MainForm\n"
                                          "  select RecentImgsTree ") +
                              kImageNode +
                              " > *: (Partition 2)\n"
                              "  select ContentsList DISPERSO.BIN\n"
                              "  focus ContentsList\n"
                              "  press RestoreMnuItm\n"
                              "  state\n"
                              "  shot " +
                              x.Shot("main_window") +
                              "\n"
                              "  close\n"
                              "form TRestoreDlg\n"
                              "  set DestEd C:\\restaurado\n"
                              "  press RestoreBtn\n"
                              "message OK\n");
    EXPECT_EQ(x.ExitCode(), 0) << x.Output();
    ExpectNoProblem(record);
    EXPECT_TRUE(Has(record, "text=\"Error 722.\\n")) << Joined(record);
    EXPECT_TRUE(Has(record, "DISPERSO.BIN")) << Joined(record);
    EXPECT_FALSE(Has(record, "1811")) << Joined(record);
    EXPECT_TRUE(fs::is_empty(x.C("restaurado")));
}

// Copying a whole image of fourteen partitions: before anything is copied the user is told which
// two the copy leaves behind; No copies nothing, Yes copies the twelve served, whole.
TEST(ExplorerProgram, AWholeImageCopyNamesThePartitionsItLeavesBehindFirst) {
    Explorer x("many_partitions", ManyPartitionsImage());
    fs::create_directories(x.C("copias"));
    const auto record = x.Run(std::string("window MainForm\n"
                                          "  select RecentImgsTree ") +
                              kImageNode +
                              "\n"
                              "  focus RecentImgsTree\n"
                              "  press CopyToImgMnuItm\n"
                              "  press CopyToImgMnuItm\n"
                              "  state\n"
                              "  shot " +
                              x.Shot("main_window") +
                              "\n"
                              "  close\n"
                              "message No\n"
                              "message Yes\n"
                              "form TCopyToImageDlg\n"
                              "  set DestEd C:\\copias\\doce.jti\n"
                              "  press CopyBtn\n");
    EXPECT_EQ(x.ExitCode(), 0) << x.Output();
    ExpectNoProblem(record);
    const std::string told =
        "text=\"La imagen C:\\\\disco.jti contiene 14 particiones y sólo se pueden abrir 12.\\nNo "
        "se copiarán las particiones 13 y 14.\\n\\n¿Desea copiar las demás?\"";
    EXPECT_EQ(
        std::count_if(record.begin(), record.end(),
                      [&](const std::string& l) { return l.find(told) != std::string::npos; }),
        2)
        << Joined(record);
    EXPECT_EQ(
        std::count_if(record.begin(), record.end(),
                      [](const std::string& l) { return l.rfind("form TCopyToImageDlg", 0) == 0; }),
        1)
        << "No opens no copy dialog\n"
        << Joined(record);
    EXPECT_TRUE(Has(record, "state MainForm enabled=1 modal=none")) << Joined(record);
    // The copy holds the twelve partitions the image served (the copy numbers them in an order
    // of its own), each a sound volume (fsck.fat) with its file, and no thirteenth.
    const std::string b = Quote(x.C("b.img"));
    std::istringstream held(
        Sh("export JT_MACHINE=" + Quote(x.C("../machine.ini")) + "; for i in $(seq 0 11); do " +
           JT_PARTIMAGE + " read 'C:\\copias\\doce.jti' $i " + b + " && fsck.fat -n " + b +
           " >/dev/null && mtype -i " + b + " ::/P*.TXT && echo || exit 1; done"));
    std::set<std::string> files;
    for (std::string line; std::getline(held, line);)
        files.insert(line);
    std::set<std::string> served;
    for (int n = 0; n < 12; ++n)
        served.insert("particion " + std::to_string(n));
    EXPECT_EQ(files, served);
    EXPECT_NE(jttest::RunCommand("JT_MACHINE=" + Quote(x.C("../machine.ini")) + " " + JT_PARTIMAGE +
                                     " read 'C:\\copias\\doce.jti' 12 " + Quote(x.C("b.img")) +
                                     " 2>&1",
                                 nullptr),
              0);
}

} // namespace
