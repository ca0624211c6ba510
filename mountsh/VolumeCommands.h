#pragma once
// Volume names and the generic boot-sector builder of the disk commands.

#include <cstdint>

namespace mountsh {

// 1 when the text ("0", "Mt0", "\\.\Mt0") names a volume number.
int ParseVolumeNumber(const char* text, unsigned* number);
// The drive name of a text (null counts as "0"); non-zero when some extender knows the drive.
int ResolveDriveName(const char* text, char* buffer, std::uint32_t length);
// Writes a generic BPB for count sectors into the sector (the signature is the caller's).
void BuildBootSector(std::uint8_t* sector, std::uint32_t count);

} // namespace mountsh
