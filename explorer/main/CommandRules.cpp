// The main window's enabling conditions.

#include "explorer/main/CommandRules.h"

#include "explorer/nodes/KovaItem.h"

#include <algorithm>
#include <initializer_list>
#include <strings.h>

namespace {

// The selection count matters only while the list has the focus; with the focus elsewhere a
// command concerns one node. An empty list selection fails, since the count must be exactly 1.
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

// Relies on the numeric order of the kinds: everything from KOVA_PARTITION_FOLDER upwards passes.
// Several selected items are allowed.
bool CanRestore(const CommandContext& c) {
    return c.kind >= KOVA_PARTITION_FOLDER;
}

bool CanViewFile(const CommandContext& c) {
    return c.kind >= 0 && c.viewKind != 0;
}

// Unlike OneOrTreeFocus, this lets a focused list with nothing selected pass; only two or more
// selected items refuse it.
bool CanShowProperties(const CommandContext& c) {
    return (c.kind == KOVA_IMAGE || c.kind == KOVA_PARTITION) &&
           !(c.listFocused && c.selectedCount > 1);
}

// Several partitions, folders or files can be copied together, but images only one at a time when
// the list has the focus.
bool CanCopy(const CommandContext& c) {
    if (c.kind < 0 || c.kind == KOVA_ROOT || c.kind == KOVA_DRIVE || c.kind == KOVA_FOLDER)
        return false;
    return c.kind != KOVA_IMAGE || !(c.listFocused && c.selectedCount >= 2);
}

bool CanPaste(const std::vector<int>& clipKinds, int targetKind) {
    // The empty test is needed because all_of is true for an empty range, which would allow
    // pasting nothing.
    if (clipKinds.empty() || targetKind < 0)
        return false;
    // A host drive or folder takes any kind from KOVA_IMAGE upwards, whereas an image takes only
    // images and partitions. One unsuitable item refuses the whole clipboard.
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

// The result 0 means that the file can't be viewed, and both CanViewFile and PlanPopup test for
// it. Only the last four characters count, in either case: "SETUP.EXE" gives 0, "autoexec.bat"
// gives 2 and "readme" gives 1.
int GetViewKind(int kind, const std::string& path) {
    if (kind != KOVA_PARTITION_FILE)
        return 0;
    const std::string tail = path.size() >= 4 ? path.substr(path.size() - 4) : path;
    for (const char* ending : {".exe", ".com", ".pif", ".dll"})
        if (strcasecmp(tail.c_str(), ending) == 0)
            return 0;
    for (const char* ending : {".bat", ".cmd", ".inf"})
        if (strcasecmp(tail.c_str(), ending) == 0)
            return 2;
    return 1;
}

// Starts from the previous plan, so an entry that no branch sets keeps its earlier state. The page
// rules come first and the kind rules after them, so the latter win where both set the same entry.
PopupPlan PlanPopup(const CommandContext& c, bool recentRootSelected, const PopupPlan& previous) {
    PopupPlan p = previous;
    // Outside the recent page, the kinds up to KOVA_FOLDER have no popup entries. removeEnabled is
    // left as it was.
    if (c.kind < 0 || (!c.recentPage && c.kind <= KOVA_FOLDER)) {
        for (bool& shown : p.shown)
            shown = false;
        return p;
    }
    auto show = [&p](std::initializer_list<PopupEntry> entries, bool value) {
        for (PopupEntry e : entries)
            p.shown[e] = value;
    };
    if (c.recentPage) {
        show({kPopSep1, kPopAddEntry, kPopRemove, kPopClearList}, true);
        // Turns kPopSep1 off again just after the block above turned it on, so this has to stay
        // second.
        if (recentRootSelected) {
            show({kPopCopyToImg, kPopVerifyImg, kPopDeleteImg, kPopRestore, kPopViewFile, kPopProp,
                  kPopSep1},
                 false);
            p.removeEnabled = false;
        }
    } else {
        show({kPopSep1, kPopAddEntry, kPopRemove, kPopClearList}, false);
    }
    // The exact opposite of OneOrTreeFocus. With three images selected in the focused list, copy,
    // verify and properties are hidden while delete stays.
    const bool notOne = c.listFocused && c.selectedCount != 1;
    switch (c.kind) {
    case KOVA_IMAGE:
        show({kPopCopyToImg, kPopVerifyImg, kPopProp}, !notOne);
        show({kPopDeleteImg, kPopSep1}, true);
        show({kPopRestore, kPopViewFile}, false);
        p.removeEnabled = true;
        break;
    case KOVA_PARTITION:
        show({kPopCopyToImg, kPopProp}, !notOne);
        show({kPopVerifyImg, kPopDeleteImg, kPopRestore, kPopViewFile}, false);
        p.shown[kPopSep1] = true;
        p.removeEnabled = false;
        break;
    case KOVA_PARTITION_FOLDER:
    case KOVA_PARTITION_FILE:
        show({kPopCopyToImg, kPopVerifyImg, kPopDeleteImg, kPopProp}, false);
        show({kPopRestore, kPopSep1}, true);
        p.shown[kPopViewFile] = c.viewKind != 0;
        p.removeEnabled = false;
        break;
    default:
        break;
    }
    p.shown[kPopSep2] = false;
    p.shown[kPopSelectAll] = false;
    return p;
}

namespace {

// Upper case of code page 1252, as its system table gives it.
unsigned char Upper1252(unsigned char c) {
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned char>(c - 0x20);
    // Lower-case accented letters lie 0x20 above their capitals, so 0xE9 becomes 0xC9. 0xF7 is the
    // division sign and has no capital, and 0xFF has its capital at 0x9F, outside the pattern.
    if (c >= 0xE0 && c != 0xF7 && c != 0xFF)
        return static_cast<unsigned char>(c - 0x20);
    switch (c) {
    case 0x9A:
        return 0x8A;
    case 0x9C:
        return 0x8C;
    case 0x9E:
        return 0x8E;
    case 0xFF:
        return 0x9F;
    default:
        return c;
    }
}

// Ignores case and compares bytes as signed, so those from 0x80 up are negative and sort before
// all ASCII: 0xC9 counts as -55, below "A" at 65. A string that has ended counts as 0, so "a"
// sorts before "ab" but after "a" followed by 0xE9.
int SignedByteCompare(const std::string& a, const std::string& b) {
    for (std::size_t i = 0;; ++i) {
        const int x = i < a.size() ? static_cast<signed char>(Upper1252(a[i])) : 0;
        const int y = i < b.size() ? static_cast<signed char>(Upper1252(b[i])) : 0;
        if (x != y)
            return x > y ? 1 : -1;
        if (i >= a.size() || i >= b.size())
            return 0;
    }
}

} // namespace

// Different kinds sort by their number, lowest first; the text decides only within one kind.
int TreeCompare(int kind1, const std::string& text1, int kind2, const std::string& text2) {
    if (kind1 != kind2)
        return kind2 < kind1 ? 1 : -1;
    // Drives sort by the character after the first "(", not by their label: "Datos (D:)" comes
    // after "Sistema (C:)", because 68 is greater than 67.
    if (kind1 == KOVA_DRIVE) {
        const std::size_t a = text1.find('('), b = text2.find('(');
        if (a == std::string::npos || b == std::string::npos)
            return 0;
        const int x = a + 1 < text1.size() ? static_cast<signed char>(Upper1252(text1[a + 1])) : 0;
        const int y = b + 1 < text2.size() ? static_cast<signed char>(Upper1252(text2[b + 1])) : 0;
        return x == y ? 0 : (x > y ? 1 : -1);
    }
    return SignedByteCompare(text1, text2);
}

// Orders as TreeCompare does, but without the special case for drives: their whole captions are
// compared.
int ContentsCompare(int kind1, const std::string& caption1, int kind2,
                    const std::string& caption2) {
    if (kind1 != kind2)
        return kind2 < kind1 ? 1 : -1;
    return SignedByteCompare(caption1, caption2);
}

bool TreeAcceptsDrop(const DropCase& d) {
    if (d.sourceKind < KOVA_IMAGE || d.targetKind < 0 || d.targetIsRoot)
        return false;
    // Refuses a drop onto the image the source comes from, ignoring case. An empty source path
    // skips the test, as it would otherwise match an empty target path.
    if (!d.sourceImagePath.empty() &&
        strcasecmp(d.sourceImagePath.c_str(), d.targetPath.c_str()) == 0)
        return false;
    if (d.targetKind == KOVA_DRIVE || d.targetKind == KOVA_FOLDER)
        return true;
    // Folders and files from a partition can go to a host folder but not into an image.
    return d.targetKind == KOVA_IMAGE &&
           (d.sourceKind == KOVA_IMAGE || d.sourceKind == KOVA_PARTITION);
}

// Narrower than the tree's rule: only a whole image can be dropped here, and only on a drive or
// folder.
bool ListAcceptsDrop(int sourceKind, int targetKind) {
    return sourceKind == KOVA_IMAGE && (targetKind == KOVA_DRIVE || targetKind == KOVA_FOLDER);
}
