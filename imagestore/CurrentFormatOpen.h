#pragma once
// Opening a current-format image for reading, as the library's read-only open tries first.

#include "imagestore/MediaChangeCallback.h"
#include "imagestore/PartStore.h"

#include <cstdint>

namespace imagestore {

// The part store of a current-format image; null with *code set when the file is not one or
// cannot be read (1802 sends the caller on to the older format).
PartStore* OpenCurrentFormatReadOnly(const char* path, MEDIA_CHANGE_CALLBACK* callback,
                                     std::uint32_t* code);

} // namespace imagestore
