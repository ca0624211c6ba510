#pragma once
// A NetWare partition written by tests/tools/nwpart.py into an sfdisk image, held in memory
// while the code under test works on it, then saved back for the tool's checks.

#include "engine/disk/DiskRecords.h"
#include "tests/engine/netware/NwTestIo.h"
#include "tests/fixtures/Tool.h"
#include "tests/support/TestEnv.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace nwtest {

// The engine's memory budget becomes bytes through the profile's test figures.
inline void UseMemoryBudget(std::uint64_t bytes) {
    jttest::UseMachineProfile("[test]\nmem_load = 0\nmem_avail_phys = " + std::to_string(bytes) +
                              "\nmem_avail_pagefile = 0\nmem_total_pagefile = 0\n");
}

// Logs every call; homes named in badHomes fail as a partition handle fails (50, 49).
class FixtureIo : public MemoryIo {
public:
    using MemoryIo::MemoryIo;
    std::uint32_t Read(std::uint32_t sector, void* buffer, std::uint32_t count) override {
        reads.emplace_back(sector, count);
        readBuffers.push_back(buffer);
        for (std::uint32_t i = 0; i < count; ++i)
            if (unreadable.count(sector + i))
                return 50;
        return MemoryIo::Read(sector, buffer, count);
    }
    std::uint32_t Write(std::uint32_t sector, const void* buffer, std::uint32_t count) override {
        written.emplace_back(sector, count);
        for (std::uint32_t i = 0; i < count; ++i)
            if (unwritable.count(sector + i))
                return 49;
        return MemoryIo::Write(sector, buffer, count);
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reads, written;
    std::vector<const void*> readBuffers;
    std::set<std::uint32_t> unreadable, unwritable;
};

struct AreaBlock {
    std::uint32_t block = 0;
    std::string sha;
};

struct PartitionFixture {
    static constexpr std::uint32_t kStart = 2048;
    std::uint32_t sectors = 20000;
    std::string dir = jttest::MakeTempDir("nwmaint");
    std::string image = dir + "/disk.img";
    FixtureIo io{20000};
    PARTITION_INFO pi{};

    // One partition of 20,000 sectors with the given partition fields and a volume SYS of
    // 1,000 4 KB blocks whose one file covers LDA sectors from about 200 to 6,000.
    void Write(const std::string& partFields) {
        { std::ofstream(image, std::ios::binary).close(); }
        jtfix::RequireTool({"truncate", "-s", "16M", image});
        jtfix::ToolOptions in;
        in.input = "label: dos\n2048,20000,65\n";
        jtfix::RequireTool({"sfdisk", "-q", image}, in);
        std::ofstream(dir + "/spec.json")
            << R"({"partitions": [{"image": ")" << image << R"(", "index": 1, "id": 7, )"
            << partFields << R"(}], "volumes": [{"name": "SYS", "shift": 3,
 "segments": [{"part": 0, "blocks": 1000}],
 "files": [{"name": "BIG.DAT", "size": 3000000, "seed": 5}]}]})";
        jtfix::RequireTool({"python3", JT_NWPART, "write", dir + "/spec.json", dir + "/rec.json"});
        pi.NumSects = sectors;
    }
    void Load() {
        std::ifstream f(image, std::ios::binary);
        f.seekg(std::streamoff{kStart} * 512);
        f.read(reinterpret_cast<char*>(io.At(0)), std::streamsize{sectors} * 512);
    }
    void Save() {
        std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(std::streamoff{kStart} * 512);
        f.write(reinterpret_cast<const char*>(io.At(0)), std::streamsize{sectors} * 512);
    }
    std::string Copy(const std::string& name) {
        const std::string to = dir + "/" + name;
        jtfix::RequireTool({"cp", image, to});
        return to;
    }
    void WriteSectors(const std::string& path, const std::uint8_t* data, std::uint32_t n) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(data), std::streamsize{n} * 512);
    }
    std::string Sha(const std::uint8_t* data, std::size_t bytes) {
        const std::string path = dir + "/sha.bin";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), bytes);
        return jtfix::RequireTool({"sha256sum", path}).out.substr(0, 64);
    }
    // The area as the tool reads it (it must check clean): home -> block and data hash.
    std::map<std::uint32_t, AreaBlock> AreaBlocks() {
        const jtfix::ToolResult r = jtfix::RunTool({"python3", JT_NWPART, "area", image + ":1"});
        std::istringstream lines(r.out);
        std::string first;
        std::getline(lines, first);
        EXPECT_EQ(first, "clean") << r.out << r.err;
        std::map<std::uint32_t, AreaBlock> out;
        std::string word;
        AreaBlock b;
        std::uint32_t home = 0;
        while (lines >> word >> home >> b.block >> b.sha)
            out[home] = b;
        return out;
    }
    // The whole partition (volume, files through the area) against the record, whose list of
    // redirected blocks becomes the given one ("[[BLOCK, HOME], ...]").
    void ExpectClean(const std::string& redirected) {
        jtfix::RequireTool({"python3", "-c",
                            "import json,sys; p=sys.argv[1]; r=json.load(open(p)); "
                            "r['partitions'][0]['redirected']=json.loads(sys.argv[2]); "
                            "json.dump(r, open(p, 'w'))",
                            dir + "/rec.json", redirected});
        const jtfix::ToolResult r =
            jtfix::RunTool({"python3", JT_NWPART, "check", dir + "/rec.json"});
        EXPECT_EQ(r.out, "clean\n") << r.err;
    }
    void ExpectSameImage(const std::string& copy) { jtfix::RequireTool({"cmp", image, copy}); }
};

} // namespace nwtest
