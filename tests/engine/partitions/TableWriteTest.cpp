// Table entries, resizes, type changes, fresh extended boot records and the pending-write queue,
// checked with sfdisk -V, sfdisk --json, parted and cmp.

#include "engine/disk/DiskLayer.h"
#include "engine/partitions/PartitionWrite.h"
#include "tests/engine/partitions/PartitionTestEnv.h"

#include <cstring>
#include <set>
#include <sstream>

namespace {

using jtfix::PartitionSpec;
// Sectors in one cylinder. Lengths below are often whole cylinders less 63, so that a partition
// starting at sector 63 ends on a cylinder boundary.
constexpr std::uint32_t kCyl = jtfix::kCylinderSectors;

// Each test starts from a freshly partitioned image and a copy of it, acts on the records hanging
// from di_, then compares image with copy and asks sfdisk and parted for their view.
// ChangedSectors() shows the net difference since SetUp, not each write.
class TableWrite : public parttest::ImageDisk {
protected:
    void SetUp() override {
        // 1: FAT16 primary; 2: extended with two logicals; room at the end.
        Open(12, {PartitionSpec{0x06, 3, true, false}, PartitionSpec{0x05, 0, false, false},
                  PartitionSpec{0x06, 2, false, true}, PartitionSpec{0x83, 2, false, true}});
        Snapshot();
    }
    void Snapshot() {
        before_ = dir_ + "/before.img";
        // Holes read back as zeros, so the sparse copy still compares equal. A fatal failure here,
        // reached from SetUp, keeps the test body from running.
        auto r = jtfix::RunTool({"cp", "--sparse=always", path_, before_});
        ASSERT_EQ(r.status, 0) << r.Describe();
    }
    // Byte offsets where the image differs from the snapshot, as sectors.
    std::set<std::uint64_t> ChangedSectors() {
        // cmp exits with 1 when bytes differ, so the status is not checked. Stderr is: it reports
        // an unreadable file or one that ends early, which catches a changed image size.
        auto r = jtfix::RunTool({"cmp", "-l", before_, path_});
        EXPECT_TRUE(r.err.empty()) << r.Describe();
        std::set<std::uint64_t> sectors;
        std::size_t at = 0;
        while (at < r.out.size()) {
            std::size_t eol = r.out.find('\n', at);
            if (eol == std::string::npos)
                eol = r.out.size();
            // cmp counts bytes from 1: offset 512 is byte 511 in sector 0, and 513 is byte 512 in
            // sector 1. stoull stops at the blank after the offset.
            std::uint64_t offset = std::stoull(r.out.substr(at, eol - at)) - 1;
            sectors.insert(offset / 512);
            at = eol + 1;
        }
        return sectors;
    }
    // sfdisk's verdict and its view against the engine's list.
    void ExpectToolsAgree() {
        auto v = jtfix::RunTool({"sfdisk", "-V", path_});
        EXPECT_EQ(v.status, 0) << v.Describe() << v.out << v.err;
        auto d = jtfix::RunTool({"sfdisk", "-d", path_});
        ASSERT_EQ(d.status, 0) << d.Describe();
        auto table = jtfix::ReadPartitionTable(path_);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> engine, tool;
        for (PARTITION_INFO* p = di_->pFirstPi; p; p = p->next)
            if (p->ucFsKind != FSK_LINK && p->ucFsKind != FSK_FREE)
                engine.emplace_back(p->StartSect, p->NumSects);
        for (const auto& t : table)
            tool.emplace_back(static_cast<std::uint32_t>(t.start),
                              static_cast<std::uint32_t>(t.sectors));
        // Only sfdisk's list is sorted, because it numbers logicals after the primaries. The
        // engine's is not, so its records must already run by start sector.
        std::sort(tool.begin(), tool.end());
        EXPECT_EQ(engine, tool) << d.out;
        auto parted = jtfix::RunTool({"parted", "-s", path_, "unit", "s", "print"});
        ASSERT_EQ(parted.status, 0) << parted.Describe() << parted.err;
        std::set<std::pair<std::string, std::string>> spans;
        std::istringstream lines(parted.out);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string number, first, last;
            if (words >> number >> first >> last && !number.empty() && std::isdigit(number[0]))
                spans.emplace(first, last);
        }
        for (const auto& e : engine) {
            // parted names the last sector, inclusive: start 63 with 100 sectors gives 63s and
            // 162s. The 64-bit sum cannot wrap.
            std::pair<std::string, std::string> span{
                std::to_string(e.first) + "s",
                std::to_string(std::uint64_t{e.first} + e.second - 1) + "s"};
            EXPECT_TRUE(spans.count(span)) << span.first << " " << span.second << "\n"
                                           << parted.out;
        }
    }
    std::string before_;
};

TEST_F(TableWrite, ShrinkingAPrimaryRewritesOnlyItsEntry) {
    PARTITION_INFO* fat = At(0);
    ASSERT_EQ(fat->StartSect, 63u);
    // From sector 63 this ends at 2 * kCyl - 1, a cylinder's last sector. The volume's own boot
    // sector is not rewritten.
    ASSERT_EQ(ResizePi(fat, 2 * kCyl - 63), 0u);
    EXPECT_EQ(fat->NumSects, 2 * kCyl - 63);
    EXPECT_EQ(fat->ulFsSects, 2 * kCyl - 63);
    ExpectToolsAgree();
    EXPECT_EQ(ChangedSectors(), (std::set<std::uint64_t>{0}));
}

TEST_F(TableWrite, RefusalsWriteNothing) {
    PARTITION_INFO* fat = At(0);
    struct Case {
        PARTITION_INFO* pi;
        std::uint32_t length;
        std::uint32_t result;
    };
    PARTITION_INFO* extended = di_->pExtendedPi;
    ASSERT_NE(extended, nullptr);
    PARTITION_INFO* link = extended->next;
    ASSERT_EQ(link->ucFsKind, FSK_LINK);
    // From sector 63, a length of 2 * kCyl would end 63 sectors into the next cylinder, which
    // gives 720. One sector above ulMaxSects gives 719. A zero length, a link and the extended
    // partition give 4.
    for (const Case& c : {Case{fat, 2 * kCyl, 720u}, Case{fat, 0, 4u}, Case{link, kCyl, 4u},
                          Case{fat, fat->ulMaxSects + 1, 719u}, Case{extended, kCyl, 4u}}) {
        EXPECT_EQ(ResizePi(c.pi, c.length), c.result);
    }
    EXPECT_TRUE(ChangedSectors().empty());
    EXPECT_EQ(fat->NumSects, 3 * kCyl - 63);
}

TEST_F(TableWrite, GrowingTheLastLogicalGrowsTheExtendedPartition) {
    PARTITION_INFO* extended = di_->pExtendedPi;
    PARTITION_INFO* last = nullptr;
    for (PARTITION_INFO* p = di_->pFirstPi; p; p = p->next)
        if ((p->ulFlags & PI_LOGICAL) && p->ucFsKind != FSK_LINK)
            last = p;
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(last->EndSect(), extended->EndSect());
    const std::uint32_t ebr = last->ulTableSect;
    // Ends the logical at 9 * kCyl - 1, beyond the extended partition, which has to grow with it.
    const std::uint32_t room = 9 * kCyl - last->StartSect;
    ASSERT_EQ(ResizePi(last, room), 0u);
    EXPECT_EQ(extended->EndSect(), last->EndSect());
    ExpectToolsAgree();
    // The MBR, the EBR holding the link to the last logical, the last logical's EBR.
    EXPECT_EQ(ChangedSectors(),
              (std::set<std::uint64_t>{0, extended->StartSect, std::uint64_t{ebr}}));
}

TEST_F(TableWrite, ShrinkingALogicalRewritesItsLinkAndKeepsItsStart) {
    PARTITION_INFO* first = nullptr;
    for (PARTITION_INFO* p = di_->pFirstPi; p; p = p->next)
        if ((p->ulFlags & PI_LOGICAL) && p->ucFsKind != FSK_LINK) {
            first = p;
            break;
        }
    ASSERT_NE(first, nullptr);
    const std::uint32_t start = first->StartSect;
    ASSERT_EQ(ResizePi(first, kCyl - 63), 0u);
    EXPECT_EQ(first->StartSect, start);
    ExpectToolsAgree();
    // The entry sits in the record in front of the logical; the link on to the next one keeps its
    // place, so no other table changes.
    EXPECT_EQ(ChangedSectors(), (std::set<std::uint64_t>{first->ulTableSect}));
}

TEST_F(TableWrite, ALogicalWhoseLinkIsNotBeforeItIsRefusedBeforeAnyWrite) {
    PARTITION_INFO* second = nullptr;
    int n = 0;
    for (PARTITION_INFO* p = di_->pFirstPi; p; p = p->next)
        if ((p->ulFlags & PI_LOGICAL) && p->ucFsKind != FSK_LINK && ++n == 2)
            second = p;
    ASSERT_NE(second, nullptr);
    // The link in front of it points elsewhere: the list no longer has it right before.
    PARTITION_INFO* link = PrevLinkPi(second);
    ASSERT_NE(link, nullptr);
    link->ucFsKind = FSK_OTHER;
    // Both lengths differ from the current one by a whole cylinder, so the refusal comes from the
    // link and not from alignment: 705 when shrinking, 704 when growing.
    EXPECT_EQ(ResizePi(second, second->NumSects - kCyl), 705u);
    EXPECT_EQ(ResizePi(second, second->NumSects + kCyl), 704u);
    link->ucFsKind = FSK_LINK;
    EXPECT_TRUE(ChangedSectors().empty());
}

TEST_F(TableWrite, TypeChangesAndTheirRefusal) {
    PARTITION_INFO* fat = At(0);
    ASSERT_EQ(SetPartitionType(fat, 0x16, FSK_FAT), 0u);
    EXPECT_EQ(fat->ucType, 0x16);
    // With FSK_INTERRUPTED the new type goes to the disk alone: the table reads 0x3C while ucType
    // keeps 0x16 and the flag marks the state. Setting an ordinary type clears the flag.
    ASSERT_EQ(SetPartitionType(fat, 0x3C, FSK_INTERRUPTED), 0u);
    EXPECT_EQ(fat->ucType, 0x16);
    EXPECT_TRUE(fat->ulFlags & PI_INTERRUPTED);
    auto table = jtfix::ReadPartitionTable(path_);
    EXPECT_EQ(jtfix::FindPartition(table, 1).type, 0x3C);
    ASSERT_EQ(SetPartitionType(fat, 0x06, FSK_FAT), 0u);
    EXPECT_FALSE(fat->ulFlags & PI_INTERRUPTED);
    EXPECT_EQ(jtfix::FindPartition(jtfix::ReadPartitionTable(path_), 1).type, 0x06);
    // The last change put 0x06 back, and the comparison sees only bytes that differ now.
    EXPECT_EQ(ChangedSectors(), (std::set<std::uint64_t>{}));

    // A record without a slot has no entry to write.
    PARTITION_INFO* firstLink = di_->pExtendedPi->next;
    ASSERT_EQ(firstLink->ucSlot, kNoSlot);
    EXPECT_EQ(SetPartitionType(firstLink, 0x0F, FSK_LINK), 4u);
    EXPECT_TRUE(ChangedSectors().empty());
}

TEST_F(TableWrite, FreshEpbrAndChsCaps) {
    // A record for a logical beyond cylinder 1023 on a large geometry.
    DI big;
    big.usBiosHeads = big.usHeads = 255;
    big.usBiosSectorsPerTrack = big.usSectorsPerTrack = 63;
    std::uint8_t chs[3];
    // Cylinder 1024 does not fit in ten bits and is held at 1023: 0xFF in the third byte, 0xC0
    // beside the sector. Offset 5 gives head 0 and sector 6, as CHS sectors count from 1.
    PackChs(&big, 1024ull * kCyl + 5, false, false, chs);
    EXPECT_EQ(chs[0], 0);
    EXPECT_EQ(chs[1], 6 | 0xC0);
    EXPECT_EQ(chs[2], 0xFF);
    PackChs(&big, 2000ull * kCyl + 5, true, true, chs); // NetWare end: 1022, last head/sector
    EXPECT_EQ(chs[0], 254);
    EXPECT_EQ(chs[1], 63 | 0xC0);
    EXPECT_EQ(chs[2], 0xFE);

    const std::uint32_t spare = 11 * kCyl; // the free last cylinder
    ASSERT_EQ(WriteEpbr(di_, di_->pExtendedPi->StartSect, spare, spare + 63, spare + kCyl - 1, 0x80,
                        0x06, 0, 0, 0x01, "LINUX"),
              0u);
    auto record = jtfix::RunTool(
        {"dd", "if=" + path_, "bs=512", "skip=" + std::to_string(spare), "count=1", "status=none"});
    ASSERT_EQ(record.out.size(), 512u);
    const auto* r = reinterpret_cast<const std::uint8_t*>(record.out.data());
    EXPECT_EQ(r[394], 1);
    EXPECT_EQ(std::string(record.out.data() + 395, 8), "LINUX   ");
    EXPECT_EQ(r[446], 0x80);
    EXPECT_EQ(r[446 + 4], 0x06);
    std::uint32_t rel, len;
    std::memcpy(&rel, r + 446 + 8, 4);
    std::memcpy(&len, r + 446 + 12, 4);
    // The start counts from the record's own sector. The end passed in is inclusive, so the length
    // is (kCyl - 1) - 63 + 1.
    EXPECT_EQ(rel, 63u);
    EXPECT_EQ(len, kCyl - 63);
    EXPECT_EQ(r[510], 0x55);
    EXPECT_EQ(r[511], 0xAA);
    // Writing the record does not link it: the MBR and the existing chain stay untouched.
    EXPECT_EQ(ChangedSectors(), (std::set<std::uint64_t>{spare}));
}

TEST_F(TableWrite, PendingWritesFlushInOrderAndStopAtAFailure) {
    PendingWriteOwner owner(di_);
    ASSERT_EQ(owner.CreateQueue(), 0u);
    PendingWriteQueue* q = owner.Queue();
    std::vector<std::uint8_t> a(512, 0xA1), b(1024, 0xB2), c(512, 0xC3);
    std::uint32_t index = 99;
    ASSERT_EQ(q->Add(11 * kCyl, a.data(), 1, &index), 0u);
    EXPECT_EQ(index, 0u);
    ASSERT_EQ(q->Add(0xFFFFFFF0u, b.data(), 2, &index), 0u); // beyond the disk: fails
    EXPECT_EQ(index, 1u);
    ASSERT_EQ(q->Add(11 * kCyl + 2, c.data(), 1, &index), 0u);
    a.assign(512, 0); // the queue holds its own copy
    EXPECT_NE(q->Flush(), 0u);
    // The first entry reached the disk, the failing one ended the flush and the third stayed
    // unwritten. Count() is 1 at this point, so it is not the number of entries still unwritten.
    EXPECT_EQ(q->Count(), 1u);
    EXPECT_EQ(ChangedSectors(), (std::set<std::uint64_t>{11 * kCyl}));
    q->Discard();
    EXPECT_EQ(q->Count(), 0u);
    EXPECT_EQ(q->Flush(), 0u);
    EXPECT_EQ(ChangedSectors(), (std::set<std::uint64_t>{11 * kCyl}));
}

} // namespace
