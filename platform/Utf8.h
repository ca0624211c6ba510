#pragma once
// The UTF-8 coding the code-page tables share.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

void AppendUtf8(std::string& out, std::uint32_t codePoint);

// The code point at text[*at], moving *at past it; false (and *at past one byte) for a byte
// that does not begin a valid, shortest form.
bool NextUtf8(std::string_view text, std::size_t* at, std::uint32_t* codePoint);

bool IsValidUtf8(std::string_view text);

} // namespace platform
