// The console's FAT code over a crafted image: a volume the code formats itself (with a few
// folders and files) is damaged by the input's patches, then mounted, every folder listed,
// every file read, and a folder and a file created and removed.
// Input: one byte choosing the base volume, then records {u32 offset, u8 length, bytes}.
// Bases 0-3 are laid out by the console itself (FAT12 and FAT16); base 4 is a FAT32 volume made
// by mkfs.fat when the target starts, with a file put in by mcopy.

#include "mountsh/BootSector.h"
#include "mountsh/FatFileSystem.h"
#include "mountsh/MemoryVolume.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace mountsh;

// The base volume with the input's patches and the run's writes kept sector by sector.
class OverlayVolume : public Volume {
public:
    explicit OverlayVolume(const std::vector<std::uint8_t>& base) : base_(base) {}
    std::uint8_t* Sector(std::uint32_t n) {
        auto it = sectors_.find(n);
        if (it == sectors_.end()) {
            it = sectors_.emplace(n, std::array<std::uint8_t, 512>{}).first;
            std::memcpy(it->second.data(), base_.data() + std::size_t{n} * 512, 512);
        }
        return it->second.data();
    }
    int ReadSectors(std::uint32_t first, std::uint32_t count, void* buffer) override {
        if (std::uint64_t{first} + count > SectorCount())
            return -1;
        for (std::uint32_t i = 0; i < count; ++i) {
            auto it = sectors_.find(first + i);
            const std::uint8_t* from = it != sectors_.end()
                                           ? it->second.data()
                                           : base_.data() + std::size_t{first + i} * 512;
            std::memcpy(static_cast<std::uint8_t*>(buffer) + std::size_t{i} * 512, from, 512);
        }
        return 0;
    }
    int WriteSectors(std::uint32_t first, std::uint32_t count, const void* buffer) override {
        if (std::uint64_t{first} + count > SectorCount())
            return -1;
        for (std::uint32_t i = 0; i < count; ++i)
            std::memcpy(Sector(first + i),
                        static_cast<const std::uint8_t*>(buffer) + std::size_t{i} * 512, 512);
        return 0;
    }
    std::uint32_t SectorCount() override { return static_cast<std::uint32_t>(base_.size() / 512); }
    std::uint8_t PartitionType() override { return 0x01; }

private:
    const std::vector<std::uint8_t>& base_;
    std::map<std::uint32_t, std::array<std::uint8_t, 512>> sectors_;
};

void Walk(FatFileSystem& fs, const std::string& dir, int depth, int* budget) {
    if (depth > 6)
        return;
    FindRecord record;
    std::string pattern = dir.empty() ? "*.*" : dir + "\\*.*";
    std::vector<std::string> names;
    std::vector<bool> folders;
    for (int r = fs.FindFirst(pattern.c_str(), &record, 0); r == 0 && --*budget > 0;
         r = fs.FindNext(&record)) {
        names.push_back(dir.empty() ? record.name : dir + "\\" + record.name);
        folders.push_back(record.attributes & 0x10);
    }
    fs.FindClose(&record);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (folders[i]) {
            Walk(fs, names[i], depth + 1, budget);
            continue;
        }
        FatFile file(&fs);
        if (file.Open(names[i].c_str(), kOpenRead) != 0)
            continue;
        std::uint8_t buffer[4096];
        for (int pieces = 0; pieces < 64 && file.Read(buffer, sizeof buffer) > 0; ++pieces) {
        }
        file.Seek(0, 2);
    }
}

// A small FAT16 volume (4300 sectors, one sector per cluster), laid out by hand since the
// generic format keeps volumes this small on FAT12.
void LayOutSmallFat16(Volume& volume) {
    std::uint8_t s[512] = {0xEB, 0x3C, 0x90};
    Put16(s + 0x0B, 512);
    s[0x0D] = 1;
    Put16(s + 0x0E, 1);
    s[0x10] = 2;
    Put16(s + 0x11, 512);
    Put16(s + 0x13, 4300);
    s[0x15] = 0xF8;
    Put16(s + 0x16, 17);
    s[510] = 0x55;
    s[511] = 0xAA;
    volume.WriteSectors(0, 1, s);
    std::uint8_t fat[512] = {0xF8, 0xFF, 0xFF, 0xFF};
    volume.WriteSectors(1, 1, fat);
    volume.WriteSectors(18, 1, fat);
}

// Runs a tool from /usr/sbin, /sbin or /usr/bin without a shell; aborts when it fails, since
// the base it builds is part of every run.
void RunTool(std::vector<std::string> argv) {
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        const std::string path = folder + argv[0];
        if (access(path.c_str(), X_OK) != 0)
            continue;
        std::vector<char*> args;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        pid_t pid = 0;
        int status = 0;
        if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, args.data(), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            break;
        return;
    }
    std::abort();
}

// 70000 sectors of one sector per cluster: just enough clusters for FAT32.
std::vector<std::uint8_t> MakeFat32Image() {
    char tmpl[] = "/tmp/jt_fat32.XXXXXX";
    if (!mkdtemp(tmpl))
        std::abort();
    const std::string folder = tmpl, image = folder + "/fat32.img", file = folder + "/m.txt";
    std::ofstream(file) << "made by mcopy\n";
    RunTool({"mkfs.fat", "-C", "-F", "32", "-s", "1", "-n", "FUZZ32", image, "35000"});
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    RunTool({"mmd", "-i", image, "::/TOOLDIR"});
    RunTool({"mcopy", "-i", image, file, "::/TOOLDIR/M.TXT"});
    std::ifstream in(image, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    std::remove(image.c_str());
    std::remove(file.c_str());
    rmdir(folder.c_str());
    return bytes;
}

std::vector<std::uint8_t> MakeBase(std::uint32_t sectors) {
    MemoryVolume volume(sectors == 0 ? MakeFat32Image()
                                     : std::vector<std::uint8_t>(std::size_t{sectors} * 512, 0));
    {
        FatFileSystem fs(&volume);
        if (sectors == 4300)
            LayOutSmallFat16(volume);
        if (fs.Mount() != 0 && sectors == 0)
            std::abort(); // the FAT32 base must mount, or it reaches nothing
        if (sectors != 4300 && sectors != 0)
            fs.Format(160, nullptr);
        fs.MakeDirectory("DIR");
        fs.MakeDirectory("DIR\\SUB");
        const char* names[] = {"A.TXT", "DIR\\B.BIN", "DIR\\SUB\\C.DAT"};
        std::vector<std::uint8_t> data(5000, 0x41);
        for (const char* name : names) {
            FatFile file(&fs);
            if (file.Open(name, kOpenCreate | kOpenReadWrite) == 0)
                file.Write(data.data(), static_cast<std::uint32_t>(data.size()));
        }
    }
    return volume.Bytes();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::uint8_t> bases[] = {MakeBase(720), MakeBase(2880), MakeBase(8000),
                                                      MakeBase(34000), MakeBase(0)};
    if (size < 1)
        return 0;
    const std::vector<std::uint8_t>& base = bases[data[0] % 5];
    OverlayVolume volume(base);
    for (std::size_t at = 1; at + 5 <= size;) {
        std::uint32_t offset = data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) |
                               (static_cast<std::uint32_t>(data[at + 3]) << 24);
        std::size_t length = data[at + 4];
        at += 5;
        for (std::size_t i = 0; i < length && at < size; ++i, ++at) {
            std::size_t byte = (offset + i) % base.size();
            volume.Sector(static_cast<std::uint32_t>(byte / 512))[byte % 512] = data[at];
        }
    }
    {
        FatFileSystem fs(&volume);
        if (fs.Mount() != 0)
            return 0;
        int budget = 2000;
        Walk(fs, "", 0, &budget);
        fs.GetVolumeLabel();
        fs.MakeDirectory("NEWDIR");
        FatFile file(&fs);
        if (file.Open("NEWDIR\\F.BIN", kOpenCreate | kOpenReadWrite) == 0) {
            std::uint8_t buffer[3000] = {1, 2, 3};
            file.Write(buffer, sizeof buffer);
            file.Delete();
        }
        fs.RemoveDirectory("NEWDIR");
        // Renaming and deleting walk back over the long-name parts before an entry.
        FatFile old(&fs);
        if (old.Open("DIR\\B.BIN", kOpenReadWrite) == 0 && old.Rename("MOVED.BIN") == 0)
            old.Delete();
        FatFile first(&fs);
        if (first.Open("A.TXT", kOpenReadWrite) == 0)
            first.Delete();
    }
    return 0;
}
