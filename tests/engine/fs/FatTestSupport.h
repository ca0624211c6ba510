/*
 * Lets FAT tests look at a volume inside a disk image without going through the engine. Sector
 * positions are relative to the volume's extent and are turned into byte offsets in the image. The
 * fsck.fat view works on a scratch copy and picks its numbers out of the tool's text, while the
 * minfo view reads the image in place. Nothing is kept between calls, so each result shows what
 * the image holds at that moment.
 */
#pragma once
// FAT volumes by mkfs.fat for the FAT tests, and what fsck.fat -v and minfo say of them.

#include "tests/fixtures/DiskImage.h"
#include "tests/fixtures/ImageIo.h"
#include "tests/fixtures/Tool.h"
#include "tests/fixtures/Volume.h"
#include "tests/fixtures/VolumeCheck.h"

#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace fattest {

// For a volume that starts at sector 63, sector 2 is read from byte (63 + 2) * 512 = 33280.
inline std::vector<std::uint8_t> ReadSectors(const jtfix::Extent& where, std::uint64_t sector,
                                             std::size_t count) {
    std::string bytes = jtfix::ReadAt(where.image, (where.start + sector) * 512, count * 512);
    return {bytes.begin(), bytes.end()};
}

inline void WriteSectors(const jtfix::Extent& where, std::uint64_t sector,
                         const std::vector<std::uint8_t>& bytes) {
    jtfix::WriteAt(where.image, (where.start + sector) * 512,
                   std::string(bytes.begin(), bytes.end()));
}

// The first number that follows `label` in `text` (decimal, or hex when asked); -1 when absent.
inline long long NumberAfter(const std::string& text, const std::string& pattern, int base = 10) {
    // The pattern needs a capture group around the digits, since group 1 is what gets converted.
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) {
        return -1;
    }
    return std::stoll(m[1].str(), nullptr, base);
}

// fsck.fat -n -v on a copy of the volume: its verdict and its description of the boot sector.
struct FsckView {
    jtfix::ToolResult result;
    long long bytesPerCluster, fatBits, sectorsPerFat, dataSector, clusters, totalSectors,
        hiddenSectors, rootEntries, freeClusters;
};

inline FsckView FsckVerbose(const jtfix::Extent& where, const std::string& scratch) {
    // The scratch file is as long as the volume and receives it at offset 0, so fsck.fat sees a
    // bare file system with no partition table before it.
    jtfix::CreateSparseFile(scratch, where.Bytes());
    jtfix::CopyRange(where.image, where.Offset(), scratch, 0, where.Bytes());
    FsckView v{};
    // A failed check is not asserted here; callers judge `result` themselves.
    v.result = jtfix::RunTool({jtfix::FindTool("fsck.fat"), "-n", "-v", scratch});
    const std::string& o = v.result.out;
    v.bytesPerCluster = NumberAfter(o, R"((\d+) bytes per cluster)");
    v.fatBits = NumberAfter(o, R"(FATs, (\d+) bit entries)");
    v.sectorsPerFat = NumberAfter(o, R"(bytes per FAT \(= (\d+) sectors\))");
    v.dataSector = NumberAfter(o, R"(Data area starts at byte \d+ \(sector (\d+)\))");
    v.clusters = NumberAfter(o, R"((\d+) data clusters)");
    v.totalSectors = NumberAfter(o, R"((\d+) sectors total)");
    v.hiddenSectors = NumberAfter(o, R"((\d+) hidden sectors)");
    v.rootEntries = NumberAfter(o, R"((\d+) root directory entries)");
    long long used = NumberAfter(o, R"(files, (\d+)/\d+ clusters)");
    // A summary with 20/100 clusters gives 100 - 20 = 80 free. Without that line the value stays
    // -1, like the other absent numbers.
    v.freeClusters = used < 0 ? -1 : v.clusters - used;
    return v;
}

// minfo's "name: value" lines.
inline std::map<std::string, std::string> Minfo(const jtfix::Extent& where) {
    auto r = jtfix::RequireTool({"minfo", "-i", jtfix::MtoolsImage(where), "::"},
                                jtfix::MtoolsOptions());
    std::map<std::string, std::string> out;
    std::size_t at = 0;
    while (at < r.out.size()) {
        std::size_t end = r.out.find('\n', at);
        // The last line may lack a newline; it then ends with the text, and `at` moves past the
        // end and stops the loop.
        if (end == std::string::npos) {
            end = r.out.size();
        }
        std::string line = r.out.substr(at, end - at);
        at = end + 1;
        // The name ends at the first colon or equals sign, and lines with neither are dropped. One
        // leading space is removed from the value, but quotes and padding stay, so tests compare
        // labels with both. A repeated name keeps its last value.
        std::size_t sep = line.find_first_of(":=");
        if (sep != std::string::npos) {
            std::string value = line.substr(sep + 1);
            if (!value.empty() && value[0] == ' ') {
                value.erase(0, 1);
            }
            out[line.substr(0, sep)] = value;
        }
    }
    return out;
}

} // namespace fattest
