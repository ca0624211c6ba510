#include "imagestore/FrameEcc.h"

#include <gtest/gtest.h>

// The header declares C functions without saying so.
extern "C" {
#include <fec.h>
}

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace imagestore;

namespace {

// The reference code: roots alpha^-1, 1 and alpha, shortened to 35 bytes.
struct Libfec {
    void* rs = init_rs_char(8, 0x187, 254, 1, 3, 220);
    ~Libfec() { free_rs_char(rs); }
};

std::vector<std::uint8_t> RandomFrame(unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> f(kEccFrameSize);
    for (std::uint32_t i = 0; i < kEccPayloadEnd; ++i)
        f[i] = static_cast<std::uint8_t>(rng());
    EccEncodeFrame(f.data());
    return f;
}

std::vector<std::uint8_t> Column(const std::vector<std::uint8_t>& f, std::uint32_t c) {
    std::vector<std::uint8_t> w(kEccPieces);
    for (std::uint32_t j = 0; j < kEccPieces; ++j)
        w[j] = f[j * kEccPieceSize + c];
    return w;
}

void ZeroPiece(std::vector<std::uint8_t>& f, std::uint32_t piece) {
    std::memset(f.data() + piece * kEccPieceSize, 0, kEccPieceSize);
}

} // namespace

TEST(FrameEcc, FieldAndGenerator) {
    // x^8 = x^7 + x^2 + x + 1, so alpha^8 = 0x87; the generator's middle terms are 0xC0.
    EXPECT_EQ(GfMul(0x80, 2), 0x87);
    std::uint8_t alpha_inv = GfDiv(1, 2);
    EXPECT_EQ(alpha_inv, 0xC3);
    EXPECT_EQ(GfMul(alpha_inv, 2), 1);
    EXPECT_EQ(static_cast<std::uint8_t>(alpha_inv ^ 1 ^ 2), 0xC0);
    EXPECT_EQ(static_cast<std::uint8_t>(GfMul(alpha_inv, 1) ^ GfMul(alpha_inv, 2) ^ GfMul(1, 2)),
              0xC0);
    EXPECT_EQ(GfMul(0, 7), 0);
    EXPECT_EQ(GfDiv(7, 0), 0);
}

TEST(FrameEcc, CheckBytesMatchLibfec) {
    Libfec ref;
    auto f = RandomFrame(1);
    for (std::uint32_t c = 0; c < kEccPieceSize; ++c) {
        auto w = Column(f, c);
        std::uint8_t parity[3];
        encode_rs_char(ref.rs, w.data(), parity);
        ASSERT_EQ(0, std::memcmp(parity, w.data() + 32, 3)) << "column " << c;
        std::uint8_t ours[35];
        std::memcpy(ours, w.data(), 32);
        EccEncodeWord(ours);
        ASSERT_EQ(0, std::memcmp(ours + 32, parity, 3));
    }
    // The check area does not depend on what it held before.
    auto g = f;
    std::memset(g.data() + kEccPayloadEnd, 0xA5, kEccFrameSize - kEccPayloadEnd);
    EccEncodeFrame(g.data());
    EXPECT_EQ(f, g);
}

TEST(FrameEcc, ErasedPiecesAreRestored) {
    auto good = RandomFrame(2);
    struct Case {
        std::vector<std::uint32_t> pieces;
    } cases[] = {{{}},           {{0}},     {{34}},     {{3, 17, 33}}, {{0, 1, 2}},
                 {{32, 33, 34}}, {{5, 31}}, {{31, 32}}, {{0, 34}},     {{10, 20, 30}}};
    for (const auto& tc : cases) {
        auto f = good;
        for (auto p : tc.pieces)
            ZeroPiece(f, p);
        EXPECT_TRUE(EccRepairFrame(f.data(), static_cast<std::uint32_t>(tc.pieces.size()),
                                   tc.pieces.data()));
        EXPECT_EQ(f, good) << tc.pieces.size() << " erasures";
    }
    // Four erasures are beyond the code; bad erasure lists are refused without touching it.
    std::uint32_t four[] = {1, 2, 3, 4}, unsorted[] = {9, 3}, outside[] = {35};
    auto f = good;
    ZeroPiece(f, 1);
    auto before = f;
    EXPECT_FALSE(EccRepairFrame(f.data(), 4, four));
    EXPECT_FALSE(EccRepairFrame(f.data(), 2, unsorted));
    EXPECT_FALSE(EccRepairFrame(f.data(), 1, outside));
    EXPECT_EQ(f, before);
}

TEST(FrameEcc, RepairsAgreeWithLibfec) {
    Libfec ref;
    std::mt19937 rng(3);
    auto good = RandomFrame(4);
    // Per round: damage chosen at random, then every column compared with libfec's answer.
    for (int round = 0; round < 12; ++round) {
        std::uint32_t erasures = round % 4;
        std::vector<std::uint32_t> er;
        while (er.size() < erasures) {
            std::uint32_t p = rng() % kEccPieces;
            if (std::find(er.begin(), er.end(), p) == er.end())
                er.push_back(p);
        }
        std::sort(er.begin(), er.end());
        auto f = good;
        for (auto p : er)
            for (std::uint32_t c = 0; c < kEccPieceSize; ++c)
                f[p * kEccPieceSize + c] = static_cast<std::uint8_t>(rng());
        // Besides erasures, a single unknown error in some columns (correctable with 0 or 1
        // erasure).
        if (erasures <= 1)
            for (std::uint32_t c = 0; c < kEccPieceSize; c += 3) {
                std::uint32_t p = rng() % kEccPieces;
                if (std::find(er.begin(), er.end(), p) == er.end())
                    f[p * kEccPieceSize + c] ^= static_cast<std::uint8_t>(1 + rng() % 255);
            }
        auto damaged = f;
        EXPECT_TRUE(EccRepairFrame(f.data(), erasures, er.data()));
        for (std::uint32_t c = 0; c < kEccPieceSize; ++c) {
            auto w = Column(damaged, c);
            int pos[3];
            for (std::uint32_t i = 0; i < erasures; ++i)
                pos[i] = static_cast<int>(er[i]);
            int n = decode_rs_char(ref.rs, w.data(), erasures ? pos : nullptr,
                                   static_cast<int>(erasures));
            ASSERT_GE(n, 0) << "column " << c;
            ASSERT_EQ(w, Column(f, c)) << "round " << round << " column " << c;
            ASSERT_EQ(w, Column(good, c));
        }
    }
}

TEST(FrameEcc, InconsistentWordsAreReported) {
    // Two erased pieces plus an error elsewhere: the third syndrome disagrees, the word is
    // left for the CRC to reject.
    auto good = RandomFrame(6);
    auto f = good;
    std::uint32_t er[] = {4, 8};
    ZeroPiece(f, 4);
    ZeroPiece(f, 8);
    f[20 * kEccPieceSize + 77] ^= 0x10;
    EXPECT_FALSE(EccRepairFrame(f.data(), 2, er));
    EXPECT_NE(Column(f, 77), Column(good, 77));
    EXPECT_EQ(Column(f, 78), Column(good, 78));
}

TEST(FrameEcc, TwoUnknownErrorsInAColumnAreNotCorrected) {
    auto good = RandomFrame(5);
    auto f = good;
    f[2 * kEccPieceSize + 100] ^= 0x40;
    f[9 * kEccPieceSize + 100] ^= 0x01;
    f[7 * kEccPieceSize + 200] ^= 0x33; // a lone error elsewhere is still corrected
    EccRepairFrame(f.data(), 0, nullptr);
    EXPECT_NE(Column(f, 100), Column(good, 100));
    EXPECT_EQ(Column(f, 200), Column(good, 200));
}
