// The container directory block: limits, lookups, records and crafted blocks.

#include "imagestore/CanDirectory.h"

#include "imagestore/ImageStoreResult.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace imagestore;

namespace {

TEST(CanDirectory, NewBlockIsRootAndTerminator) {
    CanDirectory d;
    // A new block is the 56-byte root entry followed by a four-byte zero where the next entry
    // would start: 56 + 4 = 60.
    EXPECT_EQ(d.Used(), 60u);
    EXPECT_EQ(GetU32(d.Block()), kCdeMagic);
    EXPECT_EQ(GetU32(d.Block() + kCdeSize), 56u);
    EXPECT_EQ(GetU32(d.Block() + kCdeId), 1u);
    EXPECT_EQ(GetU32(d.Block() + 56), 0u);
    EXPECT_EQ(d.Find("").id, kRootId);
    EXPECT_EQ(d.Find(nullptr).id, kRootId);
    EXPECT_EQ(d.Find("\\/").id, kRootId);
}

TEST(CanDirectory, LongestNameFillsTheBlockExactly) {
    CanDirectory d;
    // A full block holds 30000 bytes. Of the 29940 left in a new one, four go to the id in the
    // root's child list and 29936 to the entry: 2 * 14939 = 29878 for the characters and 58
    // besides. One more character would need two bytes too many.
    std::string fits(14939, 'a'), over(14940, 'a');
    std::uint32_t id = 0;
    EXPECT_EQ(d.Create(over.c_str(), 1, 1, &id), ERR_IMAGE_NO_ROOM);
    EXPECT_EQ(d.Used(), 60u);
    EXPECT_EQ(d.Create(fits.c_str(), 1, 1, &id), 0);
    EXPECT_EQ(d.Used(), 30000u);
    EXPECT_EQ(d.Find(fits.c_str()).id, id);
    EXPECT_EQ(d.Create("b", 1, 1, &id), ERR_IMAGE_NO_ROOM);
}

TEST(CanDirectory, CreateAndFind) {
    CanDirectory d;
    std::uint32_t a = 0, b = 0, again = 0;
    EXPECT_EQ(d.Create("Missing\\Child", 1, 1, &a), ERR_FILE_NOT_FOUND);
    EXPECT_EQ(d.Create("Disk1", 1, 2, &a), 0);
    EXPECT_EQ(d.Create("Disk1\\Part", 3, 4, &b), 0);
    // A clash is an error, yet it still hands back the id of the entry that holds the name.
    EXPECT_EQ(d.Create("DISK1", 9, 9, &again), ERR_NAME_EXISTS);
    EXPECT_EQ(again, a);
    struct {
        const char* path;
        std::uint32_t id;
    } cases[] = {
        {"disk1", a},        {"\\DISK1\\part", b}, {"disk1/PART", b}, {"//disk1//part//", b},
        {"Disk1\\Part2", 0}, {"Disk", 0},          {"Nope\\Part", 0},
    };
    // A lookup ignores ASCII case, takes either slash and skips leading, doubled and trailing
    // ones, but it compares whole names, so Disk does not find Disk1. Id 0 means no entry.
    for (const auto& c : cases)
        EXPECT_EQ(d.Find(c.path).id, c.id) << c.path;
    EXPECT_EQ(d.Child(kRootId, 0), a);
    EXPECT_EQ(d.Child(a, 0), b);
    EXPECT_EQ(d.Child(a, 1), 0u);
    EXPECT_EQ(GetU32(d.Entry(b) + kCdeType), 3u);
}

// Names with bytes from 0x80 are found again by the same bytes, and only by them.
TEST(CanDirectory, HighBytesCompareExactly) {
    CanDirectory d;
    std::uint32_t id = 0;
    ASSERT_EQ(d.Create("Partici\xF3n", 1, 1, &id), 0);
    EXPECT_EQ(d.Find("Partici\xF3n").id, id);
    EXPECT_EQ(d.Find("PARTICI\xF3N").id, id);
    EXPECT_EQ(d.Find("Partici\xD3n").id, 0u); // no case folding above ASCII
    // This would match if the high byte had been turned into a question mark on its way into the
    // block.
    EXPECT_EQ(d.Find("Partici?n").id, 0u);
    char name[32];
    CanDirectory::NameOf(d.Entry(id), name, sizeof name);
    EXPECT_STREQ(name, "Partici\xF3n");
    // The buffer size counts the terminator, so 5 leaves room for four characters.
    CanDirectory::NameOf(d.Entry(id), name, 5);
    EXPECT_STREQ(name, "Part");
}

TEST(CanDirectory, RecordsGrowAndShrinkInPlace) {
    CanDirectory d;
    std::uint32_t a = 0, b = 0;
    d.Create("A", 1, 1, &a);
    // B is created after A, so that a change in the length of A's record has an entry behind it to
    // move; the lookups of B below must still succeed.
    d.Create("B", 1, 1, &b);
    std::vector<std::uint8_t> big(1000, 0xAB);
    std::uint32_t before = d.Used();
    EXPECT_EQ(d.SetRecord(a, big.data(), 1000), 0);
    EXPECT_EQ(d.Used(), before + 1000);
    EXPECT_EQ(std::memcmp(CanDirectory::RecordOf(d.Entry(a)), big.data(), 1000), 0);
    EXPECT_EQ(d.Find("B").id, b);
    EXPECT_EQ(d.SetRecord(a, "xy", 2), 0);
    EXPECT_EQ(d.Used(), before + 2);
    EXPECT_EQ(d.Find("B").id, b);
    EXPECT_EQ(d.SetRecord(99, "x", 1), ERR_FILE_NOT_FOUND);
    std::vector<std::uint8_t> huge(30000);
    // A refused record must leave the old one in place, so the size stays at before + 2.
    EXPECT_EQ(d.SetRecord(a, huge.data(), 30000), ERR_IMAGE_NO_ROOM);
    EXPECT_EQ(d.Used(), before + 2);
    // A child added after the record still lands in the child list.
    std::uint32_t c = 0;
    EXPECT_EQ(d.Create("A\\C", 1, 1, &c), 0);
    EXPECT_EQ(d.Child(a, 0), c);
    EXPECT_EQ(std::memcmp(CanDirectory::RecordOf(d.Entry(a)), "xy", 2), 0);
}

int LoadFrom(CanDirectory& d, const std::vector<std::uint8_t>& bytes, std::uint32_t limit) {
    // The sum is taken in 64 bits because an offset near 2^32 plus n would wrap in 32 bits and
    // pass the check.
    return d.Load(limit, [&](std::uint32_t off, void* out, std::uint32_t n) {
        if (std::uint64_t{off} + n > bytes.size())
            return int{ERR_IMAGE_INVALID};
        std::memcpy(out, bytes.data() + off, n);
        return 0;
    });
}

TEST(CanDirectory, LoadsWhatItStored) {
    CanDirectory d;
    std::uint32_t id = 0;
    d.Create("One", 1, 1, &id);
    d.Create("One\\Two", 2, 2, &id);
    std::vector<std::uint8_t> block(d.Block(), d.Block() + d.Used());
    CanDirectory e;
    ASSERT_EQ(LoadFrom(e, block, d.Used()), 0);
    EXPECT_EQ(e.Used(), d.Used());
    // The root, One and Two hold ids 1 to 3, and the new object can know that only from the loaded
    // bytes.
    EXPECT_EQ(e.NextId(), 4u);
    EXPECT_EQ(e.Find("one\\two").id, id);
}

TEST(CanDirectory, CraftedBlocksAreRefused) {
    CanDirectory good;
    std::uint32_t id = 0;
    good.Create("Name", 1, 1, &id);
    const std::vector<std::uint8_t> base(good.Block(), good.Block() + good.Used());
    // Works on a copy, so each case differs from a valid block in one field. The root with its one
    // child id takes 60 bytes, which is why the entry for Name starts at 60.
    auto with = [&](std::uint32_t at, std::uint32_t v) {
        auto b = base;
        PutU32(b.data() + at, v);
        return b;
    };
    // A size of 29997 plus the four-byte terminator makes 30001, one more than the block holds. As
    // a count of four-byte ids, 0x40000000 comes to 2^32 bytes, which is 0 in 32-bit arithmetic.
    struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint32_t limit;
        int error;
    } cases[] = {
        {"bad magic", with(0, 0x12345678), 200, ERR_IMAGE_INVALID},
        {"size past the block", with(kCdeSize, 29997), 30000, ERR_IMAGE_NO_ROOM},
        {"size past the limit", with(kCdeSize, 200), 100, ERR_IMAGE_INVALID},
        {"name past the entry", with(60 + kCdeNameLength, 1000), 200, ERR_IMAGE_INVALID},
        {"children past the entry", with(kCdeChildren, 0x40000000), 200, ERR_IMAGE_INVALID},
        {"no terminator", base, static_cast<std::uint32_t>(base.size() - 4), ERR_IMAGE_INVALID},
        {"size below the fixed part", with(kCdeSize, 8), 200, ERR_IMAGE_INVALID},
    };
    for (auto& c : cases) {
        CanDirectory d;
        // With X in it the block is larger than 60 bytes, so the size checked after the failed
        // load shows that the old contents are gone.
        d.Create("X", 1, 1, &id);
        EXPECT_EQ(LoadFrom(d, c.bytes, c.limit), c.error) << c.what;
        EXPECT_EQ(d.Used(), 60u) << c.what; // reset to the root
    }
}

// A child id that names no entry is passed over; a child list that points at itself ends.
TEST(CanDirectory, DanglingAndLoopingChildrenDoNotHang) {
    CanDirectory d;
    std::uint32_t a = 0;
    d.Create("A", 1, 1, &a);
    std::vector<std::uint8_t> b(d.Block(), d.Block() + d.Used());
    // Loading accepts an id that names no entry, so it is the lookup that has to cope with it.
    PutU32(b.data() + 56, 77); // the root's only child id
    CanDirectory e;
    ASSERT_EQ(LoadFrom(e, b, static_cast<std::uint32_t>(b.size())), 0);
    EXPECT_EQ(e.Find("A").id, 0u);
    PutU32(b.data() + 56, 1); // the root is its own child
    ASSERT_EQ(LoadFrom(e, b, static_cast<std::uint32_t>(b.size())), 0);
    EXPECT_EQ(e.Find("A\\A\\A").id, 0u);
}

} // namespace
