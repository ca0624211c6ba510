#pragma once
// What the definition page shows of a definition, without widgets: the tree's items (root,
// disks, partitions, or the error item), the image file and the description.

#include <cstdint>
#include <string>
#include <vector>

class ImageConfig;

namespace scheduler {

struct TreeItem {
    int level;        // 0 root, 1 disk or error item, 2 partition
    std::string text; // code page 1252
    int image;
};

struct DefinitionView {
    std::vector<TreeItem> items;
    bool loaded = false; // false: the image file and description stay as they were
    std::string imageFile;
    std::string description;
};

std::string FileSystemTypeName(std::uint32_t type);
int FileSystemTypeImage(std::uint32_t type);

// The view of the definition file at path (a Windows path).
DefinitionView ReadDefinitionView(const std::string& path);
// The same from a definition that loaded (true) or did not.
DefinitionView DefinitionViewOf(const ImageConfig& config, bool loaded);

} // namespace scheduler
