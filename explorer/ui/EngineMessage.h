#pragma once
// The text of an engine message as the explorer shows it: "Error #<code> \n <code text>", with
// the code text's placeholders filled by the message's parameters.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

// One argument of FillPlaceholders: a number or a text.
using MessageArgument = std::variant<std::uint32_t, const char*>;

// Fills the printf-style placeholders of text (%d %i %u %x %X %c %s, with flags, width and the
// length letters h and l) from args in order, and turns "%%" into '%'. Placeholders beyond the
// arguments, and anything that is no placeholder, stay as they are; an argument is inserted as
// it is and never read as a format. A number for %s is written in decimal, a text for a
// numeric placeholder as it is.
std::string FillPlaceholders(const char* text, const std::vector<MessageArgument>& args);

// The whole message for a result code: its text (cut to 1000 bytes) filled by p1 for count 1,
// p1 and p2 for count 2, p1 for count 3, and otherwise taken as it is; then laid out by the
// user-interface text 98. Null when memory runs out.
std::unique_ptr<char[]> FormatEngineMessage(std::uint32_t code, std::uint32_t severity,
                                            std::uint32_t count, std::uint32_t p1,
                                            std::uint32_t p2);
