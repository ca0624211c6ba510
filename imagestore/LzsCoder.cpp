#include "imagestore/LzsCoder.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>

namespace imagestore {
namespace {

constexpr std::uint32_t kHistory = 2048; // offsets 1..2047
constexpr std::uint32_t kMaxOffset = 2047;
constexpr std::uint32_t kChunk = 16384; // source bytes matched at a time
constexpr std::uint32_t kHashSize = 4096;
constexpr std::uint32_t kMaxChain = 24;
constexpr std::uint32_t kGoodMatch = 128; // long enough to stop searching

struct CompressState {
    std::uint64_t base;    // stream position of win[0]
    std::uint32_t histLen; // bytes of history at the start of win
    std::int64_t head[kHashSize];
    std::int64_t chain[kHistory];
    std::uint8_t win[kHistory + kChunk];
};

enum Phase : std::uint32_t { kToken = 0, kExtend = 1, kCopy = 2 };

struct DecompressState {
    std::uint64_t total; // bytes produced since initialisation
    std::uint32_t acc;   // bits taken from the source, not yet decoded, at the low end
    std::uint32_t bits;
    std::uint32_t phase;
    std::uint32_t offset;
    std::uint32_t remaining; // of the match being copied
    std::uint32_t extended;  // length of a match whose length nibbles are being read
    std::uint32_t histPos;
    std::uint8_t hist[kHistory];
};

static_assert(std::is_trivially_copyable_v<CompressState>);
static_assert(std::is_trivially_copyable_v<DecompressState>);

class ByteBitWriter {
public:
    ByteBitWriter(std::uint8_t* dst, std::uint32_t cap) : dst_(dst), cap_(cap) {}
    void Put(std::uint32_t value, int n) {
        acc_ = (acc_ << n) | (value & ((1u << n) - 1));
        bits_ += n;
        while (bits_ >= 8) {
            bits_ -= 8;
            Emit(static_cast<std::uint8_t>(acc_ >> bits_));
        }
    }
    void Align() {
        if (bits_ > 0)
            Put(0, 8 - bits_);
    }
    bool Overflow() const { return overflow_; }
    std::uint32_t Size() const { return pos_; }

private:
    void Emit(std::uint8_t b) {
        if (pos_ >= cap_) {
            overflow_ = true;
            return;
        }
        dst_[pos_++] = b;
    }
    std::uint8_t* dst_;
    std::uint32_t cap_;
    std::uint64_t acc_ = 0;
    int bits_ = 0;
    std::uint32_t pos_ = 0;
    bool overflow_ = false;
};

void PutMatch(ByteBitWriter& out, std::uint32_t offset, std::uint32_t length) {
    if (offset < 128)
        out.Put(0x180 | offset, 9); // 1 1 ooooooo
    else
        out.Put(0x1000 | offset, 13); // 1 0 ooooooooooo
    if (length <= 4) {
        out.Put(length - 2, 2);
    } else if (length <= 7) {
        out.Put(0xC | (length - 5), 4);
    } else {
        out.Put(0xF, 4);
        std::uint32_t rest = length - 8;
        while (rest >= 15) {
            out.Put(0xF, 4);
            rest -= 15;
        }
        out.Put(rest, 4);
    }
}

inline std::uint32_t Hash(const std::uint8_t* p) {
    return ((std::uint32_t(p[0]) << 4) ^ p[1]) & (kHashSize - 1);
}

} // namespace

std::uint32_t LzsCompressScratchSize() {
    return sizeof(CompressState);
}

void LzsInitCompress(void* scratch) {
    auto* st = static_cast<CompressState*>(scratch);
    st->base = 0;
    st->histLen = 0;
    std::fill(std::begin(st->head), std::end(st->head), -1);
    std::fill(std::begin(st->chain), std::end(st->chain), -1);
}

std::uint32_t LzsCompress(const std::uint8_t* source, std::uint8_t* destination,
                          std::uint32_t* sourceCount, std::uint32_t* destinationCount,
                          void* scratch, std::uint32_t) {
    if (sourceCount == nullptr || destinationCount == nullptr || scratch == nullptr ||
        destination == nullptr || (source == nullptr && *sourceCount > 0))
        return kLzsCallError;
    auto* st = static_cast<CompressState*>(scratch);
    ByteBitWriter out(destination, *destinationCount);
    std::uint32_t left = *sourceCount;
    const std::uint8_t* src = source;
    auto insert = [st](std::uint32_t i) {
        std::uint32_t h = Hash(st->win + i);
        std::int64_t pos = static_cast<std::int64_t>(st->base + i);
        std::int64_t old = st->head[h];
        st->chain[pos & (kHistory - 1)] = old;
        st->head[h] = pos;
        return old;
    };
    while (left > 0 && !out.Overflow()) {
        std::uint32_t chunk = std::min(left, kChunk);
        std::memcpy(st->win + st->histLen, src, chunk);
        const std::uint32_t end = st->histLen + chunk;
        std::uint32_t i = st->histLen;
        while (i < end) {
            std::uint32_t best = 0, bestOffset = 0;
            if (i + 2 <= end) {
                std::int64_t cand = insert(i);
                const std::int64_t pos = static_cast<std::int64_t>(st->base + i);
                const std::uint32_t most = end - i;
                for (std::uint32_t steps = 0; cand >= 0 && steps < kMaxChain; ++steps) {
                    std::uint64_t d = static_cast<std::uint64_t>(pos - cand);
                    if (d > kMaxOffset)
                        break;
                    const std::uint8_t* a = st->win + (i - d);
                    const std::uint8_t* b = st->win + i;
                    if (a[0] == b[0] && a[1] == b[1] && (best < 2 || a[best] == b[best])) {
                        std::uint32_t len = 2;
                        while (len < most && a[len] == b[len])
                            ++len;
                        if (len > best) {
                            best = len;
                            bestOffset = static_cast<std::uint32_t>(d);
                            if (len >= kGoodMatch || len == most)
                                break;
                        }
                    }
                    cand = st->chain[cand & (kHistory - 1)];
                }
            }
            if (best >= 2) {
                PutMatch(out, bestOffset, best);
                for (std::uint32_t j = i + 1; j < i + best; ++j)
                    if (j + 2 <= end)
                        insert(j);
                i += best;
            } else {
                out.Put(st->win[i], 9); // 0 bbbbbbbb
                ++i;
            }
        }
        std::uint32_t keep = std::min(end, kHistory);
        std::memmove(st->win, st->win + (end - keep), keep);
        st->base += end - keep;
        st->histLen = keep;
        src += chunk;
        left -= chunk;
    }
    out.Put(0x180, 9); // end marker: 1 1 0000000
    out.Align();
    *destinationCount = out.Size();
    return out.Overflow() ? kLzsDataError : kLzsSourceExhausted;
}

std::uint32_t LzsDecompressScratchSize() {
    return sizeof(DecompressState);
}

void LzsInitDecompress(void* scratch) {
    std::memset(scratch, 0, sizeof(DecompressState));
}

std::uint32_t LzsDecompress(const std::uint8_t* source, std::uint8_t* destination,
                            std::uint32_t* sourceCount, std::uint32_t* destinationCount,
                            void* scratch, std::uint32_t) {
    if (sourceCount == nullptr || destinationCount == nullptr || scratch == nullptr ||
        (source == nullptr && *sourceCount > 0) ||
        (destination == nullptr && *destinationCount > 0))
        return kLzsCallError;
    auto* st = static_cast<DecompressState*>(scratch);
    if (st->bits > 24 || st->phase > kCopy || st->histPos >= kHistory)
        return kLzsCallError; // not a state this coder left
    const std::uint32_t srcLen = *sourceCount, dstCap = *destinationCount;
    std::uint32_t in = 0, out = 0;
    std::uint32_t status = 0;

    // Bits are loaded a byte at a time and only when needed, so that an end marker leaves no
    // whole byte behind.
    auto ensure = [&](std::uint32_t n) {
        while (st->bits < n && in < srcLen) {
            st->acc = (st->acc << 8) | source[in++];
            st->bits += 8;
        }
        return st->bits >= n;
    };
    auto peek = [&](std::uint32_t n) { return (st->acc >> (st->bits - n)) & ((1u << n) - 1); };
    auto skip = [&](std::uint32_t n) {
        st->bits -= n;
        st->acc &= (st->bits ? (1u << st->bits) - 1 : 0);
    };
    auto emit = [&](std::uint8_t b) {
        destination[out++] = b;
        st->hist[st->histPos] = b;
        st->histPos = (st->histPos + 1) & (kHistory - 1);
        st->total++;
    };

    for (;;) {
        if (st->phase == kCopy) {
            while (st->remaining > 0 && out < dstCap) {
                emit(st->hist[(st->histPos - st->offset) & (kHistory - 1)]);
                st->remaining--;
            }
            if (st->remaining > 0) {
                status = kLzsDestinationFull;
                break;
            }
            st->phase = kToken;
        }
        if (st->phase == kExtend) {
            if (!ensure(4)) {
                status = kLzsSourceExhausted;
                break;
            }
            std::uint32_t nibble = peek(4);
            skip(4);
            st->extended += nibble;
            if (nibble == 15) {
                if (st->extended > 0xFFFF0000u) {
                    status = kLzsDataError;
                    break;
                }
                continue;
            }
            st->phase = kCopy;
            st->remaining = st->extended;
            continue;
        }
        // A token. An end marker is taken even when the output is full.
        if (!ensure(1)) {
            status = kLzsSourceExhausted;
            break;
        }
        if (peek(1) == 0) {
            if (out >= dstCap) {
                status = kLzsDestinationFull;
                break;
            }
            if (!ensure(9)) {
                status = kLzsSourceExhausted;
                break;
            }
            std::uint8_t b = static_cast<std::uint8_t>(peek(9));
            skip(9);
            emit(b);
            continue;
        }
        if (!ensure(2)) {
            status = kLzsSourceExhausted;
            break;
        }
        std::uint32_t head = peek(2) == 3 ? 9 : 13;
        if (!ensure(head)) {
            status = kLzsSourceExhausted;
            break;
        }
        std::uint32_t offset = peek(head) & (head == 9 ? 0x7F : 0x7FF);
        if (offset == 0) {
            if (head == 13) {
                status = kLzsDataError;
                break;
            }
            skip(9);
            skip(st->bits % 8); // padding to the byte boundary
            status = kLzsEndMarker;
            break;
        }
        if (out >= dstCap) {
            status = kLzsDestinationFull;
            break;
        }
        if (!ensure(head + 2)) {
            status = kLzsSourceExhausted;
            break;
        }
        std::uint32_t code = peek(head + 2) & 3;
        std::uint32_t length, used = head + 2;
        bool extend = false;
        if (code < 3) {
            length = code + 2;
        } else {
            if (!ensure(head + 4)) {
                status = kLzsSourceExhausted;
                break;
            }
            code = peek(head + 4) & 3;
            used = head + 4;
            length = code + 5;
            extend = code == 3;
        }
        if (offset > st->total) {
            status = kLzsDataError;
            break;
        }
        skip(used);
        st->offset = offset;
        if (extend) {
            st->phase = kExtend;
            st->extended = 8;
        } else {
            st->phase = kCopy;
            st->remaining = length;
        }
    }
    *sourceCount = in;
    *destinationCount = out;
    return status;
}

} // namespace imagestore
