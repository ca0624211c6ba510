#pragma once
// LZS coder (ANSI X3.241-1994 bit stream): literals and matches over a 2047-byte history,
// bits taken from the top of each byte, every compress call closed with an end marker and
// padded to a whole byte. The history lives in a caller-owned scratch area (at least 8-byte
// aligned, plain bytes that may be copied out and back) and runs on from call to call until
// the area is initialised again.

#include <cstdint>
#include <memory>
#include <vector>

namespace imagestore {

// Status bits of LzsCompress and LzsDecompress.
inline constexpr std::uint32_t kLzsSourceExhausted = 0x01; // all of the source was taken
inline constexpr std::uint32_t kLzsDestinationFull = 0x02; // output stopped at the buffer end
inline constexpr std::uint32_t kLzsDataError = 0x04;       // bad data, or the output did not fit
inline constexpr std::uint32_t kLzsCallError = 0x08;       // bad arguments
inline constexpr std::uint32_t kLzsEndMarker = 0x10;       // decoding stopped at an end marker
inline constexpr std::uint32_t kLzsFailed = kLzsDataError | kLzsCallError;

std::uint32_t LzsCompressScratchSize();
void LzsInitCompress(void* scratch);
// Codes *sourceCount bytes into at most *destinationCount bytes; afterwards *destinationCount
// holds the bytes produced. kLzsDataError when they do not fit.
std::uint32_t LzsCompress(const std::uint8_t* source, std::uint8_t* destination,
                          std::uint32_t* sourceCount, std::uint32_t* destinationCount,
                          void* scratch, std::uint32_t flags);

class CoderPool;

// What a compress call needs to match its chunks on the pool's threads: tables for each thread
// and the tokens of each chunk, kept from call to call.
class LzsHelpers {
public:
    explicit LzsHelpers(CoderPool& pool);
    ~LzsHelpers();
    LzsHelpers(const LzsHelpers&) = delete;
    LzsHelpers& operator=(const LzsHelpers&) = delete;

private:
    friend std::uint32_t LzsCompress(const std::uint8_t*, std::uint8_t*, std::uint32_t*,
                                     std::uint32_t*, void*, std::uint32_t, LzsHelpers*);
    struct Tables;
    CoderPool& pool_;
    std::vector<std::unique_ptr<Tables>> tables_;
    std::vector<std::vector<std::uint32_t>> tokens_;
};

// LzsCompress with the matching spread over the helpers' threads: the same bytes and the same
// state afterwards. Without helpers, or for a call of one chunk, the plain call.
std::uint32_t LzsCompress(const std::uint8_t* source, std::uint8_t* destination,
                          std::uint32_t* sourceCount, std::uint32_t* destinationCount,
                          void* scratch, std::uint32_t flags, LzsHelpers* helpers);

std::uint32_t LzsDecompressScratchSize();
void LzsInitDecompress(void* scratch);
// Decodes up to the next end marker, the end of the source or a full destination; afterwards
// *destinationCount holds the bytes produced and *sourceCount the bytes consumed. A call that
// stopped on a full destination or an exhausted source continues where it left off.
std::uint32_t LzsDecompress(const std::uint8_t* source, std::uint8_t* destination,
                            std::uint32_t* sourceCount, std::uint32_t* destinationCount,
                            void* scratch, std::uint32_t flags);

} // namespace imagestore
