/*
 * Checks the LZ block decoder against blocks assembled bit by bit, then checks the encoder by
 * decoding its output and comparing the recorded tokens with a plain second implementation of the
 * parse. Hand-made blocks go from code lengths through canonical codes into a bit list, which is
 * packed into words and given to the decoder. The encoder tests take the opposite path and watch
 * the decoder through a token sink. Only the hand-made blocks can break a single rule at a time,
 * so the rejection cases are built from them. A returned size or decoded count of 0 means failure
 * throughout.
 */
#include "imagestore/LzCoder.h"

#include "tests/imagestore/CodecTestData.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <vector>

using namespace imagestore;
using codectest::Bytes;

namespace {

// Blocks written by hand from the format: 16-bit little-endian words, top bit first.
class Words {
public:
    // Collects single bits, highest bit of the value first, so fields of any width can follow each
    // other without regard to word borders. Put(5, 3) appends 1, 0, 1.
    void Put(std::uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i)
            bits_.push_back((value >> i) & 1);
    }
    Bytes Block() const {
        // The two signature bytes stand before the bit stream and are not part of its words.
        Bytes b = {0x81, 0x00};
        for (std::size_t i = 0; i < bits_.size(); i += 16) {
            std::uint32_t w = 0;
            // The last word is filled up with zero bits. The bits 1, 0, 1 alone give the word
            // 0xA000, stored as the bytes 00 A0.
            for (std::size_t k = 0; k < 16; ++k)
                w = w << 1 | (i + k < bits_.size() ? bits_[i + k] : 0);
            b.push_back(static_cast<std::uint8_t>(w & 0xFF));
            b.push_back(static_cast<std::uint8_t>(w >> 8));
        }
        return b;
    }

private:
    std::vector<int> bits_;
};

// Canonical code from lengths: symbol -> (code, length).
std::map<int, std::pair<std::uint32_t, int>> Canonical(const std::map<int, int>& lengths) {
    std::map<int, std::pair<std::uint32_t, int>> codes;
    std::uint32_t code = 0;
    // Codes of one length are handed out in rising symbol order, which the sorted map provides,
    // and the shift opens the next length. Lengths {0: 1, 2: 2, 18: 2} give 0 for symbol 0, then
    // 10 for symbol 2 and 11 for symbol 18.
    for (int len = 1; len <= 15; ++len) {
        for (const auto& [sym, l] : lengths)
            if (l == len)
                codes[sym] = {code++, len};
        code <<= 1;
    }
    return codes;
}

// Builds one block in stream order: fill cl and main, call Start, write the 336 lengths, then the
// symbols. Start must come before Cl and Sym because it fills the code maps they look up. The
// lengths need not form a complete code, so broken blocks can be made too.
struct HandBlock {
    std::map<int, int> cl;   // code-length code lengths
    std::map<int, int> main; // main code lengths
    Words w;
    std::map<int, std::pair<std::uint32_t, int>> clCodes, mainCodes;

    // Header and the 336 lengths, each written as its own value.
    void Start() {
        clCodes = Canonical(cl);
        mainCodes = Canonical(main);
        // The header names the first and last used length so that the unused ones around them can
        // be left out. With lengths 0 and 2 in use both are 2, and only one entry is written
        // between them. With no nonzero length in use they stay 8 and 0 and the range loop writes
        // nothing.
        int s0 = 8, sLast = 0;
        for (int s = 7; s >= 1; --s)
            if (cl.count(s))
                s0 = s;
        for (int s = 1; s <= 15; ++s)
            if (cl.count(s))
                sLast = s;
        w.Put(s0 - 1, 3);
        w.Put(sLast, 5);
        w.Put(Len(cl, 0), 4);
        for (int s = s0; s <= sLast; ++s)
            w.Put(Len(cl, s), 4);
        for (int s = 16; s <= 21; ++s)
            w.Put(Len(cl, s), 4);
    }
    void PlainLengths() {
        // Each length that occurs in main, and 0 for the unused symbols, needs a code in cl;
        // otherwise the map lookup throws.
        for (int s = 0; s < 336; ++s)
            Cl(Len(main, s));
    }
    void Cl(int sym) { w.Put(clCodes.at(sym).first, clCodes.at(sym).second); }
    void Sym(int sym) { w.Put(mainCodes.at(sym).first, mainCodes.at(sym).second); }
    static int Len(const std::map<int, int>& m, int s) { return m.count(s) ? m.at(s) : 0; }
};

struct Token {
    // Zero can mark a literal because a match is never that short.
    std::uint32_t length; // 0: literal
    std::uint32_t value;  // literal byte or distance
    bool operator==(const Token&) const = default;
};

// Keeps the tokens in the order in which the decoder reports them, so that the parse itself can be
// compared and not just the bytes it produces.
class Recorder final : public LzTokenSink {
public:
    void Literal(std::uint8_t v) override { tokens.push_back({0, v}); }
    void Match(std::uint32_t length, std::uint32_t distance) override {
        tokens.push_back({length, distance});
    }
    std::vector<Token> tokens;
};

// "A", then a match at distance 1 of length 100 through the long-match symbol.
Bytes RepeatBlock() {
    // The block takes 401 bits: 40 of header, 336 one-bit lengths and 25 of symbols and extra
    // bits. The 26th word therefore holds just the second bit of the end symbol, which the
    // truncation case below relies on.
    HandBlock b;
    b.cl = {{0, 1}, {2, 1}};
    b.main = {{'A', 2}, {'B', 2}, {334, 2}, {335, 2}};
    b.Start();
    b.PlainLengths();
    b.Sym('A');
    b.Sym(334);
    b.w.Put(0, 2);  // long distance, 5 bits
    b.w.Put(0, 5);  // distance 1
    b.w.Put(15, 4); // 21 + 15
    b.w.Put(64, 8); // + 64 = 100
    b.Sym(335);
    return b.w.Block();
}

// The output is cut to the decoded count, so a refused block leaves it empty.
LzDecoded Decode(const Bytes& block, Bytes& out, std::uint32_t capacity = 70000) {
    out.assign(capacity, 0);
    LzDecoded r =
        LzDecompress(block.data(), static_cast<std::uint32_t>(block.size()), out.data(), capacity);
    out.resize(r.decoded);
    return r;
}

} // namespace

TEST(LzCoder, HandBuiltBlocksDecode) {
    Bytes block = RepeatBlock(), out;
    LzDecoded r = Decode(block, out);
    EXPECT_EQ(r.decoded, 101u);
    EXPECT_EQ(r.consumed, block.size());
    EXPECT_EQ(out, Bytes(101, 'A'));

    // Short distance classes with extra bits: "abc", (4, 3), (5, 5 = class 3 + 1).
    HandBlock b;
    // Together the main lengths fill the code space exactly: two codes of length 2 and four of
    // length 3 make 2/4 + 4/8 = 1.
    b.cl = {{0, 1}, {2, 2}, {3, 2}};
    b.main = {{'a', 2}, {'b', 2}, {'c', 3}, {256 + 7, 3}, {256 + 11, 3}, {335, 3}};
    b.Start();
    b.PlainLengths();
    b.Sym('a');
    b.Sym('b');
    b.Sym('c');
    b.Sym(256 + 7);  // length 4, class 2: distance 3
    b.Sym(256 + 11); // length 5, class 3: distance 4 + 1 extra bit
    // The extra bit comes straight after its symbol and raises the distance from 4 to 5. After
    // "abcabca" that copies five bytes from index 2, "cabca", giving 12 bytes in all.
    b.w.Put(1, 1);
    b.Sym(335);
    Bytes second = b.w.Block();
    r = Decode(second, out);
    EXPECT_EQ(std::string(out.begin(), out.end()), "abcabcacabca");

    // Two blocks back to back: the first stops exactly after its end symbol's word.
    Bytes both = block;
    both.insert(both.end(), second.begin(), second.end());
    r = Decode(both, out);
    ASSERT_EQ(r.consumed, block.size());
    // The consumed count is the only link between the two blocks, so one word too many or too few
    // would make the second fail at its signature.
    Bytes rest(both.begin() + r.consumed, both.end());
    EXPECT_EQ(Decode(rest, out).decoded, 12u);
}

TEST(LzCoder, RunLengthCodedLengths) {
    // Zero runs through symbol 18 (n = 7 and 7-bit groups) around the four used symbols; the
    // last group decides whether the run stays inside the 336 lengths.
    auto build = [](std::uint32_t lastGroup) {
        HandBlock b;
        b.cl = {{0, 1}, {2, 2}, {18, 2}};
        b.main = {{'x', 2}, {'y', 2}, {334, 2}, {335, 2}};
        b.Start();
        b.Cl(18);
        b.w.Put(7, 3);
        // Symbol 18 with n = 7 stands for 11 zeros plus the groups that follow. 'x' is 120, so a
        // group of 109 covers symbols 0 to 119.
        b.w.Put('x' - 11, 7); // zeros up to 'x'
        b.Cl(2);
        b.Cl(2);
        b.Cl(18);
        b.w.Put(7, 3);
        // A full group of 127 means that another group follows and is added to it.
        b.w.Put(127, 7);
        b.w.Put(lastGroup, 7);
        b.Cl(2);
        b.Cl(2);
        b.Sym('y');
        b.Sym(335);
        return b.w.Block();
    };
    Bytes out;
    // Between 'y' (121) and 334 lie 212 unused symbols: 11 + 127 + 74.
    EXPECT_EQ(Decode(build(334 - 'y' - 1 - 11 - 127), out).decoded, 1u);
    EXPECT_EQ(out, Bytes{'y'});
    // Three more zeros make 215, and counted from symbol 122 the run ends one past the 336
    // lengths.
    EXPECT_EQ(Decode(build(334 - 'y' - 1 - 11 - 127 + 3), out).decoded, 0u);
}

TEST(LzCoder, InvalidBlocksAreRejected) {
    Bytes out;
    Bytes good = RepeatBlock();
    struct Case {
        const char* what;
        Bytes block;
        std::uint32_t capacity;
    };
    std::vector<Case> cases;

    Bytes badSig = good;
    badSig[0] = 0x80;
    cases.push_back({"signature", badSig, 70000});
    cases.push_back({"signature only", Bytes{0x81, 0x00}, 70000});
    // Dropping the last word cuts the end symbol in half.
    cases.push_back({"truncated", Bytes(good.begin(), good.end() - 2), 70000});
    // The decoder wants 28 bytes of room beyond the data. This capacity is one short of that, and
    // the check after the loop shows that one more byte is enough.
    cases.push_back({"output limit", good, 101 + 27});

    HandBlock incomplete; // three codes of length 2 leave a quarter of the code space
    incomplete.cl = {{0, 1}, {2, 1}};
    incomplete.main = {{'A', 2}, {334, 2}, {335, 2}};
    incomplete.Start();
    incomplete.PlainLengths();
    incomplete.Sym('A');
    incomplete.Sym(335);
    cases.push_back({"incomplete main code", incomplete.w.Block(), 70000});

    HandBlock far; // a match reaching before the block's first byte
    far.cl = {{0, 1}, {2, 1}};
    far.main = {{'A', 2}, {'B', 2}, {334, 2}, {335, 2}};
    far.Start();
    far.PlainLengths();
    far.Sym('A');
    far.Sym(334);
    far.w.Put(0, 2);
    far.w.Put(1, 5); // distance 2
    far.w.Put(0, 4);
    far.Sym(335);
    cases.push_back({"distance", far.w.Block(), 70000});

    Words order; // s0 = 5 above s_last = 3
    // The first field holds s0 less one, so 4 stands for 5.
    order.Put(4, 3);
    order.Put(3, 5);
    order.Put(0, 16);
    cases.push_back({"s0 above s_last", order.Block(), 70000});

    HandBlock repeatFirst; // "previous length" with none before it
    repeatFirst.cl = {{0, 1}, {19, 1}};
    repeatFirst.main = {};
    repeatFirst.Start();
    repeatFirst.Cl(19);
    cases.push_back({"repeat without a length", repeatFirst.w.Block(), 70000});

    for (const auto& c : cases) {
        LzDecoded r = Decode(c.block, out, c.capacity);
        EXPECT_EQ(r.decoded, 0u) << c.what;
    }
    EXPECT_EQ(Decode(good, out, 101 + 28).decoded, 101u);
}

namespace {

// The parse as the format's encoder makes it, written plainly: hash of three bytes, a
// 1024-entry head table, a 2048-entry chain, 16 candidates, 8 positions inserted per match.
std::vector<Token> ReferenceParse(const Bytes& s) {
    std::vector<long> head(1024, -1), chain(2048, -1);
    auto hash = [&](std::size_t i) { return (s[i] + 256 * s[i + 1] + 4 * s[i + 2]) % 1024; };
    auto insert = [&](std::size_t i) {
        // Returns the previous head, so a position never gets itself as a candidate.
        long old = head[hash(i)];
        chain[i % 2048] = old;
        head[hash(i)] = static_cast<long>(i);
        return old;
    };
    std::vector<Token> out;
    std::size_t p = 0, n = s.size();
    while (p + 3 <= n) {
        long q = insert(p);
        std::uint32_t best = 0, bestD = 0;
        for (int k = 0; k < 16 && q >= 0; ++k) {
            std::size_t d = p - static_cast<std::size_t>(q);
            if (d > 2720)
                break;
            // Candidates share the hash, and 4 * s[i + 2] differs modulo 1024 for each byte value.
            // Two equal bytes therefore imply an equal third, and a match has at least three
            // bytes.
            if (s[q] == s[p] && s[q + 1] == s[p + 1]) {
                std::uint32_t len = 0;
                while (p + len < n && s[q + len] == s[p + len])
                    ++len;
                // Only a strictly longer match replaces the best, so the nearest wins among
                // equals. From distance 2048 on, a match needs six bytes to count.
                if (len > best && (len >= 6 || d < 2048)) {
                    best = len;
                    bestD = static_cast<std::uint32_t>(d);
                }
            }
            // At this distance the chain slot of q has been taken over by a newer position, so the
            // walk cannot go on from it.
            if (d >= 2048)
                break;
            q = chain[q % 2048];
        }
        if (best == 0) {
            out.push_back({0, s[p]});
            ++p;
            continue;
        }
        out.push_back({best, bestD});
        // Inserts the last positions of the match, at most eight: for length 100 these are p + 92
        // to p + 99. The best - 1 limit leaves out p, which is already in the chain and would
        // otherwise link to itself.
        for (std::size_t i = p + best - std::min<std::uint32_t>(8, best - 1); i < p + best; ++i)
            if (i + 3 <= n)
                insert(i);
        p += best;
    }
    // A hash needs three bytes, so the last one or two are literals unless a match has covered
    // them.
    for (; p < n; ++p)
        out.push_back({0, s[p]});
    return out;
}

} // namespace

TEST(LzCoder, EncoderParseFollowsTheRules) {
    Bytes area(kLzMaxPiece + kLzSlack);
    std::size_t far = 0;
    for (const auto& sample : codectest::Samples(kLzMaxPiece)) {
        if (sample.name == "random")
            continue; // codes bigger than it is; parse checked on the mixed sample
        std::uint32_t size = LzCompress(sample.data.data(), kLzMaxPiece, area.data(),
                                        static_cast<std::uint32_t>(area.size()), kLzParameter);
        ASSERT_GT(size, 0u) << sample.name;
        ASSERT_EQ(size % 2, 0u);
        Recorder rec;
        Bytes out(kLzMaxPiece + 28);
        LzDecoded r = LzDecompress(area.data(), size, out.data(),
                                   static_cast<std::uint32_t>(out.size()), &rec);
        ASSERT_EQ(r.decoded, kLzMaxPiece) << sample.name;
        EXPECT_EQ(r.consumed, size);
        out.resize(r.decoded);
        EXPECT_EQ(out, sample.data) << sample.name;
        EXPECT_EQ(rec.tokens, ReferenceParse(sample.data)) << sample.name;
        for (const auto& t : rec.tokens) {
            EXPECT_LE(t.length == 0 ? 0 : t.value, kLzWindow);
            if (t.length != 0 && t.value >= 2048) {
                EXPECT_GE(t.length, 6u);
                ++far;
            }
        }
    }
    EXPECT_GT(far, 0u); // the samples do reach past 2047
}

TEST(LzCoder, RepeatedByteIsOneLiteralAndOneMatch) {
    for (std::uint32_t n : {4096u, 30000u, kLzMaxPiece}) {
        Bytes piece(n, 'Z'), area(n + kLzSlack), out(n + 28);
        std::uint32_t size =
            LzCompress(piece.data(), n, area.data(), static_cast<std::uint32_t>(area.size()), 0xEC);
        ASSERT_GT(size, 0u);
        Recorder rec;
        ASSERT_EQ(LzDecompress(area.data(), size, out.data(), n + 28, &rec).decoded, n);
        // The first byte has no candidate. The second finds it at distance 1, and the overlapping
        // copy runs to the end of the piece.
        EXPECT_EQ(rec.tokens, (std::vector<Token>{{0, 'Z'}, {n - 1, 1}}));
    }
}

TEST(LzCoder, RoundTripsAndFailures) {
    Bytes area(70000), out(70000);
    // Small and odd sizes, skewed statistics that need the 15-bit limit, noise.
    std::vector<Bytes> inputs = {Bytes{}, Bytes{'q'}, Bytes{1, 2}, Bytes{9, 9, 9}};
    Bytes skewed;
    std::uint32_t fib[24] = {1, 1};
    for (int i = 2; i < 24; ++i)
        fib[i] = fib[i - 1] + fib[i - 2];
    for (int sym = 0; sym < 24; ++sym)
        for (std::uint32_t k = 0; k < fib[sym] && skewed.size() < 50000; ++k)
            skewed.push_back(static_cast<std::uint8_t>(sym * 7 + (k % 3) * 101));
    inputs.push_back(skewed);
    inputs.push_back(codectest::Random(20000, 6));
    for (const auto& in : inputs) {
        std::uint32_t size = LzCompress(in.data(), static_cast<std::uint32_t>(in.size()),
                                        area.data(), 70000, kLzParameter);
        ASSERT_GT(size, 0u) << in.size();
        LzDecoded r = LzDecompress(area.data(), size, out.data(), 70000);
        if (in.empty()) {
            EXPECT_EQ(r.decoded, 0u); // a block without data is no block
            continue;
        }
        ASSERT_EQ(r.decoded, in.size());
        EXPECT_EQ(0, std::memcmp(out.data(), in.data(), in.size()));
    }
    Bytes text = codectest::Text(20000);
    EXPECT_EQ(LzCompress(text.data(), 20000, area.data(), 62, kLzParameter), 0u);
    // Too little room for the token list or the block: failure, never a partial block.
    EXPECT_EQ(LzCompress(inputs.back().data(), 20000, area.data(), 15000, kLzParameter), 0u);
    std::uint32_t full = LzCompress(text.data(), 20000, area.data(), 70000, kLzParameter);
    // Room for exactly the finished block is still refused, so callers have to offer more than the
    // size they expect back.
    EXPECT_EQ(LzCompress(text.data(), 20000, area.data(), full, kLzParameter), 0u);
}
