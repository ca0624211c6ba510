// Fix-ups after a sector copy of a NetWare partition: a dd copy into an sfdisk partition of the
// second disk becomes a partition of its own, or joins its source's mirror group.
#include "engine/disk/DiskRecords.h"
#include "engine/fs/FileSystem.h"
#include "engine/netware/NetwareServices.h"
#include "engine/netware/NetwpartVolume.h"
#include "engine/netware/NwVolumeList.h"
#include "tests/engine/netware/NwBitmapFixture.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using nwtest::NwShapes;

std::uint32_t Member(const std::uint8_t* header, std::uint32_t slot) {
    return nwGet32(header + 32 + 4 * slot);
}

class NwCopy : public NwShapes {
protected:
    // Mirror member A copied with dd over SPAN's tail partition, which is larger.
    void CopyMirrorAOverTheTail() {
        const std::uint64_t from = parts1_[0].start, to = parts1_[2].start;
        jtfix::RequireTool({"dd", "if=" + disk1_->Path(), "of=" + disk1_->Path(), "bs=512",
                            "skip=" + std::to_string(from), "seek=" + std::to_string(to),
                            "count=" + std::to_string(parts1_[0].sectors), "conv=notrunc",
                            "status=none"});
    }
    // The hot-fix partition copied with dd over the empty one of the same size.
    void CopyHotfixOverTheEmptyOne() {
        jtfix::RequireTool(
            {"dd", "if=" + disk0_->Path(), "of=" + disk0_->Path(), "bs=512",
             "skip=" + std::to_string(parts0_[1].start), "seek=" + std::to_string(parts0_[3].start),
             "count=" + std::to_string(parts0_[1].sectors), "conv=notrunc", "status=none"});
    }
    NETWPART_VOLUME* Open(PARTITION_INFO* pi) {
        FILESYSTEM* fs = nullptr;
        EXPECT_EQ(OpenFileSystem(pi, &fs, FS_OPEN_SHARED, 0, nullptr), 0u);
        fs_ = fs;
        return dynamic_cast<NETWPART_VOLUME*>(fs);
    }
    void Close() { CloseFileSystem(fs_); }
    FILESYSTEM* fs_ = nullptr;
};

TEST_F(NwCopy, ACopyJoinsItsSourcesMirrorGroupInTheNextSlot) {
    CopyMirrorAOverTheTail();
    Start(true);
    PARTITION_INFO* source = Pi(kMirrorA);
    PARTITION_INFO* partner = Pi(kMirrorB);
    PARTITION_INFO* target = Pi(kSpanTail);
    ASSERT_NE(target, nullptr);
    const std::uint32_t sourceId = source->ulSerial;
    NETWPART_VOLUME* nw = Open(target);
    ASSERT_NE(nw, nullptr);
    ASSERT_EQ(nw->FixupAfterCopy(nullptr, source, kNwCopyJoinMirror), 0u);
    const std::uint32_t id = target->ulSerial;
    EXPECT_NE(id, sourceId);
    Close();
    // Three headers name the same three members; slot 0 has the mirror, the others are copies.
    for (PARTITION_INFO* pi : {source, partner, target}) {
        std::uint8_t header[kNwMirrorHeaderSize];
        ASSERT_EQ(nwGetMirrorHeader(pi, header), 0u);
        EXPECT_EQ(Member(header, 0), sourceId);
        EXPECT_EQ(Member(header, 1), partner->ulSerial);
        EXPECT_EQ(Member(header, 2), id);
        EXPECT_EQ(Member(header, 3), 0u);
    }
    std::uint8_t header[kNwMirrorHeaderSize];
    ASSERT_EQ(nwGetMirrorHeader(target, header), 0u);
    EXPECT_EQ(nwGet32(header + 8), id);
    EXPECT_EQ(nwGet32(header + 28), id + 9);
    EXPECT_EQ(source->ulFlags2 & (PI2_HAS_MIRROR | PI2_PART_MIRROR), PI2_HAS_MIRROR);
    EXPECT_EQ(partner->ulFlags2 & (PI2_HAS_MIRROR | PI2_PART_MIRROR), PI2_PART_MIRROR);
    EXPECT_EQ(target->ulFlags2 & (PI2_HAS_MIRROR | PI2_PART_MIRROR), PI2_PART_MIRROR);
    EXPECT_EQ(enStopEngine(), 0u);
    // HOTFIX00 and MIRROR00 agree on each member and the tables stay whole.
    const auto r = jtfix::RunTool({"python3", JT_NWPART, "check", disk1_->Path() + ":1",
                                   disk1_->Path() + ":2", disk1_->Path() + ":3"});
    EXPECT_EQ(r.out, "clean\n");
}

TEST_F(NwCopy, AFullGroupIsRefusedBeforeAnyHeaderIsWritten) {
    Start(true);
    PARTITION_INFO* source = Pi(kMirrorA);
    PARTITION_INFO* target = Pi(kHotfix);
    // Sixteen members: no slot for the target.
    {
        NwPartitionIo io(source);
        ASSERT_EQ(io.OpenResult(), 0u);
        std::uint8_t sector[kNwSectorSize];
        bool found = false;
        ASSERT_EQ(nwReadMirrorHeader(io, sector, &found), 0u);
        for (std::uint32_t i = 2; i < 16; ++i)
            nwPut32(sector + 32 + 4 * i, 0x7000000 + i);
        ASSERT_EQ(nwWriteMirrorHeader(io, sector), 0u);
    }
    const std::string before = dir_ + "/before.img";
    jtfix::RequireTool({"cp", disk0_->Path(), before});
    const std::string before1 = dir_ + "/before1.img";
    jtfix::RequireTool({"cp", disk1_->Path(), before1});
    EXPECT_EQ(nwCopyMirrorInfo(source, target), kNwMirrorSlotPastEnd);
    EXPECT_EQ(enStopEngine(), 0u);
    jtfix::RequireTool({"cmp", before, disk0_->Path()});
    jtfix::RequireTool({"cmp", before1, disk1_->Path()});
}

TEST_F(NwCopy, ACopyGetsANewIdentityAndItsVolumesRegisteredOnce) {
    CopyHotfixOverTheEmptyOne();
    Start(true);
    PARTITION_INFO* source = Pi(kHotfix);
    PARTITION_INFO* target = Pi(kEmptyDefinition);
    // The target's disk under an identity of its own, so its volumes are new to the list.
    DI* di = target->pDi;
    std::strcpy(di->szRemoteAddress, "010.000.000.002");
    NETWPART_VOLUME* nw = Open(target);
    ASSERT_NE(nw, nullptr);
    EXPECT_EQ(nw->FixupAfterCopy(nullptr, source, 0), 0u);
    Close();
    EXPECT_NE(target->ulSerial, source->ulSerial);
    int sys = 0, span = 0;
    for (NwVolumeNode* n = nwVolumeListHead(); n != nullptr; n = n->next)
        if (std::strcmp(n->identity, "010.000.000.002") == 0) {
            sys += std::strcmp(n->name, "SYS") == 0;
            span += std::strcmp(n->name, "SPAN") == 0;
        }
    EXPECT_EQ(sys, 1);
    EXPECT_EQ(span, 1);
    std::uint8_t header[kNwMirrorHeaderSize];
    ASSERT_EQ(nwGetMirrorHeader(target, header), 0u);
    EXPECT_EQ(nwGet32(header + 8), target->ulSerial);
    EXPECT_EQ(nwGet32(header + 28), target->ulSerial + 9);
    EXPECT_EQ(Member(header, 0), target->ulSerial);
    EXPECT_EQ(Member(header, 1), 0u);
    std::strcpy(di->szRemoteAddress, "000.000.000.000");
    const std::uint32_t lda = source->ulLDABeginSector;
    EXPECT_EQ(enStopEngine(), 0u);
    // The redirected block went home: the area holds none, and the home holds what the
    // source's area holds for it.
    const auto source_area = jtfix::RunTool({"python3", JT_NWPART, "area", disk0_->Path() + ":2"});
    const auto target_area = jtfix::RunTool({"python3", JT_NWPART, "area", disk0_->Path() + ":4"});
    EXPECT_EQ(target_area.out, "clean\n");
    const std::string sha = source_area.out.substr(source_area.out.rfind(' ') + 1, 64);
    std::ifstream image(disk0_->Path(), std::ios::binary);
    image.seekg(std::streamoff(parts0_[3].start + lda + kRedirectedHome) * 512);
    std::string home(8 * 512, '\0');
    image.read(home.data(), home.size());
    const std::string homeFile = dir_ + "/home.bin";
    std::ofstream(homeFile, std::ios::binary) << home;
    EXPECT_EQ(jtfix::RequireTool({"sha256sum", homeFile}).out.substr(0, 64), sha);
}

TEST_F(NwCopy, ACopyChangesNothingButItsHeaders) {
    CopyMirrorAOverTheTail();
    const std::string before = dir_ + "/copied.img";
    jtfix::RequireTool({"cp", disk1_->Path(), before});
    Start(true);
    PARTITION_INFO* target = Pi(kSpanTail);
    NETWPART_VOLUME* nw = Open(target);
    ASSERT_NE(nw, nullptr);
    ASSERT_EQ(nw->FixupAfterCopy(nullptr, Pi(kMirrorA), 0), 0u);
    Close();
    EXPECT_EQ(enStopEngine(), 0u);
    // Blank the HOTFIX00 and MIRROR00 copies of the target in both images: the rest is equal.
    for (const std::string& path : {before, disk1_->Path()}) {
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        const std::string zero(512, '\0');
        for (std::uint32_t s : {32u, 33u, 64u, 65u, 96u, 97u, 128u, 129u}) {
            f.seekp(std::streamoff(parts1_[2].start + s) * 512);
            f.write(zero.data(), 512);
        }
    }
    jtfix::RequireTool({"cmp", before, disk1_->Path()});
}

TEST_F(NwCopy, AMoveTakesOverTheIdentityAndEmptiesTheSource) {
    CopyHotfixOverTheEmptyOne();
    Start(true);
    PARTITION_INFO* source = Pi(kHotfix);
    PARTITION_INFO* target = Pi(kEmptyDefinition);
    const std::uint32_t id = source->ulSerial;
    NETWPART_VOLUME* nw = Open(target);
    ASSERT_NE(nw, nullptr);
    ASSERT_EQ(nw->FixupAfterCopy(nullptr, source, kNwCopyMoved), 0u);
    Close();
    EXPECT_EQ(source->si, nullptr);
    EXPECT_EQ(target->ulSerial, id);
    EXPECT_NE(target->si, nullptr);
    std::uint8_t header[kNwMirrorHeaderSize];
    ASSERT_EQ(nwGetMirrorHeader(target, header), 0u);
    EXPECT_EQ(nwGet32(header + 8), id);
    EXPECT_EQ(enStopEngine(), 0u);
    // The source's four table copies agree on no segments; the target reads whole.
    const auto r = jtfix::RunTool({"python3", JT_NWPART, "check", disk0_->Path() + ":2"});
    EXPECT_EQ(r.out, "clean\n");
    const auto t = jtfix::RunTool({"python3", JT_NWPART, "area", disk0_->Path() + ":4"});
    EXPECT_EQ(t.out, "clean\n");
}

} // namespace
