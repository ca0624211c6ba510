/*
 * Looks up the text of a result code and fills its printf-style conversions by hand.
 * FormatEngineMessage parses each conversion itself and rebuilds it for snprintf, so a text from
 * the table never acts as the format string directly.
 */
#include "frontend/CodeTexts.h"

#include "engine/resources/codetexts/CodeTextTable.h"

#include <cstdio>

std::string CodeTableText(std::uint32_t code) {
    // The front end shows every text of the shared data file.
    const char* text = code < kCodeTableSize ? FindCodeTableText(code) : nullptr;
    return text ? std::string(text) : std::string();
}

// Example: the text "%3d%% of %s" with 7 and 9 gives "  7% of 9" below the "Error #" line.
std::string FormatEngineMessage(std::uint32_t code, std::uint32_t p1, std::uint32_t p2) {
    const std::string format = CodeTableText(code);
    const std::uint32_t values[2] = {p1, p2};
    int next = 0;
    std::string text;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            text += format[i];
            continue;
        }
        std::size_t j = i + 1;
        if (j < format.size() && format[j] == '%') {
            text += '%';
            i = j;
            continue;
        }
        std::string spec = "%";
        while (j < format.size() && std::string("-+ #0").find(format[j]) != std::string::npos)
            spec += format[j++];
        while (j < format.size() && format[j] >= '0' && format[j] <= '9' && spec.size() < 8)
            spec += format[j++];
        // Length modifiers are dropped, because the calls below add the 'l' that matches the long
        // they pass.
        while (j < format.size() && (format[j] == 'l' || format[j] == 'h'))
            ++j;
        // The text ends inside a conversion: the rest is copied as written.
        if (j >= format.size()) {
            text += format.substr(i);
            break;
        }
        const char conversion = format[j];
        // Only two values exist, so a third conversion shows 0.
        const unsigned long value = next < 2 ? values[next] : 0;
        char buffer[64];
        switch (conversion) {
        case 'd':
        case 'i':
            // Going through 32 bits keeps the sign where long is wider: 0xFFFFFFFF prints as -1.
            std::snprintf(buffer, sizeof buffer, (spec + "ld").c_str(),
                          static_cast<long>(static_cast<std::int32_t>(value)));
            break;
        case 'u':
        case 's':
            std::snprintf(buffer, sizeof buffer, (spec + "lu").c_str(), value);
            break;
        case 'x':
        case 'X':
        case 'o':
            std::snprintf(buffer, sizeof buffer, (spec + 'l' + conversion).c_str(), value);
            break;
        case 'c':
            std::snprintf(buffer, sizeof buffer, "%c", static_cast<int>(value & 0xFF));
            break;
        default:
            // Not a conversion this table uses: shown as written.
            text += format.substr(i, j - i + 1);
            // Skips the increment below, so an unknown conversion uses up no value.
            i = j;
            continue;
        }
        ++next;
        text += buffer;
        i = j;
    }
    return "Error #" + std::to_string(code) + "\n" + text;
}
