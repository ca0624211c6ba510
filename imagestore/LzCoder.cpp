/*
 * Packs a buffer into one self-contained block of Huffman-coded literals and matches, and unpacks
 * such a block. LzCompress first leaves a compact token list in the destination while counting
 * symbols, then builds the codes and rereads the list from the buffer's end as the bit stream
 * grows from its start. LzDecompress takes the same order back: signature, code-length code, main
 * code lengths, tokens, end symbol. Only code lengths are stored, and both sides derive the codes
 * through CountCodes, so a change to the symbol layout, the tables or the field order must be made
 * in encoder and decoder together.
 */
#include "imagestore/LzCoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <vector>

namespace imagestore {
namespace {

// The alphabet is 256 literals, 63 short matches (21 distance classes times lengths 3 to 5), 15
// symbols for lengths 6 to 20, one for longer matches and the end symbol: 256 + 63 + 15 + 1 + 1 =
// 336.
constexpr int kMainSymbols = 336;
// Symbols 0 to 15 are code lengths themselves, 16 to 18 stand for runs of zeros and 19 to 21
// repeat the previous length.
constexpr int kLengthSymbols = 22;
constexpr int kEndSymbol = 335;
constexpr int kLongMatchSymbol = 334;
constexpr int kMaxCodeLength = 15;
constexpr std::uint16_t kSignature = 0x0081;
// The decoder leaves this many bytes at the end of the destination unused: a capacity of 100
// allows at most 72 decoded bytes, so callers must size their buffers with the margin included.
constexpr std::uint32_t kOutputReserve = 28;
// Keeps the token list short of the end of the area, so that once the list has moved there, at
// least 63 bytes at the front are free for the signature and the code lengths.
constexpr std::uint32_t kTokenReserve = 63;
// The longest length the chained fields can express, with each of them at its maximum: 69921.
constexpr std::uint32_t kMaxMatch = 21 + 15 + 255 + 4095 + 65535;

// Distances 1 to 2047 in 21 classes, two for each power of two from 2 upwards; class 20 starts at
// 1536 and its 9 extra bits reach 2047. These bases must agree with DistanceClass.
constexpr std::uint16_t kDistBase[21] = {1,  2,  3,   4,   6,   8,   12,  16,  24,   32,  48,
                                         64, 96, 128, 192, 256, 384, 512, 768, 1024, 1536};
constexpr std::uint8_t kDistExtra[21] = {0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4,
                                         5, 5, 6, 6, 7, 7, 8, 8, 9, 9};
// Ranges adjoin without gaps: 1 + 32 = 33, 33 + 128 = 161, 161 + 512 = 673, and the last reaches
// 673 + 2047 = 2720. kLzWindow must not exceed that, because BitWriter::Put would cut off the
// excess bits.
constexpr std::uint32_t kLongBase[4] = {1, 33, 161, 673};
constexpr std::uint8_t kLongBits[4] = {5, 7, 9, 11};

// Canonical codes: first code of each length and the codes of every symbol.
struct Canonical {
    std::array<std::uint32_t, 17> count{};
    std::array<std::uint32_t, 17> first{};
    // Set when the lengths fill the code space exactly, with no bit pattern left over and none
    // claimed twice.
    bool complete = false;
};

Canonical CountCodes(const std::uint8_t* lengths, int n) {
    Canonical c;
    for (int s = 0; s < n; ++s)
        c.count[lengths[s]]++;
    // Length 0 marks an unused symbol. Its count must be cleared, since HuffmanDecoder::Build sums
    // the counts from index 0 to place the symbols.
    c.count[0] = 0;
    std::uint32_t code = 0;
    for (int len = 1; len <= kMaxCodeLength; ++len) {
        c.first[len] = code;
        code = (code + c.count[len]) << 1;
    }
    // Each length-len code adds 2^(16 - len) to the final value. Two codes of length 1 give 4
    // after the first round and double to 65536 by the fifteenth, which is complete; a single one
    // ends at 32768 and is not.
    c.complete = code == (1u << 16);
    return c;
}

// ---- decoding ----

class BitReader {
public:
    // The count is in 16-bit words, not bytes; an odd last byte of the source is therefore not
    // read.
    BitReader(const std::uint8_t* words, std::uint32_t wordCount) : p_(words), words_(wordCount) {}

    // n must be at least 1, as a shift by 64 is undefined; Read handles zero widths itself. After
    // Refill at least 49 bits are present, more than any field needs.
    std::uint32_t Peek(int n) {
        Refill();
        return static_cast<std::uint32_t>(acc_ >> (64 - n));
    }
    // Does not refill, so it must follow a Peek of at least n bits.
    void Skip(int n) {
        acc_ <<= n;
        bits_ -= n;
        used_ += static_cast<std::uint64_t>(n);
    }
    std::uint32_t Read(int n) {
        if (n == 0)
            return 0;
        std::uint32_t v = Peek(n);
        Skip(n);
        return v;
    }
    // More bits taken than the block holds (the missing words read as zeros).
    bool Overrun() const { return used_ > std::uint64_t(words_) * 16; }
    // Rounds up to whole words, so 17 bits count as 2. Words that Refill fetched ahead are left
    // out, since used_ counts bits taken and not bits loaded.
    std::uint32_t WordsUsed() const { return static_cast<std::uint32_t>((used_ + 15) / 16); }

private:
    void Refill() {
        // Valid bits sit at the top of acc_, and each new word goes directly below them: with 20
        // valid bits it is shifted left by 28. Past the end zeros are supplied and next_ keeps
        // counting, which leaves it to Overrun to notice.
        while (bits_ <= 48) {
            std::uint64_t w = 0;
            if (next_ < words_)
                w = std::uint64_t(p_[2 * next_]) | std::uint64_t(p_[2 * next_ + 1]) << 8;
            ++next_;
            acc_ |= w << (48 - bits_);
            bits_ += 16;
        }
    }

    const std::uint8_t* p_;
    std::uint32_t words_;
    std::uint64_t next_ = 0;
    std::uint64_t acc_ = 0;
    int bits_ = 0;
    std::uint64_t used_ = 0;
};

template <int N, int TableBits> class HuffmanDecoder {
public:
    bool Build(const std::uint8_t* lengths) {
        c_ = CountCodes(lengths, N);
        // Refusing incomplete or oversubscribed lengths here also keeps the table fill in bounds,
        // since every code then fits in its own length.
        if (!c_.complete)
            return false;
        std::array<std::uint32_t, 17> offset{};
        for (int len = 1; len <= kMaxCodeLength; ++len)
            offset[len] = offset[len - 1] + c_.count[len - 1];
        // Saved before the loop below, which advances its own copy while placing symbols; Decode
        // needs the untouched starting offsets.
        offset_ = offset;
        std::array<std::uint32_t, 17> next = c_.first;
        // A zero entry tells Decode that the code is longer than the table index. Real entries are
        // nonzero because their low four bits hold a length of at least 1.
        table_.fill(0);
        for (int s = 0; s < N; ++s) {
            int len = lengths[s];
            if (len == 0)
                continue;
            std::uint32_t code = next[len]++;
            sorted_[offset[len]++] = static_cast<std::uint16_t>(s);
            if (len <= TableBits) {
                std::uint32_t start = code << (TableBits - len);
                std::uint32_t span = 1u << (TableBits - len);
                // A short code owns every index that begins with it: in a 9-bit table, a 7-bit
                // code fills 4 neighbouring slots.
                for (std::uint32_t i = 0; i < span; ++i)
                    table_[start + i] = static_cast<std::uint16_t>(s << 4 | len);
            }
        }
        return true;
    }

    int Decode(BitReader& in) const {
        std::uint32_t v = in.Peek(TableBits);
        std::uint16_t e = table_[v];
        if (e & 0xF) {
            in.Skip(e & 0xF);
            return e >> 4;
        }
        // Codes longer than the table are found by length: at each one, the codes form a
        // contiguous range from first[len], and the distance into that range selects the symbol in
        // sorted_.
        for (int len = TableBits + 1; len <= kMaxCodeLength; ++len) {
            std::uint32_t code = in.Peek(len);
            if (code >= c_.first[len] && code - c_.first[len] < c_.count[len]) {
                in.Skip(len);
                return sorted_[offset_[len] + code - c_.first[len]];
            }
        }
        return -1;
    }

private:
    Canonical c_;
    std::array<std::uint32_t, 17> offset_{};
    std::array<std::uint16_t, 1 << TableBits> table_{};
    std::array<std::uint16_t, N> sorted_{};
};

std::uint32_t ReadLongDistance(BitReader& in) {
    // Selector 2 with an extra value of 39 gives 161 + 39 = 200.
    std::uint32_t sel = in.Read(2);
    return kLongBase[sel] + in.Read(kLongBits[sel]);
}

// ---- encoding ----

// Huffman code lengths of at most 15 bits; counts are halved until the tree is shallow enough.
void BuildLengths(const std::uint32_t* counts, int n, std::uint8_t* lengths) {
    // A copy is used because the halving below would otherwise change the caller's counts.
    std::vector<std::uint32_t> c(counts, counts + n);
    std::vector<int> used;
    for (int s = 0; s < n; ++s)
        if (c[s] > 0)
            used.push_back(s);
    std::fill(lengths, lengths + n, std::uint8_t{0});
    if (used.empty())
        return;
    // One symbol alone would make an incomplete code, which Build rejects, so an unused partner
    // also gets a 1-bit code: symbol 335 is paired with 0, symbol 256 with 1.
    if (used.size() == 1) {
        int other = (used[0] % 2 == 0) ? 1 : 0;
        lengths[used[0]] = 1;
        lengths[other] = 1;
        return;
    }
    for (;;) {
        // Two-queue construction over leaves sorted by (count, symbol).
        struct Node {
            std::uint64_t weight;
            int left, right;
        };
        std::vector<Node> nodes;
        std::vector<int> leaves(used);
        std::stable_sort(leaves.begin(), leaves.end(), [&c](int a, int b) { return c[a] < c[b]; });
        // A leaf keeps its symbol as -1 - s, so symbol 0 becomes -1; the same formula recovers it
        // when the lengths are stored.
        for (int s : leaves)
            nodes.push_back({c[s], -1 - s, 0});
        std::size_t li = 0, qi = leaves.size();
        auto pick = [&]() {
            // On equal weights the leaf is taken before the merged node, which keeps the tree as
            // shallow as its weights permit and makes another round less likely.
            if (li < leaves.size() && (qi >= nodes.size() || nodes[li].weight <= nodes[qi].weight))
                return static_cast<int>(li++);
            return static_cast<int>(qi++);
        };
        for (std::size_t k = 1; k < leaves.size(); ++k) {
            int a = pick();
            int b = pick();
            // Merged weights come out in rising order, so the second queue, appended at the end of
            // nodes, stays sorted by itself.
            nodes.push_back({nodes[a].weight + nodes[b].weight, a, b});
        }
        // Depths, root last.
        std::vector<int> depth(nodes.size(), 0);
        int maxDepth = 0;
        // A parent has a higher index than its children, so walking down from the root means
        // depth[i] is final before it is passed on.
        for (std::size_t i = nodes.size(); i-- > leaves.size();) {
            for (int child : {nodes[i].left, nodes[i].right}) {
                depth[child] = depth[i] + 1;
                maxDepth = std::max(maxDepth, depth[child]);
            }
        }
        if (maxDepth <= kMaxCodeLength) {
            for (std::size_t i = 0; i < leaves.size(); ++i)
                lengths[-1 - nodes[i].left] = static_cast<std::uint8_t>(depth[i]);
            return;
        }
        // Rounding up keeps a count of 1 at 1, so no used symbol loses its code. Repeated halving
        // evens the counts out, and 336 equal counts need a depth of only 9, so the loop ends.
        for (int s : used)
            c[s] = (c[s] + 1) / 2;
    }
}

// Numbers symbols in rising order within each length, exactly as HuffmanDecoder::Build does;
// unused symbols get 0.
void AssignCodes(const std::uint8_t* lengths, int n, std::uint16_t* codes) {
    Canonical c = CountCodes(lengths, n);
    std::array<std::uint32_t, 17> next = c.first;
    for (int s = 0; s < n; ++s)
        codes[s] = lengths[s] ? static_cast<std::uint16_t>(next[lengths[s]]++) : 0;
}

// Valid for 1 to 2047 only: 0 would give -1 and 2048 would give 21, one past the tables. For 200
// the top bit is 7 and the next bit is set, so the class is 13 + 1 = 14, with base 192 and a
// remainder of 8.
int DistanceClass(std::uint32_t d) {
    if (d < 4)
        return static_cast<int>(d) - 1;
    int b = 31 - __builtin_clz(d);
    return 2 * b - 1 + static_cast<int>((d >> (b - 1)) & 1);
}

// Length 4 at distance 200 gives 256 + 3 * 14 + 1 = 299. Lengths up to 5 need a distance below
// 2048, a condition the match search enforces; longer ones carry their distance separately.
int MatchSymbol(std::uint32_t length, std::uint32_t distance) {
    if (length <= 5)
        return 256 + 3 * DistanceClass(distance) + static_cast<int>(length - 3);
    if (length <= 20)
        return static_cast<int>(length) + 313;
    return kLongMatchSymbol;
}

// Writes 16-bit words from the block start; fails rather than reach the token list.
class BitWriter {
public:
    BitWriter(std::uint8_t* dst) : dst_(dst) {}
    void Put(std::uint32_t value, int n) {
        if (n == 0)
            return;
        acc_ = (acc_ << n) | (value & ((1u << n) - 1));
        bits_ += n;
        // At most 15 bits remain between calls, so acc_ has ample room. Bits already written stay
        // above them and are dropped by the cast in Emit.
        while (bits_ >= 16) {
            bits_ -= 16;
            Emit(static_cast<std::uint16_t>(acc_ >> bits_));
        }
    }
    void Flush() {
        if (bits_ > 0) {
            // Pads the last word with zeros on the right: 5 pending bits are shifted left by 11.
            Emit(static_cast<std::uint16_t>(acc_ << (16 - bits_)));
            bits_ = 0;
        }
    }
    void Emit(std::uint16_t w) {
        // A failure sticks while later words are dropped, so callers can write on and test Failed
        // afterwards.
        if (pos_ + 2 > limit_) {
            failed_ = true;
            return;
        }
        dst_[pos_] = static_cast<std::uint8_t>(w & 0xFF);
        dst_[pos_ + 1] = static_cast<std::uint8_t>(w >> 8);
        pos_ += 2;
    }
    void SetLimit(std::uint32_t limit) { limit_ = limit; }
    std::uint32_t Size() const { return pos_; }
    bool Failed() const { return failed_; }

private:
    std::uint8_t* dst_;
    std::uint64_t acc_ = 0;
    int bits_ = 0;
    std::uint32_t pos_ = 0;
    // Zero until SetLimit is called, so a writer without a limit refuses its first word. The limit
    // counts from dst_, not from the start of the block.
    std::uint32_t limit_ = 0;
    bool failed_ = false;
};

// One item of the run-length coded lengths: a code-length symbol and its raw bit groups.
struct LengthItem {
    std::uint8_t symbol;
    std::uint8_t groups;    // number of raw groups that follow
    std::uint8_t groupBits; // width of the first group
    std::uint8_t laterBits; // width of the others
    std::uint8_t value[64]; // group values (a run of 336 needs at most 48 groups of 3 bits)
};

// Produces items that together cover all 336 lengths, each run being taken at its full extent.
void RunLengthCode(const std::uint8_t* lengths, std::vector<LengthItem>& items) {
    auto groupsOf = [](LengthItem& it, std::uint32_t rest, std::uint32_t firstMax, int laterBits,
                       std::uint32_t laterMax) {
        std::uint32_t g = std::min(rest, firstMax);
        it.value[it.groups++] = static_cast<std::uint8_t>(g);
        rest -= g;
        bool full = g == firstMax;
        // A group at its maximum announces another one, so an exact fit ends with a zero group.
        // Eleven zeros leave a rest of 7 and are written as 7, 0; twenty leave 16 and become 7, 9.
        while (full) {
            g = std::min(rest, laterMax);
            it.value[it.groups++] = static_cast<std::uint8_t>(g);
            rest -= g;
            full = g == laterMax;
        }
        it.laterBits = static_cast<std::uint8_t>(laterBits);
    };
    int i = 0;
    while (i < kMainSymbols) {
        int v = lengths[i];
        int run = 1;
        while (i + run < kMainSymbols && lengths[i + run] == v)
            ++run;
        LengthItem it{};
        if (v == 0) {
            if (run == 1) {
                it.symbol = 0;
            } else if (run == 2) {
                it.symbol = 16;
            } else if (run == 3) {
                it.symbol = 17;
            } else {
                it.symbol = 18;
                it.groupBits = 3;
                groupsOf(it, static_cast<std::uint32_t>(run - 4), 7, 7, 127);
            }
            items.push_back(it);
        } else {
            it.symbol = static_cast<std::uint8_t>(v);
            items.push_back(it);
            // Repeat symbols start at two further copies, so a run of 2 simply sends the length
            // twice. A run of 9 sends it once, then symbol 21 with value 4, meaning 4 + 4 more.
            if (run == 2) {
                items.push_back(it);
            } else if (run >= 3) {
                LengthItem rep{};
                if (run == 3) {
                    rep.symbol = 19;
                } else if (run == 4) {
                    rep.symbol = 20;
                } else {
                    rep.symbol = 21;
                    rep.groupBits = 3;
                    groupsOf(rep, static_cast<std::uint32_t>(run - 5), 7, 3, 7);
                }
                items.push_back(rep);
            }
        }
        i += run;
    }
}

// Compact token list kept in the destination while parsing: a flag byte before each group of
// eight tokens (bit set: match), a literal as its byte, a match as length - 3 (255: a 24-bit
// length follows) and a 16-bit distance.
class TokenList {
public:
    TokenList(std::uint8_t* dst, std::uint32_t limit) : dst_(dst), limit_(limit) {}
    bool Literal(std::uint8_t b) {
        // Room for the literal and for a flag byte that may have to be opened before it.
        if (!Room(2))
            return false;
        Flag(false);
        dst_[pos_++] = b;
        return true;
    }
    bool Match(std::uint32_t length, std::uint32_t distance) {
        // The worst case is a flag byte, four length bytes and two distance bytes.
        if (!Room(7))
            return false;
        Flag(true);
        // Lengths up to 257 take one byte. From 258 on the marker is used: 300 is stored as 255,
        // 44, 1, 0.
        if (length - 3 < 255) {
            dst_[pos_++] = static_cast<std::uint8_t>(length - 3);
        } else {
            dst_[pos_++] = 255;
            dst_[pos_++] = static_cast<std::uint8_t>(length);
            dst_[pos_++] = static_cast<std::uint8_t>(length >> 8);
            dst_[pos_++] = static_cast<std::uint8_t>(length >> 16);
        }
        dst_[pos_++] = static_cast<std::uint8_t>(distance);
        dst_[pos_++] = static_cast<std::uint8_t>(distance >> 8);
        return true;
    }
    std::uint32_t Size() const { return pos_; }
    std::uint32_t Count() const { return count_; }

private:
    bool Room(std::uint32_t n) const { return pos_ + n < limit_; }
    // Has to run before the token's own bytes are stored, because every eighth token first
    // reserves a new flag byte at the current position.
    void Flag(bool match) {
        if (count_ % 8 == 0) {
            flagPos_ = pos_++;
            dst_[flagPos_] = 0;
        }
        if (match)
            dst_[flagPos_] |= static_cast<std::uint8_t>(1u << (count_ % 8));
        ++count_;
    }

    std::uint8_t* dst_;
    std::uint32_t limit_;
    std::uint32_t pos_ = 0;
    std::uint32_t flagPos_ = 0;
    std::uint32_t count_ = 0;
};

// q lies before p and the two ranges may overlap, since only reads take place. Reading stops at
// max bytes, so max must not exceed what remains after p.
inline std::uint32_t MatchLength(const std::uint8_t* s, std::uint32_t q, std::uint32_t p,
                                 std::uint32_t max) {
    std::uint32_t len = 0;
    while (len + 8 <= max) {
        std::uint64_t a, b;
        std::memcpy(&a, s + q + len, 8);
        std::memcpy(&b, s + p + len, 8);
        // On a little-endian machine the lowest differing bit belongs to the first differing byte:
        // bit 19 means that 2 more bytes match.
        if (a != b)
            return len + static_cast<std::uint32_t>(__builtin_ctzll(a ^ b) / 8);
        len += 8;
    }
    while (len < max && s[q + len] == s[p + len])
        ++len;
    return len;
}

} // namespace

// On failure the result is a default LzDecoded, but the destination may hold partial output and
// the sink may already have seen tokens; a caller must discard both.
LzDecoded LzDecompress(const void* source, std::uint32_t sourceLength, void* destination,
                       std::uint32_t destinationCapacity, LzTokenSink* sink) {
    const auto* src = static_cast<const std::uint8_t*>(source);
    auto* dst = static_cast<std::uint8_t*>(destination);
    LzDecoded fail;
    if (src == nullptr || dst == nullptr || sourceLength < 3 ||
        (src[0] | src[1] << 8) != kSignature)
        return fail;
    BitReader in(src + 2, (sourceLength - 2) / 2);

    // Code-length code.
    std::uint8_t clLengths[kLengthSymbols] = {};
    std::uint32_t s0 = in.Read(3) + 1;
    std::uint32_t sLast = in.Read(5);
    // Lengths 1 to s0 - 1 are not sent and stay zero. The upper check keeps the reads below inside
    // clLengths.
    if (s0 > sLast || sLast >= kLengthSymbols)
        return fail;
    clLengths[0] = static_cast<std::uint8_t>(in.Read(4));
    for (std::uint32_t s = s0; s <= sLast; ++s)
        clLengths[s] = static_cast<std::uint8_t>(in.Read(4));
    // If the range already ran to 21, the run symbols were read with it; otherwise their six
    // lengths follow separately.
    if (sLast != 21)
        for (int s = 16; s <= 21; ++s)
            clLengths[s] = static_cast<std::uint8_t>(in.Read(4));
    HuffmanDecoder<kLengthSymbols, 7> clCode;
    if (in.Overrun() || !clCode.Build(clLengths))
        return fail;

    // Lengths of the main code.
    std::uint8_t lengths[kMainSymbols] = {};
    int pos = 0;
    // No length has been seen yet, so a repeat symbol in first place is refused below.
    int prev = -1;
    while (pos < kMainSymbols) {
        int sym = clCode.Decode(in);
        std::uint32_t zeros = 0, repeats = 0;
        if (sym < 0)
            return fail;
        if (sym <= 15) {
            lengths[pos++] = static_cast<std::uint8_t>(sym);
            prev = sym;
            continue;
        }
        switch (sym) {
        case 16:
            zeros = 2;
            break;
        case 17:
            zeros = 3;
            break;
        case 18: {
            std::uint32_t n = in.Read(3);
            if (n < 7) {
                zeros = 4 + n;
            } else {
                zeros = 11;
                std::uint32_t g;
                do {
                    g = in.Read(7);
                    // The size test ends the chain as soon as the run is too long for the table,
                    // and the exact check against the remaining space follows below.
                    zeros += g;
                } while (g == 127 && zeros <= kMainSymbols && !in.Overrun());
            }
            break;
        }
        case 19:
            repeats = 2;
            break;
        case 20:
            repeats = 3;
            break;
        default: { // 21
            std::uint32_t g = in.Read(3);
            repeats = 4 + g;
            while (g == 7 && repeats <= kMainSymbols && !in.Overrun()) {
                g = in.Read(3);
                repeats += g;
            }
            break;
        }
        }
        if (in.Overrun())
            return fail;
        if (zeros) {
            if (zeros > std::uint32_t(kMainSymbols - pos))
                return fail;
            pos += static_cast<int>(zeros); // already zero
            prev = 0;
        } else {
            if (prev < 0 || repeats > std::uint32_t(kMainSymbols - pos))
                return fail;
            std::fill(lengths + pos, lengths + pos + repeats, static_cast<std::uint8_t>(prev));
            pos += static_cast<int>(repeats);
        }
    }
    HuffmanDecoder<kMainSymbols, 9> mainCode;
    if (in.Overrun() || !mainCode.Build(lengths))
        return fail;

    // Tokens.
    std::uint32_t limit =
        destinationCapacity > kOutputReserve ? destinationCapacity - kOutputReserve : 0;
    std::uint32_t out = 0;
    for (;;) {
        int sym = mainCode.Decode(in);
        if (sym < 0)
            return fail;
        if (sym < 256) {
            if (out + 1 > limit)
                return fail;
            dst[out++] = static_cast<std::uint8_t>(sym);
            if (sink)
                sink->Literal(static_cast<std::uint8_t>(sym));
        } else if (sym == kEndSymbol) {
            break;
        } else {
            std::uint32_t length, distance;
            int c = sym - 256;
            // Reverses MatchSymbol: symbol 299 gives c = 43, so the length is 3 + 43 % 3 = 4 and
            // the class 43 / 3 = 14.
            if (c < 63) {
                length = 3 + c % 3;
                int k = c / 3;
                distance = kDistBase[k] + in.Read(kDistExtra[k]);
            } else if (c < 78) {
                length = static_cast<std::uint32_t>(c - 57);
                distance = ReadLongDistance(in);
            } else {
                // For long matches the distance precedes the length fields. A length of 300 then
                // reads 15, 255 and 9: 21 + 15 + 255 + 9 = 300.
                distance = ReadLongDistance(in);
                std::uint32_t v = in.Read(4);
                length = 21 + v;
                if (v == 15) {
                    v = in.Read(8);
                    length += v;
                    if (v == 255) {
                        v = in.Read(12);
                        length += v;
                        if (v == 4095)
                            length += in.Read(16);
                    }
                }
            }
            // Keeps the copy source within bytes already produced and the copy inside the limit.
            // Since out never passes limit, the subtraction cannot wrap.
            if (distance > out || length > limit - out)
                return fail;
            std::uint8_t* d = dst + out;
            const std::uint8_t* s = d - distance;
            if (distance >= length) {
                std::memcpy(d, s, length);
            } else {
                // Here source and target overlap and the copy must run forward byte by byte,
                // because it reads bytes it has just written: distance 1 and length 5 repeat the
                // last byte five times.
                for (std::uint32_t i = 0; i < length; ++i)
                    d[i] = s[i];
            }
            out += length;
            if (sink)
                sink->Match(length, distance);
        }
        // Checked after every token, since the zeros supplied past the end would otherwise go on
        // decoding as symbols.
        if (in.Overrun())
            return fail;
    }
    // A block that yields no bytes is reported as a failure, as decoded == 0 is the failure mark.
    if (in.Overrun() || out == 0)
        return fail;
    return {out, 2 + 2 * in.WordsUsed()};
}

// Returns the block size, or 0 if the destination cannot hold the token list or the finished
// block. The destination is also the working area, so its contents are lost in either case.
std::uint32_t LzCompress(const void* source, std::uint32_t sourceLength, void* destination,
                         std::uint32_t destinationCapacity, std::uint32_t parameter) {
    const auto* s = static_cast<const std::uint8_t*>(source);
    auto* dst = static_cast<std::uint8_t*>(destination);
    // Positions are kept in 31 bits; the container's pieces are far smaller.
    if (dst == nullptr || destinationCapacity < 63 || (s == nullptr && sourceLength > 0) ||
        sourceLength > 0x7FFFFFFFu)
        return 0;
    // Bits 2 to 4 of the parameter set the search depth, from 2 to 256 candidates; the bits above
    // set how many positions of a match are indexed, from 0 to 15.
    const std::uint32_t chainSteps = 2u << ((parameter >> 2) % 8);
    const std::uint32_t insertCount = ((parameter >> 5) + 1) % 16;
    const std::uint32_t n = sourceLength;

    constexpr std::int32_t kNone = -1;
    std::int32_t head[1024];
    std::int32_t chain[2048];
    std::fill(std::begin(head), std::end(head), kNone);
    std::fill(std::begin(chain), std::end(chain), kNone);
    std::uint32_t counts[kMainSymbols] = {};
    auto insert = [&](std::uint32_t i) {
        // Reads three bytes, so i must be at most n - 3. Different triples can share a slot, which
        // is why candidates are compared byte by byte.
        std::uint32_t h =
            (s[i] + (std::uint32_t(s[i + 1]) << 8) + (std::uint32_t(s[i + 2]) << 2)) & 1023;
        std::int32_t old = head[h];
        chain[i & 2047] = old;
        head[h] = static_cast<std::int32_t>(i);
        return old;
    };

    TokenList tokens(dst, destinationCapacity - kTokenReserve);
    std::uint32_t p = 0;
    // The test for n >= 3 comes first because n - 3 would wrap for shorter input.
    while (n >= 3 && p <= n - 3) {
        // Indexes p and returns the previous holder of its slot, so a position is never offered as
        // its own match.
        std::int32_t q = insert(p);
        std::uint32_t best = 0, bestDist = 0;
        const std::uint32_t most = std::min(n - p, kMaxMatch);
        for (std::uint32_t examined = 0; q != kNone && examined < chainSteps; ++examined) {
            std::uint32_t d = p - static_cast<std::uint32_t>(q);
            if (d > kLzWindow)
                break;
            if (s[q] == s[p] && s[q + 1] == s[p + 1]) {
                std::uint32_t len = MatchLength(s, static_cast<std::uint32_t>(q), p, most);
                // Lengths 3 to 5 are accepted only up to distance 2047, the reach of their
                // symbols. Candidates come nearest first, so requiring a longer match leaves ties
                // with the smaller distance.
                if (len >= 3 && len > best && (len >= 6 || d <= 2047)) {
                    best = len;
                    bestDist = d;
                    if (len == most)
                        break;
                }
            }
            // chain has 2048 slots, so the link of a candidate this far back has been overwritten.
            // The candidate itself may be used, but the walk cannot go on from it.
            if (d >= 2048)
                break;
            q = chain[q & 2047];
        }
        if (best == 0) {
            if (!tokens.Literal(s[p]))
                return 0;
            counts[s[p]]++;
            ++p;
            continue;
        }
        if (!tokens.Match(best, bestDist))
            return 0;
        counts[MatchSymbol(best, bestDist)]++;
        // p is already indexed, hence the cap at best - 1. With a count of 4, a match of length 10
        // at position 100 indexes 106 to 109.
        std::uint32_t k = std::min(insertCount, best - 1);
        for (std::uint32_t i = p + best - k; i < p + best; ++i)
            if (i <= n - 3)
                insert(i);
        p += best;
    }
    // Takes the last bytes that cannot start a three-byte match, or the whole input if it is
    // shorter than three bytes.
    for (; p < n; ++p) {
        if (!tokens.Literal(s[p]))
            return 0;
        counts[s[p]]++;
    }
    // Gives the end symbol a code and guarantees that BuildLengths has at least one used symbol.
    counts[kEndSymbol]++;

    std::uint8_t lengths[kMainSymbols];
    BuildLengths(counts, kMainSymbols, lengths);
    std::vector<LengthItem> items;
    RunLengthCode(lengths, items);
    std::uint32_t clCounts[kLengthSymbols] = {};
    for (const auto& it : items)
        clCounts[it.symbol]++;
    std::uint8_t clLengths[kLengthSymbols];
    BuildLengths(clCounts, kLengthSymbols, clLengths);
    std::uint16_t clCodes[kLengthSymbols], codes[kMainSymbols];
    AssignCodes(clLengths, kLengthSymbols, clCodes);
    AssignCodes(lengths, kMainSymbols, codes);

    // The token list moves to the end of the area; the block grows from the start towards it.
    const std::uint32_t listSize = tokens.Size(), tokenCount = tokens.Count();
    std::uint32_t rd = destinationCapacity - listSize;
    std::memmove(dst + rd, dst, listSize);
    dst[0] = static_cast<std::uint8_t>(kSignature & 0xFF);
    dst[1] = static_cast<std::uint8_t>(kSignature >> 8);
    BitWriter out(dst + 2);
    // The writer starts two bytes into the area, so a position in dst becomes a limit by
    // subtracting 2.
    out.SetLimit(rd - 2);

    // s0 - 1 has to fit in 3 bits, so the search stops at 8. The end symbol has a nonzero length,
    // which puts sLast at s0 or above, as LzDecompress requires.
    std::uint32_t s0 = 8;
    for (std::uint32_t sym = 1; sym <= 7; ++sym)
        if (clLengths[sym]) {
            s0 = sym;
            break;
        }
    std::uint32_t sLast = 0;
    for (std::uint32_t sym = 1; sym <= 15; ++sym)
        if (clLengths[sym])
            sLast = sym;
    out.Put(s0 - 1, 3);
    out.Put(sLast, 5);
    out.Put(clLengths[0], 4);
    for (std::uint32_t sym = s0; sym <= sLast; ++sym)
        out.Put(clLengths[sym], 4);
    // sLast is at most 15 here, so the six run symbols are always sent separately.
    for (int sym = 16; sym <= 21; ++sym)
        out.Put(clLengths[sym], 4);
    for (const auto& it : items) {
        out.Put(clCodes[it.symbol], clLengths[it.symbol]);
        for (int g = 0; g < it.groups; ++g)
            out.Put(it.value[g], g == 0 ? it.groupBits : it.laterBits);
    }

    auto putDistance = [&out](std::uint32_t d) {
        int sel = d <= 32 ? 0 : d <= 160 ? 1 : d <= 672 ? 2 : 3;
        out.Put(static_cast<std::uint32_t>(sel), 2);
        out.Put(d - kLongBase[sel], kLongBits[sel]);
    };
    std::uint8_t flags = 0;
    for (std::uint32_t t = 0; t < tokenCount && !out.Failed(); ++t) {
        // Words written may cover the bytes of tokens already read, never the ones ahead.
        if (t % 8 == 0)
            flags = dst[rd++];
        if (!(flags >> (t % 8) & 1)) {
            std::uint8_t b = dst[rd++];
            // Moves up only after the token's bytes are in local variables, which frees the space
            // they occupied for the words about to be written.
            out.SetLimit(rd - 2);
            out.Put(codes[b], lengths[b]);
        } else {
            std::uint32_t length = dst[rd++] + 3u;
            // A byte of 255 plus 3 is the marker and not a length; the 24-bit length that follows
            // replaces it.
            if (length == 258) {
                length = dst[rd] | dst[rd + 1] << 8 | std::uint32_t(dst[rd + 2]) << 16;
                rd += 3;
            }
            std::uint32_t d = dst[rd] | dst[rd + 1] << 8;
            rd += 2;
            out.SetLimit(rd - 2);
            int sym = MatchSymbol(length, d);
            out.Put(codes[sym], lengths[sym]);
            if (length <= 5) {
                int k = DistanceClass(d);
                out.Put(d - kDistBase[k], kDistExtra[k]);
            } else {
                putDistance(d);
                if (length >= 21) {
                    std::uint32_t v = length - 21;
                    // Each field is capped at its maximum, and only a full field is followed by
                    // the next; a length of 36 therefore writes 15 and then 0.
                    std::uint32_t g = std::min<std::uint32_t>(v, 15);
                    out.Put(g, 4);
                    if (g == 15) {
                        v -= 15;
                        g = std::min<std::uint32_t>(v, 255);
                        out.Put(g, 8);
                        if (g == 255) {
                            v -= 255;
                            g = std::min<std::uint32_t>(v, 4095);
                            out.Put(g, 12);
                            if (g == 4095)
                                out.Put(v - 4095, 16);
                        }
                    }
                }
            }
        }
    }
    out.Put(codes[kEndSymbol], lengths[kEndSymbol]);
    out.Flush();
    // Tested after Flush, as the padded last word may be the one that does not fit.
    if (out.Failed())
        return 0;
    return 2 + out.Size();
}

} // namespace imagestore
