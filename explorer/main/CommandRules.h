#pragma once
// The main window's decisions as plain functions of what it knows: when a command is enabled,
// what the pop-up menu shows, how a file is viewed, how the trees and the list are ordered and
// whether a dragged item may be dropped.

#include <string>
#include <vector>

// What the window knows when it recomputes its commands; kind -1 stands for no current item.
struct CommandContext {
    int kind = -1;
    bool listFocused = false;
    int selectedCount = 0;
    bool recentPage = false;
    int viewKind = 0;
};

bool CanCopyToImage(const CommandContext& c);
bool CanDeleteImage(const CommandContext& c);
bool CanVerifyImage(const CommandContext& c);
bool CanRestore(const CommandContext& c);
bool CanViewFile(const CommandContext& c);
bool CanShowProperties(const CommandContext& c);
bool CanCopy(const CommandContext& c);
// clipKinds: the kinds of the copied items; targetKind: the kind of the active tree's selected
// node (-1: none).
bool CanPaste(const std::vector<int>& clipKinds, int targetKind);
bool CanRemoveEntry(const CommandContext& c);

// How a file inside a partition is viewed: 0 not at all (programs, and anything not such a
// file), 2 in the text editor (scripts), 1 with the program the host associates.
int GetViewKind(int kind, const std::string& path);

// The pop-up menu's items, in menu order.
enum PopupEntry {
    kPopCopyToImg,
    kPopDeleteImg,
    kPopVerifyImg,
    kPopRestore,
    kPopViewFile,
    kPopProp,
    kPopSep1,
    kPopAddEntry,
    kPopRemove,
    kPopClearList,
    kPopSep2,
    kPopSelectAll,
    kPopupEntries
};

// Which pop-up items are shown, and whether "Eliminar entrada" is enabled.
struct PopupPlan {
    bool shown[kPopupEntries] = {};
    bool removeEnabled = true;
};

// c.kind: the current item's kind (-1 none); recentRootSelected: the recent tree's selected
// node is its root. `previous` holds the items' states before (the menu keeps what a kind does
// not change).
PopupPlan PlanPopup(const CommandContext& c, bool recentRootSelected, const PopupPlan& previous);

// The order of the trees' siblings: lower kinds first; two drives by the letter in brackets;
// otherwise the upper-cased texts (code page 1252) byte by byte as signed values. Negative,
// zero or positive.
int TreeCompare(int kind1, const std::string& text1, int kind2, const std::string& text2);
// The order of a partition's contents: folders before files, then the upper-cased captions as
// in TreeCompare.
int ContentsCompare(int kind1, const std::string& caption1, int kind2, const std::string& caption2);

// A drag over a tree: the source's kind and image path (its own for an image, its parent's for
// a partition, else empty) and the target under the pointer.
struct DropCase {
    int sourceKind = -1;
    std::string sourceImagePath;
    int targetKind = -1;
    std::string targetPath;
    bool targetIsRoot = false;
};
bool TreeAcceptsDrop(const DropCase& d);
// A drag over the contents list: only an image onto a host drive or folder.
bool ListAcceptsDrop(int sourceKind, int targetKind);
