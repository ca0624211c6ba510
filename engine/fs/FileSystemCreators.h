#pragma once
// The creators of the file-system classes of FAT, NTFS, HPFS, ext2, Linux swap and NetWare, which
// the factory calls. Each lives with its file system; one whose class is not built yet answers
// kJtNotAvailable from its folder's seam file and makes nothing, so a partition of that kind
// cannot be opened.

#include "engine/services/NotAvailable.h"

#include <cstdint>

struct PARTITION_INFO;
class FILESYSTEM;

// Each makes the class on the partition: 0 and the object, 3 without memory, or
// kJtNotAvailable while the class is not built in.
std::uint32_t NewFatFileSystem(PARTITION_INFO* pi, FILESYSTEM** out);
std::uint32_t NewNtfsFileSystem(PARTITION_INFO* pi, FILESYSTEM** out);
std::uint32_t NewHpfsFileSystem(PARTITION_INFO* pi, FILESYSTEM** out);
std::uint32_t NewExt2FileSystem(PARTITION_INFO* pi, FILESYSTEM** out);
std::uint32_t NewLswapFileSystem(PARTITION_INFO* pi, FILESYSTEM** out);
std::uint32_t NewNetwareVolume(PARTITION_INFO* pi, FILESYSTEM** out);
