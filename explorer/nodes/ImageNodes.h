#pragma once
// Image files in the trees, the partitions stored in them, the folders inside a partition and
// the rows of its files, over the explorer's image access.

#include "explorer/dialogs/KovaUiCallback.h"
#include "explorer/imageaccess/ImageAccessInterfaces.h"
#include "explorer/nodes/KovaItem.h"

#include <cstdint>
#include <memory>
#include <string>

// A path inside an opened image with a reference to that image.
class ACCESS_INFO {
public:
    static constexpr std::size_t kPathLimit = 512;

    ACCESS_INFO() = default;
    ~ACCESS_INFO();
    ACCESS_INFO(const ACCESS_INFO&) = delete;
    ACCESS_INFO& operator=(const ACCESS_INFO&) = delete;

    // False (and the path empty) when folder and name do not fit the path limit: a path cut
    // short would name another folder.
    bool SetPath(const std::string& folder, const std::string& name);
    void SetAccess(IMGACCESS* access);
    const std::string& Path() const { return path_; }
    IMGACCESS* Access() const { return access_; }

private:
    std::string path_;
    IMGACCESS* access_ = nullptr;
};

class KovaJTI final : public KovaItem, public KovaCallbackNode {
public:
    KovaJTI(KovaTreeView* tree, KovaTreeNode parent, KovaListView* list,
            const std::string& caption);
    ~KovaJTI() override;
    void BuildPath(KovaTreeNode parent) override;
    void AddListItem() override;
    bool Expand(bool force) override;
    bool HasSubItems() override { return true; }
    void SetImages() override { imageIndex = selectedIndex = 10; }
    void ShowContents(bool focus) override;

    std::string Path() const override { return path; }
    std::string& Password() override { return password; }
    KovaCallbackNode* ImageNode() override { return nullptr; }

    std::string password;
    std::unique_ptr<KOVA_UI_CALLBACK> callback;
    IMGACCESS* access = nullptr;
};

// Partition and partition-folder nodes: a tree node listing folders of an image path.
class KovaImageFolderBase : public KovaItem {
public:
    KovaImageFolderBase(KovaTreeView* tree, KovaListView* list, const std::string& caption,
                        int kind, std::unique_ptr<ACCESS_INFO> info);
    ~KovaImageFolderBase() override;
    void BuildPath(KovaTreeNode parent) override { BuildJoinedPath(parent); }

    std::unique_ptr<ACCESS_INFO> accessInfo;
    // Why the folder's last listing failed (FindError); 0 when it was read.
    std::uint32_t readError = 0;

protected:
    // Lists the subfolders (steps 3 to 6); `count` runs before the expand button is set.
    bool ExpandFolders(const std::function<void()>& count);
    // The subfolders' rows and the files' rows with the partition columns.
    void ShowFiles(bool focus, bool isPartition);
    // A row with readError and its text, and a message the first time it is met.
    void ShowReadError();

private:
    std::uint32_t readErrorTold = 0;
};

class KovaPrt final : public KovaImageFolderBase, public KovaCallbackNode {
public:
    KovaPrt(KovaTreeView* tree, KovaTreeNode parent, KovaListView* list, const std::string& caption,
            std::unique_ptr<ACCESS_INFO> info, std::uint32_t index);
    void AddListItem() override;
    bool Expand(bool force) override;
    bool HasSubItems() override { return true; }
    void SetImages() override;
    void ShowContents(bool focus) override;

    std::string Path() const override { return path; }
    std::string& Password() override { return password; }
    KovaCallbackNode* ImageNode() override;
    // Whether file browsing is offered for the partition's type and file system.
    bool Supported() const;

    std::string letterText, fsText, priLogText, sizeText, password, dateText;
    bool browsable = true;
    std::uint32_t partType = 0;
    std::uint32_t fsKind = 0;
    std::uint32_t partIndex;

private:
    void ReadRowTexts();
    KovaJTI* image_ = nullptr;
};

class KovaPrtFldr final : public KovaImageFolderBase {
public:
    KovaPrtFldr(KovaTreeView* tree, KovaTreeNode parent, KovaListView* list,
                const std::string& caption, std::unique_ptr<ACCESS_INFO> info);
    void AddListItem() override;
    bool Expand(bool force) override;
    bool HasSubItems() override { return subfolderCount == -1 || subfolderCount > 0; }
    void SetImages() override {
        imageIndex = 19;
        selectedIndex = 20;
    }
    void ShowContents(bool focus) override { ShowFiles(focus, false); }

    float progressShare = 0;
    int subfolderCount = -1;
};

// A file inside a partition: a list row only, made by each listing of its folder.
class KovaPrtFile final : public KovaItem {
public:
    KovaPrtFile(KovaItem* parent, KovaListView* list, const std::string& caption,
                std::uint32_t attributes, std::uint64_t modified, std::uint64_t size);
    ~KovaPrtFile() override;
    void BuildPath(KovaTreeNode) override;
    bool AddNode(KovaTreeNode, const std::string&) override { return true; }
    void AddListItem() override;
    bool Expand(bool) override { return false; }
    bool HasSubItems() override { return false; }
    void SetImages() override { imageIndex = selectedIndex = 21; }
    void ShowContents(bool) override {}
    // The partition or folder whose listing made the row.
    KovaItem* Parent() const { return parent_; }

    std::uint32_t attributes;
    std::uint64_t modified;
    std::uint64_t size;

private:
    KovaItem* parent_;
};

// Closes an image node: its partitions go, its access is released, it may be expanded again.
void CloseImage(KovaJTI* image);
// Whether item is a partition file's row object that still exists (its list may have been
// filled by another node since).
bool IsLivePartitionFile(const KovaItem* item);
// Number of entries of a partition folder; sets its subfolder count. -1 when it cannot be read.
int CountFolderEntries(KovaPrtFldr* folder);
// Deletes an older-format image: its file, then its segments and its ".JTU" file. False when a
// file that exists could not be deleted.
bool DeleteOldImageFiles(const std::string& imagePath);
