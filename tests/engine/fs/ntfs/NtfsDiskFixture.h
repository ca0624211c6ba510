#pragma once
// An NTFS volume made by mkntfs (and the fixture program) in the only partition of a disk image
// that the engine sees as its disk 0, with its partition record, and the ntfs-3g tools' view of
// it for comparison.

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"
#include "tests/engine/disk/DiskTestEnv.h"
#include "tests/fixtures/DiskImage.h"
#include "tests/fixtures/Volume.h"
#include "tests/fixtures/VolumeCheck.h"
#include "tests/platform/DiskTestSupport.h"

#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace ntfstest {

// The value after "key:" on a line of a tool's output ("" when none).
inline std::string Field(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t at = line.find(key);
        if (at == std::string::npos)
            continue;
        const std::size_t colon = line.find(':', at + key.size());
        if (colon == std::string::npos)
            continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t\r") + 1);
        return value;
    }
    return {};
}

// The whole content of a host file.
inline std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ToolRun {
    std::uint32_t type;
    std::int64_t lcn;
    std::uint64_t length;
};

// The runs of non-resident attributes that ntfscluster prints (-I NUM or -F NAME).
inline std::vector<ToolRun> ParseRuns(const std::string& text) {
    std::vector<ToolRun> runs;
    std::istringstream in(text);
    std::string line;
    std::uint32_t type = 0;
    bool nonResident = false;
    while (std::getline(in, line)) {
        if (line.find(" - ") != std::string::npos && line.find("0x") != std::string::npos) {
            type =
                static_cast<std::uint32_t>(std::stoul(line.substr(line.find("0x")), nullptr, 16));
            nonResident = line.find("non-resident") != std::string::npos;
            continue;
        }
        std::istringstream fields(line);
        std::int64_t vcn = 0, lcn = 0;
        std::uint64_t length = 0;
        if (nonResident && (fields >> vcn >> lcn >> length))
            runs.push_back({type, lcn, length});
    }
    return runs;
}

class NtfsVolumeOnDisk : public disktest::HostDisks {
protected:
    // A disk of `cylinders` + 1 cylinders whose one partition (type 7) holds the volume.
    void Build(const jtfix::NtfsOptions& options, const jtfix::FileSet& files = {},
               std::uint64_t cylinders = 3) {
        if (env_)
            Stop();
        const std::string path = dir_ + "/disk.img";
        disk_ =
            std::make_unique<jtfix::DiskImage>(jtfix::DiskImage::OfCylinders(path, cylinders + 1));
        auto parts = disk_->Partition({{0x07, cylinders}});
        where_ = jtfix::ExtentOf(*disk_, parts[0]);
        jtfix::MakeNtfs(where_, options, files);
        Start();
    }
    void Start(bool writable = true) {
        Use("[machine]\nfamily = 9x\n[disk0]\npath = " + where_.image +
            (writable ? "" : "\nwritable = no") + geometry_ + "\n[drive C]\nfolder = " + dir_ +
            "\npartition = 0 " + std::to_string(where_.start) + "\n");
        env_ = std::make_unique<disktest::EngineEnv>();
        env_->UseRealReader();
        ASSERT_EQ(jtLibOpen(), 0u);
        DI* di = disktest::DiskAt(0);
        for (PARTITION_INFO* pi = di != nullptr ? di->pFirstPi : nullptr; pi != nullptr;
             pi = pi->next) {
            if (pi->StartSect == where_.start && pi->ucType == 0x07)
                pi_ = pi;
        }
        ASSERT_NE(pi_, nullptr);
    }
    void Stop() {
        env_.reset();
        pi_ = nullptr;
    }
    // The stopped volume's disk loaded into a double (whose calls can be made to fail) and the
    // engine opened over it: the volume's partition record.
    PARTITION_INFO* OnDouble(disktest::Double& d, std::unique_ptr<disktest::EngineEnv>* env,
                             const std::string& whole) {
        d.disks->AddDisk(whole.size() / 512);
        d.disks->AddDrive('C', platform::DriveKind::Fixed, 0, where_.start);
        d.disks->WriteSectors(0, 0, whole.data(), whole.size() / 512);
        *env = std::make_unique<disktest::EngineEnv>();
        (*env)->UseRealReader();
        EXPECT_EQ(jtLibOpen(), 0u);
        PARTITION_INFO* pi = disktest::DiskAt(0)->pFirstPi;
        while (pi != nullptr && pi->StartSect != where_.start)
            pi = pi->next;
        EXPECT_NE(pi, nullptr);
        return pi;
    }
    void TearDown() override {
        Stop();
        disktest::HostDisks::TearDown();
    }
    // Bytes of the volume (offset from its start).
    std::string Raw(std::uint64_t offset, std::size_t length) const {
        return disk_->Read(where_.Offset() + offset, length);
    }
    void PutRaw(std::uint64_t offset, const std::string& bytes) const {
        disk_->Write(where_.Offset() + offset, bytes);
    }
    std::string Image() const { return FileBytes(where_.image); }
    // An ntfs-3g tool on a copy of the volume ("{}"); fails the test unless it succeeds.
    std::string Tool(std::vector<std::string> argv) const {
        jtfix::ToolResult r = jtfix::NtfsTool(where_, std::move(argv));
        EXPECT_TRUE(r.Ok()) << r.Describe();
        return r.out;
    }
    std::string Cat(const std::string& path) const { return Tool({"ntfscat", "{}", path}); }
    // The record number of a file in the root, from ntfsls -i.
    std::uint32_t Inode(const std::string& name) const {
        std::istringstream in(Tool({"ntfsls", "-i", "-a", "{}"}));
        std::uint32_t number = 0;
        std::string leaf;
        while (in >> number) {
            std::getline(in, leaf);
            leaf.erase(0, leaf.find_first_not_of(' '));
            if (leaf == name)
                return number;
        }
        ADD_FAILURE() << "no " << name;
        return 0;
    }

    std::unique_ptr<jtfix::DiskImage> disk_;
    jtfix::Extent where_;
    // Extra [disk0] lines (heads, sectors) for the engine's view of the disk.
    std::string geometry_;
    std::unique_ptr<disktest::EngineEnv> env_;
    PARTITION_INFO* pi_ = nullptr;
};

// A volume made empty by mkntfs, 8-bit paths passing through the current code page.
class NtfsEmptyVolume : public NtfsVolumeOnDisk {
protected:
    void BuildEmpty(std::uint32_t clusterSize = 4096, std::uint64_t cylinders = 4) {
        jtfix::NtfsOptions options;
        options.clusterSize = clusterSize;
        BuildWith(options, {}, cylinders);
    }
    void BuildWith(const jtfix::NtfsOptions& options, const jtfix::FileSet& files,
                   std::uint64_t cylinders) {
        Build(options, files, cylinders);
        ASSERT_TRUE(ResLoadCodePages(EngineResourceData, EngineResourceSize, CP_KIND_WIN));
    }
    void TearDown() override {
        cpFreeTables();
        NtfsVolumeOnDisk::TearDown();
    }
    void ExpectClean() {
        jtfix::ToolResult check = jtfix::NtfsCheck(where_);
        EXPECT_TRUE(check.Ok()) << check.Describe();
        jtfix::ToolResult resize = jtfix::NtfsTool(where_, {"ntfsresize", "--info", "-f", "{}"});
        EXPECT_TRUE(resize.Ok()) << resize.Describe();
    }
    // Names that ntfsls -a lists in a folder ("/" the root), without the system files.
    std::multiset<std::string> Listed(const std::string& folder) {
        std::multiset<std::string> names;
        std::istringstream in(Tool({"ntfsls", "-a", "-p", folder, "{}"}));
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line[0] != '$' && line != "." && line != ".." &&
                line.find('~') == std::string::npos)
                names.insert(line);
        }
        return names;
    }
};

} // namespace ntfstest
