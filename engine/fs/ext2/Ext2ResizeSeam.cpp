// The ext2 resize is not built yet: Resize answers "not available" and changes nothing. The ext2
// resize replaces this file.
#include "engine/fs/ext2/Ext2FileSystem.h"
#include "engine/services/NotAvailable.h"
#include "engine/support/DbgPrint.h"

std::uint32_t EXT2_FILESYSTEM::Resize(std::uint32_t, std::uint32_t, RESIZE_EXTENT*,
                                      RESIZE_EXTENT*) {
    DbgPrint("EXT2_FILESYSTEM::Resize: not available\n");
    return kJtNotAvailable;
}
