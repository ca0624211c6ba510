#pragma once
// What the node classes need of the main window: its trees and list, the root nodes the
// routines add under, its settings, and the few operations they call. The window fills
// `KovaNodes()` when it builds its trees and implements `KovaMainWindow`; tests use a small
// double.

#include "explorer/nodes/NodeViews.h"

#include <string>

class KovaMainWindow {
public:
    virtual ~KovaMainWindow() = default;
    // A node object of `tree` whose path equals `path` (without regard to case), or null.
    virtual KovaItem* FindItemByPath(KovaTreeView* tree, const std::string& path) = 0;
    // Makes an image file current in the recent-images tree.
    virtual void AddRecentImage(const std::string& path) = 0;
    // Whether the page "Reciente" is the active page.
    virtual bool RecentPageActive() const = 0;
    // Whether the recent tree has the input focus.
    virtual bool RecentTreeHasFocus() const = 0;
    // Sorts the contents list with the window's compare handler.
    virtual void SortContents() = 0;
    // Gives the contents list the input focus.
    virtual void FocusContents() = 0;
};

struct KovaNodeContext {
    KovaMainWindow* window = nullptr;
    KovaTreeView* exploreTree = nullptr;
    KovaTreeView* recentTree = nullptr;
    KovaListView* contentsList = nullptr;
    KovaTreeNode myPcNode = 0;
    KovaTreeNode hiddenRootNode = 0;
    KovaTreeNode recentRootNode = 0;
    // The explorer's registry key path under HKEY_LOCAL_MACHINE (image extensions).
    std::string productKey;
};

// The one context of the program's nodes.
KovaNodeContext& KovaNodes();
