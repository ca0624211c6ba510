#pragma once
// Helpers of the disk-device tests: images in a temporary folder, a fresh emulation over the
// profile for each test, and the real tools' view of the bytes.

#include "platform/DiskApi.h"
#include "platform/EmulatedDisks.h"
#include "tests/support/TestEnv.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace disktest {

inline std::string MakeImage(const std::string& dir, const std::string& name, std::uint64_t bytes) {
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary).close();
    std::filesystem::resize_file(path, bytes);
    return path;
}

// Bytes that differ from sector to sector and from image to image.
inline std::vector<std::uint8_t> Pattern(std::size_t bytes, std::uint32_t seed) {
    std::vector<std::uint8_t> v(bytes);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return v;
}

inline void WriteAt(const std::string& path, std::uint64_t offset,
                    const std::vector<std::uint8_t>& data) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline void SaveBytes(const std::string& path, const std::vector<std::uint8_t>& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
}

// What dd reads of count sectors at sector of the image.
inline std::vector<std::uint8_t> DdRead(const std::string& image, std::uint64_t sector,
                                        std::uint64_t count) {
    std::string out = image + ".dd";
    std::string log;
    int rc = jttest::RunCommand("dd if='" + image + "' of='" + out + "' bs=512 skip=" +
                                    std::to_string(sector) + " count=" + std::to_string(count),
                                &log);
    EXPECT_EQ(rc, 0) << log;
    auto bytes = ReadBytes(out);
    std::filesystem::remove(out);
    return bytes;
}

// cmp of count sectors at sector of the image against a file holding the expected bytes.
inline bool CmpAt(const std::string& image, std::uint64_t sector,
                  const std::vector<std::uint8_t>& expected) {
    std::string want = image + ".want";
    SaveBytes(want, expected);
    std::string log;
    int rc = jttest::RunCommand("cmp -n " + std::to_string(expected.size()) + " '" + want + "' '" +
                                    image + "' 0 " + std::to_string(sector * 512),
                                &log);
    std::filesystem::remove(want);
    EXPECT_TRUE(rc == 0 || rc == 1) << log;
    return rc == 0;
}

// Each test sees the profile it writes through a new emulation, so that nothing opened by an
// earlier test is reused.
class HostDisks : public ::testing::Test {
protected:
    void Use(const std::string& profile) {
        jttest::UseMachineProfile(profile);
        scoped_ = std::make_unique<platform::ScopedDisks>(std::make_unique<platform::EmulatedDisks>(
            std::make_shared<platform::HostMediaSource>()));
    }
    void TearDown() override {
        scoped_.reset();
        jttest::UseMachineProfile(jttest::DefaultProfileText());
    }
    platform::DiskApi& disks() { return platform::Disks(); }

    std::string dir_ = jttest::MakeTempDir("disk");

private:
    std::unique_ptr<platform::ScopedDisks> scoped_;
};

} // namespace disktest
