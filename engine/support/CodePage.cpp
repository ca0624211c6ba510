/*
 * Turns the code-page sections of a resource file into lookup tables and converts, upper-cases and
 * compares texts with them, using UCS-2 as the common form between two 8-bit code pages.
 * ResLoadCodePages fills a list that owns the tables and points the kind table and the current
 * table into it; the text functions then find their table by kind. A kind without a table gets
 * plain byte handling or an empty result, depending on the function. This state is shared by the
 * whole module without a lock, so loading and freeing must not overlap with use on another thread.
 */
#include "engine/support/CodePage.h"

#include "engine/support/ResourceFile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Puts the value together byte by byte, lowest first, so section data may lie at any address and
// the host's byte order doesn't matter.
std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Named alternate-form tables in registration order.
class ALT_FORM_MAPPER {
public:
    // The first table registered under a name stays; a later one whose name is equal apart from
    // case is ignored, so loading the same file again adds nothing twice. The pairs are copied in
    // file order, and the binary search in Map needs that order to ascend by from.
    void Register(const std::string& name, const std::uint8_t* data, std::int32_t size) {
        for (const auto& t : tables_)
            if (strcasecmp(t.name.c_str(), name.c_str()) == 0)
                return;
        Table t;
        t.name = name;
        // Up to 3 bytes left over at the end are ignored: size 10 gives two pairs.
        for (std::int32_t i = 0; i + 4 <= size; i += 4)
            t.pairs.push_back({U16(data + i), U16(data + i + 2)});
        tables_.push_back(std::move(t));
    }
    // The alternate form of c from the first table that holds it, else '?'.
    char16_t Map(char16_t c) const {
        for (const auto& t : tables_) {
            // The search stops at the first pair not below c, which may be a larger one, hence the
            // equality test after it.
            auto it = std::lower_bound(t.pairs.begin(), t.pairs.end(), c,
                                       [](const Pair& p, char16_t v) { return p.from < v; });
            if (it != t.pairs.end() && it->from == c)
                return it->to;
        }
        // '?' doubles as the sign for "no alternate form", and FromUcs tests for it.
        return u'?';
    }

private:
    struct Pair {
        char16_t from;
        char16_t to;
    };
    struct Table {
        std::string name;
        std::vector<Pair> pairs;
    };
    std::vector<Table> tables_;
};

// Created by the first ALT_FORMS section; null until then and after cpFreeTables.
std::unique_ptr<ALT_FORM_MAPPER> g_altForms;

// One code page in both directions: towards UCS-2 it reads the copied section in place, and from
// UCS-2 it searches reverse_, which Load builds. An object whose Load returned false may be half
// filled and has to be discarded, as LoadCodePages does.
class CODEPAGE_INFO {
public:
    // Validates the section and keeps a copy of it: the tables stay valid whatever becomes of
    // the block they were loaded from.
    bool Load(const std::uint8_t* data, std::int32_t size) {
        // A section begins with its own length, which must agree with the length the caller found
        // for it.
        if (data == nullptr || size <= 8 || U32(data) != static_cast<std::uint32_t>(size))
            return false;
        data_.assign(data, data + size);
        const std::uint8_t* d = data_.data();
        const std::uint64_t n = data_.size();
        codePage = U32(d + 4);
        // The fixed part takes 30 bytes, with the code page at 4, six first/last pairs of lead
        // bytes at 14 and the pair count at 26.
        if (n < 30)
            return false;
        pairCount_ = U32(d + 26);
        pairsOff_ = 30;
        // Computed in 64 bits so that a huge count can't wrap round and pass the length checks.
        std::uint64_t pos = 30 + static_cast<std::uint64_t>(pairCount_) * 4;
        if (pos + 4 > n)
            return false;
        dbcsCount_ = U32(d + pos);
        pos += 4;
        if (dbcsCount_ > 0) {
            if (pos + 8 > n)
                return false;
            firstTrail_ = U32(d + pos);
            leadCount_ = U32(d + pos + 4);
            pos += 8;
            // A row has one entry for each trail byte from firstTrail_ to 255. With firstTrail_ 64
            // and 2 rows the count must be 2 * 192 = 384, and the table's 768 bytes must end
            // exactly with the section. The limit of 255 also keeps the row width above zero,
            // which the divisions below need.
            if (firstTrail_ > 255 ||
                static_cast<std::uint64_t>(dbcsCount_) !=
                    static_cast<std::uint64_t>(leadCount_) * (256 - firstTrail_) ||
                pos + static_cast<std::uint64_t>(dbcsCount_) * 2 != n)
                return false;
            dbcsOff_ = pos;
        }
        // Lead bytes: every byte from the first range's first byte up that lies in a range.
        leadIndex_.fill(-1);
        const std::uint8_t* ranges = d + 8 + 6;
        if (ranges[0] != 0) {
            // The index counts only bytes inside a range, so it is also the row number. With
            // 0x81-0x9F and 0xE0-0xFC, 0x9F gets 30 and 0xE0 gets 31.
            for (unsigned b = ranges[0]; b < 256 && leadBytes_.size() < 128; ++b) {
                for (int r = 0; r < 6 && ranges[r * 2] != 0; ++r) {
                    if (b >= ranges[r * 2] && b <= ranges[r * 2 + 1]) {
                        leadIndex_[b] = static_cast<std::int16_t>(leadBytes_.size());
                        leadBytes_.push_back(static_cast<std::uint8_t>(b));
                        // Without this, a byte covered by two ranges would take two indexes and
                        // shift the rows after it.
                        break;
                    }
                }
            }
        }
        for (std::uint32_t i = 0; i < pairCount_; ++i) {
            std::uint16_t byte = U16(d + pairsOff_ + i * 4);
            char16_t ucs = U16(d + pairsOff_ + i * 4 + 2);
            // Entries that map to 0 are left out, so the reverse search finds nothing for
            // character 0.
            if (byte < 256 && ucs != 0)
                reverse_.push_back({byte, ucs});
        }
        for (std::uint32_t k = 0; k < dbcsCount_; ++k) {
            char16_t ucs = U16(d + dbcsOff_ + k * 2);
            // Undoes the row layout: with 192 trail bytes starting at 64, k = 193 is lead index 1
            // and trail 65. Rows beyond the known lead bytes are skipped, as no byte can stand for
            // them.
            std::uint32_t lead = k / (256 - firstTrail_);
            if (ucs == 0 || lead >= leadBytes_.size())
                continue;
            std::uint32_t trail = firstTrail_ + k % (256 - firstTrail_);
            reverse_.push_back({static_cast<std::uint16_t>(leadBytes_[lead] << 8 | trail), ucs});
        }
        // Has to be stable: among several codes for one character the search finds the one added
        // first, which prefers a single byte to a double byte.
        std::stable_sort(reverse_.begin(), reverse_.end(),
                         [](const Rev& a, const Rev& b) { return a.ucs < b.ucs; });
        return true;
    }

    bool HasDbcs() const { return dbcsCount_ > 0; }

    // One character of zero-terminated 8-bit text; *used receives its length in bytes.
    char16_t ToUcs(const std::uint8_t* p, std::size_t* used) const {
        *used = 1;
        std::uint8_t b = p[0];
        // Control characters pass without the table, the closing zero included.
        if (b < 32)
            return b;
        if (dbcsCount_ > 0 && leadIndex_[b] >= 0) {
            std::uint8_t t = p[1];
            // A lead byte without a trail byte in the table's range is one unknown character.
            if (t == 0 || t < firstTrail_)
                return u'?';
            *used = 2;
            std::uint32_t lead = static_cast<std::uint32_t>(leadIndex_[b]);
            // The ranges may name more lead bytes than the table has rows; such a pair is still
            // consumed as two bytes.
            if (lead >= leadCount_)
                return u'?';
            // Row start plus column: lead index 1 and trail 65 with firstTrail_ 64 give 1 * 192 +
            // 1 = 193, read at dbcsOff_ + 386.
            std::uint64_t k =
                static_cast<std::uint64_t>(lead) * (256 - firstTrail_) + (t - firstTrail_);
            return U16(data_.data() + dbcsOff_ + k * 2);
        }
        // Needs the pairs in ascending byte order. hi is exclusive, so an empty table falls
        // straight through to '?'.
        std::uint32_t lo = 0, hi = pairCount_;
        const std::uint8_t* pairs = data_.data() + pairsOff_;
        while (lo < hi) {
            std::uint32_t mid = (lo + hi) / 2;
            std::uint16_t v = U16(pairs + mid * 4);
            if (v == b)
                return U16(pairs + mid * 4 + 2);
            if (v < b)
                lo = mid + 1;
            else
                hi = mid;
        }
        return u'?';
    }

    // Uses the same trail-byte test as ToUcs, so that copying and converting cut a text at the
    // same places. A lead byte is not 0, so p[1] is at most the closing zero.
    std::size_t CharLength(const std::uint8_t* p) const {
        if (dbcsCount_ > 0 && leadIndex_[p[0]] >= 0 && p[1] != 0 && p[1] >= firstTrail_)
            return 2;
        return 1;
    }

    // The bytes of c in this code page (1 or 2), 0 when it has none.
    int FromUcsExact(char16_t c, std::uint8_t out[2]) const {
        auto it = std::lower_bound(reverse_.begin(), reverse_.end(), c,
                                   [](const Rev& r, char16_t v) { return r.ucs < v; });
        if (it == reverse_.end() || it->ucs != c)
            return 0;
        // Lead bytes are at least 1, so a double-byte code is 256 or more and the value alone
        // tells the length.
        if (it->code < 256) {
            out[0] = static_cast<std::uint8_t>(it->code);
            return 1;
        }
        out[0] = static_cast<std::uint8_t>(it->code >> 8);
        out[1] = static_cast<std::uint8_t>(it->code);
        return 2;
    }

    // As FromUcsExact, falling back to the alternate form and then to '?'.
    int FromUcs(char16_t c, std::uint8_t out[2]) const {
        if (int k = FromUcsExact(c, out))
            return k;
        char16_t alt = g_altForms ? g_altForms->Map(c) : u'?';
        if (alt != u'?')
            if (int k = FromUcsExact(alt, out))
                return k;
        // With this last resort the result is 1 or 2 and not 0, so a character without a form
        // still leaves a mark in the output.
        out[0] = '?';
        return 1;
    }

    std::uint32_t codePage = 0;

private:
    struct Rev {
        std::uint16_t code;
        char16_t ucs;
    };
    std::vector<std::uint8_t> data_;
    std::uint32_t pairCount_ = 0;
    std::size_t pairsOff_ = 30;
    std::uint32_t dbcsCount_ = 0;
    std::size_t dbcsOff_ = 0;
    std::uint32_t firstTrail_ = 0;
    std::uint32_t leadCount_ = 0;
    std::vector<std::uint8_t> leadBytes_;
    // The row of a lead byte, or -1 for any other byte once Load has filled it.
    std::array<std::int16_t, 256> leadIndex_{};
    // Sorted by ucs, as FromUcsExact needs for its binary search.
    std::vector<Rev> reverse_;
};

// Owns the tables, one for each code-page number. They are held by pointer so that the addresses
// in g_kindTable survive when the vector grows.
std::vector<std::unique_ptr<CODEPAGE_INFO>> g_cpInfoList;
// Borrowed pointers indexed by CP_KIND_BIOS to CP_KIND_MAC; several kinds may share a table.
// CP_KIND_UCS2 lies outside, so TableOf answers null for it.
std::array<const CODEPAGE_INFO*, 5> g_kindTable{};
const CODEPAGE_INFO* g_currentTable = nullptr;

const CODEPAGE_INFO* TableOf(unsigned kind) {
    return kind < g_kindTable.size() ? g_kindTable[kind] : nullptr;
}

std::size_t Length16(const char16_t* s) {
    std::size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

// The upper-casing of the Windows ANSI code page, for 8-bit text without a table.
std::uint8_t AnsiUpper(std::uint8_t c) {
    if (c >= 'a' && c <= 'z')
        return static_cast<std::uint8_t>(c - 32);
    // 0xF7 is the division sign in the midst of the small letters and has no capital.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<std::uint8_t>(c - 32);
    switch (c) {
    case 0x9A:
    case 0x9C:
    case 0x9E:
        return static_cast<std::uint8_t>(c - 0x10);
    case 0xFF:
        return 0x9F;
    default:
        return c;
    }
}

} // namespace

// Drops the borrowed pointers before the tables they point to. The stored kind stays, so
// cpGetCurrentKind doesn't change while cpGetCurrentCodePage goes to 0.
void cpFreeTables() {
    g_kindTable.fill(nullptr);
    g_currentTable = nullptr;
    g_cpInfoList.clear();
    g_altForms.reset();
}

namespace {
bool LoadCodePages(const void* fileArg, std::uint64_t length, unsigned kind);
}

// Turns a shortage of memory into false and clears the kinds so that no half-built set is used.
// Code pages already in the list remain there for the next load.
bool ResLoadCodePages(const void* file, std::uint64_t length, unsigned kind) {
    try {
        return LoadCodePages(file, length, kind);
    } catch (const std::bad_alloc&) {
        g_kindTable.fill(nullptr);
        g_currentTable = nullptr;
        return false;
    }
}

namespace {

bool LoadCodePages(const void* fileArg, std::uint64_t length, unsigned kind) {
    RES_HEADER h;
    std::vector<RES_SECTION_REF> refs;
    // A refused header returns before the kinds are reset, so the earlier tables stay in use.
    if (!ResParseHeader(fileArg, length, &h, &refs))
        return false;
    TheResourceFile().codePageKind = kind;
    g_kindTable.fill(nullptr);
    g_currentTable = nullptr;

    const auto* file = static_cast<const std::uint8_t*>(fileArg);
    // Sections with a positive size lie one after another behind the header and texts, in the
    // order of refs. Their addresses are worked out in a pass of their own because an entry may
    // refer to a later one.
    std::vector<const std::uint8_t*> where(refs.size(), nullptr);
    const std::uint8_t* data = file + h.headerLength + h.textBytes;
    for (std::size_t i = 0; i < refs.size(); ++i) {
        if (refs[i].size > 0) {
            where[i] = data;
            data += refs[i].size;
        }
    }
    for (std::size_t i = 0; i < refs.size(); ++i) {
        const char* name = refs[i].name;
        const std::uint8_t* sec = where[i];
        std::int32_t size = refs[i].size;
        // Such a size is the negated index of the section whose data is shared: -3 means section
        // 3, and 0 means section 0. Negating in 64 bits also works for the lowest 32-bit value.
        if (size <= 0) {
            std::size_t target = static_cast<std::size_t>(-static_cast<std::int64_t>(size));
            sec = where[target];
            size = refs[target].size;
        }
        if (strncasecmp(name, "ALT_FORMS ", 10) == 0) {
            if (!g_altForms)
                g_altForms = std::make_unique<ALT_FORM_MAPPER>();
            g_altForms->Register(name + 10, sec, size);
        } else if (strncasecmp(name, "CODEPAGE_INFO", 13) == 0) {
            // Bytes 4 to 7 have to exist before the number is read; Load makes the remaining
            // checks.
            if (size < 8)
                return false;
            std::uint32_t cp = U32(sec + 4);
            const CODEPAGE_INFO* info = nullptr;
            for (const auto& c : g_cpInfoList)
                if (c->codePage == cp)
                    info = c.get();
            // A code page already listed is reused, so two kinds or a second load share one table
            // and the new section's contents are not loaded.
            if (info == nullptr) {
                auto fresh = std::make_unique<CODEPAGE_INFO>();
                if (!fresh->Load(sec, size))
                    return false;
                info = fresh.get();
                g_cpInfoList.push_back(std::move(fresh));
            }
            // The suffix, with its blank, must be the whole rest of the name. A section with
            // another ending is listed but serves no kind, and when two claim the same kind the
            // later one wins.
            static const struct {
                const char* suffix;
                unsigned kind;
            } kKinds[] = {{" CP_WIN", CP_KIND_WIN},
                          {" CP_DOS", CP_KIND_DOS},
                          {" CP_BIOS", CP_KIND_BIOS},
                          {" CP_UNIX", CP_KIND_UNIX},
                          {" CP_MAC", CP_KIND_MAC}};
            for (const auto& k : kKinds)
                if (strcasecmp(name + 13, k.suffix) == 0)
                    g_kindTable[k.kind] = info;
        }
    }
    const CODEPAGE_INFO* win = g_kindTable[CP_KIND_WIN];
    if (win == nullptr)
        return false;
    // A single-byte Windows table needs DOS or BIOS beside it, and the one present stands in for
    // the other. A double-byte Windows table stands in for DOS, but then BIOS must come from the
    // file. DOS is settled first because the BIOS step copies from it.
    if (g_kindTable[CP_KIND_DOS] == nullptr) {
        g_kindTable[CP_KIND_DOS] = win->HasDbcs() ? win : g_kindTable[CP_KIND_BIOS];
        if (g_kindTable[CP_KIND_DOS] == nullptr)
            return false;
    }
    if (g_kindTable[CP_KIND_BIOS] == nullptr) {
        if (win->HasDbcs())
            return false;
        g_kindTable[CP_KIND_BIOS] = g_kindTable[CP_KIND_DOS];
    }
    // A kind without a table, UCS-2 included, makes the load return false although the other kinds
    // are set.
    g_currentTable = TableOf(kind);
    return g_currentTable != nullptr;
}

} // namespace

unsigned cpGetCurrentKind() {
    return TheResourceFile().codePageKind;
}

unsigned cpGetCurrentCodePage() {
    return g_currentTable ? g_currentTable->codePage : 0;
}

unsigned cpGetKindCodePage(unsigned kind) {
    const CODEPAGE_INFO* t = TableOf(kind);
    return t ? t->codePage : 0;
}

// Source and target must not overlap, because the target is cleared before the source is read.
// That clearing supplies the closing zero for every path, which then only has to leave room for
// it.
void* cpConvertString(unsigned targetKind, void* target, unsigned sourceKind, const void* source,
                      std::size_t bufferBytes) {
    if (target == nullptr)
        return nullptr;
    std::memset(target, 0, bufferBytes);
    if (source == nullptr || bufferBytes == 0)
        return target;
    if (targetKind == CP_KIND_UCS2) {
        auto* out = static_cast<char16_t*>(target);
        // An odd last byte stays unused: 7 bytes give 3 units, which is two characters and the
        // zero.
        std::size_t cap = bufferBytes / 2;
        if (cap == 0)
            return target;
        if (sourceKind == CP_KIND_UCS2) {
            const auto* in = static_cast<const char16_t*>(source);
            std::size_t n = std::min(Length16(in), cap - 1);
            std::memcpy(out, in, n * 2);
            return target;
        }
        const CODEPAGE_INFO* t = TableOf(sourceKind);
        if (t == nullptr)
            return target;
        const auto* p = static_cast<const std::uint8_t*>(source);
        std::size_t n = 0;
        while (*p && n + 1 < cap) {
            std::size_t used = 1;
            out[n++] = t->ToUcs(p, &used);
            p += used;
        }
        return target;
    }

    auto* out = static_cast<std::uint8_t*>(target);
    std::size_t n = 0;
    // Takes a character whole or not at all. With 4 bytes and 2 used, a double-byte character
    // needs 2 + 2 + 1 = 5 and is refused, which ends the text there.
    auto put = [&](const std::uint8_t* bytes, std::size_t k) {
        if (n + k + 1 > bufferBytes)
            return false;
        std::memcpy(out + n, bytes, k);
        n += k;
        return true;
    };
    const CODEPAGE_INFO* dst = TableOf(targetKind);
    if (sourceKind == CP_KIND_UCS2) {
        if (dst == nullptr)
            return target;
        for (const auto* in = static_cast<const char16_t*>(source); *in; ++in) {
            std::uint8_t bytes[2];
            if (!put(bytes, static_cast<std::size_t>(dst->FromUcs(*in, bytes))))
                break;
        }
        return target;
    }
    const CODEPAGE_INFO* src = TableOf(sourceKind);
    const auto* p = static_cast<const std::uint8_t*>(source);
    // Copies the bytes as they are when both kinds share a table, since a detour through UCS-2
    // would turn unknown characters into '?'. Equal kinds without a table are copied byte by byte.
    if (sourceKind == targetKind || (src != nullptr && src == dst)) {
        while (*p) {
            std::size_t k = src ? src->CharLength(p) : 1;
            if (!put(p, k))
                break;
            p += k;
        }
        return target;
    }
    if (src == nullptr || dst == nullptr)
        return target;
    while (*p) {
        std::size_t used = 1;
        char16_t c = src->ToUcs(p, &used);
        std::uint8_t bytes[2];
        if (!put(bytes, static_cast<std::size_t>(dst->FromUcs(c, bytes))))
            break;
        p += used;
    }
    return target;
}

void* cpToUpper(unsigned kind, void* text) {
    if (text == nullptr)
        return text;
    if (kind == CP_KIND_UCS2) {
        for (auto* p = static_cast<char16_t*>(text); *p; ++p)
            *p = cpMapCharCase(*p, 2);
        return text;
    }
    auto* p = static_cast<std::uint8_t*>(text);
    const CODEPAGE_INFO* t = TableOf(kind);
    if (t == nullptr) {
        for (; *p; ++p)
            *p = AnsiUpper(*p);
        return text;
    }
    while (*p) {
        std::size_t used = 1;
        char16_t c = t->ToUcs(p, &used);
        char16_t u = cpMapCharCase(c, 2);
        // A byte unknown to the table reads as '?', which has no capital, so it stays as it
        // stands.
        if (u != c) {
            std::uint8_t bytes[2];
            // The upper-case form must take the place of the character exactly.
            if (t->FromUcsExact(u, bytes) != static_cast<int>(used))
                break;
            std::memcpy(p, bytes, used);
        }
        p += used;
    }
    return text;
}

// A null text sorts before any other, and two nulls are equal. With a table n counts characters,
// so a double-byte one counts once; without a table it counts bytes. n = 0 gives 0.
int cpCompareNoCase(unsigned kind, const void* a, const void* b, int n) {
    if (a == nullptr && b == nullptr)
        return 0;
    if (a == nullptr)
        return -1;
    if (b == nullptr)
        return 1;
    if (kind == CP_KIND_UCS2) {
        const auto* x = static_cast<const char16_t*>(a);
        const auto* y = static_cast<const char16_t*>(b);
        for (int i = 0; n < 0 || i < n; ++i, ++x, ++y) {
            // Gives 0 when both texts end together and a negative value when y goes on.
            if (*x == 0)
                return -static_cast<int>(*y);
            if (*y == 0)
                return *x;
            int d = static_cast<int>(cpMapCharCase(*x, 2)) - cpMapCharCase(*y, 2);
            if (d != 0)
                return d;
        }
        return 0;
    }
    const CODEPAGE_INFO* t = TableOf(kind);
    const auto* x = static_cast<const std::uint8_t*>(a);
    const auto* y = static_cast<const std::uint8_t*>(b);
    if (t == nullptr) {
        if (n < 0)
            return strcasecmp(reinterpret_cast<const char*>(x), reinterpret_cast<const char*>(y));
        return strncasecmp(reinterpret_cast<const char*>(x), reinterpret_cast<const char*>(y),
                           static_cast<std::size_t>(n));
    }
    for (int i = 0; n < 0 || i < n; ++i) {
        std::size_t ux = 1, uy = 1;
        char16_t cx = *x ? t->ToUcs(x, &ux) : 0;
        char16_t cy = *y ? t->ToUcs(y, &uy) : 0;
        // *x is tested as well, because a table entry may be 0 in the middle of a text.
        if (cx == 0 && *x == 0)
            return -static_cast<int>(cy);
        if (*y == 0)
            return cx;
        int d = static_cast<int>(cpMapCharCase(cx, 2)) - cpMapCharCase(cy, 2);
        if (d != 0)
            return d;
        // The steps can differ, as characters that compare equal may have different byte lengths.
        x += ux;
        y += uy;
    }
    return 0;
}

// Goes by the number alone, like the two tests below, and so works before tables are loaded.
bool cpIsDbcsCodePage(unsigned codePage) {
    return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950;
}

// Answers only whether c can open a pair. Many of these values are valid trail bytes too, so a
// text has to be walked from its start to know which role a byte plays.
bool cpIsLeadByte(std::uint8_t c, unsigned codePage) {
    switch (codePage) {
    case 932:
        return (c >= 0x81 && c <= 0x84) || (c >= 0x87 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEA) ||
               (c >= 0xED && c <= 0xEE) || (c >= 0xFA && c <= 0xFC);
    case 936:
        return c >= 0x81 && c <= 0xFE;
    case 949:
        return (c >= 0x81 && c <= 0xC8) || (c >= 0xCA && c <= 0xFD);
    case 950:
        return (c >= 0xA1 && c <= 0xC6) || (c >= 0xC9 && c <= 0xF9);
    default:
        return false;
    }
}

// Means something only right after a lead byte: in 932 the pair 0x83 0x5C is one character, though
// 0x5C alone is a backslash.
bool cpIsTrailByte(std::uint8_t c, unsigned codePage) {
    switch (codePage) {
    case 932:
        return c >= 0x40 && c <= 0xFC;
    case 936:
        return c >= 0xA1 && c <= 0xFE;
    case 949:
        return (c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A) || (c >= 0x81 && c <= 0xFE);
    case 950:
        return c >= 0x40 && c <= 0xFE;
    default:
        return false;
    }
}
