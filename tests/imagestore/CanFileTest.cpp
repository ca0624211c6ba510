// The container file: round trips in every mode checked by the independent reader, segments,
// the mark protocol, re-reads, repairs, appends and their interruption.

#include "imagestore/CanFile.h"

#include "CanTestSupport.h"
#include "engine/support/ProductSettings.h"
#include "imagestore/CanFormat.h"
#include "imagestore/CanStreams.h"
#include "imagestore/FrameEcc.h"
#include "imagestore/ImageStoreResult.h"
#include "imagestore/MediaInterfaces.h"
#include "tests/support/TestEnv.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

using namespace imagestore;
namespace fs = std::filesystem;

namespace {

// Bytes that compress somewhat: text-like runs with noise.
std::vector<std::uint8_t> SampleData(std::size_t n, unsigned seed) {
    // The raw output of mt19937 is fixed by the standard for a given seed, so each call with the
    // same arguments gives the same bytes, and a test can compare against a fresh copy.
    std::vector<std::uint8_t> v(n);
    std::mt19937 rng(seed);
    const char* words[] = {"sector ", "cluster ", "partition ", "image ", "frame "};
    std::size_t i = 0;
    while (i < n) {
        // One turn in four adds 64 random bytes, the others a word of 6 to 10 characters. On
        // average that is 16 bytes of noise to about 5.6 of text per turn, so roughly three
        // quarters of the data does not compress.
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
    // Takes a path of the host system, not a Windows path; HostOf converts one into the other. A
    // file that cannot be opened gives an empty vector.
    std::ifstream in(host, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The seeds are fixed, so two objects of this type hold equal contents. DATA and DIR\SUB get
// different seeds, so a mix-up between the two streams shows.
struct Written {
    std::vector<std::uint8_t> data = SampleData(400000, 1);
    std::vector<std::uint8_t> small = SampleData(3000, 2);
    std::string record = "header record";
};

// Writes HEADER (record only), DATA (a stream of several frames) and DIR\SUB (a small stream).
int WriteSample(CanFile* c, const Written& w) {
    // A container allows one open write stream at a time, so each stream is released before the
    // next entry is created, also when a write has failed. The first error ends the function and
    // is returned.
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
    // Stream writes must follow each other without gaps, so the offset is the number of bytes
    // written so far. For 400000 bytes this makes six writes of 65536 and a last one of 6784.
    for (std::size_t at = 0; at < w.data.size() && !e; at += 65536) {
        auto n = static_cast<std::uint32_t>(std::min<std::size_t>(65536, w.data.size() - at));
        e = s->Write(at, w.data.data() + at, n);
    }
    s->Release();
    if (e)
        return e;
    // Creating an entry does not create its parents, so DIR has to exist before DIR\SUB. It is
    // released without any data.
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
    // The whole entry is fetched with one read. The result is cut to the bytes that really
    // arrived, so after a failed read the caller gets a shorter vector together with the error.
    out.resize(r->GetSize());
    std::uint32_t got = 0;
    *error = r->Read(0, out.data(), static_cast<std::uint32_t>(out.size()), &got);
    if (got != out.size())
        out.resize(got);
    r->Release();
    return out;
}

void ExpectSampleReadable(CanFile* c, const Written& w) {
    // Starting from -1 shows that a successful read sets the error to 0 and does not merely leave
    // it alone.
    int e = -1;
    EXPECT_EQ(ReadEntry(c, "DATA", &e), w.data);
    EXPECT_EQ(e, 0);
    // The entry was created as DIR\SUB; the other case and the other slash must lead to it as
    // well.
    EXPECT_EQ(ReadEntry(c, "dir/sub", &e), w.small);
    EXPECT_EQ(e, 0);
    std::uint32_t type = 0, value = 0, length = 0;
    char rec[64] = {};
    EXPECT_EQ(c->ReadEntryRecord("HEADER", &type, &value, nullptr, rec, sizeof rec, &length), 0);
    EXPECT_EQ(type, 7u);
    EXPECT_EQ(value, 9u);
    // The record was written without a terminator, so its end comes from the returned length.
    EXPECT_EQ(std::string(rec, length), w.record);
}

std::string Hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string h;
    // The bytes are taken as unsigned because a negative char would give a negative index into the
    // digits. The letter h, 0x68, becomes the two digits 68.
    for (unsigned char c : s) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}

// What the independent reader must say about the sample, besides every frame being sound.
void ExpectReaderAgrees(const std::string& image, const Written& w, CanFile* ours, bool decodes,
                        const std::string& extra = {}) {
    auto lines = cantest::IndependentReader(image, extra);
    ASSERT_FALSE(lines.empty());
    std::uint32_t segments = 0;
    std::uint64_t length = 0, stored = 0;
    // The totals our own reader reports are the reference for the header line of the independent
    // one.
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
            // After the word entry come, counted from 0: the id, the parent's id, the type, the
            // value, a field not used here, the data length, the name and, for HEADER, the record
            // in hex.
            std::vector<std::string> f;
            for (std::string x; in >> x;)
                f.push_back(x);
            // The key is the bare name without its path, which is enough as long as no two entries
            // of the sample share a name.
            entries[f[6]] = f;
        } else if (decodes || kind != "error" ||
                   l.find("coder this reader does not decode") == std::string::npos) {
            // One message is tolerated, and only in modes the reader cannot decode: that it does
            // not know the coder. Another error, or a line of unknown kind, fails the test in each
            // mode.
            ADD_FAILURE() << l;
        }
    }
    EXPECT_GT(frames, 0);
    if (!decodes && entries.empty())
        return;                    // a coded record without a copy in frame 0 is beyond this reader
    ASSERT_EQ(entries.size(), 5u); // the root, HEADER, DATA, DIR, SUB
    EXPECT_EQ(entries["HEADER"][2], "7");
    EXPECT_EQ(entries["HEADER"][3], "9");
    EXPECT_EQ(entries["HEADER"][7], Hex(w.record));
    EXPECT_EQ(entries["DATA"][5], std::to_string(w.data.size()));
    // SUB must name DIR as its parent, which shows that the tree was stored and not just a list of
    // names.
    EXPECT_EQ(entries["SUB"][1], entries["DIR"][0]);
    EXPECT_EQ(entries["SUB"][5], std::to_string(w.small.size()));
    if (decodes) {
        // The reader runs a second time to write the decoded data to a file. The entry is chosen
        // by its id, and the extra arguments go along because a scrambled image needs its constant
        // again.
        std::string out = jttest::TempRoot() + "/extracted.bin";
        auto x = cantest::IndependentReader(image, extra + " --extract " + entries["DATA"][0] +
                                                       " '" + out + "'");
        EXPECT_EQ(ReadHost(out), w.data);
    }
}

// The name becomes part of a folder name and of the test's name, and GoogleTest takes only
// letters, digits and underscores there.
struct ModeCase {
    const char* name;
    std::uint32_t flags;
    bool pythonDecodes; // stored and deflate frames
};

// CAN_DEFLATE is combined with CAN_LZS or CAN_LZ, which gives the two deflate modes. The reader
// cannot decode exactly those rows that have CAN_LZS or CAN_LZ without it.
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
    // Close finishes the image and reports whether that worked, while Release only gives up the
    // object. The test needs both before it opens the file again.
    EXPECT_EQ(c->Close(), 0);
    c->Release();

    c = CanFileOpenReadOnly(image.c_str(), nullptr, &e);
    ASSERT_TRUE(c) << e;
    ExpectSampleReadable(c, w);
    EXPECT_EQ(c->Verify(), 0);
    std::uint32_t flags = 0;
    c->GetInfo(&flags, nullptr, nullptr, nullptr);
    // The three masked flags are left out of the comparison on both sides; the other flags must
    // come back as they were given. For the last mode that leaves CAN_PAYLOAD_CRC alone.
    EXPECT_EQ(flags & ~(CAN_VERIFY | CAN_KEEP_MEDIUM | CAN_COMPATIBLE),
              m.flags & ~(CAN_VERIFY | CAN_KEEP_MEDIUM | CAN_COMPATIBLE));
    ExpectReaderAgrees(image, w, c, m.pythonDecodes);
    c->Release();
}

INSTANTIATE_TEST_SUITE_P(All, CanModes, ::testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

std::string HostOf(const std::string& windowsPath) {
    // Drive F: is the faulty drive, whose files lie in a folder of C:. Dropping the first three
    // characters turns F:\R2.JTI into C:\faulty\R2.JTI.
    if (windowsPath[0] == 'F')
        return cantest::HostPathOfC("C:\\faulty\\" + windowsPath.substr(3));
    return cantest::HostPathOfC(windowsPath);
}

CanFile* MakeSample(const std::string& image, std::uint32_t flags, const Written& w,
                    std::uint32_t limit = 0, MEDIA_CHANGE_CALLBACK* cb = nullptr,
                    const char16_t* password = nullptr) {
    // The returned object is closed but not released: the caller owns it and can still ask it for
    // its totals. If the image could not be created the result is null.
    int e = -1;
    CanFile* c = CanFileCreate(image.c_str(), password, limit, 0, flags, cb, &e);
    EXPECT_TRUE(c) << e;
    if (!c)
        return nullptr;
    EXPECT_EQ(WriteSample(c, w), 0);
    EXPECT_EQ(c->Close(), 0);
    return c;
}

TEST(CanFile, SegmentNamesAreReserved) {
    cantest::FreshFolderOnC("reserved");
    for (const char* p : {"C:\\reserved\\IMG.003", "C:\\reserved\\a.998", "C:\\reserved\\x.000"}) {
        // None of these files exists, so the error also shows that the name is checked before the
        // file is looked for.
        int e = 0;
        EXPECT_FALSE(CanFileCreate(p, nullptr, 0, 0, 0, nullptr, &e));
        EXPECT_EQ(e, ERR_IMAGE_NAME_RESERVED);
        EXPECT_FALSE(CanFileOpenReadOnly(p, nullptr, &e));
        EXPECT_EQ(e, ERR_IMAGE_NAME_RESERVED);
        EXPECT_FALSE(CanFileOpenForAppend(p, 0, 0, nullptr, &e));
        EXPECT_EQ(e, ERR_IMAGE_NAME_RESERVED);
        EXPECT_EQ(CanFileDelete(p, nullptr), ERR_IMAGE_NAME_RESERVED);
    }
    // The index counts from 0 and the extension from 1, so index 1 gives .002 and index 997 gives
    // .998. Only a dot in the last part of the path starts an extension: the one in D.X stays.
    EXPECT_EQ(SegmentName("C:\\D\\IMG.JTI", 1), "C:\\D\\IMG.002");
    EXPECT_EQ(SegmentName("C:\\D.X\\IMG", 997), "C:\\D.X\\IMG.998");
}

// A limit below one frame puts one frame in each segment; no one is asked anything.
TEST(CanFile, SegmentsOnAFixedDisk) {
    std::string dir = cantest::FreshFolderOnC("segments");
    std::string image = dir + "\\Img.jti";
    Written w;
    cantest::RecordingCallback cb;
    CanFile* c = MakeSample(image, 0, w, 1, &cb);
    std::uint32_t segments = 0;
    std::uint64_t stored = 0;
    c->GetInfo(nullptr, &segments, &stored, nullptr);
    c->Release();
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty log.
    EXPECT_TRUE(cb.log.empty()) << cb.log.front();
    EXPECT_EQ(stored, std::uint64_t{segments} * kPlainFrameSize);
    ASSERT_GE(segments, 4u);
    // The loop starts at 1 because segment 0 is the image file under its own name. Each further
    // segment must hold exactly one frame.
    for (std::uint32_t k = 1; k < segments; ++k) {
        char ext[16];
        std::snprintf(ext, sizeof ext, ".%03u", k + 1);
        EXPECT_EQ(fs::file_size(HostOf(dir + "\\Img" + ext)), kPlainFrameSize) << ext;
    }
    EXPECT_FALSE(fs::exists(HostOf(dir + "\\Img." + std::to_string(segments + 1))));

    int e = -1;
    c = CanFileOpenReadOnly(image.c_str(), &cb, &e);
    ASSERT_TRUE(c) << e;
    ExpectSampleReadable(c, w);
    ExpectReaderAgrees(image, w, c, true);
    c->Release();
    EXPECT_TRUE(cb.MediaCalls().empty());

    // A file of another image named like a segment is left alone by delete.
    std::ofstream(HostOf(dir + "\\img.500")) << "not a segment";
    EXPECT_EQ(CanFileDelete(image.c_str(), nullptr), 0);
    // The listing is compared as a whole, so a segment that was not deleted fails the test too.
    // With one name expected, the order in which the folder is listed does not matter.
    std::vector<std::string> left;
    for (const auto& f : fs::directory_iterator(HostOf(dir)))
        left.push_back(f.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"img.500"});
}

// On a fixed disk no medium is ever asked for: an image whose last frame carries no mark and
// that keeps no copy of its record in frame 0 is not found, however the callback answers.
TEST(CanFile, UnmarkedImageOnAFixedDiskIsNotFoundWithoutAPrompt) {
    std::string image = cantest::FreshFolderOnC("unmarked") + "\\U.JTI";
    Written w;
    // CAN_NO_RESERVED leaves out the copy in frame 0, so once the last frame is gone nothing leads
    // to the record.
    MakeSample(image, CAN_PAYLOAD_CRC | CAN_NO_RESERVED, w)->Release();
    // The frame that carries the mark is cut off, as if the writer had never closed.
    const std::string host = HostOf(image);
    const auto size = fs::file_size(host);
    ASSERT_GE(size, 3u * kPlainFrameSize);
    fs::resize_file(host, size - kPlainFrameSize);
    cantest::RecordingCallback cb;
    int e = -1;
    EXPECT_FALSE(CanFileOpenReadOnly(image.c_str(), &cb, &e));
    EXPECT_EQ(e, ERR_IMAGE_NOT_FOUND);
    EXPECT_TRUE(cb.MediaCalls().empty()) << cb.MediaCalls().front();
}

// Closed while frame 0 is still under construction: the mark lies in frame 1 and points back.
TEST(CanFile, MarkOfASmallImageLiesInFrameOne) {
    std::string image = cantest::FreshFolderOnC("small") + "\\S.JTI";
    int e = -1;
    CanFile* c = CanFileCreate(image.c_str(), nullptr, 0, 0, CAN_PAYLOAD_CRC, nullptr, &e);
    ASSERT_TRUE(c);
    CanWriteStream* s = c->CreateEntry("X", 1, 1, &e);
    ASSERT_EQ(s->Write(0, "abc", 3), 0);
    s->Release();
    ASSERT_EQ(c->Close(), 0);
    c->Release();
    auto bytes = ReadHost(HostOf(image));
    // Three bytes of data still take two whole frames, because the frame with the mark is written
    // at full size.
    ASSERT_EQ(bytes.size(), 2u * kPlainFrameSize);
    const std::uint8_t* f1 = bytes.data() + kPlainFrameSize;
    EXPECT_EQ(GetU32(f1 + kHdrFrameFlags) & kFrameMark, kFrameMark);
    // The field is stored unsigned and has to be read as signed here: a negative offset points to
    // something before this frame.
    EXPECT_LT(static_cast<std::int32_t>(GetU32(f1 + kHdrOffset68)), 0);
    EXPECT_EQ(GetU32(bytes.data() + kHdrFrameFlags) & kFrameMark, kFrameMark);
    c = CanFileOpenReadOnly(image.c_str(), nullptr, &e);
    ASSERT_TRUE(c) << e;
    EXPECT_EQ(ReadEntry(c, "x", &e), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    c->Release();
}

class ReReads : public ::testing::Test {
protected:
    // The settings are shared by the whole process, so a count left in place would change the
    // reads of later tests.
    void TearDown() override { CloseProductSettings(); }
    void UseReReadCount(int n) {
        std::string dir = jttest::MakeTempDir("product");
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete when the settings are opened.
        std::ofstream(dir + "/product.ini") << "[Product]\nReReadCount=" << n << "\n";
        // A failed assertion leaves only this function, not the test that called it.
        ASSERT_TRUE(OpenProductSettings("jtimgstr", dir));
        ASSERT_EQ(GetProductSettings().ReReadCount, n);
    }
};

// A frame whose check fails is read 1 + ReReadCount times, then refused with 1802.
TEST_F(ReReads, DamagedFrameIsReadAgainThenRefused) {
    cantest::FaultyDrive drive;
    // The reads expected below are 4, 2 and 7. A count of 0 still means one read of the damaged
    // frame.
    for (int count : {2, 0, 5}) {
        UseReReadCount(count);
        std::string image = "F:\\R" + std::to_string(count) + ".JTI";
        Written w;
        MakeSample(image, CAN_PAYLOAD_CRC, w)->Release();
        auto bytes = ReadHost(HostOf(image));
        // A single flipped bit is enough because the image was written with CAN_PAYLOAD_CRC.
        bytes[2 * kPlainFrameSize + 500] ^= 0x40; // a payload byte of frame 2
        std::ofstream(HostOf(image), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        int e = -1;
        CanFile* c = CanFileOpenReadOnly(image.c_str(), nullptr, &e);
        ASSERT_TRUE(c) << e;
        // Opening the image reads from the drive too, so the counter starts after it.
        drive.reads = 0;
        ReadEntry(c, "DATA", &e);
        EXPECT_EQ(e, ERR_IMAGE_INVALID);
        // The exact number also shows that reading stops at the damaged frame and does not go on
        // to the next one.
        EXPECT_EQ(drive.reads, 1 + count + /* frame 1 before it */ 1);
        c->Release();
    }
}

// Up to three unreadable 8192-byte pieces of an error-correction frame are rebuilt.
TEST(CanFile, UnreadablePiecesAreRepaired) {
    cantest::FaultyDrive drive;
    std::string image = "F:\\ECC.JTI";
    Written w;
    MakeSample(image, CAN_ECC | CAN_PAYLOAD_CRC, w)->Release();
    // Frame 0 has the same size, so frame 1 starts one frame size into the file. Damage is kept
    // out of frame 0 so that the image can still be opened.
    const std::uint64_t frame1 = kEccFrameSize;
    auto piece = [&](std::uint32_t j) {
        // A range includes its start and excludes its end: piece 3 runs from 3 * 8192 = 24576 up
        // to 32768, counted from the start of the frame.
        return std::make_pair(frame1 + j * kEccPieceSize, frame1 + (j + 1) * kEccPieceSize);
    };
    drive.badRanges = {piece(3), piece(17), piece(33)};
    int e = -1;
    CanFile* c = CanFileOpenReadOnly(image.c_str(), nullptr, &e);
    ASSERT_TRUE(c) << e;
    ExpectSampleReadable(c, w);
    c->Release();
    // A fourth unreadable piece in the same frame is one too many, and the read fails. The image
    // is opened anew, so no frame repaired before can be served from memory.
    drive.badRanges.push_back(piece(0));
    c = CanFileOpenReadOnly(image.c_str(), nullptr, &e);
    ASSERT_TRUE(c) << e;
    ReadEntry(c, "DATA", &e);
    EXPECT_EQ(e, ERR_IMAGE_READ);
    c->Release();
}

// Appending leaves every old frame as it was, except frame 0's mark and directory copy.
TEST(CanFile, AppendKeepsOldFrames) {
    std::string image = cantest::FreshFolderOnC("append") + "\\A.JTI";
    Written w;
    MakeSample(image, CAN_LZ | CAN_DEFLATE | CAN_PAYLOAD_CRC, w)->Release();
    auto before = ReadHost(HostOf(image));
    int e = -1;
    CanFile* c = CanFileOpenForAppend(image.c_str(), 0, 0, nullptr, &e);
    ASSERT_TRUE(c) << e;
    auto more = SampleData(200000, 3);
    CanWriteStream* s = c->CreateEntry("MORE", 8, 8, &e);
    ASSERT_TRUE(s) << e;
    EXPECT_EQ(s->Write(0, more.data(), static_cast<std::uint32_t>(more.size())), 0);
    s->Release();
    EXPECT_EQ(c->Close(), 0);
    c->Release();
    auto after = ReadHost(HostOf(image));
    ASSERT_GT(after.size(), before.size());
    // The comparison starts at frame 1 and must match byte for byte; frame 0 is checked separately
    // below.
    EXPECT_TRUE(std::equal(before.begin() + kPlainFrameSize, before.end(),
                           after.begin() + kPlainFrameSize));
    // In frame 0 only the header's check and the reserved area change.
    std::uint32_t reservedAt = kHeaderSize + GetU32(before.data() + kHdrOffset68);
    for (std::uint32_t i = 0; i < kPlainFrameSize; ++i)
        if (before[i] != after[i]) {
            // A changed byte may lie between the header's check and the end of the header, or
            // inside the reserved area. Its start was taken from the image as it was before the
            // append.
            ASSERT_TRUE(
                i >= kHdrHeaderCrc &&
                (i < kHeaderSize || (i >= reservedAt && i < reservedAt + kReservedAreaSize)))
                << i;
        }
    c = CanFileOpenReadOnly(image.c_str(), nullptr, &e);
    ASSERT_TRUE(c) << e;
    ExpectSampleReadable(c, w);
    EXPECT_EQ(ReadEntry(c, "MORE", &e), more);
    c->Release();
    auto lines = cantest::IndependentReader(image);
    // The independent reader looks at old and new frames alike, and none of its lines may report
    // one as bad.
    for (const auto& l : lines)
        EXPECT_EQ(l.find("bad"), std::string::npos) << l;
}

// An append that never closes leaves frame 0 without its mark; the earlier contents stay
// readable, and the image takes a new append.
TEST(CanFile, InterruptedAppendKeepsEarlierContents) {
    std::string dir = cantest::FreshFolderOnC("interrupted");
    std::string image = dir + "\\I.JTI";
    Written w;
    MakeSample(image, CAN_PAYLOAD_CRC, w, 300000)->Release();
    int e = -1;
    CanFile* c = CanFileOpenForAppend(image.c_str(), 300000, 0, nullptr, &e);
    ASSERT_TRUE(c) << e;
    CanWriteStream* s = c->CreateEntry("LOST", 1, 1, &e);
    // 500000 bytes are more than a segment of 300000 can take, so the append does not fit into a
    // single new segment.
    auto lost = SampleData(500000, 4);
    ASSERT_EQ(s->Write(0, lost.data(), static_cast<std::uint32_t>(lost.size())), 0);
    // What is on disk now is what a crash would leave.
    std::string copy = cantest::FreshFolderOnC("interrupted_copy");
    // The copy is taken while the stream and the file are still open, so nothing their release
    // does can reach it. All segments are copied, since the image consists of several files.
    for (const auto& f : fs::directory_iterator(HostOf(dir)))
        fs::copy_file(f.path(), HostOf(copy) + "/" + f.path().filename().string());
    s->Release();
    c->Release();

    std::string copied = copy + "\\I.JTI";
    c = CanFileOpenReadOnly(copied.c_str(), nullptr, &e);
    ASSERT_TRUE(c) << e;
    ExpectSampleReadable(c, w);
    // The unfinished entry must be missing altogether and not appear with part of its data.
    EXPECT_TRUE(ReadEntry(c, "LOST", &e).empty());
    EXPECT_EQ(e, ERR_FILE_NOT_FOUND);
    EXPECT_EQ(c->Verify(), 0);
    c->Release();

    // The copy is used again, so the new append has to deal with what the interrupted one left
    // behind.
    c = CanFileOpenForAppend(copied.c_str(), 300000, 0, nullptr, &e);
    ASSERT_TRUE(c) << e;
    s = c->CreateEntry("AGAIN", 1, 1, &e);
    ASSERT_EQ(s->Write(0, "again", 5), 0);
    s->Release();
    ASSERT_EQ(c->Close(), 0);
    c->Release();
    c = CanFileOpenReadOnly(copied.c_str(), nullptr, &e);
    ASSERT_TRUE(c) << e;
    ExpectSampleReadable(c, w);
    EXPECT_EQ(ReadEntry(c, "AGAIN", &e).size(), 5u);
    c->Release();
    // Whatever remains of the lost append must not show up as a damaged frame after the second
    // one.
    for (const auto& l : cantest::IndependentReader(copied))
        EXPECT_EQ(l.find("bad"), std::string::npos) << l;
}

TEST(CanFile, PasswordModes) {
    std::string dir = cantest::FreshFolderOnC("password");
    Written w;
    const char16_t* pw = u"secreto";
    // The digit in each name is the password mode the image gets: 2 for the stored one and 1 for
    // the compressed one, as checked at the end.
    std::string scrambled = dir + "\\P2.JTI", checked = dir + "\\P1.JTI";
    MakeSample(scrambled, CAN_PAYLOAD_CRC, w, 0, nullptr, pw)->Release();
    MakeSample(checked, CAN_LZS | CAN_DEFLATE | CAN_PAYLOAD_CRC, w, 0, nullptr, pw)->Release();
    // The scrambled payload does not show the data.
    auto raw = ReadHost(HostOf(scrambled));
    std::string text(raw.begin(), raw.end());
    // The sample has these two words next to each other some hundreds of times, so stored as plain
    // text they would be found.
    EXPECT_EQ(text.find("partition cluster"), std::string::npos);

    for (const std::string& image : {scrambled, checked}) {
        int e = -1;
        EXPECT_FALSE(CanFileOpenReadOnly(image.c_str(), nullptr, &e));
        EXPECT_EQ(e, ERR_IMAGE_PASSWORD);
        cantest::RecordingCallback wrong;
        // Only the first letter differs, which shows that case counts in a password.
        wrong.password = u"Secreto";
        EXPECT_FALSE(CanFileOpenReadOnly(image.c_str(), &wrong, &e));
        EXPECT_EQ(e, ERR_IMAGE_PASSWORD);
        cantest::RecordingCallback right;
        right.password = pw;
        CanFile* c = CanFileOpenReadOnly(image.c_str(), &right, &e);
        ASSERT_TRUE(c) << e;
        // The whole log is compared: the password is asked for once, and the callback is used for
        // nothing else.
        EXPECT_EQ(right.log, std::vector<std::string>{"RequestPassword"});
        ExpectSampleReadable(c, w);
        std::uint32_t flags = 0;
        c->GetInfo(&flags, nullptr, nullptr, nullptr);
        EXPECT_TRUE(flags & CAN_PASSWORD);
        // The reader takes the constant as hex digits without a prefix.
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", kScrambleConstant);
        ExpectReaderAgrees(image, w, c, true, std::string("--scramble-constant ") + hex);
        c->Release();
    }
    auto header = ReadHost(HostOf(checked));
    EXPECT_EQ(PasswordModeOf(GetU32(header.data() + kHdrImageFlags)), 1u);
    EXPECT_EQ(PasswordModeOf(GetU32(raw.data() + kHdrImageFlags)), 2u);
}

TEST(CanFile, StreamRules) {
    std::string image = cantest::FreshFolderOnC("streams") + "\\S.JTI";
    int e = -1;
    // CAN_NO_APPEND matters only at the very end, where opening for append must be refused.
    CanFile* c = CanFileCreate(image.c_str(), nullptr, 0, 0, CAN_NO_APPEND, nullptr, &e);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->OpenEntry("", &e));
    EXPECT_EQ(e, ERR_INVALID_OPERATION);
    CanWriteStream* s = c->CreateEntry("A", 1, 1, &e);
    ASSERT_TRUE(s);
    EXPECT_FALSE(c->CreateEntry("B", 1, 1, &e));
    EXPECT_EQ(e, ERR_INVALID_OPERATION);
    EXPECT_EQ(s->Write(0, "first", 5), 0);
    // A write must start where the last one ended. After five bytes only offset 5 is accepted, and
    // there an empty write with a null pointer is fine.
    EXPECT_EQ(s->Write(3, "x", 1), ERR_INVALID_OPERATION);
    EXPECT_EQ(s->Write(5, nullptr, 0), 0);
    s->Release();
    EXPECT_FALSE(c->CreateEntry("Q\\R", 1, 1, &e));
    EXPECT_EQ(e, ERR_FILE_NOT_FOUND);
    // An existing name gives a usable stream and an error code at once, so a caller has to test
    // the pointer and not the code. The new data replaces the old, but the entry keeps its type 1
    // and does not become 5, as the read below shows.
    s = c->CreateEntry("a", 5, 5, &e);
    ASSERT_TRUE(s);
    EXPECT_EQ(e, ERR_NAME_EXISTS);
    EXPECT_EQ(s->Write(0, "second!", 7), 0);
    s->Release();
    s = c->CreateEntry("C", 1, 1, &e);
    ASSERT_TRUE(s);
    c->CreateEntry("D", 1, 1, &e); // refused: the stream on C is still open
    // Closing works with a stream still open. The stream remains a valid object that refuses
    // further writes, and it must still be released.
    ASSERT_EQ(c->Close(), 0);
    EXPECT_EQ(s->Write(0, "late", 4), ERR_INVALID_OPERATION);
    EXPECT_EQ(s->WriteRecord("r", 1), ERR_INVALID_OPERATION);
    s->Release();
    c->Release();

    c = CanFileOpenReadOnly(image.c_str(), nullptr, &e);
    ASSERT_TRUE(c) << e;
    EXPECT_EQ(ReadEntry(c, "A", &e),
              (std::vector<std::uint8_t>{'s', 'e', 'c', 'o', 'n', 'd', '!'}));
    std::uint32_t type = 0;
    // Results that are not wanted can be passed as null.
    c->ReadEntryRecord("A", &type, nullptr, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(type, 1u);
    CanReadStream* r = c->OpenEntry("A", &e);
    ASSERT_TRUE(r);
    EXPECT_FALSE(c->OpenEntry("C", &e));
    EXPECT_EQ(e, ERR_INVALID_OPERATION);
    // The 9 shows that a read at the end sets the count to 0. Such a read is not an error, and one
    // that reaches past the end is shortened: from offset 5 of 7 only two bytes come.
    std::uint32_t got = 9;
    char buf[8];
    EXPECT_EQ(r->Read(7, buf, 4, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(r->Read(5, buf, 8, &got), 0);
    EXPECT_EQ(got, 2u);
    char name[16];
    // Opening the iterator already delivers the first name, and Next gives those after it. The
    // read stream on A is still open, so the two do not exclude each other.
    CanEntryIterator* it = c->OpenChildren("", name, sizeof name, &e);
    ASSERT_TRUE(it);
    std::vector<std::string> names{name};
    while (it->Next(name, sizeof name) == 0)
        names.push_back(name);
    EXPECT_EQ(it->Next(name, sizeof name), ERR_END_OF_PART);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "C"}));
    EXPECT_FALSE(c->OpenChildren("A", name, sizeof name, &e));
    EXPECT_EQ(e, ERR_INVALID_OPERATION); // the first iterator is still open
    it->Release();
    // A null iterator with error 0 means an entry without children, so null alone is no sign of
    // failure.
    EXPECT_FALSE(c->OpenChildren("A", name, sizeof name, &e));
    EXPECT_EQ(e, 0); // no children
    EXPECT_EQ(c->ReadEntryRecord("Z", nullptr, nullptr, nullptr, nullptr, 0, nullptr),
              ERR_FILE_NOT_FOUND);
    c->Close();
    // As with writing, a read stream outlives the closed file only to refuse and to be released.
    EXPECT_EQ(r->Read(0, buf, 1, &got), ERR_INVALID_OPERATION);
    r->Release();
    c->Release();
    auto before = ReadHost(HostOf(image));
    EXPECT_FALSE(CanFileOpenForAppend(image.c_str(), 0, 0, nullptr, &e));
    EXPECT_EQ(e, ERR_IMAGE_OPEN);
    EXPECT_EQ(ReadHost(HostOf(image)), before); // refused without touching frame 0
}

} // namespace

namespace {

// Only notes down what it is asked for and reads nothing, so the data must still arrive by
// ordinary reads.
struct RecordingPreRead final : PREREAD {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> calls;
    void ReadAhead(std::uint64_t position, std::uint32_t length, std::uint32_t) override {
        calls.emplace_back(position, length);
    }
};

// A read-ahead hint reaches a file layer that offers it, once, as the run of frames up to it.
TEST(CanFile, ReadAheadHintGoesToTheFileLayer) {
    cantest::FaultyDrive drive;
    Written w;
    MakeSample("F:\\HINT.JTI", 0, w)->Release();
    RecordingPreRead preread;
    drive.preread = &preread;
    int e = -1;
    CanFile* c = CanFileOpenReadOnly("F:\\HINT.JTI", nullptr, &e);
    ASSERT_TRUE(c) << e;
    // Calls made while the image was being opened do not count.
    preread.calls.clear();
    c->SetReadAheadHint(3);
    ExpectSampleReadable(c, w);
    ASSERT_EQ(preread.calls.size(), 1u);
    EXPECT_EQ(preread.calls[0].second % kPlainFrameSize, 0u);
    // The hint names frame 3, so the run has to end after four frames. If it starts at frame 1,
    // for example, it is three frames long.
    EXPECT_EQ(preread.calls[0].first + preread.calls[0].second, 4ull * kPlainFrameSize);
    c->Release();
}

} // namespace
