// CodeTexts.cpp --- the result-code and user-interface text tables.

#include "explorer/ui/CodeTexts.h"

#include "engine/resources/codetexts/CodeTextTable.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace {

// The shared data file also holds texts that only the definition front end shows; the explorer's
// table leaves these codes without a text.
constexpr std::uint32_t kFrontEndOnlyCodes[] = {1,   13,   19,   93,   187,  188, 189,
                                                190, 191,  192,  193,  194,  314, 317,
                                                318, 1554, 1555, 1656, 1657, 1879};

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
    if (std::find(std::begin(kFrontEndOnlyCodes), std::end(kFrontEndOnlyCodes), code) !=
        std::end(kFrontEndOnlyCodes))
        return nullptr;
    return FindCodeTableText(code);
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
