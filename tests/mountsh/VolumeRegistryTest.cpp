/*
 * Checks the fsx file calls on image files that are registered as volumes under names such as
 * \\.\Mt1. Each volume test makes an image with mkfs.fat, installs the hook, registers the image
 * by its path on D:, and then works through WriteVia, ReadVia and the fsx functions. Handles are
 * declared after the Hook, so they close before it is removed. Where fsck.fat and mtools check the
 * result, they run after the Hook's block has ended.
 */
#include "mountsh/VolumeRegistry.h"

#include "engine/support/FileSysExtender.h"
#include "mountsh/CommandSupport.h"
#include "mountsh/FileCommands.h"
#include "tests/mountsh/MountshTestSupport.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>

namespace {

using mountsh::Handle;

// Ties the hook to a scope, so it is also removed when an ASSERT leaves the test early.
struct Hook {
    Hook() { EXPECT_EQ(mountsh::InstallHook(), 1); }
    ~Hook() { mountsh::RemoveHook(); }
};

// Creates a file and returns true when each piece was written in full. Empty data still makes an
// empty file. The handle closes on return, so the path can be opened again at once.
bool WriteVia(const std::string& path, const std::vector<std::uint8_t>& data) {
    Handle h(fsxCreateNew(path.c_str()));
    if (!h)
        return false;
    std::uint32_t done = 0;
    std::size_t at = 0;
    // Pieces of odd sizes cross cluster boundaries in every way.
    while (at < data.size()) {
        // 100000 bytes, for example, go out as twelve pieces of 7777 and a last one of 6676.
        std::uint32_t piece =
            static_cast<std::uint32_t>(std::min<std::size_t>(7777, data.size() - at));
        if (!h->Write(data.data() + at, piece, &done) || done != piece)
            return false;
        at += piece;
    }
    return true;
}

// Reads a whole file with one call. An empty result stands for a failure as well as for an empty
// file, so it proves something only when compared with data that is not empty.
std::vector<std::uint8_t> ReadVia(const std::string& path) {
    Handle h(fsxOpenReadOnly(path.c_str()));
    if (!h)
        return {};
    std::vector<std::uint8_t> data(h->GetSize());
    std::uint32_t done = 0;
    if (!data.empty() && (!h->Read(data.data(), static_cast<std::uint32_t>(data.size()), &done) ||
                          done != data.size()))
        return {};
    return data;
}

// Volumes made by the real tool: the console reads what mcopy put in, and what the console
// writes passes the checker and reads back with mtype.
TEST(ConsoleVolumes, RoundTripWithRealTools) {
    // The rows pair each FAT width (-F) with a small and a larger cluster (-s, in sectors). kib is
    // the size for -C, in units of 1024 bytes.
    struct Case {
        const char* name;
        const char* mkfs;
        unsigned kib;
    } cases[] = {
        {"fat12s1", "-F 12 -s 1", 2048},  {"fat12s4", "-F 12 -s 4", 4096},
        {"fat16s1", "-F 16 -s 1", 20480}, {"fat16s8", "-F 16 -s 8", 40960},
        {"fat32s1", "-F 32 -s 1", 40960}, {"fat32s2", "-F 32 -s 2", 80000},
    };
    std::string dir = mtest::UseDriveD();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image = dir + "/" + c.name + ".img";
        std::string out;
        ASSERT_EQ(mtest::Tool(std::string("mkfs.fat ") + c.mkfs + " -C " + image + " " +
                                  std::to_string(c.kib),
                              &out),
                  0)
            << out;
        auto inData = mtest::RandomBytes(100000, 1);
        mtest::WriteHostFile(dir + "/in.bin", inData);
        // SUB and MC.BIN come from mtools, so the console has to find a folder and a file that it
        // did not make.
        ASSERT_EQ(mtest::Tool("mmd -i " + image + " ::SUB", &out), 0) << out;
        ASSERT_EQ(mtest::Tool("mcopy -i " + image + " " + dir + "/in.bin ::MC.BIN", &out), 0)
            << out;
        auto outData = mtest::RandomBytes(150001, 2);
        {
            // The block ends before the tools run, so the handles are closed and the hook is
            // removed when they read the image.
            Hook hook;
            // Each case gets a volume name of its own, Mt50 to Mt55.
            std::string vol = "\\\\.\\Mt" + std::to_string(50 + n++);
            ASSERT_EQ(mountsh::RegisterVolume(vol.c_str(),
                                              ("D:\\" + std::string(c.name) + ".img").c_str()),
                      1);
            EXPECT_EQ(ReadVia(vol + "\\MC.BIN"), inData);
            ASSERT_TRUE(WriteVia(vol + "\\NEW.BIN", outData));
            ASSERT_TRUE(WriteVia(vol + "\\SUB\\DEEP.BIN", inData));
            ASSERT_TRUE(fsxMakeDirectory((vol + "\\MANY").c_str()));
            // The files are 0 to 39 bytes long. Their 40 entries of 32 bytes take 1280 bytes, so
            // on the volumes with 512-byte clusters the folder itself has to grow.
            for (int i = 0; i < 40; ++i)
                ASSERT_TRUE(WriteVia(vol + "\\MANY\\F" + std::to_string(i) + ".TXT",
                                     std::vector<std::uint8_t>(i, 'x')));
            char name[300];
            std::uint32_t attributes;
            FILETIME time;
            std::uint64_t size;
            int listed = 0;
            mountsh::Iterator it(fsxFindFirst((vol + "\\MANY").c_str(), name, sizeof name,
                                              &attributes, &time, &size));
            ASSERT_TRUE(it);
            // fsxFindFirst has already delivered one entry, so it is counted before Next is
            // called. The total of 40 also shows that "." and ".." are not listed.
            do
                ++listed;
            while (it->Next(name, sizeof name, &attributes, &time, &size));
            EXPECT_EQ(listed, 40);
            // The listing is closed before the folder it walks is changed.
            it.reset();
            EXPECT_TRUE(fsxDelete((vol + "\\MANY\\F3.TXT").c_str()));
            EXPECT_EQ(ReadVia(vol + "\\NEW.BIN"), outData);
        }
        // No label has to be excused on a volume from mkfs.fat, so the plain status must be 0.
        EXPECT_EQ(mtest::Tool("fsck.fat -n " + image, &out), 0) << out;
        // With -n mcopy overwrites without asking; the test cannot answer a question.
        ASSERT_EQ(mtest::Tool("mcopy -n -i " + image + " ::NEW.BIN " + dir + "/new.bin", &out), 0)
            << out;
        EXPECT_EQ(mtest::ReadHostFile(dir + "/new.bin"), outData);
        ASSERT_EQ(
            mtest::Tool("mcopy -n -i " + image + " ::SUB/DEEP.BIN " + dir + "/deep.bin", &out), 0)
            << out;
        EXPECT_EQ(mtest::ReadHostFile(dir + "/deep.bin"), inData);
        ASSERT_EQ(mtest::Tool("mdir -b -i " + image + " ::MANY", &out), 0) << out;
        // mdir -b prints one line for each entry: 40 files less the deleted F3.TXT.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 39) << out;
    }
}

TEST(ConsoleVolumes, UnknownFat32FreeCountStaysUnknown) {
    std::string dir = mtest::UseDriveD();
    std::string image = dir + "/u32.img", out;
    ASSERT_EQ(mtest::Tool("mkfs.fat -F 32 -s 1 -C " + image + " 40960", &out), 0) << out;
    auto bytes = mtest::ReadHostFile(image);
    // The FAT32 information sector is sector 1 here and has its free-cluster count at byte 488.
    // All ones there mean that the count is not known.
    for (int i = 0; i < 4; ++i)
        bytes[512 + 488 + i] = 0xFF;
    mtest::WriteHostFile(image, bytes);
    {
        Hook hook;
        ASSERT_EQ(mountsh::RegisterVolume("\\\\.\\Mt70", "D:\\u32.img"), 1);
        ASSERT_TRUE(WriteVia("\\\\.\\Mt70\\A.BIN", mtest::RandomBytes(20000, 3)));
    }
    EXPECT_EQ(mtest::Tool("fsck.fat -n " + image, &out), 0) << out;
    bytes = mtest::ReadHostFile(image);
    // A write must not count down from the unknown value. 20000 bytes take 40 clusters of 512,
    // which would turn the low byte from 0xFF into 0xD7.
    EXPECT_EQ(bytes[512 + 488], 0xFF);
}

// A renamed file keeps no long-name parts of its old name: the checker finds no orphan and
// mtools shows only the new short name.
TEST(ConsoleVolumes, RenameTakesTheLongNameAlong) {
    std::string dir = mtest::UseDriveD();
    std::string image = dir + "/ren.img", out;
    ASSERT_EQ(mtest::Tool("mkfs.fat -F 16 -s 1 -C " + image + " 20480", &out), 0) << out;
    mtest::WriteHostFile(dir + "/x.txt", {'x'});
    ASSERT_EQ(mtest::Tool("mmd -i " + image + " ::SUB", &out), 0) << out;
    // The file is put in the root, which has a fixed size on FAT16, and in a folder made of
    // clusters, so the rename is tried in both kinds of directory.
    for (const char* where : {"::", "::SUB/"})
        ASSERT_EQ(mtest::Tool("mcopy -i " + image + " " + dir + "/x.txt '" + where +
                                  "A long name to rename.txt'",
                              &out),
                  0)
            << out;
    {
        Hook hook;
        ASSERT_EQ(mountsh::RegisterVolume("\\\\.\\Mt71", "D:\\ren.img"), 1);
        // The console uses the short name that mcopy made beside the long one. The long name's
        // parts sit in entries before the short one and have to go with it.
        EXPECT_TRUE(fsxRename("\\\\.\\Mt71\\ALONGN~1.TXT", "\\\\.\\Mt71\\SHORT.TXT"));
        EXPECT_TRUE(fsxRename("\\\\.\\Mt71\\SUB\\ALONGN~1.TXT", "\\\\.\\Mt71\\SUB\\OTHER.TXT"));
    }
    EXPECT_EQ(mtest::Tool("fsck.fat -n " + image, &out), 0) << out;
    ASSERT_EQ(mtest::Tool("mdir -b -i " + image + " ::", &out), 0) << out;
    EXPECT_NE(out.find("::/SHORT.TXT"), std::string::npos) << out;
    // "rename" occurs in the old long name alone, so finding it would mean that a part of that
    // name was still attached.
    EXPECT_EQ(out.find("rename"), std::string::npos) << out;
    ASSERT_EQ(mtest::Tool("mdir -b -i " + image + " ::SUB", &out), 0) << out;
    EXPECT_NE(out.find("::/SUB/OTHER.TXT"), std::string::npos) << out;
    EXPECT_EQ(out.find("rename"), std::string::npos) << out;
}

TEST(ConsoleVolumes, NamesPrefixesAndOpenRules) {
    std::string dir = mtest::UseDriveD();
    std::string out;
    for (const char* name : {"a", "b"})
        ASSERT_EQ(mtest::Tool(std::string("mkfs.fat -C ") + dir + "/" + name + ".img 1440", &out),
                  0)
            << out;
    Hook hook;
    // Mt1 is the beginning of Mt10. The different contents written below show that the whole
    // volume name is matched, whatever its case.
    ASSERT_EQ(mountsh::RegisterVolume("\\\\.\\Mt1", "D:\\a.img"), 1);
    ASSERT_EQ(mountsh::RegisterVolume("\\\\.\\Mt10", "D:\\b.img"), 1);
    // Two FAT caches over one file would overwrite each other: a second mount is refused.
    EXPECT_EQ(mountsh::RegisterVolume("\\\\.\\Mt11", "D:\\a.img"), 0);
    EXPECT_EQ(mountsh::RegisterVolume("\\\\.\\Mt12", "d:\\A.IMG"), 0);
    ASSERT_TRUE(WriteVia("\\\\.\\Mt10\\A.TXT", {'1', '0'}));
    ASSERT_TRUE(WriteVia("\\\\.\\mt1\\A.TXT", {'1'}));
    EXPECT_EQ(ReadVia("\\\\.\\Mt10\\a.txt"), (std::vector<std::uint8_t>{'1', '0'}));
    // A colon or a doubled backslash after the volume name leads to the same file as a single
    // backslash.
    EXPECT_EQ(ReadVia("\\\\.\\Mt1:A.TXT"), std::vector<std::uint8_t>{'1'});
    EXPECT_EQ(ReadVia("\\\\.\\Mt1\\\\A.TXT"), std::vector<std::uint8_t>{'1'});

    Handle first(fsxOpenReadWrite("\\\\.\\Mt1\\A.TXT"));
    ASSERT_TRUE(first);
    // The open read-write handle shuts out a second open, even for reading and with the name in
    // another case, until it is reset.
    EXPECT_FALSE(Handle(fsxOpenReadOnly("\\\\.\\Mt1\\a.txt")));
    first.reset();
    EXPECT_TRUE(Handle(fsxOpenReadOnly("\\\\.\\Mt1\\a.txt")));

    // Attribute 0x01 is read-only and blocks the delete; clearing it makes the same call succeed.
    ASSERT_TRUE(fsxSetAttributes("\\\\.\\Mt1\\A.TXT", 0x01));
    EXPECT_FALSE(fsxDelete("\\\\.\\Mt1\\A.TXT"));
    ASSERT_TRUE(fsxSetAttributes("\\\\.\\Mt1\\A.TXT", 0));
    EXPECT_TRUE(fsxDelete("\\\\.\\Mt1\\A.TXT"));

    std::uint32_t attributes = 0;
    FILETIME time{};
    char name[20];
    std::uint64_t size = 1;
    // The root has no directory entry of its own, so the answer is made up: a backslash as its
    // name, the directory attribute 0x10 and the first date that FAT can hold.
    ASSERT_TRUE(fsxGetFileInfo("\\\\.\\Mt1", name, sizeof name, &attributes, &time, &size));
    EXPECT_STREQ(name, "\\");
    EXPECT_EQ(attributes, 0x10u);
    EXPECT_EQ(mountsh::FormatFileTime(time), "Jan01,1980 00:00:00");
    char full[300];
    // X does not exist on the volume, so ".." is worked out on the text alone. The volume name
    // comes back as it was registered, Mt10 and not mt10.
    ASSERT_TRUE(fsxGetFullPath("\\\\.\\mt10\\X\\..\\B.TXT", full, sizeof full));
    EXPECT_STREQ(full, "\\\\.\\Mt10\\B.TXT");
}

TEST(ConsoleVolumes, PatternFromCreateFileVerifies) {
    // The pattern equals one made independently.
    std::vector<std::uint8_t> ours(4096);
    // Fills the 4096 bytes that belong to positions 1000000 to 1004095 of the pattern, so a start
    // far from 0 is covered.
    mountsh::FillPattern(ours.data(), 1000000, 4096);
    std::string out;
    // Each position v gives one byte, chosen by v % 4. 1000000 is 0xF4240, so the first four bytes
    // are 40, 42, 6f and 2f: the low byte, the next byte, and the inverted low bytes of v >> 2 and
    // v >> 10.
    ASSERT_EQ(jttest::RunCommand(
                  "python3 -c \"import sys\nfor v in range(1000000,1004096):\n"
                  " m=v%4\n b=[v,v>>8,~(v>>2),~(v>>10)][m]&255\n sys.stdout.write('%02x'%b)\"",
                  &out),
              0);
    std::string hex;
    for (auto b : ours) {
        char t[3];
        std::snprintf(t, sizeof t, "%02x", b);
        hex += t;
    }
    EXPECT_EQ(out, hex);
}

} // namespace

namespace {

// The open-file table hands out its lowest free slot and refuses a second open of a file
// however high the first one's slot is, also after slots below it were freed.
TEST(ConsoleVolumes, OpenFileTableSlots) {
    std::string dir = mtest::UseDriveD();
    std::string out;
    ASSERT_EQ(mtest::Tool("mkfs.fat -C " + dir + "/t.img 1440", &out), 0) << out;
    Hook hook;
    ASSERT_EQ(mountsh::RegisterVolume("\\\\.\\Mt1", "D:\\t.img"), 1);
    std::vector<Handle> open;
    for (int i = 0; i < 5; ++i) {
        std::string path = "\\\\.\\Mt1\\F" + std::to_string(i) + ".TXT";
        // WriteVia has closed its handle when it returns, so its slot is free again and the open
        // below takes slot i.
        ASSERT_TRUE(WriteVia(path, {'x'}));
        open.emplace_back(fsxOpenReadWrite(path.c_str()));
        ASSERT_TRUE(open.back()) << path;
    }
    mountsh::FSMgr* registry = mountsh::Registry();
    ASSERT_TRUE(registry);
    // openHigh is one more than the highest slot in use, so it bounds a search of the table.
    EXPECT_EQ(registry->openHigh, 5);
    open[1].reset();
    open[2].reset();
    // Slots 1 and 2 are free now, but slot 4 is still in use and holds the bound at 5.
    EXPECT_EQ(registry->openHigh, 5);
    EXPECT_FALSE(Handle(fsxOpenReadOnly("\\\\.\\Mt1\\f4.txt"))) << "open in the top slot";
    Handle again(fsxOpenReadOnly("\\\\.\\Mt1\\F1.TXT"));
    ASSERT_TRUE(again);
    EXPECT_TRUE(registry->openFiles[1]) << "the lowest free slot";
    EXPECT_EQ(registry->openHigh, 5);
    open[4].reset();
    EXPECT_EQ(registry->openHigh, 4);
    open[3].reset();
    // Freeing slot 3 takes the bound down past the free slot 2 as well, to just above slot 1.
    EXPECT_EQ(registry->openHigh, 2) << "slot 2 is free, slot 1 holds F1 again";
    again.reset();
    open.clear();
    EXPECT_EQ(registry->openHigh, 0);
    EXPECT_TRUE(Handle(fsxOpenReadOnly("\\\\.\\Mt1\\F4.TXT")));
}

} // namespace
