// Path lookups over the directory indexes of mkntfs volumes: every name ntfsls lists, in any
// case, gives ntfsls's record number, through index roots and over several index blocks; missing
// components and bad paths give their codes, and crafted index entries 1526 instead of a hang.

#include "engine/fs/DirList.h"
#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/fs/ntfs/NtfsIndex.h"
#include "engine/fs/ntfs/NtfsRunList.h"
#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"
#include "tests/engine/fs/ntfs/NtfsDiskFixture.h"

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>

namespace {

// ntfsls writes UTF-8; the engine's 8-bit names here are code page 1252, which agrees with
// Latin-1 on the letters the tests use.
std::string Latin1(const std::string& utf8) {
    // A Latin-1 letter from 0x80 up takes two UTF-8 bytes, with 0xC2 or 0xC3 as the lead. The
    // lead's low two bits become bits 6 and 7, and the second byte gives the low six. C3 91 gives
    // (3 << 6) | 0x11 = 0xD1.
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // A lead byte that ends the string has no partner to read, so it is copied as it is, as
        // are ASCII and longer sequences.
        if (c >= 0xC2 && c <= 0xC3 && i + 1 < utf8.size())
            out += static_cast<char>(((c & 0x03) << 6) | (utf8[++i] & 0x3F));
        else
            out += static_cast<char>(c);
    }
    return out;
}

// Holds the mkntfs volume the lookups run on. A test calls BuildTree first, then compares the
// engine with what Listing reads through ntfsls, so the expected names and numbers never come from
// the engine itself.
class NtfsLookup : public ntfstest::NtfsVolumeOnDisk {
protected:
    void BuildTree() {
        // The steps run in order: a folder has to exist before something is written into it, and
        // the DOS name can only be given to a file already there. The 2000 numbered names push the
        // index of /Dir out of its record into index blocks, while the small folder Sub has just a
        // few entries.
        jtfix::NtfsOptions options;
        // The second test turns a cluster number into a byte offset by multiplying by 4096, so
        // this size and that factor have to change together.
        options.clusterSize = 4096;
        options.steps = {{"mkdir", "/Dir"},
                         {"many", "/Dir/file_name_number_", "2000", "1", "1"},
                         {"mkdir", "/Dir/Sub"},
                         {"write", "/Dir/Sub/Deep.txt", "100", "2"},
                         {"write",
                          "/Dir/\xC3\x91"
                          "and\xC3\xBA.txt",
                          "5", "4"},
                         {"write", "/Dir/Sub/Long file name.text", "10", "3"},
                         {"dosname", "/Dir/Sub/Long file name.text", "LONGFI~1.TEX"}};
        Build(options, {{"Root.txt", "posix name"}, {"small.bin", std::string(3000, 'x')}}, 4);
        // 8-bit paths and names pass through the current code page.
        ASSERT_TRUE(ResLoadCodePages(EngineResourceData, EngineResourceSize, CP_KIND_WIN));
    }
    // Frees the code page tables that BuildTree loaded, before the base fixture takes the volume
    // down. It also runs when an assertion ended the test early.
    void TearDown() override {
        cpFreeTables();
        ntfstest::NtfsVolumeOnDisk::TearDown();
    }
    // name -> record number of a folder's entries, from ntfsls.
    std::map<std::string, std::uint32_t> Listing(const std::string& folder, bool dos) {
        // With -i each output line starts with the record number, which the loop below relies on.
        // -a brings in the system files and the dot entries too, so callers have to filter those
        // themselves.
        std::vector<std::string> argv{"ntfsls", "-i", "-a", "{}", "-p", folder};
        if (dos)
            argv.push_back("-x");
        std::istringstream in(Tool(argv));
        std::map<std::string, std::uint32_t> out;
        std::uint32_t number = 0;
        std::string leaf;
        // The extraction skips line ends and leading blanks, then stops at the first thing that is
        // not a number. The rest of the line is taken whole, so a name with blanks such as "Long
        // file name.text" stays in one piece once its leading blanks are cut.
        while (in >> number) {
            std::getline(in, leaf);
            leaf.erase(0, leaf.find_first_not_of(' '));
            out[Latin1(leaf)] = number;
        }
        return out;
    }
};

// Swaps the case of each letter instead of forcing one case, so a mixed name differs in all its
// ASCII letters: \Dir becomes \dIR. Digits, dots and backslashes stay as they are.
std::string Flip(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c)
                                                                          : std::toupper(c));
    return text;
}

TEST_F(NtfsLookup, EveryListedNameGivesItsRecordInAnyCase) {
    BuildTree();
    // Taken before the engine opens the volume, so that the comparison at the end also covers what
    // Init and UnInit might write.
    const std::string before = Image();
    NTFS_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    const std::map<std::string, std::uint32_t> folders{{"/", 5}, {"/Dir", 0}, {"/Dir/Sub", 0}};
    std::map<std::string, std::uint32_t> numbers{{"/", 5}};
    std::size_t checked = 0;
    for (const auto& [folder, unused] : folders) {
        // Record 5 is the root folder in NTFS. It serves as the expected parent for names in the
        // root, and other folders replace it with the number their own lookup gives.
        std::uint32_t folderFrs = 5, p = 0;
        if (folder != "/") {
            // The tool takes slashes and the engine backslashes, so each path exists in both
            // forms.
            std::string engine = folder;
            std::replace(engine.begin(), engine.end(), '/', '\\');
            ASSERT_EQ(fs.FindFile(engine.c_str(), &folderFrs, &p, 5), 0u) << folder;
        }
        // The second pass lists DOS names, so a file with two names is looked up by both and has
        // to give the same record each time.
        for (bool dos : {false, true}) {
            for (const auto& [name, number] : Listing(folder, dos)) {
                if (name == "." || name == "..")
                    continue;
                // The root adds an empty string here. Otherwise its paths would start with two
                // separators, and an empty component is an error, as the table further down shows.
                std::string path = (folder == "/" ? "" : folder) + "/" + name;
                std::replace(path.begin(), path.end(), '/', '\\');
                // Both spellings have to reach the same record, because the index compares names
                // without regard to case.
                for (const std::string& form : {path, Flip(path)}) {
                    std::uint32_t frs = 0, parent = 0;
                    ASSERT_EQ(fs.FindFile(form.c_str(), &frs, &parent, 5), 0u) << form;
                    EXPECT_EQ(frs, number) << form;
                    EXPECT_EQ(parent, folderFrs) << form;
                    ++checked;
                }
            }
        }
    }
    // Empty listings would let the loops pass without a single lookup. The 2000 numbered names in
    // two spellings already make 4000 lookups in one pass, and the other names take the count
    // above that.
    EXPECT_GT(checked, 4000u);
    // A lone backslash is the root itself; a drive part is dropped.
    std::uint32_t frs = 0, parent = 0;
    EXPECT_EQ(fs.FindFile("\\", &frs, &parent, 5), 0u);
    EXPECT_EQ(frs, 5u);
    // The root is its own parent, so both outputs are 5.
    EXPECT_EQ(parent, 5u);
    EXPECT_EQ(fs.FindFile("C:\\ROOT.TXT", &frs, &parent, 5), 0u);
    EXPECT_NE(frs, 0xFFFFFFFFu);
    // A missing component, a file used as a folder and an empty component between two backslashes
    // all end in 504. A backslash at the end gives 505, because the last name is then empty.
    struct Case {
        const char* path;
        std::uint32_t code;
    } cases[] = {
        {"\\nothing", 504},         {"\\nothing\\below", 504}, {"\\Dir\\missing\\deeper", 504},
        {"\\Root.txt\\below", 504}, {"\\Dir\\\\Sub", 504},     {"\\Dir\\", 505}};
    for (const Case& c : cases) {
        EXPECT_EQ(fs.FindFile(c.path, &frs, &parent, 5), c.code) << c.path;
        // The variable still holds a valid number from the lookup before, so this shows that a
        // failed lookup overwrites it instead of leaving a stale record behind.
        EXPECT_EQ(frs, 0xFFFFFFFFu) << c.path;
    }
    // Walks from the root as creating below a folder does: 503 for a missing folder.
    std::uint32_t sub = 0;
    ASSERT_EQ(fs.FindFile("\\Dir\\Sub", &sub, &parent, 5), 0u);
    // These paths have no leading backslash. An empty component in the middle counts as a missing
    // folder here and gives 503, where FindFile gives 504, while an empty path or an empty last
    // name gives 505. The last component may be a file: Deep.txt resolves with 0.
    struct Resolve {
        const char16_t* path;
        std::uint32_t code;
    } resolves[] = {{u"Dir\\Sub", 0},     {u"dir\\SUB\\Deep.txt", 0}, {u"Dir\\missing", 503},
                    {u"missing\\x", 503}, {u"Dir\\\\Sub", 503},       {u"", 505},
                    {u"Dir\\", 505}};
    for (const Resolve& c : resolves) {
        std::uint32_t got = 0;
        EXPECT_EQ(fs.ResolveDirectory(c.path, &got), c.code);
        // Of the paths that succeed, just Dir\Sub starts with a capital D. The other one ends at
        // Deep.txt, so its number is not that of Sub.
        if (c.code == 0 && c.path[0] == u'D') {
            EXPECT_EQ(got, sub);
        }
    }
    // An NTFS name holds at most 255 characters, so 256 is the first length to be refused.
    std::u16string longLeaf = u"Dir\\" + std::u16string(256, u'a');
    EXPECT_EQ(fs.ResolveDirectory(longLeaf.c_str(), &frs), 505u);
    // Starts at a value that is neither answer, so a call that returned 0 without storing a result
    // would be noticed.
    std::uint32_t flag = 7;
    EXPECT_EQ(fs.IsDirectory(sub, &flag), 0u);
    EXPECT_EQ(flag, 1u);
    std::uint32_t rootFile = 0;
    ASSERT_EQ(fs.FindFile("\\Root.txt", &rootFile, &parent, 5), 0u);
    EXPECT_EQ(fs.IsDirectory(rootFile, &flag), 0u);
    EXPECT_EQ(flag, 0u);
    std::uint64_t created = 0, accessed = 0;
    // A null pointer for the creation time is refused with 4, while null for the last two times is
    // accepted.
    EXPECT_EQ(fs.GetDateTime(rootFile, nullptr, &accessed, nullptr, nullptr), 4u);
    EXPECT_EQ(fs.GetDateTime(rootFile, &created, &accessed, nullptr, nullptr), 0u);
    EXPECT_NE(created, 0u);
    // The root's own index searched in place.
    NTFS_FRS* root = nullptr;
    ASSERT_EQ(fs.OpenFrs(5, kFrsOpenReadInUse, &root), 0u);
    std::uint32_t r = 0;
    // An index root is always resident, so the search asks for that form. The 4 is the length of
    // the name $I30 in characters.
    NTFS_ATTR* rootIndex =
        root->OpenAttr(kAttrResident, kNtfsIndexRoot, 4, u"$I30", kNtfsAnyInstance, false, &r);
    ASSERT_NE(rootIndex, nullptr);
    std::uint32_t valueLength = 0;
    std::uint8_t* value = rootIndex->GetValue(&valueLength);
    // The value starts with a 16-byte root header, followed by the index header, whose first field
    // is the offset of the first entry counted from the index header itself. An offset of 16 puts
    // that entry at byte 32 and leaves valueLength - 32 bytes for the entries.
    std::uint8_t* firstEntry = value + 16 + ntfsGet32(value + 16);
    const std::uint32_t limit = valueLength - 16 - ntfsGet32(value + 16);
    std::uint8_t* found = nullptr;
    // A name that is not there is no error: the call returns 0 and leaves the entry null, so
    // callers have to test both.
    EXPECT_EQ(SearchRootIndex(limit, firstEntry, firstEntry, 8, u"absent!!", &found), 0u);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(SearchRootIndex(limit, firstEntry, firstEntry, 1, nullptr, &found), 4u);
    // The start lies one byte beyond the limit, so the search must refuse with 1526 before it
    // reads an entry there.
    EXPECT_EQ(SearchRootIndex(limit, firstEntry, firstEntry + limit + 1, 1, u".", &found), 1526u);
    root->CloseAttr(rootIndex);
    fs.CloseFrs(root);
    // Names beyond ASCII: UTF-16 as stored, 8-bit through the current code page (1252).
    std::uint32_t wide = 0, narrow = 0;
    // The stored name begins with U+00D1 and has U+00FA near its end. This path gives both letters
    // in the other case, U+00F1 and U+00DA, so case folding has to work beyond ASCII.
    EXPECT_EQ(fs.FindFileW(u"\\DIR\\\u00F1AND\u00DA.TXT", &wide, &parent, 5), 0u);
    // The literal is split after \xD1 because a hex escape takes all hex digits that follow, and
    // the a of "and" would become part of it.
    EXPECT_EQ(fs.FindFile("\\Dir\\\xD1"
                          "and\xFA.txt",
                          &narrow, &parent, 5),
              0u);
    EXPECT_EQ(wide, narrow);
    EXPECT_NE(wide, 0xFFFFFFFFu);
    std::uint8_t entry[1024];
    // The call copies the index entry into the buffer. The key starts at byte 16 and is a file
    // name value: parent reference 8 bytes, four times 32, allocated size 8, which puts the data
    // size at 48. The expected 3000 is the length of small.bin.
    EXPECT_EQ(fs.FindEntryInDirectory(u"SMALL.BIN", 5, entry, sizeof entry), 0u);
    EXPECT_EQ(ntfsGet64(entry + 16 + 48), 3000u) << "the data size in the key";
    EXPECT_EQ(fs.FindEntryInDirectory(u"absent", 5, entry, sizeof entry), 504u);
    EXPECT_EQ(fs.UnInit(), 0u);
    // Compared after UnInit, so anything written back on closing would show as well.
    EXPECT_TRUE(Image() == before) << "lookups changed the volume";
}

// Works in two stages: the engine first finds where an index block of \Dir lies on the disk, then
// the raw bytes there are altered and the volume is opened again to see which code the walks end
// with.
TEST_F(NtfsLookup, IndexBlocksLoadAndDamagedEntriesStopTheWalk) {
    BuildTree();
    std::uint32_t dir = 0;
    std::uint64_t blockOffset = 0;
    {
        // The braces close the engine's hold on the volume before ntfsfix and the raw writes touch
        // it.
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        std::uint32_t parent = 0;
        ASSERT_EQ(fs.FindFile("\\Dir", &dir, &parent, 5), 0u);
        NTFS_FRS* frs = nullptr;
        ASSERT_EQ(fs.OpenFrs(dir, kFrsOpenReadInUse, &frs), 0u);
        NTFS_INDEX* index = nullptr;
        ASSERT_EQ(frs->OpenIndex(0, 4, u"$I30", &index), 0u);
        // 1 is the NTFS collation rule for file names, which compares without regard to case.
        EXPECT_EQ(index->GetCollation(), 1u);
        // No search has run yet, so there is no block to write and the call says so with 1521.
        EXPECT_EQ(index->WriteLoadedBlock(), 1521u);
        std::uint8_t* entry = nullptr;
        // The name is given in capitals and is 21 characters long. Its entry lies in an index
        // block instead of the root, which is why a block is loaded afterwards.
        ASSERT_EQ(index->FindEntry(21, u"FILE_NAME_NUMBER_1234", &entry), 0u);
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(index->IsBlockLoaded());
        // Rewriting the loaded block unchanged keeps the volume as it was.
        EXPECT_EQ(index->WriteLoadedBlock(), 0u);
        ASSERT_EQ(index->FindEntry(7, u"missing", &entry), 0u);
        // After a miss the entry is null and no block stays loaded, so the result of the search
        // before can no longer be written back by mistake.
        EXPECT_EQ(entry, nullptr);
        EXPECT_FALSE(index->IsBlockLoaded());
        std::int64_t lcn = 0;
        std::uint32_t in = 0, left = 0;
        // Offset 0 of the allocation is the start of the first index block. With 4096-byte
        // clusters an LCN of 100 would put it at byte 409600 of the volume.
        ASSERT_EQ(index->GetAllocation()->MapOffset(0, &lcn, &in, &left), 0u);
        blockOffset = static_cast<std::uint64_t>(lcn) * 4096;
        // Closed in the reverse order of opening: index, record, volume. CloseIndex also clears
        // the caller's pointer.
        EXPECT_EQ(frs->CloseIndex(index), 0u);
        EXPECT_EQ(index, nullptr);
        EXPECT_EQ(fs.CloseFrs(frs), 0u);
        EXPECT_EQ(fs.UnInit(), 0u);
    }
    // With -n ntfsfix only reports and writes nothing, so it judges the volume as the engine left
    // it.
    Tool({"ntfsfix", "-n", "{}"});
    // The first entry of the first block: its length shrunk below 16, then below its key, then
    // its first-entry offset thrown outside the block. The fix-ups stay valid: bytes 24..511 of
    // a block hold no update-sequence word at their end.
    const std::string original = Raw(blockOffset, 64);
    // The field at byte 24 counts from byte 24, not from the start of the block: a value of 40
    // puts the first entry at byte 64.
    const std::uint32_t first =
        24 + ntfsGet32(reinterpret_cast<const std::uint8_t*>(original.data()) + 24);
    // Each case gives an offset in the block and little-endian bytes to put there. An entry's
    // length is at its byte 8: 8 is less than the 16-byte entry header, and 32 leaves 16 bytes for
    // a key whose fixed part alone takes 66. 0x4000 is 16384, far beyond a 4096-byte block. The
    // strings carry explicit lengths because their zero bytes would otherwise end them.
    struct Damage {
        std::uint32_t at;
        std::string bytes;
    } damages[] = {{first + 8, std::string("\x08\x00", 2)},
                   {first + 8, std::string("\x20\x00", 2)},
                   {24, std::string("\x00\x40\x00\x00", 4)}};
    for (const Damage& d : damages) {
        PutRaw(blockOffset, original);
        PutRaw(blockOffset + d.at, d.bytes);
        // Each case opens the volume anew, after its bytes have been written.
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        std::uint32_t frs = 0, parent = 0;
        EXPECT_EQ(fs.FindFile("\\Dir\\nothing", &frs, &parent, 5), 1526u) << d.at;
        // A listing reads the blocks ahead in disk order and still meets the damage.
        DIRLIST list;
        EXPECT_EQ(fs.ListDirectory(&list, "\\Dir", 1), 1526u) << d.at;
        fs.UnInit();
    }
    // A block that is not an index block at all ends a listing with that code.
    PutRaw(blockOffset, "XXXX" + original.substr(4));
    NTFS_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    DIRLIST list;
    EXPECT_EQ(fs.ListDirectory(&list, "\\Dir", 1), NTFS_NOT_INDEX_BLOCK);
    fs.UnInit();
    PutRaw(blockOffset, original);
}

TEST_F(NtfsLookup, ListingsEqualNtfslsAndLeaveTheVolumeAlone) {
    BuildTree();
    const std::string before = Image();
    NTFS_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    for (const char* folder : {"/", "/Dir", "/Dir/Sub"}) {
        SCOPED_TRACE(folder);
        std::string engine = folder;
        std::replace(engine.begin(), engine.end(), '/', '\\');
        // Mode 1 every name but DOS-only ones, 3 every name, 2 DOS names (here: DOS-only ones).
        std::set<std::string> all, dosOnly, win;
        // Records below 16 belong to the volume's system files such as $MFT, which the engine's
        // listings are expected to leave out. The dot entries need their own test, since in a
        // subfolder their numbers are 16 or more.
        for (const auto& [name, number] : Listing(folder, true))
            if (number >= 16 && name != "." && name != "..")
                all.insert(name);
        for (const auto& [name, number] : Listing(folder, false))
            if (number >= 16 && name != "." && name != "..")
                win.insert(name);
        // ntfsls -x shows the DOS name in place of a Win32 one: every name is in either.
        for (const std::string& name : all)
            if (!win.count(name))
                dosOnly.insert(name);
        // Has to come after dosOnly is filled, because from here on the set holds both kinds of
        // names. In /Dir/Sub dosOnly then has LONGFI~1.TEX, and this line adds "Long file
        // name.text" beside it.
        all.insert(win.begin(), win.end());
        struct Mode {
            std::uint32_t mode;
            const std::set<std::string>* expected;
        } modes[] = {{1, &win}, {3, &all}};
        for (const Mode& m : modes) {
            DIRLIST list;
            ASSERT_EQ(fs.ListDirectory(&list, engine.c_str(), m.mode), 0u) << m.mode;
            std::set<std::string> got;
            for (std::uint32_t i = 0; i < list.GetCount(); ++i) {
                char name[600];
                std::uint32_t attributes = 0;
                ASSERT_EQ(list.GetEntry(i, name, sizeof name, &attributes), 0u);
                got.insert(name);
            }
            // The set drops repeated names, so a smaller size than the list's count means that an
            // entry came back twice.
            EXPECT_EQ(got.size(), list.GetCount()) << "a name twice";
            // The two strings serve the failure message alone: with 2000 names, a bare "sets
            // differ" would not tell which one is wrong.
            std::string missing, extra;
            for (const std::string& name : *m.expected)
                if (!got.count(name))
                    missing += name + "|";
            for (const std::string& name : got)
                if (!m.expected->count(name))
                    extra += name + "|";
            EXPECT_TRUE(got == *m.expected)
                << m.mode << " missing " << missing << " extra " << extra;
        }
        // Each entry has to be a DOS-only name and the counts have to agree, so a folder without
        // such names must give an empty list.
        DIRLIST dos;
        ASSERT_EQ(fs.ListDirectory(&dos, engine.c_str(), 2), 0u);
        for (std::uint32_t i = 0; i < dos.GetCount(); ++i) {
            char name[600];
            std::uint32_t attributes = 0;
            ASSERT_EQ(dos.GetEntry(i, name, sizeof name, &attributes), 0u);
            EXPECT_TRUE(dosOnly.count(name)) << name;
        }
        EXPECT_EQ(dos.GetCount(), dosOnly.size());
    }
    EXPECT_EQ(fs.UnInit(), 0u);
    // The same object is opened a second time after UnInit, so the calls below also show that it
    // can be used again.
    ASSERT_EQ(fs.Init(), 0u);
    // Mode 4 with sizes: short names beside long ones, empty where there is none.
    DIRLIST list;
    // Set before the list is filled, since the sizes are collected along with the names.
    list.SetDetailed(true);
    ASSERT_EQ(fs.GetDirList(&list, "\\Dir\\Sub", 0xFFFFFFFFu), 0u);
    std::map<std::string, std::pair<std::string, std::uint32_t>> got;
    for (std::uint32_t i = 0; i < list.GetCount(); ++i) {
        char shortName[64], longName[600];
        std::uint32_t attributes = 0, size[2] = {};
        ASSERT_EQ(list.GetEntryWithLongName(i, shortName, sizeof shortName, longName,
                                            sizeof longName, &attributes, size),
                  0u);
        // Keyed by the long name, with the short name and the first size word as the value. Sizes
        // of 100 and 10 bytes come from the write steps in BuildTree.
        got[longName] = {shortName, size[0]};
    }
    // Checked first, because indexing the map with an absent name below would add it.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got["Deep.txt"], std::make_pair(std::string(), 100u));
    EXPECT_EQ(got["Long file name.text"], std::make_pair(std::string("LONGFI~1.TEX"), 10u));
    // The root holds folders: their attribute says so.
    DIRLIST root;
    ASSERT_EQ(fs.ListDirectory(&root, "\\", 1), 0u);
    bool sawDir = false;
    for (std::uint32_t i = 0; i < root.GetCount(); ++i) {
        char name[600];
        std::uint32_t attributes = 0;
        ASSERT_EQ(root.GetEntry(i, name, sizeof name, &attributes), 0u);
        if (std::string(name) == "Dir") {
            sawDir = true;
            // 0x10 is the usual directory attribute. NTFS marks a folder's names with 0x10000000
            // instead, so the list has to report the common bit.
            EXPECT_TRUE(attributes & 0x10);
        }
    }
    EXPECT_TRUE(sawDir);
    DIRLIST dir;
    ASSERT_EQ(fs.ListDirectory(&dir, "\\Dir", 1), 0u);
    bool sawAccented = false;
    for (std::uint32_t i = 0; i < dir.GetCount(); ++i) {
        char name[600];
        std::uint32_t attributes = 0;
        ASSERT_EQ(dir.GetEntry(i, name, sizeof name, &attributes), 0u);
        sawAccented = sawAccented || std::string(name) == "\xD1"
                                                          "and\xFA.txt";
    }
    EXPECT_TRUE(sawAccented);
    // A listing answers 503 for a missing folder, and also for a file named as one, where FindFile
    // answers 504.
    for (const char* missing : {"\\nothing", "\\Root.txt", "\\nothing\\below"}) {
        DIRLIST none;
        EXPECT_EQ(fs.ListDirectory(&none, missing, 1), 503u) << missing;
    }
    // A record's extent list holds the runs of its non-resident attributes; none in the record.
    for (const char* path : {"\\small.bin", "\\Dir\\Sub\\Deep.txt"}) {
        std::uint32_t number = 0, parent = 0;
        ASSERT_EQ(fs.FindFile(path, &number, &parent, 5), 0u);
        NTFS_FRS* frs = nullptr;
        ASSERT_EQ(fs.OpenFrs(number, kFrsOpenReadInUse, &frs), 0u);
        NtfsRunList* extents = frs->GetExtentList();
        std::uint32_t r = 0;
        // Asks for either form, because 100 bytes can stay in the record while 3000 would not fit
        // a 1024-byte one. The branches below cover both.
        NTFS_ATTR* data =
            frs->OpenAttr(kAttrEither, kNtfsData, 0, nullptr, kNtfsAnyInstance, false, &r);
        ASSERT_NE(data, nullptr);
        if (!data->IsNonResident()) {
            EXPECT_EQ(extents, nullptr) << path;
        } else {
            ASSERT_NE(extents, nullptr) << path;
            NTFS_RUN* a = extents->First();
            // Walks both lists in step. The check inside the loop stops before a shorter extent
            // list is read past its end, and the null check after the loop catches a longer one.
            for (NTFS_RUN* b = data->Runs().First(); b != nullptr; b = b->next, a = a->next) {
                ASSERT_NE(a, nullptr);
                EXPECT_EQ(a->lcn, b->lcn);
                EXPECT_EQ(a->length, b->length);
            }
            EXPECT_EQ(a, nullptr);
            EXPECT_EQ(frs->GetExtentList(), extents) << "kept until the record closes";
        }
        frs->CloseAttr(data);
        EXPECT_EQ(fs.CloseFrs(frs), 0u);
    }
    EXPECT_EQ(fs.UnInit(), 0u);
    EXPECT_TRUE(Image() == before) << "listing changed the volume";
}

} // namespace
