#pragma once
// The fixture's image disks held by the platform's disk double for one run, so that a chosen
// write can fail, and the double's sectors written back into the images for the checker.

#include "platform/DiskDouble.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace nwtest {

class DoubleImages {
public:
    static constexpr std::uint64_t kRun = 4096;

    explicit DoubleImages(std::vector<std::string> paths) : paths_(std::move(paths)) {}

    // One disk of the double per image, holding the image's written sectors.
    void LoadInto(platform::DiskDouble& d) const {
        std::vector<char> run(kRun * 512);
        for (const std::string& path : paths_) {
            const std::uint64_t sectors = std::filesystem::file_size(path) / 512;
            const unsigned disk = d.AddDisk(sectors);
            std::ifstream in(path, std::ios::binary);
            for (std::uint64_t at = 0; at < sectors; at += kRun) {
                const std::uint64_t n = std::min(kRun, sectors - at);
                in.read(run.data(), static_cast<std::streamsize>(n * 512));
                for (std::uint64_t s = 0; s < n; ++s)
                    if (!Blank(run.data() + s * 512))
                        d.WriteSectors(disk, at + s, run.data() + s * 512, 1);
            }
        }
    }
    // Every sector of the double's disks back into the images.
    void SaveFrom(const platform::DiskDouble& d) const {
        std::vector<char> run(kRun * 512);
        for (unsigned disk = 0; disk < paths_.size(); ++disk) {
            const std::uint64_t sectors = std::filesystem::file_size(paths_[disk]) / 512;
            std::fstream out(paths_[disk], std::ios::binary | std::ios::in | std::ios::out);
            for (std::uint64_t at = 0; at < sectors; at += kRun) {
                const std::uint64_t n = std::min(kRun, sectors - at);
                d.ReadSectors(disk, at, run.data(), n);
                out.seekp(static_cast<std::streamoff>(at * 512));
                out.write(run.data(), static_cast<std::streamsize>(n * 512));
            }
        }
    }

private:
    static bool Blank(const char* sector) {
        static const char zeros[512] = {};
        return std::memcmp(sector, zeros, 512) == 0;
    }
    std::vector<std::string> paths_;
};

} // namespace nwtest
