#include "imagestore/Crc32.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

using imagestore::Crc32;
using imagestore::Crc32Update;
using imagestore::PasswordCrc;

// The frame checksum bit by bit from its polynomial, so that the library's fast form (zlib's)
// is checked against the definition and not against itself.
std::uint32_t BitwiseCrc(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

TEST(Crc32, MatchesZlib) {
    EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32("", 0), 0u);
    std::mt19937 rng(7);
    std::vector<std::uint8_t> buf(70001);
    for (auto& b : buf)
        b = static_cast<std::uint8_t>(rng());
    // Every alignment and tail length of the eight-byte loop.
    for (std::size_t start = 0; start < 9; ++start)
        for (std::size_t len : {0, 1, 7, 8, 9, 15, 16, 17, 4096, 69990}) {
            auto ref = crc32(0, buf.data() + start, static_cast<uInt>(len));
            ASSERT_EQ(Crc32(buf.data() + start, len), ref) << start << " " << len;
            ASSERT_EQ(BitwiseCrc(buf.data() + start, len), ref) << start << " " << len;
        }
    auto whole = Crc32(buf.data(), buf.size());
    EXPECT_EQ(Crc32Update(Crc32(buf.data(), 1234), buf.data() + 1234, buf.size() - 1234), whole);
}

TEST(Crc32, PasswordCheckValue) {
    // UTF-16 units as little-endian byte pairs, without the terminator.
    const char16_t pw[] = u"Secreto\u00f1\u20ac";
    std::vector<std::uint8_t> bytes;
    for (const char16_t* p = pw; *p; ++p) {
        bytes.push_back(static_cast<std::uint8_t>(*p & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(*p >> 8));
    }
    EXPECT_EQ(PasswordCrc(pw), crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));

    // No password, no check value.
    EXPECT_EQ(PasswordCrc(nullptr), 0u);
    EXPECT_EQ(PasswordCrc(u""), 0u);

    // Only the first 64 units count.
    std::u16string longer(64, u'x'), longest(80, u'x');
    longest[70] = u'y';
    EXPECT_EQ(PasswordCrc(longest.c_str()), PasswordCrc(longer.c_str()));
    EXPECT_NE(PasswordCrc(longer.c_str()), PasswordCrc(longer.substr(0, 63).c_str()));
}
