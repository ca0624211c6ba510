/*
 * Drives the real dialog with mouse and key events and checks that its two views, the list rows
 * and the map blocks, follow one selection logic. The caller's vector supplies the rows chosen at
 * the start and receives the new choice when OK succeeds; Cancel leaves it alone. Size and pane
 * height go through the registry, so a dialog built later under the same key starts from what was
 * saved. Where a test replaces the screen size or the prompter, a scoped object does so before the
 * form is built.
 */
#include "frontend/diskmap/TfrmSelectSource.h"

#include "frontend/components/TDiskMapPanel.h"
#include "frontend/components/TPartPanel.h"
#include "frontend/diskmap/jtDriveMap.h"
#include "frontend/diskmap/jtMap.h"
#include "frontend/model/ImageConfig.h"
#include "platform/Registry.h"
#include "platform/gui/Prompter.h"
#include "platform/gui/SystemMetrics.h"
#include "tests/frontend/model/SnapshotFixture.h"
#include "tests/support/Screenshot.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

const char* const kKey = "Software\\Tempra\\Test\\Select Partitions";

ImageConfig Definition() {
    ImageConfig model;
    model.GetDiskConfig() = modeltest::ThreeDisks();
    return model;
}

// Reads the widget and not form.Logic(), so a list that falls out of step with the logic is
// noticed.
std::vector<int> SelectedRows(QTreeWidget& list) {
    std::vector<int> rows;
    for (int r = 0; r < list.topLevelItemCount(); ++r)
        if (list.topLevelItem(r)->isSelected())
            rows.push_back(r);
    return rows;
}

void ClickRow(QTreeWidget& list, int row, Qt::KeyboardModifiers mods = {}) {
    // visualItemRect answers in viewport coordinates, so the click must go to the viewport and not
    // to the tree widget itself. The row has to be in view.
    const QRect r = list.visualItemRect(list.topLevelItem(row));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, mods, r.center());
}

} // namespace

TEST(TfrmSelectSource, OpensWithTheChosenRowsAndStaysInStep) {
    platform::gui::ScopedScreenSize screen(1024, 768);
    const ImageConfig model = Definition();
    // Disk 0 fills rows 0 to 4 and disk 1 rows 5 and 6, so these are rows 3 and 6.
    std::vector<PartListItem> selection{PartListItem(0, 3), PartListItem(1, 1)};
    TfrmSelectSource form(nullptr, selection, model, kKey);
    form.show();
    QTreeWidget& list = *form.PartList();
    ASSERT_EQ(list.topLevelItemCount(), 8);
    EXPECT_EQ(SelectedRows(list), (std::vector<int>{3, 6}));
    EXPECT_EQ(list.topLevelItem(4)->text(1), "    *:");
    EXPECT_EQ(list.headerItem()->text(7), QString::fromUtf8("Pri/Lóg"));
    ASSERT_EQ(form.DiskMaps().size(), 3u);
    EXPECT_EQ(form.DiskMaps()[1]->map->Title()->text(), "Disco 2 - 12MB");
    EXPECT_EQ(form.MapMaxHeight(), 312);
    EXPECT_EQ(form.MinFormWidth(), 665);
    EXPECT_GE(form.width(), 665);
    // The last chosen row is current: its block outlined, its row in view.
    EXPECT_EQ(form.Logic().HighlightDisk(), 1);
    EXPECT_TRUE(form.DiskMaps()[1]->drive->FindPartPanelByTag(1)->IsSelected());
    // Lets queued events run before the row's rectangle is read, since it depends on layout and
    // scroll position.
    QCoreApplication::processEvents();
    const QRect row = list.visualItemRect(list.topLevelItem(6));
    EXPECT_TRUE(row.top() >= 0 && row.bottom() < list.viewport()->height());
    jttest::SaveScreenshot(form);

    // A block clicked twice toggles its row; a free-space block does nothing.
    TPartPanel* c = form.DiskMaps()[0]->drive->FindPartPanelByTag(0);
    ASSERT_NE(c, nullptr);
    // The press alone toggles the block, and the list changes with it: rows 3 and 6 become 0, 3
    // and 6.
    QTest::mousePress(c, Qt::LeftButton);
    EXPECT_EQ(SelectedRows(list), (std::vector<int>{0, 3, 6}));
    EXPECT_TRUE(c->IsSelected());
    QTest::mousePress(c, Qt::LeftButton);
    EXPECT_EQ(SelectedRows(list), (std::vector<int>{3, 6}));
    TPartPanel* gap = form.DiskMaps()[0]->drive->FindPartPanelByTag(1);
    QTest::mousePress(gap, Qt::LeftButton);
    EXPECT_EQ(SelectedRows(list), (std::vector<int>{3, 6}));
    EXPECT_FALSE(gap->IsSelected());

    // A click on a free-space row is refused; a plain click on a row chooses only it.
    ClickRow(list, 1);
    // A refused click must not clear the earlier choice either.
    EXPECT_EQ(SelectedRows(list), (std::vector<int>{3, 6}));
    ClickRow(list, 0);
    EXPECT_EQ(SelectedRows(list), (std::vector<int>{0}));
    // Focus is on row 0; Down passes the free and extended rows 1 and 2 and stops at 3.
    QTest::keyClick(&list, Qt::Key_Down);
    EXPECT_EQ(SelectedRows(list), (std::vector<int>{3}));
    QTest::keyClick(&list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(SelectedRows(list), (std::vector<int>{0, 3, 4, 5, 6, 7}));

    // A header click highlights the header and no block.
    QTest::mouseClick(form.DiskMaps()[2]->map->Header(), Qt::LeftButton);
    EXPECT_EQ(form.Logic().HighlightDisk(), 2);
    EXPECT_EQ(form.Logic().HighlightPartition(), -1);
    EXPECT_FALSE(form.DiskMaps()[2]->drive->FindPartPanelByTag(0)->IsSelected());

    QTest::mouseClick(form.OkButton(), Qt::LeftButton);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    ASSERT_EQ(selection.size(), 6u);
    // OK wrote rows 0, 3, 4, 5, 6 and 7 into the caller's vector, so index 1 is row 3: disk 0,
    // partition 3.
    EXPECT_EQ(selection[1].GetPartition(), 3);
}

TEST(TfrmSelectSource, OkWithNoneWarnsAndCancelKeepsTheList) {
    const ImageConfig model = Definition();
    std::vector<PartListItem> selection{PartListItem(1, 1)};
    platform::gui::ScriptedPrompter prompter;
    // Installed so that the warning is recorded in prompter and the test does not wait for an
    // answer to a message box.
    platform::gui::ScopedPrompter scope(prompter);
    TfrmSelectSource form(nullptr, selection, model, kKey);
    form.show();
    QTest::keyClick(form.PartList(), Qt::Key_N, Qt::ControlModifier);
    QTest::mouseClick(form.OkButton(), Qt::LeftButton);
    ASSERT_EQ(prompter.Prompts().size(), 1u);
    // The prompt holds its accented letter as the single byte F3, not as a UTF-8 pair.
    EXPECT_EQ(prompter.Prompts()[0].text, "Debe seleccionar por lo menos una partici\xF3n.");
    EXPECT_EQ(prompter.Prompts()[0].caption, "Advertencia");
    EXPECT_EQ(prompter.Prompts()[0].icon, platform::gui::PromptIcon::Warning);
    EXPECT_TRUE(form.isVisible());
    QTest::mouseClick(form.CancelButton(), Qt::LeftButton);
    EXPECT_EQ(form.result(), QDialog::Rejected);
    // Clearing with Ctrl+N stayed inside the dialog; the caller still has its original entry.
    ASSERT_EQ(selection.size(), 1u);
    EXPECT_EQ(selection[0].GetDisk(), 1);
}

TEST(TfrmSelectSource, EmptySnapshot) {
    ImageConfig model;
    // A new model copies the process's snapshot, which another test may have taken.
    model.GetDiskConfig() = DiskConfig();
    std::vector<PartListItem> selection;
    platform::gui::ScriptedPrompter prompter;
    platform::gui::ScopedPrompter scope(prompter);
    TfrmSelectSource form(nullptr, selection, model, kKey);
    form.show();
    EXPECT_EQ(form.PartList()->topLevelItemCount(), 0);
    EXPECT_TRUE(form.DiskMaps().empty());
    form.PartList()->setFocus();
    QTest::mouseClick(form.OkButton(), Qt::LeftButton);
    EXPECT_EQ(prompter.Prompts().size(), 1u);
    jttest::SaveScreenshot(form);
}

TEST(TfrmSelectSource, SplitterAndSettings) {
    const ImageConfig model = Definition();
    std::vector<PartListItem> selection;
    {
        TfrmSelectSource form(nullptr, selection, model, kKey);
        form.resize(700, 500);
        form.show();
        // Three disks allow 112 to 312, so 500 and 20 are pulled to the two ends.
        EXPECT_EQ(form.SplitterLimit(500), 312);
        EXPECT_EQ(form.SplitterLimit(20), 112);
        form.move(30, 40);
        form.SaveSettings();
    }
    using namespace platform;
    HKEY key = nullptr;
    ASSERT_EQ(Registry().RegOpenKeyEx(HKEY_CURRENT_USER, kKey, KEY_READ, &key), 0u);
    char text[32] = {};
    // Passes in the room in the buffer and receives the number of bytes stored.
    std::uint32_t size = sizeof text;
    ASSERT_EQ(Registry().RegQueryValueEx(key, "Width", nullptr,
                                         reinterpret_cast<std::uint8_t*>(text), &size),
              0u);
    EXPECT_STREQ(text, "700");
    const std::string top = "-1";
    // Settings are stored as text, and the byte count includes the closing zero: 3 for "-1", 4 for
    // "150".
    Registry().RegSetValueEx(key, "Top", REG_SZ, reinterpret_cast<const std::uint8_t*>(top.c_str()),
                             3);
    const std::string mapHeight = "150";
    Registry().RegSetValueEx(key, "DiskMap Height", REG_SZ,
                             reinterpret_cast<const std::uint8_t*>(mapHeight.c_str()), 4);
    Registry().RegCloseKey(key);
    // A saved Top of -1 centres the dialog on its owner.
    QWidget owner;
    owner.setGeometry(100, 100, 1000, 700);
    TfrmSelectSource form(&owner, selection, model, kKey);
    EXPECT_EQ(form.width(), 700);
    // Integer halving can put the two centres one pixel apart.
    EXPECT_NEAR(form.geometry().center().x(), owner.geometry().center().x(), 1);
    // The stored map pane height holds once the dialog is shown.
    form.show();
    // 150 lies between the limits 112 and 312, so it is used unchanged.
    EXPECT_EQ(form.DiskMapPane()->height(), 150);
}

TEST(TfrmSelectSource, NarrowScreen) {
    // Must precede the form, which works out its minimum from the screen: 640 - 10 = 630.
    platform::gui::ScopedScreenSize screen(640, 480);
    const ImageConfig model = Definition();
    std::vector<PartListItem> selection;
    TfrmSelectSource form(nullptr, selection, model, kKey);
    EXPECT_EQ(form.MinFormWidth(), 630);
    EXPECT_EQ(form.minimumWidth(), 630);
}
