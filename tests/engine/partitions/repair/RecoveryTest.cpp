// Recovery of FAT volumes left with the marker type 0x3C: volumes made by mkfs.fat, then marked
// by hand the way an interrupted flush, root move or alignment move leaves them.

#include "engine/partitions/Recovery.h"

#include "engine/disk/DiskLayer.h"
#include "engine/services/RebootManager.h"
#include "tests/engine/partitions/repair/RepairTestEnv.h"

#include <filesystem>
#include <gmock/gmock.h>

namespace {

using jtfix::PartitionSpec;
using repairtest::Block;
using repairtest::Cp1252;
using repairtest::Get32;
using repairtest::Put32;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// 16065 sectors, one cylinder of 255 heads and 63 sectors. The first partition starts one track
// into the disk.
constexpr std::uint32_t kCyl = 255 * 63;
constexpr std::uint32_t kStart = 63;

// Compared whole with the recorded call, line breaks, flags and title included. It is converted
// because the engine's texts are in code page 1252.
const std::string kAsk = Cp1252(
    "UserMessageBox(El sistema parece haber sufrido un corte de energía durante una operación "
    "\nde partición. La partición se marcó con un indicador de partición recuperable, \npara que "
    "el sistema operativo no pueda acceder a ella y provocar daños.\nEsta partición y todos sus "
    "datos se pueden recuperar con seguridad. ¿Desea \nrecuperar la partición ahora?,16396,"
    "Información)");

// Taken from the boot sector, so the tests follow whatever mkfs.fat chose. The methods give sector
// numbers on the disk, not within the volume, because Fat() starts from kStart. An entry has 32
// bytes: 512 root entries would take 32 sectors.
struct Layout {
    std::uint32_t reserved, fats, fatSize, rootEntries, perCluster, total;
    std::uint32_t Fat(std::uint32_t i) const { return kStart + reserved + i * fatSize; }
    std::uint32_t Root() const { return Fat(fats); }
    std::uint32_t RootSectors() const { return rootEntries * 32 / 512; }
    std::uint32_t Data() const { return Root() + RootSectors(); }
};

class Recovery : public repairtest::RepairDisk {
protected:
    // By default the volume fills its partition, 2 * 16065 - 63 = 32067 sectors. A caller that
    // needs free sectors behind the volume passes a smaller size; the partition keeps its own.
    void Build(std::uint32_t volumeSectors = 2 * kCyl - kStart, int sectorsPerCluster = 2) {
        Open(3, {PartitionSpec{0x06, 2, false, false}, PartitionSpec{0x83, 1, false, false}});
        jtfix::FatOptions fat16;
        fat16.fatBits = 16;
        fat16.sectorsPerCluster = sectorsPerCluster;
        volume_ = {path_, kStart, volumeSectors};
        jtfix::MakeFat(volume_, fat16, files_);
        const Block boot = Read(kStart);
        layout_ = {static_cast<std::uint32_t>(boot[14] | (boot[15] << 8)),
                   boot[16],
                   static_cast<std::uint32_t>(boot[22] | (boot[23] << 8)),
                   static_cast<std::uint32_t>(boot[17] | (boot[18] << 8)),
                   boot[13],
                   static_cast<std::uint32_t>(boot[19] | (boot[20] << 8))};
        // A FAT boot sector leaves the 16-bit total at zero when the size is in the 32-bit field
        // at offset 32.
        if (layout_.total == 0)
            layout_.total = Get32(boot.data() + 32);
        partition_ = {path_, kStart, 2 * kCyl - kStart};
    }
    // Writes to the image file behind the engine's back, so the engine sees the type only when it
    // reads the table again, as Recover does.
    void SetType(std::uint8_t type) {
        Block mbr = Read(0);
        Entry(mbr, 0)[4] = type;
        Write(0, mbr);
    }
    // Overwrites entries 0 and 1 of one FAT copy and leaves the chains as they are. The real
    // values of both entries are lost, so recovery has to rebuild them as well as take the marker
    // away. Works for FAT16 only, where an entry has two bytes.
    void Mark(std::uint32_t fat, std::uint8_t bits) {
        Block s = Read(layout_.Fat(fat));
        s[0] = bits;
        s[1] = 0;
        s[2] = 0x06; // the former type in FAT entry 1
        s[3] = 0;
        Write(layout_.Fat(fat), s);
    }
    // Drops earlier calls first, so Boxes() afterwards holds just this run's messages. The table
    // is read afresh and left to the caller: tests check both its type byte, entries[4], and the
    // one on the disk.
    std::uint32_t Recover(std::initializer_list<std::uint32_t> answers, PT_SECTOR* table) {
        Bridge().calls.clear();
        Bridge().messageBoxAnswers.assign(answers);
        EXPECT_EQ(ReadPartitionTableSector(di_, 0, table), 0u);
        return RecoverMarkedPartition(table, di_, 0, 0);
    }
    // Both checks are needed: fsck accepts a consistent volume whose files hold the wrong data,
    // and reading the files would miss damage elsewhere.
    void ExpectVolumeIntact(const jtfix::Extent& where) {
        const jtfix::ToolResult fsck = jtfix::FsckFat(where);
        EXPECT_TRUE(fsck.Ok()) << fsck.Describe();
        for (const jtfix::FileSpec& f : files_) {
            if (f.path.back() != '/') {
                EXPECT_EQ(jtfix::FatRead(where, "/" + f.path), f.contents) << f.path;
            }
        }
    }
    std::string Sectors(std::uint32_t first, std::uint32_t count) const {
        return jtfix::ReadAt(path_, std::uint64_t{first} * 512, std::size_t{count} * 512);
    }

    // Each file is filled with its own digit, so clusters swapped between files show up. With
    // clusters of 1024 bytes the second file needs a chain of 69.
    jtfix::FileSet files_{{"ONE.TXT", std::string(5000, '1')},
                          {"DIR/TWO.TXT", std::string(70000, '2')},
                          {"THREE.BIN", std::string(1234, '3')}};
    jtfix::Extent volume_;
    jtfix::Extent partition_;
    Layout layout_{};
};

// The type is the low byte of entry 1. In FAT12 that entry starts in the middle of byte 1: 0xE0,
// 0xF0 read as 0xF0E, and the type is 0x0E, whatever the upper bits hold. FAT16 has it in byte 2,
// FAT32 in byte 4.
TEST(RecoveryMarker, KeepsTheFormerTypeWhereEachFatKindHasItsEntryOne) {
    struct Case {
        int bits;
        std::array<std::uint8_t, 8> marker;
        std::uint8_t type;
    };
    for (const Case& c :
         {Case{12, {1, 0x60, 0x00}, 0x06}, Case{12, {1, 0xE0, 0xF0}, 0x0E},
          Case{16, {1, 0, 0x0E, 0}, 0x0E}, Case{32, {1, 0, 0, 0, 0x0C, 0, 0, 0}, 0x0C}})
        EXPECT_EQ(FormerTypeFromMarker(c.marker.data(), c.bits), c.type) << c.bits;
}

TEST_F(Recovery, FatCopiesAreMadeEqualFromTheRightSource) {
    // The markers tell which copy to trust. With both marked, the second may be half written and
    // the first is the source; with only the second marked, it is the other way round.
    struct Case {
        const char* name;
        std::uint8_t marker0, marker1; // 0: no marker
        std::uint32_t stale;           // the copy that an interrupted write left behind
    };
    for (const Case& c : {Case{"both marked: the first is whole", 1, 1, 1},
                          Case{"second marked: the last is whole", 0, 1, 0}}) {
        SCOPED_TRACE(c.name);
        Build();
        // Taken before any damage, so the comparisons below also prove that entries 0 and 1 got
        // their proper values back.
        const std::string fats = Sectors(layout_.Fat(0), layout_.fatSize);
        SetType(0x3C);
        // Looks like the start of a valid FAT with nothing allocated, so copying from the wrong
        // side would lose the files without looking wrong.
        Block stale{};
        stale[0] = 0xF8;
        stale[1] = stale[2] = stale[3] = 0xFF;
        // Has to come before Mark, which changes only four bytes of the sector it finds; written
        // later, this would wipe the marker.
        Write(layout_.Fat(c.stale), stale); // its files' chains are gone
        if (c.marker0)
            Mark(0, c.marker0);
        if (c.marker1)
            Mark(1, c.marker1);

        PT_SECTOR table{};
        EXPECT_EQ(Recover({ANSWER_YES}, &table), 0u);
        EXPECT_EQ(table.entries[4], 0x06);
        EXPECT_EQ(Sfdisk()[0].type, 0x06);
        EXPECT_EQ(Sectors(layout_.Fat(0), layout_.fatSize), fats);
        EXPECT_EQ(Sectors(layout_.Fat(1), layout_.fatSize), fats);
        ExpectVolumeIntact(partition_);
        ASSERT_EQ(Boxes().size(), 2u);
        EXPECT_EQ(Boxes()[0], kAsk);
        EXPECT_THAT(Boxes()[1], HasSubstr(Cp1252("(La partición se recuperó con éxito. Ejecute "
                                                 "ScanDisk en las unidades")));
        EXPECT_THAT(Boxes()[1], HasSubstr(Cp1252("ayuda en línea.,4097,Información)")));
        EXPECT_TRUE(RebootMgr->IsRebootNeeded());
        // The next case builds a new disk, so this one is put away first. The framework calls
        // TearDown again after the test, so it must stand being run twice.
        TearDown();
    }
}

TEST_F(Recovery, AnswerOtherThanYesLeavesTheMarkedPartitionAlone) {
    Build();
    SetType(0x3C);
    Mark(0, 1);
    Mark(1, 1);
    const std::string marked = Bytes();
    // The cases share one disk, which works only because each of them must leave every byte as it
    // was.
    for (std::uint32_t answer : {ANSWER_NO, ANSWER_NONE, ANSWER_CANCEL}) {
        PT_SECTOR table{};
        EXPECT_EQ(Recover({answer}, &table), 0u) << answer;
        EXPECT_EQ(table.entries[4], 0x3C);
        EXPECT_THAT(Boxes(), ElementsAre(kAsk));
        EXPECT_EQ(Bytes(), marked);
    }
}

// A change cut off after its last volume write but before the final type: the volume is sound
// and its FATs carry no marker. It gets the type its own layout gives.
TEST_F(Recovery, UnmarkedSoundVolumeGetsItsTypeBack) {
    Build();
    SetType(0x3C);
    PT_SECTOR table{};
    // The 0x06 from Build was overwritten and no marker keeps it, so the type has to be worked out
    // from the volume, and comes out as 0x04.
    EXPECT_EQ(Recover({ANSWER_YES}, &table), 0u);
    // FAT16 of fewer than 65536 sectors.
    EXPECT_EQ(table.entries[4], 0x04);
    EXPECT_EQ(Sfdisk()[0].type, 0x04);
    ExpectVolumeIntact(partition_);
}

// Where the boot sector says a FAT lies there is data: nothing is written, and the user is told.
TEST_F(Recovery, MarkersThatDoNotVerifyChangeNothing) {
    Build();
    SetType(0x3C);
    Mark(0, 1);
    Mark(1, 1);
    // The second copy's first bytes become data.
    Block data = Read(layout_.Fat(1));
    // Entry 0 of this copy is no longer a marker, while the first copy still has a good one: one
    // bad copy is enough to refuse the whole recovery.
    data[0] = 0x41;
    data[1] = 0x42;
    Write(layout_.Fat(1), data);
    const std::string before = Bytes();
    PT_SECTOR table{};
    // A refused recovery still returns 0, so only the type, the bytes and the message tell it from
    // a successful one.
    EXPECT_EQ(Recover({ANSWER_YES}, &table), 0u);
    EXPECT_EQ(table.entries[4], 0x3C);
    EXPECT_EQ(Bytes(), before);
    ASSERT_FALSE(Boxes().empty());
}

TEST_F(Recovery, TableReadingRecoversTheVolumeBeforeItsRecordIsBuilt) {
    Build();
    SetType(0x3C);
    Mark(0, 1);
    Mark(1, 1);
    ASSERT_EQ(jtLibClose(), 0u);
    // The question comes up while jtLibOpen reads the tables, so the answer has to be waiting
    // before the call.
    Bridge().messageBoxAnswers.assign({ANSWER_YES});
    ASSERT_EQ(jtLibOpen(), 0u);
    // The library was closed and opened again, so the disk is looked up anew instead of using the
    // earlier pointer.
    di_ = disktest::DiskAt(0);
    ASSERT_NE(At(0), nullptr);
    EXPECT_EQ(At(0)->ucType, 0x06);
    EXPECT_EQ(Sfdisk()[0].type, 0x06);
    ExpectVolumeIntact(partition_);
}

class DynRoot : public Recovery {
protected:
    // Moves the root directory into a chain of free clusters the way the FAT16-to-FAT32
    // conversion does, and marks the volume. next(i) gives the chain's links.
    std::vector<std::uint32_t> MoveRoot(bool loop) {
        // Rounded up: 32 root sectors at 3 per cluster would need 11 clusters.
        const std::uint32_t n =
            (layout_.RootSectors() + layout_.perCluster - 1) / layout_.perCluster;
        std::string image = Bytes();
        std::string fat =
            image.substr(std::size_t{layout_.Fat(0)} * 512, std::size_t{layout_.fatSize} * 512);
        std::vector<std::uint32_t> chain;
        // Cluster numbers start at 2. The scan has no upper limit, so the volume must have at
        // least n free clusters. They are found in rising order, which makes chain.back() the
        // highest.
        for (std::uint32_t c = 2; chain.size() < n; ++c)
            if (fat[2 * c] == 0 && fat[2 * c + 1] == 0)
                chain.push_back(c);
        for (std::size_t i = 0; i < chain.size(); ++i) {
            // The last link is the end mark 0xFFFF, or the first cluster again when the chain is
            // to loop.
            std::uint32_t next = i + 1 < chain.size() ? chain[i + 1] : loop ? chain[0] : 0xFFFF;
            fat[2 * chain[i]] = static_cast<char>(next);
            fat[2 * chain[i] + 1] = static_cast<char>(next >> 8);
            const std::size_t from = (std::size_t{layout_.Root()} + i * layout_.perCluster) * 512;
            const std::size_t to =
                (std::size_t{layout_.Data()} + (chain[i] - 2) * layout_.perCluster) * 512;
            // The last cluster may reach beyond the root directory, so only the root bytes still
            // left are copied.
            const std::size_t bytes = std::min<std::size_t>(
                layout_.perCluster * 512,
                std::size_t{layout_.RootSectors()} * 512 - i * layout_.perCluster * 512);
            image.replace(to, bytes, image.substr(from, bytes));
        }
        fat[0] = 2; // root in a chain, with the former type in entry 1
        fat[1] = 0;
        fat[2] = 0x06;
        fat[3] = 0;
        for (std::uint32_t i = 0; i < layout_.fats; ++i)
            image.replace(std::size_t{layout_.Fat(i)} * 512, fat.size(), fat);
        // The old root area keeps a single entry, a directory (attribute 0x10) whose first
        // cluster, at offset 26, is the head of the chain. It is the only pointer to the moved
        // root.
        std::string root(std::size_t{layout_.RootSectors()} * 512, '\0');
        root.replace(0, 11, "DYN_ROOT   ");
        root[11] = 0x10;
        root[26] = static_cast<char>(chain[0]);
        root[27] = static_cast<char>(chain[0] >> 8);
        image.replace(std::size_t{layout_.Root()} * 512, root.size(), root);
        jtfix::WriteAt(path_, 0, image);
        // Has to follow the write of the image, which was read earlier and still holds the old
        // type.
        SetType(0x3C);
        return chain;
    }
};

TEST_F(DynRoot, RootDirectoryComesBackFromItsChain) {
    Build(2 * kCyl - kStart, 1); // more than one cluster of root
    const std::string root = Sectors(layout_.Root(), layout_.RootSectors());
    const std::string fats = Sectors(layout_.Fat(0), layout_.fats * layout_.fatSize);
    const auto listing = jtfix::FatList(partition_);
    MoveRoot(false);
    // Makes sure the root was really overwritten; otherwise the comparison after recovery would
    // prove nothing.
    ASSERT_NE(Sectors(layout_.Root(), layout_.RootSectors()), root);

    PT_SECTOR table{};
    EXPECT_EQ(Recover({ANSWER_YES}, &table), 0u);
    EXPECT_EQ(table.entries[4], 0x06);
    EXPECT_EQ(Sectors(layout_.Root(), layout_.RootSectors()), root);
    // Equal to the FATs from before the move: the chain's clusters are free again and the marker
    // is gone.
    EXPECT_EQ(Sectors(layout_.Fat(0), layout_.fats * layout_.fatSize), fats);
    EXPECT_EQ(jtfix::FatList(partition_), listing);
    ExpectVolumeIntact(partition_);
}

TEST_F(DynRoot, ChainThatLoopsEndsTheWalk) {
    Build(2 * kCyl - kStart, 1);
    const std::string root = Sectors(layout_.Root(), layout_.RootSectors());
    const std::vector<std::uint32_t> chain = MoveRoot(true);
    PT_SECTOR table{};
    EXPECT_EQ(Recover({ANSWER_YES}, &table), 0u);
    EXPECT_EQ(Sectors(layout_.Root(), layout_.RootSectors()), root);
    // Enough sectors to reach the highest cluster of the chain: for cluster 300 the entry is at
    // byte 600, so 1 + 600 / 512 = 2 sectors are read.
    const std::string fat = Sectors(layout_.Fat(1), 1 + chain.back() * 2 / 512);
    // Despite the loop, each cluster of the chain has to be freed, here checked in the second FAT
    // copy.
    for (std::uint32_t c : chain)
        EXPECT_EQ(fat.substr(2 * c, 2), std::string(2, '\0')) << c;
}

class AlignMove : public Recovery {
protected:
    static constexpr std::uint32_t kChunk = 48; // not the usual 64: the steps follow the marker
    static constexpr std::uint32_t kShift = 7;

    void SetUp() override {
        // Two chunks, 96 sectors, stay free behind the volume: room for the marker and for the end
        // of the region once it has moved up by kShift.
        Build(2 * kCyl - kStart - 2 * kChunk);
        // The reserved sectors, boot sector included, stay where they are; the region to move
        // begins with the first FAT.
        first_ = kStart + layout_.reserved;
        top_ = kStart + layout_.total;           // the region runs up to the volume's end
        ASSERT_NE((top_ - first_) % kChunk, 0u); // the last chunk is a short one
        Block marker{};
        Put32(marker.data(), first_);
        Put32(marker.data() + 4, kChunk);
        Put32(marker.data() + 8, kShift);
        std::memcpy(marker.data() + 16, "JTALIGNMARKER", 13);
        marker_ = marker;
        // The marker sits where the part already moved begins. At the volume's end it says that
        // nothing has been moved yet.
        Write(top_, marker_);
        // Taken with the marker in place, since Interrupt starts from this image each time.
        start_ = Bytes();
    }
    std::uint32_t Steps() const { return (top_ - first_ + kChunk - 1) / kChunk; }
    // The first k steps of the move as the mover makes them, then an interruption.
    void Interrupt(std::uint32_t k) {
        std::string image = start_;
        // Works from the top down because the data moves up: from below, a chunk would overwrite
        // sectors not yet copied.
        std::uint32_t position = top_ - kChunk;
        std::uint32_t count = kChunk;
        for (std::uint32_t step = 0; step < k; ++step) {
            image.replace((std::size_t{position} + kShift) * 512, std::size_t{count} * 512,
                          image.substr(std::size_t{position} * 512, std::size_t{count} * 512));
            // The marker may take the chunk's first sector because its contents already have a
            // copy kShift sectors higher.
            image.replace(std::size_t{position} * 512, 512,
                          reinterpret_cast<const char*>(marker_.data()), 512);
            // The remainder below the last full chunk. With a region from 100 to 210 the chunks
            // start at 162 and 114; 114 - 100 = 14 is less than 48, so the third step copies 14
            // sectors from 100.
            if (position - first_ < kChunk) {
                count = position - first_;
                position = first_;
            } else {
                position -= kChunk;
            }
        }
        jtfix::WriteAt(path_, 0, image);
    }
    bool Cmp(const std::string& a, const std::string& b) {
        // Compares the files with a tool because it lists the bytes that differ; the list is cut,
        // as a misplaced chunk would give thousands of lines.
        const jtfix::ToolResult r = jtfix::RunTool({"cmp", "-l", a, b});
        EXPECT_TRUE(r.Ok()) << r.out.substr(0, 400);
        return r.Ok();
    }

    // The region is [first_, top_) in disk sectors, before the move.
    Block marker_{};
    std::uint32_t first_ = 0;
    std::uint32_t top_ = 0;
    std::string start_;
};

TEST_F(AlignMove, ResumedMoveGivesTheBytesOfAnUninterruptedOne) {
    Bridge().calls.clear();
    ASSERT_EQ(jtFinishAlignMove(di_, kStart, 2 * kCyl - kStart, nullptr), 0u);
    EXPECT_THAT(Bridge().calls,
                ElementsAre(Cp1252("UserMessageBox(Buscando marcadores de recuperación . . . "
                                   "Espere un momento. . .,67108864,Recuperando partición. . .)"),
                            "CloseUserMessage",
                            Cp1252("UserMessageBox(Completando alineación de partición. . . "
                                   "Espere un momento. . .,67108864,Recuperando partición. . .)"),
                            "CloseUserMessage"));
    // The result of a move run in one go from the untouched start, kept as the reference for each
    // interrupted one.
    const std::string whole = path_ + ".whole";
    std::filesystem::copy_file(path_, whole);
    const Block boot = Read(kStart);
    // The FATs went up by kShift, so the boot sector must count that many more reserved sectors or
    // nothing would be found.
    EXPECT_EQ(boot[14] | (boot[15] << 8), static_cast<int>(layout_.reserved + kShift));
    ExpectVolumeIntact(partition_);

    // Interrupted after some chunks, after all full chunks (the marker less than a chunk above
    // the region's start) and after the last one (the marker at the start).
    for (std::uint32_t k : {1u, 3u, Steps() - 1, Steps()}) {
        SCOPED_TRACE(k);
        // Rewrites the whole image from start_, so no round depends on the one before. The boot
        // sector is the old one each time: even after the last step, finishing still has to
        // correct its reserved count.
        Interrupt(k);
        ASSERT_EQ(jtFinishAlignMove(di_, kStart, 2 * kCyl - kStart, nullptr), 0u);
        EXPECT_TRUE(Cmp(whole, path_));
    }
    // Done once, a second run finds no marker and changes nothing.
    ASSERT_EQ(jtFinishAlignMove(di_, kStart, 2 * kCyl - kStart, nullptr), 0u);
    EXPECT_TRUE(Cmp(whole, path_));
}

TEST_F(AlignMove, MarkedVolumeIsRecoveredWithItsFatsAtTheirNewPlace) {
    Interrupt(2);
    // Must follow Interrupt, which replaces the image. After two steps from the top the FATs are
    // still at their old place, so Mark finds them there, and the markers move along with them
    // when the rest is done.
    Mark(0, RECOVER_ALIGN_MOVE);
    Mark(1, RECOVER_ALIGN_MOVE);
    SetType(0x3C);
    PT_SECTOR table{};
    EXPECT_EQ(Recover({ANSWER_YES}, &table), 0u);
    EXPECT_EQ(table.entries[4], 0x06);
    EXPECT_EQ(Sfdisk()[0].type, 0x06);
    ExpectVolumeIntact(partition_);
}

TEST_F(AlignMove, MarkerWithValuesOutsideThePartitionIsIgnored) {
    Block bad = marker_;
    // A shift of 64260 sectors in a partition of 32067.
    Put32(bad.data() + 8, 4 * kCyl); // the region would leave the partition
    Write(kStart + 1, bad);
    // Removes the good marker, so the bad one is all that the search can find.
    Write(top_, Block{});
    const std::string unmarked = Bytes();
    EXPECT_EQ(jtFinishAlignMove(di_, kStart, 2 * kCyl - kStart, nullptr), 0u);
    EXPECT_EQ(Bytes(), unmarked);
}

} // namespace
