#include "imagestore/FrameCodec.h"

#include "imagestore/CoderPool.h"
#include "imagestore/Crc32.h"
#include "imagestore/LzCoder.h"
#include "tests/imagestore/CodecTestData.h"
#include "tests/support/TestEnv.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

using namespace imagestore;
using codectest::Bytes;

namespace {

constexpr std::uint32_t kCapacity = 131072 - 96; // payload of a plain frame
constexpr std::uint32_t kModes[] = {kModeStored, kModeLzs, kModeLz, kModeDeflate1, kModeDeflate5};

struct Frame {
    Bytes payload;
    std::uint32_t logical = 0;
    std::uint32_t codedEnd = 0;
};

// Cuts data into frames the way the container does: write until the encoder takes no more.
std::vector<Frame> Encode(std::uint32_t mode, const Bytes& data, std::uint32_t capacity,
                          unsigned chunkSeed) {
    CodecRef<FrameEncoder> enc(MakeEncoderForMode(mode, capacity));
    EXPECT_TRUE(enc);
    std::mt19937 rng(chunkSeed);
    std::vector<Frame> frames;
    std::size_t at = 0;
    while (at < data.size()) {
        Frame f;
        f.payload.assign(capacity, 0xCC);
        enc->Begin(f.payload.data(), capacity);
        for (;;) {
            // Chunks of every size, from single bytes to more than a frame.
            std::uint32_t want = static_cast<std::uint32_t>(std::min<std::size_t>(
                data.size() - at, 1 + rng() % (chunkSeed % 2 ? 300000 : 9000)));
            if (want == 0)
                break;
            std::uint32_t took = enc->Write(data.data() + at, want);
            at += took;
            if (took < want)
                break;
        }
        f.logical = enc->BytesIn();
        f.codedEnd = enc->Finish();
        EXPECT_GT(f.logical, 0u);
        frames.push_back(std::move(f));
    }
    return frames;
}

bool UsesCompressor(std::uint32_t mode) {
    return mode != kModeStored;
}

// Reads each frame forwards in uneven pieces, backwards, whole, and without a buffer.
void ExpectDecodes(std::uint32_t mode, const std::vector<Frame>& frames, const Bytes& data,
                   std::uint32_t capacity) {
    CodecRef<FrameDecoder> dec(MakeDecoderForMode(mode, capacity));
    ASSERT_TRUE(dec);
    std::size_t base = 0;
    std::mt19937 rng(5);
    for (std::size_t fi = 0; fi < frames.size(); ++fi) {
        const Frame& f = frames[fi];
        ASSERT_LE(base + f.logical, data.size());
        const std::uint8_t* want = data.data() + base;
        dec->Begin(f.payload.data(), capacity, f.logical, f.codedEnd);

        Bytes got(f.logical + 100, 0);
        ASSERT_EQ(dec->Read(0, got.data(), f.logical + 100), f.logical) << "frame " << fi;
        ASSERT_EQ(0, std::memcmp(got.data(), want, f.logical)) << "frame " << fi;

        std::fill(got.begin(), got.end(), 0);
        for (std::uint32_t off = 0; off < f.logical;) {
            std::uint32_t n = std::min<std::uint32_t>(1 + rng() % 20000, f.logical - off);
            ASSERT_EQ(dec->Read(off, got.data() + off, n), n);
            off += n;
        }
        ASSERT_EQ(0, std::memcmp(got.data(), want, f.logical));

        std::fill(got.begin(), got.end(), 0);
        for (std::uint32_t end = f.logical; end > 0;) {
            std::uint32_t n = std::min<std::uint32_t>(1 + rng() % 7000, end);
            ASSERT_EQ(dec->Read(end - n, got.data() + end - n, n), n);
            end -= n;
        }
        ASSERT_EQ(0, std::memcmp(got.data(), want, f.logical));

        EXPECT_EQ(dec->Read(0, nullptr, f.logical), f.logical);
        EXPECT_EQ(dec->Read(f.logical, got.data(), 10), 0u);
        base += f.logical;
    }
    EXPECT_EQ(base, data.size());
}

} // namespace

TEST(FrameCodec, EveryModeRoundTripsRealData) {
    for (const auto& sample : codectest::Samples(400000)) {
        for (std::uint32_t mode : kModes) {
            for (unsigned seed : {1u, 2u}) {
                SCOPED_TRACE(sample.name + " mode " + std::to_string(mode) + " seed " +
                             std::to_string(seed));
                auto frames = Encode(mode, sample.data, kCapacity, seed);
                ExpectDecodes(mode, frames, sample.data, kCapacity);
                if (sample.name == "zeros" && UsesCompressor(mode)) {
                    EXPECT_EQ(frames.size(), 1u); // zeros always compress
                }
                if (sample.name == "text" && UsesCompressor(mode)) {
                    EXPECT_LE(frames.size(), 2u); // text compresses more than 2:1
                }
                if (mode == kModeStored) {
                    for (const auto& f : frames)
                        EXPECT_EQ(f.codedEnd, 0u);
                }
            }
        }
    }
}

TEST(FrameCodec, IncompressibleDataIsStored) {
    Bytes noise = codectest::Random(kCapacity, 3);
    for (std::uint32_t mode : {kModeLzs, kModeLz}) {
        auto frames = Encode(mode, noise, kCapacity, 2);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].codedEnd, 0u); // the coder gave up at its first piece
        EXPECT_EQ(0, std::memcmp(frames[0].payload.data(), noise.data(), kCapacity));
        ExpectDecodes(mode, frames, noise, kCapacity);
    }
}

TEST(FrameCodec, CodingStopsWhereItStopsPaying) {
    // Text, then noise: the frame is coded up to the noise and stores the rest.
    Bytes data = codectest::Text(60000);
    Bytes noise = codectest::Random(200000, 4);
    data.insert(data.end(), noise.begin(), noise.end());
    for (std::uint32_t mode : {kModeLzs, kModeLz, kModeDeflate1, kModeDeflate5}) {
        SCOPED_TRACE(mode);
        auto frames = Encode(mode, data, kCapacity, 2);
        ASSERT_GE(frames.size(), 2u);
        EXPECT_NE(frames[0].codedEnd, 0u);
        EXPECT_NE(frames[0].codedEnd, kAllCoded);
        EXPECT_GT(frames[0].logical, 60000u);
        ExpectDecodes(mode, frames, data, kCapacity);
    }
}

TEST(FrameCodec, ShortFramesAreStored) {
    Bytes text = codectest::Text(4095);
    for (std::uint32_t mode : {kModeLzs, kModeLz}) {
        CodecRef<FrameEncoder> enc(MakeEncoderForMode(mode, kCapacity));
        Bytes payload(kCapacity, 0xCC);
        enc->Begin(payload.data(), kCapacity);
        ASSERT_EQ(enc->Write(text.data(), 4095), 4095u);
        EXPECT_EQ(enc->BytesIn(), 4095u);
        EXPECT_EQ(enc->Finish(), 0u);
        EXPECT_EQ(0, std::memcmp(payload.data(), text.data(), 4095));
        EXPECT_TRUE(
            std::all_of(payload.begin() + 4095, payload.end(), [](auto b) { return b == 0; }));
        // 4096 bytes make a piece that is coded.
        enc->Begin(payload.data(), kCapacity);
        Bytes more = codectest::Text(4096);
        enc->Write(more.data(), 4096);
        EXPECT_EQ(enc->Finish(), kAllCoded);
    }
}

TEST(FrameCodec, DeflateRoomRule) {
    Bytes text = codectest::Text(5000);
    for (std::uint32_t cap : {1023u, 1024u, 3000u}) {
        CodecRef<FrameEncoder> enc(MakeDeflateEncoder(cap, 5));
        Bytes payload(cap, 0xCC);
        enc->Begin(payload.data(), cap);
        std::uint32_t took = enc->Write(text.data(), 5000);
        std::uint32_t end = enc->Finish();
        if (cap < 1024) {
            EXPECT_EQ(end, 0u); // too little room for the coder: stored from the start
            EXPECT_EQ(took, cap);
        } else {
            EXPECT_GT(end, 0u);
            EXPECT_NE(end, kAllCoded); // deflate frames always give their end
        }
        CodecRef<FrameDecoder> dec(MakeInflateDecoder(cap));
        dec->Begin(payload.data(), cap, took, end);
        Bytes got(took);
        ASSERT_EQ(dec->Read(0, got.data(), took), took);
        EXPECT_EQ(0, std::memcmp(got.data(), text.data(), took));
    }
    // With at least 1024 bytes of room the frame never switches: noise fills it through the
    // coder until the room falls below 1024.
    Bytes noise = codectest::Random(kCapacity, 9);
    auto frames = Encode(kModeDeflate1, noise, kCapacity, 2);
    EXPECT_GT(frames[0].codedEnd, kCapacity - 1024 - 1100);
    EXPECT_LE(frames[0].codedEnd, kCapacity);
}

TEST(FrameCodec, NullWritesAndReads) {
    for (std::uint32_t mode : kModes) {
        CodecRef<FrameEncoder> enc(MakeEncoderForMode(mode, kCapacity));
        Bytes payload(kCapacity, 0xCC);
        enc->Begin(payload.data(), kCapacity);
        EXPECT_EQ(enc->Write(nullptr, 70000), 70000u);
        std::uint32_t end = enc->Finish();
        CodecRef<FrameDecoder> dec(MakeDecoderForMode(mode, kCapacity));
        dec->Begin(payload.data(), kCapacity, 70000, end);
        Bytes got(70000, 1);
        ASSERT_EQ(dec->Read(0, got.data(), 70000), 70000u);
        EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](auto b) { return b == 0; }));
    }
    EXPECT_EQ(MakeEncoderForMode(1, kCapacity), nullptr);
    EXPECT_EQ(MakeDecoderForMode(6, kCapacity), nullptr);
}

TEST(FrameCodec, DamagedFramesNeverReadOutside) {
    // Counts that claim more than the payload holds, and coder output that is noise.
    Bytes payload = codectest::Random(5000, 8);
    payload[0] = 0x81;
    payload[1] = 0x00; // a plausible block signature
    for (std::uint32_t mode : kModes) {
        CodecRef<FrameDecoder> dec(MakeDecoderForMode(mode, 5000));
        for (std::uint32_t coded : {0u, 100u, 4999u, 5000u, 70000u, kAllCoded}) {
            dec->Begin(payload.data(), 5000, 0xFFFFFFF0u, coded);
            Bytes got(300000);
            std::uint32_t n = dec->Read(0, got.data(), static_cast<std::uint32_t>(got.size()));
            EXPECT_LE(n, got.size());
            dec->Read(0xFFFFFF00u, got.data(), 1000);
            dec->Read(10, nullptr, 0xFFFFFFFFu);
        }
    }
}

TEST(FrameCodec, DamagedFramesReadTheSameEveryTime) {
    // The second block is cut short: it decodes part of its bytes into the staging buffer and
    // then fails. What the first block gave must still read the same afterwards.
    Bytes text = codectest::Text(120000);
    auto frames = Encode(kModeLz, text, kCapacity, 1);
    Frame f = frames[0];
    Bytes scratch(70000);
    LzDecoded first = LzDecompress(f.payload.data(), kCapacity, scratch.data(), 70000);
    ASSERT_EQ(first.decoded, kLzMaxPiece);
    CodecRef<FrameDecoder> dec(MakeLzDecoder(kCapacity));
    dec->Begin(f.payload.data(), kCapacity, f.logical, first.consumed + 2000);
    Bytes part(20000);
    std::uint32_t got = 0;
    while (std::uint32_t n = dec->Read(got, part.data(), 20000))
        got += n; // small reads, so that the blocks go through the staging buffer
    ASSERT_EQ(got, kLzMaxPiece);
    for (std::uint32_t end = kLzMaxPiece; end > 0;) {
        std::uint32_t n = std::min<std::uint32_t>(997, end);
        Bytes again(n);
        ASSERT_EQ(dec->Read(end - n, again.data(), n), n);
        ASSERT_EQ(0, std::memcmp(again.data(), text.data() + end - n, n)) << end;
        end -= n;
    }
}

TEST(FrameCodec, DeflateFramesInflateWithPython) {
    // Every frame's coded part goes to Python's inflater in one run (files in, files out).
    std::string dir = jttest::MakeTempDir("deflate");
    Bytes data = codectest::Samples(300000)[4].data; // mixed
    std::vector<std::vector<Frame>> modes;
    std::vector<std::string> args;
    for (std::uint32_t mode : {kModeDeflate1, kModeDeflate5}) {
        modes.push_back(Encode(mode, data, kCapacity, 1));
        for (std::size_t i = 0; i < modes.back().size(); ++i) {
            const Frame& f = modes.back()[i];
            std::string name = dir + "/" + std::to_string(mode) + "_" + std::to_string(i);
            codectest::WriteFile(name + ".z",
                                 Bytes(f.payload.begin(), f.payload.begin() + f.codedEnd));
            args.push_back(name + ".z");
            args.push_back(name + ".out");
        }
    }
    ASSERT_EQ(0, codectest::RunPython("import sys, zlib\n"
                                      "for i in range(1, len(sys.argv), 2):\n"
                                      "    d = zlib.decompressobj()\n"
                                      "    out = d.decompress(open(sys.argv[i], 'rb').read())\n"
                                      "    open(sys.argv[i + 1], 'wb').write(out)\n",
                                      args));
    std::size_t k = 1;
    for (const auto& frames : modes) {
        std::size_t base = 0;
        for (const Frame& f : frames) {
            Bytes inflated = codectest::ReadFile(args[k]);
            k += 2;
            // The inflated bytes and the stored tail after them make the frame's content.
            ASSERT_LE(inflated.size(), f.logical);
            Bytes whole = inflated;
            whole.insert(whole.end(), f.payload.begin() + f.codedEnd,
                         f.payload.begin() + f.codedEnd + (f.logical - inflated.size()));
            ASSERT_TRUE(std::equal(whole.begin(), whole.end(), data.begin() + base)) << args[k - 3];
            base += f.logical;
        }
        EXPECT_EQ(base, data.size());
    }
}

TEST(FrameCodec, PythonSyncFlushedStreamsDecode) {
    std::string dir = jttest::MakeTempDir("pyflush");
    Bytes data = codectest::Samples(100000)[4].data;
    codectest::WriteFile(dir + "/data", data);
    // Streams of three levels, each flushed after every 7000 bytes and never finished.
    ASSERT_EQ(0, codectest::RunPython(
                     "import sys, zlib\n"
                     "data = open(sys.argv[1], 'rb').read()\n"
                     "for level in (1, 5, 9):\n"
                     "    c = zlib.compressobj(level, zlib.DEFLATED, 15, 8)\n"
                     "    out = b''\n"
                     "    for i in range(0, len(data), 7000):\n"
                     "        out += c.compress(data[i:i + 7000]) + c.flush(zlib.Z_SYNC_FLUSH)\n"
                     "    open(sys.argv[2] + str(level), 'wb').write(out)\n",
                     {dir + "/data", dir + "/z"}));
    for (int level : {1, 5, 9}) {
        Bytes z = codectest::ReadFile(dir + "/z" + std::to_string(level));
        // 100000 bytes come from the stream, 10000 more are stored after it.
        std::uint32_t coded = static_cast<std::uint32_t>(z.size());
        Bytes payload = z;
        payload.insert(payload.end(), data.begin(), data.begin() + 10000);
        std::uint32_t cap = static_cast<std::uint32_t>(payload.size());
        Bytes logical = data;
        logical.insert(logical.end(), data.begin(), data.begin() + 10000);
        CodecRef<FrameDecoder> dec(MakeInflateDecoder(cap));
        dec->Begin(payload.data(), cap, static_cast<std::uint32_t>(logical.size()), coded);
        Bytes got(logical.size());
        ASSERT_EQ(dec->Read(0, got.data(), static_cast<std::uint32_t>(got.size())), got.size());
        EXPECT_EQ(got, logical) << "level " << level;
    }
}

TEST(FrameCodec, ReferenceCounts) {
    FrameEncoder* e = MakeStoredEncoder();
    EXPECT_EQ(e->AddRef(), 2u);
    EXPECT_EQ(e->Release(), 1u);
    CodecRef<FrameEncoder> held(e);
    CodecRef<FrameEncoder> moved(std::move(held));
    EXPECT_FALSE(held);
    EXPECT_TRUE(moved);
}

namespace {

// Deflate frames gather their input before they code: frames fed in writes of any size are
// the same, byte for byte, and each holds a handful of flushed blocks, not one per write (each
// sync flush ends in the bytes 00 00 FF FF).
TEST(FrameCodec, DeflateFramesDoNotDependOnTheWriteSizes) {
    Bytes data = codectest::Text(600000);
    Bytes noise = codectest::Random(100000, 5);
    data.insert(data.begin() + 300000, noise.begin(), noise.end());
    for (std::uint32_t mode : {kModeDeflate1, kModeDeflate5}) {
        SCOPED_TRACE(mode);
        auto small = Encode(mode, data, kCapacity, 2), large = Encode(mode, data, kCapacity, 3);
        ASSERT_EQ(small.size(), large.size());
        for (std::size_t i = 0; i < small.size(); ++i) {
            EXPECT_EQ(small[i].logical, large[i].logical) << i;
            EXPECT_EQ(small[i].codedEnd, large[i].codedEnd) << i;
            EXPECT_EQ(small[i].payload, large[i].payload) << i;
            int flushes = 0;
            const Bytes& p = small[i].payload;
            for (std::uint32_t k = 0; k + 4 <= small[i].codedEnd; ++k)
                flushes += p[k] == 0 && p[k + 1] == 0 && p[k + 2] == 0xFF && p[k + 3] == 0xFF;
            EXPECT_LE(flushes, 40) << i;
        }
        ExpectDecodes(mode, small, data, kCapacity);
    }
}

} // namespace

namespace {

// Deflate and LZ pieces coded ahead, and LZS chunks matched apart, from large writes on eight
// threads give the frames that one thread fed in small writes gives, at any payload capacity (the
// piece phases are short or missing in small frames).
TEST(FrameCodec, CodedFramesDoNotDependOnTheThreads) {
    Bytes data = codectest::Text(700000);
    Bytes noise = codectest::Random(150000, 6);
    data.insert(data.begin() + 200000, noise.begin(), noise.end());
    data.insert(data.begin() + 500000, 250000, 0);
    struct Reset {
        ~Reset() { SetCoderThreads(0); }
    } reset;
    for (std::uint32_t mode : {kModeDeflate1, kModeLz, kModeLzs}) {
        for (std::uint32_t capacity : {kCapacity, 0x46000u - 96, 40000u, 9000u}) {
            SCOPED_TRACE(testing::Message() << mode << " " << capacity);
            SetCoderThreads(1);
            auto one = Encode(mode, data, capacity, 2);
            SetCoderThreads(8);
            auto eight = Encode(mode, data, capacity, 3);
            ASSERT_EQ(one.size(), eight.size());
            for (std::size_t i = 0; i < one.size(); ++i) {
                EXPECT_EQ(one[i].logical, eight[i].logical) << i;
                EXPECT_EQ(one[i].codedEnd, eight[i].codedEnd) << i;
                EXPECT_EQ(one[i].payload, eight[i].payload) << i;
            }
            ExpectDecodes(mode, eight, data, capacity);
        }
    }
}

} // namespace

namespace {

// Pseudo-text of a small vocabulary, zeros and noise, the same on every machine.
Bytes MixedStretches() {
    static const char* const kWords[] = {"imagen",  "disco",   "particion", "sector",
                                         "cluster", "archivo", "the",       "of",
                                         "volume",  "backup",  "restore",   "table"};
    std::mt19937 rng(64);
    Bytes out;
    for (int part = 0; part < 6; ++part) {
        const std::size_t size = 150000 + part * 37000;
        const std::size_t end = out.size() + size;
        if (part % 3 == 0) {
            while (out.size() < end) {
                for (const char* w = kWords[rng() % 12]; *w; ++w)
                    out.push_back(static_cast<std::uint8_t>(*w));
                out.push_back(rng() % 9 == 0 ? '\n' : ' ');
            }
        } else if (part % 3 == 1) {
            out.insert(out.end(), size, 0);
        } else {
            while (out.size() < end)
                out.push_back(static_cast<std::uint8_t>(rng()));
        }
    }
    return out;
}

// The coded frames are exactly those that earlier builds wrote (with this system's zlib): a
// faster coder must not change an image's bytes. The check sums cover each frame's counts and
// whole payload.
TEST(FrameCodec, CodedBytesStayAsTheyWere) {
    struct Case {
        std::uint32_t mode, capacity, frames, crc;
    } cases[] = {
        {kModeLzs, 130976, 6, 0xF59B2FF9u},      {kModeLzs, 40000, 17, 0xCEE98011u},
        {kModeLz, 130976, 5, 0x9FA37E58u},       {kModeLz, 40000, 16, 0x6BDE7C24u},
        {kModeDeflate1, 130976, 5, 0x04603DD3u}, {kModeDeflate1, 40000, 17, 0xE8E79814u},
        {kModeDeflate5, 130976, 5, 0xAA34DB6Eu}, {kModeDeflate5, 40000, 16, 0x5693E781u},
    };
    const Bytes data = MixedStretches();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.capacity);
        CodecRef<FrameEncoder> enc(MakeEncoderForMode(c.mode, c.capacity));
        ASSERT_TRUE(enc);
        std::uint32_t crc = 0;
        std::size_t at = 0;
        std::uint32_t frames = 0;
        std::mt19937 rng(7);
        while (at < data.size()) {
            Bytes payload(c.capacity, 0xCC);
            enc->Begin(payload.data(), c.capacity);
            for (;;) {
                const auto want = static_cast<std::uint32_t>(
                    std::min<std::size_t>(data.size() - at, 1 + rng() % 70000));
                if (want == 0)
                    break;
                const std::uint32_t took = enc->Write(data.data() + at, want);
                at += took;
                if (took < want)
                    break;
            }
            const std::uint32_t counts[2] = {enc->BytesIn(), enc->Finish()};
            crc = Crc32Update(crc, counts, sizeof counts);
            crc = Crc32Update(crc, payload.data(), c.capacity);
            ++frames;
        }
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(crc, c.crc);
    }
}

} // namespace
