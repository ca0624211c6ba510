#include "imagestore/LzsCoder.h"

#include "imagestore/CoderPool.h"
#include "tests/imagestore/CodecTestData.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace imagestore;
using codectest::Bytes;

namespace {

// Bytes from a string of bits, top bit first, the last byte padded with zeros.
Bytes Bits(const std::string& text) {
    Bytes out;
    int n = 0;
    std::uint32_t acc = 0;
    for (char c : text) {
        if (c != '0' && c != '1')
            continue;
        acc = acc << 1 | (c == '1');
        if (++n == 8) {
            out.push_back(static_cast<std::uint8_t>(acc));
            n = 0;
            acc = 0;
        }
    }
    if (n)
        out.push_back(static_cast<std::uint8_t>(acc << (8 - n)));
    return out;
}

std::string Lit(char c) {
    std::string s = "0";
    for (int i = 7; i >= 0; --i)
        s += ((static_cast<unsigned char>(c) >> i) & 1) ? '1' : '0';
    return s + " ";
}

const char* kEnd = "110000000 ";

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

struct Scratch {
    explicit Scratch(std::uint32_t bytes) : p(new std::uint64_t[(bytes + 7) / 8]) {}
    void* get() { return p.get(); }
    std::unique_ptr<std::uint64_t[]> p;
};

struct Decoder {
    Scratch s{LzsDecompressScratchSize()};
    Decoder() { LzsInitDecompress(s.get()); }
    // One call over the whole source; output, status and consumed bytes.
    std::uint32_t Run(const Bytes& src, std::string& out, std::uint32_t* consumed = nullptr,
                      std::uint32_t cap = 100000) {
        Bytes dst(cap);
        std::uint32_t in = static_cast<std::uint32_t>(src.size()), n = cap;
        std::uint32_t status = LzsDecompress(src.data(), dst.data(), &in, &n, s.get(), 0);
        out.assign(dst.begin(), dst.begin() + n);
        if (consumed)
            *consumed = in;
        return status;
    }
};

Bytes Compress(const Bytes& in, void* scratch, std::uint32_t cap) {
    Bytes out(cap);
    std::uint32_t n = static_cast<std::uint32_t>(in.size()), m = cap;
    std::uint32_t status = LzsCompress(in.data(), out.data(), &n, &m, scratch, 0);
    if (status & kLzsFailed)
        return {};
    out.resize(m);
    return out;
}

} // namespace

TEST(LzsCoder, HandBuiltBitStringsDecode) {
    struct Case {
        std::string bits;
        std::string want;
    } cases[] = {
        // Literals and a 7-bit offset with the shortest length code.
        {Lit('A') + Lit('B') + "1 1 0000010 00 " + kEnd, "ABAB"},
        // Every length code: 3 (01), 4 (10), 5 (1100), 6 (1101), 7 (1110).
        {Lit('a') + "11 0000001 01 " + "11 0000001 10 " + "11 0000001 1100 " + "11 0000001 1101 " +
             "11 0000001 1110 " + kEnd,
         std::string(1 + 3 + 4 + 5 + 6 + 7, 'a')},
        // Length nibbles: 8 + 15 + 3 = 26, and 8 + 15 + 0 = 23.
        {Lit('z') + "11 0000001 1111 1111 0011 " + "11 0000001 1111 1111 0000 " + kEnd,
         std::string(1 + 26 + 23, 'z')},
        // An 11-bit offset: 130 back from the end of 192 x's and "yz"; the x's come from a
        // length of 8 + 12 * 15 + 3 = 191.
        {Lit('x') + "11 0000001 1111 " + Repeat("1111 ", 12) + "0011 " + Lit('y') + Lit('z') +
             "10 00010000010 01 " + kEnd,
         std::string(192, 'x') + "yz" + "xxx"},
    };
    for (const auto& c : cases) {
        Decoder d;
        std::string out;
        Bytes src = Bits(c.bits);
        std::uint32_t consumed = 0;
        EXPECT_EQ(d.Run(src, out, &consumed), kLzsEndMarker) << c.want;
        EXPECT_EQ(out, c.want);
        EXPECT_EQ(consumed, src.size());
    }
}

TEST(LzsCoder, BadStreamsAreRefused) {
    struct Case {
        const char* what;
        std::string bits;
    } cases[] = {
        {"offset before the data", Lit('A') + "11 0000010 00 " + kEnd},
        {"offset with no data", std::string("11 0000001 00 ") + kEnd},
        {"11-bit offset 0", Lit('A') + "10 00000000000 00 " + kEnd},
    };
    for (const auto& c : cases) {
        Decoder d;
        std::string out;
        EXPECT_EQ(d.Run(Bits(c.bits), out) & kLzsDataError, kLzsDataError) << c.what;
    }
    // A stream that ends without its marker reports the source used up.
    Decoder d;
    std::string out;
    EXPECT_EQ(d.Run(Bits(Lit('A') + Lit('B')), out), kLzsSourceExhausted);
    EXPECT_EQ(out, "AB");
    std::uint32_t zero = 0;
    EXPECT_EQ(LzsDecompress(nullptr, nullptr, &zero, &zero, nullptr, 0), kLzsCallError);
    // A saved state (as index files keep them) whose history position lies outside the history.
    std::vector<std::uint8_t> state(LzsDecompressScratchSize());
    LzsInitDecompress(state.data());
    const std::uint32_t beyond = 0x7FFFFFF0;
    std::memcpy(state.data() + 32, &beyond, 4); // after total, acc, bits, phase and three counts
    std::uint8_t in[2] = {0x20, 0x80}, outBytes[4];
    std::uint32_t inCount = 2, outCount = 4;
    EXPECT_EQ(LzsDecompress(in, outBytes, &inCount, &outCount, state.data(), 0), kLzsCallError);
}

TEST(LzsCoder, EncoderOutputIsExact) {
    Scratch s(LzsCompressScratchSize());
    LzsInitCompress(s.get());
    Bytes tenA(10, 'A');
    EXPECT_EQ(Compress(tenA, s.get(), 100), Bits(Lit('A') + "11 0000001 1111 0001 " + kEnd));

    // The history runs on from one call to the next until initialised again.
    LzsInitCompress(s.get());
    std::string hw = "hello world ";
    Bytes first(hw.begin(), hw.end());
    Bytes a = Compress(first, s.get(), 100);
    Bytes b = Compress(first, s.get(), 100);
    EXPECT_EQ(b, Bits(std::string("11 0001100 1111 0100 ") + kEnd));
    LzsInitCompress(s.get());
    EXPECT_EQ(Compress(first, s.get(), 100), a);

    // The decoder stops at each marker and keeps its history for the next call.
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    Decoder d;
    std::string out;
    std::uint32_t used = 0;
    EXPECT_EQ(d.Run(both, out, &used), kLzsEndMarker);
    EXPECT_EQ(out, hw);
    EXPECT_EQ(used, a.size());
    EXPECT_EQ(d.Run(Bytes(both.begin() + used, both.end()), out), kLzsEndMarker);
    EXPECT_EQ(out, hw);

    // Output that does not fit is an error, not a short stream.
    LzsInitCompress(s.get());
    Bytes noise = codectest::Random(5000, 2);
    std::uint32_t n = 5000, m = 4000;
    Bytes dst(4000);
    EXPECT_EQ(LzsCompress(noise.data(), dst.data(), &n, &m, s.get(), 0) & kLzsDataError,
              kLzsDataError);
}

TEST(LzsCoder, RoundTripsInAnySlices) {
    Scratch cs(LzsCompressScratchSize());
    for (const auto& sample : codectest::Samples(150000)) {
        LzsInitCompress(cs.get());
        Bytes coded = Compress(sample.data, cs.get(), 200000);
        ASSERT_FALSE(coded.empty()) << sample.name;
        if (sample.name == "text" || sample.name == "zeros") {
            EXPECT_LT(coded.size(), sample.data.size() / 2) << sample.name;
        }

        // Source and destination handed over a few bytes at a time.
        Decoder d;
        Bytes out;
        std::size_t in = 0;
        std::uint32_t status = 0;
        for (unsigned step = 0; !(status & (kLzsEndMarker | kLzsFailed)); ++step) {
            std::uint32_t srcN =
                static_cast<std::uint32_t>(std::min<std::size_t>(1 + step % 3, coded.size() - in));
            std::uint32_t dstN = 1 + step % 7;
            std::uint8_t buf[8];
            status = LzsDecompress(coded.data() + in, buf, &srcN, &dstN, d.s.get(), 0);
            in += srcN;
            out.insert(out.end(), buf, buf + dstN);
            ASSERT_LT(step, 4 * sample.data.size() + 1000u) << "no progress";
        }
        EXPECT_EQ(status, kLzsEndMarker) << sample.name;
        EXPECT_EQ(in, coded.size());
        EXPECT_EQ(out, sample.data) << sample.name;
    }
}

// Calls matched on several threads give the bytes that one thread gives, call after call on
// one history: lengths of one chunk and a byte, last chunks shorter than the history, output
// that does not fit (stopping in the middle of a call), and every kind of data.
TEST(LzsCoder, ThreadedCallsGiveTheSameBytes) {
    CoderPool pool(4);
    LzsHelpers helpers(pool);
    Scratch one(LzsCompressScratchSize()), many(LzsCompressScratchSize());
    for (const auto& sample : codectest::Samples(400000)) {
        LzsInitCompress(one.get());
        LzsInitCompress(many.get());
        std::size_t at = 0;
        const std::uint32_t lengths[] = {16385, 33000, 5000, 40000, 32768 + 100, 70000, 16384 * 3};
        for (std::uint32_t length : lengths) {
            // Every fourth call gets too little room for random data.
            for (std::uint32_t cap : {length + length / 8 + 64, length / 3}) {
                if (at + length > sample.data.size())
                    at = 0;
                SCOPED_TRACE(testing::Message() << sample.name << " " << length << " " << cap);
                Bytes a(cap), b(cap);
                std::uint32_t inA = length, outA = cap, inB = length, outB = cap;
                const std::uint32_t statusA =
                    LzsCompress(sample.data.data() + at, a.data(), &inA, &outA, one.get(), 0);
                const std::uint32_t statusB = LzsCompress(sample.data.data() + at, b.data(), &inB,
                                                          &outB, many.get(), 0, &helpers);
                ASSERT_EQ(statusA, statusB);
                ASSERT_EQ(outA, outB);
                ASSERT_EQ(a, b);
                at += length;
            }
        }
    }
}
