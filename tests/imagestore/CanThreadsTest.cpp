// Deflate and LZ images are coded on every core: the image written with one thread and the one
// written with eight are the same file, byte for byte, and the independent reader reads it.
// Reads decode the frames ahead on every core: a damaged image gives the same error and the
// same bytes read with one thread and with eight.

#include "imagestore/CanFile.h"
#include "imagestore/CanStreams.h"
#include "imagestore/CoderPool.h"
#include "imagestore/ImageStoreResult.h"
#include "platform/Clock.h"
#include "tests/fixtures/Tool.h"
#include "tests/imagestore/CanTestSupport.h"
#include "tests/imagestore/CodecTestData.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace imagestore;

namespace {

// The headers hold the time of writing: a fixed clock keeps a second's tick between the two
// images from telling them apart.
struct ThreadsGuard {
    platform::ManualClock clock{1'000'000'000, 1'797'000'000};
    ThreadsGuard() { platform::SetClock(&clock); }
    ~ThreadsGuard() {
        SetCoderThreads(0);
        platform::SetClock(nullptr);
    }
};

// Text, noise and zeros, written in the 2 KiB pieces of a partition stream and in large ones.
codectest::Bytes Sample() {
    codectest::Bytes data = codectest::Text(1500000);
    codectest::Bytes noise = codectest::Random(400000, 3);
    data.insert(data.begin() + 500000, noise.begin(), noise.end());
    data.insert(data.begin() + 1200000, 300000, 0);
    return data;
}

std::string WriteImage(const std::string& name, std::uint32_t flags, unsigned threads,
                       const codectest::Bytes& data) {
    SetCoderThreads(threads);
    std::string image = cantest::FreshFolderOnC(name) + "\\IMG.JTI";
    int e = -1;
    CanFile* c = CanFileCreate(image.c_str(), nullptr, 0, 0, flags, nullptr, &e);
    EXPECT_TRUE(c) << e;
    if (!c)
        return image;
    CanWriteStream* s = c->CreateEntry("DATA", 1, 2, &e);
    EXPECT_TRUE(s) << e;
    std::size_t at = 0;
    for (std::uint32_t piece : {2048u, 300000u}) {
        std::size_t end = at == 0 ? data.size() / 2 : data.size();
        while (s && at < end) {
            auto n = static_cast<std::uint32_t>(std::min<std::size_t>(piece, end - at));
            e = s->Write(at, data.data() + at, n);
            EXPECT_EQ(e, 0) << at;
            if (e)
                break;
            at += n;
        }
    }
    if (s)
        s->Release();
    EXPECT_EQ(c->Close(), 0);
    c->Release();
    return image;
}

TEST(CanThreads, OneThreadAndEightWriteTheSameImage) {
    ThreadsGuard guard;
    const codectest::Bytes data = Sample();
    for (std::uint32_t flags :
         {CAN_LZS | CAN_DEFLATE | CAN_PAYLOAD_CRC, CAN_LZ | CAN_DEFLATE, std::uint32_t{CAN_LZ}}) {
        SCOPED_TRACE(flags);
        std::string one = WriteImage("threads_one", flags, 1, data);
        std::string eight = WriteImage("threads_eight", flags, 8, data);
        auto cmp = jtfix::RunTool({"cmp", cantest::HostPathOfC(one), cantest::HostPathOfC(eight)});
        EXPECT_TRUE(cmp.Ok()) << cmp.Describe();

        int frames = 0;
        for (const std::string& line : cantest::IndependentReader(eight)) {
            EXPECT_EQ(line.rfind("error", 0), std::string::npos) << line;
            if (line.rfind("frame", 0) == 0) {
                ++frames;
                EXPECT_NE(line.find(" ok"), std::string::npos) << line;
            }
        }
        EXPECT_GT(frames, 3);

        int e = -1;
        CanFile* c = CanFileOpenReadOnly(eight.c_str(), nullptr, &e);
        ASSERT_TRUE(c) << e;
        CanReadStream* r = c->OpenEntry("DATA", &e);
        ASSERT_TRUE(r) << e;
        codectest::Bytes back(r->GetSize());
        std::uint32_t got = 0;
        EXPECT_EQ(r->Read(0, back.data(), static_cast<std::uint32_t>(back.size()), &got), 0);
        EXPECT_TRUE(back == data);
        r->Release();
        c->Release();
    }
}

// What a reader gets from a stream read in pieces of one size: the error of the first read that
// fails, the pieces read before it, the whole buffer (with what the failing read left in it),
// and what Verify answers and reports.
struct Outcome {
    int error = 0;
    std::size_t pieces = 0;
    codectest::Bytes bytes;
    int verifyError = 0;
    std::vector<std::string> verifyLog;
};

Outcome ReadInPieces(const std::string& image, std::uint32_t piece, unsigned threads) {
    SetCoderThreads(threads);
    Outcome o;
    cantest::RecordingCallback callback;
    callback.logProgress = true;
    int e = -1;
    CanFile* c = CanFileOpenReadOnly(image.c_str(), &callback, &e);
    EXPECT_TRUE(c) << e;
    if (!c)
        return o;
    CanReadStream* r = c->OpenEntry("DATA", &e);
    EXPECT_TRUE(r) << e;
    if (r) {
        o.bytes.assign(r->GetSize(), 0xEE);
        for (std::size_t at = 0; at < o.bytes.size(); at += piece, ++o.pieces) {
            auto n = static_cast<std::uint32_t>(std::min<std::size_t>(piece, o.bytes.size() - at));
            std::uint32_t got = 0;
            o.error = r->Read(at, o.bytes.data() + at, n, &got);
            if (o.error)
                break;
            EXPECT_EQ(got, n);
        }
        r->Release();
    }
    callback.log.clear();
    o.verifyError = c->Verify();
    o.verifyLog = callback.log;
    c->Release();
    return o;
}

struct Damage {
    const char* name;
    std::uint32_t flags;
    std::uint32_t at; // in the frame
    std::uint32_t length;
    int error;      // what reading the damaged frame gives
    bool flushMark; // deflate: the first flush mark after at is broken instead
};

TEST(CanThreads, ADamagedFrameReadsAlikeWithOneThreadAndEight) {
    ThreadsGuard guard;
    constexpr std::uint32_t kFrame = 0x20000;
    const Damage kDamages[] = {
        // Damage inside the coded bytes: the frame decodes part-way.
        // (deflate reads most damage as other codes, a broken flush mark it always refuses;
        // LZ and LZS may decode damage to other bytes without an error).
        {"deflate payload", CAN_LZS | CAN_DEFLATE, 30000, 60000, ERR_IMAGE_INVALID, true},
        {"lz payload", CAN_LZ, 30000, 600, -1, false},
        {"lzs payload", CAN_LZS, 30000, 600, -1, false},
        // The frame's checks fail: nothing of it is served.
        {"payload check", CAN_LZ | CAN_DEFLATE | CAN_PAYLOAD_CRC, 30000, 8, ERR_IMAGE_INVALID,
         false},
        {"header", CAN_LZS | CAN_DEFLATE, 60, 4, ERR_IMAGE_INVALID, false},
    };
    const codectest::Bytes data = Sample();
    for (const Damage& d : kDamages) {
        SCOPED_TRACE(d.name);
        std::string image = WriteImage("threads_damaged", d.flags, 1, data);
        const std::string host = cantest::HostPathOfC(image);
        codectest::Bytes file = codectest::ReadFile(host);
        const std::size_t frames = file.size() / kFrame;
        ASSERT_GE(frames, 6u);
        // A frame in the middle, with several frames before it that a read decodes ahead, whose
        // coded part holds the damage.
        auto u32 = [&](std::size_t at) {
            return std::uint32_t{file[at]} | std::uint32_t{file[at + 1]} << 8 |
                   std::uint32_t{file[at + 2]} << 16 | std::uint32_t{file[at + 3]} << 24;
        };
        std::size_t damaged = frames / 2;
        while (damaged < frames &&
               (!(u32(damaged * kFrame + 52) & 1) || u32(damaged * kFrame + 72) < d.at + d.length))
            ++damaged;
        ASSERT_LT(damaged, frames);
        for (std::uint32_t i = 0; i < d.length; ++i) {
            std::uint8_t* p = &file[damaged * kFrame + d.at + i];
            if (!d.flushMark) {
                *p ^= static_cast<std::uint8_t>(0xA5 + 3 * i);
            } else if (p[0] == 0 && p[1] == 0 && p[2] == 0xFF && p[3] == 0xFF) {
                p[3] = 0xFE;
                break;
            }
        }
        codectest::WriteFile(host, file);

        for (std::uint32_t piece : {2048u, 300000u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(piece);
            Outcome one = ReadInPieces(image, piece, 1);
            Outcome eight = ReadInPieces(image, piece, 8);
            if (d.error >= 0) {
                EXPECT_EQ(one.error, d.error);
            }
            EXPECT_EQ(eight.error, one.error);
            EXPECT_EQ(eight.pieces, one.pieces);
            EXPECT_TRUE(eight.bytes == one.bytes);
            if (d.error >= 0) {
                EXPECT_EQ(one.verifyError, d.error);
            }
            EXPECT_EQ(eight.verifyError, one.verifyError);
            EXPECT_EQ(eight.verifyLog, one.verifyLog);
            // The frames before the damaged one read whole.
            ASSERT_EQ(one.bytes.size(), data.size());
            std::size_t good = 0;
            while (good < data.size() && one.bytes[good] == data[good])
                ++good;
            EXPECT_GT(good, (damaged - 2) * 100000);
        }
    }
}

TEST(CanThreads, EveryModeReadsBackAlikeWithOneThreadAndEight) {
    ThreadsGuard guard;
    const codectest::Bytes data = Sample();
    for (std::uint32_t flags :
         {0u, std::uint32_t{CAN_LZS}, std::uint32_t{CAN_LZ}, std::uint32_t{CAN_LZS | CAN_DEFLATE},
          std::uint32_t{CAN_LZ | CAN_DEFLATE}}) {
        SCOPED_TRACE(flags);
        std::string image = WriteImage("threads_modes", flags, 1, data);
        for (std::uint32_t piece : {2048u, 0xFFFFFFFFu}) {
            Outcome one = ReadInPieces(image, piece, 1);
            Outcome eight = ReadInPieces(image, piece, 8);
            EXPECT_EQ(one.error, 0);
            EXPECT_EQ(eight.error, 0);
            EXPECT_TRUE(one.bytes == data);
            EXPECT_TRUE(eight.bytes == data);
            EXPECT_EQ(eight.verifyError, 0);
            EXPECT_EQ(eight.verifyLog, one.verifyLog);
        }
    }
}

} // namespace
