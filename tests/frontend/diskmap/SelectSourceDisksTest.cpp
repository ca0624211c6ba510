#include "frontend/DiskSnapshot.h"
#include "frontend/diskmap/TfrmSelectSource.h"
#include "frontend/model/ImageConfig.h"
#include "frontend/model/ProcessSnapshot.h"
#include "platform/Clock.h"
#include "tests/engine/table/EngineEnv.h"
#include "tests/fixtures/DiskImage.h"
#include "tests/fixtures/Volume.h"
#include "tests/support/Screenshot.h"

#include <QTreeWidget>
#include <gtest/gtest.h>

// The list of a disk that sfdisk partitioned and mkfs.fat, mkntfs and mke2fs formatted, as the
// engine reads it.
TEST(SelectSourceDisks, ListTextsOfRealVolumes) {
    const std::string dir = jttest::MakeTempDir("selectsource");
    jtfix::DiskImage disk = jtfix::DiskImage::OfCylinders(dir + "/d0.img", 40);
    const auto parts =
        disk.Partition({{0x06, 8, true}, {0x07, 8}, {0x05, 0}, {0x83, 6, false, true}});
    jtfix::FatOptions fat;
    fat.label = "SISTEMA";
    jtfix::MakeFat(jtfix::ExtentOf(disk, jtfix::FindPartition(parts, 1)), fat);
    jtfix::NtfsOptions ntfs;
    ntfs.label = "DATOS";
    jtfix::MakeNtfs(jtfix::ExtentOf(disk, jtfix::FindPartition(parts, 2)), ntfs);
    jtfix::MakeExt2(jtfix::ExtentOf(disk, jtfix::FindPartition(parts, 5)));
    jttest::UseMachineProfile(
        tabletest::ProfileText({{disk.Path(), true}}, jttest::MakeTempDir("drive_c")));
    // As in the program, the engine is stopped but its globals (the message texts the type
    // names of free space and extended partitions come from) stay while the dialog is open.
    tabletest::Engine engine;
    ASSERT_EQ(enStartEngine(0), 0u);
    ASSERT_TRUE(TakeDiskSnapshot());
    enStopEngine();
    ImageConfig model;
    model.GetDiskConfig() = ProcessSnapshot();
    std::vector<PartListItem> selection;
    TfrmSelectSource form(nullptr, selection, model, "Software\\Tempra\\Disks\\Select Partitions");
    form.show();
    jttest::SaveScreenshot(form);
    // One disk: the map pane shrinks to its one row.
    EXPECT_EQ(form.DiskMapPane()->height(), 112);
    QTreeWidget& list = *form.PartList();
    std::vector<std::string> rows;
    for (int r = 0; r < list.topLevelItemCount(); ++r) {
        QStringList cells;
        for (int c : {0, 1, 2, 6, 7})
            cells << list.topLevelItem(r)->text(c);
        rows.push_back(cells.join('|').toStdString());
    }
    // Sizes: 8 cylinders of 255 x 63 sectors less the first track.
    const QString primarySize = FormatDisplay().FormatMegabytes(8 * 255 * 63 - 63, true);
    EXPECT_EQ(list.topLevelItem(0)->text(3), primarySize);
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[0].substr(0, 2), "1|");
    EXPECT_NE(rows[0].find("SISTEMA|FAT|Activo|Primaria"), std::string::npos) << rows[0];
    EXPECT_NE(rows[1].find("DATOS|NTFS|Ninguno|Primaria"), std::string::npos) << rows[1];
    // A logical drive without letter; the engine lists no label for ext2.
    EXPECT_EQ(rows[2], "1|*:|Extendida|Ninguno|Primaria");
    EXPECT_EQ(rows[3], "1|    *:|Linux Ext2|Ninguno|L\xC3\xB3gica");
    EXPECT_EQ(rows.back(), "1|*:|No asignado|Ninguno|Primaria");
}
