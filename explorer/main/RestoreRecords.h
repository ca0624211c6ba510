#pragma once
// The explore tree's record of what a restore put on the host: a row "Archivo restaurado" per
// file under its folder's node, and a restored-folder node for each folder that had none.

#include "explorer/nodes/NodeViews.h"

#include <string>

// The first node below `node` (all levels, tree order) whose object's path equals path, one
// trailing backslash aside and without regard to case; 0 when there is none.
KovaTreeNode FindNodeByPath(KovaTreeNode node, const std::string& path);
// The child of `node` (looked for down the drives and folders on the way) whose path is path,
// listing them as needed; when there is none, a restored-folder node for path's last component
// is added under the deepest of them that is path's parent. 0 when none can hold it.
KovaTreeNode FindOrAddFolderNode(KovaTreeNode node, const std::string& path);
// The node of destination + "\" + name, made level by level from its drive; 0 for a network or
// hidden-partition path or a drive without a node.
KovaTreeNode FindRestoreTargetNode(const std::string& destination, const std::string& name);
// The same for a folder itself.
KovaTreeNode FindRestoreFolderNode(const std::string& folder);
// Adds the row of a restored file to the drive or folder of `node` (once per name).
void RecordRestoredFile(KovaTreeNode node, const std::string& name);
// Removes a restored-folder node that a failed restore added.
void ForgetRestoredFolder(KovaTreeNode node);
