#pragma once
// "EA DATA. SF" files written from the format's description and read back the same way, apart
// from the engine's code: a header sector whose words 16 to 255 are 240 region bases (clusters
// of the file); in the rest of the first (region base 0) clusters the handle table, 128 words
// per region, 0xFFFF for a free handle. A set starts at its region base + its handle word and
// runs to the next set's start (the last one to the last region base); the word at offset 26 of
// its first sector is its length less 26 bytes.

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace eafile {

inline constexpr std::uint32_t kRegions = 240;
inline constexpr std::uint32_t kPerRegion = 128;

inline std::uint16_t Word(const std::string& s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[at]) |
                                      (static_cast<std::uint8_t>(s[at + 1]) << 8));
}
inline void PutWord(std::string& s, std::size_t at, std::uint32_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// One set of attributes: the handle files use, its whole length in bytes (at least 28), and
// clusters left unused after it (what a set that shrank leaves).
struct SET {
    std::uint16_t handle;
    std::uint32_t bytes;
    std::uint32_t spare;
};

// A set's bytes: a head that names the handle, the length word, then bytes that differ from set
// to set.
inline std::string SetBytes(const SET& set) {
    std::string s(set.bytes, '\0');
    const std::string head = "SET " + std::to_string(set.handle);
    s.replace(0, std::min<std::size_t>(head.size(), 26), head.substr(0, 26));
    PutWord(s, 26, set.bytes - 26);
    std::uint32_t x = 0x9E3779B9u * (set.handle + 1u);
    for (std::size_t i = 28; i < s.size(); ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

// The file for clusters of `clusterBytes`, its table wide enough for `tableRegions` regions;
// the sets laid out region by region in handle order.
inline std::string Build(std::vector<SET> sets, std::uint32_t clusterBytes,
                         std::uint32_t tableRegions) {
    std::sort(sets.begin(), sets.end(),
              [](const SET& a, const SET& b) { return a.handle < b.handle; });
    const std::uint32_t tableEnd = 512 + tableRegions * kPerRegion * 2;
    const std::uint32_t base0 = (tableEnd + clusterBytes - 1) / clusterBytes;
    std::string file(std::size_t{base0} * clusterBytes, '\xFF');
    std::fill(file.begin(), file.begin() + 512, '\0');
    std::uint32_t at = base0;
    std::size_t next = 0;
    for (std::uint32_t region = 0; region < kRegions; ++region) {
        PutWord(file, 2 * (16 + region), at);
        for (; next < sets.size() && sets[next].handle / kPerRegion == region; ++next) {
            const SET& set = sets[next];
            PutWord(file, 512 + 2 * set.handle, at - Word(file, 2 * (16 + region)));
            std::string bytes = SetBytes(set);
            const std::uint32_t clusters =
                (set.bytes + clusterBytes - 1) / clusterBytes + set.spare;
            bytes.resize(std::size_t{clusters} * clusterBytes, '\0');
            file += bytes;
            at += clusters;
        }
    }
    return file;
}

// What a file holds: every used handle's set, and the clusters from its start to the next
// set's start. `error` tells what does not agree with the format.
struct READ_BACK {
    std::map<std::uint16_t, std::string> sets;
    std::map<std::uint16_t, std::uint32_t> clusters;
    std::uint32_t lastBase = 0;
    std::string error;
};

inline READ_BACK Read(const std::string& file, std::uint32_t clusterBytes) {
    READ_BACK r;
    if (file.size() < 512 || file.size() % clusterBytes != 0) {
        r.error = "a size of " + std::to_string(file.size());
        return r;
    }
    const std::uint64_t n = file.size() / clusterBytes;
    std::uint32_t bases[kRegions];
    for (std::uint32_t i = 0; i < kRegions; ++i) {
        bases[i] = Word(file, 2 * (16 + i));
        if (bases[i] < bases[0] || bases[i] > n || (i > 0 && bases[i] < bases[i - 1])) {
            r.error = "region base " + std::to_string(i) + " = " + std::to_string(bases[i]);
            return r;
        }
    }
    if (bases[0] == 0) {
        r.error = "no table";
        return r;
    }
    r.lastBase = bases[kRegions - 1];
    const std::uint64_t words = std::min<std::uint64_t>(
        (bases[0] * std::uint64_t{clusterBytes} - 512) / 2, kRegions * kPerRegion);
    std::map<std::uint16_t, std::uint32_t> firsts;
    std::set<std::uint32_t> starts;
    for (std::uint32_t h = 0; h < words; ++h) {
        const std::uint16_t v = Word(file, 512 + 2 * h);
        if (v == 0xFFFF) {
            continue;
        }
        const std::uint32_t first = bases[h / kPerRegion] + v;
        if (first >= r.lastBase) {
            r.error = "handle " + std::to_string(h) + " past the last region base";
            return r;
        }
        const std::size_t at = std::size_t{first} * clusterBytes;
        const std::size_t length = Word(file, at + 26) + 26u;
        if (at + length > file.size()) {
            r.error = "handle " + std::to_string(h) + " runs past the file";
            return r;
        }
        r.sets[static_cast<std::uint16_t>(h)] = file.substr(at, length);
        firsts[static_cast<std::uint16_t>(h)] = first;
        starts.insert(first);
    }
    for (const auto& [handle, first] : firsts) {
        auto after = starts.upper_bound(first);
        r.clusters[handle] = (after == starts.end() ? r.lastBase : *after) - first;
    }
    return r;
}

} // namespace eafile
