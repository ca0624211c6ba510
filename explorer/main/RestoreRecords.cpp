// The explore tree's record of restored files and folders.

#include "explorer/main/RestoreRecords.h"

#include "explorer/nodes/HostNodes.h"
#include "explorer/nodes/KovaItem.h"
#include "explorer/nodes/NodeWindow.h"
#include "platform/Cp1252.h"

#include <memory>
#include <strings.h>

namespace {

// Bounds both the recursion of Search and the number of levels FindOrAddFolderNode walks down, so
// a very deep tree ends in a miss, not an endless descent.
constexpr int kMaxDepth = 256;

std::string WithoutTrailingBackslash(const std::string& text) {
    return !text.empty() && text.back() == '\\' ? text.substr(0, text.size() - 1) : text;
}

bool SamePath(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Whether `folder` is path itself or one of the folders above it.
bool Contains(const std::string& folder, const std::string& path) {
    // A matching prefix is not enough: it must end where a path component ends. C:\Data holds
    // C:\Data\x, because a backslash follows the prefix, but not C:\Database, where a b follows.
    return folder.size() <= path.size() &&
           strncasecmp(folder.c_str(), path.c_str(), folder.size()) == 0 &&
           (folder.size() == path.size() || path[folder.size()] == '\\' || folder.back() == '\\');
}

// Goes depth first and tests a child before its own subtree, which gives the tree order the header
// promises. The path must arrive without its trailing backslash, as only the item's side is
// stripped here.
KovaTreeNode Search(KovaTreeView* tree, KovaTreeNode node, const std::string& path, int depth) {
    if (depth > kMaxDepth)
        return 0;
    for (KovaTreeNode child : tree->Children(node)) {
        KovaItem* item = tree->Data(child);
        if (item != nullptr && SamePath(WithoutTrailingBackslash(item->path), path))
            return child;
        if (KovaTreeNode found = Search(tree, child, path, depth + 1))
            return found;
    }
    return 0;
}

} // namespace

KovaTreeNode FindNodeByPath(KovaTreeNode node, const std::string& path) {
    KovaTreeView* tree = KovaNodes().exploreTree;
    if (tree == nullptr || node == 0)
        return 0;
    return Search(tree, node, WithoutTrailingBackslash(path), 0);
}

KovaTreeNode FindOrAddFolderNode(KovaTreeNode node, const std::string& path) {
    KovaTreeView* tree = KovaNodes().exploreTree;
    if (tree == nullptr || node == 0)
        return 0;
    const std::string whole = WithoutTrailingBackslash(path);
    const std::size_t cut = whole.find_last_of('\\');
    const std::string last = cut == std::string::npos ? "" : whole.substr(cut + 1);
    if (last.empty())
        return node;
    KovaTreeNode at = node;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        KovaItem* object = tree->Data(at);
        // The level has to be listed before its children are read; otherwise a folder that already
        // exists would look missing and get a second node.
        if (object != nullptr && !object->listed)
            object->Expand(false);
        KovaTreeNode deeper = 0;
        for (KovaTreeNode child : tree->Children(at)) {
            KovaItem* item = tree->Data(child);
            if (item == nullptr)
                continue;
            // An exact match wins even after a folder on the way has been noted in deeper, so the
            // loop goes through the remaining children.
            if (SamePath(WithoutTrailingBackslash(item->path), whole))
                return child;
            if ((item->kind == KOVA_DRIVE || item->kind == KOVA_FOLDER ||
                 item->kind == KOVA_RESTORED_FOLDER) &&
                Contains(WithoutTrailingBackslash(item->path), whole) && deeper == 0)
                deeper = child;
        }
        if (deeper == 0)
            break;
        at = deeper;
    }
    // Only the missing folder's own parent may take its node.
    KovaItem* parent = tree->Data(at);
    // For C:\A\B the parent must be C:\A. If the walk stopped at C:, adding B there would show it
    // one level too high, so the result is 0.
    if (parent == nullptr ||
        !SamePath(WithoutTrailingBackslash(parent->path), whole.substr(0, cut)))
        return 0;
    auto* folder = new KovaFolder(tree, at, KovaNodes().contentsList, last, KOVA_RESTORED_FOLDER);
    return folder->treeNode;
}

KovaTreeNode FindRestoreFolderNode(const std::string& folder) {
    const KovaNodeContext& nodes = KovaNodes();
    if (nodes.exploreTree == nullptr || nodes.myPcNode == 0 || folder.size() < 2 ||
        folder.rfind("\\\\", 0) == 0 || folder[1] != ':')
        return 0;
    KovaTreeNode node = FindNodeByPath(nodes.myPcNode, folder.substr(0, 2));
    if (node == 0)
        return 0;
    const std::string full = WithoutTrailingBackslash(folder) + "\\";
    std::string text = full.substr(0, std::min<std::size_t>(3, full.size()));
    for (std::size_t i = text.size(); i < full.size() && node != 0; ++i) {
        text += full[i];
        if (full[i] == '\\')
            node = FindOrAddFolderNode(node, text);
    }
    return node;
}

KovaTreeNode FindRestoreTargetNode(const std::string& destination, const std::string& name) {
    return FindRestoreFolderNode(WithoutTrailingBackslash(destination) + "\\" + name);
}

void RecordRestoredFile(KovaTreeNode node, const std::string& name) {
    KovaTreeView* tree = KovaNodes().exploreTree;
    KovaItem* object = tree != nullptr && node != 0 ? tree->Data(node) : nullptr;
    // The cast of a null object gives null, so the one test below covers a missing tree, a missing
    // node and an item that cannot hold files.
    auto* container = dynamic_cast<KovaHostContainer*>(object);
    if (container == nullptr)
        return;
    for (const auto& file : container->restoredFiles)
        if (SamePath(file->name, name))
            return;
    AddRestoredFile(container,
                    std::make_unique<KovaFile>(container, KovaNodes().contentsList, name));
}

void ForgetRestoredFolder(KovaTreeNode node) {
    KovaTreeView* tree = KovaNodes().exploreTree;
    KovaItem* object = tree != nullptr && node != 0 ? tree->Data(node) : nullptr;
    // The node may have been there before the restore, so the kind is checked: a drive or an
    // ordinary folder stays.
    if (object != nullptr && object->kind == KOVA_RESTORED_FOLDER)
        delete object;
}
