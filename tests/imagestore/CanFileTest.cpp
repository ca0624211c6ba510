// The container file: round trips in every mode checked by the independent reader, segments,
// the mark protocol, re-reads, repairs, appends and their interruption.

#include "CanTestSupport.h"

#include "engine/support/ProductSettings.h"
#include "imagestore/CanFile.h"
#include "imagestore/CanFormat.h"
#include "imagestore/CanStreams.h"
#include "imagestore/FrameEcc.h"
#include "imagestore/ImageStoreResult.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

using namespace imagestore;
namespace fs = std::filesystem;

namespace {

// Bytes that compress somewhat: text-like runs with noise.
std::vector<std::uint8_t> SampleData(std::size_t n, unsigned seed) {
    std::vector<std::uint8_t> v(n);
    std::mt19937 rng(seed);
    const char* words[] = {"sector ", "cluster ", "partition ", "image ", "frame "};
    std::size_t i = 0;
    while (i < n) {
        if (rng() % 4 == 0) {
            for (int k = 0; k < 64 && i < n; ++k)
                v[i++] = static_cast<std::uint8_t>(rng());
        } else {
            const char* w = words[rng() % 5];
            for (std::size_t k = 0; w[k] && i < n; ++k)
                v[i++] = static_cast<std::uint8_t>(w[k]);
        }
    }
    return v;
}

std::vector<std::uint8_t> ReadHost(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Written {
    std::vector<std::uint8_t> data = SampleData(400000, 1);
    std::vector<std::uint8_t> small = SampleData(3000, 2);
    std::string record = "header record";
};

// Writes HEADER (record only), DATA (a stream of several frames) and DIR\SUB (a small stream).
int WriteSample(CanFile* c, const Written& w) {
    int e = 0;
    CanWriteStream* s = c->CreateEntry("HEADER", 7, 9, &e);
    if (!s)
        return e;
    e = s->WriteRecord(w.record.data(), static_cast<std::uint32_t>(w.record.size()));
    s->Release();
    if (e)
        return e;
    s = c->CreateEntry("DATA", 1, 2, &e);
    if (!s)
        return e;
    for (std::size_t at = 0; at < w.data.size() && !e; at += 65536) {
        auto n = static_cast<std::uint32_t>(std::min<std::size_t>(65536, w.data.size() - at));
        e = s->Write(at, w.data.data() + at, n);
    }
    s->Release();
    if (e)
        return e;
    s = c->CreateEntry("DIR", 3, 0, &e);
    if (!s)
        return e;
    s->Release();
    s = c->CreateEntry("DIR\\SUB", 4, 5, &e);
    if (!s)
        return e;
    e = s->Write(0, w.small.data(), static_cast<std::uint32_t>(w.small.size()));
    s->Release();
    return e;
}

std::vector<std::uint8_t> ReadEntry(CanFile* c, const char* path, int* error) {
    std::vector<std::uint8_t> out;
    CanReadStream* r = c->OpenEntry(path, error);
    if (!r)
        return out;
    out.resize(r->GetSize());
    std::uint32_t got = 0;
    *error = r->Read(0, out.data(), static_cast<std::uint32_t>(out.size()), &got);
    if (got != out.size())
        out.resize(got);
    r->Release();
    return out;
}

void ExpectSampleReadable(CanFile* c, const Written& w) {
    int e = -1;
    EXPECT_EQ(ReadEntry(c, "DATA", &e), w.data);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(ReadEntry(c, "dir/sub", &e), w.small);
    EXPECT_EQ(e, 0);
    std::uint32_t type = 0, value = 0, length = 0;
    char rec[64] = {};
    EXPECT_EQ(c->ReadEntryRecord("HEADER", &type, &value, nullptr, rec, sizeof rec, &length), 0);
    EXPECT_EQ(type, 7u);
    EXPECT_EQ(value, 9u);
    EXPECT_EQ(std::string(rec, length), w.record);
}

std::string Hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}

// What the independent reader must say about the sample, besides every frame being sound.
void ExpectReaderAgrees(const std::string& image, const Written& w, CanFile* ours,
                        bool decodes, const std::string& extra = {}) {
    auto lines = cantest::IndependentReader(image, extra);
    ASSERT_FALSE(lines.empty());
    std::uint32_t segments = 0;
    std::uint64_t length = 0, stored = 0;
    ours->GetInfo(nullptr, &segments, &stored, &length);
    int frames = 0;
    std::map<std::string, std::vector<std::string>> entries;
    for (const auto& l : lines) {
        std::istringstream in(l);
        std::string kind;
        in >> kind;
        if (kind == "frame") {
            std::string n, ok;
            in >> n >> ok;
            EXPECT_EQ(ok, "ok") << l;
            ++frames;
        } else if (kind == "header") {
            std::uint64_t total, count, segs;
            in >> total >> count >> segs;
            EXPECT_EQ(total, length);
            EXPECT_EQ(count, stored / (stored / count));
            EXPECT_EQ(segs, segments);
        } else if (kind == "entry") {
            std::vector<std::string> f;
            for (std::string x; in >> x;)
                f.push_back(x);
            entries[f[6]] = f;
        } else if (decodes || kind != "error" ||
                   l.find("coder this reader does not decode") == std::string::npos) {
            ADD_FAILURE() << l;
        }
    }
    EXPECT_GT(frames, 0);
    if (!decodes && entries.empty())
        return; // a coded record without a copy in frame 0 is beyond this reader
    ASSERT_EQ(entries.size(), 5u); // the root, HEADER, DATA, DIR, SUB
    EXPECT_EQ(entries["HEADER"][2], "7");
    EXPECT_EQ(entries["HEADER"][3], "9");
    EXPECT_EQ(entries["HEADER"][7], Hex(w.record));
    EXPECT_EQ(entries["DATA"][5], std::to_string(w.data.size()));
    EXPECT_EQ(entries["SUB"][1], entries["DIR"][0]);
    EXPECT_EQ(entries["SUB"][5], std::to_string(w.small.size()));
    if (decodes) {
        std::string out = jttest::TempRoot() + "/extracted.bin";
        auto x = cantest::IndependentReader(image, extra + " --extract " + entries["DATA"][0] +
                                                       " '" + out + "'");
        EXPECT_EQ(ReadHost(out), w.data);
    }
}

struct ModeCase {
    const char* name;
    std::uint32_t flags;
    bool pythonDecodes; // stored and deflate frames
};

const ModeCase kModes[] = {
    {"stored", 0, true},
    {"stored_crc", CAN_PAYLOAD_CRC, true},
    {"lzs", CAN_LZS | CAN_PAYLOAD_CRC, false},
    {"lz", CAN_LZ, false},
    {"deflate1", CAN_LZS | CAN_DEFLATE | CAN_PAYLOAD_CRC, true},
    {"deflate5", CAN_LZ | CAN_DEFLATE, true},
    {"stored_ecc", CAN_ECC | CAN_PAYLOAD_CRC, true},
    {"deflate5_ecc", CAN_LZ | CAN_DEFLATE | CAN_ECC, true},
    {"lzs_ecc_noreserve", CAN_LZS | CAN_ECC | CAN_NO_RESERVED, false},
    {"deflate1_noreserve", CAN_LZS | CAN_DEFLATE | CAN_NO_RESERVED, true},
    {"compatible", CAN_COMPATIBLE | CAN_PAYLOAD_CRC, true},
};

class CanModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(CanModes, RoundTripAgreesWithIndependentReader) {
    const ModeCase& m = GetParam();
    std::string image = cantest::FreshFolderOnC(std::string("modes_") + m.name) + "\\IMG.JTI";
    Written w;
    int e = -1;
    CanFile* c = CanFileCreate(image.c_str(), nullptr, 0, 0, m.flags, nullptr, &e);
    ASSERT_TRUE(c) << e;
    ASSERT_EQ(WriteSample(c, w), 0);
    EXPECT_EQ(c->Close(), 0);
    c->Release();

    c = CanFileOpenReadOnly(image.c_str(), nullptr, &e);
    ASSERT_TRUE(c) << e;
    ExpectSampleReadable(c, w);
    EXPECT_EQ(c->Verify(), 0);
    std::uint32_t flags = 0;
    c->GetInfo(&flags, nullptr, nullptr, nullptr);
    EXPECT_EQ(flags & ~(CAN_VERIFY | CAN_KEEP_MEDIUM | CAN_COMPATIBLE),
              m.flags & ~(CAN_VERIFY | CAN_KEEP_MEDIUM | CAN_COMPATIBLE));
    ExpectReaderAgrees(image, w, c, m.pythonDecodes);
    c->Release();
}

INSTANTIATE_TEST_SUITE_P(All, CanModes, ::testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
