// Opens crafted containers: a few valid images made at start-up, changed by the input's
// patches (or the input taken whole as the file), then opened, listed, read and verified.

#include "fuzz/support/FuzzEnv.h"
#include "imagestore/CanFile.h"
#include "imagestore/CanFormat.h"
#include "imagestore/CanStreams.h"
#include "imagestore/Crc32.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace imagestore;

namespace {

std::string folder;
std::vector<std::vector<std::uint8_t>> bases;

std::vector<std::uint8_t> ReadAll(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void MakeBase(std::uint32_t flags) {
    int e = 0;
    CanFile* c = CanFileCreate("C:\\base.jti", nullptr, 0, 0, flags, nullptr, &e);
    if (!c)
        std::abort();
    CanWriteStream* s = c->CreateEntry("Part", 2, 3, &e);
    std::vector<std::uint8_t> data(150000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + i / 300);
    s->Write(0, data.data(), static_cast<std::uint32_t>(data.size()));
    s->WriteRecord("rec", 3);
    s->Release();
    s = c->CreateEntry("Part\\Bitmap", 4, 5, &e);
    s->Write(0, "bits", 4);
    s->Release();
    c->Close();
    c->Release();
    bases.push_back(ReadAll(folder + "/base.jti"));
    std::remove((folder + "/base.jti").c_str());
}

void Setup() {
    folder = fuzzenv::UseTempDriveC();
    MakeBase(CAN_PAYLOAD_CRC);
    MakeBase(CAN_LZ | CAN_DEFLATE | CAN_NO_RESERVED);
    MakeBase(CAN_LZS | CAN_PAYLOAD_CRC);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    if (size == 0)
        return 0;
    std::vector<std::uint8_t> file;
    std::uint8_t mode = data[0];
    if (mode % 4 == 3) {
        file.assign(data + 1, data + size);
    } else {
        file = bases[mode % 4];
        // Patches of five bytes: a 32-bit offset and a byte to put there; 0xFFFFFFFF cuts the
        // file at the next patch's offset.
        for (std::size_t i = 1; i + 5 <= size; i += 5) {
            std::uint32_t off = data[i] | data[i + 1] << 8 | data[i + 2] << 16 |
                                static_cast<std::uint32_t>(data[i + 3]) << 24;
            if (off == 0xFFFFFFFFu && i + 10 <= size) {
                std::uint32_t cut = data[i + 5] | data[i + 6] << 8 | data[i + 7] << 16;
                file.resize(std::min<std::size_t>(file.size(), cut));
                i += 5;
                continue;
            }
            if (!file.empty())
                file[off % file.size()] = data[i + 4];
        }
    }
    // With bit 2 of the mode the checks are made good again, so that the patches reach the
    // directory header record and the directory behind the frame checks.
    if (mode & 4) {
        for (std::size_t at = 0; at + kHeaderSize <= file.size(); at += kPlainFrameSize) {
            std::uint8_t* f = file.data() + at;
            if (at + kPlainFrameSize <= file.size() &&
                (GetU32(f + kHdrImageFlags) & kImgPayloadCrc))
                PutU32(f + kHdrPayloadCrc, Crc32(f + kHeaderSize, kPlainFrameSize - kHeaderSize));
            PutU32(f + kHdrHeaderCrc, Crc32(f, kHdrHeaderCrc));
        }
    }
    std::ofstream(folder + "/f.jti", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    int e = 0;
    CanFile* c = CanFileOpenReadOnly("C:\\f.jti", nullptr, &e);
    if (!c)
        return 0;
    char name[64];
    if (CanEntryIterator* it = c->OpenChildren("", name, sizeof name, &e)) {
        for (int n = 0; n < 100 && it->Next(name, sizeof name) == 0; ++n) {
        }
        it->Release();
    }
    for (const char* path : {"Part", "Part\\Bitmap", "x\\y"}) {
        std::uint8_t rec[16];
        c->ReadEntryRecord(path, nullptr, nullptr, nullptr, rec, sizeof rec, nullptr);
        if (CanReadStream* r = c->OpenEntry(path, &e)) {
            std::vector<std::uint8_t> buf(4096);
            std::uint32_t got = 0;
            r->Read(0, buf.data(), 4096, &got);
            r->Read(r->GetSize() > 5000 ? r->GetSize() - 5000 : 0, buf.data(), 4096, &got);
            r->Release();
        }
    }
    c->Verify();
    c->Release();
    return 0;
}
