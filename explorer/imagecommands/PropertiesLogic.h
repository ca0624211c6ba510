#pragma once
// What the image and partition properties dialogs show, read from the image's part store and
// formatted as the explorer's lists format them. Nothing here changes the image.

#include "imagestore/PartStore.h"

#include <QString>
#include <cstdint>
#include <string>

struct ImageProperties {
    QString path, description, dosName, size, dateTime, compression, password, spanned;
    std::uint32_t fileCount = 0; // shown only when above 1
};

struct PartitionProperties {
    bool opened = false; // false: the record could not be selected, nothing else is filled in
    QString path, name, description, driveLetter, type, priLog, size, usedSpace, freeSpace,
        physicalSize;
    int icon = 7;
};

// "Baja", "Alta" or "Ninguno" for image flags 0x02 and 0x04.
QString CompressionText(std::uint32_t imageFlags);
// The short form of a Windows path: the path itself when it exists and every component is an
// 8.3 name (Linux keeps no other short names), else empty.
std::string ShortPathName(const std::string& path);
// The icon of a partition's file system in the properties dialog's image list.
int PartitionIcon(std::uint32_t partType, std::uint32_t fsKind);

ImageProperties ReadImageProperties(PartStore* store, const std::string& path);
// Selects partition `index` (from 0) on the store; the caller commits when the dialog closes.
PartitionProperties ReadPartitionProperties(PartStore* store, std::uint32_t index,
                                            const std::string& path, const std::string& fsText,
                                            std::uint32_t partType, std::uint32_t fsKind);
