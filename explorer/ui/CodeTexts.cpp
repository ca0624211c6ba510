// CodeTexts.cpp --- the result-code and user-interface text tables.

#include "explorer/ui/CodeTexts.h"

#include "engine/support/ResourceFile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

extern const unsigned char CodeTextResourceData[];
extern const std::size_t CodeTextResourceSize;

namespace {

std::uint32_t ReadU32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// One index per code into the embedded file's texts, built at the first lookup; the texts stay
// in the file.
const std::array<const char*, kCodeTextCount>& CodeTable() {
    static const std::array<const char*, kCodeTextCount> table = [] {
        std::array<const char*, kCodeTextCount> t{};
        RES_HEADER h;
        if (!ResParseHeader(CodeTextResourceData, CodeTextResourceSize, &h))
            return t;
        const char* text = reinterpret_cast<const char*>(CodeTextResourceData) + h.headerLength;
        const char* end = text + h.textBytes;
        for (std::uint32_t i = 0; i < h.messageCount; ++i) {
            const std::uint8_t* e = h.messageEntries + static_cast<std::size_t>(i) * 8;
            const std::uint32_t id = ReadU32(e);
            const auto length = static_cast<std::int32_t>(ReadU32(e + 4));
            if (length <= 0 || end - text <= length) // the data file holds no aliases
                break;
            if (id < kCodeTextCount)
                t[id] = text;
            text += length + 1;
        }
        return t;
    }();
    return table;
}

struct UiText {
    std::uint32_t id;
    const char* text;
};

// The explorer keeps the ids it shows; the table is sorted at its first lookup.
UiText g_UiTexts[] = {
    {98, "Error #%d \n %s"}, {97, "Error"},     {105, "Sin formato"},      {66, "DEFECTUOSO"},
    {17, "No asignado"},     {15, "Extendida"}, {6, "Gestor de arranque"},
};
bool g_UiTextsSorted = false;

void SortUiTexts() {
    // Adjacent pairs are swapped and the scan steps back one place after each swap.
    const std::size_t n = std::size(g_UiTexts);
    for (std::size_t i = 0; i + 1 < n;) {
        if (g_UiTexts[i].id > g_UiTexts[i + 1].id) {
            std::swap(g_UiTexts[i], g_UiTexts[i + 1]);
            if (i > 0)
                --i;
        } else {
            ++i;
        }
    }
    g_UiTextsSorted = true;
}

} // namespace

const char* FindCodeText(std::uint32_t code) {
    if (code >= kCodeTextCount)
        return nullptr;
    return CodeTable()[code];
}

JTString GetCodeText(std::uint32_t code) {
    char buffer[kTextBufferSize];
    const char* text = FindCodeText(code);
    CopyBounded(buffer, text ? text : "", sizeof buffer);
    return JTString(buffer);
}

void CopyBounded(char* buffer, const char* text, std::size_t size) {
    if (buffer == nullptr || size == 0)
        return;
    if (text == nullptr)
        text = "";
    const std::size_t length = std::strlen(text);
    if (length < size) {
        std::memcpy(buffer, text, length + 1);
        return;
    }
    const std::size_t cut = std::min(size - 1, std::strlen(kTextTooLong));
    std::memcpy(buffer, kTextTooLong, cut);
    buffer[cut] = '\0';
}

void FindUiText(std::uint32_t id, char* buffer, std::size_t size) {
    if (!g_UiTextsSorted)
        SortUiTexts();
    const UiText* end = std::end(g_UiTexts);
    const UiText* begin = std::begin(g_UiTexts);
    const UiText* at =
        std::lower_bound(begin, end, id, [](const UiText& t, std::uint32_t v) { return t.id < v; });
    CopyBounded(buffer, at != end && at->id == id ? at->text : kTextNotFound, size);
}

JTString GetUiText(std::uint32_t id) {
    static char buffer[kTextBufferSize];
    FindUiText(id, buffer, sizeof buffer);
    return JTString(buffer);
}
