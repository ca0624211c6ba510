// Test-only coder for the older-format generator: reads raw bytes on stdin and writes them coded
// on stdout with the suite's own LZS and block coders, laid out as older images store them.
//   lzs N         one LZS history over the whole data, N input bytes per coded unit
//   lzs-blocks N  units of exactly N coded bytes (the last shorter), each with a fresh history,
//                 filled up with empty units
//   lz N          self-contained blocks of the built-in coder, N input bytes each

#include "imagestore/LzCoder.h"
#include "imagestore/LzsCoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

using namespace imagestore;

namespace {

std::vector<std::uint8_t> Scratch() {
    return std::vector<std::uint8_t>(LzsCompressScratchSize() + 16);
}

void* Aligned(std::vector<std::uint8_t>& v) {
    auto p = reinterpret_cast<std::uintptr_t>(v.data());
    return reinterpret_cast<void*>((p + 15) & ~std::uintptr_t{15});
}

// Codes one unit; the coded size.
std::uint32_t CodeUnit(const std::uint8_t* src, std::uint32_t n, std::uint8_t* dst,
                       std::uint32_t room, void* scratch) {
    std::uint32_t in = n;
    std::uint32_t out = room;
    std::uint32_t status = LzsCompress(src, dst, &in, &out, scratch, 0);
    if ((status & kLzsFailed) || in != n) {
        std::fprintf(stderr, "LZS coding failed\n");
        std::exit(1);
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    std::string mode = argv[1];
    std::uint32_t n = std::uint32_t(std::strtoul(argv[2], nullptr, 0));
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(std::cin)),
                                   std::istreambuf_iterator<char>());
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> unit(std::size_t(n) * 2 + 64 * 1024);
    auto scratchArea = Scratch();
    void* scratch = Aligned(scratchArea);
    std::size_t at = 0;
    if (mode == "lzs") {
        LzsInitCompress(scratch);
        while (at < data.size()) {
            std::uint32_t piece = std::uint32_t(std::min<std::size_t>(n, data.size() - at));
            std::uint32_t size =
                CodeUnit(data.data() + at, piece, unit.data(), std::uint32_t(unit.size()), scratch);
            out.insert(out.end(), unit.begin(), unit.begin() + size);
            at += piece;
        }
    } else if (mode == "lzs-blocks") {
        while (at < data.size()) {
            std::uint32_t piece = std::uint32_t(std::min<std::size_t>(n / 2, data.size() - at));
            std::uint32_t size = 0;
            for (;; --piece) {
                LzsInitCompress(scratch);
                size = CodeUnit(data.data() + at, piece, unit.data(), n, scratch);
                bool last = at + piece == data.size();
                if (last || (n - size) % 2 == 0)
                    break;
            }
            out.insert(out.end(), unit.begin(), unit.begin() + size);
            at += piece;
            if (at < data.size())
                for (std::uint32_t k = size; k < n; k += 2) {
                    out.push_back(0xC0); // an empty unit: its end marker alone
                    out.push_back(0x00);
                }
        }
    } else if (mode == "lz") {
        while (at < data.size()) {
            std::uint32_t piece = std::uint32_t(std::min<std::size_t>(n, data.size() - at));
            std::uint32_t size = LzCompress(data.data() + at, piece, unit.data(),
                                            std::uint32_t(unit.size()), kLzParameter);
            if (size == 0)
                return 1;
            out.insert(out.end(), unit.begin(), unit.begin() + size);
            at += piece;
        }
    } else {
        return 2;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
