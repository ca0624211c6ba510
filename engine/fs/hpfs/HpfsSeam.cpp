// HPFS is not built yet: every call the engine makes of it answers "not available" and changes
// nothing. The HPFS file system replaces this file.
#include "engine/fs/FileSystem.h"
#include "engine/fs/FileSystemCreators.h"
#include "engine/partitions/FsMoreServices.h"
#include "engine/support/DbgPrint.h"

#include <cstring>

namespace {

constexpr std::uint32_t kBadArgument = 4;

std::uint32_t NotAvailable(const char* what) {
    DbgPrint("%s: file system not available\n", what);
    return kFsMoreNotAvailable;
}

} // namespace

std::uint32_t NewHpfsFileSystem(PARTITION_INFO*, FILESYSTEM** out) {
    if (out != nullptr)
        *out = nullptr;
    DbgPrint("OpenFileSystem: HPFS_FILESYSTEM not available\n");
    return FS_NOT_SUPPORTED;
}

std::uint32_t hpfsGetPartitionLabel(PARTITION_INFO* pi, char* buffer, std::uint32_t size) {
    if (pi == nullptr || buffer == nullptr)
        return kBadArgument;
    if (size > 0)
        std::memset(buffer, 0, size);
    return NotAvailable("hpfsGetPartitionLabel");
}
