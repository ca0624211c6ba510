#pragma once
// The name the explorer shows for a partition's type: by its file-system kind first, then by
// its partition-type byte.

#include <cstddef>
#include <cstdint>

// Writes the name into buffer, cut to length - 1 characters and terminated; an unknown kind and
// type give an empty name. Returns buffer.
char* PartitionTypeName(std::uint32_t kind, std::uint8_t type, char* buffer, std::size_t length);
