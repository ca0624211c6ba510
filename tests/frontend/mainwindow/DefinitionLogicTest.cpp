/*
 * Checks the logic behind the definition window without opening a window: file names, the exchange
 * of options between dialog and model, and the rows and pictures of the partition tree. The tree
 * tests start in ModelOf, which saves a model, rewrites its partition list as text through an
 * outside tool and loads it again, so that lists AddPartition would refuse still reach
 * SelectionFromModel. The selection then goes to PartitionTreeNodes, whose rows are compared by
 * position, so a change in row order breaks these tests too.
 */
#include "frontend/mainwindow/DefinitionLogic.h"

#include "frontend/model/ImageConfig.h"
#include "tests/engine/support/CodePageTables.h"
#include "tests/engine/support/IniTestFiles.h"
#include "tests/frontend/model/SnapshotFixture.h"
#include "tests/support/TestEnv.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

// The trailing space lets each caller append the subcommand and its arguments directly.
const std::string kTool = "python3 " JT_SOURCE_DIR "/tests/tools/trdread.py ";

// A model over the three-disk snapshot whose partition list is the text given, written into
// the file by the independent tool (the model itself refuses partitions it does not know).
ImageConfig ModelOf(const std::string& list) {
    initest::UseFreshDriveC();
    ImageConfig model;
    model.GetDiskConfig().Assign(modeltest::ThreeDisks());
    // This partition is a placeholder: its entry gives way to the list passed in when the whole
    // Partitions line is replaced below.
    EXPECT_TRUE(model.AddPartition(1, 1));
    EXPECT_TRUE(model.Save(initest::WinPath("x.trd")));
    const std::string file = initest::HostPath("x.trd");
    std::string dump;
    EXPECT_EQ(jttest::RunCommand(kTool + "dump '" + file + "'", &dump), 0);
    // The range stops before the line break, so the replacement keeps the line structure. A dump
    // without this key would make replace throw, because the position would be npos.
    const std::size_t at = dump.find("Partitions=");
    const std::size_t end = dump.find('\n', at);
    dump.replace(at, end - at, "Partitions=" + list);
    // The first line is dropped because the write command takes that setting as an argument
    // instead of from its input.
    dump = dump.substr(dump.find('\n') + 1); // the "scrambled" line
    const std::string input = jttest::MakeTempDir("trd") + "/in.txt";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next command reads it.
    std::ofstream(input) << dump;
    EXPECT_EQ(jttest::RunCommand(kTool + "write '" + file + "' scrambled < '" + input + "'"), 0);
    // A second model is loaded so that nothing added to the first one in memory can show up in the
    // result.
    ImageConfig loaded;
    EXPECT_TRUE(loaded.Load(initest::WinPath("x.trd")));
    return loaded;
}

class DefinitionLogic : public WithCodePages {};

} // namespace

TEST_F(DefinitionLogic, Names) {
    // The last row separates the three functions: from x.trd.old the first removes only .old, the
    // title comes down to x, and the third adds nothing because the name already has an extension.
    // The a.b row shows that a title is not cut at its first dot.
    struct Case {
        const char* in;
        const char* withoutExtension;
        const char* title;
        const char* added;
    } cases[] = {{"Semanal.trd", "Semanal", "Semanal", "Semanal.trd"},
                 {"Semanal.TRD", "Semanal", "Semanal", "Semanal.TRD"},
                 {"Semanal", "Semanal", "Semanal", "Semanal.trd"},
                 {"a.b.trd", "a.b", "a.b", "a.b.trd"},
                 {"x.trd.old", "x.trd", "x", "x.trd.old"}};
    for (const Case& c : cases) {
        EXPECT_EQ(NameWithoutExtension(c.in), c.withoutExtension) << c.in;
        EXPECT_EQ(DefinitionTitle(c.in), c.title) << c.in;
        EXPECT_EQ(AddDefinitionExtension(c.in), c.added) << c.in;
    }
    // Names are compared without regard to case, but one missing letter still makes them
    // different.
    EXPECT_TRUE(SameDefinitionName("Semanal.TRD", "semanal.trd"));
    EXPECT_FALSE(SameDefinitionName("Semanal.trd", "Semana.trd"));
    // The flag decides only whether the folder ends in a backslash.
    EXPECT_EQ(GetDefinitionsFolder("C:\\TEMPRA\\", true), "C:\\TEMPRA\\TRDefs\\");
    EXPECT_EQ(GetDefinitionsFolder("C:\\TEMPRA\\", false), "C:\\TEMPRA\\TRDefs");
}

TEST_F(DefinitionLogic, OptionsRoundTrip) {
    // An unknown word such as odd reads as level 0 and is therefore written back as HIGH, so the
    // original text does not survive the round trip.
    struct Case {
        const char* stored;
        int level;
        const char* written;
    } cases[] = {{"HIGH", 0, "HIGH"}, {"LOW", 1, "LOW"}, {"OFF", 2, "OFF"}, {"odd", 0, "HIGH"}};
    for (const Case& c : cases) {
        ImageConfig model;
        model.SetCompression(c.stored);
        model.SetPassword("clave");
        model.SetSplitSize(650000000);
        // The model stores skipping and the options store checking, so the value is inverted in
        // each direction: true here, false in the options, true again in back.
        model.SetSkipFileSystemCheck(true);
        model.SetVerifyWrites(true);
        AdvancedOptions options;
        OptionsFromModel(model, options);
        EXPECT_EQ(options.GetCompression(), c.level);
        EXPECT_TRUE(options.GetUsePassword());
        // The one stored password also fills the confirmation.
        EXPECT_EQ(options.GetPasswordConfirm(), "clave");
        EXPECT_TRUE(options.GetSplitImage());
        EXPECT_EQ(options.GetSplitSize(), 650000000);
        EXPECT_FALSE(options.GetCheckFileSystems());
        EXPECT_TRUE(options.GetVerifyWrites());
        // This was not set on the model, so false shows that it is not confused with verifying
        // writes.
        EXPECT_FALSE(options.GetVerifyImage());
        ImageConfig back;
        OptionsToModel(options, back);
        EXPECT_EQ(back.GetCompression(), c.written);
        EXPECT_EQ(back.GetPassword(), "clave");
        EXPECT_EQ(back.GetSplitSize(), 650000000);
        EXPECT_TRUE(back.GetSkipFileSystemCheck());
    }
    // Use of a password is not switched on here, so the typed text must not reach the model.
    // Splitting is off as well, which the model expresses as size 0.
    AdvancedOptions off;
    off.SetPassword("kept in the dialog only");
    ImageConfig model;
    OptionsToModel(off, model);
    EXPECT_EQ(model.GetPassword(), "");
    EXPECT_EQ(model.GetSplitSize(), 0);
}

TEST_F(DefinitionLogic, TreeOfThreePartitionsOnTwoDisks) {
    const auto selection = SelectionFromModel(ModelOf("d1p1 d1p4 d2p2"));
    ASSERT_EQ(selection.size(), 3u);
    // The list counts from 1 and the selection from 0, so d1p4 becomes disk 0, partition 3.
    EXPECT_EQ(selection[1].GetDisk(), 0);
    EXPECT_EQ(selection[1].GetPartition(), 3);
    EXPECT_EQ(selection[1].GetLabel(), "DATOS");
    EXPECT_EQ(selection[1].GetDriveLetter(), 'D');
    // The predicate receives the zero-based disk number. It holds for disk 1, shown as Disco 2,
    // which gets picture 2 while the other disk gets picture 1.
    const auto nodes = PartitionTreeNodes(selection, [](int disk) { return disk == 1; });
    // Six rows: the root, the first disk with its two partitions, and the second disk with one.
    ASSERT_EQ(nodes.size(), 6u);
    EXPECT_EQ(nodes[0].text, "Mi PC");
    EXPECT_EQ(nodes[1].depth, 1);
    EXPECT_EQ(nodes[1].text, "Disco 1 - " + std::to_string(selection[0].GetDiskSizeMB()) + "MB");
    EXPECT_EQ(nodes[1].image, 1);
    EXPECT_EQ(nodes[2].text, "( FAT ) C:SISTEMA");
    EXPECT_EQ(nodes[2].image, 6);
    EXPECT_EQ(nodes[3].depth, 2);
    // Searching backwards from position 0 can only match at the start, so this tests the prefix
    // and leaves the size open.
    EXPECT_EQ(nodes[4].text.rfind("Disco 2 - ", 0), 0u);
    EXPECT_EQ(nodes[4].image, 2);
    EXPECT_EQ(nodes[5].image, 8);
}

TEST_F(DefinitionLogic, NumbersOutsideTheSnapshotReadNothing) {
    // Numbers of 0 stay 0: the first partition of the first disk.
    EXPECT_EQ(SelectionFromModel(ModelOf("d0p0"))[0].GetDriveLetter(), 'C');
    // A negative disk, a disk past the end and a partition past the end each keep their entry in
    // the selection, but with size 0.
    for (const char* list : {"d-3p1", "d99p1", "d1p99"}) {
        const auto selection = SelectionFromModel(ModelOf(list));
        ASSERT_EQ(selection.size(), 1u) << list;
        EXPECT_EQ(selection[0].GetDiskSizeMB(), 0) << list;
        const auto nodes = PartitionTreeNodes(selection, {});
        // The root is followed by a single error row, in place of a disk row with a partition
        // below it.
        ASSERT_EQ(nodes.size(), 2u) << list;
        EXPECT_EQ(nodes[1].text, "Error Definici\xF3n de Tempra");
        EXPECT_EQ(nodes[1].image, 12);
    }
    // With nothing selected even the root row is absent.
    EXPECT_TRUE(PartitionTreeNodes({}, {}).empty());
}

TEST_F(DefinitionLogic, TreePictures) {
    // The last two rows are the fallback: kinds without a picture of their own, here 99 and 0, get
    // picture 12, the same one the error row uses.
    const std::pair<std::uint32_t, int> table[] = {{1, 6},   {15, 7},  {4, 8},   {7, 9},
                                                   {9, 10},  {3, 13},  {17, 14}, {5, 15},
                                                   {12, 16}, {99, 12}, {0, 12}};
    for (auto [kind, image] : table)
        EXPECT_EQ(TreeImageIndex(kind), image) << kind;
}
