/*
 * Forwards the read-only open to CanPartStore, so that callers need not include that class's
 * header.
 */
#include "imagestore/CurrentFormatOpen.h"

#include "imagestore/CanPartStore.h"

namespace imagestore {

PartStore* OpenCurrentFormatReadOnly(const char* path, MEDIA_CHANGE_CALLBACK* callback,
                                     std::uint32_t* code) {
    return CanPartStore::OpenReadOnly(path, callback, code);
}

} // namespace imagestore
