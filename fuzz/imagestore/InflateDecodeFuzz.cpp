/*
 * The low bit of the first byte picks the path: the remaining bytes are decoded as a deflate
 * frame, or compressed at levels 1 and 5 and decoded again, where any difference from the input
 * aborts.
 */
#include "fuzz/imagestore/FrameFuzz.h"
#include "imagestore/FrameCodec.h"

#include <cstdint>

using namespace imagestore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::uint8_t mode = data[0] % 2;
    ++data;
    --size;
    if (mode == 0) {
        CodecRef<FrameDecoder> dec(MakeInflateDecoder(static_cast<std::uint32_t>(size)));
        fuzzframe::ReadFrame(dec.get(), data, size);
    } else {
        for (int level : {1, 5}) {
            CodecRef<FrameEncoder> enc(MakeDeflateEncoder(8192, level));
            CodecRef<FrameDecoder> dec(MakeInflateDecoder(8192));
            fuzzframe::RoundTrip(enc.get(), dec.get(), data, size, 8192);
        }
    }
    return 0;
}
