// The partition-table checker and repairer on disks partitioned by sfdisk and then damaged by
// hand: each fault's question, what Yes repairs (read back by sfdisk), and that No changes
// nothing.

#include "engine/partitions/AutoFix.h"

#include "engine/disk/DiskLayer.h"
#include "engine/partitions/PartitionSeams.h"
#include "engine/services/EngineSwitches.h"
#include "tests/engine/partitions/repair/RepairTestEnv.h"

#include <gmock/gmock.h>

namespace {

using jtfix::PartitionSpec;
using repairtest::Block;
using repairtest::Cp1252;
using repairtest::Get32;
using repairtest::kNotice;
using repairtest::Put32;
using repairtest::PutChs;
using repairtest::Question;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// 255 heads of 63 sectors, so 16065 sectors in a cylinder.
constexpr std::uint32_t kCyl = 255 * 63;

// A test partitions a disk, damages a table sector through a Block, then runs AutoFix with
// scripted answers. Boxes() shows what it asked, Bytes() or Read() what it wrote, and Sfdisk()
// gives an outside reading to hold against the one taken before the damage.
class AutoFixTest : public repairtest::RepairDisk {
protected:
    // A FAT16 primary, and an extended partition with a FAT16 logical and two Linux logicals.
    void OpenStandard() {
        // Cylinders 0 and 1 go to the primary and the next four to the logicals (2 + 1 + 1), which
        // leaves the last three free; tests point bad addresses there.
        Open(9, {PartitionSpec{0x06, 2, true, false}, PartitionSpec{0x05, 0, false, false},
                 PartitionSpec{0x06, 2, false, true}, PartitionSpec{0x83, 1, false, true},
                 PartitionSpec{0x83, 1, false, true}});
        jtfix::FatOptions fat16;
        fat16.fatBits = 16;
        jtfix::MakeFat({path_, placed_[0].start, placed_[0].sectors}, fat16,
                       {{"A.TXT", "primary"}});
        jtfix::MakeFat({path_, Logical(0).start, Logical(0).sectors}, fat16,
                       {{"B.TXT", "logical"}});
        original_ = Sfdisk();
    }
    // sfdisk numbers logicals from 5 whatever the primaries, so n = 0 is partition 5.
    const jtfix::PartitionInfo& Logical(unsigned n) const {
        return jtfix::FindPartition(placed_, 5 + static_cast<int>(n));
    }
    // Clearing the calls makes Boxes() show this run alone, and assign drops answers an earlier
    // run left unused. In these tests 7 comes back when a question was answered with No or Cancel,
    // and 0 otherwise.
    std::uint32_t Run(std::initializer_list<std::uint32_t> answers) {
        Bridge().calls.clear();
        Bridge().messageBoxAnswers.assign(answers);
        return AutoFix::Run(di_);
    }

    std::vector<jtfix::PartitionInfo> original_;
};

TEST_F(AutoFixTest, TablesThatSfdiskMadeNeedNothing) {
    OpenStandard();
    const std::string before = Bytes();
    EXPECT_EQ(Run({}), 0u);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Bytes(), before);
    EXPECT_TRUE(Verify().Ok()) << Verify().Describe();
}

TEST_F(AutoFixTest, PartitionsOfAnotherGeometryAreReportedNotRepaired) {
    // Partitions made with 240 heads start and end on that geometry's cylinders.
    Open(9, {PartitionSpec{0x83, 1, false, false}});
    constexpr std::uint32_t kOther = 240 * 63;
    Block mbr = Read(0);
    std::memset(Entry(mbr, 0), 0, 64);
    // With 240 heads a cylinder has 15120 sectors, so the partitions cover 15120 to 45359 and
    // 60480 to 90719. None of these limits falls on a 16065-sector cylinder.
    const std::uint32_t starts[2] = {kOther, 4 * kOther};
    for (unsigned slot = 0; slot < 2; ++slot) {
        std::uint8_t* e = Entry(mbr, slot);
        e[4] = 0x83;
        PutChs(e + 1, starts[slot], 240);
        PutChs(e + 5, starts[slot] + 2 * kOther - 1, 240);
        Put32(e + 8, starts[slot]);
        Put32(e + 12, 2 * kOther);
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    Write(0, mbr);

    struct Case {
        unsigned partitions;
        std::uint32_t result;
    };
    for (const Case& c : {Case{2, 100}, Case{1, 0}}) {
        Block m = mbr;
        if (c.partitions == 1)
            std::memset(Entry(m, 1), 0, 16);
        Write(0, m);
        // CheckGeometry is called without Run here, so the calls of the earlier pass have to be
        // cleared by hand, and it works on the list that BuildPartitionList has just filled.
        Bridge().calls.clear();
        AutoFixList list;
        ASSERT_EQ(AutoFix::BuildPartitionList(di_, &list), 0u);
        EXPECT_EQ(AutoFix::CheckGeometry(di_, &list), c.result) << c.partitions;
        if (c.partitions == 2) {
            ASSERT_EQ(Boxes().size(), 1u);
            EXPECT_THAT(Boxes()[0],
                        HasSubstr(Cp1252("UserMessageBox(El disco 1 (70MB 9c 255h 63s) parece "
                                         "tener particiones creadas utilizando una geometría de "
                                         "unidad (240h 63s) diferente\n. Este serio")));
            EXPECT_THAT(Boxes()[0], HasSubstr("datos mediante la copia de seguridad.,1,)"));
        } else {
            EXPECT_TRUE(Boxes().empty());
        }
    }
}

TEST_F(AutoFixTest, LogicalWhoseOnlyBootSectorIsAtItsChsAddressMovesThere) {
    OpenStandard();
    const jtfix::PartitionInfo& logical = Logical(0);
    const std::uint32_t record = static_cast<std::uint32_t>(logical.start - 63);
    Block ebr = Read(record);
    // Only the LBA start moves, from 63 to 126 sectors after the record. The CHS start still names
    // the real boot sector, so the checker can tell which of the two is right.
    Put32(Entry(ebr, 0) + 8, Get32(Entry(ebr, 0) + 8) + 63); // LBA start into the FAT
    Write(record, ebr);
    const std::string damaged = Bytes();
    const std::string question =
        Question(116, logical.start,
                 "El valor inicial LBA es de " + std::to_string(logical.start + 63) +
                     " y el valor CHS de " + std::to_string(logical.start) +
                     ".\nLos valores LBA y CHS deben ser iguales.\nEl programa ha comprobado que "
                     "el valor CHS es correcto y que se puede corregir el valor LBA.\n");

    // No must leave the image byte for byte as damaged, which also lets the Yes run below start
    // from the same fault.
    EXPECT_EQ(Run({ANSWER_NO}), 7u);
    EXPECT_THAT(Boxes(), ElementsAre(question));
    EXPECT_EQ(Bytes(), damaged);

    EXPECT_EQ(Run({ANSWER_YES}), 0u);
    EXPECT_THAT(Boxes(), ElementsAre(question, kNotice));
    EXPECT_EQ(Sfdisk(), original_);
    EXPECT_TRUE(Verify().Ok()) << Verify().Describe();
}

TEST_F(AutoFixTest, PrimaryWithWrongChsStartGetsItFromItsLbaStart) {
    OpenStandard();
    Block mbr = Read(0);
    const Block good = mbr;
    // Cylinder 7, head 5 is sector 112770, in the free cylinders, so no boot sector backs the CHS
    // start, while LBA 63 still points at the real one.
    PutChs(Entry(mbr, 0) + 1, 7 * kCyl + 5 * 63); // an empty place
    Write(0, mbr);
    const std::string damaged = Bytes();
    const std::uint64_t chsSector = 7 * kCyl + 5 * 63;
    const std::string question =
        Question(116, 63,
                 "El valor inicial LBA es de 63 y el valor CHS de " + std::to_string(chsSector) +
                     ".\nLos valores LBA y CHS deben ser iguales.\nEl programa ha comprobado que "
                     "el valor LBA es correcto y puede corregir el valor CHS.\n");

    EXPECT_EQ(Run({ANSWER_CANCEL}), 7u);
    EXPECT_THAT(Boxes(), ElementsAre(question));
    EXPECT_EQ(Bytes(), damaged);

    EXPECT_EQ(Run({ANSWER_YES}), 0u);
    EXPECT_THAT(Boxes(), ElementsAre(question, kNotice));
    EXPECT_EQ(Read(0), good);
}

// The entry says two cylinders while the volume inside claims three, so the file system and not
// the table is at fault. Whether it may be cut down depends on how far the files reach, which each
// test sets through the content it passes to Build.
class OverlongFat : public AutoFixTest {
protected:
    // A FAT16 volume that reaches one cylinder into the Linux partition after it.
    void Build(const std::string& file) {
        Open(3, {PartitionSpec{0x06, 2, false, false}, PartitionSpec{0x83, 1, false, false}});
        jtfix::FatOptions fat16;
        fat16.fatBits = 16;
        // At one sector per cluster, 48132 sectors give fewer than 65525 clusters, so the volume
        // stays FAT16, and each sector of file data takes a cluster of its own.
        fat16.sectorsPerCluster = 1;
        volume_ = {path_, 63, 3 * kCyl - 63};
        jtfix::MakeFat(volume_, fat16, {{"BIG.DAT", file}, {"A.TXT", "kept"}});
        // The boot sector keeps its sector count in 16 bits at byte 19 or, when that is 0, in 32
        // bits at byte 32. It is read back so that the tests use the length the volume really
        // states.
        fsLen_ = Read(63)[19] | (Read(63)[20] << 8);
        if (fsLen_ == 0)
            fsLen_ = Get32(Read(63).data() + 32);
        original_ = Sfdisk();
    }
    jtfix::Extent volume_;
    std::uint32_t fsLen_ = 0;
};

TEST_F(OverlongFat, IsTruncatedToItsEntryWhenTheClustersCutOffAreFree) {
    Build(std::string(4096, 'x'));
    const std::string before = Bytes();
    const std::uint32_t length = 2 * kCyl - 63;
    // The FAT side answers directly too.
    PARTITION_INFO whole = *At(0);
    // The copy is cut loose from the list and from pFileSystem and stretched to the volume's
    // length, so that the call sees the whole volume and At(0) stays as it is.
    whole.next = nullptr;
    whole.pFileSystem = nullptr;
    whole.NumSects = fsLen_;
    whole.ucFsKind = FSK_FAT;
    bool inUse = true;
    ASSERT_EQ(fatClustersInUse(&whole, length, fsLen_, &inUse), 0u);
    EXPECT_FALSE(inUse);
    ASSERT_EQ(fatClustersInUse(&whole, 1, fsLen_, &inUse), 0u);
    EXPECT_TRUE(inUse); // the FATs and the root cannot be cut off
    const std::string question =
        Question(113, 63,
                 "Esta partición se superpone a otra partición o al final del disco.\nEl programa "
                 "ha determinado que el sistema de archivos se puede truncar de los sectores\n" +
                     std::to_string(fsLen_) + " a los sectores " + std::to_string(length) + ".\n");

    EXPECT_EQ(Run({ANSWER_NO}), 7u);
    EXPECT_THAT(Boxes(), ElementsAre(question));
    EXPECT_EQ(Bytes(), before);

    EXPECT_EQ(Run({ANSWER_YES}), 0u);
    EXPECT_THAT(Boxes(), ElementsAre(question, kNotice));
    const Block boot = Read(63);
    // The total is now 32067 = 0x7D43, stored as 0x43 and 0x7D. The entry already had that length,
    // so the table does not change.
    EXPECT_EQ(boot[19] | (boot[20] << 8), static_cast<int>(length));
    EXPECT_EQ(Sfdisk(), original_);
    const jtfix::Extent partition{path_, 63, length};
    const jtfix::ToolResult fsck = jtfix::FsckFat(partition);
    EXPECT_TRUE(fsck.Ok()) << fsck.Describe();
    EXPECT_EQ(jtfix::FatRead(partition, "/A.TXT"), "kept");
}

TEST_F(OverlongFat, IsLeftAloneWhenFilesLiveBeyondItsEntry) {
    // 32130 sectors of data cannot fit in the 32067 of the entry, so clusters beyond it must be in
    // use. The run then gives 0 without asking, and the queued Yes is not used.
    Build(std::string(2 * kCyl * 512, 'y'));
    const std::string before = Bytes();
    EXPECT_EQ(Run({ANSWER_YES}), 0u);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Bytes(), before);
}

TEST_F(AutoFixTest, RecordWithLinkBeforeLogicalIsPutInOrder) {
    OpenStandard();
    // The middle logical is used since its record holds both a logical and a link; the last record
    // has no link to swap.
    const jtfix::PartitionInfo& logical = Logical(1);
    const std::uint32_t record = static_cast<std::uint32_t>(logical.start - 63);
    Block ebr = Read(record);
    const Block good = ebr;
    std::swap_ranges(Entry(ebr, 0), Entry(ebr, 0) + 16, Entry(ebr, 1));
    Write(record, ebr);
    const std::string damaged = Bytes();
    const std::string question =
        Question(111, logical.start,
                 "El contenido del registro de arranque de la partición extendida están en el "
                 "orden incorrecto.\nEl programa puede corregir este problema reordenando las "
                 "entradas EPBR correctamente.\n");

    EXPECT_EQ(Run({ANSWER_NO}), 7u);
    EXPECT_THAT(Boxes(), ElementsAre(question));
    EXPECT_EQ(Bytes(), damaged);

    EXPECT_EQ(Run({ANSWER_YES}), 0u);
    EXPECT_THAT(Boxes(), ElementsAre(question, kNotice));
    EXPECT_EQ(Read(record), good);
    EXPECT_EQ(Sfdisk(), original_);
}

TEST_F(AutoFixTest, ChainRunningBackwardsIsRewrittenInDiskOrder) {
    OpenStandard();
    const std::uint32_t e = static_cast<std::uint32_t>(jtfix::FindPartition(placed_, 2).start);
    const std::uint32_t r2 = static_cast<std::uint32_t>(Logical(1).start - 63);
    const std::uint32_t r3 = static_cast<std::uint32_t>(Logical(2).start - 63);
    Block first = Read(e), second = Read(r2), third = Read(r3);
    const Block good[3] = {first, second, third};
    // The chain becomes E -> R3 -> R2.
    std::memcpy(Entry(third, 1), Entry(first, 1), 16);
    // The copy above had to come first, as this overwrites the first record's link. Link starts
    // count from the extended partition, not from the record that holds them, so an entry moves
    // between records unchanged.
    std::memcpy(Entry(first, 1), Entry(second, 1), 16);
    std::memset(Entry(second, 1), 0, 16);
    Write(e, first);
    Write(r2, second);
    Write(r3, third);
    // Guards the setup: sfdisk follows the chain, so it now numbers the last two logicals the
    // other way round.
    ASSERT_NE(Sfdisk(), original_);

    EXPECT_EQ(Run({}), 0u);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Read(e), good[0]);
    EXPECT_EQ(Read(r2), good[1]);
    EXPECT_EQ(Read(r3), good[2]);
    EXPECT_EQ(Sfdisk(), original_);
}

class ChainRecords : public AutoFixTest {
protected:
    // A primary, then an extended partition with two Linux logicals; the first logical is made
    // one cylinder shorter so that the room after it can hold a record put there by hand.
    void SetUp() override {
        Open(6, {PartitionSpec{0x06, 1, false, false}, PartitionSpec{0x05, 0, false, false},
                 PartitionSpec{0x83, 2, false, true}, PartitionSpec{0x83, 1, false, true}});
        e_ = static_cast<std::uint32_t>(jtfix::FindPartition(placed_, 2).start);
        r2_ = static_cast<std::uint32_t>(Logical(1).start - 63);
        Block first = Read(e_);
        // LBA length and CHS end are shortened together; if they disagreed, the checker could meet
        // a second fault besides the one under test.
        Put32(Entry(first, 0) + 12, Get32(Entry(first, 0) + 12) - kCyl);
        PutChs(Entry(first, 0) + 5, e_ + kCyl - 1);
        Write(e_, first);
        shortened_ = Sfdisk();
    }
    // Points the first record's link at `record` (from there on to the end of `upTo`).
    void Link(std::uint32_t record, std::uint64_t upTo) {
        Block first = Read(e_);
        std::uint8_t* link = Entry(first, 1);
        PutChs(link + 1, record);
        PutChs(link + 5, upTo - 1);
        // CHS addresses are absolute, but a link's LBA start counts from the extended partition.
        // upTo is the first sector after the span, hence the CHS end at upTo - 1 and a plain
        // difference as length.
        Put32(link + 8, record - e_);
        Put32(link + 12, static_cast<std::uint32_t>(upTo - record));
        Write(e_, first);
    }

    std::uint32_t e_ = 0;
    std::uint32_t r2_ = 0;
    std::vector<jtfix::PartitionInfo> shortened_;
};

TEST_F(ChainRecords, EmptyRecordOffTheCylinderIsTakenOutOfTheChain) {
    const std::uint32_t x = e_ + kCyl + 5 * 63;
    Block first = Read(e_);
    // A copy of the first record keeps its signature; with the entries cleared and the link put
    // back, the chain runs e_, x, r2_.
    Block empty = first;
    std::memset(Entry(empty, 0), 0, 64);
    std::memcpy(Entry(empty, 1), Entry(first, 1), 16); // the link on to the second record
    Write(x, empty);
    const Block good = Read(e_);
    Link(x, r2_);
    const std::string damaged = Bytes();
    const std::string question =
        Question(116, x,
                 "El registro de arranque de esta partición extendida no contiene ninguna "
                 "información de la tabla de particiones.\nPara corregir este problema, El "
                 "programa puede eliminar el EPBR vacío de la tabla de particiones.\n");

    EXPECT_EQ(Run({ANSWER_NO}), 7u);
    EXPECT_THAT(Boxes(), ElementsAre(question));
    EXPECT_EQ(Bytes(), damaged);

    EXPECT_EQ(Run({ANSWER_YES}), 0u);
    EXPECT_THAT(Boxes(), ElementsAre(question, kNotice));
    EXPECT_EQ(Read(e_), good);
    EXPECT_EQ(Sfdisk(), shortened_);
    EXPECT_TRUE(Verify().Ok()) << Verify().Describe();
}

TEST_F(ChainRecords, RecordMoreThanATrackBeforeItsLogicalMovesUpToIt) {
    // The second record now lies a cylinder early; its logical stays where it is.
    const std::uint32_t early = r2_ - kCyl;
    Block second = Read(r2_);
    // The logical now starts 16128 sectors after its record, a cylinder and a track, and so keeps
    // its place on the disk.
    Put32(Entry(second, 0) + 8, kCyl + 63);
    Write(early, second);
    // The old record is wiped, so the repair has to write a full one there.
    Write(r2_, Block{});
    Link(early, Logical(1).start + Logical(1).sectors);
    // sfdisk accepts this layout and reads the same partitions, which is why the record's position
    // has to be checked separately below.
    ASSERT_EQ(Sfdisk(), shortened_);
    const std::string damaged = Bytes();
    const std::string question =
        Question(114, early,
                 "El EPBR no se encuentra ubicado al principio de un cilindro.\nSi esto no se "
                 "corrige, el sistema operativo puede provocar la pérdida de datos.\nEl programa "
                 "puede corregir fácilmente este problema desplazando EPBR al sector " +
                     std::to_string(r2_) + ".\n");

    EXPECT_EQ(Run({ANSWER_NO}), 7u);
    EXPECT_THAT(Boxes(), ElementsAre(question));
    EXPECT_EQ(Bytes(), damaged);

    EXPECT_EQ(Run({ANSWER_YES}), 0u);
    EXPECT_THAT(Boxes(), ElementsAre(question, kNotice));
    EXPECT_EQ(Sfdisk(), shortened_);
    EXPECT_EQ(Get32(Entry(Read(r2_), 0) + 8), 63u);
    EXPECT_EQ(Get32(Entry(Read(e_), 1) + 8), r2_ - e_);
    EXPECT_TRUE(Verify().Ok()) << Verify().Describe();
}

TEST_F(AutoFixTest, ExtendedPartitionPastTheChsLimitBecomesExtendedX) {
    // 1100 cylinders: the extended partition ends beyond cylinder 1024. Its records' links are
    // typed 0x0F as well; they go back to 0x05 without a question.
    Open(1100, {PartitionSpec{0x06, 1, false, false}, PartitionSpec{0x05, 0, false, false},
                PartitionSpec{0x0E, 1, false, true}, PartitionSpec{0x83, 1097, false, true}});
    const std::uint32_t e = static_cast<std::uint32_t>(jtfix::FindPartition(placed_, 2).start);
    Block first = Read(e);
    Entry(first, 1)[4] = 0x0F;
    Write(e, first);
    // The image is large and sparse: its tables stand for it.
    const std::uint32_t r2 = static_cast<std::uint32_t>(Logical(1).start - 63);
    // Read anew at each call. Bytes() would take in 1100 * 16065 * 512 bytes, about 9 GB.
    auto tables = [&] { return std::vector<Block>{Read(0), Read(e), Read(r2)}; };
    const std::vector<Block> damaged = tables();
    const std::string question = Cp1252(
        "UserMessageBox(El programa ha detectado una partición extendida\n en el disco 1 que "
        "supera el límite\n de 1024 cilindros y que no está marcada como partición ExtendidaX."
        "\n\nEsta condición puede provocar daños en los datos del disco.\n\nUna vez que haya "
        "solucionado este problema,\n El programa debe rearrancar el sistema para reinicializar "
        "los controladores del sistema de archivos.\n¿Desea que El programa transforme la "
        "partición\nExtendida en partición ExtendidaX?,12,)");

    EXPECT_EQ(Run({ANSWER_NO}), 7u);
    EXPECT_THAT(Boxes(), ElementsAre(question));
    // No also keeps the link's 0x0F, although that change alone would need no question.
    EXPECT_EQ(tables(), damaged);

    EXPECT_EQ(Run({ANSWER_YES}), 0u);
    EXPECT_THAT(Boxes(), ElementsAre(question, kNotice));
    const auto parts = Sfdisk();
    EXPECT_EQ(jtfix::FindPartition(parts, 2).type, 0x0F);
    // After such an extended partition its LBA-typed logicals take the older types.
    EXPECT_EQ(jtfix::FindPartition(parts, 5).type, 0x04);
    EXPECT_EQ(Entry(Read(e), 1)[4], 0x05);

    // On the NT family the type changes without a question.
    Block mbr = Read(0);
    Entry(mbr, 1)[4] = 0x05;
    Write(0, mbr);
    jttest::UseMachineProfile("[machine]\nfamily = nt\n[disk0]\npath = " + path_ + "\n");
    EXPECT_EQ(Run({}), 0u);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(jtfix::FindPartition(Sfdisk(), 2).type, 0x0F);
}

TEST_F(AutoFixTest, HostThatSupportsTheSwitchTurnsTheRepairerOff) {
    OpenStandard();
    Block mbr = Read(0);
    PutChs(Entry(mbr, 0) + 1, 7 * kCyl); // a fault it would ask about
    Write(0, mbr);
    // Once the host supports the switch, it must be given for the repairer to run. Without it the
    // fault is passed over with the same 0 that a sound disk gives; with /AFX the question comes
    // back.
    env_->switches.SetSupported(SwitchId("AFX"), true);
    EXPECT_EQ(Run({ANSWER_YES}), 0u);
    EXPECT_TRUE(Boxes().empty());
    env_->Give({"/AFX"});
    EXPECT_EQ(Run({ANSWER_NO}), 7u);
}

TEST_F(AutoFixTest, DiskReportedSmallerThanItsPartitionsGrowsToTheirEnd) {
    OpenStandard();
    const std::uint64_t end = Logical(2).start + Logical(2).sectors;
    // 100 sectors short of the last logical's end. Only the record in memory is wrong, so the
    // correction stays there and the disk keeps its bytes. The size grows to the end of the
    // partitions, 96390 sectors, and not to the nine cylinders of the image.
    di_->ulTotalSectors = static_cast<std::uint32_t>(end - 100);
    di_->ulUsableSectors = di_->ulTotalSectors;
    const std::string before = Bytes();
    EXPECT_EQ(Run({}), 0u);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(di_->ulTotalSectors, end);
    EXPECT_EQ(di_->ulUsableSectors, end);
    // Exact, since the last logical ends on a cylinder: 96390 / 16065 = 6.
    EXPECT_EQ(di_->ulCylinders, end / kCyl);
    EXPECT_EQ(Bytes(), before);
}

} // namespace
