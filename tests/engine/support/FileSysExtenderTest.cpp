/*
 * Exercises the fsx calls, which turn a path into canonical form, offer it to the registered
 * extenders and fall back on the default extender when none claims it. RecordingExtender stands in
 * for a foreign file system and shows what it was offered, while Registered keeps it in the chain
 * for one scope. The later tests go through the default extender to host folders that Drives maps
 * to drive letters. Where a drive has to be write-protected or empty, a scripted host is put in
 * front. The default extender remembers its list of drives, so a test that changes the profile
 * midway must call ForgetDrives before it counts them again.
 */
#include "engine/support/FileSysExtender.h"

#include "engine/support/DefaultFileSysExtender.h"
#include "platform/HostFs.h"
#include "platform/ScriptedHostFs.h"
#include "tests/engine/support/TestDrives.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using testdrives::Drives;
using testdrives::WriteHostFile;
namespace fs = std::filesystem;

// Claims the paths that start with its prefix and remembers what it was offered.
class RecordingExtender : public FILESYSEXTENDER {
public:
    explicit RecordingExtender(std::string prefix) : prefix_(std::move(prefix)) {}
    // Holds refused paths too, so an empty list proves that the extender was not asked at all.
    std::vector<std::string> seen;

    bool IsMine(char* path, std::uint32_t) override {
        seen.push_back(path);
        // With an empty prefix strncmp compares nothing and returns 0, so such an extender claims
        // every path it is offered.
        return std::strncmp(path, prefix_.c_str(), prefix_.size()) == 0;
    }
    // Answers with its own address, which lets a test tell which of several extenders was chosen.
    void* QueryInterface(const char*, const char*) override { return this; }
    FILEHANDLE* OpenReadWrite(const char*) override { return nullptr; }
    FILEHANDLE* OpenReadOnly(const char*) override { return nullptr; }
    FILEHANDLE* CreateNew(const char*) override { return nullptr; }
    bool GetFileInfo(const char*, char*, std::uint32_t, std::uint32_t*, FILETIME*,
                     std::uint64_t*) override {
        return false;
    }
    bool GetAttributes(const char*, std::uint32_t* a) override {
        // The caller may pass null when it only wants to know whether the path exists. The fixed
        // value 0x20 lets a test recognise that the answer came from here.
        if (a)
            *a = 0x20;
        return true;
    }
    bool SetAttributes(const char*, std::uint32_t) override { return false; }
    bool Rename(const char*, const char*) override { return false; }
    bool Delete(const char*) override { return false; }
    FILEITERATOR* FindFirst(const char*, char*, std::uint32_t, std::uint32_t*, FILETIME*,
                            std::uint64_t*) override {
        return nullptr;
    }
    bool MakeDirectory(const char*) override { return false; }
    bool RemoveDirectory(const char*) override { return false; }
    bool GetFullPath(const char*, char*, std::uint32_t) override { return false; }
    int GetDriveCount() override { return 0; }
    void GetDriveName(int, char*, std::uint32_t) override {}
    bool GetVolumeLabel(const char*, char*, std::uint32_t) override { return false; }
    bool SetVolumeLabel(const char*, const char*) override { return false; }
    bool GetDriveType(const char*, std::uint32_t*) override { return false; }
    bool GetNetworkName(const char*, char*, std::uint32_t) override { return false; }
    bool GetDriveCapabilities(const char*, std::uint32_t*) override { return false; }
    bool GetFreeSpace(const char*, std::uint64_t*, std::uint64_t*) override { return false; }
    void Flush(const char*) override {}

private:
    std::string prefix_;
};

// Registers for one test only.
struct Registered {
    // Only a reference is kept, so the extender has to be declared before this guard and outlive
    // it.
    FILESYSEXTENDER& e;
    explicit Registered(FILESYSEXTENDER& ext) : e(ext) { fsxRegisterExtender(&e); }
    // Takes the extender out of the chain even when an ASSERT leaves the test early; otherwise the
    // chain would keep pointing at a destroyed local object.
    ~Registered() { fsxUnregisterExtender(&e); }
};

TEST(FileSysExtender, PathsReachExtendersCanonicalAndDeviceFormsRewritten) {
    Drives drives;
    RecordingExtender all("");
    Registered r(all);
    // Each row gives a path and the text the extender must be offered. \\.\D:\dir\..\x loses its
    // device prefix and the cancelled folder and arrives as D:\x. A bare \\.\C: gains the root
    // backslash, and \\.\c: keeps its small letter although c:/a//b/./c has its letter raised.
    struct Case {
        const char* given;
        const char* seen;
    } cases[] = {
        {"\\\\.\\C:", "C:\\"},          {"//./C:/", "C:\\"},
        {"\\\\.\\c:", "c:\\"},          {"\\\\.\\D:\\dir\\..\\x", "D:\\x"},
        {"c:/a//b/./c", "C:\\a\\b\\c"}, {"\\\\srv\\share\\x", "\\\\srv\\share\\x"},
    };
    for (const Case& c : cases) {
        all.seen.clear();
        char buffer[300];
        // Passed by address: on success the call redirects this pointer to the rewritten text in
        // buffer, so buffer must live as long as path is used.
        const char* path = c.given;
        EXPECT_EQ(fsxFindExtender(&path, buffer, sizeof buffer), &all) << c.given;
        EXPECT_EQ(path, buffer);
        EXPECT_STREQ(path, c.seen) << c.given;
        // One lookup may offer the path only once, and in its rewritten form.
        ASSERT_EQ(all.seen.size(), 1u);
        EXPECT_EQ(all.seen[0], c.seen);
    }
    // The virtual root does not canonicalise: the default extender gets it as it is.
    all.seen.clear();
    char buffer[300];
    const char* root = "\\\\.";
    EXPECT_EQ(fsxFindExtender(&root, buffer, sizeof buffer), fsxDefaultExtender());
    EXPECT_STREQ(root, "\\\\.");
    EXPECT_TRUE(all.seen.empty());
    const char* longPath = "C:\\0123456789";
    // Five bytes cannot hold the path, so the lookup falls back on the default extender, though
    // the registered one claims everything, and leaves the pointer on the original text.
    EXPECT_EQ(fsxFindExtender(&longPath, buffer, 5), fsxDefaultExtender());
    EXPECT_STREQ(longPath, "C:\\0123456789");
}

TEST(FileSysExtender, ChainOrderAndMaintenance) {
    Drives drives;
    // Both claim the same prefix, so only their order in the chain decides which one answers.
    RecordingExtender first("\\\\srv"), second("\\\\srv");
    {
        Registered a(first), b(second);
        fsxRegisterExtender(&first); // twice: must not loop the chain
        std::uint32_t attributes = 0;
        ASSERT_TRUE(fsxGetAttributes("\\\\srv\\share\\f", &attributes));
        // 0x20 is the value RecordingExtender reports, so the call was served by the chain.
        EXPECT_EQ(attributes, 0x20u);
        // The prefix is written with backslashes; the match works because the path is made
        // canonical before it is offered.
        EXPECT_EQ(fsxQueryInterface("//srv/share", "MTMEDIA"), &first) << "registered first";
        // The search ends at the first extender that claims the path, so the second was not even
        // asked.
        EXPECT_TRUE(second.seen.empty());
        // The guard a unregisters this extender again when the scope ends, so removing one that is
        // no longer in the chain has to be harmless.
        fsxUnregisterExtender(&first);
        EXPECT_EQ(fsxQueryInterface("//srv/share", "MTMEDIA"), &second);
        EXPECT_EQ(fsxQueryInterface("C:\\", "CDTMEDIA"), nullptr) << "the default answers null";
    }
    // No link to the two local extenders may be left behind, since they are destroyed when the
    // test ends.
    EXPECT_EQ(fsxDefaultExtender()->next, nullptr);
    EXPECT_FALSE(fsxExists("\\\\srv\\share\\f")) << "nobody claims it now";
}

TEST(FileSysExtender, HandlesCountReferencesAndServeTheHostFile) {
    Drives drives;
    // Sub\.. cancels out, so the file is created as C:\new.bin in the root of the drive.
    FILEHANDLE* h = fsxCreateNew("C:\\Sub\\..\\new.bin");
    ASSERT_TRUE(h);
    // Names the same file once slashes and letter case are evened out, and creating must not
    // replace a file that exists.
    EXPECT_EQ(fsxCreateNew("c:/NEW.BIN"), nullptr);
    EXPECT_EQ(h->QueryInterface("PREREAD"), nullptr);
    std::uint32_t done = 0;
    ASSERT_TRUE(h->Write("0123456789", 10, &done));
    EXPECT_TRUE(h->Seek(2, 0));
    // Zero-filled and one byte larger than the read, so the three characters end up terminated.
    char buf[4] = {};
    ASSERT_TRUE(h->Read(buf, 3, &done));
    EXPECT_STREQ(buf, "234");
    // The seek went to 2 and the read took 3 bytes, which puts the position at 5.
    EXPECT_EQ(h->Tell(), 5u);
    EXPECT_TRUE(h->SetSize(4, 0));
    EXPECT_EQ(h->GetSize(), 4u);
    FILETIME t = osMakeFileTime(1999, 12, 31, 23, 59, 58, 0);
    EXPECT_TRUE(h->SetTime(t));
    EXPECT_EQ(FileTimeToU64(h->GetTime()), FileTimeToU64(t));
    // Attributes through the open host file, read-only included, as by path.
    EXPECT_TRUE(h->SetAttributes(0x23));
    std::uint32_t through = 0;
    EXPECT_TRUE(fsxGetAttributes("C:\\new.bin", &through));
    EXPECT_EQ(through, 0x23u);
    // The read-only bit has to go again, or the file could not be reopened for writing further
    // down.
    EXPECT_TRUE(h->SetAttributes(0x20));
    EXPECT_TRUE(fsxGetAttributes("C:\\new.bin", &through));
    EXPECT_EQ(through, 0x20u);
    // AddRef hands back the same handle and raises the count to two, so the first Release below
    // must leave the file open.
    EXPECT_EQ(h->AddRef(), h);
    h->Release();
    EXPECT_EQ(h->GetSize(), 4u) << "still open after one of two releases";
    // The last reference goes here, and h must not be used afterwards.
    h->Release();
    // The host handle is closed now: the file can be opened for writing again.
    FILEHANDLE* again = fsxOpenReadWrite("C:\\new.bin");
    ASSERT_TRUE(again);
    again->Release();
    FILEHANDLE* ro = fsxOpenReadOnly("\\\\.\\C:\\NEW.BIN");
    ASSERT_TRUE(ro);
    EXPECT_FALSE(ro->Write("x", 1, &done));
    EXPECT_FALSE(ro->SetAttributes(0x21)) << "a handle that may not write";
    ro->Release();
    EXPECT_EQ(fsxOpenReadOnly("C:\\none"), nullptr);

    char name[64];
    std::uint32_t a = 0;
    std::uint64_t size = 0;
    ASSERT_TRUE(fsxGetFileInfo("C:\\NEW.BIN", name, sizeof name, &a, &t, &size));
    // The path was given in capitals, but the name comes back as the folder entry spells it.
    EXPECT_STREQ(name, "new.bin");
    EXPECT_EQ(size, 4u);
    EXPECT_TRUE(fsxSetAttributes("C:\\new.bin", 0x01));
    EXPECT_TRUE(fsxGetAttributes("C:\\new.bin", &a));
    EXPECT_EQ(a, 0x01u);
    EXPECT_FALSE(fsxDelete("C:\\new.bin")) << "read-only";
    // Clears read-only, which the rename and the delete that follow depend on.
    EXPECT_TRUE(fsxSetAttributes("C:\\new.bin", 0));
    EXPECT_TRUE(fsxMakeDirectory("C:\\d"));
    EXPECT_TRUE(fsxRename("C:\\new.bin", "C:\\d\\moved.bin"));
    EXPECT_TRUE(fs::exists(drives.c + "/d/moved.bin"));
    // The folder still holds moved.bin, and a folder that is not empty is refused.
    EXPECT_FALSE(fsxRemoveDirectory("C:\\d"));
    EXPECT_TRUE(fsxDelete("C:\\d\\moved.bin"));
    EXPECT_TRUE(fsxRemoveDirectory("C:\\d\\"));
    EXPECT_FALSE(fsxExists("C:\\d"));
}

TEST(FileSysExtender, FolderListingThroughAnIterator) {
    Drives drives;
    WriteHostFile(drives.c + "/one", "1");
    fs::create_directories(drives.c + "/two");
    char name[64];
    std::uint32_t a = 0;
    std::vector<std::string> names;
    // The first entry is delivered by fsxFindFirst itself, so the loop has to store a name before
    // it calls Next.
    FILEITERATOR* it = fsxFindFirst("C:\\", name, sizeof name, &a, nullptr, nullptr);
    ASSERT_TRUE(it);
    do
        names.push_back(name);
    while (it->Next(name, sizeof name, &a, nullptr, nullptr));
    EXPECT_EQ(it->AddRef(), it);
    it->Release();
    // AddRef made it two references, so it takes this second Release to end the listing.
    it->Release();
    // The host lists entries in no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
    // An empty folder gives no iterator at all, so callers must be ready for null on a folder that
    // exists.
    EXPECT_EQ(fsxFindFirst("D:\\", name, sizeof name, &a, nullptr, nullptr), nullptr) << "empty";
}

TEST(FileSysExtender, VirtualRootListsTheDrivesOnce) {
    // A and Z come on top of the C and D that Drives sets up, so four drives are expected.
    Drives drives("[drive A]\ntype = removable\n[drive Z]\nfolder = /\n");
    char name[8];
    std::uint32_t a = 0;
    FILETIME t{};
    // Starts at 1 so that the 0 expected below must have been written by the call.
    std::uint64_t size = 1;
    std::vector<std::string> names;
    FILEITERATOR* it = fsxFindFirst("\\\\.", name, sizeof name, &a, &t, &size);
    ASSERT_TRUE(it);
    do {
        names.push_back(name);
        EXPECT_EQ(a, 0x10u);
        // Drives carry no time of their own, so each is listed with the fixed date of 1 January
        // 1980.
        EXPECT_EQ(FileTimeToU64(t), FileTimeToU64(osMakeFileTime(1980, 1, 1, 0, 0, 0, 0)));
        EXPECT_EQ(size, 0u);
    } while (it->Next(name, sizeof name, &a, &t, &size));
    it->Release();
    // Compared without sorting: the drives must come in letter order, each one once.
    EXPECT_EQ(names, (std::vector<std::string>{"A:", "C:", "D:", "Z:"}));
    EXPECT_EQ(fsxGetDriveCount(), 4);
    ASSERT_TRUE(fsxGetDriveName(3, name, sizeof name));
    EXPECT_STREQ(name, "Z:");
    // Two bytes hold one character and the terminator. The name is cut to A, and the call still
    // succeeds.
    ASSERT_TRUE(fsxGetDriveName(0, name, 2));
    EXPECT_STREQ(name, "A");
    // Indexes count from zero, so with four drives 3 is the last valid one.
    EXPECT_FALSE(fsxGetDriveName(4, name, sizeof name));
    EXPECT_FALSE(fsxGetDriveName(-1, name, sizeof name));

    // The virtual root as a path of its own.
    ASSERT_TRUE(fsxGetAttributes("\\\\.", &a));
    EXPECT_EQ(a, 0x10u);
    ASSERT_TRUE(fsxGetFileInfo("\\\\.", name, sizeof name, &a, &t, &size));
    EXPECT_STREQ(name, "\\\\.");
    char full[8];
    ASSERT_TRUE(fsxGetFullPath("\\\\.", full, sizeof full));
    EXPECT_STREQ(full, "\\\\.");
    // For the virtual root, a null buffer of size 0 merely asks whether the path is valid.
    EXPECT_TRUE(fsxGetFullPath("\\\\.", nullptr, 0));

    // Probed once: a drive added later stays unknown until the program restarts.
    jttest::UseMachineProfile("[drive C]\nfolder = " + drives.c + "\n[drive D]\nfolder = " +
                              drives.d + "\n[drive Q]\nfolder = " + drives.d + "\n");
    // The new profile has C, D and Q, yet the remembered list of A, C, D and Z still answers with
    // 4.
    EXPECT_EQ(fsxGetDriveCount(), 4);
    // Drops the remembered list, so the next count probes again and finds the three drives of the
    // new profile.
    fsxDefault().ForgetDrives();
    EXPECT_EQ(fsxGetDriveCount(), 3);

    jttest::UseMachineProfile("[machine]\nadmin = yes\n");
    fsxDefault().ForgetDrives();
    EXPECT_EQ(fsxFindFirst("\\\\.", name, sizeof name, &a, &t, &size), nullptr) << "no drive";
}

TEST(FileSysExtender, CapabilityProbe) {
    // The profile is set twice because the host folders that the second one names exist only once
    // Drives has been built.
    Drives drives("[drive A]\ntype = removable\n[drive E]\ntype = cdrom\n"
                  "[drive N]\ntype = network\nnetwork = \\\\srv\\share\n");
    // The drives' folders: A:, E: and N: share D:'s folder for the test.
    jttest::UseMachineProfile("[drive C]\nfolder = " + drives.c + "\n[drive A]\nfolder = " +
                              drives.d + "\ntype = removable\n[drive E]\nfolder = " + drives.d +
                              "\ntype = cdrom\n[drive N]\nfolder = " + drives.d +
                              "\ntype = network\nnetwork = \\\\srv\\share\n");
    platform::ScriptedHostFs script;
    platform::ScopedHostFs use(script);
    // Starts at a value that none of the checks expects, so a call that succeeds without storing a
    // result is noticed.
    std::uint32_t caps = 99;

    ASSERT_TRUE(fsxGetDriveCapabilities("A:\\", &caps));
    EXPECT_EQ(caps, 0x07u) << "writable floppy";
    EXPECT_TRUE(fs::is_empty(drives.d)) << "the probe file is gone";

    script.SetWriteProtected('A');
    ASSERT_TRUE(fsxGetDriveCapabilities("A:", &caps));
    // Compared with 0x07, bit 0x04 is gone and 0x10 has come. Bit 0x04 is also missing from the
    // disc drive's 0x0B below.
    EXPECT_EQ(caps, 0x13u) << "write-protected floppy";
    script.SetWriteProtected('A', false);

    script.SetDriveEmpty('A');
    ASSERT_TRUE(fsxGetDriveCapabilities("A:\\", &caps));
    // A drive without a medium is still a known drive: the call succeeds and reports no
    // capabilities.
    EXPECT_EQ(caps, 0u) << "no medium";
    script.SetDriveEmpty('A', false);

    // Probe names in use are passed over.
    WriteHostFile(drives.d + "/$@JT1.TMP", "");
    // Forgets the earlier probes, so that the count below covers this one alone.
    script.ClearCalls();
    ASSERT_TRUE(fsxGetDriveCapabilities("A:\\", &caps));
    EXPECT_EQ(caps, 0x07u);
    // One attempt only: the name already in use is noticed beforehand, without trying to create
    // it, and $@JT2.TMP is taken instead.
    EXPECT_EQ(script.CountCalls("CreateFile"), 1u);
    EXPECT_NE(std::find(script.Calls().begin(), script.Calls().end(), "CreateFile A:\\$@JT2.TMP"),
              script.Calls().end());
    // The probe deletes only the file it made itself; one that was there before must survive.
    EXPECT_TRUE(fs::exists(drives.d + "/$@JT1.TMP"));
    fs::remove(drives.d + "/$@JT1.TMP");

    ASSERT_TRUE(fsxGetDriveCapabilities("E:\\", &caps));
    EXPECT_EQ(caps, 0x0Bu) << "CD-ROM with a disc";
    script.SetDriveEmpty('E');
    ASSERT_TRUE(fsxGetDriveCapabilities("E:\\", &caps));
    EXPECT_EQ(caps, 0u);

    script.ClearCalls();
    ASSERT_TRUE(fsxGetDriveCapabilities("C:\\", &caps));
    EXPECT_EQ(caps, 0x07u) << "fixed disk";
    // A fixed disk is judged by its type alone. rfind from position 0 tests whether the call
    // starts with GetDriveType, so any file access would show up here.
    for (const auto& call : script.Calls())
        EXPECT_EQ(call.rfind("GetDriveType", 0), 0u) << "touched the disk: " << call;
    ASSERT_TRUE(fsxGetDriveCapabilities("N:\\", &caps));
    EXPECT_EQ(caps, 0x07u) << "network drive";

    ASSERT_TRUE(fsxGetDriveCapabilities("\\\\srv\\share", &caps));
    EXPECT_EQ(caps, 0x07u) << "a path that exists counts as remote";
    // No drive is connected to this share, so the path does not exist and the call fails.
    EXPECT_FALSE(fsxGetDriveCapabilities("\\\\srv\\other", &caps));
    EXPECT_FALSE(fsxGetDriveCapabilities("Q:\\", &caps));
}

TEST(FileSysExtender, VolumeCalls) {
    // Drive E has no folder here, which makes it a drive without a disc; the later profile
    // supplies one.
    Drives drives("[drive N]\ntype = network\nnetwork = \\\\srv\\share\n"
                  "[drive E]\ntype = cdrom\nlabel = DISC\n");
    char text[64];
    std::uint32_t type = 0;
    ASSERT_TRUE(fsxGetDriveType("E:\\x", &type));
    EXPECT_EQ(type, 13u);
    EXPECT_FALSE(fsxGetDriveType("\\\\srv\\share", &type)) << "not a drive path";
    ASSERT_TRUE(fsxGetNetworkName("N:", text, sizeof text));
    EXPECT_STREQ(text, "\\\\srv\\share");
    ASSERT_TRUE(fsxGetVolumeLabel("C:\\", text, sizeof text));
    EXPECT_STREQ(text, "");
    ASSERT_TRUE(fsxSetVolumeLabel("C:", "BACKUP"));
    ASSERT_TRUE(fsxGetVolumeLabel("c:\\", text, sizeof text));
    EXPECT_STREQ(text, "BACKUP");
    // BACKUP needs seven bytes with its terminator. A label that does not fit is an error, whereas
    // a drive name is cut.
    EXPECT_FALSE(fsxGetVolumeLabel("c:\\", text, 3)) << "does not fit";
    EXPECT_FALSE(fsxSetVolumeLabel("C:", "BAD*NAME"));
    ASSERT_TRUE(fsxSetVolumeLabel("C:", nullptr));
    ASSERT_TRUE(fsxGetVolumeLabel("C:", text, sizeof text));
    EXPECT_STREQ(text, "") << "a null label clears it";
    EXPECT_FALSE(fsxGetVolumeLabel("E:", text, sizeof text)) << "no disc in the drive";
    // Gives drive E a folder, which puts the disc in: the same label call that failed just before
    // now succeeds.
    jttest::UseMachineProfile("[drive C]\nfolder = " + drives.c + "\n[drive E]\nfolder = " +
                              drives.d + "\ntype = cdrom\nlabel = DISC\n");
    ASSERT_TRUE(fsxGetVolumeLabel("E:", text, sizeof text));
    EXPECT_STREQ(text, "DISC");
    EXPECT_FALSE(fsxSetVolumeLabel("E:", "NEW")) << "read-only medium";
    std::uint64_t total = 0, free = 0;
    ASSERT_TRUE(fsxGetFreeSpace("C:\\", &total, &free));
    // Only checked to be above zero, since the real figure depends on the machine that runs the
    // test.
    EXPECT_GT(total, 0u);
    fsxFlush("C:\\");
}

} // namespace
