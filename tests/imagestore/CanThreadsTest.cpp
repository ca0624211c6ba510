// Compressed images are coded on every core: the image written with one thread and the one
// written with eight are the same file, byte for byte, and the independent reader reads it.

#include "imagestore/CanFile.h"
#include "imagestore/CanStreams.h"
#include "imagestore/CoderPool.h"
#include "platform/Clock.h"
#include "tests/fixtures/Tool.h"
#include "tests/imagestore/CanTestSupport.h"
#include "tests/imagestore/CodecTestData.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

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
    for (std::uint32_t flags : {CAN_LZS | CAN_DEFLATE | CAN_PAYLOAD_CRC, CAN_LZ | CAN_DEFLATE}) {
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

} // namespace
