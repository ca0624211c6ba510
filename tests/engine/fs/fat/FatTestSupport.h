/*
 * Reads and writes raw 512-byte sectors of a volume within an image, and turns the printed output
 * of fsck.fat and minfo into values a test can compare. FsckVerbose runs the checker on a scratch
 * copy and picks its figures out of the text with NumberAfter and NumberBefore, which give -1 when
 * the wording is not found. Minfo cuts its tool's output with Lines and keeps the name and value
 * pairs.
 */
#pragma once
// FAT volumes by mkfs.fat for the FAT tests, and what fsck.fat -v and minfo say of them.

#include "tests/fixtures/DiskImage.h"
#include "tests/fixtures/ImageIo.h"
#include "tests/fixtures/Tool.h"
#include "tests/fixtures/Volume.h"
#include "tests/fixtures/VolumeCheck.h"

#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fattest {

// `sector` counts from the start of the volume, not of the image: with a volume starting at sector
// 63, sector 0 is read from byte 32256.
inline std::vector<std::uint8_t> ReadSectors(const jtfix::Extent& where, std::uint64_t sector,
                                             std::size_t count) {
    std::string bytes = jtfix::ReadAt(where.image, (where.start + sector) * 512, count * 512);
    return {bytes.begin(), bytes.end()};
}

// The length comes from `bytes` alone: 1536 bytes overwrite three sectors.
inline void WriteSectors(const jtfix::Extent& where, std::uint64_t sector,
                         const std::vector<std::uint8_t>& bytes) {
    jtfix::WriteAt(where.image, (where.start + sector) * 512,
                   std::string(bytes.begin(), bytes.end()));
}

// The number right after `before` in `text` (searched from `from`); -1 when absent.
inline long long NumberAfter(const std::string& text, const std::string& before,
                             std::size_t from = 0) {
    // A `from` of npos finds nothing and so gives -1, which lets a caller pass on the result of
    // another failed search.
    std::size_t at = text.find(before, from);
    if (at == std::string::npos) {
        return -1;
    }
    at += before.size();
    std::size_t end = at;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
        ++end;
    }
    // The digits must follow at once; a space or a sign there also gives -1.
    return end == at ? -1 : std::stoll(text.substr(at, end - at));
}

// The number right before `after` in `text`; -1 when absent.
inline long long NumberBefore(const std::string& text, const std::string& after) {
    std::size_t end = text.find(after);
    if (end == std::string::npos) {
        return -1;
    }
    std::size_t at = end;
    // Walks back over the digits: in "2048 bytes per cluster" it stops at the 2, here the start of
    // the text.
    while (at > 0 && std::isdigit(static_cast<unsigned char>(text[at - 1]))) {
        --at;
    }
    return end == at ? -1 : std::stoll(text.substr(at, end - at));
}

// fsck.fat -n -v on a copy of the volume: its verdict and its description of the boot sector.
struct FsckView {
    jtfix::ToolResult result;
    // A figure is -1 when its wording is not in the output.
    long long bytesPerCluster, fatBits, sectorsPerFat, dataSector, clusters, totalSectors,
        hiddenSectors, rootEntries, freeClusters;
};

inline FsckView FsckVerbose(const jtfix::Extent& where, const std::string& scratch) {
    // The copy starts at byte 0 of the scratch file, so a volume inside a partition also looks to
    // the tool like a whole device.
    jtfix::CreateSparseFile(scratch, where.Bytes());
    jtfix::CopyRange(where.image, where.Offset(), scratch, 0, where.Bytes());
    FsckView v{};
    v.result = jtfix::RunTool({jtfix::FindTool("fsck.fat"), "-n", "-v", scratch});
    const std::string& o = v.result.out;
    v.bytesPerCluster = NumberBefore(o, " bytes per cluster");
    v.fatBits = NumberAfter(o, "FATs, ");
    v.sectorsPerFat = NumberAfter(o, "bytes per FAT (= ");
    // The search starts at the data area's line, as "(sector " may also stand in earlier lines.
    v.dataSector = NumberAfter(o, "(sector ", o.find("Data area starts at byte "));
    v.clusters = NumberBefore(o, " data clusters");
    v.totalSectors = NumberBefore(o, " sectors total");
    v.hiddenSectors = NumberBefore(o, " hidden sectors");
    v.rootEntries = NumberBefore(o, " root directory entries");
    // The summary reads like "3 files, 12/3000 clusters": 12 are used, which leaves 2988 free.
    long long used = NumberAfter(o, "files, ");
    v.freeClusters = used < 0 ? -1 : v.clusters - used;
    return v;
}

// The lines of a tool's output, without their ends.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // Blank lines are kept, but a final line end adds none: "a\n\nb\n" gives "a", "" and "b".
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// minfo's "name: value" lines.
inline std::map<std::string, std::string> Minfo(const jtfix::Extent& where) {
    auto r = jtfix::RequireTool({"minfo", "-i", jtfix::MtoolsImage(where), "::"},
                                jtfix::MtoolsOptions());
    std::map<std::string, std::string> out;
    for (const std::string& line : Lines(r.out)) {
        // Only the first separator splits the line, so later colons stay in the value; "sector
        // size: 512 bytes" gives "sector size" and "512 bytes". A repeated name keeps its last
        // value.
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
