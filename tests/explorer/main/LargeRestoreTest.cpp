// A file of 4 GiB + 1 byte from a stand-in image access into a drive double that counts and
// discards what is written: the copy goes by the 64-bit size. The same from a real image: an
// NTFS file of 4 GiB and more (its runs map one chunk of clusters again and again, so that the
// volume stays small) is restored whole, judged by its size and bytes at the 4 GiB edge and its
// tail. The same drive, full, refuses a
// write: the run ends with 306 and leaves no partial file; without renames, an old file survives
// a replacement that fails.

#include "engine/support/FileSysExtender.h"
#include "explorer/main/RestoreCommand.h"
#include "explorer/main/RestoreFiles.h"
#include "tests/explorer/imageaccess/ImageAccessFixture.h"
#include "tests/explorer/main/OpenedImage.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>

namespace {

constexpr std::uint64_t kBig = (4ull << 30) + 1;

class BigFile final : public IMGACCESS_FILEHANDLE {
public:
    IMGACCESS_FILEHANDLE* AddRef() override { return this; }
    void Release() override { delete this; }
    std::uint64_t GetSize() override { return kBig; }
    std::uint32_t Reserved1() override { return 0; }
    void Reserved2(std::uint32_t) override {}
    bool Read(void* buffer, std::uint32_t length, std::uint32_t* read) override {
        std::memset(buffer, 0x5A, length);
        *read = length;
        return true;
    }
    std::uint64_t Reserved3() override { return 0; }
};

class BigImage final : public IMGACCESS {
public:
    IMGACCESS* AddRef() override { return this; }
    void Release() override {}
    IMGACCESS_FILEHANDLE* OpenFile(const char*) override { return new BigFile; }
    bool FindName(const char*, char*, std::uint32_t, std::uint32_t*, std::uint64_t*, std::uint64_t*,
                  std::uint64_t*, std::uint64_t*) override {
        return false;
    }
    std::uint32_t Reserved1(std::uintptr_t, std::uintptr_t) override { return 0; }
    IMGACCESS_ITERATOR* FindFirst(const char*, char*, std::uint32_t, std::uint32_t*, std::uint64_t*,
                                  std::uint64_t*, std::uint64_t*, std::uint64_t*) override {
        return nullptr;
    }
    IMGACCESS_ITERATOR* FindFirstFolder(const char*, char*, std::uint32_t, std::uint32_t*,
                                        std::uint64_t*, std::uint64_t*, std::uint64_t*) override {
        return nullptr;
    }
    std::uint32_t Reserved2(std::uintptr_t, std::uintptr_t, std::uintptr_t) override { return 0; }
    std::uint32_t Reserved3() override { return 0; }
    void Reserved4(std::uintptr_t, std::uintptr_t, std::uintptr_t) override {}
    bool GetPartitionDescription(const char*, char*, std::uint32_t) override { return false; }
    std::uint32_t ParsePartitionNumber(const char*, std::uint32_t*) override { return 0; }
    std::uint32_t Reserved5(std::uintptr_t, std::uintptr_t) override { return 0; }
    std::uint32_t Reserved6(std::uintptr_t, std::uintptr_t, std::uintptr_t) override { return 0; }
    std::uint32_t Reserved7(std::uintptr_t, std::uintptr_t) override { return 0; }
    PartStore* GetStore() override { return nullptr; }
    std::uint32_t WriteIndexFile(const char*) override { return 0; }
    std::uint32_t WriteAllIndexFiles() override { return 0; }
    std::uint32_t WriteIndexFileTo(const char*, const char*) override { return 0; }
    std::uint32_t WriteAllIndexFilesTo(const char*) override { return 0; }
    std::uint32_t AskIndexError(std::uint32_t, const char*) override { return 0; }
    bool IndexProgress(std::uint32_t, std::uint32_t, std::uint32_t) override { return true; }
    bool IndexDone() override { return true; }
};

// Drive Q: whose files keep only their length; writes past `capacity` fail.
class DiscardingDrive final : public FILESYSEXTENDER {
public:
    DiscardingDrive() { fsxRegisterExtender(this); }
    ~DiscardingDrive() override { fsxUnregisterExtender(this); }

    class Handle final : public FILEHANDLE {
    public:
        Handle(DiscardingDrive* drive, std::string path, bool reading = false)
            : drive_(drive), path_(std::move(path)), left_(reading ? drive->files[path_] : 0) {}
        FILEHANDLE* AddRef() override { return this; }
        void Release() override { delete this; }
        void* QueryInterface(const char*) override { return nullptr; }
        std::uint64_t GetSize() override { return drive_->files[path_]; }
        bool SetSize(std::uint32_t, std::uint32_t) override { return false; }
        std::uint64_t Tell() override { return drive_->files[path_]; }
        bool Seek(std::uint32_t, std::uint32_t) override { return false; }
        bool Read(void* buffer, std::uint32_t count, std::uint32_t* done) override {
            *done = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, left_));
            std::memset(buffer, 0x5A, *done);
            left_ -= *done;
            return *done == count;
        }
        bool Write(const void* buffer, std::uint32_t count, std::uint32_t* done) override {
            *done = 0;
            if (drive_->used() + count > drive_->capacity)
                return false;
            // The bytes the test asked to see land in its samples.
            const std::uint64_t at = drive_->files[path_];
            for (auto it = drive_->samples.lower_bound(at);
                 it != drive_->samples.end() && it->first < at + count; ++it)
                it->second = static_cast<const char*>(buffer)[it->first - at];
            drive_->files[path_] += count;
            *done = count;
            return true;
        }
        FILETIME GetTime() override { return {}; }
        bool SetTime(FILETIME) override { return true; }

    private:
        DiscardingDrive* drive_;
        std::string path_;
        std::uint64_t left_;
    };

    std::uint64_t used() const {
        std::uint64_t sum = 0;
        for (const auto& [path, size] : files)
            sum += size;
        return sum;
    }

    std::map<std::string, std::uint64_t> files;
    // Offsets whose written byte a test reads back (of whichever file is written).
    std::map<std::uint64_t, char> samples;
    std::uint64_t capacity = ~0ull;
    bool renames = true;

    bool IsMine(char* path, std::uint32_t) override {
        return (path[0] == 'Q' || path[0] == 'q') && path[1] == ':';
    }
    void* QueryInterface(const char*, const char*) override { return nullptr; }
    FILEHANDLE* OpenReadWrite(const char*) override { return nullptr; }
    FILEHANDLE* OpenReadOnly(const char* path) override {
        return files.count(path) ? new Handle(this, path, true) : nullptr;
    }
    FILEHANDLE* CreateNew(const char* path) override {
        files[path] = 0;
        return new Handle(this, path);
    }
    bool GetFileInfo(const char*, char*, std::uint32_t, std::uint32_t*, FILETIME*,
                     std::uint64_t*) override {
        return false;
    }
    bool GetAttributes(const char* path, std::uint32_t* attributes) override {
        const bool root = std::string(path).size() <= 3;
        if (attributes != nullptr)
            *attributes = root ? 0x10 : 0x20;
        return root || files.count(path) != 0;
    }
    bool SetAttributes(const char* path, std::uint32_t) override { return files.count(path) != 0; }
    bool Rename(const char* from, const char* to) override {
        auto it = files.find(from);
        if (it == files.end() || !renames)
            return false;
        files[to] = it->second;
        files.erase(from);
        return true;
    }
    bool Delete(const char* path) override { return files.erase(path) != 0; }
    FILEITERATOR* FindFirst(const char*, char*, std::uint32_t, std::uint32_t*, FILETIME*,
                            std::uint64_t*) override {
        return nullptr;
    }
    bool MakeDirectory(const char*) override { return false; }
    bool RemoveDirectory(const char*) override { return false; }
    bool GetFullPath(const char*, char*, std::uint32_t) override { return false; }
    int GetDriveCount() override { return 0; }
    void GetDriveName(int, char* buffer, std::uint32_t length) override {
        if (buffer && length)
            buffer[0] = 0;
    }
    bool GetVolumeLabel(const char*, char*, std::uint32_t) override { return false; }
    bool SetVolumeLabel(const char*, const char*) override { return false; }
    bool GetDriveType(const char*, std::uint32_t* type) override {
        *type = 3;
        return true;
    }
    bool GetNetworkName(const char*, char*, std::uint32_t) override { return false; }
    bool GetDriveCapabilities(const char*, std::uint32_t* c) override {
        *c = 0x07;
        return true;
    }
    bool GetFreeSpace(const char*, std::uint64_t*, std::uint64_t*) override { return false; }
    void Flush(const char*) override {}
};

std::string OnlyFile(const DiscardingDrive& drive) {
    return drive.files.size() == 1 ? drive.files.begin()->first : "";
}

TEST(LargeRestore, AFileOf4GiBAndOneByteIsCopiedWhole) {
    DiscardingDrive drive;
    BigImage image;
    RestoreRun run;
    ASSERT_EQ(RestoreFile(&image, "\\Partition0\\", "GRANDE.BIN", "Q:\\", 0x20, 0, 0, run),
              kRestoreOk);
    ASSERT_EQ(drive.files.size(), 1u);
    EXPECT_NE(OnlyFile(drive).find("GRANDE.BIN"), std::string::npos);
    EXPECT_EQ(drive.files.begin()->second, kBig);
}

// A drive without renames (as a hidden partition is): a new file is written in place, an old
// one is replaced by a copy of the complete new one; no temporary file stays.
TEST(LargeRestore, ADriveWithoutRenamesStillTakesNewAndReplacedFiles) {
    DiscardingDrive drive;
    drive.renames = false;
    BigImage image;
    RestoreRun run;
    run.ask = [](const std::string&, bool) { return OverwriteReply::Yes; };
    drive.files["Q:\\GRANDE.BIN"] = 5;
    drive.capacity = 3ull << 33;
    ASSERT_EQ(RestoreFile(&image, "\\Partition0\\", "GRANDE.BIN", "Q:\\", 0x20, 0, 0, run),
              kRestoreOk);
    ASSERT_EQ(drive.files.size(), 1u);
    EXPECT_EQ(drive.files["Q:\\GRANDE.BIN"], kBig);
}

// The same drive with room for the new file but not for its copy over the old one: the old file
// is put back from the copy made of it first, and no temporary file stays.
TEST(LargeRestore, ADriveWithoutRenamesKeepsTheOldFileWhenTheNewOneCannotBeCopiedOver) {
    DiscardingDrive drive;
    drive.renames = false;
    BigImage image;
    RestoreRun run;
    run.ask = [](const std::string&, bool) { return OverwriteReply::Yes; };
    drive.files["Q:\\GRANDE.BIN"] = 5;
    drive.capacity = kBig + 10 + (1 << 20);
    EXPECT_EQ(RestoreFile(&image, "\\Partition0\\", "GRANDE.BIN", "Q:\\", 0x20, 0, 0, run),
              kRestoreWrite);
    ASSERT_EQ(drive.files.size(), 1u);
    EXPECT_EQ(drive.files["Q:\\GRANDE.BIN"], 5u);
}

TEST(LargeRestore, AFullDriveGives306AndLeavesNoPartialFile) {
    DiscardingDrive drive;
    drive.capacity = 1 << 20;
    BigImage image;
    RestoreRun run;
    std::vector<std::string> errors;
    run.error = [&](const std::string& text) { errors.push_back(text); };
    EXPECT_EQ(RestoreFile(&image, "\\Partition0\\", "GRANDE.BIN", "Q:\\", 0x20, 0, 0, run),
              kRestoreWrite);
    EXPECT_TRUE(drive.files.empty());
    EXPECT_EQ(run.firstFailure, kRestoreWrite);
    EXPECT_EQ(FirstFailureMessage(run).rfind("Error 306.\n", 0), 0u);
}

// An image of a disk whose NTFS volume holds GRANDE.BIN of kHuge bytes: a chunk of 48 MiB
// repeated (byte n is the fixture program's pattern byte n % kChunk).
constexpr std::uint64_t kHuge = (4ull << 30) + 65536 + 1234;
constexpr std::uint64_t kChunk = 48ull << 20;

std::string HugeImage() {
    static const std::string image = [] {
        const std::string folder = iatest::DriveC() + "/enorme";
        std::filesystem::create_directories(folder);
        jtfix::DiskImage disk = jtfix::DiskImage::OfCylinders(folder + "/disk.img", 16);
        // The volume's mirror sits in its middle: each half must hold a chunk.
        const auto parts = disk.Partition({{0x07, 15}});
        jtfix::NtfsOptions options;
        options.clusterSize = 65536;
        options.steps = {
            {"mkdir", "/CARPETA"},
            {"repeat", "/GRANDE.BIN", std::to_string(kHuge), std::to_string(kChunk), "9"}};
        jtfix::MakeNtfs(jtfix::ExtentOf(disk, parts[0]), options, {{"PEQUE.TXT", "peque\n"}});
        iatest::PartImage({"write", disk.Path(), folder + "/enorme.jti"});
        return std::string("C:\\enorme\\enorme.jti");
    }();
    return image;
}

// The fixture program's pattern byte.
char Pattern(std::uint64_t n) {
    const std::uint64_t at = n % kChunk;
    return static_cast<char>((at * 31 + 9 * 7 + (at >> 9) * 13) & 0xFF);
}

class LargeImageRestore : public iatest::ImageAccessTest {};

TEST_F(LargeImageRestore, AnNtfsFileOfMoreThan4GiBIsRestoredWholeFromARealImage) {
    const std::string image = HugeImage();
    DiscardingDrive drive;
    const std::uint64_t offsets[] = {0,
                                     1,
                                     kChunk - 1,
                                     kChunk,
                                     4ull << 30,
                                     (4ull << 30) - 1,
                                     (4ull << 30) + 4095,
                                     kHuge - 4097,
                                     kHuge - 2,
                                     kHuge - 1};
    for (std::uint64_t o : offsets)
        drive.samples[o] = 0;
    OpenedImage opened(image);
    KovaPrt* ntfs = opened.Partition(0);
    ASSERT_NE(ntfs, nullptr);
    IMGACCESS* access = ntfs->accessInfo->Access();
    ASSERT_NE(access, nullptr);
    RestoreRun run;
    ASSERT_EQ(
        RestoreFile(access, ntfs->accessInfo->Path() + "\\", "GRANDE.BIN", "Q:\\", 0x20, 0, 0, run),
        kRestoreOk);
    ASSERT_EQ(drive.files.size(), 1u);
    EXPECT_EQ(drive.files.begin()->second, kHuge);
    for (std::uint64_t o : offsets)
        EXPECT_EQ(drive.samples[o], Pattern(o)) << "offset " << o;
}

} // namespace
