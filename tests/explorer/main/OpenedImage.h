#pragma once
// An image opened in in-memory trees as the restore tests use it: its first partition (the
// FAT16 one) listed, a folder of it by caption and a file row of its root by caption.

#include "explorer/nodes/ImageNodes.h"
#include "explorer/nodes/MemoryNodeViews.h"
#include "explorer/nodes/NodeWindow.h"

#include <gtest/gtest.h>
#include <string>

class OpenedImage {
public:
    explicit OpenedImage(const std::string& image) {
        KovaNodes() = KovaNodeContext{};
        KovaNodes().exploreTree = &tree;
        KovaNodes().contentsList = &list;
        jti = new KovaJTI(&tree, 0, &list, image);
        EXPECT_TRUE(jti->Expand(false));
        for (KovaTreeNode child : tree.Children(jti->treeNode))
            if (auto* p = dynamic_cast<KovaPrt*>(tree.Data(child)); p && fat16 == nullptr)
                fat16 = p;
        EXPECT_NE(fat16, nullptr);
        if (fat16 != nullptr) {
            EXPECT_TRUE(fat16->Expand(false));
        }
    }
    ~OpenedImage() {
        delete jti;
        KovaNodes() = KovaNodeContext{};
    }
    OpenedImage(const OpenedImage&) = delete;
    OpenedImage& operator=(const OpenedImage&) = delete;

    KovaPrtFldr* Folder(const std::string& caption) {
        for (KovaTreeNode child : tree.Children(fat16->treeNode))
            if (tree.Text(child) == QString::fromStdString(caption))
                return dynamic_cast<KovaPrtFldr*>(tree.Data(child));
        return nullptr;
    }
    // The partition stored at `index` of the image, listed.
    KovaPrt* Partition(std::uint32_t index) {
        for (KovaTreeNode child : tree.Children(jti->treeNode))
            if (auto* p = dynamic_cast<KovaPrt*>(tree.Data(child)); p && p->partIndex == index) {
                // False for a root without folders: its files are listed all the same.
                p->Expand(false);
                return p;
            }
        return nullptr;
    }
    // A file row of a partition's root (the FAT16 one unless another is given).
    KovaPrtFile* Row(const std::string& caption, KovaPrt* partition = nullptr) {
        (partition != nullptr ? partition : fat16)->ShowContents(false);
        for (const auto& row : list.Rows())
            if (row.caption == QString::fromStdString(caption))
                return dynamic_cast<KovaPrtFile*>(row.data);
        return nullptr;
    }

    MemoryTreeView tree;
    MemoryListView list;
    KovaJTI* jti = nullptr;
    KovaPrt* fat16 = nullptr;
};
