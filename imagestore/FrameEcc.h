#pragma once
// Reed-Solomon RS(35,32) over GF(2^8) (field polynomial 0x187) interleaved across an
// error-correction frame: 35 pieces of 8192 bytes, column c of the frame is one code word whose
// byte j is frame byte j * 8192 + c. Pieces 0..31 are data, 32..34 the check area.

#include <cstddef>
#include <cstdint>

namespace imagestore {

inline constexpr std::uint32_t kEccPieceSize = 8192;
inline constexpr std::uint32_t kEccDataPieces = 32;
inline constexpr std::uint32_t kEccPieces = 35;
inline constexpr std::uint32_t kEccFrameSize = kEccPieceSize * kEccPieces;      // 286720
inline constexpr std::uint32_t kEccPayloadEnd = kEccPieceSize * kEccDataPieces; // 262144

// Fills bytes 262144..286719 of the frame from its first 262144 bytes.
void EccEncodeFrame(std::uint8_t* frame);

// Rebuilds every code word of the frame, the given pieces (0..34, ascending, at most three)
// being erased. True when every code word was corrected or already correct; the caller's CRCs
// decide whether the result is accepted.
bool EccRepairFrame(std::uint8_t* frame, std::uint32_t erasureCount,
                    const std::uint32_t* erasurePieces);

// One code word: bytes 32..34 from bytes 0..31.
void EccEncodeWord(std::uint8_t* word);

// Field arithmetic of the code, for whoever needs to check it.
std::uint8_t GfMul(std::uint8_t a, std::uint8_t b);
std::uint8_t GfDiv(std::uint8_t a, std::uint8_t b);

} // namespace imagestore
