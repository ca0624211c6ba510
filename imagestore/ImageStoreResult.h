/*
 * Names result numbers as int constants. Where ImageStore.h has a code for the same case the
 * numbers agree, for example 1802 for ERR_IMAGE_INVALID and kBadImage, so change both together.
 */
#pragma once
// Result codes that the image store returns (0 is success).

#include <cstdint>

namespace imagestore {

enum : int {
    ERR_OK = 0,
    ERR_INVALID_OPERATION = 2,
    ERR_USER_CANCEL = 7,
    ERR_END_OF_PART = 19,
    ERR_NAME_EXISTS = 502,
    ERR_FILE_NOT_FOUND = 504,
    ERR_IMAGE_INVALID = 1802,
    ERR_IMAGE_WRITE = 1805,
    ERR_IMAGE_NO_MEMORY = 1806,
    ERR_IMAGE_NO_ROOM = 1809,
    ERR_IMAGE_OPEN = 1810,
    ERR_IMAGE_READ = 1811,
    ERR_IMAGE_PASSWORD = 1816,
    ERR_IMAGE_DISK_FULL = 1817,
    ERR_IMAGE_NEWER_VERSION = 1818,
    ERR_IMAGE_NOT_FOUND = 1831,
    ERR_IMAGE_FILE_CANNOT_OPEN = 1851,
    ERR_IMAGE_NAME_RESERVED = 1878,
};

} // namespace imagestore
