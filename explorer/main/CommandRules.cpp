// The main window's enabling conditions.

#include "explorer/main/CommandRules.h"

#include "explorer/nodes/KovaItem.h"

#include <algorithm>

namespace {

bool OneOrTreeFocus(const CommandContext& c) {
    return !c.listFocused || c.selectedCount == 1;
}

} // namespace

bool CanCopyToImage(const CommandContext& c) {
    return (c.kind == KOVA_IMAGE || c.kind == KOVA_PARTITION) && OneOrTreeFocus(c);
}

bool CanDeleteImage(const CommandContext& c) {
    return c.kind == KOVA_IMAGE;
}

bool CanVerifyImage(const CommandContext& c) {
    return c.kind == KOVA_IMAGE && OneOrTreeFocus(c);
}

bool CanRestore(const CommandContext& c) {
    return c.kind >= KOVA_PARTITION_FOLDER;
}

bool CanViewFile(const CommandContext& c) {
    return c.kind >= 0 && c.viewKind != 0;
}

bool CanShowProperties(const CommandContext& c) {
    return (c.kind == KOVA_IMAGE || c.kind == KOVA_PARTITION) &&
           !(c.listFocused && c.selectedCount > 1);
}

bool CanCopy(const CommandContext& c) {
    if (c.kind < 0 || c.kind == KOVA_ROOT || c.kind == KOVA_DRIVE || c.kind == KOVA_FOLDER)
        return false;
    return c.kind != KOVA_IMAGE || !(c.listFocused && c.selectedCount >= 2);
}

bool CanPaste(const std::vector<int>& clipKinds, int targetKind) {
    if (clipKinds.empty() || targetKind < 0)
        return false;
    if (targetKind == KOVA_DRIVE || targetKind == KOVA_FOLDER)
        return std::all_of(clipKinds.begin(), clipKinds.end(),
                           [](int k) { return k >= KOVA_IMAGE; });
    if (targetKind == KOVA_IMAGE)
        return std::all_of(clipKinds.begin(), clipKinds.end(),
                           [](int k) { return k == KOVA_IMAGE || k == KOVA_PARTITION; });
    return false;
}

bool CanRemoveEntry(const CommandContext& c) {
    return c.recentPage && c.kind == KOVA_IMAGE;
}
