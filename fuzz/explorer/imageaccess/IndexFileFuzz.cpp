// The index file as outside input, read at the open of an older-format image with an LZS
// partition (decoder states in its sections): the input is the index file.

#include "fuzz/explorer/imageaccess/ImageAccessFuzz.h"
#include "tests/explorer/imageaccess/TestUi.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

std::string g_folder;
iatest::TestUi g_ui; // the image's partitions carry passwords

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_folder = iafuzz::Start();
    g_ui.password = u"clave";
    std::filesystem::copy_file(JT_INDEX_FUZZ_IMAGE, g_folder + "/F.JTI",
                               std::filesystem::copy_options::overwrite_existing);
    // JT_INDEX_FUZZ_SEED=FILE writes the image's complete index file there (the seed) and ends.
    if (const char* seed = std::getenv("JT_INDEX_FUZZ_SEED")) {
        std::uint32_t result = 0;
        IMGACCESS* image = OpenImageAccess("C:\\F.JTI", "", &g_ui, &result);
        std::uint32_t written =
            image != nullptr ? image->WriteAllIndexFilesTo("C:\\SEED.JTX") : result;
        if (image != nullptr)
            image->Release();
        std::fprintf(stderr, "index_file_fuzz: seed: %u\n", written);
        if (written != 0)
            std::exit(1);
        std::filesystem::copy_file(g_folder + "/SEED.JTX", seed,
                                   std::filesystem::copy_options::overwrite_existing);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::ofstream(g_folder + "/F.JTX", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    std::uint32_t result = 0;
    IMGACCESS* image = OpenImageAccess("C:\\F.JTI", "C:\\F.JTX", &g_ui, &result);
    if (image != nullptr) {
        iafuzz::Walk(image);
        auto* access = static_cast<IMAGE_ACCESS*>(image);
        for (std::uint32_t i = 0; i < IMAGE_ACCESS::kSlots && access->Slot(i) != nullptr; ++i)
            access->Slot(i)->HasIndexFile("C:\\F.JTX");
        image->Release();
    }
    return 0;
}
