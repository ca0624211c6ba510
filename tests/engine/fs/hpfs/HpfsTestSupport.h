/*
 * Builds HPFS volumes for tests and reads their state back without the engine's help. BuildHpfs
 * partitions a new image, has the writer script fill the HPFS partition, then starts the engine
 * and puts an HPFS_FILESYSTEM on the partition record; the volume has to be written before that
 * start. Dumped runs the script again and parses its lines into a Dump, so it shows what reached
 * the image. Offsets passed to the script are in sectors from the start of the disk.
 */
#pragma once
// HPFS volumes for the tests, made by the test-only writer (tests/tools/hpfs_volume.py) in a
// partition of type 07 of an sfdisk disk, and its dump read back into a record.

#include "engine/disk/DiskRecords.h"
#include "engine/fs/hpfs/HpfsFileSystem.h"
#include "tests/engine/fs/fat/FatDiskFixture.h"
#include "tests/fixtures/Tool.h"

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace hpfstest {

// What the writer's dump says of a volume.
struct Dump {
    std::uint32_t total = 0;
    std::uint32_t bitmaps = 0;
    std::uint32_t free = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> used; // first, count
    // Kept apart from bad.size(), because a damaged volume can have a count that disagrees with
    // its entries.
    std::uint32_t count = 0;
    // First sectors of the four-sector blocks in link order, relative to the volume.
    std::vector<std::uint32_t> chain;
    std::string chainEnd;
    std::vector<std::uint32_t> bad;
    std::string label;
    // Stays text as the dump prints it: serial 0x11223344 reads 11223344.
    std::string serial;
    std::uint32_t heads = 0, spt = 0, hidden = 0;

    bool IsUsed(std::uint32_t s) const {
        // s >= first has to be tested before the subtraction, which would wrap otherwise. A sector
        // past the end gives false, just as a free one does.
        for (const auto& [first, n] : used)
            if (s >= first && s - first < n)
                return true;
        return false;
    }
    // The first sector of the first run of n free sectors.
    std::uint32_t FirstFreeRun(std::uint32_t n) const {
        // Measures the gaps between used runs, which must be ascending and must not overlap, or
        // first - s would wrap. With runs 0:20 and 24:8 and n = 4, the gaps are 0 and then 24 - 20
        // = 4, so the result is 20.
        std::uint32_t s = 0;
        for (const auto& [first, count] : used) {
            if (first - s >= n)
                return s;
            s = first + count;
        }
        // The space behind the last run is not compared with total, so the caller must know that n
        // sectors fit there.
        return s;
    }
};

inline std::vector<std::string> WriterCommand(const std::string& command, const std::string& image,
                                              std::uint64_t offset) {
    return {"python3", JT_HPFS_WRITER, command, image, "--offset", std::to_string(offset)};
}

inline void Write(const std::string& image, std::uint64_t offset, std::uint64_t sectors,
                  const std::vector<std::string>& options) {
    auto argv = WriterCommand("write", image, offset);
    argv.insert(argv.end(), {"--sectors", std::to_string(sectors)});
    // An option and its value are separate elements, such as --bad and 100:3.
    argv.insert(argv.end(), options.begin(), options.end());
    jtfix::RequireTool(argv);
}

inline Dump ReadDump(const std::string& image, std::uint64_t offset) {
    Dump d;
    std::istringstream in(jtfix::RequireTool(WriterCommand("dump", image, offset)).out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        // Takes the text after the key and one separator as it is, so a label keeps its inner and
        // trailing blanks. The length test keeps substr from throwing on a line that holds the key
        // alone.
        std::string rest = line.size() > key.size() + 1 ? line.substr(key.size() + 1) : "";
        if (key == "total")
            words >> d.total;
        else if (key == "bitmaps")
            words >> d.bitmaps;
        else if (key == "free")
            words >> d.free;
        else if (key == "used") {
            // Lines for used and bad repeat and append one item at a time, while a chain line
            // carries its sectors together.
            std::uint32_t a = 0, n = 0;
            words >> a >> n;
            d.used.push_back({a, n});
        } else if (key == "count")
            words >> d.count;
        else if (key == "chain") {
            std::uint32_t b = 0;
            while (words >> b)
                d.chain.push_back(b);
        } else if (key == "chain-end")
            words >> d.chainEnd;
        else if (key == "bad") {
            std::uint32_t b = 0;
            words >> b;
            d.bad.push_back(b);
        } else if (key == "label")
            d.label = rest;
        else if (key == "serial")
            words >> d.serial;
        else if (key == "heads")
            words >> d.heads;
        else if (key == "spt")
            words >> d.spt;
        else if (key == "hidden")
            words >> d.hidden;
    }
    return d;
}

// A disk whose second partition (primary, or logical in an extended one) holds a writer-made
// HPFS volume; the engine started on it.
class HpfsVolume : public fattest::FatVolumeOnDisk {
protected:
    void BuildHpfs(std::uint64_t sectors, const std::vector<std::string>& options,
                   bool logical = false, std::uint64_t extraCylinders = 0) {
        // Rounds up to whole cylinders: a volume one sector larger than a cylinder takes two.
        const std::uint64_t cylinders =
            (sectors + jtfix::kCylinderSectors - 1) / jtfix::kCylinderSectors + extraCylinders;
        const std::string path = dir_ + "/disk.img";
        disk_ =
            std::make_unique<jtfix::DiskImage>(jtfix::DiskImage::OfCylinders(path, cylinders + 3));
        std::vector<jtfix::PartitionSpec> specs = {{0x06, 1}};
        if (logical)
            specs.push_back({0x05, 0});
        // The HPFS partition is listed last for both the primary and the logical layout, so
        // parts_.back() below finds it.
        specs.push_back({0x07, cylinders, false, logical});
        parts_ = disk_->Partition(specs);
        where_ = jtfix::ExtentOf(*disk_, parts_.back());
        Write(path, where_.start, sectors, options);
        Use(fattest::DiskProfile(path, dir_, parts_[0].start));
        pi_ = fattest::StartEngine(env_, where_.start, 0x07);
        ASSERT_NE(pi_, nullptr);
        ASSERT_EQ(pi_->ucFsKind, FSK_HPFS);
        fs_ = std::make_unique<HPFS_FILESYSTEM>(pi_);
    }
    void TearDown() override {
        // fs_ works on a partition record of the engine, so it must go before env_.
        fs_.reset();
        env_.reset();
        disktest::HostDisks::TearDown();
    }
    Dump Dumped() const { return ReadDump(disk_->Path(), where_.start); }
    // Reads the whole partition, so that a comparison catches a stray write anywhere in it.
    std::string Bytes() const { return disk_->Read(where_.Offset(), where_.Bytes()); }

    std::vector<jtfix::PartitionInfo> parts_;
    std::unique_ptr<HPFS_FILESYSTEM> fs_;
};

} // namespace hpfstest
