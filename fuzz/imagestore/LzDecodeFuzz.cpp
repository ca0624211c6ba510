/*
 * The first byte modulo 3 picks one of three checks on the LZ coder: decompressing the input as a
 * bare block, decoding it as a frame, or compressing it and comparing what comes back. The last
 * runs the block coder first and then the frame codec over the same data. A broken length or
 * content check aborts.
 */
#include "fuzz/imagestore/FrameFuzz.h"
#include "imagestore/FrameCodec.h"
#include "imagestore/LzCoder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace imagestore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    const std::uint8_t mode = data[0] % 3;
    // Gives 28 to 76528, so capacity - 28 below runs from 0 to 76500 and can't wrap. Only the bare
    // block mode uses it.
    const std::uint32_t capacity = 28 + data[1] * 300u;
    data += 2;
    size -= 2;
    if (mode == 0) {
        // One block into a buffer exactly as large as claimed.
        std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[capacity]);
        LzDecoded r = LzDecompress(data, static_cast<std::uint32_t>(size), out.get(), capacity);
        if (r.decoded > capacity - 28 || r.consumed > size || (r.decoded && r.consumed % 2))
            std::abort();
    } else if (mode == 1) {
        CodecRef<FrameDecoder> dec(MakeLzDecoder(static_cast<std::uint32_t>(size)));
        fuzzframe::ReadFrame(dec.get(), data, size);
    } else {
        // The block coder on its own, then through the frame codec.
        std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[size + kLzSlack]);
        std::uint32_t n = LzCompress(data, static_cast<std::uint32_t>(size), block.get(),
                                     static_cast<std::uint32_t>(size + kLzSlack), kLzParameter);
        // A result of 0 skips the block comparison; the frame round trip below still runs.
        if (n) {
            // The extra 28 bytes match the limit checked in the first mode: at most capacity - 28
            // bytes are decoded, here exactly size.
            std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[size + 28]);
            LzDecoded r =
                LzDecompress(block.get(), n, out.get(), static_cast<std::uint32_t>(size + 28));
            if ((size && (r.decoded != size || std::memcmp(out.get(), data, size))) ||
                (size && r.consumed != n))
                std::abort();
        }
        CodecRef<FrameEncoder> enc(MakeLzEncoder());
        CodecRef<FrameDecoder> dec(MakeLzDecoder(70000));
        fuzzframe::RoundTrip(enc.get(), dec.get(), data, size, 70000);
    }
    return 0;
}
