#pragma once
// An ext2 volume made by mke2fs -d (and debugfs) in the first partition of a disk image that the
// engine sees as its disk 0, with the engine started on it; and what dumpe2fs and debugfs say
// of the volume.

#include "engine/Engine.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "tests/engine/disk/DiskTestEnv.h"
#include "tests/fixtures/VolumeCheck.h"
#include "tests/platform/DiskTestSupport.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace ext2test {

inline std::string Field(const std::string& text, const std::string& label) {
    return jtfix::ReportField(text, label);
}

// The number after label.
inline std::uint64_t Number(const std::string& text, const std::string& label) {
    return std::stoull(Field(text, label));
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The blocks that a list of "a-b, c" ranges names, in order.
inline std::vector<std::uint64_t> Expand(const std::string& ranges) {
    std::vector<std::uint64_t> blocks;
    std::istringstream in(ranges);
    for (std::string part; std::getline(in, part, ',');) {
        if (part.find_first_of("0123456789") == std::string::npos)
            continue;
        std::size_t dash = part.find('-');
        std::uint64_t first = std::stoull(part);
        std::uint64_t last = dash == std::string::npos ? first : std::stoull(part.substr(dash + 1));
        for (std::uint64_t b = first; b <= last; ++b)
            blocks.push_back(b);
    }
    return blocks;
}

class Ext2Volume : public disktest::HostDisks {
protected:
    // A disk of `cylinders` + 1 cylinders whose first partition (type 0x83, `cylinders` long)
    // holds the volume; the engine started on it.
    void Build(const jtfix::Ext2Options& options, const jtfix::FileSet& files = {},
               std::uint64_t cylinders = 3) {
        disk_ = std::make_unique<jtfix::DiskImage>(
            jtfix::DiskImage::OfCylinders(dir_ + "/disk.img", cylinders + 1));
        auto parts = disk_->Partition({{0x83, cylinders}});
        where_ = jtfix::ExtentOf(*disk_, parts[0]);
        jtfix::MakeExt2(where_, options, files);
        StartEngine();
    }

    void StartEngine() {
        // Engine start wants a drive letter on some partition of a disk.
        Use("[machine]\nfamily = 9x\n[disk0]\npath = " + disk_->Path() + "\n[drive C]\nfolder = " +
            dir_ + "\npartition = 0 " + std::to_string(where_.start) + "\n");
        env_ = std::make_unique<disktest::EngineEnv>();
        env_->UseRealReader();
        ASSERT_EQ(jtLibOpen(), 0u);
        // The label and usage pass of engine start.
        ASSERT_EQ(enInitializeEngine(false), 0u);
        pi_ = nullptr;
        for (PARTITION_INFO* pi = disktest::DiskAt(0)->pFirstPi; pi != nullptr; pi = pi->next)
            if (pi->StartSect == where_.start && pi->ucType == 0x83)
                pi_ = pi;
        ASSERT_NE(pi_, nullptr);
    }

    void StopEngine() { env_.reset(); }

    void TearDown() override {
        env_.reset();
        disktest::HostDisks::TearDown();
    }

    std::string Dumpe2fs(const std::vector<std::string>& options = {}) const {
        return jtfix::Dumpe2fs(where_, options);
    }
    std::string Debugfs(const std::string& request) const {
        return jtfix::Ext2Debugfs(where_, request).out;
    }
    // The data blocks of a file in logical order (holes and indirect blocks left out), from
    // the BLOCKS part of debugfs stat: "(0-11):1234-1245, (IND):1246, (12):1247".
    std::vector<std::uint64_t> BlocksOf(const std::string& path) const {
        const std::string stat = Debugfs("stat " + path);
        std::vector<std::uint64_t> blocks;
        std::size_t at = stat.find("BLOCKS:");
        while (at != std::string::npos && (at = stat.find('(', at)) != std::string::npos) {
            const std::size_t close = stat.find("):", at);
            const std::string logical = stat.substr(at + 1, close - at - 1);
            at = close + 2;
            if (logical.find_first_not_of("0123456789-") != std::string::npos)
                continue; // IND, DIND, TIND
            const std::uint64_t first = std::stoull(stat.substr(at));
            const std::size_t dash = logical.find('-');
            const std::uint64_t count =
                dash == std::string::npos
                    ? 1
                    : std::stoull(logical.substr(dash + 1)) - std::stoull(logical) + 1;
            for (std::uint64_t k = 0; k < count; ++k)
                blocks.push_back(first + k);
        }
        return blocks;
    }
    // The blocks that dumpe2fs -b lists as bad.
    std::vector<std::uint64_t> BadBlocks() const {
        std::vector<std::uint64_t> blocks;
        std::istringstream in(Dumpe2fs({"-b"}));
        for (std::uint64_t b; in >> b;)
            blocks.push_back(b);
        return blocks;
    }

    std::unique_ptr<jtfix::DiskImage> disk_;
    jtfix::Extent where_;
    std::unique_ptr<disktest::EngineEnv> env_;
    PARTITION_INFO* pi_ = nullptr;
};

} // namespace ext2test
