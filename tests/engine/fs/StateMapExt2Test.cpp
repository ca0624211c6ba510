// A block bitmap that mke2fs and debugfs wrote, loaded as raw bytes: the free ranges that the
// map's searches find are the ones dumpe2fs reports.

#include "engine/fs/StateMap.h"
#include "tests/fixtures/Tool.h"
#include "tests/support/TestEnv.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace {

std::string Field(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern)))
        return {};
    return m[1];
}

template <typename Map>
std::string FreeRanges(Map& map, std::uint32_t bits, std::uint32_t firstBlock) {
    std::string out;
    std::uint32_t bit = map.GetNextClear(0);
    while (bit != kStateMapNone) {
        std::uint32_t end = map.GetNextSet(bit);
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
    std::filesystem::resize_file(image, 8 * 1024 * 1024);
    jtfix::RequireTool({jtfix::FindTool("mke2fs"), "-q", "-F", "-t", "ext2", "-b", "1024", "-N",
                        "64", "-d", src, image});
    // Holes between the files that remain.
    for (const char* name : {"f2", "f4"})
        jtfix::RequireTool(
            {jtfix::FindTool("debugfs"), "-w", "-R", std::string("rm ") + name, image});
    std::string dump = jtfix::RequireTool({jtfix::FindTool("dumpe2fs"), image}).out;
    std::uint32_t blocks = std::stoul(Field(dump, R"(Block count:\s+(\d+))"));
    std::uint32_t firstBlock = std::stoul(Field(dump, R"(First block:\s+(\d+))"));
    std::uint32_t bitmapBlock = std::stoul(Field(dump, R"(Block bitmap at (\d+))"));
    std::string expected = Field(dump, R"(\n\s+Free blocks: ([0-9, -]+)\n)");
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
    std::regex range(R"((\d+)(?:-(\d+))?)");
    for (std::sregex_iterator it(expected.begin(), expected.end(), range), end; it != end; ++it) {
        std::uint32_t a = std::stoul((*it)[1]);
        std::uint32_t b = (*it)[2].matched ? std::stoul((*it)[2]) : a;
        free += b - a + 1;
    }
    EXPECT_EQ(map.GetClearCount(0, bits - 1, 0xFFFFFFFFu), free);
    EXPECT_EQ(map.Store().GetSetCount(0, bits - 1, 0xFFFFFFFFu), bits - free);
}

} // namespace
