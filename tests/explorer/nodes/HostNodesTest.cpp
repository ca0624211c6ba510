// Host nodes over a profile with a floppy, a fixed drive without label, a CD-ROM and a named
// network drive: captions, paths, types and sizes, media left alone until expanded, folders of
// plain files, the registry's image extensions, vanished images and their segments.

#include "explorer/nodes/HostNodes.h"

#include "engine/support/FileSysExtender.h"
#include "explorer/nodes/ImageNodes.h"
#include "explorer/nodes/MemoryNodeViews.h"
#include "explorer/nodes/NodeFormat.h"
#include "explorer/nodes/NodeWindow.h"
#include "platform/Cp1252.h"
#include "platform/HostFs.h"
#include "platform/Registry.h"
#include "platform/ScriptedHostFs.h"
#include "platform/gui/Prompter.h"
#include "tests/support/TestEnv.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Creates the parent folders as needed and replaces a file that exists. The default of one byte
// keeps the file from being empty.
void Touch(const std::string& path, const std::string& bytes = "x") {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class HostNodesTest : public ::testing::Test {
protected:
    // Gives each drive of the profile its own temporary folder, so the tests can add and remove
    // files through the host path while the nodes see drive letters. The node context starts
    // blank, and a test sets further roots or a window only if it needs them.
    void SetUp() override {
        root_ = jttest::MakeTempDir("host");
        for (const char* d : {"a", "c", "d", "n"})
            fs::create_directories(root_ + "/" + d);
        jttest::UseMachineProfile("[machine]\nfamily = auto\nadmin = yes\n"
                                  "[drive A]\ntype = removable\nfolder = " +
                                  root_ + "/a\n[drive C]\nfolder = " + root_ +
                                  "/c\n[drive D]\ntype = cdrom\nlabel = DISCO\nfolder = " + root_ +
                                  "/d\n[drive N]\ntype = network\nnetwork = "
                                  "\\\\srv\\datos\nfolder = " +
                                  root_ + "/n\n");
        KovaNodes() = KovaNodeContext{};
        KovaNodes().exploreTree = &tree;
        KovaNodes().contentsList = &list;
        KovaNodes().productKey = "Software\\PruebaNodos";
    }
    void TearDown() override {
        // The context points to this fixture's tree and list, so it is cleared before they are
        // destroyed. The default profile is put back for the tests that follow.
        KovaNodes() = KovaNodeContext{};
        jttest::UseMachineProfile(jttest::DefaultProfileText());
    }
    // Looks only at direct children already in the tree: a null result can mean "not listed yet"
    // as well as "not there".
    KovaItem* Child(KovaItem* parent, const std::string& caption) {
        for (KovaTreeNode child : tree.Children(parent->treeNode))
            if (tree.Text(child) == QString::fromStdString(caption))
                return tree.Data(child);
        return nullptr;
    }

    std::string root_;
    MemoryTreeView tree;
    MemoryListView list;
    platform::gui::ScriptedPrompter prompter;
    // Declared after the prompter it refers to, so it is destroyed first.
    platform::gui::ScopedPrompter scoped{prompter};
};

TEST_F(HostNodesTest, DrivesOfTheProfile) {
    // Records the file system calls, which lets the test prove that a drive was not touched, and
    // can later pretend that a drive has gone or is empty.
    platform::ScriptedHostFs host;
    platform::ScopedHostFs use(host);
    auto* pc = new KovaRoot(&tree, &list, "Mi PC");
    // AddHostDrives takes no arguments: the node it adds the drives under comes from the context,
    // so this has to be set first.
    KovaNodes().myPcNode = pc->treeNode;
    EXPECT_EQ(pc->imageIndex, 1);
    AddHostDrives();
    // The type numbers are those of the Windows drive types: 2 removable, 3 fixed, 4 network, 5
    // CD-ROM.
    struct Want {
        const char* caption;
        const char* path;
        int type;
        int image;
        const char* typeText;
    };
    const Want want[] = {
        {" (A:)", "A:", 2, 3, "Disquete"},
        {" (C:)", "C:", 3, 5, "Disco local"},
        // A CD-ROM has a removable medium: its label is not read.
        {" (D:)", "D:", 5, 6, "Disco CD-ROM"},
        {"\\\\srv\\datos (N:)", "N:", 4, 7, "Conecci\u00f3n de red"},
    };
    ASSERT_EQ(tree.Children(pc->treeNode).size(), std::size(want));
    // The floppy and the CD-ROM are not listed before they are expanded.
    auto touched = [&](char letter) {
        int n = 0;
        // Counts the searches recorded for one drive. The space before the letter makes it match
        // at the start of a path and not inside one.
        for (const std::string& call : host.Calls())
            if (call.rfind("FindFirstFile", 0) == 0 &&
                call.find(std::string(" ") + letter + ":") != std::string::npos)
                ++n;
        return n;
    };
    EXPECT_EQ(touched('A'), 0);
    EXPECT_EQ(touched('D'), 0);
    pc->ShowContents(false);
    ASSERT_EQ(list.RowCount(), 4);
    EXPECT_EQ(list.ColumnCount(), 4);
    for (const Want& w : want) {
        SCOPED_TRACE(w.caption);
        auto* drive = dynamic_cast<KovaDrive*>(Child(pc, w.caption));
        ASSERT_NE(drive, nullptr);
        EXPECT_EQ(drive->path, w.path);
        EXPECT_EQ(drive->driveType, w.type);
        EXPECT_EQ(drive->imageIndex, w.image);
        for (const auto& row : list.Rows())
            if (row.data == drive) {
                EXPECT_EQ(row.subItems[0], QString(w.typeText));
                // Only the floppy has an empty size column; for the other three drives a size is
                // shown.
                EXPECT_EQ(row.subItems[1].isEmpty(), w.type == 2);
            }
    }
    // Showing the drives as rows must leave the two removable media alone as well, just as adding
    // them to the tree did.
    EXPECT_EQ(touched('A'), 0);
    EXPECT_EQ(touched('D'), 0);
    // C:'s total size is the host file system's, as df counts it.
    std::string df;
    // The -B1 option gives the size in bytes and tail drops the heading, leaving one number to
    // format the way the list does.
    ASSERT_EQ(jttest::RunCommand("df -B1 --output=size " + root_ + "/c | tail -1", &df), 0);
    for (const auto& row : list.Rows()) {
        if (row.caption == " (C:)") {
            EXPECT_EQ(row.subItems[1], FormatSize(std::stoll(df)));
        }
    }
    // Expanding the floppy lists it.
    Child(pc, " (A:)")->Expand(false);
    EXPECT_GT(touched('A'), 0);
    // A second run adds nothing.
    AddHostDrives();
    EXPECT_EQ(tree.Children(pc->treeNode).size(), std::size(want));
    // Actualizar drops a drive that is gone; the floppy and the CD-ROM stay whatever happens.
    host.SetDriveType('N', 1);
    host.SetDriveEmpty('A');
    host.SetDriveEmpty('D');
    // True asks for the list to be read again; with false the calls in these tests list a node for
    // the first time.
    EXPECT_TRUE(pc->Expand(true));
    EXPECT_EQ(Child(pc, "\\\\srv\\datos (N:)"), nullptr);
    EXPECT_NE(Child(pc, " (A:)"), nullptr);
    EXPECT_NE(Child(pc, " (D:)"), nullptr);
    EXPECT_NE(Child(pc, " (C:)"), nullptr);
    EXPECT_EQ(tree.Children(pc->treeNode).size(), 3u);
    // The root takes its drives with it, and their rows leave the list too.
    delete pc;
    EXPECT_EQ(list.RowCount(), 0);
}

TEST_F(HostNodesTest, FoldersShowSubfoldersAndImagesOnly) {
    Touch(root_ + "/c/Planos/uno.txt");
    Touch(root_ + "/c/Planos/dos.doc");
    Touch(root_ + "/c/Con/.config/x");
    Touch(root_ + "/c/Con/COPIA.JTI");
    Touch(root_ + "/c/Con/disco.img");
    Touch(root_ + "/c/Con/nota.txt");
    // A parent of 0 puts the node at the top of the tree; the later calls find everything below
    // it.
    auto* c = new KovaFolder(&tree, 0, &list, "C:");
    auto* planos = dynamic_cast<KovaFolder*>(Child(c, "Planos"));
    EXPECT_EQ(planos, nullptr); // not listed yet
    ASSERT_TRUE(c->Expand(false));
    planos = dynamic_cast<KovaFolder*>(Child(c, "Planos"));
    ASSERT_NE(planos, nullptr);
    // Planos holds nothing but plain files, so once listed it is not marked as having children.
    EXPECT_FALSE(tree.Find(planos->treeNode)->hasChildren);
    planos->ShowContents(false);
    EXPECT_EQ(list.RowCount(), 0);
    // The columns are set up even when there is no row to show.
    EXPECT_EQ(list.ColumnCount(), 4);

    auto* con = Child(c, "Con");
    ASSERT_NE(con, nullptr);
    ASSERT_TRUE(con->Expand(false));
    EXPECT_NE(Child(con, ".config"), nullptr);
    // The extension matches in any case, so COPIA.JTI becomes an image node. A .img file is not
    // one yet, because the registry lists no such extension so far.
    EXPECT_NE(dynamic_cast<KovaJTI*>(Child(con, "COPIA.JTI")), nullptr);
    EXPECT_EQ(Child(con, "disco.img"), nullptr);
    EXPECT_EQ(Child(con, "nota.txt"), nullptr);
    EXPECT_EQ(Child(con, "COPIA.JTI")->path, "C:\\Con\\COPIA.JTI");
    // ".img" in the registry's list makes such files image nodes.
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::Registry().RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE,
                                                  "Software\\PruebaNodos\\KOVA\\Image Ext",
                                                  platform::KEY_ALL_ACCESS, &key, nullptr),
              0u);
    // Each value is named without the dot and holds the extension with it: "jti" has the data
    // ".jti". The size counts the closing zero, so it is 4 + 1 = 5 bytes.
    for (const char* e : {".jti", ".img"})
        platform::Registry().RegSetValueEx(key, e + 1, platform::REG_SZ,
                                           reinterpret_cast<const std::uint8_t*>(e),
                                           static_cast<std::uint32_t>(std::strlen(e) + 1));
    platform::Registry().RegCloseKey(key);
    // The folder has to be read again for the new extension to take effect.
    con->Expand(true);
    EXPECT_NE(dynamic_cast<KovaJTI*>(Child(con, "disco.img")), nullptr);
    con->ShowContents(false);
    // The three rows are .config, COPIA.JTI and disco.img; nota.txt is still left out.
    EXPECT_EQ(list.RowCount(), 3);
    // A restored file shows as a row of its folder.
    Touch(root_ + "/c/Con/restaurado.bin", std::string(1500, 'r'));
    // The folder accepts the row and takes over its ownership. An image node as the parent is
    // refused with false.
    ASSERT_TRUE(AddRestoredFile(con, std::make_unique<KovaFile>(con, &list, "restaurado.bin")));
    EXPECT_FALSE(
        AddRestoredFile(Child(con, "COPIA.JTI"), std::make_unique<KovaFile>(con, &list, "x")));
    // The restored file survives a new listing of its folder, although plain files are not shown
    // otherwise.
    con->ShowContents(false);
    bool seen = false;
    for (const auto& row : list.Rows())
        if (row.caption == "restaurado.bin") {
            seen = true;
            EXPECT_EQ(row.subItems[1], "Archivo restaurado");
            EXPECT_EQ(row.image, 24);
        }
    EXPECT_TRUE(seen);
    // The other tests of this fixture use the same product key, so the list is removed to keep
    // .img from counting as an image there.
    platform::Registry().RegDeleteKey(platform::HKEY_LOCAL_MACHINE,
                                      "Software\\PruebaNodos\\KOVA\\Image Ext");
    delete c;
    EXPECT_EQ(list.RowCount(), 0);
}

TEST_F(HostNodesTest, VanishedImagesStayWhileTheirSegmentsExist) {
    Touch(root_ + "/c/IMG/COPIA.JTI");
    Touch(root_ + "/c/IMG/a.b.jti");
    // The drive's path comes from its caption: " (C:)" gives "C:".
    auto* c = new KovaDrive(&tree, 0, &list, " (C:)", 3);
    ASSERT_TRUE(c->Expand(false));
    auto* img = Child(c, "IMG");
    ASSERT_NE(img, nullptr);
    ASSERT_TRUE(img->Expand(false));
    ASSERT_NE(Child(img, "COPIA.JTI"), nullptr);
    // Both images vanish, but only COPIA gets a segment of its own, so the two cases differ in
    // nothing else.
    fs::remove(root_ + "/c/IMG/COPIA.JTI");
    fs::remove(root_ + "/c/IMG/a.b.jti");
    Touch(root_ + "/c/IMG/COPIA.002");
    // a.002 belongs to another image ("a.jti"); a.b.jti's segments are a.b.002 ...
    Touch(root_ + "/c/IMG/a.002");
    img->Expand(true);
    // COPIA.002 alone keeps the node. For a.b.jti only the last extension is replaced, giving
    // a.b.002; cutting at the first dot would find a.002 and keep the node by mistake.
    EXPECT_NE(Child(img, "COPIA.JTI"), nullptr);
    EXPECT_EQ(Child(img, "a.b.jti"), nullptr);
    fs::remove(root_ + "/c/IMG/COPIA.002");
    // With the last segment gone, nothing holds the image in the tree any longer.
    img->Expand(true);
    EXPECT_EQ(Child(img, "COPIA.JTI"), nullptr);
    delete c;
}

// A main window that reports the recent page as active and focused and ignores the other requests.
// That state is what the test below needs for the question to be asked.
class RecentPage final : public KovaMainWindow {
public:
    KovaItem* FindItemByPath(KovaTreeView*, const std::string&) override { return nullptr; }
    void AddRecentImage(const std::string&) override {}
    bool RecentPageActive() const override { return true; }
    bool RecentTreeHasFocus() const override { return true; }
    void SortContents() override {}
    void FocusContents() override {}
};

TEST_F(HostNodesTest, TheRecentPageAsksBeforeDroppingAVanishedImage) {
    RecentPage window;
    // The context holds a plain pointer to this local window, so the nodes are deleted before the
    // test returns.
    KovaNodes().window = &window;
    KovaNodes().recentTree = &tree;
    auto* recentRoot = new KovaFolder(&tree, 0, &list, "Mis im\xe1genes recientes");
    KovaNodes().recentRootNode = recentRoot->treeNode;
    EXPECT_EQ(recentRoot->path, "Mis im\xe1genes recientes");
    // No such file exists in the temporary drive, so the image counts as vanished at the first
    // refresh. A caption that is already a full path is used whole, not joined to the parent's.
    auto* image = new KovaJTI(&tree, recentRoot->treeNode, &list, "C:\\IDA\\VUELTA.JTI");
    EXPECT_EQ(image->path, "C:\\IDA\\VUELTA.JTI");
    // No keeps the node in the tree, so the next refresh finds it missing again and asks once
    // more; the Yes then drops it.
    prompter.Answer(platform::gui::IDNO);
    recentRoot->Expand(true);
    ASSERT_EQ(prompter.Prompts().size(), 1u);
    // The prompt is in Cp1252, so it is converted before it is compared with this literal.
    EXPECT_EQ(platform::Cp1252ToUtf8(prompter.Prompts()[0].caption),
              "No se encontr\u00f3 el archivo");
    EXPECT_EQ(tree.Children(recentRoot->treeNode).size(), 1u);
    prompter.Answer(platform::gui::IDYES);
    recentRoot->Expand(true);
    EXPECT_TRUE(tree.Children(recentRoot->treeNode).empty());
    delete recentRoot;
}

TEST_F(HostNodesTest, OlderImageFilesAreDeletedWithTheirSegments) {
    const std::string d = root_ + "/c/B";
    for (const char* f : {"IMG.JTI", "IMG.002", "IMG.003", "IMG.JTU", "IMG.005", "OTRA.002"})
        Touch(d + "/" + f);
    // Segments are followed by number from 002 up to the first gap: 002 and 003 are deleted, 004
    // is missing, so 005 stays. The .JTU file beside the image goes as well.
    EXPECT_TRUE(DeleteOldImageFiles("C:\\B\\IMG.JTI"));
    for (const char* f : {"IMG.JTI", "IMG.002", "IMG.003", "IMG.JTU"})
        EXPECT_FALSE(fs::exists(d + "/" + f)) << f;
    EXPECT_TRUE(fs::exists(d + "/IMG.005")); // past the gap
    EXPECT_TRUE(fs::exists(d + "/OTRA.002"));
    // With the image itself gone the call reports false, although IMG.005 is still there.
    EXPECT_FALSE(DeleteOldImageFiles("C:\\B\\IMG.JTI")); // gone already
}

// An extender serving one hidden partition, as the hidden-partition extender names them.
class HiddenDouble final : public FILESYSEXTENDER {
public:
    bool IsMine(char* path, std::uint32_t) override {
        return std::strncmp(path, "\\\\.\\disk", 7) == 0;
    }
    void* QueryInterface(const char*, const char*) override { return nullptr; }
    FILEHANDLE* OpenReadWrite(const char*) override { return nullptr; }
    FILEHANDLE* OpenReadOnly(const char*) override { return nullptr; }
    FILEHANDLE* CreateNew(const char*) override { return nullptr; }
    bool GetFileInfo(const char*, char*, std::uint32_t, std::uint32_t*, FILETIME*,
                     std::uint64_t*) override {
        return false;
    }
    bool GetAttributes(const char*, std::uint32_t*) override { return false; }
    bool SetAttributes(const char*, std::uint32_t) override { return false; }
    bool Rename(const char*, const char*) override { return false; }
    bool Delete(const char*) override { return false; }
    FILEITERATOR* FindFirst(const char*, char*, std::uint32_t, std::uint32_t*, FILETIME*,
                            std::uint64_t*) override {
        ++finds;
        return nullptr;
    }
    bool MakeDirectory(const char*) override { return false; }
    bool RemoveDirectory(const char*) override { return false; }
    bool GetFullPath(const char*, char*, std::uint32_t) override { return false; }
    int GetDriveCount() override { return 1; }
    void GetDriveName(int, char* buffer, std::uint32_t length) override {
        std::snprintf(buffer, length, "\\\\.\\disk2.part1");
    }
    // The label becomes the first part of the drive's caption, "DATOS (disk2.part1)".
    bool GetVolumeLabel(const char*, char* buffer, std::uint32_t length) override {
        std::snprintf(buffer, length, "DATOS");
        return true;
    }
    bool SetVolumeLabel(const char*, const char*) override { return false; }
    bool GetDriveType(const char*, std::uint32_t* type) override {
        *type = 0;
        return true;
    }
    bool GetNetworkName(const char*, char*, std::uint32_t) override { return false; }
    bool GetDriveCapabilities(const char*, std::uint32_t*) override { return false; }
    // Without sizes from the extender, the size columns of this partition's row have nothing to
    // show.
    bool GetFreeSpace(const char*, std::uint64_t*, std::uint64_t*) override { return false; }
    void Flush(const char*) override {}

    int finds = 0;
};

TEST_F(HostNodesTest, HiddenPartitionsUnderTheirRoot) {
    HiddenDouble hidden;
    // The extender is a local object registered by address, so it must be unregistered before the
    // test ends, and after the nodes that use it are deleted.
    fsxRegisterExtender(&hidden);
    auto* root = new KovaRoot(&tree, &list, "Particiones ocultas");
    // The drives are added under this node, so it is set before AddHiddenPartitions runs.
    KovaNodes().hiddenRootNode = root->treeNode;
    EXPECT_EQ(root->imageIndex, 2);
    AddHiddenPartitions();
    // The second call finds the partition already in the tree and must not add it twice.
    AddHiddenPartitions();
    ASSERT_EQ(tree.Children(root->treeNode).size(), 1u);
    auto* drive = dynamic_cast<KovaDrive*>(Child(root, "DATOS (disk2.part1)"));
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->path, "\\\\.\\disk2.part1");
    // The node carries type 1 although the extender reports 0.
    EXPECT_EQ(drive->driveType, 1);
    EXPECT_EQ(drive->imageIndex, 5);
    root->ShowContents(false);
    ASSERT_EQ(list.RowCount(), 1);
    // The type and both size columns stay empty for a hidden partition; only its caption
    // identifies it.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(list.Rows()[0].subItems[i].isEmpty()) << i;
    delete root;
    fsxUnregisterExtender(&hidden);
}

// The path is read back from the text in parentheses: a letter with a colon is taken as it is, any
// other name gets the device prefix. A caption without parentheses leaves the prefix alone, which
// names no drive.
TEST(DrivePathFromCaption, Table) {
    struct Row {
        const char* caption;
        const char* path;
    };
    const Row rows[] = {
        {" (C:)", "C:"},
        {"DATOS (disk2.part1)", "\\\\.\\disk2.part1"},
        {"\\\\srv\\x (N:)", "N:"},
        {"nada", "\\\\.\\"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(DrivePathFromCaption(r.caption), r.path) << r.caption;
}

TEST(AccessInfo, APathThatDoesNotFitListsNothing) {
    ACCESS_INFO info;
    // The two parts are joined: 12 characters of "\\Partition0\\" plus 400 give the 412 checked
    // below.
    EXPECT_TRUE(info.SetPath("\\Partition0\\", std::string(400, 'a')));
    EXPECT_EQ(info.Path().size(), 412u);
    // Here the length would be 12 + 500 = 512, which is refused and not cut short. The earlier
    // path is dropped too, so a failed call cannot leave the old folder in place to be listed.
    EXPECT_FALSE(info.SetPath("\\Partition0\\", std::string(500, 'a')));
    EXPECT_TRUE(info.Path().empty());
}

} // namespace
