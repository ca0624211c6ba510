#pragma once
// Console text between the programs' code pages and the terminal's UTF-8: the OEM code page
// (850) the console shows, the ANSI code page (1252) names are kept in, and typed arguments.

#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

enum class ConsoleCodePage { Ansi, Oem };

// Code page 850, the OEM code page of the console and of FAT short names.
std::string Cp850ToUtf8(std::string_view text);
// Characters 850 cannot hold, and bytes that are not valid UTF-8, become '?' (*lossy is set).
std::string Utf8ToCp850(std::string_view text, bool* lossy = nullptr);

// Between the two code pages, character by character; a character the other page lacks
// becomes `missing`.
std::string AnsiToOem(std::string_view text, char missing = '_');
std::string OemToAnsi(std::string_view text, char missing = '?');

// A typed argument or line: valid UTF-8 becomes ANSI; other bytes are taken as ANSI already.
std::string ConsoleInputToAnsi(std::string_view text);

// UTF-8 text as the console shows it on a terminal: CR LF becomes LF, control bytes other than
// BEL, BS, TAB, LF and CR their code page 437 glyphs (0x10 a right-pointing triangle).
std::string ForTerminal(std::string_view text);

// Writes program bytes of the code page to the stream as UTF-8, and flushes; on a terminal
// through ForTerminal.
void ConsoleWrite(std::FILE* stream, std::string_view bytes, ConsoleCodePage page);

} // namespace platform
