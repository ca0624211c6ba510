#pragma once
// The definition commands' work that needs no window: names, the options kept in a
// definition, the chosen partitions and the tree that shows them.

#include "frontend/AdvancedOptions.h"
#include "frontend/PartListItem.h"

#include <functional>
#include <string>
#include <vector>

class ImageConfig;

// The name less the text after its last dot, the dot included.
std::string NameWithoutExtension(const std::string& name);
// The name as captions show it: cut before the first ".trd", whatever its case.
std::string DefinitionTitle(const std::string& name);
// Install path (ending in a backslash) + "TRDefs".
std::string GetDefinitionsFolder(const std::string& installPath, bool withBackslash);

void OptionsFromModel(const ImageConfig& model, AdvancedOptions& options);
void OptionsToModel(const AdvancedOptions& options, ImageConfig& model);

// One record per listed partition, in list order; only partitions the model's snapshot holds
// take its details (others keep disk size 0).
std::vector<PartListItem> SelectionFromModel(const ImageConfig& model);

struct PartitionTreeNode {
    int depth; // 0 root, 1 disk or error, 2 partition
    std::string text;
    int image;
};
int TreeImageIndex(std::uint32_t fileSystemKind);
// The nodes in display order; diskMarked answers the engine preferences' mark of a disk.
std::vector<PartitionTreeNode> PartitionTreeNodes(const std::vector<PartListItem>& selection,
                                                  const std::function<bool(int)>& diskMarked);

// ".trd" appended unless the name holds it already, whatever its case.
std::string AddDefinitionExtension(const std::string& name);
// The name cut before the first ".trd", whatever its case.
inline std::string RemoveDefinitionExtension(const std::string& name) {
    return DefinitionTitle(name);
}
// Names compared as the file system compares them: without regard to case.
bool SameDefinitionName(const std::string& a, const std::string& b);
