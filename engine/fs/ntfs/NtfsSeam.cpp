// NTFS is not built yet: every call the engine makes of it answers "not available" and changes
// nothing. The NTFS file system replaces this file.
#include "engine/files/FileBase.h"
#include "engine/files/FileClassSeams.h"
#include "engine/fs/FileSystem.h"
#include "engine/fs/FileSystemCreators.h"
#include "engine/partitions/FsMoreServices.h"
#include "engine/support/DbgPrint.h"

namespace {

// Gives fixed failure answers to the file system factory and to engine start: outputs are cleared,
// one trace line is written and an error code comes back, so a caller finds a null pointer, zero
// sectors or an empty label beside the error. The two partition queries reject null arguments
// before they touch an output and share one helper for the trace and the code.
constexpr std::uint32_t kBadArgument = 4;

std::uint32_t NotAvailable(const char* what) {
    DbgPrint("%s: file system not available\n", what);
    return kFsMoreNotAvailable;
}

} // namespace

std::uint32_t NewNtfsFileSystem(PARTITION_INFO*, FILESYSTEM** out) {
    if (out != nullptr)
        *out = nullptr;
    DbgPrint("OpenFileSystem: NTFS_FILESYSTEM not available\n");
    return FS_NOT_SUPPORTED;
}

std::uint32_t NewJtNtfsFile(FILE_BASE** out) {
    *out = nullptr;
    DbgPrint("InitFileAccess: ERROR - NTFS file I/O not available\n");
    return JTF_NOT_SUPPORTED;
}

std::uint32_t ntfsGetPartitionLabel(PARTITION_INFO* pi, char16_t* buffer, std::uint32_t sizeBytes) {
    if (pi == nullptr || buffer == nullptr)
        return kBadArgument;
    // A size of 0 or 1 byte has no room for the terminator, so the buffer is then left alone.
    if (sizeBytes >= sizeof(char16_t))
        buffer[0] = 0;
    return NotAvailable("ntfsGetPartitionLabel");
}

std::uint32_t ntfsEstimateFilesAndFreeSects(PARTITION_INFO* pi, std::uint32_t* freeSectors,
                                            std::uint32_t* logFileSectors) {
    if (pi == nullptr || freeSectors == nullptr)
        return kBadArgument;
    *freeSectors = 0;
    if (logFileSectors != nullptr)
        *logFileSectors = 0;
    return NotAvailable("ntfsEstimateFilesAndFreeSects");
}
