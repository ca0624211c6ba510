#pragma once
// The host side of the explore tree: the roots "Mi PC" and "Particiones ocultas", one node per
// drive or hidden partition, their folders, and the rows of files restored into them. All host
// access goes through the path-dispatching file functions, so a hidden-partition path is served
// like a drive letter.

#include "explorer/nodes/KovaItem.h"

#include <memory>
#include <string>
#include <vector>

class KovaFile;

class KovaRoot final : public KovaItem {
public:
    KovaRoot(KovaTreeView* tree, KovaListView* list, const std::string& caption);
    void BuildPath(KovaTreeNode) override { path = name; }
    void AddListItem() override {}
    bool Expand(bool force) override;
    bool HasSubItems() override { return true; }
    void SetImages() override;
    void ShowContents(bool focus) override;
};

// A drive or folder that files can be restored into.
class KovaHostContainer : public KovaItem {
public:
    using KovaItem::KovaItem;
    ~KovaHostContainer() override;
    std::vector<std::unique_ptr<KovaFile>> restoredFiles;

protected:
    // Step 3 to 7 of listing a host folder or drive at `listing`.
    bool ExpandHost(bool force, const std::string& listing, bool isDrive);
    // The children's rows, the restored files' rows and the folder columns.
    void ShowHostRows(bool focus);
};

class KovaDrive final : public KovaHostContainer {
public:
    KovaDrive(KovaTreeView* tree, KovaTreeNode parent, KovaListView* list,
              const std::string& caption, int driveType);
    void BuildPath(KovaTreeNode parent) override;
    void AddListItem() override;
    bool Expand(bool force) override;
    bool HasSubItems() override;
    void SetImages() override;
    void ShowContents(bool focus) override;

    int driveType;
};

class KovaFolder final : public KovaHostContainer {
public:
    KovaFolder(KovaTreeView* tree, KovaTreeNode parent, KovaListView* list,
               const std::string& caption, int kind = KOVA_FOLDER);
    void BuildPath(KovaTreeNode parent) override { BuildJoinedPath(parent); }
    void AddListItem() override;
    bool Expand(bool force) override;
    bool HasSubItems() override;
    void SetImages() override;
    void ShowContents(bool focus) override;
};

// A file restored into a folder or drive: a list row only.
class KovaFile final : public KovaItem {
public:
    KovaFile(KovaItem* parent, KovaListView* list, const std::string& caption);
    void BuildPath(KovaTreeNode) override;
    bool AddNode(KovaTreeNode, const std::string&) override { return true; }
    void AddListItem() override;
    bool Expand(bool) override { return false; }
    bool HasSubItems() override { return false; }
    void SetImages() override { imageIndex = selectedIndex = 24; }
    void ShowContents(bool) override {}

private:
    KovaItem* parent_;
};

// Adds a node per drive letter under "Mi PC" that it does not yet have.
void AddHostDrives();
// Adds a node per hidden partition under "Particiones ocultas" that it does not yet have.
void AddHiddenPartitions();
void RemoveVanishedDrive(KovaItem* drive);
void RemoveIfFolderGone(KovaItem* folder);
void RemoveIfImageGone(KovaItem* image);
// "X:" from "label (X:)", "\\.\diskN.partM" from "label (diskN.partM)", else "\\.\".
std::string DrivePathFromCaption(const std::string& caption);
// Appends a restored file's row object to a drive or folder; false for other nodes.
bool AddRestoredFile(KovaItem* node, std::unique_ptr<KovaFile> record);
// Whether a segment file of the image (its second to 999th) exists on the host.
bool ImageSegmentExists(const std::string& imagePath);
