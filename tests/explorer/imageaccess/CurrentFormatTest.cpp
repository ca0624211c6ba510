// Current-format images written by jtpartimage of a disk made by sfdisk, mkfs.fat and mtools:
// listings against mdir and mattrib, files against mtype, sector reads against the disk image.

#include "engine/disk/DiskRecords.h"
#include "explorer/imageaccess/JtiAccess.h"
#include "explorer/imageaccess/SectorRedirect.h"
#include "tests/explorer/imageaccess/ImageWalk.h"
#include "tests/explorer/imageaccess/TestUi.h"

#include <cstdlib>

using namespace iatest;

namespace {

// Opens images of the shared disk written with different storage options and compares what image
// access lists and reads with what outside tools say of the source volumes. Modes() supplies names
// and writer arguments, SharedImage writes an image on first use, and the tree walkers count the
// files they finish. The tests check that count because a fatal check inside a walker leaves just
// that call while the test goes on.
class CurrentFormat : public ImageAccessTest {};

struct Mode {
    const char* name;
    std::vector<std::string> args;
    bool password;
};

const std::vector<Mode>& Modes() {
    static const std::vector<Mode> modes = {
        {"stored.jti", {}, false},
        {"low.jti", {"--flags", "2"}, false},
        {"high.jti", {"--flags", "4"}, false},
        {"spanned.jti", {"--flags", "2", "--limit", "3000000"}, false},
        {"secret.jti", {"--password", "Clave9"}, true},
    };
    return modes;
}

} // namespace

TEST_F(CurrentFormat, EveryModeListsPartitionsAndFatTreesAsTheToolsDo) {
    const TestDisk& disk = SharedDisk();
    for (const Mode& m : Modes()) {
        SCOPED_TRACE(m.name);
        // SharedImage caches by name and ignores the arguments once an image exists, so both tests
        // must ask for secret.jti with the same password, whichever runs first.
        std::string path = SharedImage(
            m.name, m.password ? std::vector<std::string>{"--password", "Clave9"} : m.args);
        TestUi ui;
        ui.password = u"Clave9";
        ImageRef image = OpenImage(path, m.password ? &ui : nullptr);
        ASSERT_NE(image.p, nullptr);
        auto root = ListImageFolder(image.p, "\\");
        std::vector<Entry> expected;
        // 21 is 0x15, the folder, system and read-only bits; the empty stamp is what MinuteOf
        // gives for a zero file time.
        for (int i = 0; i < 4; ++i)
            expected.push_back({"Partition" + std::to_string(i), 21, 0, ""});
        EXPECT_EQ(root, expected);
        int files = 0;
        CompareTree(image.p, 0, disk.fat16, "", &files);
        CompareTree(image.p, 3, disk.fat32, "", &files);
        // Nine per FAT tree: six copied by mcopy -s, then B.BIN, FRAG.BIN and C.BIN; A.BIN and
        // HUECO.BIN are deleted again.
        EXPECT_EQ(files, 2 * 9);
        // NTFS files read as ntfscat reads them; a folder or a missing file opens nothing.
        for (const char* name : {"NTFS.TXT", "GRANDE.BIN"}) {
            std::string bytes;
            EXPECT_TRUE(ReadWhole(image.p, std::string("\\Partition1\\") + name, &bytes)) << name;
            EXPECT_EQ(bytes, jtfix::NtfsRead(disk.ntfs, std::string("/") + name)) << name;
        }
        std::vector<std::string> listed;
        for (const Entry& e : ListImageFolder(image.p, "\\Partition1"))
            listed.push_back(e.name);
        EXPECT_EQ(listed, jtfix::NtfsList(disk.ntfs, "/"));
        EXPECT_EQ(image.p->OpenFile("\\Partition1\\NADA.TXT"), nullptr);
        EXPECT_EQ(image.p->OpenFile("\\Partition1\\"), nullptr);
        int ext2Files = 0;
        CompareExt2Tree(image.p, 2, disk.ext2, "", &ext2Files);
        EXPECT_EQ(ext2Files, 4);
    }
}

TEST_F(CurrentFormat, AWrongPasswordOpensNothing) {
    std::string path = SharedImage("secret.jti", {"--password", "Clave9"});
    TestUi ui;
    // Differs from the real password in the case of its first letter alone.
    ui.password = u"clave9";
    std::uint32_t code = 0;
    ImageRef image = OpenImage(path, &ui, "", &code);
    EXPECT_EQ(image.p, nullptr);
    EXPECT_EQ(code, 1816u);
}
