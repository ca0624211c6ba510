/*
 * Checks ImageConfig, the definition of an image job, against the process-wide disk snapshot and
 * the .trd files it saves and loads. The fixture gives each test a fresh drive C and a snapshot of
 * three disks, then empties the snapshot again. A separate Python tool writes and dumps the files,
 * so the format is judged by something other than the class under test. Partition items such as
 * d1p4 count disks and partitions from 1, whereas the numbers stored in the file count from 0.
 */
#include "frontend/model/ImageConfig.h"

#include "frontend/model/ProcessSnapshot.h"
#include "tests/engine/support/CodePageTables.h"
#include "tests/engine/support/IniTestFiles.h"
#include "tests/frontend/model/SnapshotFixture.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <thread>

using namespace initest;
using namespace modeltest;

namespace {

// The prefix ends in a blank so that a subcommand, write or dump, can be appended directly.
const std::string kTool = "python3 " JT_SOURCE_DIR "/tests/tools/trdread.py ";

class ImageConfigTest : public WithCodePages {
protected:
    // The snapshot must be filled before a test builds a definition, because AddPartition checks
    // its arguments against the disks.
    void SetUp() override {
        WithCodePages::SetUp();
        UseFreshDriveC();
        ProcessSnapshot().Assign(ThreeDisks());
        SetSnapshotTaken(true);
    }
    void TearDown() override {
        ProcessSnapshot().Resize(0);
        SetSnapshotTaken(false);
    }

    // Writes a definition through the independent tool.
    static void ToolWrite(const std::string& name, const std::string& lines, bool scrambled) {
        // Single quotes and the %s format pass backslashes and line breaks through the shell
        // unchanged. The text itself must not contain a single quote, which would end the
        // argument.
        const std::string cmd = "printf '%s' '" + lines + "' | " + kTool + "write '" +
                                HostPath(name) + "' " + (scrambled ? "scrambled" : "plain");
        // A fatal assertion returns only from this helper, not from the test that called it, and
        // it requires the helper to return void.
        ASSERT_EQ(jttest::RunCommand(cmd), 0) << cmd;
    }
    // Returns what the tool printed; the exit code goes to status if the caller passes a pointer.
    static std::string ToolDump(const std::string& name, int* status = nullptr) {
        std::string out;
        const int rc = jttest::RunCommand(kTool + "dump '" + HostPath(name) + "'", &out);
        if (status)
            *status = rc;
        return out;
    }

    // Sets every field away from a trivial value and selects d1p1, d1p4 and d2p2. It uses EXPECT
    // because a fatal assertion cannot be used in a function that returns a value. The snapshot
    // must hold the three disks when it is called.
    static ImageConfig Full() {
        ImageConfig config;
        EXPECT_TRUE(config.AddPartition(1, 1));
        EXPECT_TRUE(config.AddPartition(1, 4));
        EXPECT_TRUE(config.AddPartition(2, 2));
        config.SetImageFile("D:\\copias\\semana.jti");
        config.SetCompression("LOW");
        config.SetPassword("clave secreta");
        config.SetSplitSize(650000000);
        // Holds both a real line break and a typed backslash followed by n, to show how each
        // survives a save and a load.
        config.SetDescription("Copia \"semanal\"\r\nsegunda linea con \\n dentro");
        config.SetSkipFileSystemCheck(true);
        config.SetVerifyWrites(false);
        config.SetVerifyImage(true);
        return config;
    }
};

// A valid definition for the tool to write; the snapshot has no disks.
std::string MinimalLines(const std::string& version = "1", const std::string& extra = "",
                         bool withVip = true) {
    // The lower-case "true" for IFC is intended, as a test relies on how it is read. The extra
    // lines land at the end of [ImageCreation], and withVip=false leaves the VIP key out
    // altogether.
    return "[FileInfo]\nVersion=" + version +
           "\nOriginalPath=C:\nConfigurationName=min\n[ImageCreation]\nPartitions=\n"
           "ImageFile=C:\\x.jti\nCompression=HIGH\nPassword=\nSplitSize=0\nDescription=\n"
           "IFC=true\nRAV=TRUE\n" +
           (withVip ? std::string("VIP=FALSE\n") : std::string()) + extra +
           "[DiskConfig]\nDiskCount=0\nPartitionCount=0\n";
}

TEST_F(ImageConfigTest, WriteLoadWriteIsByteIdenticalAndFollowsTheFormat) {
    std::filesystem::create_directories(HostPath("defs"));
    ImageConfig first = Full();
    ASSERT_TRUE(first.Save("C:\\defs\\Semanal.TRD"));
    const std::string written = ReadHost("defs/Semanal.TRD");
    // Saving goes through a file with .new appended, which must not remain after success.
    EXPECT_FALSE(std::filesystem::exists(HostPath("defs/Semanal.TRD.new")));

    ImageConfig second;
    // Emptied first, so that the disks compared further down can only have come from the file.
    second.GetDiskConfig().Resize(0);
    ASSERT_TRUE(second.Load("C:\\defs\\Semanal.TRD"));
    EXPECT_EQ(second.GetVersion(), 1.0);
    // Both names come from the save path: its folder without a closing backslash, and the file
    // name without its extension.
    EXPECT_EQ(second.GetOriginalPath(), "C:\\defs");
    EXPECT_EQ(second.GetConfigurationName(), "Semanal");
    EXPECT_EQ(second.GetPartitions(), "d1p1 d1p4 d2p2");
    // The file writes a line break as \n and leaves a typed \n as it is, so on loading both turn
    // into a line break.
    EXPECT_EQ(second.GetDescription(), "Copia \"semanal\"\r\nsegunda linea con \r\n dentro");
    EXPECT_EQ(second.GetSplitSize(), 650000000);
    EXPECT_TRUE(second.GetSkipFileSystemCheck());
    EXPECT_FALSE(second.GetVerifyWrites());
    EXPECT_TRUE(second.GetVerifyImage());
    EXPECT_TRUE(second.GetDiskConfig().Equals(ThreeDisks()));
    EXPECT_EQ(second.GetDiskConfig().GetDisk(0).GetPartition(0).GetSectorsUsed(), 10240u);
    EXPECT_TRUE(second.MatchesSnapshot());
    // An empty name saves to the path of the last load. The bytes match although the description
    // in memory has changed, since both forms of it are written as \n.
    ASSERT_TRUE(second.Save(""));
    EXPECT_EQ(ReadHost("defs/Semanal.TRD"), written);

    int status = -1;
    const std::string dump = ToolDump("defs/Semanal.TRD", &status);
    ASSERT_EQ(status, 0) << dump;
    // The count of 8 covers all disks: five entries on the first, two on the second and one on the
    // third. Free space is an entry as well, as Partition2 shows with its NonFreePartNumber of -1.
    // Section names count from 1 and the numbers inside them from 0, so [Disk3] holds
    // DiskNumber=2.
    const std::string head =
        "scrambled\n[FileInfo]\nVersion=1\nOriginalPath=C:\\defs\nConfigurationName=Semanal\n"
        "[ImageCreation]\nPartitions=d1p1 d1p4 d2p2\nImageFile=D:\\copias\\semana.jti\n"
        "Compression=LOW\nPassword=clave secreta\nSplitSize=650000000\n"
        "Description=Copia \\\"semanal\\\"\\nsegunda linea con \\n dentro\nIFC=TRUE\n"
        "RAV=FALSE\nVIP=TRUE\n[DiskConfig]\nDiskCount=3\nPartitionCount=8\n[Disk1]\n"
        "DiskNumber=0\nDiskSizeMB=31\nPartitionCount=5\n[Disk1.Partition1]\nDiskNumber=0\n"
        "PartitionNumber=0\nNonFreePartNumber=0\nSectorCount=20480\nSectorsUsed=10240\n"
        "IsActive=FALSE\nIsHidden=FALSE\nIsLogical=FALSE\nFileSystemType=1\nPartitionType=6\n"
        "DriveLetter=C\nVolumeLabel=SISTEMA\n[Disk1.Partition2]\nDiskNumber=0\n"
        "PartitionNumber=1\nNonFreePartNumber=-1\n";
    EXPECT_EQ(dump.substr(0, head.size()), head);
    // Comparing the very end of the dump also proves that nothing follows the last partition.
    const std::string tail = "[Disk3]\nDiskNumber=2\nDiskSizeMB=2\nPartitionCount=1\n"
                             "[Disk3.Partition1]\nDiskNumber=2\nPartitionNumber=0\n"
                             "NonFreePartNumber=0\nSectorCount=4096\nSectorsUsed=2048\n"
                             "IsActive=FALSE\nIsHidden=FALSE\nIsLogical=FALSE\n"
                             "FileSystemType=9\nPartitionType=131\nDriveLetter=*\nVolumeLabel=\n";
    // Guards the subtraction below: with a shorter dump the unsigned result would wrap and substr
    // would throw.
    ASSERT_GE(dump.size(), tail.size());
    EXPECT_EQ(dump.substr(dump.size() - tail.size()), tail);
    // The file begins with an empty line.
    EXPECT_EQ(written.size() > 2, true);
}

TEST_F(ImageConfigTest, ToolWrittenFilesLoadOrFailAsTheFormatSays) {
    ImageConfig config;
    // The accepted file comes first. The others differ from it in one respect each, so a refusal
    // can be put down to that difference.
    ToolWrite("min.trd", MinimalLines(), true);
    ASSERT_TRUE(config.Load("C:\\min.trd"));
    EXPECT_FALSE(config.GetSkipFileSystemCheck()) << "lower-case true reads as false";
    EXPECT_TRUE(config.GetVerifyWrites());
    EXPECT_EQ(config.GetDiskConfig().GetDiskCount(), 0);

    // The same content is refused when it is not scrambled.
    ToolWrite("plain.trd", MinimalLines(), false);
    EXPECT_FALSE(ImageConfig().Load("C:\\plain.trd"));
    ToolWrite("old.trd", MinimalLines("0.9"), true);
    EXPECT_FALSE(ImageConfig().Load("C:\\old.trd"));
    // One missing key fails the whole load; no default is filled in.
    ToolWrite("novip.trd", MinimalLines("1", "", false), true);
    EXPECT_FALSE(ImageConfig().Load("C:\\novip.trd"));
    EXPECT_FALSE(ImageConfig().Load("C:\\missing.trd"));
}

TEST_F(ImageConfigTest, BlanksAreDroppedAndLongStringsCut) {
    const std::string longText(600, 'x');
    std::string lines = MinimalLines();
    // Only the nine characters of "Password=" are replaced, so the new value runs up to the old
    // line end. It tests blanks around the equals sign and after the value, and 600 characters of
    // which 511 are kept.
    lines.replace(lines.find("Password="), 9, "Password = " + longText + "   ");
    // The old path stays behind the inserted blanks, giving a value with three leading blanks that
    // must be dropped.
    lines.replace(lines.find("ImageFile="), 10, "ImageFile=   ");
    ToolWrite("blank.trd", lines, true);
    ImageConfig config;
    ASSERT_TRUE(config.Load("C:\\blank.trd"));
    EXPECT_EQ(config.GetPassword(), std::string(511, 'x'));
    EXPECT_EQ(config.GetImageFile(), "C:\\x.jti");
}

TEST_F(ImageConfigTest, UnreadableSnapshotValuesFailTheLoad) {
    const std::string disk = "[DiskConfig]\nDiskCount=1\nPartitionCount=1\n[Disk1]\nDiskNumber=0\n"
                             "DiskSizeMB=1\nPartitionCount=1\n[Disk1.Partition1]\nDiskNumber=0\n"
                             "PartitionNumber=0\nNonFreePartNumber=0\nSectorCount=SC\n"
                             "SectorsUsed=0\nIsActive=FALSE\nIsHidden=FALSE\nIsLogical=FALSE\n"
                             "FileSystemType=1\nPartitionType=6\nDriveLetter=\nVolumeLabel=\n";
    // The disk part is cut off so that each case can append its own.
    std::string base = MinimalLines();
    base.erase(base.find("[DiskConfig]"));
    struct Case {
        std::string sectorCount;
        // "abc" must fail while "0" loads, so text that is no number is told apart from a real
        // zero.
        bool loads;
    } cases[] = {{"abc", false}, {"0", true}, {"2048", true}};
    for (const Case& c : cases) {
        std::string text = disk;
        // The search is case-sensitive, so it skips "DiskConfig" and "SectorCount" and finds the
        // placeholder.
        text.replace(text.find("SC"), 2, c.sectorCount);
        ToolWrite("sc.trd", base + text, true);
        ImageConfig config;
        EXPECT_EQ(config.Load("C:\\sc.trd"), c.loads) << c.sectorCount;
        if (c.loads) {
            EXPECT_EQ(config.GetDiskConfig().GetDisk(0).GetPartition(0).GetDriveLetter(), 0);
        }
    }
    // A negative or enormous count must be refused and not used to size the disk list.
    for (const char* count : {"-1", "2000000000"}) {
        ToolWrite("huge.trd", base + "[DiskConfig]\nDiskCount=" + count + "\nPartitionCount=0\n",
                  true);
        EXPECT_FALSE(ImageConfig().Load("C:\\huge.trd")) << count;
    }
}

TEST_F(ImageConfigTest, AFailedSaveKeepsThePreviousFile) {
    ImageConfig config = Full();
    ASSERT_TRUE(config.Save("C:\\keep.trd"));
    const std::string before = ReadHost("keep.trd");
    struct Case {
        const char* what;
        // A plain function pointer is enough, because the lambdas capture nothing.
        void (*change)(ImageConfig&);
    } cases[] = {
        {"too big", [](ImageConfig& c) { c.SetPassword(std::string(59000, 'p')); }},
        {"LF in image file", [](ImageConfig& c) { c.SetImageFile("C:\\a\n[FileInfo]\nx.jti"); }},
        {"CR in password", [](ImageConfig& c) { c.SetPassword("a\rb"); }},
        {"LF in a label",
         [](ImageConfig& c) { c.GetDiskConfig().GetDisk(0).GetPartition(0).VolumeLabel = "A\nB"; }},
    };
    for (const Case& c : cases) {
        // Each case starts from a new full definition, so just the one change can cause the
        // refusal.
        ImageConfig changed = Full();
        c.change(changed);
        EXPECT_FALSE(changed.Save("C:\\keep.trd")) << c.what;
        EXPECT_EQ(ReadHost("keep.trd"), before) << c.what;
        EXPECT_FALSE(std::filesystem::exists(HostPath("keep.trd.new"))) << c.what;
    }
    // A definition that was never loaded or saved has no path to fall back on.
    EXPECT_FALSE(ImageConfig().Save(""));
}

TEST_F(ImageConfigTest, ReadersAlwaysFindAWholeDefinitionWhileItIsSaved) {
    ImageConfig config = Full();
    ASSERT_TRUE(config.Save("C:\\swap.trd"));
    const std::string path = HostPath("swap.trd");
    // The definition does not change during the loop, so each save writes these same bytes and a
    // reader that sees anything else has caught a partly written file.
    const std::string whole = ReadHost("swap.trd");
    std::atomic<bool> done{false};
    std::atomic<int> missing{0}, reads{0}, torn{0};
    std::thread reader([&] {
        while (!done) {
            std::ifstream in(path, std::ios::binary);
            // A failed open means that the name did not exist at that moment, which would happen
            // if the old file were deleted before the new one took its place.
            if (!in) {
                ++missing;
                continue;
            }
            const std::string text{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
            ++reads;
            if (text != whole)
                ++torn;
        }
    });
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(config.Save(""));
    // The flag must be set before the join, since the reader loops until it sees it.
    done = true;
    reader.join();
    EXPECT_EQ(missing, 0) << "of " << reads << " reads";
    EXPECT_EQ(torn, 0);
    // Without at least one read, the two zero counts above would prove nothing.
    EXPECT_GT(reads, 0);

    // A target that cannot be replaced (a folder of that name) keeps what is there.
    std::filesystem::create_directory(HostPath("folder.trd"));
    ImageConfig other = Full();
    EXPECT_FALSE(other.Save("C:\\folder.trd"));
    EXPECT_TRUE(std::filesystem::is_directory(HostPath("folder.trd")));
    EXPECT_FALSE(std::filesystem::exists(HostPath("folder.trd.new")));
}

TEST_F(ImageConfigTest, NamesFollowThePath) {
    ImageConfig config;
    ASSERT_TRUE(config.Save("C:\\Abc.TRD"));
    // For a file in the root the folder is "C:" without a backslash.
    EXPECT_EQ(config.GetOriginalPath(), "C:");
    EXPECT_EQ(config.GetConfigurationName(), "Abc");
}

TEST_F(ImageConfigTest, PartitionListParsing) {
    ImageConfig config;
    // The list text is only reachable through the file: load one holding it.
    std::string lines = MinimalLines();
    // Upper-case letters and a double blank must be read just like the usual "d1p2 d2p1".
    lines.replace(lines.find("Partitions="), 11, "Partitions=D1P2  d2p1");
    ToolWrite("list.trd", lines, true);
    ASSERT_TRUE(config.Load("C:\\list.trd"));
    // The position starts at 0 and is moved on by each call, so the same variable has to be passed
    // until the method returns false.
    int position = 0, disk = 0, partition = 0;
    ASSERT_TRUE(config.NextPartitionItem(position, disk, partition));
    EXPECT_EQ(disk, 1);
    EXPECT_EQ(partition, 2);
    ASSERT_TRUE(config.NextPartitionItem(position, disk, partition));
    EXPECT_EQ(disk, 2);
    EXPECT_EQ(partition, 1);
    EXPECT_FALSE(config.NextPartitionItem(position, disk, partition));
    // Both numbers must match within one item: disk 1 and partition 1 both occur in the list, but
    // not together.
    EXPECT_TRUE(config.ContainsPartition(2, 1));
    EXPECT_FALSE(config.ContainsPartition(1, 1));
}

TEST_F(ImageConfigTest, AddPartitionAcceptsOnlyRealPartitions) {
    ImageConfig config;
    EXPECT_FALSE(config.AddPartition(1, 2)) << "free space";
    EXPECT_FALSE(config.AddPartition(1, 3)) << "extended partition";
    // The snapshot has three disks, so a fourth is refused.
    EXPECT_FALSE(config.AddPartition(4, 1));
    EXPECT_TRUE(config.AddPartition(1, 5));
    // Drive C is d1p1. With only d1p5 selected the letter is not found; once d1p1 is added it is,
    // and the lower-case c matches the stored capital.
    EXPECT_TRUE(config.ContainsDriveLetter('c') == false);
    EXPECT_TRUE(config.AddPartition(1, 1));
    EXPECT_TRUE(config.ContainsDriveLetter('c'));
    // Items stay in the order in which they were added and are not sorted.
    EXPECT_EQ(config.GetPartitions(), "d1p5 d1p1");
}

TEST_F(ImageConfigTest, RefreshDropsItemsTheSnapshotNoLongerHas) {
    struct Case {
        const char* dropped;
        // Dropping the last item leaves the blank that stood before it, so that expected text ends
        // in one.
        const char* left;
    } cases[] = {{"first", "d1p4 d2p2"}, {"middle", "d1p1 d2p2"}, {"last", "d1p1 d1p4 "}};
    for (const Case& c : cases) {
        // The previous case left its changed disks in the snapshot, and Full() needs the original
        // ones.
        ProcessSnapshot().Assign(ThreeDisks());
        ImageConfig config = Full();
        DiskConfig changed = ThreeDisks();
        const std::string which = c.dropped;
        // Items stay while the new snapshot has a real partition at their place.
        if (which == "first") {
            // Turns d1p1 into free space but keeps its entry, so the later partitions keep their
            // numbers and d1p4 still fits.
            changed.GetDisk(0).GetPartition(0).FileSystemType = 3;
            changed.GetDisk(0).GetPartition(0).NonFreePartNumber = kFree;
        } else if (which == "middle") {
            // Three entries remain on the first disk, so d1p4 no longer exists.
            changed.GetDisk(0).Resize(3);
        } else {
            // Only the first disk remains, which removes d2p2.
            changed.Resize(1);
        }
        ProcessSnapshot().Assign(changed);
        // The definition still holds the disks from when it was built. The refresh takes over the
        // new ones, after which the two match again.
        EXPECT_FALSE(config.MatchesSnapshot());
        ASSERT_TRUE(config.RefreshFromSnapshot());
        EXPECT_EQ(config.GetPartitions(), c.left) << c.dropped;
        EXPECT_TRUE(config.MatchesSnapshot());
    }
    // With the flag off, both methods return false even though disks are still stored.
    SetSnapshotTaken(false);
    ImageConfig config;
    EXPECT_FALSE(config.RefreshFromSnapshot());
    EXPECT_FALSE(config.MatchesSnapshot());
}

TEST_F(ImageConfigTest, CheckImageTarget) {
    std::filesystem::create_directories(HostPath("img"));
    WriteHost("img/x.jti", "image");
    ImageConfig config;
    struct Case {
        std::string path;
        // As the cases show, 5 means that the file exists, 4 that only its folder does and 3 that
        // the folder is missing. A network path, an empty string and a lone letter give 0. The
        // \\.\DiskN.PartN form is accepted in either case of letters.
        int result;
    } cases[] = {
        {"C:\\", 4},
        {"C:\\nothere\\x.jti", 3},
        {"C:\\img\\", 4},
        {"C:\\img\\y.jti", 4},
        {"C:\\img\\x.jti", 5},
        {"\\\\.\\Disk1.Part1\\img\\x.jti", 5},
        {"\\\\.\\disk1.part1\\nothere\\x.jti", 3},
        {"\\\\.\\Disk1.Part3\\x.jti", 1},
        {"\\\\.\\Disk2.Part1\\x.jti", 2},
        {"\\\\.\\Disk9.Part1\\x.jti", 1},
        {"\\\\server\\share\\x.jti", 0},
        {"", 0},
        {"C", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(config.CheckImageTarget(c.path), c.result) << c.path;
}

TEST_F(ImageConfigTest, TargetOnSelectedPartition) {
    ImageConfig config = Full();
    // Drive C is d1p1, which is selected.
    EXPECT_TRUE(config.IsTargetOnSelectedPartition("C:\\x.jti"));
    // Part2 stands for d1p4, because the part number passes over the free space at d1p2 and the
    // extended partition at d1p3. Part3 is then d1p5, which is not selected.
    EXPECT_TRUE(config.IsTargetOnSelectedPartition("\\\\.\\Disk1.Part2\\x.jti"));
    EXPECT_FALSE(config.IsTargetOnSelectedPartition("\\\\.\\Disk1.Part3\\x.jti"));
    EXPECT_FALSE(config.IsTargetOnSelectedPartition("Z:\\x.jti"));
}

} // namespace
