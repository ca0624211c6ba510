// A block bitmap that mke2fs and debugfs wrote, loaded as raw bytes: the free ranges that the
// map's searches find are the ones dumpe2fs reports.

#include "engine/fs/StateMap.h"
#include "tests/fixtures/Tool.h"
#include "tests/support/TestEnv.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Copies a block bitmap out of an ext2 image that the system tools built, stores it in a STATE_MAP
// and compares the map's answers with dumpe2fs. FreeRanges walks the map by alternating
// GetNextClear and GetNextSet and prints the clear runs in dumpe2fs's own format, so the
// comparison is plain string equality. It is a template because the test passes it both the map
// and the object that map.Store() returns. The clear and set counts are then checked against
// totals parsed from the same report.
template <typename Map>
std::string FreeRanges(Map& map, std::uint32_t bits, std::uint32_t firstBlock) {
    std::string out;
    std::uint32_t bit = map.GetNextClear(0);
    while (bit != kStateMapNone) {
        // The run is half-open: with bits 10 to 12 clear, bit is 10 and end is 13, which prints as
        // "11-13" when firstBlock is 1.
        std::uint32_t end = map.GetNextSet(bit);
        // No set bit follows, so the last run reaches the end of the map.
        if (end == kStateMapNone)
            end = bits;
        if (!out.empty())
            out += ", ";
        out += std::to_string(bit + firstBlock);
        if (end - bit > 1)
            out += "-" + std::to_string(end - 1 + firstBlock);
        if (end >= bits)
            break;
        bit = map.GetNextClear(end);
    }
    return out;
}

TEST(StateMapExt2, FreeRangesMatchDumpe2fs) {
    std::string dir = jttest::MakeTempDir("ext2map");
    std::string src = dir + "/src";
    std::filesystem::create_directory(src);
    for (int i = 1; i <= 5; ++i)
        std::ofstream(src + "/f" + std::to_string(i)) << std::string(i * 37000, char('a' + i));
    std::string image = dir + "/v.img";
    std::ofstream(image).close();
    // 8 MiB in 1024-byte blocks is 8192 blocks. Block 0 lies before the first data block, which
    // leaves 8191 bits, few enough for one 1024-byte bitmap block.
    std::filesystem::resize_file(image, 8 * 1024 * 1024);
    jtfix::RequireTool({jtfix::FindTool("mke2fs"), "-q", "-F", "-t", "ext2", "-b", "1024", "-N",
                        "64", "-d", src, image});
    // Holes between the files that remain.
    for (const char* name : {"f2", "f4"})
        jtfix::RequireTool(
            {jtfix::FindTool("debugfs"), "-w", "-R", std::string("rm ") + name, image});
    std::string dump = jtfix::RequireTool({jtfix::FindTool("dumpe2fs"), image}).out;
    std::uint32_t blocks = std::stoul(jtfix::ReportField(dump, "Block count:"));
    std::uint32_t firstBlock = std::stoul(jtfix::ReportField(dump, "First block:"));
    std::uint32_t bitmapBlock = std::stoul(jtfix::ReportField(dump, "Block bitmap at "));
    // The line break and the indent select the group's list of ranges; the header's "Free blocks:"
    // count starts at the margin.
    std::string expected = jtfix::ReportField(dump, "\n  Free blocks: ");
    ASSERT_FALSE(expected.empty()) << dump;
    ASSERT_NE(expected.find(','), std::string::npos) << "no holes: " << expected;

    std::ifstream in(image, std::ios::binary);
    in.seekg(std::streamoff{bitmapBlock} * 1024);
    std::vector<std::uint8_t> raw(1024);
    in.read(reinterpret_cast<char*>(raw.data()), 1024);
    std::uint32_t bits = blocks - firstBlock;
    STATE_MAP map;
    ASSERT_EQ(map.Create(bits, false), 0u);
    ASSERT_EQ(map.StoreBits(raw.data(), (bits + 7) / 8), 0u);
    EXPECT_EQ(FreeRanges(map, bits, firstBlock), expected);
    EXPECT_EQ(FreeRanges(map.Store(), bits, firstBlock), expected);

    std::uint32_t free = 0;
    // "a-b, c, ..." ranges of free blocks.
    for (std::size_t at = 0; at < expected.size();) {
        std::size_t used = 0;
        const std::uint32_t a = std::stoul(expected.substr(at), &used);
        at += used;
        std::uint32_t b = a;
        if (at < expected.size() && expected[at] == '-') {
            b = std::stoul(expected.substr(at + 1), &used);
            at += used + 1;
        }
        // Both ends are inclusive: "100-103" adds 4 and a lone "7" adds 1.
        free += b - a + 1;
        while (at < expected.size() && !std::isdigit(static_cast<unsigned char>(expected[at])))
            ++at;
    }
    EXPECT_EQ(map.GetClearCount(0, bits - 1, 0xFFFFFFFFu), free);
    EXPECT_EQ(map.Store().GetSetCount(0, bits - 1, 0xFFFFFFFFu), bits - free);
}

} // namespace
