/*
 * Builds partitioned disk images with shell tools and reads them back for the boot tool tests.
 * Image building goes through Tool, which fails the running test when a command fails. The order
 * matters: MakeDisk writes the partition table, FormatFat or FormatNtfs fills a partition, and
 * then Mtools can put files in it. Positions are passed in sectors and turned into bytes by
 * multiplying by 512. DiskA and DiskB are shared by the whole test process, so a test that writes
 * takes a CopyDisk first.
 */
#include "tests/boottools/BootFixtures.h"

#include "tests/support/TestEnv.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace boottest {

// The cast to unsigned char keeps a 0xFF byte at 255, distinct from the -1 that means the input
// has run out. Keys and lines advance the same pos, so a key read takes the first byte of what
// ReadLine would return next.
int ScriptConsole::ReadKey() {
    if (pos >= input.size())
        return -1;
    return static_cast<unsigned char>(input[pos++]);
}

// Gives nullopt at the end of the input, while an empty line gives an empty string. With "2\n" the
// first call returns "2" and leaves pos at 2, so the second returns nullopt.
std::optional<std::string> ScriptConsole::ReadLine() {
    if (pos >= input.size())
        return std::nullopt;
    std::size_t end = input.find('\n', pos);
    // A last line without a newline is returned too: substr with npos takes everything that is
    // left.
    std::string line = input.substr(pos, end == std::string::npos ? end : end - pos);
    pos = end == std::string::npos ? input.size() : end + 1;
    return line;
}

std::string Tool(const std::string& command) {
    std::string out;
    // The subshell exports the variable for mtools, which otherwise may refuse an image whose
    // geometry it finds inconsistent, and makes a chain of commands count as one with one status.
    int rc = jttest::RunCommand("(MTOOLS_SKIP_CHECK=1; export MTOOLS_SKIP_CHECK; " + command + ")",
                                &out);
    // A failed EXPECT does not stop the test, so callers go on with whatever the tool printed.
    EXPECT_EQ(rc, 0) << command << "\n" << out;
    return out;
}

// The images share one folder, so a name used twice replaces the earlier image. Removing the file
// first makes truncate build it from nothing, all zeros, with no old boot records left; 10
// cylinders give 10 * 16065 * 512 = 82252800 bytes.
std::string MakeDisk(const std::string& name, std::uint64_t cylinders,
                     const std::string& sfdiskScript) {
    static std::string dir = jttest::MakeTempDir("disks");
    std::string path = dir + "/" + name;
    Tool("rm -f '" + path + "' && truncate -s " + std::to_string(cylinders * kCyl * 512) + " '" +
         path + "'");
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // when sfdisk reads it.
    std::ofstream(path + ".sfdisk") << "label: dos\nunit: sectors\n" << sfdiskScript;
    Tool("sfdisk -q --no-reread --no-tell-kernel '" + path + "' < '" + path + ".sfdisk'");
    return path;
}

// mkfs.fat counts its size in blocks of 1024 bytes, hence sectors / 2: 16065 sectors become 8032
// blocks and the odd last sector stays outside the file system. The start is given twice, as the
// place to write at and as the hidden sector count kept in the boot record. Eight sectors per
// cluster keep a 16065-sector partition near 2000 clusters, within the FAT12 limit; with one it
// would have too many.
void FormatFat(const std::string& disk, std::uint64_t start, std::uint64_t sectors, int bits,
               const std::string& label) {
    std::string s = std::to_string(start);
    Tool("mkfs.fat -F " + std::to_string(bits) + (bits == 12 ? " -s 8" : " -s 1") + " --offset " +
         s + " -h " + s + " -n '" + label + "' '" + disk + "' " + std::to_string(sectors / 2));
}

// The volume is made in a file of its own and then copied to its place in the disk. The start,
// heads and sectors per track are passed by hand because a plain file has none to ask for. Without
// conv=notrunc, dd would cut off the disk after this partition.
void FormatNtfs(const std::string& disk, std::uint64_t start, std::uint64_t sectors) {
    std::string part = disk + ".ntfs";
    Tool("rm -f '" + part + "' && truncate -s " + std::to_string(sectors * 512) + " '" + part +
         "' && mkntfs -q -F -f -s 512 -p " + std::to_string(start) + " -H 255 -S 63 '" + part +
         "' && dd if='" + part + "' of='" + disk + "' bs=512 seek=" + std::to_string(start) +
         " conv=notrunc status=none && rm -f '" + part + "'");
}

// The number after "@@" is a byte offset into the image: a partition at sector 63 is reached at
// 32256.
std::string Mtools(const std::string& tool, const std::string& disk, std::uint64_t start,
                   const std::string& args) {
    return Tool(tool + " -i '" + disk + "@@" + std::to_string(start * 512) + "' " + args);
}

// The partition must already hold a FAT file system, and the folder is made before the file is
// copied into it.
void MakeHome(const std::string& disk, std::uint64_t start) {
    std::string marker = disk + ".marker";
    std::ofstream(marker) << "home";
    Mtools("mmd", disk, start, "::SELVANE.JT");
    Mtools("mcopy", disk, start, "'" + marker + "' ::SELVANE.JT/SELVANE.IMG");
}

void CheckFat(const std::string& disk, std::uint64_t start, std::uint64_t sectors) {
    std::string part = disk + ".part";
    Tool("dd if='" + disk + "' of='" + part + "' bs=512 skip=" + std::to_string(start) +
         " count=" + std::to_string(sectors) + " status=none");
    Tool("fsck.fat -n '" + part + "'");
    Tool("rm -f '" + part + "'");
}

// Cuts the text from each "node" up to the next closing brace, which works because a partition
// entry holds no nested object. Logical drives are listed along with the primaries. A missing
// start or size makes stoull throw, while a missing "bootable" reads as false.
std::vector<TableEntry> ReadTable(const std::string& disk) {
    std::string json = Tool("sfdisk --json '" + disk + "'");
    std::vector<TableEntry> out;
    auto field = [](const std::string& e, const std::string& key) -> std::string {
        std::size_t at = e.find("\"" + key + "\":");
        if (at == std::string::npos)
            return {};
        // Skips the key, its two quotes and the colon; the loop then passes the space and an
        // opening quote, so both 63 and "1b" come out bare.
        at += key.size() + 3;
        while (at < e.size() && (e[at] == ' ' || e[at] == '"'))
            ++at;
        std::size_t end = e.find_first_of("\",}\n", at);
        return e.substr(at, end - at);
    };
    for (std::size_t at = json.find("\"node\""); at != std::string::npos;
         at = json.find("\"node\"", at + 1)) {
        std::string e = json.substr(at, json.find('}', at) - at);
        TableEntry t;
        t.start = std::stoull(field(e, "start"));
        t.size = std::stoull(field(e, "size"));
        t.type = field(e, "type");
        t.bootable = field(e, "bootable") == "true";
        out.push_back(t);
    }
    return out;
}

// Returns fewer than count bytes when the file ends early, so callers check the size before
// indexing.
std::vector<std::uint8_t> ReadBytes(const std::string& path, std::uint64_t offset,
                                    std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<std::uint8_t> data(count);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(count));
    data.resize(static_cast<std::size_t>(in.gcount()));
    return data;
}

// A path that cannot be opened keeps its place as -1, so the drive index still matches the
// position in paths, and reads and writes on it fail.
FileDriveAccess::FileDriveAccess(std::vector<std::string> paths) {
    for (const auto& p : paths)
        fds_.push_back(::open(p.c_str(), O_RDWR));
}

FileDriveAccess::~FileDriveAccess() {
    for (int fd : fds_)
        if (fd >= 0)
            ::close(fd);
}

// Every drive reports the same geometry, whose 255 * 63 sectors per cylinder match kCyl.
boottools::EZDriveAccess::Probe FileDriveAccess::ProbeDrive(unsigned index,
                                                            boottools::EZGeometry& geometry) {
    if (index >= fds_.size())
        return Probe::End;
    geometry = {1024, 255, 63};
    return Probe::Found;
}

// A short read, such as one across the end of the image, counts as a failure.
bool FileDriveAccess::Read(unsigned index, std::uint64_t sector, unsigned count,
                           std::uint8_t* buf) {
    std::size_t bytes = static_cast<std::size_t>(count) * 512;
    return index < fds_.size() &&
           ::pread(fds_[index], buf, bytes, static_cast<off_t>(sector * 512)) ==
               static_cast<ssize_t>(bytes);
}

bool FileDriveAccess::Write(unsigned index, std::uint64_t sector, unsigned count,
                            const std::uint8_t* buf) {
    std::size_t bytes = static_cast<std::size_t>(count) * 512;
    return index < fds_.size() &&
           ::pwrite(fds_[index], buf, bytes, static_cast<off_t>(sector * 512)) ==
               static_cast<ssize_t>(bytes);
}

// Disk A: FAT16 0x06 "BOOTA", FAT32 0x0B "WIN98" (active), FAT16 hidden 0x16 "DATA", and an
// extended partition with a FAT16 and an NTFS logical drive.
const std::string& DiskA() {
    // Built on the first call and kept for the process. The extended partition starts at cylinder
    // 7, 112455 = 7 * 16065, and runs to the end of the disk. Each logical drive begins 63 sectors
    // after the place of its own table: 112518 = 112455 + 63 and 128583 = 128520 + 63.
    static std::string path = [] {
        std::string d = MakeDisk("a.img", 10,
                                 "start=63, size=16002, type=6\n"
                                 "start=16065, size=80325, type=b, bootable\n"
                                 "start=96390, size=16065, type=16\n"
                                 "start=112455, size=48195, type=5\n"
                                 "start=112518, size=16002, type=6\n"
                                 "start=128583, size=32067, type=7\n");
        FormatFat(d, 63, 16002, 16, "BOOTA");
        FormatFat(d, 16065, 80325, 32, "WIN98");
        FormatFat(d, 96390, 16065, 16, "DATA");
        FormatFat(d, 112518, 16002, 16, "LOGIC");
        FormatNtfs(d, 128583, 32067);
        return d;
    }();
    return path;
}

// Disk B: NTFS 0x07, NetWare 0x65, FAT16 0x06.
const std::string& DiskB() {
    // The NetWare partition is left unformatted, all zeros, and the fourth cylinder belongs to no
    // partition.
    static std::string path = [] {
        std::string d = MakeDisk("b.img", 4,
                                 "start=63, size=16002, type=7\n"
                                 "start=16065, size=16065, type=65\n"
                                 "start=32130, size=16065, type=6\n");
        FormatNtfs(d, 63, 16002);
        FormatFat(d, 32130, 16065, 16, "DOS");
        return d;
    }();
    return path;
}

// The fresh folder and the counter keep copies apart, so tests cannot disturb each other or the
// shared disks.
std::string CopyDisk(const std::string& from) {
    static int n = 0;
    std::string to = jttest::MakeTempDir("copy") + "/disk" + std::to_string(++n) + ".img";
    Tool("cp --sparse=always '" + from + "' '" + to + "'");
    return to;
}

// p1 FAT16 0x06 (home unless told), p2 FAT32 hidden 0x1B (home), p3 FAT12 0x01 (home files,
// but never a home).
std::string HomeDisk(const std::string& name, bool homeOnP1, const std::string& p1Flag) {
    // p1Flag is appended to the first script line, so it has to begin with its own comma.
    std::string d = MakeDisk(name, 8,
                             "start=63, size=16002, type=6" + p1Flag +
                                 "\n"
                                 "start=16065, size=80325, type=1b\n"
                                 "start=96390, size=16065, type=1\n");
    FormatFat(d, kP1, kP1Size, 16, "HOME16");
    FormatFat(d, kP2, kP2Size, 32, "HOME32");
    FormatFat(d, kP3, kP3Size, 12, "SMALL");
    if (homeOnP1)
        MakeHome(d, kP1);
    MakeHome(d, kP2);
    MakeHome(d, kP3);
    return d;
}

} // namespace boottest
