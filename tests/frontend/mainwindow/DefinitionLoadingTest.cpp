// Opening definition files that trdread.py wrote or changed: missing, unreadable, without
// disks, from other disks, and with partition numbers outside the snapshot.

#include "frontend/components/TjtButtonEdit.h"
#include "frontend/forms/UserMsgForm.h"
#include "platform/gui/FormRunner.h"
#include "platform/gui/Prompter.h"
#include "tests/frontend/mainwindow/CfgEditTestEnv.h"
#include "tests/support/Screenshot.h"

#include <QPushButton>
#include <QTreeWidget>
#include <fstream>
#include <gtest/gtest.h>

namespace {

using namespace platform::gui;

// Lets the window save one valid definition, keeps its text lines, and gives each test the means
// to alter those lines and write them back as a new file. That way the cases differ from a real
// file just in the part under test.
class DefinitionLoading : public cfgedittest::CfgEditEnv {
protected:
    void SetUp() override {
        CfgEditEnv::SetUp();
        // Base.trd: partitions F: and D: of the snapshot, saved by the window.
        ScriptedFormRunner runner;
        ScopedFormRunner scope(runner);
        TfrmCfgEdit form(nullptr, Setup());
        form.FormCreate();
        // The partition of the second disk is chosen first, so the saved file covers two disks and
        // not in disk order.
        form.Selection().emplace_back(1, 1);
        form.Selection().emplace_back(0, 3);
        form.ImageFileEdit()->setText("R:\\base.jti");
        runner.Script("TfrmOpen", {{FormAction::Kind::Set, "txtFileName", "Base"},
                                   {FormAction::Kind::Press, "btnOpen", ""}});
        // Called directly and not through the action, so the form need not be marked as changed
        // first.
        form.actFileSaveExecute();
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs without
        // its base file.
        ASSERT_EQ(form.DefinitionName(), "Base.trd");
        base_ = Lines("Base.trd");
        // Saving left entries in the store; they are cleared so that each test names its own
        // definition.
        store_.values.clear();
    }
    std::string Host(const std::string& name) const { return c_ + "/TEMPRA/TRDefs/" + name; }
    // trdread.py's reading, without its first line.
    std::string Lines(const std::string& name) {
        std::string out;
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(jttest::RunCommand("python3 " JT_SOURCE_DIR "/tests/tools/trdread.py dump '" +
                                         Host(name) + "'",
                                     &out),
                  0);
        // If the output has no newline, npos + 1 wraps to 0 and the whole output is returned.
        return out.substr(out.find('\n') + 1);
    }
    void Write(const std::string& name, const std::string& lines, const char* mode = "scrambled") {
        // The lines reach the script by redirection from a side file, so their content needs no
        // quoting for the shell.
        const std::string input = Host(name) + ".lines";
        // Binary mode keeps the line ends as they are, and the temporary stream is closed before
        // the command reads the file.
        std::ofstream(input, std::ios::binary) << lines;
        ASSERT_EQ(jttest::RunCommand("python3 " JT_SOURCE_DIR "/tests/tools/trdread.py write '" +
                                     Host(name) + "' " + mode + " < '" + input + "'"),
                  0);
        std::filesystem::remove(input);
    }
    // The text with the first line that begins with prefix replaced by line.
    static std::string ReplaceLine(std::string text, const std::string& prefix,
                                   const std::string& line) {
        const bool first = text.rfind(prefix, 0) == 0;
        // Searching with a newline in front matches the prefix at line starts alone; the very
        // first line has none before it and is tested separately.
        std::size_t at = first ? 0 : text.find("\n" + prefix);
        EXPECT_NE(at, std::string::npos) << prefix;
        if (at == std::string::npos)
            return text;
        if (!first)
            ++at;
        // In "A=1\\nB=2\\nC=3" with prefix "B=", at is 4 and the next newline is at 7, so 3
        // characters are replaced. On a last line without a newline the length becomes huge and
        // replace() stops at the end of the text.
        text.replace(at, text.find('\n', at) - at, line);
        return text;
    }
    // Changes the first occurrence and fails the test if there is none, so a case cannot run on an
    // unaltered file by mistake.
    static std::string Replace(std::string text, const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
        return text;
    }
    // A window started with the name as "LastOpenTRD".
    std::unique_ptr<TfrmCfgEdit> Start(const std::string& name, bool ens = false) {
        store_.values["LastOpenTRD"] = name;
        CfgEditSetup setup = Setup();
        setup.EnsSwitch = ens;
        auto form = std::make_unique<TfrmCfgEdit>(nullptr, setup);
        form->FormCreate();
        return form;
    }

    std::string base_;
};

TEST_F(DefinitionLoading, TheThreeErrors) {
    Write("Plano.trd", base_, "plain");
    // With no disks left the file no longer matches the snapshot, so the disk question comes first
    // and the damage is reported after it.
    Write("Vacio.trd", ReplaceLine(Replace(base_, "DiskCount=3", "DiskCount=0"),
                                   "PartitionCount=", "PartitionCount=0"));
    struct Case {
        const char* name;
        std::string message;
        std::size_t questions; // the disk-change question, answered "Ignorar"
    };
    // The last message is split after \xF1 because the next letter, a, would otherwise be read as
    // one more hex digit.
    const Case cases[] = {
        {"Falta.trd", "No se pudo encontrar 'C:\\TEMPRA\\TRDefs\\Falta.trd'.", 0},
        {"Plano.trd", "No se pudo leer 'C:\\TEMPRA\\TRDefs\\Plano.trd'", 0},
        {"Vacio.trd",
         "'C:\\TEMPRA\\TRDefs\\Vacio.trd' est\xE1 da\xF1"
         "ado.",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPrompter prompter;
        ScopedPrompter scope(prompter);
        ScriptedFormRunner runner;
        ScopedFormRunner runnerScope(runner);
        // 5 is the tag of "Ignorar". The first two cases fail before any question, so the handler
        // stays unused there.
        runner.Handle("TfrmUserMsg", [](QDialog&) { return 5; });
        auto form = Start(c.name, true);
        EXPECT_EQ(runner.Runs().size(), c.questions);
        ASSERT_EQ(prompter.Prompts().size(), 1u);
        EXPECT_EQ(prompter.Prompts()[0].text, c.message);
        EXPECT_EQ(prompter.Prompts()[0].caption, "Error");
        // After each error the window must look as if no definition had been opened.
        EXPECT_EQ(form->windowTitle(), "Tempra");
        EXPECT_TRUE(form->Selection().empty());
        EXPECT_EQ(form->ImageFileEdit()->text(), "");
        EXPECT_FALSE(form->Action("actFileSave")->isEnabled());
        EXPECT_FALSE(form->Action("actActionsCreateNow")->isEnabled());
    }
}

TEST_F(DefinitionLoading, OtherDisksAskFirst) {
    // Disk 2's NTFS partition (F:) has another size now; disk 1 keeps D:.
    Write("Otros.trd", Replace(base_, "SectorCount=16384", "SectorCount=16000"));
    struct Case {
        bool ens;
        int result; // of the question
        const char* caption;
        std::size_t partitions;
    };
    // Answer 1 loads the definition and marks it as changed, 2 leaves the window empty, and 5
    // loads it without the mark.
    const Case cases[] = {
        {false, 1, "Tempra - Otros *", 2},
        {false, 2, "Tempra", 0},
        {true, 5, "Tempra - Otros", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        ScriptedPrompter prompter;
        ScopedPrompter scope(prompter);
        ScriptedFormRunner runner;
        ScopedFormRunner runnerScope(runner);
        std::vector<std::string> buttons;
        // Takes the place of the dialog's own run: it notes the captions on offer and returns the
        // answer of the case.
        runner.Handle("TfrmUserMsg", [&](QDialog& dialog) {
            auto& message = static_cast<UserMsgForm&>(dialog);
            for (int i = 0; i < message.ButtonCount(); ++i)
                buttons.push_back(message.Button(i)->text().toStdString());
            if (c.result == 1)
                jttest::SaveScreenshot(dialog, "disk-change-question");
            return c.result;
        });
        auto form = Start("Otros.trd", c.ens);
        EXPECT_EQ(runner.Runs().size(), 1u);
        // The "Ignorar" button is offered just when the setup has EnsSwitch.
        EXPECT_EQ(std::count(buttons.begin(), buttons.end(), "Ignorar"), c.ens ? 1 : 0);
        EXPECT_EQ(form->windowTitle().toStdString(), c.caption);
        EXPECT_EQ(form->Selection().size(), c.partitions);
        EXPECT_TRUE(prompter.Prompts().empty());
    }
}

TEST_F(DefinitionLoading, NumbersOutsideTheSnapshotShowTheErrorNode) {
    // Numbers of 0 count as 1: the first partition of the first disk.
    for (const char* parts : {"d0p0", "d-3p1", "d99p1", "d1p99"}) {
        SCOPED_TRACE(parts);
        // The other values are a negative disk, a disk above the snapshot's range and a partition
        // above its disk's range.
        Write("Fuera.trd", ReplaceLine(base_, "Partitions=", std::string("Partitions=") + parts));
        ScriptedPrompter prompter;
        ScopedPrompter scope(prompter);
        auto form = Start("Fuera.trd");
        ASSERT_EQ(form->PartitionTree()->topLevelItemCount(), 1);
        QTreeWidgetItem* root = form->PartitionTree()->topLevelItem(0);
        ASSERT_EQ(root->childCount(), 1);
        // Compared as Latin-1 bytes, because the expected text holds \xF3 for its accented letter.
        EXPECT_EQ(root->child(0)->text(0).toLatin1().toStdString(),
                  std::string(parts) == "d0p0" ? "Disco 1 - 31MB"
                                               : "Error Definici\xF3n de Tempra");
    }
}

TEST_F(DefinitionLoading, TwoDisksTwoNodes) {
    auto form = Start("Base.trd");
    EXPECT_EQ(form->windowTitle(), "Tempra - Base");
    ASSERT_EQ(form->PartitionTree()->topLevelItemCount(), 1);
    // The base file holds one partition on each of two disks.
    EXPECT_EQ(form->PartitionTree()->topLevelItem(0)->childCount(), 2);
    EXPECT_EQ(form->ImageFileEdit()->text(), "R:\\base.jti");
    EXPECT_TRUE(form->Action("actActionsCreateNow")->isEnabled());
    EXPECT_FALSE(form->Action("actActionsRestoreNow")->isEnabled()); // no image yet
    // r_ is the folder behind drive R, so this creates the image that the definition names. A new
    // window is then started to look for it.
    std::ofstream(r_ + "/base.jti") << "x";
    auto again = Start("Base.trd");
    EXPECT_TRUE(again->Action("actActionsRestoreNow")->isEnabled());
    // Changing the description makes restoring unavailable again, although the image still exists.
    again->memDescriptionChange();
    EXPECT_FALSE(again->Action("actActionsRestoreNow")->isEnabled());
}

} // namespace
