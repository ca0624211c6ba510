// The NT 4.0 disk registry: the value built by hand and by the rebuild, volume sets marked at
// the scan and read through, the system partition, and damaged values.

#include "engine/nt/NtDiskRegistry.h"

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskLibrary.h"
#include "engine/nt/NtDiskLibrary.h"
#include "platform/DiskApi.h"
#include "platform/Registry.h"
#include "tests/engine/DbgCapture.h"
#include "tests/engine/nt/NtMbr.h"
#include "tests/engine/nt/NtTestEnv.h"
#include "tests/fixtures/DiskImage.h"
#include "tests/fixtures/Tool.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using nttest::Mbr;
using nttest::NtDouble;

// Little-endian pieces of a value written out by hand.
struct Bytes {
    // The bytes so far. Each helper appends and returns the same object, so a chain of calls reads
    // in the order of the layout.
    std::vector<std::uint8_t> b;
    Bytes& u8(std::uint8_t v) {
        b.push_back(v);
        return *this;
    }
    // Low byte first, whatever the host's byte order. The wider helpers build on this one:
    // u32(0xA1B2C3D4) appends D4 C3 B2 A1.
    Bytes& u16(std::uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    Bytes& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Bytes& u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v)).u32(v >> 32); }
    // Eleven 32-bit fields make 44 bytes, which is also the fourth field: the offset where the
    // disk data begins. diskSize counts from there, while ftOffset counts from the start of the
    // value.
    Bytes& Header(std::uint32_t diskSize, std::uint32_t ftOffset, std::uint32_t ftSize) {
        return u32(3)
            .u32(0)
            .u32(0)
            .u32(44)
            .u32(diskSize)
            .u32(ftOffset)
            .u32(ftSize)
            .u32(0)
            .u32(0)
            .u32(0)
            .u32(0);
    }
    // An entry is 52 bytes: 40 for type, start, length and zeros, then the letter at 40, its flag
    // at 41, logical at 42, group at 44, member at 46, modified at 48 and three zeros. Start and
    // length are in bytes, not sectors. Tests below index into values with these offsets, so a
    // change here must be carried over to them.
    Bytes& Entry(std::uint32_t type, std::uint64_t start, std::uint64_t length, char letter,
                 std::uint16_t logical, std::uint16_t group, std::uint16_t member,
                 std::uint8_t modified) {
        u32(type).u32(0).u64(start).u64(length).u64(0).u32(0).u32(0);
        // A letter of 0 also clears the flag byte behind it, so an entry without a letter has
        // zeros in both.
        u8(static_cast<std::uint8_t>(letter)).u8(letter ? 1 : 0).u16(logical).u16(group);
        return u16(member).u8(modified).u8(0).u8(0).u8(0);
    }
};

// Creates the key or opens the existing one, so a test can call it again to replace what SetUp
// stored. Strings must bring their own terminating zero, as the data is stored as given.
void SetValue(const std::string& key, const std::string& name, std::uint32_t type,
              const std::vector<std::uint8_t>& data) {
    platform::HKEY k = nullptr;
    ASSERT_EQ(platform::Registry().RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, key.c_str(),
                                                  platform::KEY_ALL_ACCESS, &k, nullptr),
              0u);
    ASSERT_EQ(platform::Registry().RegSetValueEx(k, name.c_str(), type, data.data(),
                                                 static_cast<std::uint32_t>(data.size())),
              0u);
    platform::Registry().RegCloseKey(k);
}

// A missing key and a missing value both give an empty vector, which tests use as "not there".
std::vector<std::uint8_t> GetValue(const std::string& key, const std::string& name) {
    platform::HKEY k = nullptr;
    if (platform::Registry().RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, key.c_str(),
                                          platform::KEY_READ, &k) != 0)
        return {};
    std::uint32_t size = 0;
    std::vector<std::uint8_t> data;
    // The first query has no buffer and only asks for the size; the second fills the vector
    // resized to it.
    if (platform::Registry().RegQueryValueEx(k, name.c_str(), nullptr, nullptr, &size) == 0) {
        data.resize(size);
        platform::Registry().RegQueryValueEx(k, name.c_str(), nullptr, data.data(), &size);
    }
    platform::Registry().RegCloseKey(k);
    return data;
}

// The result is ignored, so a key that is already gone is no failure.
void DeleteKey(const std::string& key) {
    platform::Registry().RegDeleteKey(platform::HKEY_LOCAL_MACHINE, key.c_str());
}

TEST(DiskRegistryValue, OneDiskWrittenOutByHand) {
    NtDrAttachedDisk disk{
        0xA1B2C3D4,
        {{63 * 512ull, 1000 * 512ull, 0x07, 1, 'C'}, {1063 * 512ull, 500 * 512ull, 0x0B, 2, 0}}};
    NtDiskImage old = drEmptyImage();
    NtDiskImage built;
    std::string log;
    ASSERT_EQ(drBuildImage(old, {disk}, &built, &log), 0u);
    Bytes want;
    // The disk data is 4 bytes of counts, 8 for the disk and 2 * 52 for its entries, 116 in all.
    // The fault tolerance offset is 44 + 116 = 160, the end of the value, because its size is 0.
    want.Header(4 + 8 + 2 * 52, 44 + 4 + 8 + 2 * 52, 0).u16(1).u16(0);
    want.u16(2).u16(0).u32(0xA1B2C3D4);
    // Partitions without an old entry get type 4, group 0xFFFF and modified 1, whatever their
    // partition type byte is.
    want.Entry(4, 63 * 512, 1000 * 512, 'C', 1, 0xFFFF, 0, 1);
    want.Entry(4, 1063 * 512, 500 * 512, 0, 2, 0xFFFF, 0, 1);
    EXPECT_EQ(built, want.b);
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(drSameImage(old, built));
    EXPECT_TRUE(drSameImage(built, built));
}

// The old value knows disk A with a volume-set piece and disk B, which is not attached.
TEST(DiskRegistryValue, RebuildCopiesFtEntriesAndKeepsDisksOnlyTheValueKnows) {
    Bytes old;
    // Each disk takes 8 + 52 = 60 bytes, so the disk data is 4 + 120 = 124.
    old.Header(4 + 2 * (8 + 52), 0, 0).u16(2).u16(0);
    old.u16(1).u16(0).u32(0xAAAA0001);
    old.Entry(3, 20000 * 512ull, 3000 * 512ull, 'E', 3, 0, 0, 0);
    old.u16(1).u16(0).u32(0xBBBB0002);
    old.Entry(4, 63 * 512ull, 999 * 512ull, 'F', 1, 0xFFFF, 0, 0);
    NtDiskImage image = old.b;
    drMembersToStarts(image, nullptr);
    // Disk A's layout: NTFS, FAT32, the piece (and an extended partition the engine skips).
    NtDrAttachedDisk a{0xAAAA0001,
                       {{63 * 512ull, 1000 * 512ull, 0x07, 1, 'C'},
                        {1063 * 512ull, 2000 * 512ull, 0x0B, 2, 'D'},
                        {20000 * 512ull, 3000 * 512ull, 0x87, 3, 0}}};
    EXPECT_FALSE(drKeepsType(0x05));
    NtDiskImage built;
    std::string log;
    // The 0x87 piece is matched by its start of 20000 sectors and keeps the old letter E, although
    // the attached disk gives it none. C and D are not in the old value and are made new. Disk B
    // is not passed in and follows disk A.
    ASSERT_EQ(drBuildImage(image, {a}, &built, &log), 0u);
    Bytes want;
    // Disk data of 4 + 164 + 60 = 228 bytes puts the fault tolerance offset at 44 + 228 = 272.
    want.Header(4 + (8 + 3 * 52) + (8 + 52), 44 + 4 + (8 + 3 * 52) + (8 + 52), 0).u16(2).u16(0);
    want.u16(3).u16(0).u32(0xAAAA0001);
    want.Entry(4, 63 * 512ull, 1000 * 512ull, 'C', 1, 0xFFFF, 0, 1);
    want.Entry(4, 1063 * 512ull, 2000 * 512ull, 'D', 2, 0xFFFF, 0, 1);
    want.Entry(3, 20000 * 512ull, 3000 * 512ull, 'E', 3, 0, 0, 0); // copied as it stood
    want.u16(1).u16(0).u32(0xBBBB0002);
    want.Entry(4, 63 * 512ull, 999 * 512ull, 'F', 1, 0xFFFF, 0, 0); // disk B unchanged
    EXPECT_EQ(built, want.b);
    // A piece the old value does not describe stops the rebuild: nothing to write.
    a.partitions[2].start = 30000 * 512ull;
    EXPECT_EQ(drBuildImage(image, {a}, &built, &log), 1u);
    EXPECT_NE(log.find("Inconsistency between PI and HKLM\\SYSTEM\\DISK for FT part.\n"),
              std::string::npos);
}

// Close neighbours fall on different sides: 0x06, 0x86 and 0xC6 are kept, 0x16 and 0x85 are not. A
// test by bit mask would have to respect that. The extended types 0x05 and 0x0F are left out.
TEST(DiskRegistryValue, TypesTheRebuildKeeps) {
    for (std::uint8_t t : {0x01, 0x04, 0x06, 0x07, 0x0B, 0x0C, 0x0E, 0x86, 0x87, 0xC6, 0xC7})
        EXPECT_TRUE(drKeepsType(t)) << int(t);
    for (std::uint8_t t : {0x00, 0x05, 0x0F, 0x82, 0x83, 0x85, 0x16})
        EXPECT_FALSE(drKeepsType(t)) << int(t);
}

// A value whose offsets, counts and sizes point outside it: every walk stays inside.
TEST(DiskRegistryValue, DamagedValuesAreWalkedWithinTheirLength) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> value;
    };
    Bytes huge;
    // In 32 bits, 44 + 0xFFFFFFF0 wraps to 28, which looks as if it lay inside this 48-byte value.
    // Bounds checks must not rely on such a sum.
    huge.Header(0xFFFFFFF0u, 0xFFFFFFF0u, 100).u16(0xFFFF).u16(0);
    Bytes countTooBig;
    // The disk claims 500 entries, 26000 bytes, but only one follows. The disk is dropped whole,
    // not cut down to the entry that fits.
    countTooBig.Header(4 + 8 + 52, 0, 0).u16(1).u16(0).u16(500).u16(0).u32(7);
    countTooBig.Entry(4, 512, 512, 'C', 1, 0xFFFF, 0, 0);
    // Eight bytes do not even hold the 44-byte header.
    Bytes shortValue;
    shortValue.u32(3).u32(0);
    Bytes ftOutside;
    // The section at 48 claims 0x10000 bytes, three components and 200 members in the first, yet
    // the value ends at 64, right after that component's 12 bytes.
    ftOutside.Header(4, 48, 0x10000).u16(0).u16(0).u16(3).u16(0).u16(200).u16(3).u32(0).u32(0);
    for (const Case& c : {Case{"huge sizes", huge.b}, Case{"entry count", countTooBig.b},
                          Case{"short", shortValue.b}, Case{"components", ftOutside.b}}) {
        NtDiskImage image = c.value;
        EXPECT_TRUE(drDisks(image).empty()) << c.what;
        EXPECT_TRUE(drComponents(image).empty()) << c.what;
        // 56 is where the first entry of a sound value begins: 44 + 4 + 8. The value with the
        // wrong entry count really has one there, and it still must not be found.
        EXPECT_EQ(ntFindPartitionByOffset(image, 56, nullptr, nullptr), 0u) << c.what;
        EXPECT_FALSE(drFormatImage(image).empty());
        drMembersToStarts(image, nullptr);
        NtDiskImage built;
        // Rebuilding from a damaged value with no attached disks succeeds and gives a value
        // without disks. The log pointer may be null.
        EXPECT_EQ(drBuildImage(image, {}, &built, nullptr), 0u) << c.what;
        EXPECT_EQ(drDisks(built).size(), 0u);
    }
}

// Two disks: disk 0 holds piece 0 of a volume set and an NTFS partition with C:, disk 1 the
// two further pieces.
class Nt4Registry : public ::testing::Test {
protected:
    static constexpr std::uint32_t kSig0 = 0x11111111, kSig1 = 0x22222222;
    // n1 and n2 are one cylinder less the first 63 sectors, 16065 - 63; n3 is two cylinders. The
    // whole set has 64134 sectors.
    static constexpr std::uint32_t n1 = 16002, n2 = 16002, n3 = 32130;

    void SetUp() override {
        // Drops a value cached by an earlier test, so the scan reads the one stored below.
        ntDiskInfoRelease();
        nt_ = std::make_unique<NtDouble>("4.0", "admin = yes\n");
        nt_->disks->AddDisk(204800);
        nt_->disks->AddDisk(204800);
        nt_->disks->WriteSectors(0, 0, Mbr({{0x87, 63, n1}, {0x07, 16065, 16065}}, kSig0).data(),
                                 1);
        nt_->disks->WriteSectors(1, 0, Mbr({{0x87, 63, n2}, {0x87, 16065, n3}}, kSig1).data(), 1);
        nt_->disks->AddDrive('C', platform::DriveKind::Fixed, 0, 16065);
        char target[100] = {};
        // The link target is asked for and not spelled out, so the stored system partition agrees
        // with the drive map whatever form the double gives it.
        platform::Disks().QueryDosDeviceA("C:", target, sizeof target);
        const std::string system = target;
        SetValue("SYSTEM\\Setup", "SystemPartition", platform::REG_SZ,
                 std::vector<std::uint8_t>(system.begin(), system.end() + 1));
        SetValue("SYSTEM\\DISK", "Information", platform::REG_BINARY, Value());
    }
    void TearDown() override {
        // The cache and the engine go while the disks are still there. The keys are deleted so
        // that the next test does not find this one's values.
        ntDiskInfoRelease();
        env_.reset();
        DeleteKey("SYSTEM\\DISK");
        DeleteKey("SYSTEM\\Setup");
        nt_.reset();
    }
    // Disk 0 at 48: entries at 56 and 108; disk 1 at 160: entries at 168 and 220; components
    // at 276.
    std::vector<std::uint8_t> Value(std::uint32_t memberSig1 = kSig1) {
        Bytes v;
        // The disk data is 4 + 2 * 112 = 228 bytes, so the fault tolerance data starts at 272. It
        // holds 4 bytes of counts, 12 for the component and three members of 16, which makes the
        // value 336 bytes long.
        v.Header(4 + 2 * (8 + 2 * 52), 272, 4 + 12 + 3 * 16).u16(2).u16(0);
        v.u16(2).u16(0).u32(kSig0);
        v.Entry(3, 63 * 512ull, n1 * 512ull, 'D', 1, 0, 0, 0);
        v.Entry(4, 16065 * 512ull, 16065 * 512ull, 'C', 2, 0xFFFF, 0, 0);
        // The same signature goes into the disk and into its two members below. A different one
        // keeps the value consistent in itself but matches no attached disk.
        v.u16(2).u16(0).u32(memberSig1);
        v.Entry(3, 63 * 512ull, n2 * 512ull, 0, 1, 0, 1, 0);
        v.Entry(3, 16065 * 512ull, n3 * 512ull, 0, 2, 0, 2, 0);
        v.u16(1).u16(0);
        // Three members, then kind 3, the volume set.
        v.u16(3).u16(3).u32(0).u32(0);
        // A member names its piece by disk signature and by the offset of the entry within the
        // value, here 56. These offsets go stale if entries are added or removed before them.
        v.u16(0).u16(0).u32(kSig0).u32(56).u32(1);
        v.u16(0).u16(0).u32(memberSig1).u32(168).u32(1);
        v.u16(0).u16(0).u32(memberSig1).u32(220).u32(1);
        return v.b;
    }
    void Open(std::uint32_t expected = 0) {
        env_ = std::make_unique<disktest::EngineEnv>();
        // The real reader has to be chosen before the open, because the scan reads the partition
        // tables.
        env_->UseRealReader();
        ASSERT_EQ(jtLibOpen(), expected);
    }
    // Takes the disk's place in the list and a start sector on that disk. Tests that need the
    // partition check the result for null.
    PARTITION_INFO* At(unsigned disk, std::uint32_t start) {
        return ntFindPiByStart(disktest::DiskAt(disk), start);
    }

    std::unique_ptr<NtDouble> nt_;
    std::unique_ptr<disktest::EngineEnv> env_;
};

TEST_F(Nt4Registry, AVolumeSetOfThreePiecesIsMarkedAndReadsAsOne) {
    Open();
    PARTITION_INFO* p0 = At(0, 63);
    PARTITION_INFO* p1 = At(1, 63);
    PARTITION_INFO* p2 = At(1, 16065);
    ASSERT_TRUE(p0 && p1 && p2);
    EXPECT_EQ(p0->ucFtMember, 0);
    EXPECT_EQ(p1->ucFtMember, 1);
    EXPECT_EQ(p2->ucFtMember, 2);
    // Each piece starts where the pieces before it end: 0, 16002 and 32004. The full length of
    // 64134 is kept on all three, not only on the head.
    EXPECT_EQ(p0->ulFtStart, 0u);
    EXPECT_EQ(p1->ulFtStart, n1);
    EXPECT_EQ(p2->ulFtStart, n1 + n2);
    for (PARTITION_INFO* p : {p0, p1, p2}) {
        EXPECT_TRUE(p->ulFlags2 & PI2_FT_MEMBER);
        EXPECT_EQ(p->pFtHead, p0);
        EXPECT_EQ(p->ulSpanSects, n1 + n2 + n3);
    }
    EXPECT_EQ(p0->pFtNext, p1);
    EXPECT_EQ(p1->pFtNext, p2);
    EXPECT_EQ(p2->pFtNext, nullptr);
    EXPECT_EQ(p0->DriveLetter, 'D');

    // Across the joins, the set reads the pieces' own sectors.
    std::vector<std::uint8_t> want(3 * 512);
    // The last two sectors of piece 0, 16063 and 16064 on disk 0, then the first sector of piece 1
    // on disk 1.
    nt_->disks->ReadSectors(0, 63 + n1 - 2, want.data(), 2);
    nt_->disks->ReadSectors(1, 63, want.data() + 1024, 1);
    std::uint32_t h = 0;
    ASSERT_EQ(jtLogOpen(p0, &h), 0u);
    std::vector<std::uint8_t> got(3 * 512);
    // Sectors 16000 to 16002 of the set: two from disk 0 and one from disk 1 in a single read.
    ASSERT_EQ(jtLogRead(h, n1 - 2, got.data(), 3), 0u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
    // Sector 32003 is the last of piece 1 and 32004 the first of piece 2, so this read changes
    // pieces within disk 1.
    ASSERT_EQ(jtLogRead(h, n1 + n2 - 1, got.data(), 2), 0u);
    std::vector<std::uint8_t> tail(1024);
    nt_->disks->ReadSectors(1, 63 + n2 - 1, tail.data(), 1);
    nt_->disks->ReadSectors(1, 16065, tail.data() + 512, 1);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), got.begin()));
    // The set ends at 64133, so this is the first sector past its end and the read is refused.
    EXPECT_EQ(jtLogRead(h, n1 + n2 + n3, got.data(), 1), 1448u);
    jtLogClose(h);

    // The system partition's disk comes first.
    PARTITION_INFO* c = At(0, 16065);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->ulFlags & 0x8000);
    EXPECT_TRUE(disktest::DiskAt(0)->ulFlags & DI_FIRST_BIOS_DISK);
}

TEST_F(Nt4Registry, AnUnmatchedSignatureLeavesTheSetUnmarked) {
    // Has to replace the value before Open, since the scan does the marking. Only disk 1's
    // signature is wrong, yet piece 0 on disk 0 stays unmarked too: a set is marked whole or not
    // at all.
    SetValue("SYSTEM\\DISK", "Information", platform::REG_BINARY, Value(0x33333333));
    DbgCapture log;
    Open();
    for (PARTITION_INFO* p : {At(0, 63), At(1, 63), At(1, 16065)}) {
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(p->ulFlags2 & PI2_FT_MEMBER);
        EXPECT_EQ(p->pFtNext, nullptr);
    }
    // Unmarked, the partition spans just its own 16002 sectors.
    EXPECT_EQ(At(0, 63)->ulSpanSects, n1);
    EXPECT_NE(log.Text().find("Unmatched disk signature: 0x33333333.\n"), std::string::npos);
}

TEST_F(Nt4Registry, APartitionMetTwiceUndoesItsSet) {
    std::vector<std::uint8_t> v = Value();
    // The third member names the first member's entry again.
    std::uint32_t first = 56;
    // The component is at 276 and its members start 12 bytes later. The third is at 276 + 12 + 32
    // = 320, with its entry offset 8 bytes in, at 328. It now holds 56 and no longer 220.
    std::memcpy(v.data() + 276 + 12 + 2 * 16 + 8, &first, 4);
    SetValue("SYSTEM\\DISK", "Information", platform::REG_BINARY, v);
    Open();
    for (PARTITION_INFO* p : {At(0, 63), At(1, 63)}) {
        EXPECT_FALSE(p->ulFlags2 & PI2_FT_MEMBER);
        EXPECT_EQ(p->pFtNext, nullptr);
    }
}

TEST_F(Nt4Registry, MirrorAndStripeMembersGetKindZero) {
    std::vector<std::uint8_t> v = Value();
    // The low byte of the component's 16-bit kind, at offset 278, changes from 3 to 1. Members and
    // entries stay as they were, so the kind alone decides the outcome.
    v[276 + 2] = 1; // a stripe
    SetValue("SYSTEM\\DISK", "Information", platform::REG_BINARY, v);
    Open();
    for (PARTITION_INFO* p : {At(0, 63), At(1, 63), At(1, 16065)}) {
        EXPECT_EQ(p->ucFsKind, 0);
        EXPECT_FALSE(p->ulFlags2 & PI2_FT_MEMBER);
    }
}

TEST_F(Nt4Registry, WithoutTheSystemPartitionsLetterTheScanFailsWith184) {
    // A path that is no drive's link target, so no letter can be found for it.
    SetValue("SYSTEM\\Setup", "SystemPartition", platform::REG_SZ,
             std::vector<std::uint8_t>{'\\', 'x', 0});
    Open(184);
}

TEST_F(Nt4Registry, TheRebuildKeepsTheSetAndAnUnseenDiskAndIsNotWrittenWhenEqual) {
    std::vector<std::uint8_t> v = Value();
    Open();
    // The rebuild at engine stop: members point at entries again, the set's entries are the
    // old ones, and the value is written (its members were valid).
    ASSERT_EQ(ntDiskInfoRebuild(true), 0u);
    const std::vector<std::uint8_t> after = GetValue("SYSTEM\\DISK", "Information");
    NtDiskImage image = after;
    const auto disks = drDisks(image);
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0].signature, kSig0);
    EXPECT_EQ(disks[1].signature, kSig1);
    ASSERT_EQ(drComponents(image).size(), 1u);
    // The set's entries kept byte for byte; the NTFS entry rebuilt.
    EXPECT_TRUE(std::equal(v.begin() + 56, v.begin() + 108, after.begin() + 56));
    // From disk 1's first entry to the end, fault tolerance data included. Equality here also
    // shows that the members hold entry offsets again and that no entry has moved.
    EXPECT_TRUE(std::equal(v.begin() + 168, v.end(), after.begin() + 168));
    // The letter is byte 40 of the second entry, which starts at 108.
    EXPECT_EQ(after[108 + 40], 'C');
    EXPECT_EQ(after[108 + 48], 1); // modified
}

TEST_F(Nt4Registry, WithoutReleaseTheCacheBecomesTheNewValue) {
    Open();
    NtDiskImage* cached = nullptr;
    ASSERT_EQ(ntDiskInfoRead(&cached), 0u);
    // A copy, because the rebuild changes what the cached pointer leads to. The pointer is also
    // fetched again after each rebuild.
    const NtDiskImage before = *cached;
    ASSERT_EQ(ntDiskInfoRebuild(false), 0u);
    ASSERT_EQ(ntDiskInfoRead(&cached), 0u);
    EXPECT_EQ(*cached, GetValue("SYSTEM\\DISK", "Information"));
    EXPECT_NE(*cached, before);
    // A rebuild that stops (a layout request refused) leaves the cache as it was.
    const NtDiskImage now = *cached;
    void* const drive = disktest::DiskAt(0)->hDrive;
    // An invalid handle makes the layout request for this disk fail. The real one is put back
    // right after the rebuild, so that closing the library gets a valid handle.
    disktest::DiskAt(0)->hDrive = reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));
    EXPECT_NE(ntDiskInfoRebuild(false), 0u);
    disktest::DiskAt(0)->hDrive = drive;
    ASSERT_EQ(ntDiskInfoRead(&cached), 0u);
    EXPECT_EQ(*cached, now);
}

TEST_F(Nt4Registry, AnUnsignedDiskIsSignedInTheValueThenInItsMbr) {
    // Two unsigned disks signed in the same second.
    for (unsigned d = 2; d < 4; ++d) {
        nt_->disks->AddDisk(204800);
        // The signature argument of 0 leaves the disk unsigned. The second partition is extended
        // and must not be counted among the entries.
        nt_->disks->WriteSectors(d, 0, Mbr({{0x07, 63, 16002}, {0x05, 16065, 16065}}, 0).data(), 1);
    }
    Open();
    ASSERT_EQ(ntDiskInfoRebuild(true), 0u);
    NtDiskImage image = GetValue("SYSTEM\\DISK", "Information");
    const auto disks = drDisks(image);
    ASSERT_EQ(disks.size(), 4u);
    for (unsigned d = 2; d < 4; ++d) {
        std::uint8_t mbr[512];
        nt_->disks->ReadSectors(d, 0, mbr, 1);
        std::uint32_t written = 0;
        // The disk signature is the four bytes at offset 440 of the MBR.
        std::memcpy(&written, mbr + 440, 4);
        EXPECT_NE(written, 0u);
        EXPECT_EQ(disks[d].signature, written);
        EXPECT_EQ(disks[d].entries, 1u); // the extended partition has no entry
    }
    // Signatures taken from the time alone would be equal here, and members could no longer tell
    // the two disks apart.
    EXPECT_NE(disks[2].signature, disks[3].signature);
}

TEST_F(Nt4Registry, AnEqualValueWithoutFaultToleranceDataIsNotWrittenAgain) {
    // SetUp stored a value with a volume set. Both it and the 0x87 partitions must go, because a
    // value with valid members is written even when nothing else changes.
    DeleteKey("SYSTEM\\DISK");
    nt_->disks->WriteSectors(0, 0, Mbr({{0x06, 63, n1}, {0x07, 16065, 16065}}, kSig0).data(), 1);
    nt_->disks->WriteSectors(1, 0, Mbr({{0x06, 63, 16002}}, kSig1).data(), 1);
    Open();
    {
        DbgCapture log;
        ASSERT_EQ(ntDiskInfoRebuild(true), 0u);
        EXPECT_NE(log.Text().find("successfully written"), std::string::npos);
    }
    const std::vector<std::uint8_t> first = GetValue("SYSTEM\\DISK", "Information");
    // 44 for the header, 4 for the counts, 112 for disk 0 and 60 for disk 1 give 220 bytes, with
    // nothing after them for fault tolerance.
    EXPECT_EQ(first.size(), 44u + 4 + (8 + 2 * 52) + (8 + 52));
    // A new capture, so the message of the first rebuild is not found again.
    DbgCapture log;
    ASSERT_EQ(ntDiskInfoRebuild(true), 0u);
    EXPECT_EQ(log.Text().find("successfully written"), std::string::npos);
    EXPECT_EQ(GetValue("SYSTEM\\DISK", "Information"), first);
}

// The same set on two disks that sfdisk made, their label-ids the signatures, read through the
// engine and compared with the images' own bytes.
TEST(Nt4RegistryOnImages, AVolumeSetReadsThePiecesBytes) {
    ntDiskInfoRelease();
    const std::string dir = jttest::MakeTempDir("ftimages");
    jtfix::DiskImage d0 = jtfix::DiskImage::OfCylinders(dir + "/d0.img", 12);
    jtfix::DiskImage d1 = jtfix::DiskImage::OfCylinders(dir + "/d1.img", 12);
    // Starts and lengths come back from the partitioning and are used throughout, so the test does
    // not depend on how sfdisk aligns partitions.
    const auto p0 = d0.Partition({{0x87, 5}, {0x07, 5}});
    const auto p1 = d1.Partition({{0x87, 5}, {0x87, 5}});
    // Fixed ids, because the members of the value below name their disks by these signatures.
    jtfix::RequireTool({"sfdisk", "--disk-id", d0.Path(), "0x11111111"});
    jtfix::RequireTool({"sfdisk", "--disk-id", d1.Path(), "0x22222222"});
    const std::uint64_t s0 = p0[0].start, s1 = p1[0].start, s2 = p1[1].start;
    const std::uint64_t n0 = p0[0].sectors, n1 = p1[0].sectors, n2 = p1[1].sectors;
    // Marks at the joins.
    d0.Write((s0 + n0 - 1) * 512, std::string(512, 'a'));
    // A different letter on each side of both joins: a and b at the first, c and d at the second.
    // A read from the wrong piece or one sector off shows at once.
    d1.Write(s1 * 512, std::string(512, 'b'));
    d1.Write((s1 + n1 - 1) * 512, std::string(512, 'c'));
    d1.Write(s2 * 512, std::string(512, 'd'));
    const std::string dDrive = jttest::MakeTempDir("drive_d");
    // D: is tied to the second partition of disk 0 and serves as the system partition, without
    // which the scan would fail with 184.
    jttest::UseMachineProfile(
        "[machine]\nfamily = nt\nversion = 4.0\nadmin = yes\n[disk0]\npath = " + d0.Path() +
        "\nwritable = yes\n[disk1]\npath = " + d1.Path() +
        "\nwritable = yes\n[drive D]\nfolder = " + dDrive + "\ntype = fixed\npartition = 0 " +
        std::to_string(p0[1].start) + "\n");
    char target[100] = {};
    platform::Disks().QueryDosDeviceA("D:", target, sizeof target);
    const std::string system = target;
    SetValue("SYSTEM\\Setup", "SystemPartition", platform::REG_SZ,
             std::vector<std::uint8_t>(system.begin(), system.end() + 1));
    Bytes v;
    // Two disks with two entries each, as in the fixture, so the entries are again at 56, 108, 168
    // and 220. Only starts and lengths differ.
    v.Header(4 + 2 * (8 + 2 * 52), 272, 4 + 12 + 3 * 16).u16(2).u16(0);
    v.u16(2).u16(0).u32(0x11111111);
    v.Entry(3, s0 * 512, n0 * 512, 0, 1, 0, 0, 0);
    v.Entry(4, p0[1].start * 512, p0[1].sectors * 512, 'D', 2, 0xFFFF, 0, 0);
    v.u16(2).u16(0).u32(0x22222222);
    v.Entry(3, s1 * 512, n1 * 512, 0, 1, 0, 1, 0);
    v.Entry(3, s2 * 512, n2 * 512, 0, 2, 0, 2, 0);
    v.u16(1).u16(0).u16(3).u16(3).u32(0).u32(0);
    v.u16(0).u16(0).u32(0x11111111).u32(56).u32(1);
    v.u16(0).u16(0).u32(0x22222222).u32(168).u32(1);
    v.u16(0).u16(0).u32(0x22222222).u32(220).u32(1);
    SetValue("SYSTEM\\DISK", "Information", platform::REG_BINARY, v.b);
    {
        disktest::EngineEnv env;
        env.UseRealReader();
        ASSERT_EQ(jtLibOpen(), 0u);
        PARTITION_INFO* head = ntFindPiByStart(disktest::DiskAt(0), static_cast<std::uint32_t>(s0));
        ASSERT_NE(head, nullptr);
        EXPECT_EQ(head->ulSpanSects, n0 + n1 + n2);
        std::uint32_t h = 0;
        ASSERT_EQ(jtLogOpen(head, &h), 0u);
        std::string got(4 * 512, '\0');
        // Two sectors across each join, placed one pair after the other in the buffer.
        ASSERT_EQ(jtLogRead(h, static_cast<std::uint32_t>(n0 - 1), got.data(), 2), 0u);
        ASSERT_EQ(jtLogRead(h, static_cast<std::uint32_t>(n0 + n1 - 1), got.data() + 1024, 2), 0u);
        jtLogClose(h);
        EXPECT_EQ(got, d0.Read((s0 + n0 - 1) * 512, 512) + d1.Read(s1 * 512, 512) +
                           d1.Read((s1 + n1 - 1) * 512, 512) + d1.Read(s2 * 512, 512));
        // The check before compares with the image files; this one makes sure that those bytes
        // really are the marks.
        EXPECT_EQ(got, std::string(512, 'a') + std::string(512, 'b') + std::string(512, 'c') +
                           std::string(512, 'd'));
        jtLibClose();
    }
    ntDiskInfoRelease();
    DeleteKey("SYSTEM\\DISK");
    DeleteKey("SYSTEM\\Setup");
    // Later tests must not find a profile that points at these temporary images.
    jttest::UseMachineProfile(jttest::DefaultProfileText());
}

TEST(Nt5Registry, NothingIsTouched) {
    NtDouble nt("5.1", "admin = yes\n");
    nt.disks->AddDisk(204800);
    // Unsigned on purpose: on NT 4.0 a rebuild would sign this disk, on 5.1 it has to leave it
    // alone and still return 0.
    nt.disks->WriteSectors(0, 0, Mbr({{0x07, 63, 16002}}, 0).data(), 1);
    nt.disks->AddDrive('C', platform::DriveKind::Fixed, 0, 63);
    disktest::EngineEnv env;
    env.UseRealReader();
    ASSERT_EQ(jtLibOpen(), 0u);
    EXPECT_EQ(ntDiskInfoRebuild(true), 0u);
    EXPECT_TRUE(GetValue("SYSTEM\\DISK", "Information").empty());
    std::uint8_t mbr[512];
    nt.disks->ReadSectors(0, 0, mbr, 1);
    // The OR is zero only if all four signature bytes are.
    EXPECT_EQ(mbr[440] | mbr[441] | mbr[442] | mbr[443], 0);
}

} // namespace
