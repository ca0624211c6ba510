/*
 * The first byte modulo 3 sends the rest to the bare LZS decompressor in small output slices, to
 * the frame decoder, or through an encode and decode round trip that must return the same bytes.
 */
#include "fuzz/imagestore/FrameFuzz.h"
#include "imagestore/FrameCodec.h"
#include "imagestore/LzsCoder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace imagestore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::uint8_t mode = data[0] % 3;
    ++data;
    --size;
    if (mode == 0) {
        // The coder itself, source and destination in slices whose sizes come from the input.
        std::unique_ptr<std::uint64_t[]> s(new std::uint64_t[LzsDecompressScratchSize() / 8 + 1]);
        // The scratch carries the decoder's state from slice to slice, so it is set up once,
        // before the loop.
        LzsInitDecompress(s.get());
        std::size_t in = 0;
        // Reaching the end of the source doesn't stop the loop, since output may still be pending;
        // the step limit bounds the run.
        for (unsigned step = 0; in <= size && step < 100000; ++step) {
            std::uint32_t srcN = static_cast<std::uint32_t>(size - in);
            // Stays within 1 to 3000: for size 100 the slices are 101, 138, 175 and so on. The
            // call replaces both counts with the bytes used and produced.
            std::uint32_t dstN = 1 + (step * 37 + size) % 3000;
            std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[dstN]);
            std::uint32_t status = LzsDecompress(data + in, out.get(), &srcN, &dstN, s.get(), 0);
            in += srcN;
            if (status & kLzsFailed)
                break;
            // An exhausted source alone isn't the end; only with no output produced is there
            // nothing more to gain.
            if ((status & kLzsSourceExhausted) && dstN == 0)
                break;
        }
    } else if (mode == 1) {
        CodecRef<FrameDecoder> dec(MakeLzsDecoder(static_cast<std::uint32_t>(size)));
        fuzzframe::ReadFrame(dec.get(), data, size);
    } else {
        CodecRef<FrameEncoder> enc(MakeLzsEncoder(16384));
        CodecRef<FrameDecoder> dec(MakeLzsDecoder(16384));
        fuzzframe::RoundTrip(enc.get(), dec.get(), data, size, 16384);
    }
    return 0;
}
