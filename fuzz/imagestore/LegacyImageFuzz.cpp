// Older-format images as outside input: header, extended header, record table, chained records,
// replacement records, bitmaps and every decoder, through the reader and the part-store adapter.
// The input is the main file; bytes after a "SEG2" marker become the second segment file.

#include "imagestore/ImageStore.h"
#include "imagestore/LegacyPartStore.h"
#include "platform/MachineProfile.h"
#include "tests/support/PasswordCallback.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Host folder behind drive C, set once at start-up; each run rewrites its files in place.
std::string g_folder;

void WriteFile(const std::string& path, const std::uint8_t* data, size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

// Partitions are numbered from 1 here, and at most 8 are read however many the image claims. One
// that can't be selected is skipped, so the later ones are still reached.
void ReadPartitions(imagestore::ImageStore* image) {
    static std::vector<std::uint8_t> buffer(1 << 20);
    std::uint32_t count = std::min<std::uint32_t>(image->GetPartitionCount(), 8);
    for (std::uint32_t n = 1; n <= count; ++n) {
        if (image->SelectPartition(n) != 0)
            continue;
        std::uint32_t got = 0;
        image->ReadBitmap(buffer.data(), 1 << 16, nullptr, &got);
        image->BuildSegmentIndex();
        std::uint32_t total = 0;
        // Both limits bound the time spent on one partition. The total is tested before a read, so
        // four full 1 MiB reads end the loop, while small reads end it after 16.
        for (int i = 0; i < 16 && total < (4u << 20); ++i) {
            got = 0;
            if (image->ReadData(buffer.data(), std::uint32_t(buffer.size()), &got) != 0 || got == 0)
                break;
            // A count above the buffer size would mean the reader reported, or wrote, more than it
            // was given room for.
            if (got > buffer.size())
                std::abort();
            total += got;
        }
        image->SetDataPosition(100, 0);
        image->ReadDataRaw(buffer.data(), 4096, &got, nullptr);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("JT_TEST", "1", 1);
    char pattern[] = "/tmp/legacy_image_fuzz.XXXXXX";
    g_folder = mkdtemp(pattern);
    std::string error;
    auto profile =
        platform::MachineProfile::Parse("[drive C]\nfolder = " + g_folder + "\n", &error);
    // From here on C:\F.JTI names the F.JTI that WriteFile puts in g_folder, so this must come
    // before the first open.
    platform::SetMachine(*profile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::uint8_t* split = nullptr;
    // The first marker wins and belongs to neither file: "abcSEG2xy" gives a main file of 3 bytes
    // and a second one of 9 - 3 - 4 = 2.
    for (size_t i = 0; i + 4 <= size && !split; ++i)
        if (std::memcmp(data + i, "SEG2", 4) == 0)
            split = data + i;
    size_t mainSize = split ? size_t(split - data) : size;
    WriteFile(g_folder + "/F.JTI", data, mainSize);
    // Without a marker the second segment is removed, or one left by an earlier run would change
    // what this input does.
    if (split)
        WriteFile(g_folder + "/F.002", split + 4, size - mainSize - 4);
    else
        std::remove((g_folder + "/F.002").c_str());

    jttest::PasswordCallback refuser(u"clave");
    // The same files are opened without a callback and then with one that holds a password, to
    // take both paths.
    for (MEDIA_CHANGE_CALLBACK* callback : {static_cast<MEDIA_CHANGE_CALLBACK*>(nullptr),
                                            static_cast<MEDIA_CHANGE_CALLBACK*>(&refuser)}) {
        std::uint32_t code = 0;
        imagestore::ImageStore* image = imagestore::ImageStore::Open("C:\\F.JTI", callback, &code);
        if (!image)
            continue;
        ReadPartitions(image);
        image->ClosePartition(false);
        PartStore* store = imagestore::LegacyPartStore::Create(image, callback, &code);
        // This reference is dropped whether or not a store was made, and before the store is used,
        // so the store can't rely on it.
        image->Release();
        if (store) {
            store->GetImageSize();
            store->Release();
        }
    }
    return 0;
}
