// The older-format reader against images written by the independent generator script.

#include "LegacyImageSupport.h"
#include "imagestore/ImageStore.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace imagestore;
using namespace legacytest;

namespace {

class LegacyImageStoreTest : public ::testing::Test {
protected:
    // Runs before each test body, so drives_ is already filled in when Host() joins a name to it.
    void SetUp() override { drives_ = UseDrives(); }
    std::string Host(const std::string& name) const { return drives_.c + "/" + name; }
    Drives drives_;
};

// Holds one partition per case in a single image, so switching between methods on the same open
// store is exercised as well. Each partition's bitmap and data are compared with the plain files
// the generator leaves beside the image.
TEST_F(LegacyImageStoreTest, EveryMethodReadsBackTheDataAndBitmap) {
    struct Case {
        std::uint32_t method;
        bool deflatedBitmap;
        // Size passed to ReadAllData for each read. Sizes such as 777 and 1000 are no multiple of
        // 512, so reads end in the middle of a sector, while 300000 asks for a great deal at once.
        std::uint32_t chunk;
    };
    // 300 KB of data per partition: several input blocks for every coder.
    const Case cases[] = {{0, false, 4096},   {1, true, 65536},    {5, false, 1000},
                          {8, true, 300000},  {101, false, 4096},  {105, true, 777},
                          {201, false, 8192}, {209, true, 131072}, {301, false, 4096},
                          {305, true, 50000}};
    // One image, one partition per case.
    std::string partitions;
    // The separator depends on the string still being empty, so the first entry gets none and the
    // list stays well formed.
    for (const Case& c : cases)
        partitions +=
            std::string(partitions.empty() ? "" : ", ") +
            "{\"method\": " + std::to_string(c.method) +
            ", \"blocks\": 1200, \"bitmap_deflated\": " + (c.deflatedBitmap ? "true" : "false") +
            "}";
    Generate(Host("M.JTI"), "\"partitions\": [" + partitions + "]");
    // Starts at a value that is not success, so the later check for 0 proves that OpenImage stores
    // a code when it succeeds too.
    std::uint32_t code = 99;
    ScriptedCallback cb;
    ImagePtr image = OpenImage("C:\\M.JTI", &cb, &code);
    ASSERT_TRUE(image) << code;
    EXPECT_EQ(code, 0u);
    std::uint32_t number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // Partition numbers start at 1. The increment comes before use, so the first case reads
        // "M.JTI.p1" and the SelectPartition call below gets the same number.
        const std::string expected = Host("M.JTI.p" + std::to_string(++number));
        ASSERT_EQ(image->SelectPartition(number), 0u);
        // One bit per block: 1200 blocks / 8 = 150 bytes, so the buffer fits exactly and a reader
        // that demanded spare room would fail here.
        std::vector<std::uint8_t> bitmap(150);
        std::uint32_t spb = 0, got = 0;
        ASSERT_EQ(image->ReadBitmap(bitmap.data(), 150, &spb, &got), 0u);
        EXPECT_EQ(got, 150u);
        EXPECT_EQ(spb, 1u);
        EXPECT_EQ(bitmap, ReadHostFile(expected + ".bitmap"));
        std::vector<std::uint8_t> data = ReadAllData(image.get(), c.chunk, &code);
        EXPECT_EQ(code, 0u);
        // Compared inside EXPECT_TRUE so that a mismatch reports the number of bytes read instead
        // of printing the contents of both vectors.
        EXPECT_TRUE(data == ReadHostFile(expected + ".data")) << data.size() << " bytes read";
        std::uint32_t method = 0;
        image->GetCompressionMethod(&method);
        EXPECT_EQ(method, c.method);
    }
}

// Checks that header and record fields reach the right getter. The record values equal their own
// keys (68 under "68"), so a getter that picks up a neighbouring field gives a visibly different
// number. The flags value 2816 is 0xB00, that is 0x800 + 0x200 + 0x100, the three flags tested
// below.
TEST_F(LegacyImageStoreTest, HeaderAndRecordFields) {
    Generate(Host("F.JTI"),
             "\"name\": \"Copia\", \"description\": \"Disco entero\", \"identity\": 77, "
             "\"partitions\": [{\"type\": 11, \"fs\": 1, \"logical\": true, \"date\": [2001, 2, 3],"
             " \"flags\": 2816, \"name\": \"SISTEMA\", \"description\": \"arranque\","
             " \"values\": {\"68\": 68, \"76\": 76, \"88\": 88, \"100\": 100, \"104\": 104,"
             " \"108\": 108, \"476\": 476, \"508\": 508}, \"spb\": 4, \"blocks\": 10},"
             " {\"type\": 6, \"fs\": 1}]");
    std::uint32_t code = 0;
    ImagePtr image = OpenImage("C:\\F.JTI", nullptr, &code);
    ASSERT_TRUE(image) << code;
    char text[500];
    image->GetImageName(text, sizeof text);
    EXPECT_STREQ(text, "Copia");
    // The size counts the terminator: 5 bytes leave room for four characters, so "Disco entero" is
    // cut to "Disc".
    image->GetImageDescription(text, 5);
    EXPECT_STREQ(text, "Disc");
    EXPECT_EQ(image->GetPartitionCount(), 2u);
    EXPECT_EQ(image->GetSegmentCount(), 1u);
    EXPECT_EQ(image->GetImageIdentity(), 77u);
    // Both start away from the expected 2 and 0, so an output that is never written shows up.
    short major = 0, minor = 9;
    image->GetVersion(&major, &minor);
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 0);

    int kind = 0;
    // Partition getters need a selection first. Before one they return a code of their own, which
    // differs from the code for a number out of range.
    EXPECT_EQ(image->GetPartFileSystem(&kind), kNoPartitionSelected);
    EXPECT_EQ(image->GetPartName(text, sizeof text), kNoPartitionSelected);
    // With two partitions the valid numbers are 1 and 2, so 0 and 3 are the nearest values outside
    // on either side.
    EXPECT_EQ(image->SelectPartition(0), kNoSuchPartition);
    EXPECT_EQ(image->SelectPartition(3), kNoSuchPartition);

    ASSERT_EQ(image->SelectPartition(1), 0u);
    EXPECT_EQ(image->GetSelectedPartition(), 1u);
    image->GetPartFileSystem(&kind);
    EXPECT_EQ(kind, 15) << "FAT kind 1 on type 0x0B reads as 15";
    image->GetPartKind(&kind);
    // The kind follows the "logical" entry: partition 1 sets it and reads as 1, while partition 2
    // leaves it out and reads as 2 further down.
    EXPECT_EQ(kind, 1);
    int y = 0, m = 0, d = 0;
    image->GetPartDate(&y, &m, &d);
    // Folds the date into one number so that a single check covers all three parts: 2001 * 10000 +
    // 2 * 100 + 3 = 20010203.
    EXPECT_EQ(y * 10000 + m * 100 + d, 20010203);
    image->GetPartName(text, sizeof text);
    EXPECT_STREQ(text, "SISTEMA");
    image->GetPartDescription(text, sizeof text);
    EXPECT_STREQ(text, "arranque");
    EXPECT_TRUE(image->HasPartFlag100() && image->HasPartFlag200() && image->HasPartFlag800());
    std::uint32_t v = 0;
    image->GetPartSectorsPerBlock(&v);
    EXPECT_EQ(v, 4u);
    image->GetPartSectorCount(&v);
    // The sector count is derived: 10 blocks of 4 sectors each give 40.
    EXPECT_EQ(v, 40u);
    // Pairs each getter, as a pointer to member, with its expected value, so a new record value
    // needs only one more row.
    const std::pair<std::uint32_t (ImageStore::*)(std::uint32_t*), std::uint32_t> values[] = {
        {&ImageStore::GetRecordValue68, 68},   {&ImageStore::GetRecordValue76, 76},
        {&ImageStore::GetRecordValue88, 88},   {&ImageStore::GetRecordValue100, 100},
        {&ImageStore::GetRecordValue104, 104}, {&ImageStore::GetRecordValue108, 108},
        {&ImageStore::GetRecordValue476, 476}, {&ImageStore::GetRecordValue508, 508}};
    for (const auto& [get, expected] : values) {
        ((*image).*get)(&v);
        EXPECT_EQ(v, expected);
    }
    ASSERT_EQ(image->SelectPartition(2), 0u);
    image->GetPartFileSystem(&kind);
    EXPECT_EQ(kind, 1) << "type 6 keeps kind 1";
    image->GetPartKind(&kind);
    EXPECT_EQ(kind, 2);
    // Partition 2 sets no flags, so a true result here would mean that the state of partition 1
    // survived the new selection.
    EXPECT_FALSE(image->HasPartFlag100());
}

TEST_F(LegacyImageStoreTest, EarlyChainedImageAndReplacementRecords) {
    // Version 0 with a 512-byte header: version 1, one segment, records chained.
    Generate(Host("OLD.IMG"), "\"version\": 0, \"table\": false, \"partitions\": "
                              "[{\"blocks\": 40}, {\"blocks\": 24, \"method\": 1}]");
    std::uint32_t code = 0;
    ImagePtr image = OpenImage("C:\\OLD.IMG", nullptr, &code);
    ASSERT_TRUE(image) << code;
    short major = 0;
    image->GetVersion(&major, nullptr);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(image->GetSegmentCount(), 1u);
    // Without a table, the second record is found only by stepping over the bitmap and data of the
    // first, so reading partition 2 checks those sizes as well.
    ASSERT_EQ(image->SelectPartition(2), 0u);
    EXPECT_EQ(ReadAllData(image.get(), 512, &code), ReadHostFile(Host("OLD.IMG.p2.data")));

    // A larger header without a table: chained records, the second replaced from the header.
    Generate(Host("REP.IMG"), "\"table\": false, \"replacements\": [{\"of\": 2, \"name\": "
                              "\"NUEVO\", \"value76\": 4242}], \"partitions\": [{}, {}]");
    image = OpenImage("C:\\REP.IMG", nullptr, &code);
    ASSERT_TRUE(image) << code;
    char name[100];
    // Partition 1 must keep the name from its own record, which shows that the replacement touches
    // only the partition its "of" entry names.
    ASSERT_EQ(image->SelectPartition(1), 0u);
    image->GetPartName(name, sizeof name);
    EXPECT_STREQ(name, "PART1");
    ASSERT_EQ(image->SelectPartition(2), 0u);
    image->GetPartName(name, sizeof name);
    EXPECT_STREQ(name, "NUEVO");
    std::uint32_t v = 0;
    image->GetRecordValue76(&v);
    EXPECT_EQ(v, 4242u);
    // The replacement changes descriptive fields, yet the data must still be located and read from
    // the original place.
    EXPECT_EQ(ReadAllData(image.get(), 4096, &code), ReadHostFile(Host("REP.IMG.p2.data")));
}

// Partition 1 is split into 10000 bytes, 30000 bytes and the rest over three files, and partition
// 2 follows it in the third. The test reads straight through first, then positions by means of the
// segment index, and finally hands a saved index back to the store.
TEST_F(LegacyImageStoreTest, SpannedDataAcrossSegmentFilesAndTheSegmentIndex) {
    // No extension: the main file is the base alone, the next ones ".002" and ".003".
    Generate(Host("SPAN"), "\"partitions\": [{\"blocks\": 200, \"split\": [10000, 30000, 0]},"
                           " {\"blocks\": 20}]");
    for (const char* file : {"SPAN", "SPAN.002", "SPAN.003"})
        ASSERT_TRUE(std::filesystem::exists(Host(file))) << file;
    std::uint32_t code = 0;
    ScriptedCallback cb;
    ImagePtr image = OpenImage("C:\\SPAN", &cb, &code);
    ASSERT_TRUE(image) << code;
    EXPECT_EQ(image->GetSegmentCount(), 3u);
    char path[300];
    std::uint64_t size = 0;
    EXPECT_EQ(image->GetSegmentPath(2, path, sizeof path, &size), 1);
    EXPECT_STREQ(path, "C:\\SPAN.002");
    // The second file is 512 bytes longer than its 30000-byte share of the data.
    EXPECT_EQ(size, 512u + 30000u);
    EXPECT_EQ(image->GetSegmentPath(7, path, sizeof path, &size), 0);
    std::uint32_t segment = 0;
    std::uint64_t offset = 0;
    EXPECT_EQ(image->GetPartitionStart(1, &segment, &offset, &size), 1);
    // Partition 1 ends in the third file, so partition 2 also starts there.
    EXPECT_EQ(segment, 3u);

    const auto expected = ReadHostFile(Host("SPAN.p1.data"));
    ASSERT_EQ(image->SelectPartition(1), 0u);
    int spanned = 0;
    image->IsSpanned(&spanned);
    EXPECT_EQ(spanned, 1);
    EXPECT_EQ(ReadAllData(image.get(), 3000, &code), expected);
    EXPECT_EQ(code, 0u);

    // Positioning needs the index; it then finds the third file's data.
    EXPECT_EQ(image->SetDataPosition(45000, 0), kBadSegmentIndex);
    ASSERT_EQ(image->BuildSegmentIndex(), 0u);
    std::uint32_t count = 0;
    const std::uint64_t* table = image->GetSegmentIndex(&count);
    ASSERT_EQ(count, 3u);
    // An entry is the offset of the last byte of partition data in that file: the first holds
    // 10000 bytes, hence 9999. The end of the second file stays unknown until positioning has to
    // pass it.
    EXPECT_EQ(table[0], 9999u);
    EXPECT_EQ(table[1], kUnknownSegmentEnd);
    // The order matters: 45000 lies beyond the second file and forces its unknown end to be found,
    // then 12000 and 100 go back into the second and first files.
    for (std::uint64_t position : {45000u, 12000u, 100u}) {
        ASSERT_EQ(image->SetDataPosition(std::uint32_t(position), 0), 0u);
        std::uint8_t buffer[64];
        std::uint32_t got = 0;
        ASSERT_EQ(image->ReadData(buffer, 64, &got), 0u);
        ASSERT_EQ(got, 64u);
        EXPECT_EQ(0, std::memcmp(buffer, expected.data() + position, 64)) << position;
    }
    // Positioning has filled in the missing entry: 10000 + 30000 - 1 = 39999.
    table = image->GetSegmentIndex(&count);
    EXPECT_EQ(table[1], 39999u);
    // Copied because the index belongs to the selected partition; after partition 2 is selected
    // below, GetSegmentIndex returns null.
    const std::vector<std::uint64_t> saved(table, table + count);
    // The count has to match the three files, so a list cut to two entries is refused.
    EXPECT_EQ(image->SetSegmentIndex(2, saved.data()), kBadSegmentIndex);
    ASSERT_EQ(image->SelectPartition(2), 0u);
    EXPECT_EQ(image->GetSegmentIndex(&count), nullptr);
    EXPECT_EQ(ReadAllData(image.get(), 5000, &code), ReadHostFile(Host("SPAN.p2.data")));
    ASSERT_EQ(image->SelectPartition(1), 0u);
    ASSERT_EQ(image->SetSegmentIndex(3, saved.data()), 0u);
    // Offset 40000 is the first byte held by the third file, one past the 39999 entry, where an
    // error of one would choose the wrong file.
    ASSERT_EQ(image->SetDataPosition(40000, 0), 0u);
    std::uint8_t b = 0;
    std::uint32_t got = 0;
    ASSERT_EQ(image->ReadData(&b, 1, &got), 0u);
    EXPECT_EQ(b, expected[40000]);
}

TEST_F(LegacyImageStoreTest, ExtendedHeaderInTheJtuFile) {
    Generate(Host("EXT.JTI"), "\"extended\": true, \"partitions\": [{}]");
    std::uint32_t code = 0;
    ImagePtr image = OpenImage("C:\\EXT.JTI", nullptr, &code);
    ASSERT_TRUE(image) << code;
    char text[100];
    image->GetImageName(text, sizeof text);
    EXPECT_STREQ(text, "EXTENDIDA");
    // The two counts differ here on purpose: the segment count is 2, while the stored one is 1.
    EXPECT_EQ(image->GetSegmentCount(), 2u);
    EXPECT_EQ(image->GetStoredSegmentCount(), 1u);
    char path[300];
    // Segment 0 is the ".JTU" file. A buffer of 8 holds seven characters and the terminator, so
    // the path is cut to "C:\\EXT.", yet the call still returns 1 and accepts a null size pointer.
    EXPECT_EQ(image->GetSegmentPath(0, path, 8, nullptr), 1);
    EXPECT_STREQ(path, "C:\\EXT.");
    ASSERT_EQ(image->SelectPartition(1), 0u);
    EXPECT_EQ(ReadAllData(image.get(), 4096, &code), ReadHostFile(Host("EXT.JTI.p1.data")));

    // Without the ".JTU" file and without a callback the main header serves.
    std::filesystem::remove(Host("EXT.JTU"));
    image = OpenImage("C:\\EXT.JTI", nullptr, &code);
    ASSERT_TRUE(image) << code;
    image->GetImageName(text, sizeof text);
    EXPECT_STREQ(text, "PRINCIPAL");
    ScriptedCallback cb;
    // The same missing file is an error once a callback is given: the open fails instead of
    // falling back to the main header.
    EXPECT_FALSE(OpenImage("C:\\EXT.JTI", &cb, &code));
    EXPECT_EQ(code, kCannotOpen);
}

TEST_F(LegacyImageStoreTest, DamagedAndCraftedImagesGiveTheirCodes) {
    std::uint32_t code = 0;
    EXPECT_FALSE(OpenImage("C:\\MISSING.JTI", nullptr, &code));
    EXPECT_EQ(code, kCannotOpen);

    Generate(Host("NEW.JTI"), "\"oldest\": 4, \"partitions\": [{}]");
    EXPECT_FALSE(OpenImage("C:\\NEW.JTI", nullptr, &code));
    EXPECT_EQ(code, kTooNew);

    Generate(Host("TAG.JTI"), "\"table\": false, \"bad_tag\": 2, \"partitions\": [{}, {}]");
    ImagePtr image = OpenImage("C:\\TAG.JTI", nullptr, &code);
    ASSERT_TRUE(image);
    // With no callback, records are checked only when selected, so the image opens, partition 1
    // works and the bad tag shows up at partition 2.
    EXPECT_EQ(image->SelectPartition(1), 0u);
    EXPECT_EQ(image->SelectPartition(2), kBadImage);
    ScriptedCallback cb;
    EXPECT_FALSE(OpenImage("C:\\TAG.JTI", &cb, &code)) << "a callback checks every partition";
    EXPECT_EQ(code, kBadImage);

    Generate(Host("CUT.JTI"), "\"cut\": 100, \"partitions\": [{}]");
    image = OpenImage("C:\\CUT.JTI", nullptr, &code);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->SelectPartition(1), 0u);
    // A shortened file opens and selects normally; the loss is reported only when reading runs
    // into the missing end.
    ReadAllData(image.get(), 4096, &code);
    EXPECT_EQ(code, kBadImage);

    Generate(Host("UNK.JTI"), "\"partitions\": [{\"method\": 77}]");
    image = OpenImage("C:\\UNK.JTI", nullptr, &code);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->SelectPartition(1), 0u);
    std::uint8_t buffer[16];
    // The method is not checked by opening or selecting, so an unknown one is reported by the
    // first data read. The bitmap does not depend on it, and the call below gets as far as
    // checking the buffer size.
    EXPECT_EQ(image->ReadData(buffer, 16, nullptr), kUnknownMethod);
    std::vector<std::uint8_t> small(3);
    EXPECT_EQ(image->ReadBitmap(small.data(), 3, nullptr, nullptr), kBufferTooSmall);

    // Header fields patched by hand: counts past the header buffer, a bitmap size past the file,
    // a garbage coded stream, a wrong magic.
    Generate(Host("BASE.JTI"), "\"partitions\": [{\"method\": 1, \"bitmap_deflated\": true}]");
    const auto base = ReadHostFile(Host("BASE.JTI"));
    // One 32-bit value written over a good image. Each row starts from a fresh copy of the base,
    // so damage never adds up. selectCode counts only when openCode is 0, since a failed open
    // leaves no image to select from.
    struct Patch {
        const char* what;
        std::uint32_t offset;
        std::uint32_t value;
        std::uint32_t openCode;   // with no callback
        std::uint32_t selectCode; // then
    };
    // The record patches below aim at the copy inside the header, at 2048. This offset, 2560, is
    // used only to find where the data starts.
    const std::uint32_t rec = 2048 + 512; // the partition's own record in the file
    const Patch patches[] = {
        {"magic", 0, 0x12345678, kBadImage, 0},
        {"partition count", 8, 0x40000000, kBadImage, 0},
        {"replacement count", 2032, 0xFFFFFFF0, kBadImage, 0},
        {"replacements past the header", 2032, 3, kBadImage, 0},
        {"segment count", 516, 0xFFFFFFF0, kBadImage, 0},
        {"oldest reader", 2024, 7, kTooNew, 0},
        {"bitmap size", 2048 + 48, 0x7FFFFFFF, 0, 0},
        {"segment of record", 2048 + 80, 9, 0, kBadImage},
    };
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.what);
        auto bytes = base;
        std::memcpy(bytes.data() + p.offset, &p.value, 4);
        WriteHostFile(Host("P.JTI"), bytes);
        image = OpenImage("C:\\P.JTI", nullptr, &code);
        EXPECT_EQ(code, p.openCode);
        if (!image)
            continue;
        EXPECT_EQ(image->SelectPartition(1), p.selectCode);
        if (p.selectCode == 0) {
            // Only the "bitmap size" row gets here. The claimed size exceeds the 64-byte buffer as
            // well as the file, and kBadImage shows that the file limit is what gets reported.
            std::vector<std::uint8_t> bitmap(64);
            EXPECT_EQ(image->ReadBitmap(bitmap.data(), 64, nullptr, nullptr), kBadImage);
        }
    }
    // Garbage where the deflated data starts.
    auto bytes = base;
    std::uint32_t bitmapSize = 0;
    std::memcpy(&bitmapSize, bytes.data() + 2048 + 48, 4);
    // The data follows the 512-byte record and the bitmap, so it begins at 2560 + 512 +
    // bitmapSize. The bitmap before it stays intact.
    std::memset(bytes.data() + rec + 512 + bitmapSize, 0xFF, 16);
    WriteHostFile(Host("G.JTI"), bytes);
    image = OpenImage("C:\\G.JTI", nullptr, &code);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->SelectPartition(1), 0u);
    EXPECT_EQ(image->ReadData(buffer, 16, nullptr), kDecodeFailed);
}

TEST_F(LegacyImageStoreTest, ScrambledDataAndTheRotation) {
    Generate(Host("KEY.JTI"), "\"partitions\": [{\"password\": \"clave\"}, {\"password\": "
                              "\"clave\", \"method\": 1}]");
    const auto expected = ReadHostFile(Host("KEY.JTI.p1.data"));
    std::uint32_t code = 0;
    ImagePtr image = OpenImage("C:\\KEY.JTI", nullptr, &code);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->SelectPartition(1), 0u);
    std::uint32_t key = 0;
    image->GetPasswordKey(&key);
    // The key comes from the upper-case form of the password, taken four bytes at a time and added
    // up: 0x56414C43 + 0x45 = 0x56414C88.
    EXPECT_EQ(key, 0x56414C43u + 0x45u) << "\"CLAV\" + \"E\" as little-endian words";

    std::uint8_t raw[7];
    ASSERT_EQ(image->ReadDataRaw(raw, 3, nullptr, nullptr), 0u);
    ASSERT_EQ(image->ReadDataRaw(raw + 3, 4, nullptr, nullptr), 0u);
    // Without a rotation the second read starts at key byte 0 again.
    auto k = [&](int i) { return std::uint8_t(key >> (8 * i)); };
    for (int i = 0; i < 7; ++i) {
        // Bytes 0 to 2 come out right. Byte 3 was scrambled with key byte 3 but is undone with key
        // byte 0, so both remain in the result; byte 4 likewise keeps key bytes 0 and 1.
        std::uint8_t clean = i < 3 ? expected[i] : expected[i] ^ k(i % 4) ^ k(i - 3);
        EXPECT_EQ(raw[i], clean) << i;
    }
    // Kept in step by the caller, the data reads clean whatever the read sizes.
    ASSERT_EQ(image->SelectPartition(1), 0u);
    std::vector<std::uint8_t> data(expected.size());
    std::uint32_t at = 0;
    // Read sizes run 1, 2, ... 7 and start over, so reads begin at every position within the
    // 4-byte key. The minimum trims the last request to what is left.
    for (std::uint32_t n = 1; at < data.size(); n = n % 7 + 1) {
        std::uint32_t got = 0;
        ASSERT_EQ(
            image->ReadData(data.data() + at, std::min<std::uint32_t>(n, data.size() - at), &got),
            0u);
        // Also keeps the loop finite: a read that succeeds with no bytes would never advance the
        // position.
        ASSERT_GT(got, 0u);
        at += got;
        // ReadData does not move the rotation itself. After a read of 1 byte the next must start
        // at key byte 1, and the caller has to say so.
        image->AddScrambleRotation(int(got));
    }
    EXPECT_EQ(data, expected);
    int rotation = -1;
    image->GetScrambleRotation(&rotation);
    EXPECT_EQ(rotation, int(expected.size() % 4));
    image->SetScrambleRotation(6);
    image->GetScrambleRotation(&rotation);
    // Rotations are kept modulo the 4 key bytes, so 6 is stored as 2.
    EXPECT_EQ(rotation, 2);

    // Puts back the start of the key by hand, because the check above left the rotation at 2.
    image->SetScrambleRotation(0);
    ASSERT_EQ(image->SelectPartition(2), 0u);
    EXPECT_EQ(ReadAllData(image.get(), 4096, &code), ReadHostFile(Host("KEY.JTI.p2.data")));
}

TEST_F(LegacyImageStoreTest, DecoderStateSavedAndRestored) {
    Generate(Host("LZS.JTI"), "\"partitions\": [{\"method\": 101, \"blocks\": 600}]");
    const auto expected = ReadHostFile(Host("LZS.JTI.p1.data"));
    std::uint32_t code = 0;
    ImagePtr image = OpenImage("C:\\LZS.JTI", nullptr, &code);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->SelectPartition(1), 0u);
    std::uint32_t stateSize = image->GetDecoderStateSize();
    ASSERT_GT(stateSize, 0u);
    std::vector<std::uint8_t> buffer(70000);
    std::uint32_t got = 0;
    ASSERT_EQ(image->ReadData(buffer.data(), 70000, &got), 0u);
    std::uint64_t position = image->GetDataPosition();
    // The decoder may have produced more than was asked for. These bytes are already decoded but
    // not yet delivered, and the saved state stands after them.
    std::uint32_t buffered = image->GetBufferedCount();
    std::vector<std::uint8_t> state(stateSize);
    ASSERT_EQ(image->SaveDecoderState(state.data()), 0u);
    // Moves the decoder well past the saved point, so the restore has real work to do.
    ASSERT_EQ(image->ReadData(buffer.data(), 50000, &got), 0u);

    // The file position goes back first, in two 32-bit halves, and then the decoder state. Both
    // must come from the same moment, or the decoder would continue on the wrong input.
    ASSERT_EQ(image->SetDataPosition(std::uint32_t(position), std::uint32_t(position >> 32)), 0u);
    ASSERT_EQ(image->RestoreDecoderState(state.data()), 0u);
    EXPECT_EQ(image->GetBufferedCount(), 0u);
    ASSERT_EQ(image->ReadData(buffer.data(), 1000, &got), 0u);
    ASSERT_EQ(got, 1000u);
    // Restoring drops the undelivered bytes, so output resumes after them: with 500 buffered, the
    // next byte would be number 70500.
    EXPECT_EQ(0, std::memcmp(buffer.data(), expected.data() + 70000 + buffered, 1000));

    Generate(Host("ZIP.JTI"), "\"partitions\": [{\"method\": 2}]");
    image = OpenImage("C:\\ZIP.JTI", nullptr, &code);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->SelectPartition(1), 0u);
    // A size of 0 tells the caller that this method offers no state to save.
    EXPECT_EQ(image->GetDecoderStateSize(), 0u);
}

// Records chained behind a partition of more than 4 GiB (a sparse file).
TEST_F(LegacyImageStoreTest, ChainedRecordsPastFourGiB) {
    const std::string host = Host("BIG.JTI");
    // Needs both size fields: the low half is 4096 and the high half 1. A reader using the low
    // half alone would look for the second record 4 GiB too early.
    const std::uint64_t bigData = (std::uint64_t{1} << 32) + 4096;
    // Builds a 512-byte record from pairs of offset and value, leaving the rest zero. The data
    // size is split between offsets 52 and 96, and fill at offset 100 marks which record was read.
    auto record = [](std::uint64_t dataSize, std::uint32_t fill) {
        std::vector<std::uint8_t> r(512, 0);
        const std::uint32_t fields[][2] = {{0, 0x14378314}, {4, 512},
                                           {24, 8},         {28, 1},
                                           {32, 8},         {36, 512},
                                           {48, 1},         {52, std::uint32_t(dataSize)},
                                           {72, 8},         {96, std::uint32_t(dataSize >> 32)},
                                           {100, fill}};
        for (const auto& f : fields)
            std::memcpy(r.data() + f[0], &f[1], 4);
        return r;
    };
    {
        std::vector<std::uint8_t> header(512, 0);
        const std::uint32_t fields[][2] = {{0, 0x12268977}, {4, 512}, {8, 2}};
        for (const auto& f : fields)
            std::memcpy(header.data() + f[0], &f[1], 4);
        // The stream lives in this inner block, so it is flushed and closed before OpenImage runs.
        std::ofstream out(host, std::ios::binary);
        out.write(reinterpret_cast<const char*>(header.data()), 512);
        auto r1 = record(bigData, 1);
        out.write(reinterpret_cast<const char*>(r1.data()), 512);
        out.put(char(0xFF));
        // Skips header, record, one bitmap byte and the whole data area without writing it; the
        // gap reads as zeros.
        out.seekp(std::streamoff(512 + 512 + 1 + bigData));
        auto r2 = record(16, 2);
        out.write(reinterpret_cast<const char*>(r2.data()), 512);
        out.put(char(0xFF));
        out.write("second partition", 16);
    }
    std::uint32_t code = 0;
    ImagePtr image = OpenImage("C:\\BIG.JTI", nullptr, &code);
    ASSERT_TRUE(image) << code;
    ASSERT_EQ(image->SelectPartition(2), 0u);
    std::uint32_t v = 0;
    image->GetRecordValue100(&v);
    EXPECT_EQ(v, 2u);
    // One byte longer than the 16 bytes read and zeroed, so the text is terminated for the string
    // comparison.
    char data[17] = {};
    std::uint32_t got = 0;
    ASSERT_EQ(image->ReadData(data, 16, &got), 0u);
    EXPECT_STREQ(data, "second partition");
}

TEST_F(LegacyImageStoreTest, RemovableMediaPromptsForTheNextFile) {
    Generate(drives_.r + "/R.JTI", "\"partitions\": [{\"blocks\": 100, \"split\": [20000, 0]}]");
    const std::string aside = drives_.c + "/R.002.aside";
    // The second file is moved away before opening, so the image opens with only its first file
    // present and the shortage appears while reading.
    std::filesystem::rename(drives_.r + "/R.002", aside);
    ScriptedCallback cb;
    std::uint32_t code = 0;
    ImagePtr image = OpenImage("R:\\R.JTI", &cb, &code);
    ASSERT_TRUE(image) << code;
    EXPECT_EQ(cb.events.front(), "found 1/2 R:\\R.JTI");
    ASSERT_EQ(image->SelectPartition(1), 0u);
    cb.answer = true;
    int prompts = 0;
    cb.onPrompt = [&](const std::string&) {
        if (++prompts == 2) // the right medium only on the second request
            std::filesystem::rename(aside, drives_.r + "/R.002");
    };
    EXPECT_EQ(ReadAllData(image.get(), 8192, &code), ReadHostFile(drives_.r + "/R.JTI.p1.data"));
    EXPECT_EQ(code, 0u);
    // The first request finds no file and is answered with "wrong"; the second request brings the
    // file back and reading goes on without an error.
    const std::vector<std::string> expected = {"numbered2 R:\\R.002", "wrong R:\\R.002",
                                               "numbered2 R:\\R.002", "found 2/2 R:\\R.002"};
    EXPECT_EQ(std::vector<std::string>(cb.events.end() - 4, cb.events.end()), expected);

    // A refused prompt leaves the store cancelled.
    std::filesystem::rename(drives_.r + "/R.002", aside);
    cb.answer = false;
    // Clearing the handler matters: it would otherwise go on counting prompts from the earlier
    // part.
    cb.onPrompt = nullptr;
    ASSERT_EQ(image->SelectPartition(1), 0u);
    ReadAllData(image.get(), 8192, &code);
    EXPECT_EQ(code, kCancelled);
    std::uint8_t b;
    // Selecting still succeeds after a refusal, but it does not lift the cancelled state: both
    // kinds of read go on returning kCancelled.
    EXPECT_EQ(image->SelectPartition(1), 0u);
    EXPECT_EQ(image->ReadData(&b, 1, nullptr), kCancelled);
    EXPECT_EQ(image->ReadBitmap(&b, 1, nullptr, nullptr), kCancelled);

    // Agreeing to every prompt while the medium never comes ends all the same.
    ScriptedCallback agreeing;
    agreeing.answer = true;
    image = OpenImage("R:\\R.JTI", &agreeing, &code);
    ASSERT_TRUE(image) << code;
    ASSERT_EQ(image->SelectPartition(1), 0u);
    // Drops the events from opening, so the bounds below count only what the read causes.
    agreeing.events.clear();
    ReadAllData(image.get(), 8192, &code);
    EXPECT_NE(code, 0u);
    EXPECT_GE(agreeing.events.size(), std::size_t(kMaxMediumPrompts));
    // A failed attempt can log two events, the request and "wrong", as in the sequence above;
    // hence twice the prompt limit, with 2 to spare.
    EXPECT_LE(agreeing.events.size(), 2u * kMaxMediumPrompts + 2);
}

// With the main file gone from a removable drive, the last medium's ".JTU" file opens the image.
TEST_F(LegacyImageStoreTest, RemovableImageOpensFromTheLastMedium) {
    Generate(drives_.r + "/L.JTI", "\"extended\": true, \"partitions\": [{}]");
    const std::string aside = drives_.c + "/L.JTI.aside";
    std::filesystem::rename(drives_.r + "/L.JTI", aside);
    ScriptedCallback cb;
    std::uint32_t code = 0;
    ImagePtr image = OpenImage("R:\\L.JTI", &cb, &code);
    ASSERT_TRUE(image) << code;
    char text[100];
    image->GetImageName(text, sizeof text);
    EXPECT_STREQ(text, "EXTENDIDA");
    ASSERT_EQ(image->SelectPartition(1), 0u);
    cb.answer = true;
    // Works for a single prompt: the rename takes the file from its side path, and a second call
    // would throw because nothing is left there.
    cb.onPrompt = [&](const std::string&) { std::filesystem::rename(aside, drives_.r + "/L.JTI"); };
    std::vector<std::uint8_t> bitmap(8);
    // The open got by with the ".JTU" file, but the bitmap is in the main file, so this read is
    // what asks for the first medium.
    EXPECT_EQ(image->ReadBitmap(bitmap.data(), 8, nullptr, nullptr), 0u);
    EXPECT_EQ(cb.events[cb.events.size() - 2], "first R:\\L.JTI");
    EXPECT_EQ(ReadAllData(image.get(), 4096, &code), ReadHostFile(drives_.r + "/L.JTI.p1.data"));
}

TEST_F(LegacyImageStoreTest, SegmentNames) {
    // Each row lists the names for segments 0, 1 and 2. A dot inside a directory name does not
    // start an extension, and ".IMAGE" is kept as part of the base, so new endings are added after
    // it.
    const std::pair<const char*, std::vector<const char*>> cases[] = {
        {"C:\\IMG\\A.JTI", {"C:\\IMG\\A.JTU", "C:\\IMG\\A.JTI", "C:\\IMG\\A.002"}},
        {"C:\\IMG\\A", {"C:\\IMG\\A.JTU", "C:\\IMG\\A", "C:\\IMG\\A.002"}},
        {"C:\\D.IR\\IMAGEN", {"C:\\D.IR\\IMAGEN.JTU", "C:\\D.IR\\IMAGEN", "C:\\D.IR\\IMAGEN.002"}},
        {"C:\\A.IMAGE", {"C:\\A.IMAGE.JTU", "C:\\A.IMAGE", "C:\\A.IMAGE.002"}},
    };
    for (const auto& [path, names] : cases) {
        LegacySegmentNames split(path);
        for (std::uint32_t n = 0; n < 3; ++n)
            EXPECT_EQ(split.Path(n), names[n]) << path << " " << n;
    }
    // Only the last three digits go into the extension, so segment 1234 becomes ".234".
    EXPECT_EQ(LegacySegmentNames("C:\\A.JTI").Path(1234), "C:\\A.234");
    // A path that is too long gives an empty name, not a shortened one that could point to another
    // file.
    EXPECT_EQ(LegacySegmentNames("C:\\" + std::string(320, 'X')).Path(1), "");
}

} // namespace
