#pragma once
// The boot selector's own formatter: placeholders carry the position of their argument
// ("%s1", "%d2", "%-11s(3)"), so one text can use its arguments in any order. Every result is
// bounded by the caller's buffer.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace boottools {

// One argument: a number (used as 32 bits, or its low byte for characters) or a text.
struct FmtArg {
    FmtArg(int v) : number(static_cast<std::uint32_t>(v)) {}
    FmtArg(unsigned v) : number(v) {}
    FmtArg(long v) : number(static_cast<std::uint32_t>(v)) {}
    FmtArg(unsigned long v) : number(static_cast<std::uint32_t>(v)) {}
    FmtArg(long long v) : number(static_cast<std::uint32_t>(v)) {}
    FmtArg(unsigned long long v) : number(static_cast<std::uint32_t>(v)) {}
    FmtArg(char c) : number(static_cast<unsigned char>(c)) {}
    FmtArg(const char* t) : isText(true), text(t ? t : ""), none(t == nullptr) {}
    FmtArg(std::string_view t) : isText(true), text(t) {}
    FmtArg(const std::string& t) : isText(true), text(t) {}

    bool isText = false;
    std::uint32_t number = 0;
    std::string_view text;
    bool none = false; // a null text: shows nothing
};

// Formats into buffer[0..size-1], always terminated when size > 0; returns buffer.
char* FormatTextV(char* buffer, std::size_t size, std::string_view format,
                  std::span<const FmtArg> args);
char* FormatText(char* buffer, std::size_t size, std::string_view format,
                 std::initializer_list<FmtArg> args);

// The same into a string of at most `limit` characters (the size of the program's buffers).
inline constexpr std::size_t kTextLimit = 2048;
std::string FormatString(std::string_view format, std::span<const FmtArg> args,
                         std::size_t limit = kTextLimit);
std::string FormatString(std::string_view format, std::initializer_list<FmtArg> args = {},
                         std::size_t limit = kTextLimit);

} // namespace boottools
