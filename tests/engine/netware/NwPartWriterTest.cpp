// The test-only writer and checker (tests/tools/nwpart.py): every shape written checks clean,
// every fault asked for is found. A hot-fix area the engine creates checks clean too.
#include "engine/netware/NwHotfix.h"
#include "engine/netware/NwPartition.h"
#include "tests/fixtures/Tool.h"
#include "tests/support/TestEnv.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// An image with two type-0x65 partitions made by sfdisk: 2048+30000 and 40000+20000.
std::string MakeDisk(const std::string& dir, const std::string& name) {
    const std::string path = dir + "/" + name;
    { std::ofstream(path, std::ios::binary).close(); }
    // The file is sparse and 81920 sectors long, so the second partition, which ends at sector
    // 60000, fits.
    jtfix::RequireTool({"truncate", "-s", "40M", path});
    jtfix::ToolOptions in;
    in.input = "label: dos\n2048,30000,65\n40000,20000,65\n";
    jtfix::RequireTool({"sfdisk", "-q", path}, in);
    return path;
}

// Writes the spec, has the writer turn it into images and a record, then checks by that record.
// Each call overwrites both JSON files. With expectClean false the check's exit status is handed
// back, since a found fault is then the result wanted.
jtfix::ToolResult WriteAndCheck(const std::string& dir, const std::string& spec, bool expectClean) {
    // The stream is a temporary that closes at the end of this statement, so the spec is complete
    // on disk before Python opens it.
    std::ofstream(dir + "/spec.json") << spec;
    jtfix::RequireTool({"python3", JT_NWPART, "write", dir + "/spec.json", dir + "/rec.json"});
    const std::vector<std::string> check = {"python3", JT_NWPART, "check", dir + "/rec.json"};
    if (expectClean)
        return jtfix::RequireTool(check);
    jtfix::RequireTool({"python3", "--version"}); // a missing interpreter fails, never skips
    return jtfix::RunTool(check);
}

// part0 and volume0 are JSON fragments put inside the first partition's and the first volume's
// object. They must be empty or begin with a comma, as they follow a finished member.
std::string Spec(const std::string& a, const std::string& b, const std::string& part0,
                 const std::string& volume0) {
    // A segment's part counts the partitions listed here from 0: part 1 is the second partition of
    // image a and part 3 that of image b, so TWO spans both disks. The two SYS volumes lie on
    // parts 0 and 2, the members of mirror group g.
    return R"({"partitions": [
 {"image": ")" +
           a + R"(", "index": 1, "id": 11, "mirror_group": "g", "redirected": [[30, 200]])" +
           part0 + R"(},
 {"image": ")" +
           a + R"(", "index": 2, "form": "definition", "id": 12},
 {"image": ")" +
           b + R"(", "index": 1, "id": 13, "mirror_group": "g", "area": 800},
 {"image": ")" +
           b + R"(", "index": 2, "id": 14}],
 "volumes": [
  {"name": "SYS", "shift": 3, "segments": [{"part": 0, "blocks": 1000}],
   "files": [{"name": "A.TXT", "size": 10000, "seed": 1}, {"name": "B.BIN", "size": 70000}])" +
           volume0 + R"(},
  {"name": "SYS", "shift": 3, "segments": [{"part": 2, "blocks": 1000}]},
  {"name": "S5", "shift": 5, "segments": [{"part": 1, "blocks": 100}]},
  {"name": "S6", "shift": 6, "segments": [{"part": 1, "blocks": 10}]},
  {"name": "S7", "shift": 7, "segments": [{"part": 0, "blocks": 20}]},
  {"name": "TWO", "shift": 4, "segments": [{"part": 1, "blocks": 300}, {"part": 3, "blocks": 200}],
   "files": [{"name": "C", "size": 100000}]}
 ]})";
}

TEST(NwPartWriter, EveryShapeChecksClean) {
    const std::string dir = jttest::MakeTempDir("nwwriter");
    const std::string a = MakeDisk(dir, "a.img"), b = MakeDisk(dir, "b.img");
    const std::pair<std::string, std::string> shapes[] = {
        {"", ""},
        {R"(, "hotfix_counters": [5, 7, 7, 6], "mirror_counters": [2, 9, 1, 0])", ""},
        {R"(, "table_copies": [{"sync": {"0": 5}}, {"valid": false}, {"sync": {"0": 7}}, {}])", ""},
        {"", R"(, "suballoc": 8)"},
    };
    for (const auto& [part, volume] : shapes)
        EXPECT_EQ(WriteAndCheck(dir, Spec(a, b, part, volume), true).out, "clean\n")
            << part << volume;
}

TEST(NwPartWriter, EveryFaultIsFound) {
    const std::string dir = jttest::MakeTempDir("nwfaults");
    const std::string a = MakeDisk(dir, "a.img"), b = MakeDisk(dir, "b.img");
    // Each case sets one fault, in the partition or in the volume, and leaves the other string
    // empty. finding is a piece of the checker's message, not the whole line.
    const struct {
        const char* part;
        const char* volume;
        const char* finding;
    } cases[] = {
        {"hotfix_spb0", "", "geometry"},
        {"hotfix_area_huge", "", "does not fit"},
        {"hotfix_no_signature", "", "neither HOTFIX00"},
        {"redirect_copy0_bad", "", "redirection table copies differ"},
        {"mirror_no_signature", "", "no MIRROR00"},
        {"table_all_bad", "", "no valid volume-table copy"},
        {"table_count_9", "", "claims 9 entries"},
        {"", "fat_crosslink", "cross-linked"},
        {"", "fat_lost_chain", "lost chain"},
        {"", "fat_open_chain", "does not end"},
        {"", "fat_mirror_differs", "FAT copies differ"},
        {"", "dir_bad_head", "does not start a chain"},
        {"", "dir_not_head", "does not start a chain"},
        {"", "dir_bad_root", "no root entry"},
        {"", "dir_parent_file", "parent that is no directory"},
        {"", "fat_mirror_differs2", "FAT copies differ"},
        {"", "fat_link_range", "does not end"},
        {"", "fat_sequence", "out of sequence"},
        {"", "count_extra", "segments [0] of 2"},
        {"", "fat_misplaced", "layout says"},
        {"", "file_data", "file A.TXT differs"},
    };
    for (const auto& c : cases) {
        const std::string part = *c.part ? std::string(R"(, "faults": [")") + c.part + "\"]" : "";
        const std::string volume =
            *c.volume ? std::string(R"(, "faults": [")") + c.volume + "\"]" : "";
        const auto r = WriteAndCheck(dir, Spec(a, b, part, volume), false);
        // Python also ends with status 1 on an uncaught exception, so the status alone proves
        // little and the message is looked for as well.
        EXPECT_EQ(r.status, 1) << c.part << c.volume;
        EXPECT_NE(r.out.find(c.finding), std::string::npos) << c.part << c.volume << "\n" << r.out;
    }
}

// The partition's sectors of an image file, for the area creation.
class ImageIo : public NwSectorIo {
public:
    // Opening for reading and writing without truncation keeps the image's contents, and needs the
    // file to exist already.
    ImageIo(const std::string& path, std::uint64_t start)
        : f_(path, std::ios::in | std::ios::out | std::ios::binary), start_(start) {}
    std::uint32_t Read(std::uint32_t s, void* b, std::uint32_t n) override {
        // start_ has 64 bits, so the byte offset is computed in 64 bits too: sector 0 of a
        // partition at 2048 is byte 1048576.
        f_.seekg(static_cast<std::streamoff>((start_ + s) * 512));
        f_.read(static_cast<char*>(b), static_cast<std::streamsize>(n) * 512);
        return f_ ? 0 : 30;
    }
    std::uint32_t Write(std::uint32_t s, const void* b, std::uint32_t n) override {
        f_.seekp(static_cast<std::streamoff>((start_ + s) * 512));
        f_.write(static_cast<const char*>(b), static_cast<std::streamsize>(n) * 512);
        // The checker is another process that reads the image while this stream is still open, so
        // the data must leave the buffer here. Flushing first also lets the result below include a
        // failure to write it out.
        f_.flush();
        return f_ ? 0 : 29;
    }

private:
    std::fstream f_;
    std::uint64_t start_;
};

TEST(NwPartWriter, TheCheckerTakesACreatedArea) {
    const std::string dir = jttest::MakeTempDir("nwcreate");
    const std::string a = MakeDisk(dir, "a.img");
    // Size 0 asks for the default area; 8000 then replaces it in the same partition.
    for (std::uint32_t size : {0u, 8000u}) {
        ImageIo io(a, 2048);
        ASSERT_EQ(nwCreateHotfixAreaIo(io, 30000, 0xABCD, 8, size, 0), 0u);
        std::uint8_t header[512];
        bool found = false;
        ASSERT_EQ(nwReadHotfixHeader(io, header, &found, 0), 0u);
        const std::uint32_t area = nwGet32(header + kHfAreaSize);
        EXPECT_EQ(area, size ? size : 8 * nwDefaultHotfixBlocks(30000 / 8));
        // A table with the signature and a count of 0 is enough. The checker reports a partition
        // that has no valid table copy, so one has to be written before it runs.
        std::uint8_t table[512] = {};
        std::memcpy(table, kNwVolumeSignature, 16);
        ASSERT_EQ(nwWriteVolumeTableIo(io, area, table), 0u);
        if (size == 8000) {
            const NwTableLocation loc = nwTableLocation(header, 0);
            EXPECT_EQ(loc.sector[0], 160u);
            EXPECT_EQ(loc.sector[3], 352u);
        }
        const auto r = jtfix::RequireTool({"python3", JT_NWPART, "check", a + ":1"});
        EXPECT_EQ(r.out, "clean\n") << size;
    }
}

} // namespace
