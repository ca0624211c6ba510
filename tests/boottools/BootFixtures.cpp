#include "tests/boottools/BootFixtures.h"

#include "tests/support/TestEnv.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace boottest {

int ScriptConsole::ReadKey() {
    if (pos >= input.size())
        return -1;
    return static_cast<unsigned char>(input[pos++]);
}

std::optional<std::string> ScriptConsole::ReadLine() {
    if (pos >= input.size())
        return std::nullopt;
    std::size_t end = input.find('\n', pos);
    std::string line = input.substr(pos, end == std::string::npos ? end : end - pos);
    pos = end == std::string::npos ? input.size() : end + 1;
    return line;
}

std::string Tool(const std::string& command) {
    std::string out;
    int rc = jttest::RunCommand("MTOOLS_SKIP_CHECK=1 " + command, &out);
    EXPECT_EQ(rc, 0) << command << "\n" << out;
    return out;
}

std::string MakeDisk(const std::string& name, std::uint64_t cylinders,
                     const std::string& sfdiskScript) {
    static std::string dir = jttest::MakeTempDir("disks");
    std::string path = dir + "/" + name;
    Tool("rm -f '" + path + "' && truncate -s " + std::to_string(cylinders * kCyl * 512) + " '" +
         path + "'");
    std::ofstream(path + ".sfdisk") << "label: dos\nunit: sectors\n" << sfdiskScript;
    Tool("sfdisk -q --no-reread --no-tell-kernel '" + path + "' < '" + path + ".sfdisk'");
    return path;
}

void FormatFat(const std::string& disk, std::uint64_t start, std::uint64_t sectors, int bits,
               const std::string& label) {
    std::string s = std::to_string(start);
    Tool("mkfs.fat -F " + std::to_string(bits) + (bits == 12 ? " -s 8" : " -s 1") + " --offset " +
         s + " -h " + s + " -n '" + label + "' '" + disk + "' " + std::to_string(sectors / 2));
}

void FormatNtfs(const std::string& disk, std::uint64_t start, std::uint64_t sectors) {
    std::string part = disk + ".ntfs";
    Tool("rm -f '" + part + "' && truncate -s " + std::to_string(sectors * 512) + " '" + part +
         "' && mkntfs -q -F -f -s 512 -p " + std::to_string(start) + " -H 255 -S 63 '" + part +
         "' && dd if='" + part + "' of='" + disk + "' bs=512 seek=" + std::to_string(start) +
         " conv=notrunc status=none && rm -f '" + part + "'");
}

std::string Mtools(const std::string& tool, const std::string& disk, std::uint64_t start,
                   const std::string& args) {
    return Tool(tool + " -i '" + disk + "@@" + std::to_string(start * 512) + "' " + args);
}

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

std::vector<TableEntry> ReadTable(const std::string& disk) {
    std::string json = Tool("sfdisk --json '" + disk + "'");
    std::vector<TableEntry> out;
    auto field = [](const std::string& e, const std::string& key) -> std::string {
        std::size_t at = e.find("\"" + key + "\":");
        if (at == std::string::npos)
            return {};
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

std::vector<std::uint8_t> ReadBytes(const std::string& path, std::uint64_t offset,
                                    std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<std::uint8_t> data(count);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(count));
    data.resize(static_cast<std::size_t>(in.gcount()));
    return data;
}

FileDriveAccess::FileDriveAccess(std::vector<std::string> paths) {
    for (const auto& p : paths)
        fds_.push_back(::open(p.c_str(), O_RDWR));
}

FileDriveAccess::~FileDriveAccess() {
    for (int fd : fds_)
        if (fd >= 0)
            ::close(fd);
}

boottools::EZDriveAccess::Probe FileDriveAccess::ProbeDrive(unsigned index,
                                                            boottools::EZGeometry& geometry) {
    if (index >= fds_.size())
        return Probe::End;
    geometry = {1024, 255, 63};
    return Probe::Found;
}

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

} // namespace boottest
