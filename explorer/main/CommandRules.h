#pragma once
// When the main window's commands are enabled: functions of the current item's kind, the
// focus, the selection and the page, without widgets.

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
