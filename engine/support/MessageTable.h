#pragma once
// Engine messages by number, filled in with up to four arguments (%1 to %4).

#include <array>
#include <cstdint>

inline constexpr std::size_t kFormatBufferSize = 4096;

class MESSAGE_TABLE {
public:
    // The text of a message, or "String Not Found".
    const char* GetString(std::uint32_t id) const;
    const char* GetFormattedString(std::uint32_t id, const char* a1 = nullptr,
                                   const char* a2 = nullptr, const char* a3 = nullptr,
                                   const char* a4 = nullptr);
    // The text with %1..%4 replaced and %% made '%', in the next of three rotating buffers:
    // a result stays valid until three further calls. A null text gives null.
    const char* FormatString(const char* text, const char* a1 = nullptr, const char* a2 = nullptr,
                             const char* a3 = nullptr, const char* a4 = nullptr);

private:
    std::array<std::array<char, kFormatBufferSize>, 3> buffers_{};
    unsigned next_ = 0;
};

// The engine's message table; set by the engine globals (null before and after them).
extern MESSAGE_TABLE* g_MessageTable;

// FormatString through the engine's table (or a table of the support library's own while the
// engine has none).
const char* FormatString(const char* text, const char* a1 = nullptr, const char* a2 = nullptr,
                         const char* a3 = nullptr, const char* a4 = nullptr);

// n as unsigned decimal text, for use as a message argument. buffer holds at least 21 bytes.
char* ULongToText(char* buffer, unsigned long n);
