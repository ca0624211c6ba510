// The enabling conditions as a table over kind, focus, selection and page.

#include "explorer/main/CommandRules.h"

#include "explorer/nodes/KovaItem.h"

#include <gtest/gtest.h>

namespace {

TEST(CommandRules, EnablingByKindFocusSelectionAndPage) {
    struct Case {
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
    EXPECT_FALSE(CanViewFile({KOVA_PARTITION_FILE, false, 1, false, 0}));
    EXPECT_TRUE(CanViewFile({KOVA_PARTITION_FILE, false, 1, false, 2}));
}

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

} // namespace
