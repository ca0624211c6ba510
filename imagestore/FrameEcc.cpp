/*
 * Computes three check bytes for each 32-byte data column of a frame and uses them to correct
 * damaged bytes. The encoder divides the data by a generator polynomial with roots alpha^-1, 1 and
 * alpha; the repair evaluates the received columns at the same roots, and DecodeWord solves the
 * resulting syndromes for error positions and values. Field polynomial, roots and byte order are
 * shared by both directions and must change together.
 */
#include "imagestore/FrameEcc.h"

#include <algorithm>
#include <array>
#include <memory>

namespace imagestore {
namespace {

struct GfTables {
    // Two periods of powers, so a sum of two logs (at most 508) or a difference plus 255 (at most
    // 509) indexes directly without a modulo.
    std::array<std::uint8_t, 512> exp{};
    std::array<int, 256> log{};
    std::array<std::uint8_t, 256> mulC0{};
    std::array<std::uint8_t, 256> mulAlpha{};
    std::array<std::uint8_t, 256> mulAlphaInv{};
};

constexpr GfTables MakeTables() {
    GfTables t;
    unsigned x = 1;
    for (int i = 0; i < 255; ++i) {
        t.exp[i] = static_cast<std::uint8_t>(x);
        t.log[x] = i;
        x <<= 1;
        if (x & 0x100)
            x ^= 0x187;
    }
    for (int i = 255; i < 512; ++i)
        t.exp[i] = t.exp[i - 255];
    t.log[0] = -1;
    auto mul = [&t](unsigned a, unsigned b) -> std::uint8_t {
        return (a == 0 || b == 0) ? 0 : t.exp[t.log[a] + t.log[b]];
    };
    for (unsigned i = 0; i < 256; ++i) {
        // 0xC0 is 1 ^ alpha ^ alpha^-1 = 0x01 ^ 0x02 ^ 0xC3, the two middle coefficients of the
        // generator; the outer two are 1 and need no table.
        t.mulC0[i] = mul(i, 0xC0);
        t.mulAlpha[i] = mul(i, 2);
        t.mulAlphaInv[i] = mul(i, t.exp[254]);
    }
    return t;
}

constexpr GfTables kGf = MakeTables();

inline std::uint8_t Mul(std::uint8_t a, std::uint8_t b) {
    return (a == 0 || b == 0) ? 0 : kGf.exp[kGf.log[a] + kGf.log[b]];
}

inline std::uint8_t Div(std::uint8_t a, std::uint8_t b) {
    return (a == 0 || b == 0) ? 0 : kGf.exp[kGf.log[a] + 255 - kGf.log[b]];
}

// Locator of byte position p: alpha^(34 - p).
inline std::uint8_t Locator(std::uint32_t p) {
    return kGf.exp[34 - p];
}

// Position of a locator, or -1 when it names none of the 35 bytes.
inline int PositionOf(std::uint8_t x) {
    // Byte 0 carries alpha^34 and byte 34 carries alpha^0, so a log of 2 means position 32 and a
    // log above 34 lies outside the word.
    if (x == 0 || kGf.log[x] > 34)
        return -1;
    return 34 - kGf.log[x];
}

struct Syndromes {
    std::uint8_t sm1, s0, s1; // r(alpha^-1), r(1), r(alpha)
};

// Corrects one code word in place (byte p of the word at word[p * stride]). False when it
// cannot be corrected.
bool DecodeWord(std::uint8_t* word, std::size_t stride, Syndromes s, std::uint32_t erasureCount,
                const std::uint32_t* erasures) {
    auto at = [&](std::uint32_t p) -> std::uint8_t& { return word[p * stride]; };
    if (s.sm1 == 0 && s.s0 == 0 && s.s1 == 0)
        return true;
    switch (erasureCount) {
    case 0: {
        if (s.sm1 == 0)
            return false;
        // A single error e at locator X gives the syndromes e/X, e and eX, so s0 / sm1 yields X;
        // s1 must then agree, or more than one byte is wrong.
        int p = PositionOf(Div(s.s0, s.sm1));
        if (p < 0 || Mul(s.s0, Locator(p)) != s.s1)
            return false;
        at(p) ^= s.s0;
        return true;
    }
    case 1: {
        std::uint8_t x1 = Locator(erasures[0]);
        std::uint8_t a = s.s1 ^ Mul(x1, s.s0); // e2 (x1 + x2)
        if (a == 0) {
            at(erasures[0]) ^= s.s0;
            return true;
        }
        std::uint8_t b = s.sm1 ^ Div(s.s0, x1); // e2 (x1 + x2) / (x1 x2)
        if (b == 0)
            return false;
        // a / b is x1 * x2, so dividing by x1 as well leaves the locator of the error at an
        // unknown position.
        std::uint8_t x2 = Div(a, Mul(b, x1));
        int p2 = PositionOf(x2);
        if (p2 < 0 || x2 == x1)
            return false;
        std::uint8_t e2 = Div(a, x1 ^ x2);
        at(erasures[0]) ^= s.s0 ^ e2;
        at(p2) ^= e2;
        return true;
    }
    case 2: {
        std::uint8_t x1 = Locator(erasures[0]), x2 = Locator(erasures[1]);
        std::uint8_t e2 = Div(s.s1 ^ Mul(x1, s.s0), x1 ^ x2);
        std::uint8_t e1 = s.s0 ^ e2;
        // Two erasures need two equations; the third exposes damage outside the erased pieces.
        if ((Div(e1, x1) ^ Div(e2, x2)) != s.sm1)
            return false;
        at(erasures[0]) ^= e1;
        at(erasures[1]) ^= e2;
        return true;
    }
    case 3: {
        // With t_k = S_(k-1): sum over i of (e_i / X_i) X_i^k = t_k for k = 0, 1, 2; each value
        // follows from the polynomial that vanishes at the two other locators.
        std::uint8_t x[3] = {Locator(erasures[0]), Locator(erasures[1]), Locator(erasures[2])};
        std::uint8_t e[3];
        for (int i = 0; i < 3; ++i) {
            std::uint8_t xa = x[(i + 1) % 3], xb = x[(i + 2) % 3];
            std::uint8_t num = s.s1 ^ Mul(xa ^ xb, s.s0) ^ Mul(Mul(xa, xb), s.sm1);
            // den is nonzero because the three pieces differ. Three unknowns use up the three
            // syndromes, so this case has nothing left for a consistency check.
            std::uint8_t den = Mul(x[i] ^ xa, x[i] ^ xb);
            e[i] = Mul(Div(num, den), x[i]);
        }
        for (int i = 0; i < 3; ++i)
            at(erasures[i]) ^= e[i];
        return true;
    }
    default:
        return false;
    }
}

} // namespace

std::uint8_t GfMul(std::uint8_t a, std::uint8_t b) {
    return Mul(a, b);
}

std::uint8_t GfDiv(std::uint8_t a, std::uint8_t b) {
    return Div(a, b);
}

void EccEncodeWord(std::uint8_t* word) {
    std::uint8_t r2 = 0, r1 = 0, r0 = 0;
    // Byte 0 is the highest power. With word[31] = 1 as the sole nonzero byte, f is 1 in the last
    // round and the check bytes become 0xC0, 0xC0, 0x01.
    for (std::uint32_t j = 0; j < kEccDataPieces; ++j) {
        std::uint8_t f = r2 ^ word[j];
        r2 = r1 ^ kGf.mulC0[f];
        r1 = r0 ^ kGf.mulC0[f];
        r0 = f;
    }
    word[32] = r2;
    word[33] = r1;
    word[34] = r0;
}

void EccEncodeFrame(std::uint8_t* frame) {
    // The shift registers of all 8192 columns are the check pieces themselves, so the frame is
    // read row by row, once, in memory order.
    std::uint8_t* r2 = frame + 32 * kEccPieceSize;
    std::uint8_t* r1 = frame + 33 * kEccPieceSize;
    std::uint8_t* r0 = frame + 34 * kEccPieceSize;
    // Stale check bytes would act as a nonzero starting remainder.
    std::fill(r2, r2 + 3 * kEccPieceSize, std::uint8_t{0});
    for (std::uint32_t j = 0; j < kEccDataPieces; ++j) {
        const std::uint8_t* row = frame + j * kEccPieceSize;
        for (std::uint32_t c = 0; c < kEccPieceSize; ++c) {
            std::uint8_t f = r2[c] ^ row[c];
            std::uint8_t m = kGf.mulC0[f];
            r2[c] = r1[c] ^ m;
            r1[c] = r0[c] ^ m;
            r0[c] = f;
        }
    }
}

bool EccRepairFrame(std::uint8_t* frame, std::uint32_t erasureCount,
                    const std::uint32_t* erasurePieces) {
    if (erasureCount > 3 || (erasureCount > 0 && erasurePieces == nullptr))
        return false;
    // Strictly ascending pieces are distinct, which keeps the locator differences that DecodeWord
    // divides by nonzero.
    for (std::uint32_t i = 0; i < erasureCount; ++i)
        if (erasurePieces[i] >= kEccPieces || (i > 0 && erasurePieces[i] <= erasurePieces[i - 1]))
            return false;

    auto syn = std::make_unique<std::uint8_t[]>(3 * kEccPieceSize);
    std::uint8_t* sm1 = syn.get();
    std::uint8_t* s0 = sm1 + kEccPieceSize;
    std::uint8_t* s1 = s0 + kEccPieceSize;
    // Horner's rule over the rows; syn starts zeroed.
    for (std::uint32_t j = 0; j < kEccPieces; ++j) {
        // Erased pieces are summed with whatever they hold, because the corrections are XORed onto
        // that same content.
        const std::uint8_t* row = frame + j * kEccPieceSize;
        for (std::uint32_t c = 0; c < kEccPieceSize; ++c) {
            sm1[c] = kGf.mulAlphaInv[sm1[c]] ^ row[c];
            s0[c] ^= row[c];
            s1[c] = kGf.mulAlpha[s1[c]] ^ row[c];
        }
    }
    bool all = true;
    for (std::uint32_t c = 0; c < kEccPieceSize; ++c) {
        Syndromes s{sm1[c], s0[c], s1[c]};
        if (s.sm1 == 0 && s.s0 == 0 && s.s1 == 0)
            continue;
        // A word that fails is left untouched but the loop goes on, so a false result can come
        // with other columns already corrected.
        if (!DecodeWord(frame + c, kEccPieceSize, s, erasureCount, erasurePieces))
            all = false;
    }
    return all;
}

} // namespace imagestore
