// The window's decisions as tables: enabling, the pop-up menu, viewing, order and drops.

#include "explorer/main/CommandRules.h"

#include "explorer/nodes/KovaItem.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

// Checks the main window's decision functions as plain functions of values, with no window
// created. Most tests are tables: each row pairs an input, such as a CommandContext or a DropCase,
// with the expected answers, and a loop runs the functions on it under a SCOPED_TRACE that
// identifies the failing row. The view value that GetViewKind derives from a path is the same one
// that CanViewFile reads from its context, so the tests of those two belong together. PlanPopup
// differs from the rest in that it reworks a plan it is given.
TEST(CommandRules, EnablingByKindFocusSelectionAndPage) {
    struct Case {
        // Filled by position: kind, list focus, selected count, Reciente page, then the view
        // value. Values left out of a row take their defaults, so a field inserted into
        // CommandContext would shift the meaning of these rows.
        CommandContext c;
        bool copyToImage, deleteImage, verify, restore, props, copy, removeEntry;
    } cases[] = {
        {{-1}, false, false, false, false, false, false, false},
        {{KOVA_ROOT}, false, false, false, false, false, false, false},
        {{KOVA_FOLDER}, false, false, false, false, false, false, false},
        {{KOVA_IMAGE}, true, true, true, false, true, true, false},
        {{KOVA_IMAGE, true, 2, true}, false, true, false, false, false, false, true},
        {{KOVA_IMAGE, true, 0, true}, false, true, false, false, true, true, true},
        {{KOVA_PARTITION, true, 1}, true, false, false, false, true, true, false},
        {{KOVA_PARTITION, true, 3}, false, false, false, false, false, true, false},
        {{KOVA_PARTITION_FOLDER, true, 2}, false, false, false, true, false, true, false},
        {{KOVA_PARTITION_FILE, false, 0, true}, false, false, false, true, false, true, false},
    };
    // The selected count matters once the list has the focus. One selected partition allows
    // copying to an image, properties and Copiar; three leave only Copiar. Two selected images on
    // Reciente can still be deleted or removed from the list, but not verified or copied.
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << k.c.kind << " focus " << k.c.listFocused
                                        << " selected " << k.c.selectedCount);
        EXPECT_EQ(CanCopyToImage(k.c), k.copyToImage);
        EXPECT_EQ(CanDeleteImage(k.c), k.deleteImage);
        EXPECT_EQ(CanVerifyImage(k.c), k.verify);
        EXPECT_EQ(CanRestore(k.c), k.restore);
        EXPECT_EQ(CanShowProperties(k.c), k.props);
        EXPECT_EQ(CanCopy(k.c), k.copy);
        EXPECT_EQ(CanRemoveEntry(k.c), k.removeEntry);
    }
    // The two contexts differ only in the last value: 0 means there is no way to view the file,
    // and 2 allows it.
    EXPECT_FALSE(CanViewFile({KOVA_PARTITION_FILE, false, 1, false, 0}));
    EXPECT_TRUE(CanViewFile({KOVA_PARTITION_FILE, false, 1, false, 2}));
}

// The first argument lists the kinds being pasted and the second is the kind of the target. An
// empty list or a target of -1 refuses the paste. Files and folders from a partition may be mixed,
// but they go to a host folder and not into an image, while a partition does go into an image.
TEST(CommandRules, PasteTargets) {
    EXPECT_FALSE(CanPaste({}, KOVA_FOLDER));
    EXPECT_FALSE(CanPaste({KOVA_IMAGE}, -1));
    EXPECT_TRUE(CanPaste({KOVA_PARTITION_FILE, KOVA_PARTITION_FOLDER}, KOVA_FOLDER));
    EXPECT_TRUE(CanPaste({KOVA_IMAGE}, KOVA_DRIVE));
    EXPECT_TRUE(CanPaste({KOVA_PARTITION}, KOVA_IMAGE));
    EXPECT_FALSE(CanPaste({KOVA_PARTITION_FILE}, KOVA_IMAGE));
    EXPECT_FALSE(CanPaste({KOVA_IMAGE}, KOVA_PARTITION));
    EXPECT_FALSE(CanPaste({KOVA_FOLDER}, KOVA_FOLDER));
}

TEST(CommandRules, ViewKindByEnding) {
    EXPECT_EQ(GetViewKind(KOVA_PARTITION_FILE, "C:\\x.jti\\C: (SYS)\\SETUP.EXE"), 0);
    // The mixed-case ending shows that the comparison ignores case.
    EXPECT_EQ(GetViewKind(KOVA_PARTITION_FILE, "C:\\x\\lib.Dll"), 0);
    EXPECT_EQ(GetViewKind(KOVA_PARTITION_FILE, "C:\\x\\AUTOEXEC.BAT"), 2);
    EXPECT_EQ(GetViewKind(KOVA_PARTITION_FILE, "C:\\x\\setup.inf"), 2);
    EXPECT_EQ(GetViewKind(KOVA_PARTITION_FILE, "C:\\x\\README.TXT"), 1);
    // A path shorter than any ending must still be handled; it gets 1, the same as a text file.
    EXPECT_EQ(GetViewKind(KOVA_PARTITION_FILE, "A"), 1);
    // The kind is decided before the ending: a folder named like a batch file is still not
    // viewable.
    EXPECT_EQ(GetViewKind(KOVA_PARTITION_FOLDER, "C:\\x\\AUTOEXEC.BAT"), 0);
}

TEST(CommandRules, PopupMenuByKindFocusSelectionAndPage) {
    using E = PopupEntry;
    // The order within shown does not matter, since the loop below looks up each entry in it.
    // removeEnabled is compared on each row, even where kPopRemove is not shown.
    struct Case {
        CommandContext c;
        bool rootSelected;
        std::vector<E> shown;
        bool removeEnabled;
    } cases[] = {
        // Nothing current, or a host node on Ubicar: an empty menu.
        {{-1}, false, {}, true},
        {{KOVA_ROOT}, false, {}, true},
        {{KOVA_FOLDER}, false, {}, true},
        // The recent-images root on Reciente: the list commands only, removal disabled.
        {{KOVA_FOLDER, false, 0, true}, true, {kPopAddEntry, kPopRemove, kPopClearList}, false},
        {{KOVA_IMAGE},
         false,
         {kPopCopyToImg, kPopDeleteImg, kPopVerifyImg, kPopProp, kPopSep1},
         true},
        // Two images selected in the list: only Borrar la imagen of the image commands.
        {{KOVA_IMAGE, true, 2}, false, {kPopDeleteImg, kPopSep1}, true},
        {{KOVA_IMAGE, true, 1, true},
         false,
         {kPopCopyToImg, kPopDeleteImg, kPopVerifyImg, kPopProp, kPopSep1, kPopAddEntry, kPopRemove,
          kPopClearList},
         true},
        {{KOVA_PARTITION, true, 1}, false, {kPopCopyToImg, kPopProp, kPopSep1}, false},
        {{KOVA_PARTITION, true, 3}, false, {kPopSep1}, false},
        {{KOVA_PARTITION_FOLDER, true, 2, false, 0}, false, {kPopRestore, kPopSep1}, false},
        {{KOVA_PARTITION_FILE, true, 1, false, 1},
         false,
         {kPopRestore, kPopViewFile, kPopSep1},
         false},
    };
    // Seven entries start as shown, so the rows also prove that PlanPopup hides what does not
    // apply: the row with kind -1 must clear all seven. Restore, view and the separator are not
    // set here, so the rows listing them show that PlanPopup turns them on.
    PopupPlan start;
    start.shown[kPopCopyToImg] = start.shown[kPopDeleteImg] = start.shown[kPopVerifyImg] = true;
    start.shown[kPopProp] = start.shown[kPopAddEntry] = start.shown[kPopRemove] = true;
    start.shown[kPopClearList] = true;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << "kind " << k.c.kind << " focus " << k.c.listFocused << " selected "
                     << k.c.selectedCount << " recent " << k.c.recentPage);
        const PopupPlan plan = PlanPopup(k.c, k.rootSelected, start);
        // Goes through the entries by number, so an entry shown by mistake fails as well as a
        // missing one. This relies on the PopupEntry values running from 0 to kPopupEntries - 1
        // without gaps.
        for (int e = 0; e < kPopupEntries; ++e)
            EXPECT_EQ(plan.shown[e],
                      std::find(k.shown.begin(), k.shown.end(), static_cast<E>(e)) != k.shown.end())
                << "entry " << e;
        EXPECT_EQ(plan.removeEnabled, k.removeEnabled);
    }
}

TEST(CommandRules, TreeAndContentsOrder) {
    // Drives by their letter, whatever their labels.
    EXPECT_LT(TreeCompare(KOVA_DRIVE, "SISTEMA (C:)", KOVA_DRIVE, "DATOS (D:)"), 0);
    // By label DATOS would come before SISTEMA, but the letter in parentheses puts C: ahead of D:.
    EXPECT_GT(TreeCompare(KOVA_DRIVE, "DATOS (D:)", KOVA_DRIVE, "SISTEMA (C:)"), 0);
    // When one drive has no letter the result is 0, with no fallback to the order of the labels.
    EXPECT_EQ(TreeCompare(KOVA_DRIVE, "SIN LETRA", KOVA_DRIVE, "DATOS (D:)"), 0);
    // Lower kinds first.
    EXPECT_LT(TreeCompare(KOVA_FOLDER, "ZETA", KOVA_IMAGE, "A.JTI"), 0);
    // The kind outweighs the name: "A" sorts before "Z", yet the partition still comes after the
    // image.
    EXPECT_GT(TreeCompare(KOVA_PARTITION, "A", KOVA_IMAGE, "Z"), 0);
    // Upper-cased code page 1252 bytes as signed values: accented letters before ASCII, and
    // \xC1 before \xD1.
    const std::vector<std::string> sorted{"\xC1rbol",
                                          "\xF1"
                                          "and\xFA",
                                          "Nube", "zeta"};
    // Compares neighbours only. The upper-cased first bytes, read as signed values, are -63, -47,
    // 78 and 90, so they rise along the list. The second name is written as two literals because
    // the a after \xF1 would otherwise be read as another hex digit.
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i)
        EXPECT_LT(TreeCompare(KOVA_FOLDER, sorted[i], KOVA_FOLDER, sorted[i + 1]), 0) << i;
    EXPECT_EQ(TreeCompare(KOVA_FOLDER, "zeta", KOVA_FOLDER, "ZETA"), 0);
    // Upper-casing has to cover accented letters too: \xE1 becomes \xC1, which a conversion
    // limited to ASCII would leave unequal.
    EXPECT_EQ(TreeCompare(KOVA_FOLDER, "\xE1rbol", KOVA_FOLDER, "\xC1RBOL"), 0);
    // A partition's contents: folders before files whatever their names.
    EXPECT_LT(ContentsCompare(KOVA_PARTITION_FOLDER, "ZZZ", KOVA_PARTITION_FILE, "AAA"), 0);
    // Without upper-casing, a (97) would sort after B (66) and this would fail.
    EXPECT_LT(ContentsCompare(KOVA_PARTITION_FILE, "a.txt", KOVA_PARTITION_FILE, "B.TXT"), 0);
    EXPECT_EQ(ContentsCompare(KOVA_PARTITION_FILE, "a.txt", KOVA_PARTITION_FILE, "A.TXT"), 0);
}

TEST(CommandRules, DropAcceptance) {
    // A DropCase is filled by position: source kind and path, then target kind and path. The last
    // value is set just on the two rows whose target is Mi PC or the recent-images root. For a
    // partition the source path is that of its image, which is how a drop on its own image is told
    // from one on another. The image dropped on itself is written in a different case on each
    // side, so the paths must be compared without regard to case.
    struct Case {
        DropCase d;
        bool accepted;
    } cases[] = {
        // An image on "Mi PC" or on the recent-images root, or on itself.
        {{KOVA_IMAGE, "C:\\A.JTI", KOVA_ROOT, "Mi PC", true}, false},
        {{KOVA_IMAGE, "C:\\A.JTI", KOVA_FOLDER, "Mis im\xE1genes recientes", true}, false},
        {{KOVA_IMAGE, "C:\\A.JTI", KOVA_IMAGE, "c:\\a.jti"}, false},
        // A partition on its own image, and on another one.
        {{KOVA_PARTITION, "C:\\A.JTI", KOVA_IMAGE, "C:\\A.JTI"}, false},
        {{KOVA_PARTITION, "C:\\A.JTI", KOVA_IMAGE, "C:\\B.JTI"}, true},
        // Images and partitions onto host drives and folders; files and folders too.
        {{KOVA_IMAGE, "C:\\A.JTI", KOVA_DRIVE, "D:"}, true},
        {{KOVA_PARTITION_FILE, "", KOVA_FOLDER, "D:\\SALVA"}, true},
        {{KOVA_PARTITION_FOLDER, "", KOVA_DRIVE, "D:"}, true},
        // Files onto an image or a partition; host items dragged at all.
        {{KOVA_PARTITION_FILE, "", KOVA_IMAGE, "C:\\B.JTI"}, false},
        {{KOVA_IMAGE, "C:\\A.JTI", KOVA_PARTITION, "C:\\B.JTI\\C:"}, false},
        {{KOVA_FOLDER, "", KOVA_DRIVE, "D:"}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << k.d.sourceKind << " on " << k.d.targetKind << " " << k.d.targetPath);
        EXPECT_EQ(TreeAcceptsDrop(k.d), k.accepted);
    }
    // The list's rule takes two kinds and no paths, and is narrower than the tree's: an image is
    // accepted with a folder or a drive, but a partition with a folder is not.
    EXPECT_TRUE(ListAcceptsDrop(KOVA_IMAGE, KOVA_FOLDER));
    EXPECT_TRUE(ListAcceptsDrop(KOVA_IMAGE, KOVA_DRIVE));
    EXPECT_FALSE(ListAcceptsDrop(KOVA_PARTITION, KOVA_FOLDER));
    EXPECT_FALSE(ListAcceptsDrop(KOVA_IMAGE, KOVA_IMAGE));
}

} // namespace
