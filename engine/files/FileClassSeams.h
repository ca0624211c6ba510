#pragma once
// Construction of the file classes that live with the FAT and NTFS file systems. Each file
// system defines its own; one that is not built yet answers kJtNotAvailable and builds nothing.

#include "engine/services/NotAvailable.h"

#include <cstdint>

class FILE_BASE;

std::uint32_t NewJtFatFile(FILE_BASE** out);
std::uint32_t NewJtNtfsFile(FILE_BASE** out);
