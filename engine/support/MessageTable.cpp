/*
 * Turns message numbers into text and fills in their arguments. A number is looked up in the
 * program's resource file, and the text found goes through one formatter, which scans it once and
 * writes into the next of the table's rotating buffers. The free function reaches the same
 * formatter through the global table, or through a private table with its own buffers while the
 * global one is null. Missing or surplus arguments are logged and do not stop the formatting.
 */
#include "engine/support/MessageTable.h"

#include "engine/support/DbgPrint.h"
#include "engine/support/ResourceFile.h"

#include <cstdio>
#include <cstring>

MESSAGE_TABLE* g_MessageTable = nullptr;

const char* MESSAGE_TABLE::GetString(std::uint32_t id) const {
    const char* text = TheResourceFile().FindString(id);
    return text ? text : "String Not Found";
}

const char* MESSAGE_TABLE::GetFormattedString(std::uint32_t id, const char* a1, const char* a2,
                                              const char* a3, const char* a4) {
    return FormatString(GetString(id), a1, a2, a3, a4);
}

const char* MESSAGE_TABLE::FormatString(const char* text, const char* a1, const char* a2,
                                        const char* a3, const char* a4) {
    if (text == nullptr)
        return nullptr;
    const char* args[4] = {a1, a2, a3, a4};
    // Each given argument is counted as replacing one two-byte marker. "Drive %1 has %2" with "C"
    // and "40" gives 15 - 1 + 0 = 14 bytes, plus one for the terminator.
    std::int64_t need = static_cast<std::int64_t>(std::strlen(text));
    int given = 0;
    for (const char* a : args) {
        if (a) {
            need += static_cast<std::int64_t>(std::strlen(a)) - 2;
            ++given;
        }
    }
    // The caller gets its own text back with the markers unfilled, and no buffer is used up.
    if (need + 1 > static_cast<std::int64_t>(kFormatBufferSize)) {
        DbgPrint("FormatString: String too long\n");
        return text;
    }
    char* out = buffers_[next_].data();
    next_ = (next_ + 1) % buffers_.size();

    // A marker used more than once can still overflow the estimate: the result is cut at the
    // end of the buffer.
    std::size_t n = 0;
    const std::size_t cap = kFormatBufferSize - 1;
    // Keeps n at or below cap, which leaves one byte for the terminator.
    auto put = [&](const char* s, std::size_t len) {
        std::size_t k = len < cap - n ? len : cap - n;
        std::memcpy(out + n, s, k);
        n += k;
    };
    int markers = 0;
    for (const char* p = text; *p; ++p) {
        if (*p != '%') {
            put(p, 1);
            continue;
        }
        char c = p[1];
        if (c == '%') {
            put("%", 1);
            ++p;
        } else if (c >= '1' && c <= '4') {
            ++markers;
            const char* a = args[c - '1'];
            if (a) {
                put(a, std::strlen(a));
            } else {
                put(p, 2);
                DbgPrint("FormatString: Substitution string %%%c missing\n", c);
            }
            ++p;
        } else {
            ++markers;
            put("%?", 2);
            DbgPrint("FormatString: Substitution string %%? missing\n");
            // After a lone % at the end comes the terminator; skipping it would run the loop past
            // the text.
            if (c != '\0')
                ++p;
        }
    }
    out[n] = '\0';
    if (markers > 4)
        DbgPrint("FormatString: Too many substitute markers in string\n");
    else if (markers != given)
        DbgPrint("FormatString: Number of substitute markers do not match input strings\n");
    return out;
}

const char* FormatString(const char* text, const char* a1, const char* a2, const char* a3,
                         const char* a4) {
    static MESSAGE_TABLE ownTable;
    MESSAGE_TABLE* table = g_MessageTable ? g_MessageTable : &ownTable;
    return table->FormatString(text, a1, a2, a3, a4);
}

// The largest 64-bit value has 20 digits, so 21 bytes hold it with its terminator.
char* ULongToText(char* buffer, unsigned long n) {
    if (buffer)
        std::snprintf(buffer, 21, "%lu", n);
    return buffer;
}
