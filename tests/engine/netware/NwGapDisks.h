#pragma once
// Two image disks with room around their NetWare partitions, for resizes at either end and for
// copies to the other disk. Disk 0 (14 cylinders): a FAT C: in cylinder 0, partition A in
// cylinders 2-4 and B in 6-8, cylinders 1, 5 and 9-13 free. Disk 1 (6 cylinders): an empty
// partition T of type 0x65 in cylinders 1-4. The writer fills A and B.

#include "tests/engine/netware/NwVolumeFixture.h"
#include "tests/fixtures/ImageIo.h"

namespace nwtest {

class GapDisks : public ::testing::Test {
protected:
    static constexpr std::uint32_t kCyl = 16065;
    static constexpr std::uint32_t kStartA = 2 * kCyl, kStartB = 6 * kCyl, kStartT = kCyl;
    static constexpr std::uint32_t kSizeA = 3 * kCyl, kSizeB = 3 * kCyl, kSizeT = 4 * kCyl;

    // extraA, extraB: more fields of the partitions' entries in the writer's spec.
    void Write(const std::string& volumes, const std::string& extraA = "",
               const std::string& extraB = "") {
        dir_ = jttest::MakeTempDir("nwgap");
        cFolder_ = jttest::MakeTempDir("drive_c");
        disk0_ = dir_ + "/disk0.img";
        disk1_ = dir_ + "/disk1.img";
        jtfix::CreateSparseFile(disk0_, std::uint64_t{14} * kCyl * 512);
        jtfix::CreateSparseFile(disk1_, std::uint64_t{6} * kCyl * 512);
        auto line = [](std::uint32_t start, std::uint32_t size, const char* type) {
            return std::to_string(start) + "," + std::to_string(size) + "," + type + "\n";
        };
        jtfix::ToolOptions t0;
        t0.input = "label: dos\nunit: sectors\n" + line(63, kCyl - 63, "06,*") +
                   line(kStartA, kSizeA, "65") + line(kStartB, kSizeB, "65");
        jtfix::RequireTool({"sfdisk", "-q", disk0_}, t0);
        jtfix::ToolOptions t1;
        t1.input = "label: dos\nunit: sectors\n" + line(kStartT, kSizeT, "65");
        jtfix::RequireTool({"sfdisk", "-q", disk1_}, t1);
        jtfix::MakeFat({disk0_, 63, kCyl - 63}, {});
        std::ofstream(dir_ + "/spec.json") << R"({"partitions": [
 {"image": ")" + disk0_ + R"(", "index": 2, "id": 3000001)" +
                                                  extraA + R"(},
 {"image": ")" + disk0_ + R"(", "index": 3, "id": 3000002)" +
                                                  extraB + R"(}],
 "volumes": [)" + volumes + "]}";
        jtfix::RequireTool(
            {"python3", JT_NWPART, "write", dir_ + "/spec.json", dir_ + "/record.json"});
        layout_ = ReadLayout(dir_ + "/record.json.txt");
        jttest::UseMachineProfile(tabletest::ProfileText({{disk0_}, {disk1_}}, cFolder_, "0 63"));
    }
    void TearDown() override { jttest::UseMachineProfile(jttest::DefaultProfileText()); }

    // The record's partition k made to say what it should now hold (a python expression on p).
    void Expect(int k, const std::string& change) {
        jtfix::RequireTool({"python3", "-c",
                            "import json,sys; f=sys.argv[1]; r=json.load(open(f)); "
                            "p=r['partitions'][" +
                                std::to_string(k) + "]; " + change + "; json.dump(r, open(f, 'w'))",
                            dir_ + "/record.json"});
    }
    std::string Check() {
        return jtfix::RunTool({"python3", JT_NWPART, "check", dir_ + "/record.json"}).out;
    }
    static PARTITION_INFO* At(unsigned disk, std::uint32_t start) {
        for (PARTITION_INFO* pi : tabletest::Pis(FindDiByNumber(disk)))
            if (pi->StartSect == start)
                return pi;
        return nullptr;
    }

    std::string dir_, cFolder_, disk0_, disk1_;
    std::map<std::string, VolumeRecord> layout_;
};

} // namespace nwtest
