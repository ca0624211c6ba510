#pragma once
// Shared by the codec fuzz targets. Input: one selector byte, then either a frame (u32 logical
// bytes, u32 coded-part end, payload) for the frame decoder, or raw data to round-trip.

#include "imagestore/FrameCodec.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace fuzzframe {

inline std::uint32_t U32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// Every buffer is exactly as large as the length asked, so a write past it is caught.
inline void ReadFrame(imagestore::FrameDecoder* dec, const std::uint8_t* data, std::size_t size) {
    if (size < 8)
        return;
    std::uint32_t logical = U32(data) % (1u << 18);
    std::uint32_t coded = U32(data + 4);
    if ((coded >> 24) == 0xFF)
        coded = imagestore::kAllCoded;
    // The payload is copied so that its end is where the decoder was told it is.
    std::vector<std::uint8_t> payload(data + 8, data + size);
    auto cap = static_cast<std::uint32_t>(payload.size());
    dec->Begin(payload.data(), cap, logical, coded);
    std::vector<std::uint8_t> whole(logical);
    std::uint32_t got = dec->Read(0, whole.data(), logical);
    if (got > logical)
        std::abort();
    // Backwards in small steps, then without a buffer.
    for (std::uint32_t end = got, step = 1; end > 0; step = step * 3 % 4093 + 1) {
        std::uint32_t n = step < end ? step : end;
        std::unique_ptr<std::uint8_t[]> b(new std::uint8_t[n]);
        if (dec->Read(end - n, b.get(), n) != n || std::memcmp(b.get(), whole.data() + end - n, n))
            std::abort(); // what decoded once must decode the same again
        end -= n;
    }
    dec->Read(0, nullptr, logical);
}

// Encodes the data in frames of the given capacity and checks that they decode to it.
inline void RoundTrip(imagestore::FrameEncoder* enc, imagestore::FrameDecoder* dec,
                      const std::uint8_t* data, std::size_t size, std::uint32_t capacity) {
    std::vector<std::uint8_t> payload(capacity);
    std::size_t at = 0;
    while (at < size) {
        enc->Begin(payload.data(), capacity);
        std::size_t start = at;
        for (std::uint32_t chunk = 1;; chunk = chunk * 7 % 40000 + 1) {
            std::uint32_t want = static_cast<std::uint32_t>(size - at < chunk ? size - at : chunk);
            if (want == 0)
                break;
            std::uint32_t took = enc->Write(data + at, want);
            at += took;
            if (took < want)
                break;
        }
        std::uint32_t logical = enc->BytesIn();
        std::uint32_t coded = enc->Finish();
        if (logical != at - start || logical == 0)
            std::abort();
        dec->Begin(payload.data(), capacity, logical, coded);
        std::vector<std::uint8_t> out(logical);
        if (dec->Read(0, out.data(), logical) != logical ||
            std::memcmp(out.data(), data + start, logical))
            std::abort();
    }
}

} // namespace fuzzframe
