/*
 * Records what a directory search says about a file and takes two resumable checksums of its
 * contents. Each checksum keeps its own running value and position: a call works out its end with
 * Target, then ReadBlocks opens the file, seeks to the position and feeds blocks to the checksum's
 * lambda until the end, a cancel or a failed read. Calling again with restart false continues from
 * there.
 */
#include "scheduler/CFileRecord.h"

#include <array>
#include <vector>

namespace scheduler {

using namespace platform;

namespace {

// A multiple of 4, so full blocks keep the words and the every-fourth-byte sampling in step.
constexpr std::uint32_t kBlock = 16384;

// The usual reflected CRC-32 table, built on first use: entry i is i after eight shift-and-xor
// steps, so entry 0 is 0 and entry 1 is 0x77073096.
const std::array<std::uint32_t, 256>& CrcTable() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

std::time_t Seconds(FILETIME time) {
    std::int64_t seconds = 0;
    std::uint32_t ns = 0;
    FileTimeToUnix(time, &seconds, &ns);
    return static_cast<std::time_t>(seconds);
}

// _splitpath's parts: drive, directory, name, extension.
struct Parts {
    std::string drive, dir, name, ext;
};
// The directory comes off before the dot is looked for, so a dot in a folder name starts no
// extension. "C:\IMG\a.b.jti" gives "C:", "\IMG\", "a.b" and ".jti"; joined again they are the
// path.
Parts Split(const std::string& path) {
    Parts p;
    std::string rest = path;
    if (rest.size() >= 2 && rest[1] == ':') {
        p.drive = rest.substr(0, 2);
        rest = rest.substr(2);
    }
    std::size_t slash = rest.find_last_of("\\/");
    if (slash != std::string::npos) {
        p.dir = rest.substr(0, slash + 1);
        rest = rest.substr(slash + 1);
    }
    std::size_t dot = rest.find_last_of('.');
    if (dot != std::string::npos) {
        p.ext = rest.substr(dot);
        rest = rest.substr(0, dot);
    }
    p.name = rest;
    return p;
}

} // namespace

void CFileRecord::SetFromFindData(const WIN32_FIND_DATAA& data, const std::string& folder,
                                  std::uint32_t newTag) {
    // folder is joined as it is, so it must end with its separator.
    path = folder + data.cFileName;
    attributes = data.dwFileAttributes;
    size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    created = Seconds(data.ftCreationTime);
    accessed = Seconds(data.ftLastAccessTime);
    written = Seconds(data.ftLastWriteTime);
    sumPosition = 0;
    crcPosition = 0;
    tag = newTag;
}

void CFileRecord::Load(const std::string& where, std::uint32_t newTag) {
    WIN32_FIND_DATAA data;
    HANDLE find = Host().FindFirstFile(where.c_str(), &data);
    if (!find)
        return;
    // The found name replaces the one asked for, so a wildcard gives the path of the first match.
    std::size_t slash = where.find_last_of('\\');
    SetFromFindData(data, slash == std::string::npos ? std::string() : where.substr(0, slash + 1),
                    newTag);
    Host().FindClose(find);
}

std::string CFileRecord::GetDrive() const {
    return Split(path).drive;
}
std::string CFileRecord::GetDirectory() const {
    return Split(path).dir;
}
std::string CFileRecord::GetBaseName() const {
    return Split(path).name;
}
std::string CFileRecord::GetExtension() const {
    return Split(path).ext;
}

// A limit of 10 in a file of 100 bytes gives 12, so that the end falls on a whole word.
std::uint64_t CFileRecord::Target(std::uint64_t limit) const {
    if (limit != 0 && limit <= size)
        return (limit + 3) & ~std::uint64_t{3};
    return size;
}

// Failures are not reported: if the file can't be opened, sought or read, *position just stays at
// the first byte not consumed.
template <class Consume>
void CFileRecord::ReadBlocks(std::uint64_t target, std::uint64_t* position,
                             const std::atomic<bool>* cancel, Consume consume) {
    HANDLE file = Host().CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (!file)
        return;
    if (Host().SetFilePointer(file, static_cast<std::int64_t>(*position), FILE_BEGIN, nullptr)) {
        std::vector<std::uint8_t> block(kBlock);
        const std::uint32_t want =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(kBlock, target));
        while (*position < target) {
            std::uint32_t got = 0;
            if (!Host().ReadFile(file, block.data(), want, &got) || got == 0)
                break;
            // Tested before consume and the advance, so a cancelled block is left out of both and
            // is read again on resuming.
            if (cancel && cancel->load())
                break;
            consume(block.data(), got);
            *position += got;
        }
    }
    Host().CloseHandle(file);
}

std::uint32_t CFileRecord::WordSum(std::uint64_t limit, bool restart,
                                   const std::atomic<bool>* cancel,
                                   std::atomic<std::uint64_t>* progress) {
    const std::uint64_t target = Target(limit);
    if (restart) {
        wordSum = 0;
        sumPosition = 0;
    }
    if (sumPosition >= target)
        return wordSum;
    ReadBlocks(target, &sumPosition, cancel, [&](const std::uint8_t* b, std::uint32_t n) {
        // Whole words first, then 1 to 3 leftover bytes as a word padded with zeros: 01 02 03 04
        // 05 adds 0x04030201 and 0x05, giving 0x04030206. The sum wraps at 32 bits.
        std::uint32_t i = 0;
        for (; i + 4 <= n; i += 4)
            wordSum +=
                b[i] | b[i + 1] << 8 | b[i + 2] << 16 | static_cast<std::uint32_t>(b[i + 3]) << 24;
        std::uint32_t last = 0;
        for (std::uint32_t k = 0; i + k < n; ++k)
            last |= static_cast<std::uint32_t>(b[i + k]) << (8 * k);
        wordSum += last;
        if (progress)
            progress->fetch_add(n);
    });
    return wordSum;
}

std::uint32_t CFileRecord::SampledCrc(std::uint64_t limit, bool restart,
                                      const std::atomic<bool>* cancel,
                                      std::atomic<std::uint64_t>* progress) {
    const std::uint64_t target = Target(limit);
    if (restart) {
        sampledCrc = 0xFFFFFFFFu;
        crcPosition = 0;
    }
    // Once the whole file has been read, a repeat with limit 0 ends here and returns the finished
    // value.
    if (crcPosition >= target)
        return sampledCrc;
    const auto& table = CrcTable();
    ReadBlocks(target, &crcPosition, cancel, [&](const std::uint8_t* b, std::uint32_t n) {
        for (std::uint32_t i = 0; i < n; i += 4)
            sampledCrc = table[(sampledCrc ^ b[i]) & 0xFF] ^ (sampledCrc >> 8);
        if (progress)
            progress->fetch_add(n);
    });
    // Short of the end the value stays the raw register, which the next call needs to carry on.
    if (crcPosition >= size)
        sampledCrc = ~sampledCrc;
    return sampledCrc;
}

} // namespace scheduler
