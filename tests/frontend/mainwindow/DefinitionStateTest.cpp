// The definition commands over the window's states: (state, command, answer) -> caption,
// enabled actions, questions and the files in the definitions folder (read by trdread.py).

#include "frontend/components/TjtButtonEdit.h"
#include "platform/gui/FormRunner.h"
#include "platform/gui/Prompter.h"
#include "tests/frontend/mainwindow/CfgEditTestEnv.h"

#include <QPlainTextEdit>
#include <gtest/gtest.h>

namespace {

using namespace platform::gui;

// Named means that the window has reopened Base.trd at start-up, untitled that it has not. Changed
// means that an edit is waiting to be saved.
enum class State { UntitledClean, UntitledChanged, NamedClean, NamedChanged };
enum class Command { New, Open, Save, SaveAs, Close };

// Separates the two sides of a row: Pick prepares the dialog a command may open, and Dump reads
// afterwards what that command left on disk, without going through the window's own loading code.
class DefinitionStates : public cfgedittest::CfgEditEnv {
protected:
    // What trdread.py reads from a definition of the folder; empty when it is missing.
    std::string Dump(const std::string& name) {
        const std::string path = c_ + "/TEMPRA/TRDefs/" + name;
        // Returning early keeps a missing file from counting as a failed command, so the table can
        // use an empty text to mean that the file does not exist.
        if (!std::filesystem::exists(path))
            return "";
        std::string out;
        EXPECT_EQ(jttest::RunCommand(
                      "python3 " JT_SOURCE_DIR "/tests/tools/trdread.py dump '" + path + "'", &out),
                  0);
        return out;
    }
    static void Pick(ScriptedFormRunner& runner, const char* name) {
        // Must be called before the command, since the dialog runs inside it. Saving under a new
        // name and opening use the same dialog, so one script serves both.
        runner.Script("TfrmOpen", {{FormAction::Kind::Set, "txtFileName", name},
                                   {FormAction::Kind::Press, "btnOpen", ""}});
    }
};

TEST_F(DefinitionStates, Table) {
    // The literal is split because the letters D and e are hexadecimal digits and would otherwise
    // be read as part of the escape.
    constexpr const char* kAsk = "\xBF"
                                 "Desea guardar los cambios?";
    // One row is a starting state, a command with the replies it will get, and everything that
    // must hold afterwards.
    struct Case {
        State state;
        Command command;
        // Given to the prompter in this order; a row whose command must not ask leaves it empty.
        std::vector<int> answers;
        const char* pick; // the name given in the definitions dialog; null: not shown
        const char* caption;
        bool saveEnabled, saveAsEnabled;
        // Counts the questions actually asked, so an extra prompt fails the row even when the
        // outcome is right.
        int questions;
        bool closed;
        // Tells whether the edit reached the file: inicial is what the first window saved, cambio
        // is the later edit in the named and changed state.
        const char* baseDescription; // Description of Base.trd afterwards
        bool otraExists;
    };
    // The answers differ in what they leave behind. After New on a changed untitled window, Yes
    // has to ask for a name, writes Otra.trd and then clears the window; No clears it without a
    // file; Cancel keeps the star in the caption and both save actions enabled. A named window
    // answers Yes without the dialog, since Base.trd already has a name. Closing with No leaves
    // the star, because the window goes away without saving or resetting its state.
    const Case cases[] = {
        {State::UntitledClean,
         Command::New,
         {},
         nullptr,
         "Tempra",
         false,
         false,
         0,
         false,
         "inicial",
         false},
        {State::UntitledChanged,
         Command::New,
         {IDYES},
         "Otra",
         "Tempra",
         false,
         false,
         1,
         false,
         "inicial",
         true},
        {State::UntitledChanged,
         Command::New,
         {IDNO},
         nullptr,
         "Tempra",
         false,
         false,
         1,
         false,
         "inicial",
         false},
        {State::UntitledChanged,
         Command::New,
         {IDCANCEL},
         nullptr,
         "Tempra *",
         true,
         true,
         1,
         false,
         "inicial",
         false},
        {State::NamedChanged,
         Command::New,
         {IDYES},
         nullptr,
         "Tempra",
         false,
         false,
         1,
         false,
         "cambio",
         false},
        {State::NamedClean,
         Command::Open,
         {},
         "Otra",
         "Tempra - Base",
         false,
         true,
         0,
         false,
         "inicial",
         false},
        {State::NamedChanged,
         Command::Open,
         {IDNO},
         "Base",
         "Tempra - Base",
         false,
         true,
         1,
         false,
         "inicial",
         false},
        {State::NamedChanged,
         Command::Open,
         {IDCANCEL},
         nullptr,
         "Tempra - Base *",
         true,
         true,
         1,
         false,
         "inicial",
         false},
        {State::NamedChanged,
         Command::Save,
         {},
         nullptr,
         "Tempra - Base",
         false,
         true,
         0,
         false,
         "cambio",
         false},
        {State::UntitledChanged,
         Command::Save,
         {},
         "Otra",
         "Tempra - Otra",
         false,
         true,
         0,
         false,
         "inicial",
         true},
        {State::NamedClean,
         Command::SaveAs,
         {},
         "Otra",
         "Tempra - Otra",
         false,
         true,
         0,
         false,
         "inicial",
         true},
        {State::NamedChanged,
         Command::Close,
         {IDYES},
         nullptr,
         "Tempra - Base",
         false,
         true,
         1,
         true,
         "cambio",
         false},
        {State::NamedChanged,
         Command::Close,
         {IDNO},
         nullptr,
         "Tempra - Base *",
         true,
         true,
         1,
         true,
         "inicial",
         false},
        {State::NamedChanged,
         Command::Close,
         {IDCANCEL},
         nullptr,
         "Tempra - Base *",
         true,
         true,
         1,
         false,
         "inicial",
         false},
        // A window that started untitled keeps Save As as it was made.
        {State::UntitledClean,
         Command::Close,
         {},
         nullptr,
         "Tempra",
         false,
         true,
         0,
         true,
         "inicial",
         false},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("row " + std::to_string(row++));
        // Base.trd, saved by a window of its own.
        std::filesystem::remove_all(c_ + "/TEMPRA/TRDefs");
        // The folder starts empty in each row, so an Otra.trd from an earlier row cannot satisfy
        // the existence check.
        std::filesystem::create_directories(c_ + "/TEMPRA/TRDefs");
        // Forgets the definition remembered by the previous row; otherwise the first window would
        // try to reopen it.
        store_.values.clear();
        {
            // The block destroys this window and its runner before the window under test is made,
            // so the two share only the settings store and the files.
            ScriptedFormRunner runner;
            ScopedFormRunner scope(runner);
            TfrmCfgEdit form(nullptr, Setup());
            form.FormCreate();
            form.Selection().emplace_back(1, 1);
            form.ImageFileEdit()->setText("D:\\images\\base.jti");
            form.DescriptionEdit()->setPlainText("inicial");
            Pick(runner, "Base");
            form.actFileSaveExecute();
            // An assertion, because without a correctly saved Base.trd the checks that follow
            // would mean nothing.
            ASSERT_NE(Dump("Base.trd").find("Description=inicial\n"), std::string::npos);
        }
        const bool named = c.state == State::NamedClean || c.state == State::NamedChanged;
        // Saving above left the name in the store, and FormCreate reopens what it finds there.
        // Removing the entry makes the next window start untitled although Base.trd is still in
        // the folder.
        if (!named)
            store_.values.erase("LastOpenTRD");
        ScriptedPrompter prompter;
        ScopedPrompter promptScope(prompter);
        ScriptedFormRunner runner;
        ScopedFormRunner runnerScope(runner);
        TfrmCfgEdit form(nullptr, Setup());
        form.FormCreate();
        form.show();
        // Confirms the starting state before the edit is applied.
        ASSERT_EQ(form.windowTitle().toStdString(), named ? "Tempra - Base" : "Tempra");
        // A partition and an image path are filled in so that a save from this state can succeed.
        // The change is marked by hand here, while for a named window setting a new description is
        // enough.
        if (c.state == State::UntitledChanged) {
            form.Selection().emplace_back(1, 1);
            form.ImageFileEdit()->setText("D:\\images\\u.jti");
            form.MarkChanged(true);
        } else if (c.state == State::NamedChanged) {
            form.DescriptionEdit()->setPlainText("cambio");
        }
        // Replies are queued first because the questions come up while the command is running.
        for (int a : c.answers)
            prompter.Answer(a);
        if (c.pick)
            Pick(runner, c.pick);
        if (c.pick && std::string(c.pick) == "Otra" && c.command == Command::Open) {
            // Open picks another definition: make it first, as a copy of Base.
            std::filesystem::copy_file(c_ + "/TEMPRA/TRDefs/Base.trd",
                                       c_ + "/TEMPRA/TRDefs/Otra.trd");
        }
        // Close goes through the widget itself, so the question is reached by the same route as
        // when a user closes the window; the other commands call their handlers directly.
        switch (c.command) {
        case Command::New:
            form.actFileNewExecute();
            break;
        case Command::Open:
            form.actFileOpenExecute();
            break;
        case Command::Save:
            form.actFileSaveExecute();
            break;
        case Command::SaveAs:
            form.actFileSaveAsExecute();
            break;
        case Command::Close:
            form.close();
            break;
        }
        // Here the definition now open is the only thing compared; continue skips the table
        // columns for this row.
        if (c.pick && std::string(c.pick) == "Otra" && c.command == Command::Open) {
            EXPECT_EQ(form.DefinitionName(), "Otra.trd");
            continue;
        }
        EXPECT_EQ(form.windowTitle().toStdString(), c.caption);
        EXPECT_EQ(form.Action("actFileSave")->isEnabled(), c.saveEnabled);
        EXPECT_EQ(form.Action("actFileSaveAs")->isEnabled(), c.saveAsEnabled);
        EXPECT_EQ(static_cast<int>(prompter.Prompts().size()), c.questions);
        for (const auto& p : prompter.Prompts())
            EXPECT_EQ(p.text, kAsk);
        EXPECT_EQ(!form.isVisible(), c.closed);
        // The line break is part of the search text, so a longer description that merely begins
        // with the expected word does not match.
        EXPECT_NE(Dump("Base.trd").find(std::string("Description=") + c.baseDescription + "\n"),
                  std::string::npos);
        EXPECT_EQ(!Dump("Otra.trd").empty(), c.otraExists);
        // Base is opened over itself after the edit was refused, so the file must be read again
        // even though its name is the one already open.
        if (c.command == Command::Open && c.answers == std::vector<int>{IDNO}) {
            // The unsaved edit is gone from the window too.
            EXPECT_EQ(form.DescriptionEdit()->toPlainText(), "inicial");
        }
        for (const auto& p : runner.Problems())
            ADD_FAILURE() << p;
    }
}

} // namespace
