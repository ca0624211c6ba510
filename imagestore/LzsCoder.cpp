#include "imagestore/LzsCoder.h"

#include "imagestore/CoderPool.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>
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
// A matched chunk's tokens: a literal byte, or this bit with offset << 16 | length.
constexpr std::uint32_t kMatchToken = 0x80000000u;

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
    // n is at most 25 bits.
    void Put(std::uint32_t value, int n) {
        acc_ = (acc_ << n) | (value & ((1u << n) - 1));
        bits_ += n;
        if (bits_ >= 32)
            Flush32();
    }
    void Align() {
        if (bits_ % 8 != 0)
            Put(0, 8 - bits_ % 8);
        while (bits_ >= 8) {
            bits_ -= 8;
            Emit(static_cast<std::uint8_t>(acc_ >> bits_));
        }
    }
    // Whether the whole bytes produced so far, held ones included, passed the end.
    bool Overflow() const {
        return overflow_ || static_cast<std::uint32_t>(bits_ / 8) > cap_ - pos_;
    }
    // Bytes written; after Align, every byte produced that fitted.
    std::uint32_t Size() const { return pos_; }

private:
    void Flush32() {
        bits_ -= 32;
        const auto word = static_cast<std::uint32_t>(acc_ >> bits_);
        if (cap_ - pos_ >= 4) {
            dst_[pos_] = static_cast<std::uint8_t>(word >> 24);
            dst_[pos_ + 1] = static_cast<std::uint8_t>(word >> 16);
            dst_[pos_ + 2] = static_cast<std::uint8_t>(word >> 8);
            dst_[pos_ + 3] = static_cast<std::uint8_t>(word);
            pos_ += 4;
            return;
        }
        for (int shift = 24; shift >= 0; shift -= 8)
            Emit(static_cast<std::uint8_t>(word >> shift));
    }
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

namespace {

// How far a and b agree from `from` on, up to `most` bytes; eight bytes at a time.
inline std::uint32_t CommonLength(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t from,
                                  std::uint32_t most) {
    std::uint32_t len = from;
    while (len + 8 <= most) {
        std::uint64_t x, y;
        std::memcpy(&x, a + len, 8);
        std::memcpy(&y, b + len, 8);
        if (const std::uint64_t diff = x ^ y) {
            if constexpr (std::endian::native == std::endian::little)
                return len + static_cast<std::uint32_t>(std::countr_zero(diff)) / 8;
            else
                return len + static_cast<std::uint32_t>(std::countl_zero(diff)) / 8;
        }
        len += 8;
    }
    while (len < most && a[len] == b[len])
        ++len;
    return len;
}

// Matches one chunk. win holds the history and then the chunk, ending at end; matching starts at
// start, and win[0] is stream position base. Every position but the chunk's last is entered in
// the tables, so that what a position finds depends on the bytes alone, never on the matches
// chosen before it: chunks can be matched apart and give the same tokens.
template <class Literal, class Match>
void MatchChunk(std::int64_t* head, std::int64_t* chain, const std::uint8_t* win,
                std::uint64_t base, std::uint32_t start, std::uint32_t end, Literal literal,
                Match match) {
    auto insert = [&](std::uint32_t i) {
        std::uint32_t h = Hash(win + i);
        std::int64_t pos = static_cast<std::int64_t>(base + i);
        std::int64_t old = head[h];
        chain[pos & (kHistory - 1)] = old;
        head[h] = pos;
        return old;
    };
    std::uint32_t i = start;
    while (i < end) {
        std::uint32_t best = 0, bestOffset = 0;
        if (i + 2 <= end) {
            std::int64_t cand = insert(i);
            const std::int64_t pos = static_cast<std::int64_t>(base + i);
            const std::uint32_t most = end - i;
            for (std::uint32_t steps = 0; cand >= 0 && steps < kMaxChain; ++steps) {
                std::uint64_t d = static_cast<std::uint64_t>(pos - cand);
                if (d > kMaxOffset)
                    break;
                const std::uint8_t* a = win + (i - d);
                const std::uint8_t* b = win + i;
                if (a[0] == b[0] && a[1] == b[1] && (best < 2 || a[best] == b[best])) {
                    const std::uint32_t len = CommonLength(a, b, 2, most);
                    if (len > best) {
                        best = len;
                        bestOffset = static_cast<std::uint32_t>(d);
                        if (len >= kGoodMatch || len == most)
                            break;
                    }
                }
                cand = chain[cand & (kHistory - 1)];
            }
        }
        if (best >= 2) {
            match(bestOffset, best);
            for (std::uint32_t j = i + 1; j < i + best; ++j)
                if (j + 2 <= end)
                    insert(j);
            i += best;
        } else {
            literal(win[i]);
            ++i;
        }
    }
}

// Enters positions from..to-1 of win (stream position base at win[0]) in emptied tables,
// leaving out every position listed in holes.
void EnterPositions(std::int64_t* head, std::int64_t* chain, const std::uint8_t* win,
                    std::uint64_t base, std::uint32_t from, std::uint32_t to,
                    std::initializer_list<std::uint32_t> holes) {
    std::fill(head, head + kHashSize, -1);
    for (std::uint32_t i = from; i < to; ++i) {
        if (std::find(holes.begin(), holes.end(), i) != holes.end())
            continue;
        std::uint32_t h = Hash(win + i);
        std::int64_t pos = static_cast<std::int64_t>(base + i);
        chain[pos & (kHistory - 1)] = head[h];
        head[h] = pos;
    }
}

void PutToken(ByteBitWriter& out, std::uint32_t token) {
    if (token & kMatchToken)
        PutMatch(out, (token >> 16) & 0x7FF, token & 0xFFFF);
    else
        out.Put(token, 9); // 0 bbbbbbbb
}

// Closes a compress call: end marker, padding, counts and status.
std::uint32_t EndCall(ByteBitWriter& out, std::uint32_t* destinationCount) {
    out.Put(0x180, 9); // end marker: 1 1 0000000
    out.Align();
    *destinationCount = out.Size();
    return out.Overflow() ? kLzsDataError : kLzsSourceExhausted;
}

} // namespace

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
    auto literal = [&out](std::uint8_t b) { out.Put(b, 9); }; // 0 bbbbbbbb
    auto match = [&out](std::uint32_t offset, std::uint32_t length) {
        PutMatch(out, offset, length);
    };
    while (left > 0 && !out.Overflow()) {
        std::uint32_t chunk = std::min(left, kChunk);
        std::memcpy(st->win + st->histLen, src, chunk);
        const std::uint32_t end = st->histLen + chunk;
        MatchChunk(st->head, st->chain, st->win, st->base, st->histLen, end, literal, match);
        std::uint32_t keep = std::min(end, kHistory);
        std::memmove(st->win, st->win + (end - keep), keep);
        st->base += end - keep;
        st->histLen = keep;
        src += chunk;
        left -= chunk;
    }
    return EndCall(out, destinationCount);
}

struct LzsHelpers::Tables {
    std::int64_t head[kHashSize];
    std::int64_t chain[kHistory];
};

LzsHelpers::LzsHelpers(CoderPool& pool) : pool_(pool), tables_(pool.Slots()) {}

LzsHelpers::~LzsHelpers() = default;

std::uint32_t LzsCompress(const std::uint8_t* source, std::uint8_t* destination,
                          std::uint32_t* sourceCount, std::uint32_t* destinationCount,
                          void* scratch, std::uint32_t flags, LzsHelpers* helpers) {
    // Chunks after the first are matched against the whole chunk before them, which holds
    // more than the history reaches back.
    static_assert(kChunk >= kHistory);
    if (helpers == nullptr || sourceCount == nullptr || destinationCount == nullptr ||
        scratch == nullptr || destination == nullptr || source == nullptr || *sourceCount <= kChunk)
        return LzsCompress(source, destination, sourceCount, destinationCount, scratch, flags);
    auto* st = static_cast<CompressState*>(scratch);
    const std::uint32_t length = *sourceCount;
    const std::uint32_t chunks = (length + kChunk - 1) / kChunk;
    try {
        if (helpers->tokens_.size() < chunks)
            helpers->tokens_.resize(chunks);
        for (auto& t : helpers->tokens_)
            t.reserve(kChunk);
        for (auto& t : helpers->tables_)
            if (!t)
                t = std::make_unique<LzsHelpers::Tables>();
    } catch (const std::bad_alloc&) {
        return LzsCompress(source, destination, sourceCount, destinationCount, scratch, flags);
    }
    const std::uint64_t callStart = st->base + st->histLen;
    const std::uint32_t firstHistory = st->histLen;
    helpers->pool_.Run(chunks, [&](unsigned slot, unsigned c) {
        std::vector<std::uint32_t>& tokens = helpers->tokens_[c];
        tokens.clear();
        auto literal = [&tokens](std::uint8_t b) { tokens.push_back(b); };
        auto match = [&tokens](std::uint32_t offset, std::uint32_t len) {
            tokens.push_back(kMatchToken | offset << 16 | len);
        };
        const std::uint32_t from = c * kChunk;
        const std::uint32_t chunk = std::min(length - from, kChunk);
        if (c == 0) {
            // The call's own history: the state's tables, as one chunk at a time would.
            std::memcpy(st->win + firstHistory, source, chunk);
            MatchChunk(st->head, st->chain, st->win, st->base, firstHistory, firstHistory + chunk,
                       literal, match);
            return;
        }
        // The chunk before: every position but its last, as far back as offsets reach.
        LzsHelpers::Tables& t = *helpers->tables_[slot];
        const std::uint8_t* win = source + from - kHistory;
        const std::uint64_t base = callStart + from - kHistory;
        EnterPositions(t.head, t.chain, win, base, 1, kHistory - 1, {});
        MatchChunk(t.head, t.chain, win, base, kHistory, kHistory + chunk, literal, match);
    });
    ByteBitWriter out(destination, *destinationCount);
    std::uint32_t done = 0; // chunks whose tokens were written
    while (done < chunks && !out.Overflow()) {
        for (std::uint32_t token : helpers->tokens_[done])
            PutToken(out, token);
        ++done;
    }
    // The state after the last chunk written, as one chunk at a time leaves it: the window's
    // last bytes, and tables that find what those would (older positions lie out of reach).
    if (done > 1) {
        const std::uint32_t end = std::min(length, done * kChunk);
        const std::uint8_t* win = source + end - kHistory;
        const std::uint64_t base = callStart + end - kHistory;
        std::memcpy(st->win, win, kHistory);
        st->base = base;
        st->histLen = kHistory;
        // The last position of each chunk was never entered.
        const std::uint32_t lastEnd = (done - 1) * kChunk;
        const std::uint32_t hole = kHistory - 1 - (end - lastEnd);
        EnterPositions(st->head, st->chain, win, base, 1, kHistory - 1,
                       {end - lastEnd < kHistory ? hole : kHistory});
    } else {
        const std::uint32_t end = firstHistory + std::min(length, kChunk);
        const std::uint32_t keep = std::min(end, kHistory);
        std::memmove(st->win, st->win + (end - keep), keep);
        st->base += end - keep;
        st->histLen = keep;
    }
    return EndCall(out, destinationCount);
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
