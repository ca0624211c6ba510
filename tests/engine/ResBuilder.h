/*
 * Lays out a resource file as little-endian bytes in this order: signature, four 32-bit header
 * numbers, message entries, section count, section directory, message texts, section data. Build
 * collects the variable parts separately and joins them once their sizes are known, while
 * CodePageData makes the contents of one kind of section. Input is not checked, so inconsistent
 * tables are written as given.
 */
#pragma once
// Builds engine resource files byte by byte for tests, so each field can be damaged on purpose.

#include <cstdint>
#include <string>
#include <vector>

namespace restest {

inline void PutU16(std::vector<std::uint8_t>& v, std::uint32_t x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}
// Low half first: 0x12345678 is stored as 78 56 34 12.
inline void PutU32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    PutU16(v, x & 0xFFFF);
    PutU16(v, x >> 16);
}

struct Msg {
    std::uint32_t id;
    std::string text;    // ignored for an alias
    std::int32_t length; // 0: from the text; negative: alias of entry -length (also 0 via alias)
    // Selects what Build writes: length goes into the file only when this is true, otherwise the
    // size of text does.
    bool alias = false;
};

struct Sec {
    std::string name;
    std::vector<std::uint8_t> data;
    bool alias = false;
    // Counted from 0 and given as a positive number; Build negates it, unlike Msg::length, which
    // is already negative.
    std::int32_t aliasIndex = 0;
};

inline std::vector<std::uint8_t> Build(const std::vector<Msg>& msgs, const std::vector<Sec>& secs) {
    std::vector<std::uint8_t> entries, text, dir, data;
    for (const auto& m : msgs) {
        PutU32(entries, m.id);
        if (m.alias) {
            PutU32(entries, static_cast<std::uint32_t>(m.length));
        } else {
            // The entry's length leaves out the closing zero, but the header's text size includes
            // it: "uno" is entered as 3 and adds 4 bytes.
            PutU32(entries, static_cast<std::uint32_t>(m.text.size()));
            text.insert(text.end(), m.text.begin(), m.text.end());
            text.push_back(0);
        }
    }
    for (const auto& s : secs) {
        dir.insert(dir.end(), s.name.begin(), s.name.end());
        dir.push_back(0);
        if (s.alias) {
            PutU32(dir, static_cast<std::uint32_t>(-s.aliasIndex));
        } else {
            PutU32(dir, static_cast<std::uint32_t>(s.data.size()));
            data.insert(data.end(), s.data.begin(), s.data.end());
        }
    }
    const std::string sig = "Belantis resource file\x1A\n";
    std::vector<std::uint8_t> out(sig.begin(), sig.end());
    PutU32(out, 1);
    // The 16 covers the four header numbers, this one included, and the 4 covers the section
    // count.
    PutU32(out, static_cast<std::uint32_t>(sig.size() + 16 + entries.size() + 4 + dir.size() +
                                           text.size() + data.size()));
    PutU32(out, static_cast<std::uint32_t>(msgs.size()));
    PutU32(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), entries.begin(), entries.end());
    PutU32(out, static_cast<std::uint32_t>(secs.size()));
    out.insert(out.end(), dir.begin(), dir.end());
    out.insert(out.end(), text.begin(), text.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A CODEPAGE_INFO section: single-byte pairs, and optionally a double-byte part.
inline std::vector<std::uint8_t>
CodePageData(std::uint32_t codePage, const std::vector<std::pair<int, int>>& pairs,
             std::vector<std::uint8_t> leadRanges = {}, std::uint32_t firstTrail = 0,
             std::uint32_t leadCount = 0, const std::vector<std::uint16_t>& dbcs = {}) {
    std::vector<std::uint8_t> v;
    // Room for the section's own size, filled in at the end.
    PutU32(v, 0);
    PutU32(v, codePage);
    PutU32(v, dbcs.empty() ? 1 : 2);
    v.push_back('?');
    v.push_back(0);
    // The ranges always take 12 bytes: shorter lists are padded with zeros, longer ones cut.
    leadRanges.resize(12, 0);
    v.insert(v.end(), leadRanges.begin(), leadRanges.end());
    PutU32(v, static_cast<std::uint32_t>(pairs.size()));
    for (auto [b, u] : pairs) {
        PutU16(v, static_cast<std::uint32_t>(b));
        PutU16(v, static_cast<std::uint32_t>(u));
    }
    PutU32(v, static_cast<std::uint32_t>(dbcs.size()));
    // These two fields exist only with a double-byte part; otherwise the zero count ends the
    // section.
    if (!dbcs.empty()) {
        PutU32(v, firstTrail);
        PutU32(v, leadCount);
        for (auto u : dbcs)
            PutU16(v, u);
    }
    // The size counts its own four bytes. Without a double-byte part it is 34 plus 4 for each
    // pair, so two pairs give 42.
    std::uint32_t size = static_cast<std::uint32_t>(v.size());
    for (int i = 0; i < 4; ++i)
        v[i] = static_cast<std::uint8_t>(size >> (8 * i));
    return v;
}

} // namespace restest
