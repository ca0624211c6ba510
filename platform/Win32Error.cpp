/*
 * Keeps one last-error number per thread and translates errno values into such numbers. The
 * failure helpers store a number and return false, so a caller can report an error and leave in a
 * single return statement.
 */
#include "platform/Win32Error.h"

#include <cerrno>

namespace platform {
namespace {
// Each thread starts with ERROR_SUCCESS, and a failure on one thread does not overwrite the number
// another is about to read.
thread_local std::uint32_t lastError = ERROR_SUCCESS;
}

std::uint32_t GetLastError() {
    return lastError;
}
void SetLastError(std::uint32_t error) {
    lastError = error;
}

// Several errno values share one result, so the mapping cannot be reversed.
std::uint32_t Win32ErrorFromErrno(int err) {
    switch (err) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EBUSY:
        return ERROR_BUSY;
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case ELOOP:
        return ERROR_CANT_RESOLVE_FILENAME;
    case EFBIG:
        return ERROR_FILE_TOO_LARGE;
    case ENOTSUP:
        return ERROR_NOT_SUPPORTED;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
        return ERROR_NOT_READY;
    // An errno value without a case still reads as a failure, not as ERROR_SUCCESS.
    default:
        return ERROR_GEN_FAILURE;
    }
}

// Returns false even for 0, which stores ERROR_SUCCESS.
bool FailWithErrno(int err) {
    return Fail(Win32ErrorFromErrno(err));
}

bool Fail(std::uint32_t error) {
    lastError = error;
    return false;
}

} // namespace platform
