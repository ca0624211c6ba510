/*
 * Stands in for five file-system classes: each creator ignores its partition, passes a class name
 * to one shared helper and returns the helper's failure code, so no object is made.
 */
#include "engine/fs/FileSystemSeams.h"

#include "engine/fs/FileSystem.h"
#include "engine/support/DbgPrint.h"

namespace {

std::uint32_t NotAvailable(const char* what, FILESYSTEM** out) {
    // Clears the caller's old pointer, so it cannot pass for a new object.
    if (out != nullptr)
        *out = nullptr;
    DbgPrint("OpenFileSystem: %s not available\n", what);
    return FS_NOT_SUPPORTED;
}

} // namespace

std::uint32_t NewNtfsFileSystem(PARTITION_INFO*, FILESYSTEM** out) {
    return NotAvailable("NTFS_FILESYSTEM", out);
}
std::uint32_t NewHpfsFileSystem(PARTITION_INFO*, FILESYSTEM** out) {
    return NotAvailable("HPFS_FILESYSTEM", out);
}
std::uint32_t NewExt2FileSystem(PARTITION_INFO*, FILESYSTEM** out) {
    return NotAvailable("EXT2_FILESYSTEM", out);
}
std::uint32_t NewLswapFileSystem(PARTITION_INFO*, FILESYSTEM** out) {
    return NotAvailable("LSWAP_FILESYSTEM", out);
}
std::uint32_t NewNetwareVolume(PARTITION_INFO*, FILESYSTEM** out) {
    return NotAvailable("NETWPART_VOLUME", out);
}
