/*
 * A definition's partitions are flattened here into a list in display order, where an item's level
 * gives its depth in the tree. ReadDefinitionView loads the file and passes the outcome to
 * DefinitionViewOf, which builds the list and also accepts a configuration loaded elsewhere. Names
 * and picture numbers come from two lookups by file-system type.
 */
#include "scheduler/DefinitionTree.h"

#include "frontend/model/ImageConfig.h"
#include "scheduler/SchedulerStrings.h"

namespace scheduler {

std::string FileSystemTypeName(std::uint32_t type) {
    switch (type) {
    case 1:
        return "FAT";
    case 3:
        return LoadString(40011);
    case 4:
        return "NTFS";
    case 5:
        return LoadString(40010);
    case 7:
        return "HPFS";
    case 9:
        return LoadString(40013);
    case 12:
        return LoadString(40012);
    case 15:
        return "FAT32";
    case 17:
        return LoadString(40014);
    default:
        return {};
    }
}

// The results are indexes for SchedulerBitmap, where 6 to 15 are the coloured squares; 11 serves
// unknown types as well as the error item.
int FileSystemTypeImage(std::uint32_t type) {
    switch (type) {
    case 1:
        return 6;
    case 3:
        return 12;
    case 4:
        return 8;
    case 5:
        return 14;
    case 7:
        return 9;
    case 9:
        return 10;
    case 12:
        return 15;
    case 15:
        return 7;
    case 17:
        return 13;
    default:
        return 11;
    }
}

DefinitionView DefinitionViewOf(const ImageConfig& config, bool loaded) {
    DefinitionView view;
    view.items.push_back({0, LoadString(40017), 0});
    const TreeItem error{1, FormatId(40026, {LoadString(40022)}), 11};
    if (!loaded) {
        view.items.push_back(error);
        return view;
    }
    const DiskConfig& disks = config.GetDiskConfig();
    int position = 0, d = 0, p = 0, previous = -1;
    while (config.NextPartitionItem(position, d, p)) {
        // A disk's item is added when the number changes from the previous partition's, so
        // partitions of one disk must come in a row to share it.
        const bool newDisk = d != previous;
        previous = d;
        // Disk and partition numbers start at 1 here, the getters' indexes at 0. With two disks, d
        // = 3 adds the error item and ends the list, but the view still counts as loaded and keeps
        // the items before it.
        if (d < 1 || d > disks.GetDiskCount()) {
            view.items.push_back(error);
            break;
        }
        const DiskInfo& disk = disks.GetDisk(d - 1);
        if (p < 1 || p > disk.GetPartitionCount() || disk.GetDiskSizeMB() == 0) {
            view.items.push_back(error);
            break;
        }
        if (newDisk)
            view.items.push_back({1,
                                  LoadString(40016) + std::to_string(d) + " - " +
                                      std::to_string(disk.GetDiskSizeMB()) + LoadString(40015),
                                  1});
        const PartitionInfo& part = disk.GetPartition(p - 1);
        // Type 4 with letter C and label DATA gives "( NTFS ) C:DATA"; without a letter it gives
        // "( NTFS ) :DATA".
        std::string text = "( " + FileSystemTypeName(part.GetFileSystemType()) + " ) ";
        if (part.GetDriveLetter() != 0)
            text.push_back(part.GetDriveLetter());
        text += ":" + part.GetVolumeLabel();
        view.items.push_back({2, text, FileSystemTypeImage(part.GetFileSystemType())});
    }
    view.loaded = true;
    view.imageFile = config.GetImageFile();
    view.description = config.GetDescription();
    return view;
}

DefinitionView ReadDefinitionView(const std::string& path) {
    ImageConfig config;
    const bool loaded = config.Load(path);
    return DefinitionViewOf(config, loaded);
}

} // namespace scheduler
