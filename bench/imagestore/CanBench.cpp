// Container throughput per compression mode, with and without error correction, on the bytes
// of a used volume (the host's own libraries and documents), against a plain copy of the same
// bytes. Goal: stored mode at 80% or more of the plain copy.

#include "imagestore/CanFile.h"
#include "imagestore/CanStreams.h"
#include "platform/MachineProfile.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace imagestore;
namespace fs = std::filesystem;

namespace {

// Must stay a whole multiple of kChunk, because the copy loops below hand over kChunk bytes at
// each step without checking for a short tail. As it stands that is 64 MB / 64 KB = 1024 steps.
constexpr std::size_t kVolumeBytes = 64u << 20;
constexpr std::uint32_t kChunk = 64u << 10;

// Made on the first call and kept for the run. It also points drive C of the machine profile at
// the new folder, so it has to run before any image is opened as "C:\\...".
const std::string& Folder() {
    static const std::string folder = [] {
        char tmpl[] = "/tmp/can_bench.XXXXXX";
        // mkdtemp writes the chosen name over the X's, so the template is a writable array and
        // holds the real path from here on.
        if (!mkdtemp(tmpl))
            std::abort();
        std::string profile = std::string(tmpl) + "/machine.ini";
        // The temporary stream closes at the end of this statement, so the profile is complete on
        // disk before ReloadMachine.
        std::ofstream(profile) << "[machine]\nfamily = auto\n[drive C]\nfolder = " << tmpl << "\n";
        setenv("JT_MACHINE", profile.c_str(), 1);
        platform::ReloadMachine();
        return std::string(tmpl);
    }();
    return folder;
}

// What a used volume holds: program files, documents, and the zeros of unused space.
const std::vector<std::uint8_t>& Volume() {
    // Gathered once and kept, so calling Volume() ahead of a timed loop keeps the file reading out
    // of the figures.
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> v;
        v.reserve(kVolumeBytes);
        std::error_code ec;
        for (const char* root : {"/usr/lib", "/usr/share/doc", "/usr/bin"}) {
            // With an error code, a root that is missing or cannot be opened yields the end
            // iterator and is passed over. The size is tested before each file: under 56 MB held,
            // plus at most 8 MB from one file, stays within the 64 MB reserved.
            for (auto it = fs::recursive_directory_iterator(root, ec);
                 it != fs::recursive_directory_iterator() && v.size() < kVolumeBytes * 7 / 8;
                 it.increment(ec)) {
                // A failed file_size returns the largest possible value, so such a file fails the
                // 8 MB test and is skipped too.
                if (ec || !it->is_regular_file(ec) || it->file_size(ec) > (8u << 20))
                    continue;
                std::ifstream in(it->path(), std::ios::binary);
                v.insert(v.end(), std::istreambuf_iterator<char>(in), {});
            }
        }
        // Pads with zeros to exactly kVolumeBytes, however little the roots gave.
        v.resize(kVolumeBytes, 0);
        return v;
    }();
    return bytes;
}

// Writes the whole volume as the single entry "VOLUME", the name the reading loops open. Folder()
// must have been called before. Deleting the old image and closing the new one are part of the
// time when this runs inside a timed loop.
void Write(std::uint32_t flags) {
    std::string image = "C:\\bench.jti";
    int e = 0;
    // Without a callback nobody agrees to replace an image: the old one goes first.
    CanFileDelete(image.c_str(), nullptr);
    CanFile* c = CanFileCreate(image.c_str(), nullptr, 0, 0, flags, nullptr, &e);
    if (!c) {
        std::fprintf(stderr, "cannot create the image: %d\n", e);
        std::abort();
    }
    CanWriteStream* s = c->CreateEntry("VOLUME", 1, 0, &e);
    const auto& v = Volume();
    for (std::size_t at = 0; at < v.size(); at += kChunk)
        s->Write(at, v.data() + at, kChunk);
    s->Release();
    c->Close();
    c->Release();
}

// The two calls before the loop do the one-time setup, which the first iteration would otherwise
// be charged with.
void BM_Write(benchmark::State& state) {
    Folder();
    Volume();
    for (auto _ : state)
        Write(static_cast<std::uint32_t>(state.range(0)));
    // Counts volume bytes, not image bytes, so the rates of different compression modes compare
    // directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kVolumeBytes));
    // The same file as C:\bench.jti, reached by its host path.
    std::remove((Folder() + "/bench.jti").c_str());
}

// The image is written once, untimed; each iteration then opens it, reads it through and releases
// it.
void BM_Read(benchmark::State& state) {
    Folder();
    Volume();
    Write(static_cast<std::uint32_t>(state.range(0)));
    std::vector<std::uint8_t> buffer(kChunk);
    for (auto _ : state) {
        int e = 0;
        CanFile* c = CanFileOpenReadOnly("C:\\bench.jti", nullptr, &e);
        CanReadStream* r = c->OpenEntry("VOLUME", &e);
        std::uint32_t got = 0;
        for (std::uint64_t at = 0; at < r->GetSize(); at += kChunk)
            r->Read(at, buffer.data(), kChunk, &got);
        r->Release();
        c->Release();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kVolumeBytes));
    std::remove((Folder() + "/bench.jti").c_str());
}

// The same bytes written to and read back from a plain file in the same chunks.
void BM_PlainCopy(benchmark::State& state) {
    std::string path = Folder() + "/plain.bin";
    const auto& v = Volume();
    std::vector<char> buffer(kChunk);
    for (auto _ : state) {
        {
            std::FILE* f = std::fopen(path.c_str(), "wb");
            for (std::size_t at = 0; at < v.size(); at += kChunk)
                std::fwrite(v.data() + at, 1, kChunk, f);
            std::fclose(f);
        }
        std::FILE* f = std::fopen(path.c_str(), "rb");
        // Ends at the first short read. The file is a whole number of chunks, so that is the read
        // at its end, which returns 0.
        while (std::fread(buffer.data(), 1, kChunk, f) == kChunk) {
        }
        std::fclose(f);
    }
    // Twice the volume, since each byte is written once and read once: 128 MB per iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kVolumeBytes * 2));
    std::remove(path.c_str());
}

// Five modes by two error correction settings give ten runs. Mode and options are joined into one
// argument, which the benchmarks pass on to Write as its flags.
void Modes(benchmark::internal::Benchmark* b) {
    const std::uint32_t modes[] = {0, CAN_LZS, CAN_LZ, CAN_LZS | CAN_DEFLATE, CAN_LZ | CAN_DEFLATE};
    const std::uint32_t eccs[] = {0, CAN_ECC};
    for (std::uint32_t mode : modes)
        for (std::uint32_t ecc : eccs)
            b->Arg(mode | ecc | CAN_PAYLOAD_CRC);
}

// Stored write and read together, to compare with the plain copy's write and read.
void BM_StoredRoundTrip(benchmark::State& state) {
    Folder();
    Volume();
    std::vector<std::uint8_t> buffer(kChunk);
    for (auto _ : state) {
        // Flags 0 leave out CAN_PAYLOAD_CRC, which every run set up by Modes has, so this is not
        // the sum of the stored BM_Write and BM_Read.
        Write(0);
        int e = 0;
        CanFile* c = CanFileOpenReadOnly("C:\\bench.jti", nullptr, &e);
        CanReadStream* r = c->OpenEntry("VOLUME", &e);
        std::uint32_t got = 0;
        for (std::uint64_t at = 0; at < r->GetSize(); at += kChunk)
            r->Read(at, buffer.data(), kChunk, &got);
        r->Release();
        c->Release();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kVolumeBytes * 2));
    std::remove((Folder() + "/bench.jti").c_str());
}

} // namespace

BENCHMARK(BM_Write)->Apply(Modes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read)->Apply(Modes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoredRoundTrip)->Unit(benchmark::kMillisecond);
