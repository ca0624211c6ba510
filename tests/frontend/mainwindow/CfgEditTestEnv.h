#pragma once
// A machine for the main window's image field and run tests: a fixed drive C (install folder
// C:\TEMPRA), a fixed D with D:\images, a CD drive E without a disc, a network drive N of
// \\srv\share and a removable R; the three-disk snapshot, whose letters are C, D and F.

#include "frontend/mainwindow/TfrmCfgEdit.h"
#include "frontend/model/ProcessSnapshot.h"
#include "platform/Registry.h"
#include "tests/engine/support/CodePageTables.h"
#include "tests/frontend/mainwindow/MapStore.h"
#include "tests/frontend/model/SnapshotFixture.h"
#include "tests/scheduler/SchedulerTestEnv.h"
#include "tests/support/TestEnv.h"

#include <filesystem>
#include <string>

namespace cfgedittest {

class CfgEditEnv : public WithCodePages {
protected:
    void SetUp() override {
        WithCodePages::SetUp();
        c_ = jttest::MakeTempDir("drive_c");
        d_ = jttest::MakeTempDir("drive_d");
        n_ = jttest::MakeTempDir("drive_n");
        r_ = jttest::MakeTempDir("drive_r");
        jttest::UseMachineProfile("[machine]\nfamily = 9x\nadmin = yes\n"
                                  "[drive C]\nfolder = " +
                                  c_ +
                                  "\n"
                                  "[drive D]\nfolder = " +
                                  d_ +
                                  "\n"
                                  "[drive E]\ntype = cdrom\n"
                                  "[drive N]\ntype = network\nnetwork = \\\\srv\\share\nfolder = " +
                                  n_ + "\n[drive R]\ntype = removable\nfolder = " + r_ + "\n");
        std::filesystem::create_directories(c_ + "/TEMPRA/TRDefs");
        std::filesystem::create_directories(d_ + "/images");
        ProcessSnapshot().Assign(modeltest::ThreeDisks());
        SetSnapshotTaken(true);
    }
    void TearDown() override {
        ProcessSnapshot().Resize(0);
        SetSnapshotTaken(false);
    }
    CfgEditSetup Setup(const std::string& install = "C:\\TEMPRA\\") {
        CfgEditSetup s;
        s.ProductName = "Tempra";
        s.ProductShortName = "Tempra";
        s.SuiteShortName = "Vantrel";
        s.SettingsKey = "Software\\Pruebas\\Tempra";
        s.SelectPartitionsKey = s.SettingsKey + "\\Select Partitions";
        s.InstallPath = install;
        s.UserSettings = &store_;
        return s;
    }
    static void SetText(platform::HKEY root, const std::string& path, const char* name,
                        const std::string& value) {
        schedtest::SetRegString(root, path, name, value);
    }

    MapStore store_;
    std::string c_, d_, n_, r_;
};

} // namespace cfgedittest
