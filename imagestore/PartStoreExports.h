#pragma once
// The exported functions of the image store library that serve current-format images
// (the read-only open with its older-format fallback is with the other exports).

#include "imagestore/MediaChangeCallback.h"
#include "imagestore/PartStore.h"

#include <cstdint>

extern "C" {

// Opens an image for appending partitions; a limit of 0 and 0 means 0x7FFFFFFF bytes per
// segment file.
PartStore* PartStoreOpenWriteOnly(const char* path, std::uint32_t limitLow, std::uint32_t limitHigh,
                                  MEDIA_CHANGE_CALLBACK* callback, int* err);
// Creates an image; the password (at most 64 units, empty for none) only gates opening it, the
// data is not enciphered by it.
PartStore* PartStoreCreateNew(const char* path, const char16_t* password, std::uint32_t limitLow,
                              std::uint32_t limitHigh, std::uint32_t createFlags,
                              MEDIA_CHANGE_CALLBACK* callback, int* err);
unsigned PartStoreDelete(const char* path, MEDIA_CHANGE_CALLBACK* callback);
unsigned PartStoreVerify(const char* path, MEDIA_CHANGE_CALLBACK* callback);
unsigned PartStoreVerifyData(const char* path, MEDIA_CHANGE_CALLBACK* callback);
}
