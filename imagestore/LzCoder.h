#pragma once
// The built-in LZ77 and Huffman block coder: each block is self-contained (signature 0x0081,
// a code-length code, the 336 lengths of the main code, then tokens up to the end symbol),
// written in 16-bit little-endian words read from their top bit.

#include <cstdint>

namespace imagestore {

// Parameter byte of the container's coder: 16 chain steps, 8 positions inserted per match.
inline constexpr std::uint32_t kLzParameter = 0xEC;
// Largest piece the container codes as one block.
inline constexpr std::uint32_t kLzMaxPiece = 55296;
// Room the container gives a block beyond the room left in its frame.
inline constexpr std::uint32_t kLzSlack = 10112;
// Furthest a match reaches back.
inline constexpr std::uint32_t kLzWindow = 2720;

// Codes sourceLength bytes as one block: its size in bytes (always even), 0 on failure.
std::uint32_t LzCompress(const void* source, std::uint32_t sourceLength, void* destination,
                         std::uint32_t destinationCapacity, std::uint32_t parameter);

struct LzDecoded {
    std::uint32_t decoded = 0;  // 0: the block is invalid
    std::uint32_t consumed = 0; // signature and words up to the end symbol's last bit
};

// Sees the tokens of a block as they are decoded.
class LzTokenSink {
public:
    virtual void Literal(std::uint8_t value) = 0;
    virtual void Match(std::uint32_t length, std::uint32_t distance) = 0;

protected:
    ~LzTokenSink() = default;
};

// Decodes one block. Output stays below destinationCapacity - 28 bytes; a block that needs
// more fails.
LzDecoded LzDecompress(const void* source, std::uint32_t sourceLength, void* destination,
                       std::uint32_t destinationCapacity, LzTokenSink* sink = nullptr);

} // namespace imagestore
