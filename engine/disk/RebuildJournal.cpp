#include "engine/disk/RebuildJournal.h"

#include <zlib.h>

namespace rebuildjournal {

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
    // zlib takes lengths in uInt: long buffers go in pieces.
    while (n != 0) {
        const uInt piece = static_cast<uInt>(n > (1u << 30) ? (1u << 30) : n);
        crc = static_cast<std::uint32_t>(::crc32(crc, p, piece));
        p += piece;
        n -= piece;
    }
    return crc;
}

} // namespace rebuildjournal
