// Older-format images through the part-store operations, the password key and the data verify.

#include "imagestore/LegacyPartStore.h"

#include "LegacyImageSupport.h"
#include "imagestore/ImageStoreExports.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

using namespace imagestore;
using namespace legacytest;

namespace {

TEST(ConvertPasswordStringTest, NumericTextsConvertWithAutomaticBase) {
    const char* numeric[] = {"",           "0",          "7",           "123456",
                             "4294967295", "4294967296", "99999999999", "0x1F",
                             "0XfFfF",     "0xFFFFFFFF", "0x100000000", "017",
                             "0778",       "08",         "09",          "00000000000000000000017"};
    // The C library is the reference: base 0 picks decimal, octal or hexadecimal from the prefix,
    // and larger values are clamped to 32 bits, so 0x100000000 must give 0xFFFFFFFF.
    for (const char* text : numeric) {
        errno = 0;
        unsigned long long value = std::strtoull(text, nullptr, 0);
        std::uint32_t expected = value > 0xFFFFFFFFull ? 0xFFFFFFFFu : std::uint32_t(value);
        EXPECT_EQ(ConvertPasswordString(text), expected) << text;
    }
    // Octal parsing stops at the first 8: "0778" yields 077, which is 63, and "08" yields just the
    // leading 0.
    EXPECT_EQ(ConvertPasswordString("0778"), 077u);
    EXPECT_EQ(ConvertPasswordString("08"), 0u);
}

// Text that is not a number is upper-cased, cut into four-byte little-endian words and added
// modulo 2^32. "abcde" is 0x44434241 for ABCD plus 0x45 for E, giving 0x44434286; eight 0xFF bytes
// are two words of 0xFFFFFFFF, whose sum wraps to 0xFFFFFFFE.
TEST(ConvertPasswordStringTest, OtherTextsAreSummedUpperCasedWords) {
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"a", 0x41},
        {"ab", 0x4241},
        {"abc", 0x434241},
        {"ABC", 0x434241},
        {"abcd", 0x44434241},
        {"abcde", 0x44434241 + 0x45},
        {"0x", 0x5830},                                    // too short for a hexadecimal number
        {"0xG1", 0x31475830},                              // not hexadecimal digits
        {"12a", 0x413231},                                 // "12A"
        {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 0xFFFFFFFEu}, // wraps around
        {"-1", 0x312D},
        {" 12", 0x323120},
    };
    for (const auto& [text, key] : cases)
        EXPECT_EQ(ConvertPasswordString(text), key) << text;
    EXPECT_EQ(ConvertPasswordString("clave"), ConvertPasswordString("CLAVE"));
}

// Each test gets its own drives. Files are created through Host("A.JTI") and opened as C:\A.JTI,
// two names for one file.
class LegacyPartStoreTest : public ::testing::Test {
protected:
    void SetUp() override { drives_ = UseDrives(); }
    std::string Host(const std::string& name) const { return drives_.c + "/" + name; }
    PartStorePtr Open(const std::string& path, MEDIA_CHANGE_CALLBACK* cb, int* err) {
        return PartStorePtr(PartStoreOpenReadOnly(path.c_str(), cb, err));
    }
    Drives drives_;
};

TEST_F(LegacyPartStoreTest, ReadOnlyOpenFallsBackToTheOlderFormat) {
    // Most of the numbers under "values" equal the one in the name of the getter that must return
    // them, so a swapped field shows up at once. The keys are a different numbering: key 68 holds
    // 44, the answer of GetPartValue44.
    Generate(Host("A.JTI"), "\"name\": \"Copia\", \"description\": \"del lunes\", \"partitions\": "
                            "[{\"method\": 101, \"blocks\": 100, \"spb\": 2, \"type\": 12, "
                            "\"fs\": 1, \"flags\": 256, \"date\": [1998, 7, 6], \"values\": "
                            "{\"76\": 32, \"108\": 36, \"68\": 44, \"100\": 60, \"104\": 64, "
                            "\"508\": 88, \"476\": 136}}, {\"logical\": true, \"blocks\": 9}]");
    int err = -1;
    PartStorePtr store = Open("C:\\A.JTI", nullptr, &err);
    ASSERT_TRUE(store) << err;
    EXPECT_EQ(err, 0);
    EXPECT_FALSE(store->IsCurrentFormat());
    EXPECT_EQ(store->QueryInterface("x"), nullptr);
    EXPECT_EQ(store->GetPartitionCount(), 2u);
    EXPECT_EQ(store->GetFileCount(), 1u);
    char text[300];
    store->GetImagePath(text, sizeof text);
    EXPECT_STREQ(text, "C:\\A.JTI");
    store->GetDescription(text, sizeof text);
    EXPECT_STREQ(text, "Copia - del lunes");
    // Eight bytes hold seven characters and the terminator, so the text is cut after "Copia -".
    store->GetDescription(text, 8);
    EXPECT_STREQ(text, "Copia -");
    // The starting values differ from the expected 2 and 0, so a call that leaves them untouched
    // fails.
    int major = 0, minor = 1;
    store->GetVersion(&major, &minor);
    EXPECT_EQ(major * 10 + minor, 20);
    // The open leaves the last partition selected: method 0, date 1999-12-31.
    EXPECT_EQ(store->GetImageFlags(), 0u);
    int y, mo, d, h, mi, s;
    // Null is accepted for the parts of the time the caller does not want.
    store->GetCreationTime(&y, &mo, &d, nullptr, nullptr, nullptr);
    EXPECT_EQ(y, 1999);
    // With nothing selected the first partition answers.
    EXPECT_EQ(store->CommitPartition(), 0u);
    EXPECT_EQ(store->GetImageFlags(), 0x02u) << "LZS of the first partition";

    store->GetModificationTime(&y, &mo, &d, &h, &mi, &s);
    EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s}), std::vector<int>({1998, 7, 6, 0, 0, 0}));

    // Partitions are counted from 0 here but from 1 in the generator's side files, so index 0 is
    // compared with A.JTI.p1.bitmap and A.JTI.p1.data.
    ASSERT_EQ(store->SelectPartition(0), 0u);
    EXPECT_EQ(store->GetPartFlags(), 8u | 1u);
    EXPECT_EQ(store->GetPartType(), 12u);
    // The file system number is translated: 1 in the image is reported as 15, whereas the
    // partition type 12 comes back unchanged.
    EXPECT_EQ(store->GetPartFileSystem(), 15u);
    EXPECT_EQ(store->GetPartSectorsPerBlock(), 2u);
    // 100 blocks of 2 sectors each.
    EXPECT_EQ(store->GetPartSectorCount(), 200u);
    EXPECT_EQ(store->GetPartDriveLetter(), unsigned('C'));
    const std::pair<std::uint32_t (PartStore::*)(), std::uint32_t> values[] = {
        {&PartStore::GetPartValue32, 32},         {&PartStore::GetPartValue36, 36},
        {&PartStore::GetPartValue44, 44},         {&PartStore::GetPartIndexedBlocks, 60},
        {&PartStore::GetPartValue64, 64},         {&PartStore::GetPartValue68, 0},
        {&PartStore::GetPartValue80, 0xFFFFFFFF}, {&PartStore::GetPartValue84, 0xFFFFFFFF},
        {&PartStore::GetPartValue88, 88},         {&PartStore::GetPartValue128, 0},
        {&PartStore::GetPartValue136, 136}};
    for (const auto& [get, expected] : values)
        EXPECT_EQ(((*store).*get)(), expected);

    // Bitmap stream: the whole bitmap, never less.
    std::uint64_t size = 0;
    ASSERT_EQ(store->OpenUbmap(&size), 0u);
    // One bit per block: 100 bits need 12.5 bytes, rounded up to 13.
    ASSERT_EQ(size, 13u);
    std::vector<std::uint8_t> bitmap(13);
    // Preset to a value that is not 0, so the refused read below has to clear it. That read must
    // also leave the stream where it was, as the full read after it still succeeds.
    std::uint32_t got = 7;
    EXPECT_EQ(store->ReadStream(bitmap.data(), 12, &got), 2u);
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(store->ReadStream(bitmap.data(), 13, &got), 0u);
    EXPECT_EQ(bitmap, ReadHostFile(Host("A.JTI.p1.bitmap")));

    // Data stream: sequential only.
    ASSERT_EQ(store->OpenUdata(&size), 0u);
    const auto expected = ReadHostFile(Host("A.JTI.p1.data"));
    ASSERT_EQ(size, expected.size());
    store->SetStreamPosition(0, 0);
    // The spare 100 bytes make the second read ask for more than is left; it must succeed and
    // report the shorter count.
    std::vector<std::uint8_t> data(size + 100);
    ASSERT_EQ(store->ReadStream(data.data(), 1024, &got), 0u);
    ASSERT_EQ(store->ReadStream(data.data() + 1024, std::uint32_t(data.size() - 1024), &got), 0u);
    EXPECT_EQ(got, size - 1024);
    data.resize(size);
    EXPECT_EQ(data, expected);
    ASSERT_EQ(store->ReadStream(data.data(), 10, &got), 0u);
    EXPECT_EQ(got, 0u) << "nothing beyond the end";
    // Moving to position 0 before the first read did no harm, but a real seek makes the next read
    // fail with 2.
    store->SetStreamPosition(5, 0);
    EXPECT_EQ(store->ReadStream(data.data(), 10, &got), 2u);

    // Nothing can be written.
    EXPECT_EQ(store->AddPartition(nullptr), 2u);
    EXPECT_EQ(store->RemovePartition(0), 2u);
    EXPECT_EQ(store->CreateUdata(), 2u);
    EXPECT_EQ(store->WriteStream("x", 1), 2u);
    EXPECT_EQ(store->CreateMbr(), 2u);
    EXPECT_EQ(store->OpenMbr(&size), 2u);
    EXPECT_EQ(store->OpenSdata(&size), 504u);
    store->SetPartName("NO");
    // The setters return nothing, so the unchanged 32 is the proof that they had no effect.
    store->SetPartValue32(1);
    EXPECT_EQ(store->GetPartValue32(), 32u);
    // Closing must not end the use of the store, since another partition is selected right after
    // it.
    EXPECT_EQ(store->Close(), 0u);

    ASSERT_EQ(store->SelectPartition(1), 0u);
    EXPECT_EQ(store->GetPartFlags(), 4u);
    EXPECT_EQ(store->SelectPartition(2), kNoSuchPartition);
    // Segments, then each partition's record and stored data; headers and bitmaps left out.
    const std::uint64_t header = 2048 + 2 * 512;
    // 100 and 9 blocks take 13 and 2 bytes of bitmap.
    const std::uint64_t bitmaps = 13 + 2;
    const std::uint64_t storedData =
        std::filesystem::file_size(Host("A.JTI")) - header - 2 * 512 - bitmaps;
    // The two 512-byte records were subtracted to find the stored data and are added back here.
    // Altogether the result is the file size plus 8192 - 3072 - 15, or 5105 bytes more than the
    // file.
    EXPECT_EQ(store->GetImageSize(), (1 + 15) * 512 + storedData + 2 * 512);

    // Not an image of either format; a null error pointer is fine.
    std::ofstream(Host("JUNK.JTI")) << std::string(4096, 'j');
    EXPECT_FALSE(Open("C:\\JUNK.JTI", nullptr, &err));
    EXPECT_EQ(err, int(kBadImage));
    EXPECT_FALSE(Open("C:\\NONE.JTI", nullptr, nullptr));
}

TEST_F(LegacyPartStoreTest, PasswordsAskedOncePerKey) {
    Generate(Host("P.JTI"), "\"partitions\": [{}, {\"password\": \"secreto\"}, {\"password\": "
                            "\"SECRETO\", \"method\": 5}, {\"password\": \"0x1234\"}]");
    ScriptedCallback cb;
    cb.passwords = {u"mal", u"Secreto"};
    int err = -1;
    PartStorePtr store = Open("C:\\P.JTI", &cb, &err);
    ASSERT_TRUE(store) << err;
    // "mal" fails and "Secreto" matches within the same request, so the count is 1.
    EXPECT_EQ(cb.passwordRequests, 1);
    EXPECT_EQ(store->GetImageFlags() & 0x20, 0x20u);
    EXPECT_EQ(store->SelectPartition(0), 0u);
    // Keys are compared, not spellings: "secreto" and "SECRETO" are upper-cased to the same key,
    // so no new request is made.
    EXPECT_EQ(store->SelectPartition(2), 0u) << "the same key";
    EXPECT_EQ(cb.passwordRequests, 1);
    std::uint64_t size = 0;
    ASSERT_EQ(store->OpenUdata(&size), 0u);
    std::vector<std::uint8_t> data(size);
    std::uint32_t got = 0;
    ASSERT_EQ(store->ReadStream(data.data(), std::uint32_t(size), &got), 0u);
    EXPECT_EQ(data, ReadHostFile(Host("P.JTI.p3.data")));

    // The list still holds the two old passwords, neither of which gives 0x1234, so the callback
    // refuses. A refusal is not remembered: the same selection succeeds once the list is changed.
    EXPECT_EQ(store->SelectPartition(3), kCancelled) << "another key, wrong password";
    EXPECT_EQ(cb.passwordRequests, 2);
    cb.passwords = {u"4660"}; // 0x1234 in decimal
    EXPECT_EQ(store->SelectPartition(3), 0u);

    // Without a callback, or with the wrong password, the open is cancelled.
    EXPECT_FALSE(Open("C:\\P.JTI", nullptr, &err));
    EXPECT_EQ(err, int(kCancelled));
    ScriptedCallback wrong;
    wrong.passwords = {u"nada"};
    EXPECT_FALSE(Open("C:\\P.JTI", &wrong, &err));
    EXPECT_EQ(err, int(kCancelled));

    // The explorer's way: open the image itself, then wrap it.
    ImagePtr image(ImageStoreOpenReadOnly("C:\\P.JTI", &cb, nullptr));
    ASSERT_TRUE(image);
    // The list must change before the wrapping, because the adapter is given this callback and
    // partition 1 needs the other key again.
    cb.passwords = {u"secreto"};
    PartStorePtr wrapped(PartStoreLegacyUseImageStore(image.get(), &cb, &err));
    ASSERT_TRUE(wrapped) << err;
    image.reset(); // the adapter holds its own reference
    EXPECT_EQ(wrapped->SelectPartition(1), 0u);
    EXPECT_FALSE(PartStoreLegacyUseImageStore(nullptr, &cb, &err));
    EXPECT_EQ(err, 2);
}

TEST_F(LegacyPartStoreTest, DataVerifyOfOlderImages) {
    const std::string spec = "\"partitions\": [{\"blocks\": 300, \"spb\": 8, \"method\": 201},"
                             " {\"blocks\": 50, \"bitmap_deflated\": true}]";
    Generate(Host("V.JTI"), spec);
    ScriptedCallback cb;
    EXPECT_EQ(LegacyVerifyData("C:\\V.JTI", &cb), 0u);
    ASSERT_FALSE(cb.progress.empty());
    // Half of each partition's blocks are expected, 300 / 2 = 150 and 50 / 2 = 25, plus one step
    // per partition: 177. The last report must have done equal to total.
    const std::uint32_t total = 150 + 1 + 25 + 1;
    EXPECT_EQ(cb.progress.back(), std::make_pair(total, total));
    EXPECT_EQ(cb.events.back(), "verify end");

    Generate(Host("B.JTI"), "\"partitions\": [{\"blocks\": 300, \"clear_bitmap_bit\": true}]");
    EXPECT_EQ(LegacyVerifyData("C:\\B.JTI", &cb), kBadImage);
    // The end notice has to be the last event after a failed verify too.
    EXPECT_EQ(cb.events.back(), "verify end");

    Generate(Host("S.JTI"), "\"cut\": 700, \"partitions\": [{\"blocks\": 300}]");
    EXPECT_EQ(LegacyVerifyData("C:\\S.JTI", nullptr), kBadImage);

    // A block count from the file that no disk has.
    auto bytes = ReadHostFile(Host("S.JTI"));
    const std::uint32_t blocks = 0xFFFFFFF0;
    // Overwrites four bytes at a fixed offset, so the file must have at least 2084 bytes. At one
    // bit per block, this count would call for a bitmap of 536,870,910 bytes.
    std::memcpy(bytes.data() + 2048 + 32, &blocks, 4);
    WriteHostFile(Host("H.JTI"), bytes);
    EXPECT_EQ(LegacyVerifyData("C:\\H.JTI", nullptr), kBadImage);

    // The image that verified before must now stop with kCancelled, purely because the progress
    // callback returns false.
    cb.progressAnswer = false;
    EXPECT_EQ(LegacyVerifyData("C:\\V.JTI", &cb), kCancelled);
    // The callback still refuses progress here, yet the missing file is reported as kCannotOpen,
    // so the open failure comes first.
    EXPECT_EQ(LegacyVerifyData("C:\\NONE.JTI", &cb), kCannotOpen);
}

} // namespace
