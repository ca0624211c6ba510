// The options dialog offscreen: the split-size check with its message, the defaults stored, the
// extension buttons, and a picture of each page.

#include "explorer/main/TOptionsDlg.h"

#include "platform/gui/Prompter.h"
#include "tests/support/Screenshot.h"
#include "tests/support/TestEnv.h"

#include <QLineEdit>
#include <QTabWidget>
#include <QTreeWidget>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

TEST(TOptionsDlg, SplitSizeCheckedDefaultsStoredExtensionsEdited) {
    const std::string folder = jttest::TempRoot() + "/registry_options";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // Set before the settings object is made, so the defaults stored below go to an emptied folder
    // of this test.
    setenv("JT_REGISTRY", folder.c_str(), 1);
    ExplorerSettings settings("Software\\PruebaOpciones");
    TOptionsDlg dlg(nullptr, settings);
    dlg.SetExtensions({".jti", ".img"});
    dlg.DefRestLocEd->setText("C:\\restaurar");
    dlg.show();
    EXPECT_FALSE(jttest::SaveScreenshot(dlg, "general").empty());

    platform::gui::ScriptedPrompter prompter;
    platform::gui::ScopedPrompter scoped(prompter);
    // One answer for each refused value. The accepted value later must not ask anything, which is
    // why exactly two prompts are expected.
    prompter.Answer(platform::gui::IDOK);
    prompter.Answer(platform::gui::IDOK);
    for (const char* refused : {"9.999.999", "2.147.483.648"}) {
        // The extensions page is put in front first, so that the return to page 0 shows the
        // refusal bringing the split-size page back.
        dlg.OptPageControl->setCurrentIndex(1);
        dlg.DefSplitSizeEd->setText(refused);
        EXPECT_FALSE(dlg.OKBtnClick()) << refused;
        EXPECT_EQ(dlg.OptPageControl->currentIndex(), 0);
    }
    ASSERT_EQ(prompter.Prompts().size(), 2u);
    EXPECT_EQ(prompter.Prompts()[0].caption, "Fuera del intervalo");
    dlg.DefSplitSizeEd->setText("10.000.000");
    EXPECT_TRUE(dlg.OKBtnClick());
    std::string location;
    std::uint32_t split = 0;
    // Reads the values back through the settings, which proves that OK stored them and did not
    // only keep them in the dialog.
    settings.LoadDefaults(&location, &split);
    EXPECT_EQ(split, 10000000u);
    EXPECT_EQ(location, "C:\\restaurar");
    EXPECT_EQ(dlg.DefSplitSize, 10000000u);

    dlg.OptPageControl->setCurrentIndex(1);
    // Typed in capitals and without a dot, the extension is listed as ".bak".
    dlg.ExtEd->setText("BAK");
    dlg.AddBtnClick();
    EXPECT_EQ(dlg.Extensions(), (std::vector<std::string>{".jti", ".img", ".bak"}));
    EXPECT_FALSE(jttest::SaveScreenshot(dlg, "extensions").empty());
    // Selects ".jti" together with ".img": only the second is removed, because ".jti" always
    // stays, as it does after Clear.
    dlg.ExtList->topLevelItem(0)->setSelected(true);
    dlg.ExtList->topLevelItem(1)->setSelected(true);
    dlg.RemoveBtnClick();
    EXPECT_EQ(dlg.Extensions(), (std::vector<std::string>{".jti", ".bak"}));
    dlg.ClearBtnClick();
    EXPECT_EQ(dlg.Extensions(), std::vector<std::string>{".jti"});
}

} // namespace
