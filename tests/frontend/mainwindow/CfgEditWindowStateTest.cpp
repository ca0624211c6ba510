/*
 * Tests the main window's state logic without creating a window. Settings are read from and
 * written to a map of strings, so each case can name exactly what is stored and see what comes
 * back as text. The command-line reader gets its log opening as a callback, which lets the test
 * choose success or failure for each attempt. The caption tests call one object in sequence,
 * because its result depends on the calls before.
 */
#include "frontend/mainwindow/CfgEditWindowState.h"

#include "tests/frontend/mainwindow/MapStore.h"

#include <gtest/gtest.h>
#include <map>

namespace {} // namespace

TEST(CfgEditWindowState, ReadWindowSettingsTable) {
    // The current size is the fallback when no usable size is stored; the screen sets the upper
    // limit.
    const QSize screen(1024, 768), current(738, 483);
    struct Row {
        const char* name;
        std::map<std::string, std::string> stored;
        QSize size;
        // The expected placement. centre is true when the stored position is absent or unusable.
        bool centre, maximised, toolbar, textLabels, statusBar;
    };
    // A width of 3000 is cut to 1024 while the height of 500 stays. A Top of -1 or 900 gives up
    // the position and centres the window, but 0 is a valid position. Window State 2 opens
    // maximised and 1 opens normal. Text that is no number leaves the default, and a flag is off
    // for 0 and on for 7.
    const Row rows[] = {
        {"Nothing stored", {}, current, true, false, true, true, true},
        {"WidthBeyondScreen",
         {{"Width", "3000"}, {"Height", "500"}, {"Top", "10"}, {"Left", "10"}},
         QSize(1024, 500),
         false,
         false,
         true,
         true,
         true},
        {"TopMinusOne", {{"Top", "-1"}, {"Left", "10"}}, current, true, false, true, true, true},
        {"TopBeyondScreen",
         {{"Top", "900"}, {"Left", "10"}},
         current,
         true,
         false,
         true,
         true,
         true},
        {"Maximised",
         {{"Window State", "2"}, {"Top", "0"}, {"Left", "0"}},
         current,
         false,
         true,
         true,
         true,
         true},
        {"MinimisedOpensNormal", {{"Window State", "1"}}, current, true, false, true, true, true},
        {"Flags",
         {{"Toolbar", "0"}, {"TextLabels", "0"}, {"StatusBar", "0"}},
         current,
         true,
         false,
         false,
         false,
         false},
        {"NotNumbers",
         {{"Width", "ancho"}, {"Toolbar", "si"}},
         current,
         true,
         false,
         true,
         true,
         true},
        {"FlagNotZero", {{"StatusBar", "7"}}, current, true, false, true, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MapStore store;
        store.values = row.stored;
        const WindowPlacement p = ReadWindowSettings(store, current, screen);
        EXPECT_EQ(p.size, row.size);
        EXPECT_EQ(p.centreOnScreen, row.centre);
        EXPECT_EQ(p.maximised, row.maximised);
        EXPECT_EQ(p.toolbar, row.toolbar);
        EXPECT_EQ(p.textLabels, row.textLabels);
        EXPECT_EQ(p.statusBar, row.statusBar);
    }
}

// Writes twice to the same store, first maximised and then normal, to show which values each state
// touches.
TEST(CfgEditWindowState, WriteWindowSettingsAsText) {
    MapStore store;
    WindowClosing closing;
    closing.state = WindowShowState::Maximised;
    closing.normalGeometry = QRect(10, 20, 600, 500);
    closing.textLabels = false;
    WriteWindowSettings(store, closing);
    EXPECT_EQ(store.values["Window State"], "2");
    // count() is used because operator[] would add the missing key.
    EXPECT_EQ(store.values.count("Width"), 0u); // the last normal size stays as it was
    EXPECT_EQ(store.values["TextLabels"], "0");
    // Never set in this test, so the "1" comes from the default of WindowClosing.
    EXPECT_EQ(store.values["Toolbar"], "1");
    closing.state = WindowShowState::Normal;
    // Now the size and position are written too, taken from the geometry of x 10, y 20, 600 by
    // 500.
    WriteWindowSettings(store, closing);
    EXPECT_EQ(store.values["Width"], "600");
    EXPECT_EQ(store.values["Height"], "500");
    EXPECT_EQ(store.values["Top"], "20");
    EXPECT_EQ(store.values["Left"], "10");
    EXPECT_EQ(store.values["Window State"], "0");
}

TEST(CfgEditWindowState, StartupWidth) {
    // 6 * 123 + 96 = 834, which fits a screen of 1024; on the next line the same width is limited
    // to 800.
    EXPECT_EQ(StartupWindowWidth(6, 123, 96, 1024), 834);
    EXPECT_EQ(StartupWindowWidth(6, 123, 96, 800), 800);
}

TEST(CfgEditWindowState, CommandLine) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::vector<bool> opens; // answers of the log opens, in turn
        bool ens, dbg;
        // Every path the reader tried to open, in order, whether or not the open succeeded.
        std::vector<std::string> logPaths;
    };
    // The switches are found anywhere in an argument and in either case, and ENS wins when one
    // argument holds both. DBG without a file name falls back to JT_DEBUG.TXT in the given folder.
    // A failed open ends the reading, so a later /ENS goes unseen although dbg stays set; after a
    // successful open the same /ENS counts.
    const Row rows[] = {
        {"None", {}, {}, false, false, {}},
        {"EnsAnywhere", {"x/ensy"}, {}, true, false, {}},
        {"DashEns", {"-ENS"}, {}, true, false, {}},
        {"BothInOneCountsAsEns", {"/ENS/DBG"}, {}, true, false, {}},
        {"DbgFile", {"/DBG=C:\\x.txt"}, {true}, false, true, {"C:\\x.txt"}},
        {"DbgAlone", {"/dbg"}, {true}, false, true, {"C:\\WORK\\JT_DEBUG.TXT"}},
        {"DbgEmpty", {"/DBG="}, {true}, false, true, {"C:\\WORK\\JT_DEBUG.TXT"}},
        {"FailedOpenHidesEns",
         {"/DBG=C:\\missing\\x.txt", "/ENS"},
         {false},
         false,
         true,
         {"C:\\missing\\x.txt"}},
        {"OpenThenEns", {"/DBG=C:\\x.txt", "/ENS"}, {true}, true, true, {"C:\\x.txt"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> paths;
        std::size_t next = 0;
        const CommandLineSwitches s =
            ReadCommandLine(row.args, "C:\\WORK\\", [&](const std::string& path) {
                // Recorded before the answer is given, so failed attempts are listed as well.
                paths.push_back(path);
                // An open beyond the answers in the row fails. bool() turns the proxy element of
                // vector<bool> into a plain value.
                return next < row.opens.size() ? bool(row.opens[next++]) : false;
            });
        EXPECT_EQ(s.ens, row.ens);
        EXPECT_EQ(s.dbg, row.dbg);
        EXPECT_EQ(paths, row.logPaths);
    }
}

// The backslash is added just when it is absent, so a file name can be appended to the result
// either way.
TEST(CfgEditWindowState, InstallPathAndCaption) {
    EXPECT_EQ(InstallPathWithBackslash("C:\\TEMPRA"), "C:\\TEMPRA\\");
    EXPECT_EQ(InstallPathWithBackslash("C:\\TEMPRA\\"), "C:\\TEMPRA\\");
    EXPECT_EQ(InstallPathWithBackslash("C:\\TEMPRA") + "Tembri.html", "C:\\TEMPRA\\Tembri.html");

    DefinitionCaption caption("Tempra");
    caption.UpdateCaption();
    EXPECT_EQ(caption.Caption(), "Tempra");
    caption.MarkChanged();
    // Marking twice must still show a single star.
    caption.MarkChanged();
    EXPECT_EQ(caption.Caption(), "Tempra *");
    // The caption drops the extension in any case together with what follows it, leaving "Copia".
    caption.SetDefinitionName("Copia.TRD.bak");
    caption.MarkUnchanged();
    EXPECT_EQ(caption.Caption(), "Tempra - Copia");
    EXPECT_FALSE(caption.ChangedMarkShown());
    caption.SetDefinitionName("diario.trd");
    // Puts the star on the caption already shown and does not take up the new name.
    caption.MarkChanged();
    EXPECT_EQ(caption.Caption(), "Tempra - Copia *"); // the name shows at the next update
    caption.UpdateCaption();
    caption.ShowChangedMark();
    EXPECT_EQ(caption.Caption(), "Tempra - diario *");
    // Both conditions are needed: an image name that is not empty and a second argument above
    // zero.
    EXPECT_FALSE(RunActionsEnabled("", 2));
    EXPECT_FALSE(RunActionsEnabled("x.jti", 0));
    EXPECT_TRUE(RunActionsEnabled("x.jti", 1));
}
