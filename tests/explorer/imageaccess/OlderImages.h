/*
 * Builds older-format images for tests by describing them in JSON and running a Python script on
 * the description. OlderImage puts the text together, taking one object per partition from
 * PartitionJson, which in turn gets its block list from UsedBlocks. The block list is read from a
 * current-format image of the same disk, while the script gets the disk's path and start sector as
 * its data source. Results are kept by file name for the rest of the process.
 */
#pragma once
// Older-format images of the shared disk's two FAT partitions, written by legacy_image.py from
// the used blocks jtpartimage found.

#include "imagestore/ImageStoreExports.h"
#include "tests/explorer/imageaccess/ImageAccessFixture.h"

#include <map>
#include <string>
#include <vector>

namespace iatest {

// Written into each image, and expected again at byte 8 of its index file.
inline constexpr std::uint32_t kIdentity = 0x5EED1234;

// The used blocks (4 sectors each) of partition `index` of the shared disk, as jtpartimage found
// them from the FAT.
inline std::vector<std::uint32_t> UsedBlocks(int index, std::uint32_t* blocks) {
    int err = 0;
    PartStore* store = PartStoreOpenReadOnly(SharedImage("stored.jti", {}).c_str(), nullptr, &err);
    EXPECT_NE(store, nullptr);
    std::vector<std::uint32_t> used;
    if (store == nullptr)
        return used;
    // The partition has to be selected first, since the block count and the bitmap calls that
    // follow do not name one.
    EXPECT_EQ(store->SelectPartition(static_cast<std::uint32_t>(index)), 0u);
    *blocks = store->GetPartBlockCount();
    std::uint64_t size = 0;
    EXPECT_EQ(store->OpenUbmap(&size), 0u);
    std::vector<std::uint8_t> bitmap(size);
    std::uint32_t got = 0;
    EXPECT_EQ(store->ReadStream(bitmap.data(), static_cast<std::uint32_t>(size), &got), 0u);
    // The lowest bit of a byte stands for the lowest block: block 10 is bit 2 of byte 1.
    for (std::uint32_t b = 0; b < *blocks; ++b)
        if (bitmap[b / 8] >> (b % 8) & 1)
            used.push_back(b);
    store->Release();
    return used;
}

inline std::string PartitionJson(int index, int method, const std::string& extra) {
    const TestDisk& d = SharedDisk();
    std::uint32_t blocks = 0;
    std::vector<std::uint32_t> used = UsedBlocks(index, &blocks);
    const jtfix::Extent& where = d.ImagePartition(index);
    std::string list;
    for (std::uint32_t b : used)
        list += (list.empty() ? "" : ",") + std::to_string(b);
    // Only indexes 0 and 3 are used here; index 3 is the FAT32 partition.
    bool fat32 = index == 3;
    return "{\"blocks\": " + std::to_string(blocks) + ", \"spb\": 4, \"bps\": 512, \"used\": [" +
           list + "], \"method\": " + std::to_string(method) + ", \"fs\": " + (fat32 ? "15" : "1") +
           ", \"type\": " + (fat32 ? "12" : "6") + ", \"letter\": \"" + (fat32 ? "E" : "D") +
           "\", \"name\": \"" + (fat32 ? "" : "SISTEMA") + "\", \"source\": {\"disk\": \"" +
           d.disk->Path() + "\", \"start\": " + std::to_string(where.start) + "}" + extra + "}";
}

// An older-format image of the two FAT partitions; the Windows path of its main file.
inline std::string OlderImage(const std::string& name, int method, const std::string& extra16 = "",
                              const std::string& extra32 = "") {
    // The key is the name alone. A second call with the same name but another method or extra text
    // returns the first image, so each variant needs its own name.
    static std::map<std::string, std::string> made;
    auto it = made.find(name);
    if (it != made.end())
        return it->second;
    std::string folder = SharedDisk().folder;
    std::string json =
        "{\"path\": \"" + folder + "/" + name + "\", \"identity\": " + std::to_string(kIdentity) +
        ", \"codec_tool\": \"" JT_LEGACY_CODEC "\", \"partitions\": [" +
        PartitionJson(0, method, extra16) + ", " + PartitionJson(3, method, extra32) + "]}";
    std::string spec = folder + "/" + name + ".json";
    WriteHostFile(spec, json);
    jtfix::RequireTool({"python3", JT_LEGACY_IMAGE, spec});
    return made[name] = "C:\\x2\\" + name;
}

} // namespace iatest
