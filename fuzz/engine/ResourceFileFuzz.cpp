// Resource files are read from a program's own block, but the reader must still hold against
// any bytes: parse, load with and without copies, look everything up, build code-page tables
// and convert through them.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/support/CodePage.h"
#include "engine/support/MessageTable.h"
#include "engine/support/ResourceFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that any read past the end is caught.
    std::vector<std::uint8_t> file(data, data + size);
    RES_HEADER h;
    std::vector<RES_SECTION_REF> sections;
    if (!ResParseHeader(file.data(), file.size(), &h, &sections))
        return 0;
    for (bool copy : {false, true}) {
        RESOURCE_FILE rf;
        if (!rf.LoadStrings(file.data(), file.size(), copy))
            continue;
        for (std::uint32_t i = 0; i < h.messageCount; ++i) {
            const std::uint8_t* e = h.messageEntries + static_cast<std::size_t>(i) * 8;
            std::uint32_t id = e[0] | e[1] << 8 | e[2] << 16 | static_cast<std::uint32_t>(e[3]) << 24;
            if (const char* text = rf.FindString(id))
                FormatString(text, "a", "b", "c", "d");
        }
        for (const auto& s : sections) {
            std::int32_t n = 0;
            const std::uint8_t* p = rf.FindSection(s.name, &n);
            if (p && n > 0) {
                volatile std::uint8_t sink = p[0] ^ p[n - 1];
                (void)sink;
            }
        }
    }
    if (ResLoadCodePages(file.data(), file.size(), CP_KIND_WIN)) {
        const char16_t wide[] = u"A\u00D1\u0141\u4E00\uFF21z";
        char narrow[16];
        char16_t back[16];
        for (unsigned kind : {0u, 1u, 2u, 3u, 4u}) {
            cpConvertString(kind, narrow, CP_KIND_UCS2, wide, sizeof narrow);
            cpConvertString(CP_KIND_UCS2, back, kind, narrow, sizeof back);
            cpConvertString(CP_KIND_WIN, narrow, kind, "\x81\x40\xFF\xA5 \x82", 5);
            cpToUpper(kind, narrow);
            cpCompareNoCase(kind, narrow, "\x81\x41", -1);
        }
    }
    cpFreeTables();
    return 0;
}
