/*
 * Converts between the stored image definition, the options dialog's values and the partition
 * tree, and handles definition file names. OptionsFromModel and OptionsToModel mirror each other
 * and have to change together. SelectionFromModel looks up the model's partition numbers in its
 * disk snapshot, and PartitionTreeNodes turns such a list into a flat run of nodes whose first
 * value is their depth: 0 for the root, 1 for a disk, 2 for a partition.
 */
#include "frontend/mainwindow/DefinitionLogic.h"

#include "frontend/FormatDisplay.h"
#include "frontend/model/ImageConfig.h"

#include <cctype>

// Cuts at the last dot, so "a.b.trd" becomes "a.b"; unlike DefinitionTitle it accepts whatever
// extension is there.
std::string NameWithoutExtension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string DefinitionTitle(const std::string& name) {
    std::string lower = name;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Lower-casing keeps the length, so the position found also fits the original, whose case is
    // kept: "Weekly.TRD" gives "Weekly".
    const std::size_t at = lower.find(".trd");
    return at == std::string::npos ? name : name.substr(0, at);
}

// installPath must already end in a backslash, as InstallPathWithBackslash leaves it.
std::string GetDefinitionsFolder(const std::string& installPath, bool withBackslash) {
    return installPath + (withBackslash ? "TRDefs\\" : "TRDefs");
}

void OptionsFromModel(const ImageConfig& model, AdvancedOptions& options) {
    const std::string level = model.GetCompression();
    // A level other than LOW or OFF, an empty one included, becomes 0, which OptionsToModel writes
    // back as HIGH.
    options.SetCompression(level == "LOW" ? 1 : level == "OFF" ? 2 : 0);
    // Password and split size are only switched on here, not off: with none in the model, options
    // keeps what it held before. The confirmation gets the same text so that the two fields agree.
    if (!model.GetPassword().empty()) {
        options.SetUsePassword(true);
        options.SetPassword(model.GetPassword());
        options.SetPasswordConfirm(model.GetPassword());
    }
    if (model.GetSplitSize() > 0) {
        options.SetSplitImage(true);
        options.SetSplitSize(model.GetSplitSize());
    }
    options.SetCheckFileSystems(!model.GetSkipFileSystemCheck());
    options.SetVerifyWrites(model.GetVerifyWrites());
    options.SetVerifyImage(model.GetVerifyImage());
}

void OptionsToModel(const AdvancedOptions& options, ImageConfig& model) {
    const int level = options.GetCompression();
    model.SetCompression(level == 1 ? "LOW" : level == 2 ? "OFF" : "HIGH");
    // An option that is switched off is stored as an empty password or a split size of 0, the
    // values OptionsFromModel reads as "not used". A password still held in the options is not
    // saved.
    model.SetPassword(options.GetUsePassword() ? options.GetPassword() : std::string());
    model.SetSplitSize(options.GetSplitImage() ? options.GetSplitSize() : 0);
    model.SetSkipFileSystemCheck(!options.GetCheckFileSystems());
    model.SetVerifyWrites(options.GetVerifyWrites());
    model.SetVerifyImage(options.GetVerifyImage());
}

std::vector<PartListItem> SelectionFromModel(const ImageConfig& model) {
    std::vector<PartListItem> selection;
    const DiskConfig& snapshot = model.GetDiskConfig();
    int position = 0, disk = 0, partition = 0;
    while (model.NextPartitionItem(position, disk, partition)) {
        // The model counts disks and partitions from 1, the snapshot from 0. A 0 is left as it is
        // instead of becoming -1.
        if (disk > 0)
            --disk;
        if (partition > 0)
            --partition;
        PartListItem item(disk, partition);
        // Numbers out of the snapshot's range read nothing: the record keeps its defaults.
        if (disk >= 0 && disk < snapshot.GetDiskCount() && partition >= 0 &&
            partition < snapshot.GetDisk(disk).GetPartitionCount()) {
            const DiskInfo& d = snapshot.GetDisk(disk);
            const PartitionInfo& p = d.GetPartition(partition);
            item.SetSelectable(true);
            item.SetColour(FormatDisplay::GetFileSystemColour(p.GetFileSystemType()));
            item.SetDiskSizeMB(static_cast<int>(d.GetDiskSizeMB()));
            item.SetLabel(p.GetVolumeLabel());
            item.SetDriveLetter(p.GetDriveLetter());
            item.SetFileSystemType(static_cast<std::uint8_t>(p.GetFileSystemType()));
        }
        // Added even when the snapshot has no such partition, so the selection has one record for
        // each item of the model.
        selection.push_back(item);
    }
    return selection;
}

int TreeImageIndex(std::uint32_t kind) {
    switch (kind) {
    case 1:
        return 6;
    case 15:
        return 7;
    case 4:
        return 8;
    case 7:
        return 9;
    case 9:
        return 10;
    case 3:
        return 13;
    case 17:
        return 14;
    case 5:
        return 15;
    case 12:
        return 16;
    default:
        // The same image marks the error node in PartitionTreeNodes.
        return 12;
    }
}

std::vector<PartitionTreeNode> PartitionTreeNodes(const std::vector<PartListItem>& selection,
                                                  const std::function<bool(int)>& diskMarked) {
    std::vector<PartitionTreeNode> nodes;
    if (selection.empty())
        return nodes;
    nodes.push_back({0, "Mi PC", 0});
    int previousDisk = -1;
    // Makes the first item open a disk node whatever its number, even one equal to previousDisk's
    // start value.
    bool first = true;
    for (const PartListItem& item : selection) {
        const int disk = item.GetDisk();
        // Only neighbouring items are compared, so the selection has to be grouped by disk: disks
        // 0, 1, 0 would give disk 0 two nodes.
        if (first || disk != previousDisk) {
            // A disk without a size ends the tree with an error node; nodes of earlier disks stay.
            if (item.GetDiskSizeMB() == 0) {
                nodes.push_back({1, "Error Definici\xF3n de Tempra", 12});
                break;
            }
            // Disk numbers above 32 count as marked without asking diskMarked, which may be empty.
            // The number shown is one higher: disk 0 with 500 MB reads "Disco 1 - 500MB".
            const bool marked = disk > 32 || (diskMarked && diskMarked(disk));
            nodes.push_back({1,
                             "Disco " + std::to_string(disk + 1) + " - " +
                                 std::to_string(item.GetDiskSizeMB()) + "MB",
                             marked ? 2 : 1});
        }
        first = false;
        previousDisk = disk;
        // Node texts are one-byte strings, so the name is converted to Latin-1 before it is joined
        // with the label.
        const std::string name =
            FormatDisplay::GetFileSystemName(item.GetFileSystemType()).toLatin1().toStdString();
        nodes.push_back(
            {2, "( " + name + " ) " + std::string(1, item.GetDriveLetter()) + ":" + item.GetLabel(),
             TreeImageIndex(item.GetFileSystemType())});
    }
    return nodes;
}

std::string AddDefinitionExtension(const std::string& name) {
    // The title equals the name only when ".trd" does not occur in it: "Weekly" gets the
    // extension, "Weekly.TRD" stays as typed.
    return DefinitionTitle(name) == name ? name + ".trd" : name;
}

bool SameDefinitionName(const std::string& a, const std::string& b) {
    // Besides being quick, this keeps b[i] in range in the loop, which runs over the length of a.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}
