// Opens a crafted current-format image as the explorer does: header and partition records,
// then every partition's bitmap and data streams and the boot-record copy are read, and the
// image verified with its partition streams.
// Input: one mode byte, then the image file in the sparse form of fuzz/support/FuzzEnv.h. With
// bit 0 of the mode the frame checks are made good again, so that changes reach the records
// and streams behind them. The seeds are images written by jtpartimage
// (fuzz/imagestore/make_seeds.sh).

#include "fuzz/support/FuzzEnv.h"
#include "imagestore/CanFormat.h"
#include "imagestore/Crc32.h"
#include "imagestore/ImageStoreExports.h"
#include "imagestore/PartStoreExports.h"
#include "tests/support/PasswordCallback.h"

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace imagestore;

namespace {

constexpr std::size_t kMaxImage = 4u << 20;
constexpr std::uint32_t kMaxRead = 1u << 20;

void FixChecks(std::vector<std::uint8_t>& file) {
    for (std::size_t at = 0; at + kHeaderSize <= file.size(); at += kPlainFrameSize) {
        std::uint8_t* f = file.data() + at;
        if (at + kPlainFrameSize <= file.size() && (GetU32(f + kHdrImageFlags) & kImgPayloadCrc))
            PutU32(f + kHdrPayloadCrc, Crc32(f + kHeaderSize, kPlainFrameSize - kHeaderSize));
        PutU32(f + kHdrHeaderCrc, Crc32(f, kHdrHeaderCrc));
    }
}

// Reads a stream the store just opened, in pieces, at most kMaxRead bytes.
void ReadOpenStream(PartStore* store, std::uint64_t size) {
    std::vector<std::uint8_t> buffer(65536);
    std::uint32_t left = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, kMaxRead));
    for (std::uint32_t piece = 512; left > 0; piece = piece * 4 % 65536 + 512) {
        std::uint32_t got = 0;
        const std::uint32_t want = std::min(left, piece);
        if (store->ReadStream(buffer.data(), want, &got) != 0 || got == 0)
            break;
        if (got > want)
            __builtin_trap();
        left -= std::min(left, got);
    }
    if (size > 600) {
        std::uint32_t got = 0;
        store->SetStreamPosition(static_cast<std::uint32_t>(size - 600),
                                 static_cast<std::uint32_t>(size >> 32));
        store->ReadStream(buffer.data(), 1000, &got);
    }
    store->CloseStream();
}

void ReadStore(PartStore* store) {
    char text[300];
    int a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    store->GetDescription(text, sizeof text);
    store->GetVersion(&a, &b);
    store->GetCreationTime(&a, &b, &c, &d, &e, &f);
    store->GetModificationTime(&a, &b, &c, &d, &e, &f);
    store->GetImageFlags();
    store->GetFileCount();
    store->GetImageSize();
    std::uint64_t size = 0;
    if (store->OpenMbr(&size) == 0) {
        std::uint8_t mbr[512];
        std::uint32_t got = 0;
        store->ReadMbr(mbr, sizeof mbr, &got);
        store->CloseMbr();
    }
    const std::uint32_t count = std::min<std::uint32_t>(store->GetPartitionCount(), 8);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (store->SelectPartition(i) != 0)
            continue;
        store->GetPartName(text, sizeof text);
        store->GetPartDescription(text, sizeof text);
        store->GetPartTime(&a, &b, &c, &d, &e, &f);
        store->GetPartFlags();
        store->GetPartType();
        store->GetPartSectorCount();
        store->GetPartBlockCount();
        store->GetPartUsedBlocks();
        using Open = std::uint32_t (PartStore::*)(std::uint64_t*);
        for (Open open : {&PartStore::OpenUbmap, &PartStore::OpenUdata, &PartStore::OpenSbmap,
                          &PartStore::OpenSdata})
            if ((store->*open)(&size) == 0)
                ReadOpenStream(store, size);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string folder = fuzzenv::UseTempDriveC();
    static jttest::PasswordCallback callback(u"fuzz");
    if (size < 1)
        return 0;
    const std::uint8_t mode = data[0];
    std::vector<std::uint8_t> file = fuzzenv::SparseFile(data + 1, size - 1, kMaxImage);
    if (mode & 1)
        FixChecks(file);
    std::ofstream(folder + "/f.jti", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    int err = 0;
    if (PartStore* store = PartStoreOpenReadOnly("C:\\f.jti", &callback, &err)) {
        ReadStore(store);
        store->Release();
    }
    PartStoreVerifyData("C:\\f.jti", &callback);
    return 0;
}
