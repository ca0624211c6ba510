// Frame codecs against the raw coders on the same mixed data, and the frame check code.

#include "imagestore/Crc32.h"
#include "imagestore/FrameCodec.h"
#include "imagestore/FrameEcc.h"
#include "imagestore/LzCoder.h"
#include "imagestore/LzsCoder.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>
#include <zlib.h>

using namespace imagestore;
using Bytes = std::vector<std::uint8_t>;

namespace {

// 130976 bytes: what a coder may fill of each 131072-byte frame. The ratio in BM_FrameEncode
// counts the full 131072.
constexpr std::uint32_t kCapacity = 131072 - 96;

// A file that cannot be opened gives an empty result, not an error.
Bytes ReadAll(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// 8 MB in 64 KB stretches: source text, this program's bytes, zeros, noise.
const Bytes& Corpus() {
    // Built once, outside the timed loops, as each benchmark asks for it before its loop starts.
    static const Bytes corpus = [] {
        Bytes text;
        for (const auto& e : std::filesystem::recursive_directory_iterator(JT_SOURCE_DIR)) {
            auto ext = e.path().extension();
            if (e.is_regular_file() && (ext == ".cpp" || ext == ".h")) {
                Bytes b = ReadAll(e.path());
                text.insert(text.end(), b.begin(), b.end());
            }
        }
        Bytes binary = ReadAll("/proc/self/exe");
        // A fixed seed, so the noise is the same in every run.
        std::mt19937 rng(1);
        Bytes out;
        // 8 MB / 64 KB = 128 stretches, 32 of each kind.
        const std::size_t stretch = 65536, total = 8u << 20;
        for (std::size_t i = 0; out.size() < total; ++i) {
            Bytes piece(stretch, 0);
            const Bytes* from = i % 4 == 0 ? &text : i % 4 == 1 ? &binary : nullptr;
            // A source no longer than one stretch is not used and the piece stays zero. The test
            // is strict because the next line divides by the difference, which must not be 0.
            if (from && from->size() > stretch) {
                // Spreads the pieces over the source while keeping each one inside it. For i = 4
                // and a text of 1065536 bytes: 4 * 7919 * 65536 = 2075918336, modulo 1000000 is
                // 918336, and the piece ends at 983872.
                std::size_t at = (i * 7919 * stretch) % (from->size() - stretch);
                std::copy_n(from->begin() + static_cast<std::ptrdiff_t>(at), stretch,
                            piece.begin());
            } else if (i % 4 == 3) {
                for (auto& b : piece)
                    b = static_cast<std::uint8_t>(rng());
            }
            out.insert(out.end(), piece.begin(), piece.end());
        }
        return out;
    }();
    return corpus;
}

// One coded frame with the two numbers its decoder needs at Begin: the count of input bytes it
// holds, and the value Finish returned.
struct Frame {
    Bytes payload;
    std::uint32_t logical, codedEnd;
};

// What the container does per frame besides coding: the payload CRC.
std::vector<Frame> EncodeFrames(std::uint32_t mode, const Bytes& data) {
    // One encoder serves all frames; Begin points it at the next payload buffer.
    CodecRef<FrameEncoder> enc(MakeEncoderForMode(mode, kCapacity));
    std::vector<Frame> frames;
    std::size_t at = 0;
    while (at < data.size()) {
        Frame f{Bytes(kCapacity), 0, 0};
        enc->Begin(f.payload.data(), kCapacity);
        while (at < data.size()) {
            std::uint32_t want =
                static_cast<std::uint32_t>(std::min<std::size_t>(65536, data.size() - at));
            // Taking less than offered means the frame is full, and the rest opens the next frame.
            // A coder storing bytes one for one would take 65536, then 65440 of the next 65536,
            // and the following frame would start at 130976. Each new frame has to take at least
            // one byte, or the outer loop would not end.
            std::uint32_t took = enc->Write(data.data() + at, want);
            at += took;
            if (took < want)
                break;
        }
        f.logical = enc->BytesIn();
        f.codedEnd = enc->Finish();
        // The CRC covers the whole capacity, not just the coded part. DoNotOptimize keeps the
        // compiler from dropping the unused result.
        benchmark::DoNotOptimize(Crc32(f.payload.data(), kCapacity));
        frames.push_back(std::move(f));
    }
    return frames;
}

void BM_FrameEncode(benchmark::State& state) {
    const Bytes& data = Corpus();
    std::size_t stored = 0;
    for (auto _ : state)
        stored = EncodeFrames(static_cast<std::uint32_t>(state.range(0)), data).size();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    // Whole frames against input, so unused room in a frame counts as cost. 40 frames give 40 *
    // 131072 / 8388608 = 0.625; storing one for one would need 65 frames, about 1.016.
    state.counters["ratio"] = double(stored * 131072) / double(data.size());
}

void BM_FrameDecode(benchmark::State& state) {
    const Bytes& data = Corpus();
    auto mode = static_cast<std::uint32_t>(state.range(0));
    // Encoded before the loop, so only the CRC and the decoding are timed. The decoder must be
    // made for the same mode.
    auto frames = EncodeFrames(mode, data);
    CodecRef<FrameDecoder> dec(MakeDecoderForMode(mode, kCapacity));
    Bytes out(65536);
    for (auto _ : state) {
        for (const auto& f : frames) {
            benchmark::DoNotOptimize(Crc32(f.payload.data(), kCapacity));
            // Read is asked for 65536 bytes at a time and may return fewer; the offset moves by
            // what it returned until the frame's logical size is reached.
            dec->Begin(f.payload.data(), kCapacity, f.logical, f.codedEnd);
            for (std::uint32_t off = 0; off < f.logical;)
                off += dec->Read(off, out.data(), 65536);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// zlib on its own: one stream per 128 KB of input, no framing.
void BM_RawDeflate(benchmark::State& state) {
    const Bytes& data = Corpus();
    Bytes out(compressBound(131072));
    for (auto _ : state) {
        for (std::size_t at = 0; at < data.size(); at += 131072) {
            // Zeroed so that zlib finds null allocator fields and uses its own allocator. Setup
            // and teardown are inside the time, once for each of the 64 pieces.
            z_stream z{};
            deflateInit2(&z, static_cast<int>(state.range(0)), Z_DEFLATED, 15, 8,
                         Z_DEFAULT_STRATEGY);
            z.next_in = const_cast<Bytef*>(data.data() + at);
            z.avail_in = static_cast<uInt>(std::min<std::size_t>(131072, data.size() - at));
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            // A sync flush puts out everything pending but does not end the stream, so the final
            // block and the checksum are not written.
            deflate(&z, Z_SYNC_FLUSH);
            deflateEnd(&z);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_RawInflate(benchmark::State& state) {
    const Bytes& data = Corpus();
    std::vector<Bytes> streams;
    for (std::size_t at = 0; at < data.size(); at += 131072) {
        // Goes in as the room available and comes back as the compressed size, to which the buffer
        // is then cut. compress2 writes a finished stream, which uncompress needs.
        uLongf n = compressBound(131072);
        Bytes z(n);
        compress2(z.data(), &n, data.data() + at, std::min<std::size_t>(131072, data.size() - at),
                  static_cast<int>(state.range(0)));
        z.resize(n);
        streams.push_back(std::move(z));
    }
    Bytes out(131072);
    for (auto _ : state) {
        for (const auto& s : streams) {
            // Set again for each stream, because uncompress overwrites it with the size it
            // produced.
            uLongf n = out.size();
            uncompress(out.data(), &n, s.data(), s.size());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// The LZS coder on its own: one call per 128 KB, history started at each.
void BM_RawLzs(benchmark::State& state) {
    const Bytes& data = Corpus();
    // Eight spare bytes leave room for the rounding below, which moves the start by at most 7.
    Bytes scratch(LzsCompressScratchSize() + 8), out(200000);
    // Rounds the address up to a multiple of 8: 0x1003 + 7 = 0x100A, and clearing the low three
    // bits gives 0x1008.
    void* s = reinterpret_cast<void*>((reinterpret_cast<std::uintptr_t>(scratch.data()) + 7) &
                                      ~std::uintptr_t(7));
    for (auto _ : state) {
        // The step is kCapacity, so the corpus takes 65 calls, the last on 8388608 - 64 * 130976 =
        // 6144 bytes.
        for (std::size_t at = 0; at < data.size(); at += kCapacity) {
            LzsInitCompress(s);
            std::uint32_t n =
                static_cast<std::uint32_t>(std::min<std::size_t>(kCapacity, data.size() - at));
            // Both sizes are passed by address, so they are set anew for each call.
            std::uint32_t m = static_cast<std::uint32_t>(out.size());
            LzsCompress(data.data() + at, out.data(), &n, &m, s, 0);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// The built-in block coder on its own, one block per 55296 bytes.
void BM_RawLz(benchmark::State& state) {
    const Bytes& data = Corpus();
    Bytes out(kLzMaxPiece + kLzSlack);
    for (auto _ : state) {
        // Only whole blocks are coded; a shorter tail is left out.
        for (std::size_t at = 0; at + kLzMaxPiece <= data.size(); at += kLzMaxPiece)
            benchmark::DoNotOptimize(LzCompress(data.data() + at, kLzMaxPiece, out.data(),
                                                static_cast<std::uint32_t>(out.size()),
                                                kLzParameter));
    }
    // Counts just the blocks coded: at 55296 bytes a block, 151 blocks or 8349696 bytes, not the
    // full 8388608.
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * (data.size() / kLzMaxPiece * kLzMaxPiece)));
}

void BM_Crc32(benchmark::State& state) {
    const Bytes& data = Corpus();
    for (auto _ : state) {
        // Argument 1 times zlib's crc32, 0 the one from Crc32.h, both over the whole corpus in one
        // call.
        if (state.range(0))
            benchmark::DoNotOptimize(crc32(0, data.data(), static_cast<uInt>(data.size())));
        else
            benchmark::DoNotOptimize(Crc32(data.data(), data.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_EccEncode(benchmark::State& state) {
    Bytes frame(kEccFrameSize);
    // The bytes past kEccPayloadEnd start as zeros. The frame is then encoded in place again and
    // again, and ClobberMemory makes the compiler treat those writes as used.
    std::copy_n(Corpus().begin(), kEccPayloadEnd, frame.begin());
    for (auto _ : state) {
        EccEncodeFrame(frame.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kEccFrameSize));
}

void BM_EccRepair(benchmark::State& state) {
    Bytes good(kEccFrameSize);
    // Offset 1000000 falls in stretch 15, which is noise (15 % 4 == 3).
    std::copy_n(Corpus().begin() + 1000000, kEccPayloadEnd, good.begin());
    EccEncodeFrame(good.data());
    // Numbers of the pieces to erase. The benchmark argument says how many of them to use, so it
    // must not exceed 3.
    const std::uint32_t pieces[] = {3, 17, 33};
    Bytes frame;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration needs a newly damaged copy, since the repair works on the frame itself.
        // Copying and zeroing happen while the clock is stopped.
        frame = good;
        for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(state.range(0)); ++i)
            std::fill_n(frame.begin() + pieces[i] * kEccPieceSize, kEccPieceSize, 0);
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            EccRepairFrame(frame.data(), static_cast<std::uint32_t>(state.range(0)), pieces));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kEccFrameSize));
}

} // namespace

// Every compression mode of the container.
static void Modes(benchmark::internal::Benchmark* b) {
    // The numbers go unchanged to MakeEncoderForMode and MakeDecoderForMode.
    b->ArgName("mode")->Unit(benchmark::kMillisecond);
    for (int mode : {0, 2, 3, 4, 5})
        b->Arg(mode);
}

BENCHMARK(BM_FrameEncode)->Apply(Modes);
BENCHMARK(BM_FrameDecode)->Apply(Modes);
BENCHMARK(BM_RawDeflate)->ArgName("level")->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawInflate)->ArgName("level")->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawLzs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawLz)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32)->ArgName("zlib")->Arg(0)->Arg(1);
BENCHMARK(BM_EccEncode);
// Argument 0 erases nothing and gives the cost of the bare call, to set against one and three
// erased pieces.
BENCHMARK(BM_EccRepair)->ArgName("erased")->Arg(0)->Arg(1)->Arg(3);
