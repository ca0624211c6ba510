#pragma once
// A FAT volume made by mkfs.fat with the files a test chooses, in the second partition of a disk
// image that the engine sees as its disk 0; and what mshowfat says of the clusters of a file.

#include "tests/engine/fs/fat/FatDiskFixture.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace usedmaps {

class FatVolume : public fattest::FatVolumeOnDisk {
protected:
    void BuildWith(int fatBits, const jtfix::FileSet& files, int sectorsPerCluster = 0,
                   std::vector<std::string> extraArgs = {}) {
        clusters_.clear();
        const std::string path = dir_ + "/disk.img";
        disk_ = std::make_unique<jtfix::DiskImage>(jtfix::DiskImage::OfCylinders(path, 8));
        const std::uint8_t type = fatBits == 32 ? 0x0C : 0x06;
        auto parts = disk_->Partition({{0x06, 1}, {type, 7}});
        where_ = jtfix::ExtentOf(*disk_, parts[1]);
        jtfix::FatOptions options;
        options.fatBits = fatBits;
        options.label = "USEDMAPS";
        options.sectorsPerCluster = sectorsPerCluster;
        options.extraArgs = std::move(extraArgs);
        jtfix::MakeFat(where_, options, files);
        // C: is the first partition; the volume has no drive letter.
        StartEngineOnVolume(path, jtfix::ExtentOf(*disk_, parts[0]).start, type, "USEDMAPS");
    }

    // The clusters of a file or folder ("/DIR/NAME") in chain order, as mshowfat lists them.
    std::vector<std::uint32_t> ClustersOf(const std::string& path) {
        auto known = clusters_.find(path);
        if (known != clusters_.end()) {
            return known->second;
        }
        auto r = jtfix::RequireTool({"mshowfat", "-i", jtfix::MtoolsImage(where_), "::" + path},
                                    jtfix::MtoolsOptions());
        std::vector<std::uint32_t> clusters;
        for (std::size_t at = r.out.find('<'); at != std::string::npos;
             at = r.out.find('<', at + 1)) {
            const std::size_t end = r.out.find('>', at);
            const std::string range = r.out.substr(at + 1, end - at - 1);
            const std::size_t dash = range.find('-');
            const std::uint32_t first = std::stoul(range.substr(0, dash));
            const std::uint32_t last =
                dash == std::string::npos ? first : std::stoul(range.substr(dash + 1));
            for (std::uint32_t c = first; c <= last; ++c) {
                clusters.push_back(c);
            }
        }
        clusters_[path] = clusters;
        return clusters;
    }

    // The 32-byte entry of a file in the fixed root (FAT12/16) by its 11-byte name.
    std::vector<std::uint8_t> RootEntry(const std::string& name11) {
        auto root = fattest::ReadSectors(where_, bpb_.FirstRootSect(), bpb_.GetRootDirSectors());
        for (std::size_t at = 0; at + 32 <= root.size(); at += 32) {
            if (std::string(root.begin() + at, root.begin() + at + 11) == name11) {
                return {root.begin() + at, root.begin() + at + 32};
            }
        }
        ADD_FAILURE() << "no root entry " << name11;
        return std::vector<std::uint8_t>(32, 0);
    }

    // What mshowfat said of a path since the volume was built (valid until the engine moves
    // clusters).
    std::map<std::string, std::vector<std::uint32_t>> clusters_;

    // Sectors of the first `bytes` bytes of a chain, as a sorted list.
    std::vector<std::uint32_t> SectorsOf(const std::vector<std::uint32_t>& clusters,
                                         std::uint64_t bytes) {
        std::vector<std::uint32_t> sectors;
        std::uint64_t left = (bytes + 511) / 512;
        for (std::uint32_t c : clusters) {
            for (std::uint32_t k = 0; k < bpb_.GetSectorsPerCluster() && left > 0; ++k, --left) {
                sectors.push_back(bpb_.ClusterToSector(c) + k);
            }
        }
        std::sort(sectors.begin(), sectors.end());
        return sectors;
    }
};

// The set bits of a map, in order.
inline std::vector<std::uint32_t> SetBits(STATE_MAP& map) {
    std::vector<std::uint32_t> bits;
    for (std::uint32_t b = map.GetNextSet(0); b != kStateMapNone && b < map.ValidBits();
         b = map.GetNextSet(b + 1)) {
        bits.push_back(b);
    }
    return bits;
}

} // namespace usedmaps
