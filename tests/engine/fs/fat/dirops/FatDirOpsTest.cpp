// The FAT directory operations over volumes made by mkfs.fat with trees put in by mtools:
// lookups and listings against what mdir shows, an operation script checked by fsck.fat and
// mtools after every step, the names and entries that creation writes, and the refusals.

#include "engine/fs/DirList.h"
#include "engine/fs/fat/FatDirBlocks.h"
#include "engine/fs/fat/FatDirEntry.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/fs/fat/FatShortName.h"
#include "tests/engine/fs/fat/dirops/DirOpsVolume.h"

#include <gtest/gtest.h>

namespace {

using dirops::Listed;
using DirOps = dirops::DirOpsVolume;

// Gives file content that shows misplaced data. Byte i is 'A' + (i * 7 + seed) % 26, so seed 1
// starts "BIP" and the text repeats after 26 bytes. As 512 is no multiple of 26, neighbouring
// sectors differ, and a swapped or doubled sector fails the comparison. Another seed shifts the
// letters, which tells files apart.
std::string Pattern(std::size_t size, int seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        s[i] = static_cast<char>('A' + (i * 7 + seed) % 26);
    }
    return s;
}

// Flattens a listing into Listed records without the dot entries. The engine's answer goes out
// through result instead of being asserted here, so that a test can also list a folder that does
// not exist and check the refusal.
std::vector<Listed> List(FAT_FILESYSTEM* fs, const char* path, std::uint32_t* result) {
    DIRLIST list;
    // Must come before the listing: a list that is not detailed reports 0 for the sizes, and the
    // size comparisons of the callers would fail.
    list.SetDetailed(true);
    *result = fs->GetDirListEx(&list, path, nullptr, nullptr, 0);
    std::vector<Listed> out;
    for (std::uint32_t i = 0; i < list.GetCount(); ++i) {
        char shortName[16], longName[300];
        std::uint32_t attributes = 0, size[2] = {};
        EXPECT_EQ(list.GetEntryWithLongName(i, shortName, sizeof shortName, longName,
                                            sizeof longName, &attributes, size),
                  0u);
        if (std::string(longName) != "." && std::string(longName) != "..") {
            out.push_back({shortName, longName, attributes, size[0]});
        }
    }
    return out;
}

// Names as mdir -b shows them: the long name (else the 8.3 one), folders with a '/'.
std::vector<std::string> Shown(const std::vector<Listed>& listed) {
    std::vector<std::string> names;
    for (const Listed& l : listed) {
        names.push_back(l.longName + ((l.attributes & 0x10) ? "/" : ""));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Sorts again after the change of case, because the order can change with it: "a" sorts behind "B"
// by byte value, but "A" sorts before it.
std::vector<std::string> Upper(std::vector<std::string> names) {
    for (std::string& n : names) {
        std::transform(n.begin(), n.end(), n.begin(), ::toupper);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// An entry with no separate short name carries its 8.3 name in longName, so that one stands in.
// The result compares directly with MdirShortNames.
std::vector<std::string> ShortNames(const std::vector<Listed>& listed) {
    std::vector<std::string> names;
    for (const Listed& l : listed) {
        names.push_back(l.shortName.empty() ? l.longName : l.shortName);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The answer of one LookupPath call: the status, where the entry lies, and a copy of its 32 bytes.
struct Place {
    std::uint32_t result, dir, cluster, sector, index;
    std::vector<std::uint8_t> entry;
    // Compares status and position but not the entry bytes: two spellings of a name are equal when
    // they lead to the same slot.
    bool operator==(const Place& o) const {
        return result == o.result && dir == o.dir && cluster == o.cluster && sector == o.sector &&
               index == o.index;
    }
};

// LookupPath fills the one-sector buffer with the sector that holds the entry, and index counts
// entries inside that sector, so index 3 means bytes 96 to 127. When the lookup fails, entry stays
// empty; callers must check result before they read from it.
Place Lookup(FAT_FILESYSTEM* fs, const std::u16string& path, std::uint32_t flags = 0) {
    std::vector<std::uint8_t> sector(fs->GetBpb()->GetBytesPerSector());
    Place p{};
    p.result =
        fs->LookupPath(path.c_str(), sector.data(), flags, &p.dir, &p.cluster, &p.sector, &p.index);
    if (p.result == 0) {
        p.entry.assign(sector.begin() + p.index * 32, sector.begin() + p.index * 32 + 32);
    }
    return p;
}

// Widens char by char, which is a right conversion for ASCII only. The names in these tests keep
// to that.
std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// Mixes the cases that names and sizes can bring: long names at several depths, a lower-case name
// that fits 8.3, plain 8.3 names, a folder with nothing in it (the path that ends in '/'), and
// files of 1 to 20000 bytes.
const jtfix::FileSet kTree = {
    {"Program Files/Long Folder Name/Deep file name.txt", "deep"},
    {"Program Files/readme.txt", "r"},
    {"Program Files/Long Folder Name/Another one with a long name.doc", Pattern(5000, 1)},
    {"SHORT/A.TXT", "a"},
    {"SHORT/EMPTY/", ""},
    {"C.TXT", "ccc"},
    {"Mixed Case.Dat", Pattern(20000, 2)},
};

// For each FAT width, compares listings with mdir, then feeds the listed names back into lookups,
// so that listing and lookup are checked against each other as well as against mtools.
TEST_F(DirOps, LooksUpAndListsTreesAsMtoolsSeesThem) {
    for (int bits : {12, 16, 32}) {
        SCOPED_TRACE(bits);
        // The fixture holds one volume at a time, so the one of the previous round is closed
        // before Build makes the next. In the first round no file system is open yet, and TearDown
        // passes over the null fs_.
        TearDown();
        Build(bits, kTree);
        for (const std::string folder :
             {"/", "/Program Files", "/Program Files/Long Folder Name", "/SHORT", "/SHORT/EMPTY"}) {
            SCOPED_TRACE(folder);
            // mtools wants '/' and the engine '\': "/SHORT/EMPTY" becomes "\SHORT\EMPTY", and the
            // root becomes a single backslash.
            std::string path = folder == "/" ? "\\" : folder;
            std::replace(path.begin(), path.end(), '/', '\\');
            std::uint32_t result = 1;
            auto listed = List(fs_, path.c_str(), &result);
            ASSERT_EQ(result, 0u);
            // Names without a long name show in their 8.3 form here; mdir follows the case
            // flags of byte 12 that mtools writes for names such as readme.txt.
            EXPECT_EQ(Upper(Shown(listed)), Upper(Mdir(folder)));
            // Only the mdir side is put in upper case: the engine has to deliver its 8.3 names in
            // upper case by itself.
            EXPECT_EQ(ShortNames(listed), Upper(MdirShortNames(folder)));
            // Every entry is found by its long and by its 8.3 name, in any case, at one place.
            std::string prefix = path == "\\" ? "" : path.substr(1) + "\\";
            for (const Listed& l : listed) {
                Place byLong = Lookup(fs_, Wide(prefix + l.longName));
                ASSERT_EQ(byLong.result, 0u) << l.longName;
                // Bytes 28 to 31 of a directory entry hold the file size, so this ties the entry
                // found by lookup to the size that the listing gave.
                EXPECT_EQ(fat::Get32(byLong.entry.data() + 28), l.size);
                std::string upper = l.longName;
                std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
                EXPECT_EQ(Lookup(fs_, Wide(prefix + upper)), byLong) << upper;
                // With no separate short name, longName was already the 8.3 name and has just been
                // looked up.
                if (!l.shortName.empty()) {
                    EXPECT_EQ(Lookup(fs_, Wide(prefix + l.shortName)), byLong) << l.shortName;
                }
            }
        }
        // A leading backslash and, below, a drive letter are accepted in front of the path, and
        // the case of each part is ignored.
        Place deep = Lookup(fs_, u"\\program files\\LONG FOLDER NAME\\deep FILE name.TXT");
        ASSERT_EQ(deep.result, 0u);
        EXPECT_EQ(fat::Get32(deep.entry.data() + 28), 4u);
        EXPECT_EQ(Lookup(fs_, u"C:\\SHORT\\A.TXT").result, 0u);
        // A file on the way, a file where a folder is wanted, and names that are not there.
        EXPECT_EQ(Lookup(fs_, u"C.TXT\\X").result, FAT_FILESYSTEM::kNotFound);
        // The flag 0x10 is the directory attribute and asks for a folder, so the existing file
        // A.TXT does not count.
        EXPECT_EQ(Lookup(fs_, u"SHORT\\A.TXT", 0x10).result, FAT_FILESYSTEM::kNotFound);
        // "Long Folder" is only the beginning of "Long Folder Name"; a name has to match in full.
        EXPECT_EQ(Lookup(fs_, u"Program Files\\Long Folder").result, FAT_FILESYSTEM::kNotFound);
        EXPECT_EQ(Lookup(fs_, u"SHORT\\EMPTY\\..\\A.TXT").result, 0u);
        std::uint32_t result = 0;
        List(fs_, "\\Nowhere", &result);
        EXPECT_EQ(result, FAT_FILESYSTEM::kNotFound);
        EXPECT_EQ(Fsck(), "");
    }
}

// Lists the same folder by 8.3 and by long names, then the root with details, and last a directory
// that stays open between two listings.
TEST_F(DirOps, ListingNamesAndDetails) {
    Build(16, kTree);
    DIRLIST plain;
    ASSERT_EQ(fs_->ListDirectory(&plain, "\\Program Files", 0), 0u);
    DIRLIST longNames;
    ASSERT_EQ(fs_->ListDirectory(&longNames, "Program Files", 1), 0u);
    ASSERT_EQ(plain.GetCount(), longNames.GetCount());
    std::vector<std::string> a, b;
    for (std::uint32_t i = 0; i < plain.GetCount(); ++i) {
        char name[300];
        // Starts with values other than the expected ones, so that the checks below prove that
        // GetEntry wrote the size and the offset.
        std::uint32_t attributes = 0, size[2] = {9, 9}, offset = 0;
        ASSERT_EQ(
            plain.GetEntry(i, name, sizeof name, &attributes, size, nullptr, nullptr, &offset), 0u);
        EXPECT_EQ(size[0], 0u); // not detailed
        // Without details there is no entry offset, and all bits set says so; 0 could be a real
        // offset.
        EXPECT_EQ(offset, 0xFFFFFFFFu);
        a.push_back(name);
        ASSERT_EQ(longNames.GetEntry(i, name, sizeof name, &attributes), 0u);
        b.push_back(name);
    }
    EXPECT_EQ(a[0], ".");
    EXPECT_EQ(a[1], "..");
    // readme.txt shows as README.TXT in both lists: mtools stored it as an 8.3 name with case
    // flags and no long-name entry, and the listing does not apply those flags.
    EXPECT_NE(std::find(a.begin(), a.end(), "README.TXT"), a.end());
    EXPECT_NE(std::find(b.begin(), b.end(), "README.TXT"), b.end());
    EXPECT_NE(std::find(b.begin(), b.end(), "Long Folder Name"), b.end());

    DIRLIST detailed;
    detailed.SetDetailed(true);
    ASSERT_EQ(fs_->ListDirectory(&detailed, "\\", 1), 0u);
    bool seen = false;
    for (std::uint32_t i = 0; i < detailed.GetCount(); ++i) {
        char name[300];
        std::uint32_t attributes = 0, size[2] = {}, offset = 0;
        DIR_DATE date{};
        DIR_TIME time{};
        ASSERT_EQ(detailed.GetEntry(i, name, sizeof name, &attributes, size, &date, &time, &offset),
                  0u);
        // Entries are 32 bytes long, so an entry's offset is a multiple of 32.
        EXPECT_EQ(offset % 32, 0u);
        if (std::string(name) == "Mixed Case.Dat") {
            seen = true;
            EXPECT_EQ(size[0], 20000u);
            EXPECT_GE(date.year, 40);
            EXPECT_TRUE(date.month >= 1 && date.month <= 12);
        }
    }
    EXPECT_TRUE(seen);
    // A directory kept open by the listing is listed again from its start.
    DIRLIST first;
    // The fourth argument asks for the opened directory back, and the caller then owns it. Passed
    // as the third argument it takes the place of the path, which is why the second listing can
    // give an empty one. It is deleted here, while the file system is still open.
    FAT_OPEN_FILE* dir = nullptr;
    ASSERT_EQ(fs_->GetDirListEx(&first, "SHORT", nullptr, &dir, 0), 0u);
    ASSERT_NE(dir, nullptr);
    DIRLIST again;
    EXPECT_EQ(fs_->GetDirListEx(&again, "", dir, nullptr, 0), 0u);
    EXPECT_EQ(again.GetCount(), first.GetCount());
    delete dir;
    EXPECT_EQ(fs_->ListDirectory(nullptr, "\\", 0), 4u);
}

// Runs one chain of changes on each FAT width and lets fsck.fat judge the volume after each step,
// then has mtools read back the resulting tree and the file contents.
TEST_F(DirOps, OperationScriptKeepsVolumesCleanAndAsMtoolsExpects) {
    const std::string report = Pattern(7000, 3);
    const std::string inner = Pattern(3000, 4);
    for (int bits : {12, 16, 32}) {
        SCOPED_TRACE(bits);
        TearDown();
        jtfix::FatOptions options;
        // Small clusters, so that files and folders take several.
        options.sectorsPerCluster = bits == 16 ? 2 : bits == 32 ? 1 : 0;
        // The 7000-byte report takes 7 clusters of 1024 bytes on FAT16 and 14 of 512 bytes on
        // FAT32. For FAT12 the 0 above makes Build choose 64 sectors. FAT16 allows fewer than
        // 65525 clusters, so its small clusters go with a smaller disk.
        Build(
            bits,
            {{"Docs/Old report.txt", report}, {"Docs/Sub/inner.bin", inner}, {"keep.txt", "keep"}},
            options, bits == 16 ? 5 : 12);
        struct Step {
            const char* what;
            std::function<std::uint32_t()> run;
        };
        // The order matters, as each step works on what the earlier ones left. The copy needs the
        // report before it is renamed away, and Docs can be removed only after both the report and
        // Sub have moved out of it.
        const std::vector<Step> steps = {
            {"mkdir", [&] { return fs_->FileCreate("New Folder", 0x10); }},
            {"create",
             [&] { return fs_->FileCreate("New Folder\\Empty file with a long name.txt", 0x20); }},
            {"copy",
             [&] {
                 return fs_->FileCopy("Docs\\Old report.txt", "\\New Folder\\Copied report.txt", 0);
             }},
            {"rename into the root",
             [&] { return fs_->FileRename("Docs\\Old report.txt", "Renamed report.txt", 0); }},
            {"move a folder",
             [&] { return fs_->FileRename("Docs\\Sub", "New Folder\\Moved Sub", 0); }},
            {"delete", [&] { return fs_->FileDelete("keep.txt", 0); }},
            {"rmdir", [&] { return fs_->FileDelete("Docs", 0x10); }},
            {"mkdir in a moved folder",
             [&] { return fs_->FileCreate("New Folder\\Moved Sub\\x", 0x10); }},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            // Both checks stop the test at once, so that a later step does not run on a volume
            // that an earlier one has spoilt, and the trace names the step at fault.
            ASSERT_EQ(step.run(), 0u);
            ASSERT_EQ(Fsck(), "");
        }
        EXPECT_EQ(Mdir("/"), (std::vector<std::string>{"New Folder/", "Renamed report.txt"}));
        EXPECT_EQ(Mdir("/New Folder"),
                  (std::vector<std::string>{"Copied report.txt", "Empty file with a long name.txt",
                                            "Moved Sub/"}));
        EXPECT_EQ(Mdir("/New Folder/Moved Sub"), (std::vector<std::string>{"inner.bin", "x/"}));
        // fsck.fat checks the structure but not the contents, so the bytes are compared here: the
        // renamed file, its copy, and the file that moved along inside its folder.
        EXPECT_EQ(jtfix::FatRead(where_, "/Renamed report.txt"), report);
        EXPECT_EQ(jtfix::FatRead(where_, "/New Folder/Copied report.txt"), report);
        EXPECT_EQ(jtfix::FatRead(where_, "/New Folder/Moved Sub/inner.bin"), inner);
        EXPECT_EQ(jtfix::FatRead(where_, "/New Folder/Empty file with a long name.txt"), "");
        // The moved folder's ".." names its new parent.
        Place moved = Lookup(fs_, u"New Folder\\Moved Sub\\..", 0x10);
        Place parent = Lookup(fs_, u"New Folder", 0x10);
        ASSERT_EQ(moved.result, 0u);
        ASSERT_EQ(parent.result, 0u);
        // Offset 26 holds the low 16 bits of an entry's start cluster; the comparison covers that
        // half only.
        EXPECT_EQ(fat::Get16(moved.entry.data() + 26), fat::Get16(parent.entry.data() + 26));
    }
}

// Reads the raw directory sectors after FileCreate to check the long-name entries, checksum, date
// and numbered 8.3 names that it wrote, and then the dot entries of a new folder.
TEST_F(DirOps, CreatedEntriesAndTheirNames) {
    Build(16, {{"keep.txt", "k"}});
    FAT_BPB_INFO* bpb = fs_->GetBpb();
    ASSERT_EQ(fs_->FileCreate("readme.txt", 0x20), 0u);
    ASSERT_EQ(fs_->FileCreate("PLAIN.TXT", 0x20), 0u);
    ASSERT_EQ(fs_->FileCreate("My Document.txt", 0x20), 0u);
    ASSERT_EQ(fs_->FileCreate("My Documents.txt", 0x20), 0u);
    auto root = fattest::ReadSectors(where_, bpb->FirstRootSect(), bpb->GetRootDirSectors());
    // Finds an entry by its stored 11-byte name, 8 and 3 characters padded with spaces and no dot,
    // and returns its slot number in the root, or -1 if there is none.
    auto at = [&](const char* field) -> int {
        for (std::size_t i = 0; i + 32 <= root.size(); i += 32) {
            if (std::memcmp(root.data() + i, field, 11) == 0) {
                return static_cast<int>(i / 32);
            }
        }
        return -1;
    };
    int readme = at("README  TXT");
    int plain = at("PLAIN   TXT");
    // Slot 0 is refused along with -1, because the checks below read the slot in front of the
    // entry.
    ASSERT_GT(readme, 0);
    ASSERT_GT(plain, 0);
    // One long-name entry for readme.txt (its case changed), none for PLAIN.TXT.
    const std::uint8_t* lfn = root.data() + (readme - 1) * 32;
    // 0x41 is part number 1 with the flag 0x40 of the last part: a name of up to 13 characters
    // fits in one part, which is both first and last.
    EXPECT_EQ(lfn[0], 0x41);
    EXPECT_EQ(lfn[11], 0x0F);
    // The checksum of the 8.3 name ties the long-name part to its entry; with another value,
    // readers treat the part as belonging to nothing.
    EXPECT_EQ(lfn[13], fatLfnChecksum(root.data() + readme * 32));
    // A long-name part in the slot before is allowed only if it is deleted (0xE5), since such a
    // part belongs to no file.
    EXPECT_EQ(root[(plain - 1) * 32 + 11] == 0x0F && root[(plain - 1) * 32] != 0xE5, false);
    EXPECT_EQ(root[readme * 32 + 11], 0x20);
    EXPECT_NE(fat::Get16(root.data() + readme * 32 + 24), 0u); // write date stamped
    auto shorts = MdirShortNames("/");
    // Both names lose the space and are cut to MYDOCU, so they collide. The first one created gets
    // ~1 and the second ~2.
    EXPECT_NE(std::find(shorts.begin(), shorts.end(), "MYDOCU~1.TXT"), shorts.end());
    EXPECT_NE(std::find(shorts.begin(), shorts.end(), "MYDOCU~2.TXT"), shorts.end());
    // Room for 8 characters, the dot, 3 characters and the terminating zero.
    char shortName[13];
    ASSERT_EQ(fs_->GetShortName("My Documents.txt", shortName), 0u);
    EXPECT_STREQ(shortName, "MYDOCU~2.TXT");
    EXPECT_EQ(Fsck(), "");

    // A folder in the FAT32 root records its parent as cluster 0.
    TearDown();
    Build(32, {});
    ASSERT_EQ(fs_->FileCreate("Top level folder", 0x10), 0u);
    Place top = Lookup(fs_, u"Top level folder");
    ASSERT_EQ(top.result, 0u);
    // The start cluster is split in the entry: the low half at offset 26, the high half at 20.
    // High 1 and low 5 make 0x10005, cluster 65541.
    std::uint32_t cluster = fat::Get16(top.entry.data() + 26) |
                            (std::uint32_t{fat::Get16(top.entry.data() + 20)} << 16);
    auto first = fattest::ReadSectors(where_, fs_->GetBpb()->ClusterToSector(cluster), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(first.data()), 11), ".          ");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(first.data()) + 32, 11), "..         ");
    EXPECT_EQ(fat::Get16(first.data() + 26), cluster & 0xFFFF);
    EXPECT_EQ(fat::Get16(first.data() + 32 + 26), 0u);
    EXPECT_EQ(fat::Get16(first.data() + 32 + 20), 0u);
    EXPECT_EQ(Fsck(), "");
}

// Checks the status of each refusal and, with fsck.fat, that a refused operation leaves nothing
// half done. It goes from bad or taken names to a volume with no free clusters and then to a full
// root.
TEST_F(DirOps, RefusalsLeaveTheVolumeClean) {
    jtfix::FatOptions options;
    options.extraArgs = {"-r", "16"}; // one sector of root entries
    Build(16, {{"keep.txt", "k"}, {"Folder/inside.txt", "i"}}, options);
    struct Case {
        const char* path;
        std::uint8_t attributes;
        std::uint32_t result;
    };
    // Existing names are matched without regard to case and whatever kind of entry is asked for.
    // The dot entries of a folder count as existing, and a file used as a parent gives the same
    // answer as a missing folder.
    const Case cases[] = {
        {"keep.txt", 0x20, FAT_FILESYSTEM::kPathExists},
        {"KEEP.TXT", 0x20, FAT_FILESYSTEM::kPathExists},
        {"folder", 0x10, FAT_FILESYSTEM::kPathExists},
        {"Folder\\INSIDE.TXT", 0x20, FAT_FILESYSTEM::kPathExists},
        {"a*b.txt", 0x20, FAT_FILESYSTEM::kInvalidName},
        {"what?", 0x20, FAT_FILESYSTEM::kInvalidName},
        {"x<y", 0x10, FAT_FILESYSTEM::kInvalidName},
        {"Folder\\..", 0x10, FAT_FILESYSTEM::kPathExists},
        {"Folder\\.", 0x20, FAT_FILESYSTEM::kPathExists},
        {"...", 0x20, FAT_FILESYSTEM::kInvalidName},
        {"Missing\\file.txt", 0x20, FAT_FILESYSTEM::kNotFound},
        {"keep.txt\\file.txt", 0x20, FAT_FILESYSTEM::kNotFound},
        {"", 0x20, 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fs_->FileCreate(c.path, c.attributes), c.result) << c.path;
    }
    // One character more than the 255 that a long name may have.
    EXPECT_EQ(fs_->FileCreate(std::string(256, 'n').c_str(), 0x20), FAT_FILESYSTEM::kInvalidName);
    EXPECT_EQ(fs_->FileCreate(static_cast<const char*>(nullptr), 0x20), 6u);
    EXPECT_EQ(fs_->FileRename("keep.txt", "Folder", 0), FAT_FILESYSTEM::kPathExists);
    EXPECT_EQ(fs_->FileCopy("keep.txt", "folder\\Inside.txt", 0), FAT_FILESYSTEM::kPathExists);
    EXPECT_EQ(jtfix::FatRead(where_, "/Folder/inside.txt"), "i");
    EXPECT_EQ(fs_->FileDelete("nothing.txt", 0), FAT_FILESYSTEM::kNotFound);
    ASSERT_EQ(Fsck(), "");

    // No free cluster: a folder or a copy cannot be made, and no copy is left behind.
    FAT_BPB_INFO* bpb = fs_->GetBpb();
    // Cluster numbers start at 2, so this range takes in the whole data area. The same range has
    // to be given back below, before the volume is used further.
    bpb->ReserveClusters(2, bpb->GetLastCluster());
    EXPECT_EQ(fs_->FileCreate("Folder\\New", 0x10), FAT_FILESYSTEM::kNoDiskSpace);
    EXPECT_EQ(fs_->FileCopy("keep.txt", "Folder\\copy.txt", 0), FAT_FILESYSTEM::kNoDiskSpace);
    // The failed copy must not leave a directory entry without its data.
    EXPECT_EQ(Lookup(fs_, u"Folder\\copy.txt").result, FAT_FILESYSTEM::kNotFound);
    bpb->FreeReservedClusters(2, bpb->GetLastCluster());
    ASSERT_EQ(Fsck(), "");

    // The fixed root fills up; a folder grows instead.
    auto root = fattest::ReadSectors(where_, bpb->FirstRootSect(), bpb->GetRootDirSectors());
    std::uint32_t free = 0;
    for (std::size_t i = 0; i < root.size(); i += 32) {
        // A first byte of 0 marks a slot not used so far and 0xE5 a deleted one; both can take a
        // new entry.
        free += root[i] == 0 || root[i] == 0xE5;
    }
    ASSERT_GT(free, 5u);
    std::uint32_t made = 0, result = 0;
    // F0, F1 and so on are plain 8.3 names and take one slot each, so the number made must equal
    // the number of free slots. The bound of 600 ends the loop even if the root would not fill up.
    for (int i = 0; i < 600 && result == 0; ++i) {
        result = fs_->FileCreate(("F" + std::to_string(i)).c_str(), 0x20);
        made += result == 0;
    }
    EXPECT_EQ(result, FAT_FILESYSTEM::kRootFull);
    EXPECT_EQ(made, free);
    EXPECT_EQ(fs_->FileCreate("Folder\\more", 0x20), 0u);
    EXPECT_EQ(Fsck(), "");
    // The 2 are keep.txt and Folder, which Build put in the root.
    EXPECT_EQ(Mdir("/").size(), 2u + made);
}

// Fills a folder over many clusters, then addresses its entries by their number along the cluster
// chain, up to and beyond the end of that chain.
TEST_F(DirOps, FoldersGrowAndEntriesAreReachedByIndex) {
    jtfix::FatOptions options;
    options.sectorsPerCluster = 1; // 16 entries a cluster
    Build(16, {{"Grow/", ""}}, options, 5);
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back("Long file name number " + std::to_string(i) + ".txt");
        ASSERT_EQ(fs_->FileCreate(("Grow\\" + names.back()).c_str(), 0x20), 0u) << i;
    }
    ASSERT_EQ(Fsck(), "");
    // Sorted as text, like the result of Mdir: "number 10" comes before "number 2".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(Mdir("/Grow"), names);
    // 2 dot entries, 40 x (3 long-name entries + 1): 162 entries in 11 clusters.
    Place dir = Lookup(fs_, u"Grow");
    const std::uint32_t first = fat::Get16(dir.entry.data() + 26);
    Place last = Lookup(fs_, u"Grow\\Long file name number 39.txt");
    ASSERT_EQ(last.result, 0u);
    // Entries are counted from the folder's start across its clusters. The last file takes 2 + 39
    // * 4 = 158 up to 161, three name parts and then the 8.3 entry, which is slot 1 of the
    // eleventh cluster: 10 * 16 + 1.
    const std::uint32_t index = fs_->GetEntryIndex(first, last.cluster, last.sector, last.index);
    EXPECT_EQ(index, 161u);
    std::uint8_t entries[4 * 32];
    ASSERT_EQ(fs_->ReadDirEntries(first, index - 3, 4, entries), 0u);
    EXPECT_EQ(std::memcmp(entries + 96, last.entry.data(), 32), 0);
    EXPECT_EQ(entries[0], 0x43); // the last part of the long name comes first
    // The last entries of a chain that ends right after them, and one entry too many.
    std::uint8_t tail[2 * 32];
    EXPECT_EQ(fs_->ReadDirEntries(first, 11 * 16 - 2, 2, tail), 0u);
    // The 11 clusters hold entries 0 to 175. Entries 174 and 175 could be read; starting at 175,
    // the second entry would be 176, past the end of the chain.
    EXPECT_EQ(fs_->ReadDirEntries(first, 11 * 16 - 1, 2, tail), FAT_FILESYSTEM::kBrokenChain);
    EXPECT_EQ(fs_->WriteDirEntries(first, 11 * 16, 1, tail), 96u);
    // The volume's last cluster is not part of this folder, so there is no index to give.
    EXPECT_EQ(fs_->GetEntryIndex(first, fs_->GetBpb()->GetLastCluster(), 0, 0),
              FAT_FILESYSTEM::kNoIndex);
    std::vector<std::uint8_t> cluster(512);
    // Data clusters run from 2 to the last cluster; the numbers just outside that range on either
    // side are refused.
    EXPECT_EQ(fs_->ReadCluster(1, cluster.data()), 48u);
    EXPECT_EQ(fs_->ReadCluster(fs_->GetBpb()->GetLastCluster() + 1, cluster.data()), 48u);
    EXPECT_EQ(fs_->ReadCluster(first, cluster.data()), 0u);
    EXPECT_EQ(cluster[0], '.');
    // Deleting takes the long-name entries along.
    ASSERT_EQ(fs_->FileDelete("Grow\\Long file name number 39.txt", 0), 0u);
    ASSERT_EQ(fs_->ReadDirEntries(first, index - 3, 4, entries), 0u);
    for (int k = 0; k < 4; ++k) {
        // These are slots 158 to 161 again. The three name parts must be marked deleted together
        // with the 8.3 entry, or they would stay behind without an owner.
        EXPECT_EQ(entries[k * 32], 0xE5) << k;
    }
    EXPECT_EQ(Fsck(), "");
}

// Changes the 8.3 name under a long name, then tries folder moves that would cut a branch off the
// tree, and ends with a move that is allowed.
TEST_F(DirOps, ShortNamesAndRenamesThatMustNotHappen) {
    Build(32, {{"Long file name.txt", "l"}, {"KEEP.TXT", "k"}, {"Top/Middle/Bottom/f.txt", "f"}});
    ASSERT_EQ(fs_->SetShortName("Long file name.txt", "LFN.TXT"), 0u);
    char shortName[13];
    ASSERT_EQ(fs_->GetShortName("long FILE name.txt", shortName), 0u);
    EXPECT_STREQ(shortName, "LFN.TXT");
    // mdir still pairs the long name with the entry: the checksums follow the new name.
    EXPECT_EQ(Mdir("/"), (std::vector<std::string>{"KEEP.TXT", "Long file name.txt", "Top/"}));
    auto shorts = MdirShortNames("/");
    EXPECT_NE(std::find(shorts.begin(), shorts.end(), "LFN.TXT"), shorts.end());
    // The same name in lower case is the file's own, so it must not be reported as taken. KEEP.TXT
    // below belongs to another file and is.
    EXPECT_EQ(fs_->SetShortName("Long file name.txt", "lfn.txt"), 0u);
    EXPECT_EQ(fs_->SetShortName("Long file name.txt", "KEEP.TXT"), FAT_FILESYSTEM::kPathExists);
    // The base name has 11 characters, and 8.3 allows 8.
    EXPECT_EQ(fs_->SetShortName("Long file name.txt", "TOOLONGNAME.TXT"),
              FAT_FILESYSTEM::kInvalidName);
    EXPECT_EQ(Fsck(), "");

    // A folder moved below itself would loop the tree: refused, and the entry made for the new
    // name is taken back.
    EXPECT_NE(fs_->FileRename("Top", "Top\\Middle\\Bottom\\Top again", 0x10), 0u);
    EXPECT_NE(fs_->FileRename("Top\\Middle", "Top\\Middle\\Inner", 0x10), 0u);
    EXPECT_EQ(Lookup(fs_, u"Top\\Middle\\Bottom\\Top again").result, FAT_FILESYSTEM::kNotFound);
    EXPECT_EQ(Lookup(fs_, u"Top\\Middle\\Inner").result, FAT_FILESYSTEM::kNotFound);
    // The target folder is listed by mtools as well, so an entry left over from the refused move
    // would show even if the engine's lookup missed it.
    EXPECT_EQ(Mdir("/Top/Middle/Bottom"), (std::vector<std::string>{"f.txt"}));
    EXPECT_EQ(Fsck(), "");
    // Moving a folder up is fine.
    ASSERT_EQ(fs_->FileRename("Top\\Middle\\Bottom", "Bottom", 0x10), 0u);
    EXPECT_EQ(jtfix::FatRead(where_, "/Bottom/f.txt"), "f");
    EXPECT_EQ(Fsck(), "");
}

// With the directory blocks loaded, changes to directories collect in them and reach the disk only
// with WriteDirectory. The test looks at the disk before and after that step.
TEST_F(DirOps, OperationsGoToTheDirectoryBlocksWhileTheyAreHeld) {
    for (int bits : {16, 32}) {
        SCOPED_TRACE(bits);
        TearDown();
        jtfix::FatOptions options;
        options.sectorsPerCluster = 1;
        Build(bits, {{"Docs/report.txt", Pattern(3000, 5)}, {"keep.txt", "k"}}, options,
              bits == 16 ? 5 : 12);
        ASSERT_EQ(fs_->LoadDirBlocks(), 0u);
        ASSERT_NE(fs_->GetDirBlocks(), nullptr);
        ASSERT_EQ(fs_->FileCreate("A new folder", 0x10), 0u);
        // Each name takes two long-name parts and an 8.3 entry: 20 * 3 and the 2 dot entries make
        // 62 slots, or 4 clusters of 16. The file moved in next needs 3 more and brings a fifth.
        for (int i = 0; i < 20; ++i) { // grows the new folder by clusters
            ASSERT_EQ(
                fs_->FileCreate(("A new folder\\entry number " + std::to_string(i)).c_str(), 0x20),
                0u);
        }
        ASSERT_EQ(fs_->FileRename("Docs\\report.txt", "A new folder\\Moved report.txt", 0), 0u);
        ASSERT_EQ(fs_->FileDelete("keep.txt", 0), 0u);
        // The directory sectors on disk are as they were; the listing sees the blocks.
        EXPECT_EQ(Mdir("/"), (std::vector<std::string>{"Docs/", "keep.txt"}));
        std::uint32_t result = 1;
        auto listed = List(fs_, "\\A new folder", &result);
        ASSERT_EQ(result, 0u);
        // The 20 created files and the moved report; List leaves out the dot entries.
        EXPECT_EQ(listed.size(), 21u);
        // Has to come before DropDirBlocks, since until now the changed directories exist in the
        // blocks and not on disk.
        ASSERT_EQ(fs_->GetDirBlocks()->WriteDirectory(false, false), 0u);
        fs_->DropDirBlocks();
        EXPECT_EQ(Fsck(), "");
        EXPECT_EQ(Mdir("/"), (std::vector<std::string>{"A new folder/", "Docs/"}));
        EXPECT_EQ(Mdir("/A new folder").size(), 21u);
        EXPECT_EQ(jtfix::FatRead(where_, "/A new folder/Moved report.txt"), Pattern(3000, 5));
    }
}

} // namespace
