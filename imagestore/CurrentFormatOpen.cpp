#include "imagestore/CurrentFormatOpen.h"

#include "imagestore/ImageStore.h"

namespace imagestore {

// The current-format reader is not part of this build yet: every file counts as not being a
// current-format image.
PartStore* OpenCurrentFormatReadOnly(const char*, MEDIA_CHANGE_CALLBACK*, std::uint32_t* code) {
    *code = kBadImage;
    return nullptr;
}

} // namespace imagestore
