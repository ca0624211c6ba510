/*
 * Checks a resource file block in memory and builds from it a message table sorted by number and a
 * list of named sections. The parser proves every count, length and alias to lie within the block
 * before the loader follows any of them, so the loader itself repeats no checks. Messages and
 * section data are then pointers, either into the caller's block or into owned copies. Lookups
 * return those pointers directly, so they last only until the tables are freed or loaded again.
 * One shared object serves the whole program.
 */
#include "engine/support/ResourceFile.h"

#include "engine/support/CodePage.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <strings.h>

namespace {

// Built byte by byte, so neither the alignment of p nor the byte order of the host matters.
std::uint32_t ReadU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::int32_t ReadI32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(ReadU32(p));
}

// An alias entry names another entry by index; it must name one that carries data itself, so
// that every alias resolves in one step and never points outside the table.
bool AliasTargetOk(std::int64_t value, std::uint64_t count,
                   const std::vector<std::int64_t>& values) {
    // The value is 64 bits wide, so negating the lowest 32-bit number cannot overflow. A value of
    // 0 names entry 0; entry 0 itself therefore cannot hold 0, as its target would carry no data.
    std::int64_t index = -value;
    return index >= 0 && static_cast<std::uint64_t>(index) < count && values[index] > 0;
}

} // namespace

// Reads in file order: signature, four 32-bit fields, message entries of 8 bytes, section count,
// section directory, text area, section data. The outputs are cleared first and filled only after
// the last check.
bool ResParseHeader(const void* fileArg, std::uint64_t length, RES_HEADER* header,
                    std::vector<RES_SECTION_REF>* sections) {
    RES_HEADER dummy;
    RES_HEADER& h = header ? *header : dummy;
    h = RES_HEADER{};
    if (sections)
        sections->clear();
    const auto* file = static_cast<const std::uint8_t*>(fileArg);
    const std::uint64_t S = kResSignatureLength;
    if (file == nullptr || length <= S + 4 || length > 0xFFFFFFFFu)
        return false;
    if (strncasecmp(reinterpret_cast<const char*>(file), kResSignature, S) != 0)
        return false;
    if (length < S + 20)
        return false;
    if (ReadU32(file + S) != 1 || ReadU32(file + S + 4) != length)
        return false;
    const std::uint64_t n = ReadU32(file + S + 8);
    const std::uint64_t textBytes = ReadU32(file + S + 12);
    std::uint64_t pos = S + 16;
    // Comes before the vector is sized, so n is bounded by the real length. With the 24-byte
    // signature and n = 3 the file needs at least 40 + 24 + 4 = 68 bytes.
    if (pos + n * 8 + 4 > length)
        return false;
    const std::uint8_t* entries = file + pos;
    std::vector<std::int64_t> lengths(n);
    std::uint64_t textUsed = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        lengths[i] = ReadI32(entries + i * 8 + 4);
        if (lengths[i] > 0)
            textUsed += static_cast<std::uint64_t>(lengths[i]) + 1;
    }
    // Needs a pass of its own, because an alias may name a later entry.
    for (std::uint64_t i = 0; i < n; ++i)
        if (lengths[i] <= 0 && !AliasTargetOk(lengths[i], n, lengths))
            return false;
    if (textUsed > textBytes)
        return false;
    pos += n * 8;
    const std::uint64_t m = ReadU32(file + pos);
    pos += 4;
    std::vector<RES_SECTION_REF> refs;
    std::vector<std::int64_t> sizes;
    std::uint64_t dataSize = 0;
    // m has no check of its own: each round uses at least 5 bytes, so too large a count runs into
    // the end of the file and fails. For the same reason nothing is reserved by m.
    for (std::uint64_t i = 0; i < m; ++i) {
        if (pos >= length)
            return false;
        const void* zero = std::memchr(file + pos, 0, length - pos);
        if (zero == nullptr)
            return false;
        std::uint64_t nameEnd = static_cast<const std::uint8_t*>(zero) - file;
        if (nameEnd + 1 + 4 > length)
            return false;
        std::int32_t size = ReadI32(file + nameEnd + 1);
        refs.push_back({reinterpret_cast<const char*>(file + pos), size});
        sizes.push_back(size);
        if (size > 0)
            dataSize += static_cast<std::uint64_t>(size);
        // Steps over the zero byte and the 4-byte size: a name of 3 characters at 100 has its zero
        // at 103 and its size at 104, and the next name starts at 108.
        pos = nameEnd + 5;
    }
    for (std::uint64_t i = 0; i < m; ++i)
        if (sizes[i] <= 0 && !AliasTargetOk(sizes[i], m, sizes))
            return false;
    if (pos + textBytes + dataSize > length)
        return false;
    // Every text must end with its zero byte inside the text area.
    const std::uint8_t* text = file + pos;
    // Stays inside the text area because textUsed was checked against textBytes. Lengths 5 and 3
    // put the zero bytes at offsets 5 and 9.
    std::uint64_t off = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        if (lengths[i] <= 0)
            continue;
        off += static_cast<std::uint64_t>(lengths[i]);
        if (text[off] != 0)
            return false;
        ++off;
    }
    h.headerLength = static_cast<std::uint32_t>(pos);
    h.messageCount = static_cast<std::uint32_t>(n);
    h.textBytes = static_cast<std::uint32_t>(textBytes);
    h.messageEntries = entries;
    h.sectionCount = static_cast<std::uint32_t>(m);
    h.sectionDataSize = static_cast<std::uint32_t>(dataSize);
    if (sections)
        *sections = std::move(refs);
    return true;
}

int RESOURCE_FILE::instances_ = 0;

RESOURCE_FILE::RESOURCE_FILE() {
    ++instances_;
}

// The code-page tables are shared by all instances, so only the last one to go frees them.
RESOURCE_FILE::~RESOURCE_FILE() {
    FreeTables();
    if (--instances_ == 0)
        cpFreeTables();
}

// Clearing a vector keeps its memory, so the two large copies are also asked to shrink. The
// code-page kind and engine mode stay as they are.
void RESOURCE_FILE::FreeTables() {
    messages_.clear();
    sections_.clear();
    textCopy_.clear();
    textCopy_.shrink_to_fit();
    sectionCopy_.clear();
    sectionCopy_.shrink_to_fit();
    copied_ = false;
}

// Running out of memory leaves the tables empty, while a block that fails the header check leaves
// the previous tables in use.
bool RESOURCE_FILE::LoadStrings(const void* fileArg, std::uint64_t length, bool copy) {
    try {
        return Load(fileArg, length, copy);
    } catch (const std::bad_alloc&) {
        FreeTables();
        return false;
    }
}

bool RESOURCE_FILE::Load(const void* fileArg, std::uint64_t length, bool copy) {
    RES_HEADER h;
    std::vector<RES_SECTION_REF> refs;
    if (!ResParseHeader(fileArg, length, &h, &refs))
        return false;
    FreeTables();
    const auto* file = static_cast<const std::uint8_t*>(fileArg);
    const std::uint8_t* text = file + h.headerLength;
    if (copy) {
        textCopy_.assign(text, text + h.textBytes);
        text = textCopy_.data();
    }
    messages_.reserve(h.messageCount);
    std::vector<std::int32_t> lengths(h.messageCount);
    for (std::uint32_t i = 0; i < h.messageCount; ++i) {
        const std::uint8_t* e = h.messageEntries + static_cast<std::uint64_t>(i) * 8;
        lengths[i] = ReadI32(e + 4);
        Message msg{ReadU32(e), nullptr};
        if (lengths[i] > 0) {
            msg.text = reinterpret_cast<const char*>(text);
            text += static_cast<std::uint64_t>(lengths[i]) + 1;
        }
        messages_.push_back(msg);
    }
    // Alias indices count in file order, so they must be resolved before the sort, and after the
    // loop above because a target may come later. A length of -2 takes the text of entry 2.
    for (std::uint32_t i = 0; i < h.messageCount; ++i)
        if (lengths[i] <= 0)
            messages_[i].text = messages_[-static_cast<std::int64_t>(lengths[i])].text;
    // Stable, so that among equal numbers the first in the file is the one FindString returns.
    std::stable_sort(messages_.begin(), messages_.end(),
                     [](const Message& a, const Message& b) { return a.id < b.id; });

    // Data of every section, by its index in the file; code-page and alternate-form data is
    // not kept in a copy: the code-page tables hold it.
    auto dropped = [](const char* name) {
        // Compares only the leading characters, so longer names that start this way are dropped
        // too.
        return strncasecmp(name, "CODEPAGE_INFO", 13) == 0 ||
               strncasecmp(name, "ALT_FORMS", 9) == 0;
    };
    const std::uint8_t* data = file + h.headerLength + h.textBytes;
    std::vector<const std::uint8_t*> where(refs.size(), nullptr);
    if (copy) {
        std::uint64_t keep = 0;
        for (const auto& r : refs)
            if (r.size > 0 && !dropped(r.name))
                keep += static_cast<std::uint64_t>(r.size);
        // Sized once in full, since growing it later would move the data that the stored pointers
        // refer to.
        sectionCopy_.resize(keep);
    }
    std::uint64_t copied = 0;
    for (size_t i = 0; i < refs.size(); ++i) {
        if (refs[i].size <= 0)
            continue;
        if (!copy) {
            where[i] = data;
        } else if (!dropped(refs[i].name)) {
            std::memcpy(sectionCopy_.data() + copied, data, static_cast<size_t>(refs[i].size));
            where[i] = sectionCopy_.data() + copied;
            copied += static_cast<std::uint64_t>(refs[i].size);
        }
        // Dropped sections still occupy bytes in the file, so the position moves past them as
        // well.
        data += refs[i].size;
    }
    for (size_t i = 0; i < refs.size(); ++i) {
        if (copy && dropped(refs[i].name))
            continue;
        Section s{refs[i].name, where[i], refs[i].size};
        if (refs[i].size <= 0) {
            // The index refers to the file's directory, not to sections_, whose positions shift
            // once a section is dropped. An alias of a dropped section stays listed with null data
            // and size 0.
            size_t target = static_cast<size_t>(-static_cast<std::int64_t>(refs[i].size));
            s.data = where[target];
            s.size = s.data ? refs[target].size : 0;
        }
        sections_.push_back(std::move(s));
    }
    copied_ = copy;
    return true;
}

const char* RESOURCE_FILE::FindString(std::uint32_t id) const {
    auto it = std::lower_bound(messages_.begin(), messages_.end(), id,
                               [](const Message& m, std::uint32_t v) { return m.id < v; });
    if (it == messages_.end() || it->id != id)
        return nullptr;
    return it->text;
}

// The first match in file order wins. A null result can also mean a listed alias whose data was
// not kept.
const std::uint8_t* RESOURCE_FILE::FindSection(const char* name, std::int32_t* size) const {
    if (size)
        *size = 0;
    if (name == nullptr)
        return nullptr;
    for (const auto& s : sections_) {
        if (strcasecmp(s.name.c_str(), name) == 0) {
            if (size)
                *size = s.size;
            return s.data;
        }
    }
    return nullptr;
}

RESOURCE_FILE& TheResourceFile() {
    // Created on first use and counted as an instance, so while it exists no other object's
    // destructor frees the code-page tables.
    static RESOURCE_FILE file;
    return file;
}

bool ResLoadStrings(const void* file, std::uint64_t length, bool copy) {
    return TheResourceFile().LoadStrings(file, length, copy);
}

std::uint32_t enGetEngineMode() {
    return TheResourceFile().engineMode;
}
// The mode is kept apart from the tables, so loading another file does not reset it.
void enSetEngineMode(std::uint32_t mode) {
    TheResourceFile().engineMode = mode;
}
