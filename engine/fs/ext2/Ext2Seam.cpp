// ext2 is not built yet: every call the engine makes of it answers "not available" and changes
// nothing. The ext2 file system replaces this file.
#include "engine/fs/FileSystem.h"
#include "engine/fs/FileSystemCreators.h"
#include "engine/partitions/FsMoreServices.h"
#include "engine/support/DbgPrint.h"

namespace {

constexpr std::uint32_t kBadArgument = 4;

std::uint32_t NotAvailable(const char* what) {
    DbgPrint("%s: file system not available\n", what);
    return kFsMoreNotAvailable;
}

} // namespace

std::uint32_t NewExt2FileSystem(PARTITION_INFO*, FILESYSTEM** out) {
    if (out != nullptr)
        *out = nullptr;
    DbgPrint("OpenFileSystem: EXT2_FILESYSTEM not available\n");
    return FS_NOT_SUPPORTED;
}

std::uint32_t ext2GetPartitionLabel(PARTITION_INFO* pi, char* buffer, std::uint32_t size) {
    if (pi == nullptr || buffer == nullptr)
        return kBadArgument;
    if (size > 0)
        buffer[0] = 0;
    return NotAvailable("ext2GetPartitionLabel");
}

std::uint32_t ext2EstimateFilesAndFreeSects(PARTITION_INFO* pi, std::uint32_t* freeSectors) {
    if (pi == nullptr || freeSectors == nullptr)
        return kBadArgument;
    *freeSectors = 0;
    return NotAvailable("ext2EstimateFilesAndFreeSects");
}
