#pragma once
// The explorer's text tables: a text for each engine result code (built from the shared data
// file engine/resources/codetexts/CodeTexts.msg) and the numbered user-interface texts. Texts are
// in code page 1252.

#include "engine/support/JTString.h"

#include <cstddef>
#include <cstdint>

// Codes 0 to 4000 have a place in the code table.
inline constexpr std::uint32_t kCodeTextCount = 4001;
// Each table's lookups go through a buffer of this size.
inline constexpr std::size_t kTextBufferSize = 1000;

inline constexpr char kTextTooLong[] = "ERROR: The string exceeds the buffer size.";
inline constexpr char kTextNotFound[] = "ERROR: String not found";

// The text of a result code; empty for a code without one or at or above 4001. A text of 1000
// bytes or more gives kTextTooLong instead.
JTString GetCodeText(std::uint32_t code);
// The raw table entry: null for a code without a text.
const char* FindCodeText(std::uint32_t code);

// Copies text into buffer when it fits (with its terminator), else kTextTooLong cut to
// size - 1 characters. Nothing for a null buffer or size 0.
void CopyBounded(char* buffer, const char* text, std::size_t size);

// A user-interface text by id into buffer (through CopyBounded); kTextNotFound for an absent id.
void FindUiText(std::uint32_t id, char* buffer, std::size_t size);
JTString GetUiText(std::uint32_t id);

// Ids of the user-interface texts the explorer uses.
inline constexpr std::uint32_t kUiBootManager = 6;
inline constexpr std::uint32_t kUiExtended = 15;
inline constexpr std::uint32_t kUiUnallocated = 17;
inline constexpr std::uint32_t kUiBad = 66;
inline constexpr std::uint32_t kUiErrorCaption = 97;
inline constexpr std::uint32_t kUiErrorLayout = 98;
inline constexpr std::uint32_t kUiUnformatted = 105;
