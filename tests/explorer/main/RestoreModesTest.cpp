// Restoring from images of every mode of both formats: a folder and a read-only file of the FAT16
// partition equal what mcopy put in (cmp), with mattrib's bits and the image's times.

#include "engine/support/FileSysExtender.h"
#include "explorer/main/RestoreFiles.h"
#include "tests/explorer/imageaccess/OlderImages.h"
#include "tests/explorer/main/OpenedImage.h"
#include "tests/fixtures/VolumeCheck.h"
#include "tests/support/TestEnv.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// One image to build and restore from. `older` picks the builder: `args` is used for the current
// format only, `method` and `extra` for the older one only.
struct Mode {
    const char* name;
    bool older;
    std::vector<std::string> args;
    int method;
    const char* extra;
};

// The fields a row's builder does not read stay empty or 0. A new mode needs a file name of its
// own, because the name also serves as its destination folder.
const Mode kModes[] = {
    {"stored.jti", false, {}, 0, ""},
    {"low.jti", false, {"--flags", "2"}, 0, ""},
    {"high.jti", false, {"--flags", "4"}, 0, ""},
    {"spanned.jti", false, {"--flags", "2", "--limit", "3000000"}, 0, ""},
    {"old_stored.jti", true, {}, 0, ""},
    {"old_lzs.jti", true, {}, 101, ""},
    {"old_coder.jti", true, {}, 200, ""},
    {"old_lzsblocks.jti", true, {}, 300, ""},
    {"old_spanned.jti", true, {}, 0, ", \"split\": [400000, 500000, 1]"},
};

class RestoreModes : public iatest::ImageAccessTest {};

TEST_F(RestoreModes, EveryModeOfBothFormatsRestoresTheOriginals) {
    const std::string originals = iatest::SharedDisk().folder + "/tree16/root";
    for (const Mode& m : kModes) {
        // Adds the mode's name to every failure inside the loop, which would otherwise look the
        // same for all modes.
        SCOPED_TRACE(m.name);
        const std::string image = m.older ? iatest::OlderImage(m.name, m.method, m.extra, m.extra)
                                          : iatest::SharedImage(m.name, m.args);
        // Made anew in each pass and gone at its end: the object puts its views into the one
        // global node context, so two of them must not be open together.
        OpenedImage opened(image);
        ASSERT_NE(opened.fat16, nullptr);
        // The same folder in two forms: the restore code takes the drive path, while cmp and
        // std::filesystem need the host path.
        const std::string dest = std::string("C:\\modos\\") + m.name;
        const std::string host = iatest::DriveC() + "/modos/" + m.name;
        fs::remove_all(host);
        fs::create_directories(host);
        RestoreRun run;
        KovaPrtFldr* datos = opened.Folder("Datos");
        ASSERT_NE(datos, nullptr);
        EXPECT_EQ(RestoreFolder(datos, dest, run), kRestoreOk);
        KovaPrtFile* readme = opened.Row("README.TXT");
        ASSERT_NE(readme, nullptr);
        EXPECT_EQ(RestorePartitionFile(readme, dest, run), kRestoreOk);
        EXPECT_EQ(run.firstFailure, 0u);
        // The folder is recreated by name below the destination, while the single file lands
        // directly in it.
        for (const char* file : {"Datos/GRANDE.BIN", "Datos/mixed Case.Dat", "README.TXT"})
            EXPECT_EQ(jtfix::RunTool({"cmp", host + "/" + file, originals + "/" + file}).status, 0)
                << file;
        // mattrib gave README.TXT +r +s and took the archive bit from GRANDE.BIN.
        std::uint32_t attributes = 0;
        ASSERT_TRUE(fsxGetAttributes((dest + "\\README.TXT").c_str(), &attributes));
        // The mask covers read-only, hidden and system. The result 0x05 therefore also proves that
        // hidden (0x02) was not added.
        EXPECT_EQ(attributes & 0x07, 0x05u);
        ASSERT_TRUE(fsxGetAttributes((dest + "\\Datos\\GRANDE.BIN").c_str(), &attributes));
        // Neither read-only (0x01) nor archive (0x20) may be set, so a restore that marks new
        // files as archive would fail here.
        EXPECT_EQ(attributes & 0x21, 0x00u);
        // The restored file's time is the one the image lists.
        char name[300];
        std::uint64_t size = 0;
        FILETIME time{};
        ASSERT_TRUE(fsxGetFileInfo((dest + "\\README.TXT").c_str(), name, sizeof name, &attributes,
                                   &time, &size));
        const std::uint64_t restored =
            (std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
        // Compared in whole seconds, from units of 100 nanoseconds.
        EXPECT_EQ(restored / 10000000, readme->modified / 10000000);
        // Leaves the file with only the archive bit, so no read-only file stays behind for the
        // next run.
        fsxSetAttributes((dest + "\\README.TXT").c_str(), 0x20);
    }
}

// The NTFS partition of the current-format images: its file comes back as ntfs-3g reads it on
// the disk the images were made of.
TEST_F(RestoreModes, NtfsFilesOfEveryCurrentModeEqualTheOriginal) {
    const std::string original = jtfix::NtfsRead(iatest::SharedDisk().ntfs, "/NTFS.TXT");
    // With an empty original the comparison at the end would prove little.
    ASSERT_FALSE(original.empty());
    for (const Mode& m : kModes) {
        if (m.older)
            continue;
        SCOPED_TRACE(m.name);
        OpenedImage opened(iatest::SharedImage(m.name, m.args));
        // The argument is the partition's index in the image, not its position in the tree.
        KovaPrt* ntfs = opened.Partition(1);
        ASSERT_NE(ntfs, nullptr);
        // The partition has to be given, since Row looks in the FAT16 one by default.
        KovaPrtFile* file = opened.Row("NTFS.TXT", ntfs);
        ASSERT_NE(file, nullptr);
        const std::string host = iatest::DriveC() + "/modos_ntfs/" + m.name;
        fs::remove_all(host);
        fs::create_directories(host);
        RestoreRun run;
        EXPECT_EQ(RestorePartitionFile(file, std::string("C:\\modos_ntfs\\") + m.name, run),
                  kRestoreOk);
        EXPECT_EQ(jttest::ReadFileText(host + "/NTFS.TXT"), original);
    }
}

} // namespace
