// Image access over crafted images of either format: the input is the image's only file.

#include "fuzz/explorer/imageaccess/ImageAccessFuzz.h"

#include <fstream>

namespace {

std::string g_folder;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_folder = iafuzz::Start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::ofstream(g_folder + "/F.JTI", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    std::uint32_t result = 0;
    IMGACCESS* image = OpenImageAccess("C:\\F.JTI", "", nullptr, &result);
    if (image != nullptr) {
        iafuzz::Walk(image);
        image->Release();
    }
    return 0;
}
