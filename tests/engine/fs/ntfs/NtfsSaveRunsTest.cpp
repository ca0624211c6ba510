// Run write-back on mkntfs volumes: an attribute whose pairs outgrow its base record moves whole
// to extension records listed from VCN 0, and truncation releases them again; an attribute list
// that ntfs-3g made goes when nothing needs it; $MFT keeps its first 16 records' runs in record 0
// and its first extension in record 15; an extension record that holds another attribute keeps
// it. ntfscat, ntfscluster, ntfsinfo, ntfsfix -n and ntfsresize --info judge the results.

#include "engine/fs/StateMap.h"
#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "tests/engine/fs/ntfs/NtfsDiskFixture.h"

#include <gtest/gtest.h>
#include <random>
#include <set>
#include <vector>

namespace {

using ntfstest::ParseRuns;

// The same size and seed give the same bytes, since the standard fixes the mt19937 sequence, so a
// test can rebuild its expected content instead of reading it back. A byte is the low 8 bits of
// one draw.
std::string Pattern(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    std::mt19937 random(seed);
    for (char& c : out)
        c = static_cast<char>(random());
    return out;
}

// One entry of an attribute list.
struct Entry {
    std::uint32_t type;
    // First VCN of the extent that the entry describes. A value other than 0 marks a continuation
    // of an attribute whose runs span several records.
    std::uint64_t vcn;
    // Record that holds the extent. It equals the file's own number when the extent lies in the
    // base record.
    std::uint32_t number;
    std::u16string name;
};

// Tests work in sessions: an engine object on pi_ is initialised, used and shut down with UnInit,
// and then the tools look at the volume through where_. The tools must not run while a session is
// open, because they judge what is on disk.
class NtfsSaveRuns : public ntfstest::NtfsVolumeOnDisk {
protected:
    // ONE.BIN's 100000 bytes take 25 clusters of 4096 and FILL.BIN's 5000 bytes take 2. Tests
    // count on these figures when they add clusters or truncate, so a changed size or cluster size
    // has to be followed there.
    void BuildFiles() {
        jtfix::NtfsOptions options;
        options.clusterSize = 4096;
        options.steps = {{"fragment", "/FRAG1", "/FRAG2", "700", "7"}};
        Build(options, {{"ONE.BIN", one_}, {"FILL.BIN", Pattern(5000, 2)}}, 4);
    }
    // Returns null if the record or the attribute can't be opened, so callers assert on the result
    // before using it. EXPECT is used because gtest's ASSERT macros need a void function. On
    // success the caller owns both the record and the attribute and hands them to Close.
    NTFS_ATTR* Open(NTFS_FILESYSTEM& fs, std::uint32_t number, NTFS_FRS** frs,
                    std::uint32_t nameLength = 0, const char16_t* name = nullptr) {
        EXPECT_EQ(fs.OpenFrs(number, kFrsOpenReadInUse, frs), 0u);
        if (*frs == nullptr)
            return nullptr;
        std::uint32_t r = 0;
        NTFS_ATTR* data =
            (*frs)->OpenAttr(kAttrEither, kNtfsData, nameLength, name, kNtfsAnyInstance, false, &r);
        EXPECT_EQ(r, 0u) << number;
        return data;
    }
    // The attribute closes before the record it was opened from. Several tests call this with no
    // Flush before it, so closing also has to write back changed runs and sizes.
    void Close(NTFS_FILESYSTEM& fs, NTFS_FRS*& frs, NTFS_ATTR*& data) {
        EXPECT_EQ(frs->CloseAttr(data), 0u);
        EXPECT_EQ(fs.CloseFrs(frs), 0u);
    }
    // Decodes the raw list in on-disk order. A record without a list gives an empty vector, so
    // callers can loop over the result without a check.
    static std::vector<Entry> ListOf(NTFS_FRS* frs) {
        std::vector<Entry> out;
        std::uint32_t length = 0;
        const std::uint8_t* list = frs->GetAttributeList(&length);
        // 26 bytes is the fixed part of an entry, up to and including the instance number. The
        // loop ends when fewer remain.
        for (std::uint32_t at = 0; list != nullptr && at + 26 <= length;) {
            const std::uint8_t* e = list + at;
            std::u16string name;
            // Byte 6 is the name length in UTF-16 units and byte 7 the offset of the name from the
            // start of the entry. An unnamed attribute has length 0 and yields an empty name.
            for (std::uint32_t i = 0; i < e[6]; ++i)
                name += static_cast<char16_t>(ntfsGet16(e + e[7] + 2 * i));
            // Offset 16 holds an 8-byte file reference with the sequence number in its top 16
            // bits. The cast drops that part and keeps the low 32 bits as the record number.
            out.push_back({ntfsGet32(e), ntfsGet64(e + 8),
                           static_cast<std::uint32_t>(ntfsGet64(e + 16)), name});
            at += ntfsGet16(e + 4);
        }
        return out;
    }
    // Call it only after UnInit. The ntfsresize pass is information only and compares the cluster
    // bitmap with the runs of the files, so clusters leaked or used twice by a test show up here.
    void ExpectClean() {
        jtfix::ToolResult check = jtfix::NtfsCheck(where_);
        EXPECT_TRUE(check.Ok()) << check.Describe();
        jtfix::ToolResult resize = jtfix::NtfsTool(where_, {"ntfsresize", "--info", "-f", "{}"});
        EXPECT_TRUE(resize.Ok()) << resize.Describe();
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ToolRuns(const std::string& path) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        for (const ntfstest::ToolRun& run : ParseRuns(Tool({"ntfscluster", "-F", path, "{}"}))) {
            // 0x80 is the $DATA type. Runs with a negative LCN are holes, left out here as
            // EngineRuns leaves out runs without clusters, so that both vectors compare directly.
            if (run.type == 0x80 && run.lcn >= 0)
                out.emplace_back(static_cast<std::uint32_t>(run.lcn),
                                 static_cast<std::uint32_t>(run.length));
        }
        return out;
    }
    // Copies the runs as (LCN, length) pairs in list order. The copy outlives the attribute, which
    // lets a test compare it with the tools' view after the session has ended.
    static std::vector<std::pair<std::uint32_t, std::uint32_t>> EngineRuns(NTFS_ATTR* data) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        for (NTFS_RUN* run = data->Runs().First(); run != nullptr; run = run->next) {
            if (run->HasClusters())
                out.emplace_back(run->lcn, run->length);
        }
        return out;
    }
    // Gives `count` single clusters, each after a free one, to the attribute.
    static void Scatter(NTFS_FILESYSTEM& fs, NTFS_ATTR* data, std::uint32_t from,
                        std::uint32_t count) {
        STATE_MAP* map = fs.GetVolumeBitmap();
        // The first clear cluster is passed over and then every second one is taken. With clusters
        // 100 to 105 clear, 101, 103 and 105 are appended. Two taken clusters never touch, so they
        // can't merge into one run.
        bool take = false;
        for (std::uint32_t c = from; c < fs.GetClusterCount() && count != 0; ++c) {
            if (!map->IsClear(c))
                continue;
            if (take) {
                ASSERT_EQ(data->AppendRun(c, 1), 0u);
                --count;
            }
            take = !take;
        }
        // Fails when the volume runs out of free clusters first. A fatal failure only leaves this
        // helper: the test is marked failed but its caller carries on.
        ASSERT_EQ(count, 0u);
    }
    // Looks at the in-use flag in the record header, at offset 22, which is separate from the
    // record's bit in the $MFT bitmap. Tests check both after a release. The read itself has to
    // succeed for freed records too.
    bool RecordInUse(NTFS_FILESYSTEM& fs, std::uint32_t number) {
        std::vector<std::uint8_t> buffer(fs.GetBytesPerFrs());
        EXPECT_EQ(fs.ReadFrs(number, buffer.data(), false), 0u);
        return (ntfsGet16(buffer.data() + 22) & kNtfsRecordInUse) != 0;
    }

    // 24 full clusters and 1696 bytes in a 25th. gtest builds a new fixture for each test, so no
    // test sees another's changes.
    std::string one_ = Pattern(100000, 1);
};

TEST_F(NtfsSaveRuns, PairsLeavingTheBaseRecordMoveWholeAndComeBack) {
    BuildFiles();
    const std::uint32_t inode = Inode("ONE.BIN");
    // ONE.BIN's own 25 clusters plus 600 scattered ones give 625 clusters, or 2560000 bytes. The
    // content keeps the original 100000 bytes in front and fills the rest with a second pattern.
    const std::uint32_t clusters = 25 + 600;
    const std::string content = one_ + Pattern(clusters * 4096 - 100000, 3);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    std::set<std::uint32_t> extensions;
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        NTFS_FRS* frs = nullptr;
        NTFS_ATTR* data = Open(fs, inode, &frs);
        ASSERT_NE(data, nullptr);
        // 600 runs that don't touch need at least 3 bytes of pairs each: a header, a length and an
        // LCN delta. That is 1800 bytes or more, beyond what one 1 KB record can hold.
        Scatter(fs, data, fs.GetClusterCount() / 8, 600);
        ASSERT_EQ(data->SetSizes(content.size(), ~std::uint64_t{0}, content.size(), false, false),
                  0u);
        ASSERT_EQ(data->Write(0, content.data(), static_cast<std::uint32_t>(content.size())), 0u);
        runs = EngineRuns(data);
        ASSERT_EQ(frs->Flush(), 0u);
        const std::vector<Entry> list = ListOf(frs);
        for (const Entry& e : list) {
            if (e.type != kNtfsData)
                continue;
            // Records below 24 are reserved for the system. Together with the next check this
            // shows that no data extent, not even the one at VCN 0, stayed in the base record.
            EXPECT_GE(e.number, 24u);
            EXPECT_NE(e.number, inode);
            extensions.insert(e.number);
        }
        ASSERT_FALSE(list.empty());
        EXPECT_GE(extensions.size(), 2u);
        Close(fs, frs, data);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    EXPECT_NE(Tool({"ntfsinfo", "-i", std::to_string(inode), "{}"}).find("$ATTRIBUTE_LIST"),
              std::string::npos);
    EXPECT_TRUE(Cat("/ONE.BIN") == content);
    EXPECT_EQ(ToolRuns("/ONE.BIN"), runs);
    ExpectClean();
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        NTFS_FRS* frs = nullptr;
        NTFS_ATTR* data = Open(fs, inode, &frs);
        ASSERT_NE(data, nullptr);
        std::string back(content.size(), '\0');
        ASSERT_EQ(data->Read(0, back.data(), static_cast<std::uint32_t>(back.size())), 0u);
        EXPECT_TRUE(back == content);
        // Truncate counts clusters: 30 leaves the original 25 and the first 5 scattered ones. The
        // sizes are then set to 30 * 4096 = 122880 bytes so that they agree with the shortened
        // runs.
        ASSERT_EQ(data->Truncate(30), 0u);
        ASSERT_EQ(data->SetSizes(30 * 4096, 30 * 4096, 30 * 4096, true, false), 0u);
        ASSERT_EQ(frs->Flush(), 0u);
        std::set<std::uint32_t> left;
        for (const Entry& e : ListOf(frs)) {
            if (e.type == kNtfsData)
                left.insert(e.number);
        }
        EXPECT_EQ(left.size(), 1u); // the first extent's record stays
        // A record that no longer appears in the list must be free in both places, the $MFT bitmap
        // and its own header flag.
        for (std::uint32_t number : extensions) {
            if (left.count(number) != 0)
                continue;
            EXPECT_TRUE(fs.GetMftBitmap()->IsClear(number)) << number;
            EXPECT_FALSE(RecordInUse(fs, number)) << number;
        }
        Close(fs, frs, data);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    EXPECT_TRUE(Cat("/ONE.BIN") == content.substr(0, 30 * 4096));
    ExpectClean();
    {
        // Sizes in the extension record reach the disk when the attribute closes.
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        NTFS_FRS* frs = nullptr;
        NTFS_ATTR* data = Open(fs, inode, &frs);
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(data->SetSizes(30 * 4096 - 100, 30 * 4096, 30 * 4096 - 100, true, false), 0u);
        Close(fs, frs, data);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    EXPECT_TRUE(Cat("/ONE.BIN") == content.substr(0, 30 * 4096 - 100));
    ExpectClean();
}

TEST_F(NtfsSaveRuns, ExtentsThatFitTheBaseRecordAgainAreReleased) {
    BuildFiles();
    const std::uint32_t inode = Inode("FRAG1");
    const std::string frag = Cat("/FRAG1");
    // A record can land in both sets, when it holds a later data extent and something else. Such a
    // record has to survive the truncation and is skipped in the check below.
    std::set<std::uint32_t> released, others;
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        NTFS_FRS* frs = nullptr;
        NTFS_ATTR* data = Open(fs, inode, &frs);
        ASSERT_NE(data, nullptr);
        // ntfs-3g keeps the first data extent in the base record, later ones and the file
        // name in extension records.
        for (const Entry& e : ListOf(frs)) {
            if (e.number == inode)
                continue;
            if (e.type == kNtfsData && e.vcn != 0)
                released.insert(e.number);
            else
                others.insert(e.number);
        }
        // Guards the premise: if the fixture's file had no data extent beyond the first, the rest
        // of the test would prove nothing.
        ASSERT_FALSE(released.empty());
        ASSERT_EQ(data->Truncate(2), 0u);
        ASSERT_EQ(data->SetSizes(8192, 8192, 8192, true, false), 0u);
        Close(fs, frs, data);
        // Opened again so that the list comes from the record as it was written at close, not from
        // the state left in memory.
        ASSERT_EQ(fs.OpenFrs(inode, kFrsOpenReadInUse, &frs), 0u);
        for (const Entry& e : ListOf(frs))
            EXPECT_FALSE(e.type == kNtfsData && e.vcn != 0) << e.number;
        // The list may go only if no extension record is left. When one still holds, say, the file
        // name, the list is needed to find it.
        EXPECT_EQ(frs->GetAttributeList(nullptr) != nullptr, !others.empty());
        EXPECT_EQ(fs.CloseFrs(frs), 0u);
        for (std::uint32_t number : released) {
            if (others.count(number) != 0)
                continue;
            EXPECT_TRUE(fs.GetMftBitmap()->IsClear(number)) << number;
            EXPECT_FALSE(RecordInUse(fs, number)) << number;
        }
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    EXPECT_TRUE(Cat("/FRAG1") == frag.substr(0, 8192));
    ExpectClean();
}

TEST_F(NtfsSaveRuns, AListNamingNoExtensionRecordGoes) {
    BuildFiles();
    const std::uint32_t inode = Inode("ONE.BIN");
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        NTFS_FRS* frs = nullptr;
        ASSERT_EQ(fs.OpenFrs(inode, kFrsOpenReadInUse, &frs), 0u);
        // Makes a list whose entries all point at the base record. Saving it without touching any
        // runs keeps it, as the ntfsinfo check after this session confirms.
        ASSERT_EQ(frs->CreateAttributeList(), 0u);
        ASSERT_EQ(frs->Flush(), 0u);
        EXPECT_EQ(fs.CloseFrs(frs), 0u);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    EXPECT_NE(Tool({"ntfsinfo", "-i", std::to_string(inode), "{}"}).find("$ATTRIBUTE_LIST"),
              std::string::npos);
    ExpectClean();
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        NTFS_FRS* frs = nullptr;
        NTFS_ATTR* data = Open(fs, inode, &frs);
        ASSERT_NE(data, nullptr);
        // Changing the runs is what leads to the list being dropped when the attribute is saved.
        // The data size stays at 100000 while the allocation grows to 26 clusters, so the file
        // reads back unchanged.
        ASSERT_EQ(data->AddClusters(1), 0u);
        ASSERT_EQ(data->SetSizes(100000, 26 * 4096, 100000, true, false), 0u);
        Close(fs, frs, data);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    EXPECT_EQ(Tool({"ntfsinfo", "-i", std::to_string(inode), "{}"}).find("$ATTRIBUTE_LIST"),
              std::string::npos);
    EXPECT_TRUE(Cat("/ONE.BIN") == one_);
    ExpectClean();
}

TEST_F(NtfsSaveRuns, AnExtensionRecordKeepsAnotherAttribute) {
    BuildFiles();
    const std::uint32_t inode = Inode("FRAG1");
    const std::string kept = "another attribute";
    {
        // By hand: a named resident data attribute "X" in one of FRAG1's extension records.
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        NTFS_FRS* frs = nullptr;
        ASSERT_EQ(fs.OpenFrs(inode, kFrsOpenReadInUse, &frs), 0u);
        // 0 can stand for "none found" because record 0 belongs to $MFT itself. If several
        // extension records exist, the last one listed is used.
        std::uint32_t number = 0;
        for (const Entry& e : ListOf(frs)) {
            if (e.number != inode)
                number = e.number;
        }
        ASSERT_NE(number, 0u);
        std::uint32_t slot = 0;
        // The buffer belongs to the open record and is filled by ReadFrs. It stays open until
        // after Flush, which writes the changed extension record together with the list, and is
        // given back only then.
        ASSERT_EQ(frs->OpenFrsBuf(number, &slot), 0u);
        std::uint8_t* buffer = frs->GetFrsBuf(slot);
        ASSERT_EQ(fs.ReadFrs(number, buffer, true), 0u);
        std::uint8_t* record = nullptr;
        // The length is a 24-byte resident header, 8 bytes for the two-byte name with padding, and
        // 17 bytes of value: 49, rounded up to 56.
        ASSERT_EQ(frs->InsertAttributeRecord(
                      buffer, kNtfsData, false, 1, u"X",
                      ntfsUp8(24 + 8 + static_cast<std::uint32_t>(kept.size())), &record),
                  0u);
        // Resident header fields: the value length at offset 16 and the value offset at 20. The
        // value starts at 32, right after the padded name.
        ntfsPut32(record + 16, static_cast<std::uint32_t>(kept.size()));
        ntfsPut16(record + 20, 32);
        std::memcpy(record + 32, kept.data(), kept.size());
        // The entry must match what it points to: the instance number comes from offset 14 of the
        // new attribute and the sequence number from offset 16 of the extension record's header.
        ASSERT_EQ(frs->AddListEntry(number, kNtfsData, 1, u"X", 0, ntfsGet16(record + 14),
                                    ntfsGet16(buffer + 16)),
                  0u);
        ASSERT_EQ(frs->Flush(), 0u);
        frs->CloseFrsBuf(slot);
        EXPECT_EQ(fs.CloseFrs(frs), 0u);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    // Confirms that ntfscat finds the hand-made stream before the engine truncates anything, so a
    // later loss can only come from the truncation.
    ASSERT_EQ(Tool({"ntfscat", "-a", "0x80", "-n", "X", "{}", "/FRAG1"}), kept);
    const std::string frag = Cat("/FRAG1");
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        NTFS_FRS* frs = nullptr;
        NTFS_ATTR* data = Open(fs, inode, &frs);
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(data->Truncate(2), 0u);
        ASSERT_EQ(data->SetSizes(8192, 8192, 8192, true, false), 0u);
        Close(fs, frs, data);
        ASSERT_EQ(fs.OpenFrs(inode, kFrsOpenReadInUse, &frs), 0u);
        bool x = false;
        for (const Entry& e : ListOf(frs))
            x = x || e.name == u"X";
        EXPECT_TRUE(x);
        EXPECT_EQ(fs.CloseFrs(frs), 0u);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    EXPECT_EQ(Tool({"ntfscat", "-a", "0x80", "-n", "X", "{}", "/FRAG1"}), kept);
    EXPECT_TRUE(Cat("/FRAG1") == frag.substr(0, 8192));
    ExpectClean();
}

TEST_F(NtfsSaveRuns, MftGrowthKeepsItsFirstRecordsInRecordZero) {
    BuildFiles();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    std::uint32_t records = 0;
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        {
            // Records 24 and 25 free: a new record takes the second free number.
            const std::uint32_t first = fs.GetMftBitmap()->GetNextClear(24);
            const std::uint32_t second = fs.GetMftBitmap()->GetNextClear(first + 1);
            ASSERT_LT(second, fs.GetRecordCount());
            std::uint32_t number = 0;
            ASSERT_EQ(fs.AllocateFrs(false, &number), 0u);
            EXPECT_EQ(number, second);
            ASSERT_EQ(fs.FreeFrsNumber(number), 0u);
        }
        NTFS_FRS* fillFrs = nullptr;
        NTFS_ATTR* fill = Open(fs, Inode("FILL.BIN"), &fillFrs);
        ASSERT_NE(fill, nullptr);
        // Free space in single clusters after $MFT, so it grows in many runs.
        const std::uint32_t end = static_cast<std::uint32_t>(fs.GetMftData()->Runs().Last()->End());
        Scatter(fs, fill, end, 400);
        // Allocation now starts where Scatter has left only single free clusters. 900 records of 1
        // KB need 225 clusters of 4 KB, which is why more than 150 runs are expected below.
        fs.allocCursor = end;
        const std::uint32_t before = fs.GetRecordCount();
        ASSERT_EQ(fs.ExtendMft(900), 0u);
        // The count is rounded up to a multiple of 8, one whole bitmap byte. From 64 records, 64 +
        // 900 = 964 becomes 968.
        EXPECT_EQ(fs.GetRecordCount(), (before + 900 + 7) / 8 * 8);
        records = fs.GetRecordCount();
        // Gives the scattered clusters back only after $MFT has grown between them. No SetSizes is
        // needed, as FILL.BIN's 5000 bytes still take 2 clusters.
        ASSERT_EQ(fill->Truncate(2), 0u);
        fill->MarkRunsChanged();
        Close(fs, fillFrs, fill);
        NTFS_ATTR* mft = fs.GetMftData();
        ASSERT_NE(mft, nullptr);
        runs = EngineRuns(mft);
        EXPECT_GT(runs.size(), 150u);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        EXPECT_EQ(fs.GetRecordCount(), records);
        NTFS_FRS* frs = nullptr;
        ASSERT_EQ(fs.OpenFrs(0, kFrsOpenReadInUse, &frs), 0u);
        const std::vector<Entry> list = ListOf(frs);
        bool fifteen = false;
        for (const Entry& e : list) {
            if (e.type == kNtfsData && e.vcn != 0) {
                // Extension records are themselves found through $MFT's runs. Record 0 must
                // therefore map far enough to reach record 15: 16 records of 1 KB are 16 KB, or 4
                // clusters, hence the lower bound on the VCN.
                EXPECT_EQ(e.number, 15u);
                // The leading runs that reach 16 records of 1 KB in 4 KB clusters.
                EXPECT_EQ(e.vcn, runs.front().second);
                EXPECT_GE(e.vcn, 4u);
                fifteen = true;
            }
        }
        EXPECT_TRUE(fifteen);
        EXPECT_EQ(fs.CloseFrs(frs), 0u);
        // Init had to join the extents from records 0 and 15 to get this list, so equality shows
        // that nothing was lost or reordered on disk.
        EXPECT_EQ(EngineRuns(fs.GetMftData()), runs);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    EXPECT_EQ(ToolRuns("$MFT"), runs);
    EXPECT_TRUE(Cat("/ONE.BIN") == one_);
    ExpectClean();
}

} // namespace

namespace {

TEST_F(NtfsSaveRuns, ValuesGoNonResidentAndAwayAgain) {
    jtfix::NtfsOptions options;
    options.clusterSize = 4096;
    Build(options, {{"SMALL.TXT", "a resident value"}}, 4);
    const std::uint32_t inode = Inode("SMALL.TXT");
    const std::string stream = Pattern(20000, 8);
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        NTFS_FRS* frs = nullptr;
        NTFS_ATTR* data = Open(fs, inode, &frs);
        ASSERT_NE(data, nullptr);
        ASSERT_FALSE(data->IsNonResident());
        // The 16 bytes of the old value are kept and the rest, up to 10000, must read as zeros, as
        // the ntfscat comparison after the session checks.
        ASSERT_EQ(frs->MakeNonResident(data, 10000, true), 0u);
        EXPECT_TRUE(data->IsNonResident());
        EXPECT_EQ(data->GetDataSize(), 10000u);
        EXPECT_EQ(frs->CloseAttr(data), 0u);
        ASSERT_EQ(frs->WriteNonResidentValue(stream.data(), 20000, kNtfsData, 1, u"S"), 0u);
        ASSERT_EQ(frs->Flush(), 0u);
        EXPECT_EQ(fs.CloseFrs(frs), 0u);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    EXPECT_TRUE(Cat("/SMALL.TXT") == "a resident value" + std::string(10000 - 16, '\0'));
    EXPECT_TRUE(Tool({"ntfscat", "-a", "0x80", "-n", "S", "{}", "/SMALL.TXT"}) == stream);
    ExpectClean();
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        NTFS_FRS* frs = nullptr;
        ASSERT_EQ(fs.OpenFrs(inode, kFrsOpenReadInUse, &frs), 0u);
        // Replaces the existing stream with a shorter value: 5 clusters shrink to 2. The 3 left
        // over must be freed, or the cluster accounting in ExpectClean fails.
        ASSERT_EQ(frs->WriteNonResidentValue(stream.data(), 5000, kNtfsData, 1, u"S"), 0u);
        ASSERT_EQ(frs->Flush(), 0u);
        EXPECT_EQ(fs.CloseFrs(frs), 0u);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    EXPECT_TRUE(Tool({"ntfscat", "-a", "0x80", "-n", "S", "{}", "/SMALL.TXT"}) ==
                stream.substr(0, 5000));
    ExpectClean();
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        NTFS_FRS* frs = nullptr;
        NTFS_ATTR* named = Open(fs, inode, &frs, 1, u"S");
        ASSERT_NE(named, nullptr);
        // The attribute isn't closed afterwards; only the record is flushed and closed. The
        // pointer must not be used past this call.
        ASSERT_EQ(frs->DeleteNonResidentAttribute(named), 0u);
        ASSERT_EQ(frs->Flush(), 0u);
        EXPECT_EQ(fs.CloseFrs(frs), 0u);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    EXPECT_FALSE(
        jtfix::NtfsTool(where_, {"ntfscat", "-a", "0x80", "-n", "S", "{}", "/SMALL.TXT"}).Ok());
    ExpectClean();
}

} // namespace

namespace {

TEST_F(NtfsSaveRuns, MftGrowthOnLargeClustersAddsWhatTheRecordsNeed) {
    jtfix::NtfsOptions options;
    options.clusterSize = 16384;
    Build(options, {}, 4);
    std::uint32_t records = 0;
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        ASSERT_EQ(fs.GetBytesPerFrs(), 1024u);
        for (std::uint32_t step = 0; step < 4; ++step) {
            // One 16 KB cluster holds 16 records, so 8 records are only half a cluster. Repeating
            // the step covers growth that needs a new cluster as well as growth into room already
            // held.
            ASSERT_EQ(fs.ExtendMft(8), 0u);
            NTFS_ATTR* mft = fs.GetMftData();
            // Sizes never pass the clusters the runs hold.
            EXPECT_LE(mft->GetDataSize(), mft->Runs().Clusters() * 16384) << step;
            EXPECT_EQ(mft->GetDataSize(), std::uint64_t{fs.GetRecordCount()} * 1024);
        }
        records = fs.GetRecordCount();
        std::uint32_t number = 0;
        ASSERT_EQ(fs.AllocateFrs(false, &number), 0u);
        EXPECT_LT(number, fs.GetRecordCount());
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    Tool({"ntfsinfo", "-i", "0", "{}"}); // reads $MFT's record as it now is
    ExpectClean();
    // A new session after the tools have run shows that the grown record count was stored on disk.
    NTFS_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    EXPECT_EQ(fs.GetRecordCount(), records);
    ASSERT_EQ(fs.UnInit(), 0u);
}

} // namespace

namespace {

TEST_F(NtfsSaveRuns, AFragmentedFileGrowsAndMovesWhole) {
    BuildFiles();
    const std::uint32_t inode = Inode("FRAG1");
    const std::string frag = Cat("/FRAG1");
    const std::string extra = Pattern(50 * 4096, 9);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        NTFS_FRS* frs = nullptr;
        NTFS_ATTR* data = Open(fs, inode, &frs);
        ASSERT_NE(data, nullptr);
        // Whole clusters are needed so that the extra data begins exactly at the first appended
        // cluster.
        ASSERT_EQ(frag.size() % 4096, 0u);
        const std::uint32_t have = static_cast<std::uint32_t>(frag.size() / 4096);
        ASSERT_EQ(data->Runs().Clusters(), have);
        // Scattered clusters, so the pairs no longer fit where the first extent was.
        Scatter(fs, data, fs.GetClusterCount() / 8, 50);
        const std::uint64_t size = frag.size() + extra.size();
        ASSERT_EQ(data->SetSizes(size, size, size, true, false), 0u);
        ASSERT_EQ(data->Write(frag.size(), extra.data(), static_cast<std::uint32_t>(extra.size())),
                  0u);
        runs = EngineRuns(data);
        ASSERT_EQ(frs->Flush(), 0u);
        bool whole = false;
        // ntfs-3g had the first extent in the base record. An entry for VCN 0 in another record
        // shows that the attribute moved as a whole and didn't just gain one more extent.
        for (const Entry& e : ListOf(frs))
            whole = whole || (e.type == kNtfsData && e.vcn == 0 && e.number != inode);
        EXPECT_TRUE(whole);
        Close(fs, frs, data);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    EXPECT_TRUE(Cat("/FRAG1") == frag + extra);
    EXPECT_EQ(ToolRuns("/FRAG1"), runs);
    EXPECT_TRUE(!Cat("/FRAG2").empty());
    ExpectClean();
}

} // namespace

namespace {

TEST_F(NtfsSaveRuns, MftGrowthOnSmallClustersGivesTheBitmapRoom) {
    jtfix::NtfsOptions options;
    options.clusterSize = 512;
    Build(options, {}, 4);
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        // 10000 more records need 1250 more bytes of bitmap, over two clusters of 512 bytes, so
        // the bitmap has to gain clusters along with the records.
        ASSERT_EQ(fs.ExtendMft(10000), 0u);
        NTFS_FRS* frs = nullptr;
        NTFS_ATTR* bitmap = nullptr;
        ASSERT_EQ(fs.OpenFrsAttribute(0, kNtfsBitmap, 0, nullptr, &frs, &bitmap), 0u);
        // The three checks form a chain: a bit for every record, data size within the allocated
        // size, and allocated size within the clusters that the runs hold.
        EXPECT_GE(bitmap->GetDataSize() * 8, fs.GetRecordCount());
        EXPECT_LE(bitmap->GetDataSize(), bitmap->GetAllocatedSize());
        EXPECT_LE(bitmap->GetAllocatedSize(), bitmap->Runs().Clusters() * 512);
        EXPECT_EQ(fs.CloseFrsAttribute(frs, bitmap), 0u);
        ASSERT_EQ(fs.UnInit(), 0u);
    }
    ExpectClean();
}

} // namespace
