// Copying partitions out of images that jtpartimage and legacy_image.py wrote into new images
// and into existing ones: canread.py reads every copy clean, jtpartimage reads back each copied
// partition byte for byte equal to its source and fsck.fat passes on it; failures leave no file
// of a new image (every segment goes) and no half record in an appended one.

#include "explorer/imagecommands/PartitionCopy.h"

#include "explorer/imagecommands/CopyPartitionsRun.h"
#include "explorer/imagecommands/CopyTargetRules.h"
#include "imagestore/ImageStoreExports.h"
#include "imagestore/PartStoreExports.h"
#include "platform/ScriptedHostFs.h"
#include "platform/gui/Prompter.h"
#include "tests/explorer/imageaccess/OlderImages.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using iatest::FilesOf;
using iatest::HostOf;
using iatest::SharedImage;

// canread.py's lines that report a problem.
std::vector<std::string> CanProblems(const std::string& windowsPath) {
    // Runs the checker on the host path and filters its output. An empty result means that no line
    // reported a problem and the exit status was 0.
    std::string out;
    const int rc = jttest::RunCommand("python3 " JT_SOURCE_DIR "/tests/tools/canread.py '" +
                                          HostOf(windowsPath) + "' --lines",
                                      &out);
    std::vector<std::string> problems;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
        if (l.rfind("error", 0) == 0 || l.find(" bad") != std::string::npos)
            problems.push_back(l);
    // A checker that stops without printing a matching line would otherwise look like a good
    // image, so its exit status is listed as a problem too.
    if (rc != 0)
        problems.push_back("exit " + std::to_string(rc));
    return problems;
}

// Extracts one partition to a host file and returns that file's path, so the call can be handed
// straight to a comparison. The old output is removed first; otherwise a read that wrote nothing
// would leave the previous test's bytes to be compared.
std::string ReadPartition(const std::string& image, int index, const std::string& out,
                          const std::string& password = "") {
    fs::remove(out);
    std::vector<std::string> args{"read", image, std::to_string(index), out};
    if (!password.empty()) {
        args.push_back("--password");
        args.push_back(password);
    }
    iatest::PartImage(args);
    return out;
}

// The cmp tool exits with 0 only for identical files. A different length or a missing file
// therefore counts as unequal.
bool Cmp(const std::string& a, const std::string& b) {
    return jtfix::RunTool({"cmp", a, b}).status == 0;
}

// Gives each test an empty folder for its images and a scripted prompter that records the error
// messages. Copy drives the code under test, and ExpectSamePartition judges the result by reading
// both sides back. The two are separate so that a test can inspect codes, prompts and leftover
// files before it looks at the contents.
class PartitionCopyTest : public iatest::ImageAccessTest {
protected:
    void SetUp() override {
        ImageAccessTest::SetUp();
        platform::gui::SetPrompter(&prompter);
        folder = "C:\\x5_" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(HostOf(folder));
        fs::create_directories(HostOf(folder));
        // The work folder is shared by the tests and not emptied; ReadPartition clears the single
        // file it is about to write.
        work = jttest::TempRoot() + "/x5work";
        fs::create_directories(work);
    }
    void TearDown() override {
        platform::gui::SetPrompter(nullptr);
        ImageAccessTest::TearDown();
    }
    // Can return null after recording the failed expectation, so callers check the pointer. They
    // also own the store and have to release it.
    PartStore* OpenSource(const std::string& path) {
        int err = 0;
        PartStore* store = PartStoreOpenReadOnly(path.c_str(), nullptr, &err);
        EXPECT_EQ(err, 0);
        return store;
    }
    // Opens the source, runs one copy and releases the source again. A source that does not open
    // gives result 1, so tests expecting 0 or a specific code fail. With appendTo the run adds to
    // that open store; without it the target pointer starts out null and the run makes a new
    // image.
    CopyRunOutcome Copy(const std::string& source, const std::vector<std::uint32_t>& numbers,
                        CopyRunSettings settings, PartStore* appendTo = nullptr) {
        PartStore* src = OpenSource(source);
        if (src == nullptr)
            return {1, false};
        PartStore* target = appendTo;
        const CopyRunOutcome o = CopyPartitionsRun(target, src, numbers, settings, nullptr);
        // The run takes the target by reference and must leave it null. Only this local copy is
        // cleared: the caller's own pointer keeps its old value and must not be used or released
        // afterwards.
        EXPECT_EQ(target, nullptr);
        src->Release();
        return o;
    }
    // The source partition `index` of `source` and partition `copied` of the copy are equal and
    // the FAT volume read back passes fsck.fat.
    void ExpectSamePartition(const std::string& source, int index, const std::string& copy,
                             int copied, const std::string& password = "") {
        // The source is read without a password; the one passed in belongs to the copy.
        const std::string a = ReadPartition(source, index, work + "/src" + std::to_string(index));
        const std::string b =
            ReadPartition(copy, copied, work + "/dst" + std::to_string(copied), password);
        EXPECT_TRUE(Cmp(a, b)) << copy << " partition " << copied;
        // The read ends at the last used block: the volume gets its full size back for fsck.
        PartStore* store = OpenSource(source);
        ASSERT_NE(store, nullptr);
        ASSERT_EQ(store->SelectPartition(static_cast<std::uint32_t>(index)), 0u);
        // Widening before the multiplication matters for large volumes: 8388608 sectors times 512
        // is 4294967296, one more than 32 bits can hold.
        const std::uint64_t bytes = std::uint64_t{store->GetPartSectorCount()} * 512;
        store->Release();
        // Growing the file fills the missing tail with zeros. This has to follow the comparison,
        // because it changes one of the two files compared.
        if (fs::file_size(b) < bytes)
            fs::resize_file(b, bytes);
        // With -n the checker opens the volume read-only and repairs nothing, so damage stays
        // visible as a failure.
        jtfix::RequireTool({"fsck.fat", "-n", b});
    }

    platform::gui::ScriptedPrompter prompter;
    std::string folder, work;
};

TEST_F(PartitionCopyTest, NewImagesInEveryModeReadBackEqual) {
    const std::string source = SharedImage("stored.jti", {});
    // Each row joins a compression mode, a segment size and a password, so that three copies cover
    // no options, compression with a password of the full 64 characters, and compression with
    // segments and a short password.
    struct Row {
        const char* name;
        std::uint32_t compression;
        std::uint32_t segment;
        std::string password;
    } rows[] = {
        {"plain.jti", 0, 0, ""},
        {"low.jti", 0x02, 0, std::string(64, 'k')},
        {"high.jti", 0x04, 300000, "abcd"},
    };
    for (const Row& r : rows) {
        CopyRunSettings s;
        s.destination = folder + "\\" + r.name;
        s.compression = r.compression;
        s.segmentSize = r.segment;
        s.password = CopyPasswordText(r.password);
        s.description = DescriptionText("uno\ndos");
        // Partitions 0 and 3 become 0 and 1 in the copy, since numbers there follow the order of
        // the list and not the source.
        const CopyRunOutcome o = Copy(source, {0, 3}, s);
        ASSERT_EQ(o.result, 0u) << r.name;
        EXPECT_TRUE(prompter.Prompts().empty());
        EXPECT_TRUE(CanProblems(s.destination).empty()) << r.name;
        ExpectSamePartition(source, 0, s.destination, 0, r.password);
        ExpectSamePartition(source, 3, s.destination, 1, r.password);
    }
    // Shows that the 300000-byte segment size really split the image, and so that the reads above
    // crossed from one file to the next.
    EXPECT_TRUE(fs::exists(HostOf(folder) + "/high.002"));
}

// A password longer than the store keeps opens with its first 64 characters, the ones the
// explorer's password check passes on.
TEST_F(PartitionCopyTest, LongPasswordOpensWithWhatTheCheckPasses) {
    CopyRunSettings s;
    s.destination = folder + "\\long.jti";
    // The text has 60 letters and 10 digits. The first 64 characters end in 0123, so the last six
    // digits play no part and the shortened text has to open the image.
    const std::string typed = std::string(60, 'p') + "0123456789";
    s.password = CopyPasswordText(typed);
    ASSERT_EQ(Copy(SharedImage("stored.jti", {}), {0}, s).result, 0u);
    ExpectSamePartition(SharedImage("stored.jti", {}), 0, s.destination, 0, typed.substr(0, 64));
}

TEST_F(PartitionCopyTest, OlderFormatSourceCopiesAndAppends) {
    const std::string older = iatest::OlderImage("older_copy.jti", 0);
    CopyRunSettings s;
    s.destination = folder + "\\nueva.jti";
    ASSERT_EQ(Copy(older, {0}, s).result, 0u);
    int err = 0;
    // Appending takes two things together: a store opened for writing on the existing image, and
    // append set in the settings. Copy hands the store over to the run, which is why it is not
    // released here.
    PartStore* target = PartStoreOpenWriteOnly(s.destination.c_str(), 0, 0, nullptr, &err);
    ASSERT_EQ(err, 0);
    s.append = true;
    ASSERT_EQ(Copy(older, {1}, s, target).result, 0u);
    EXPECT_TRUE(CanProblems(s.destination).empty());
    ExpectSamePartition(older, 0, s.destination, 0);
    ExpectSamePartition(older, 1, s.destination, 1);
}

// The second partition's bitmap has one used bit fewer than its record counts.
TEST_F(PartitionCopyTest, FailedSecondPartitionLeavesNoNewImageAndNoHalfRecord) {
    const std::string bad =
        iatest::OlderImage("older_badmap.jti", 0, "", ", \"clear_bitmap_bit\": true");
    CopyRunSettings s;
    s.destination = folder + "\\rota.jti";
    // A small segment size gives the failing copy the chance to spread over several files, so the
    // empty folder expected below covers the segments as well as the first file.
    s.segmentSize = 100000;
    const CopyRunOutcome o = Copy(bad, {0, 1}, s);
    // Partition 0 copies and partition 1 fails, so the code of the second decides the whole run.
    // One message is shown for it, not one per partition.
    EXPECT_EQ(o.result, 1802u);
    EXPECT_FALSE(o.keepOpen);
    ASSERT_EQ(prompter.Prompts().size(), 1u);
    EXPECT_EQ(prompter.Prompts()[0].text, "Error 1802: No se pudo copiar la partici\xf3n.");
    EXPECT_EQ(prompter.Prompts()[0].caption, "Error de copia de partici\xf3n");
    EXPECT_TRUE(FilesOf(HostOf(folder)).empty());

    // Appended: the first partition stays, the failed one leaves nothing.
    CopyRunSettings n;
    n.destination = folder + "\\base.jti";
    ASSERT_EQ(Copy(SharedImage("stored.jti", {}), {0}, n).result, 0u);
    int err = 0;
    PartStore* target = PartStoreOpenWriteOnly(n.destination.c_str(), 0, 0, nullptr, &err);
    ASSERT_EQ(err, 0);
    n.append = true;
    EXPECT_EQ(Copy(bad, {0, 1}, n, target).result, 1802u);
    PartStore* check = OpenSource(n.destination);
    ASSERT_NE(check, nullptr);
    // One partition was there and one of the two appended succeeded, which makes 2. A half-written
    // record would make it 3 or upset the checker.
    EXPECT_EQ(check->GetPartitionCount(), 2u);
    check->Release();
    EXPECT_TRUE(CanProblems(n.destination).empty());
    ExpectSamePartition(SharedImage("stored.jti", {}), 0, n.destination, 0);
    ExpectSamePartition(bad, 0, n.destination, 1);
}

// A record without used blocks copies with an empty data stream.
TEST_F(PartitionCopyTest, PartitionWithoutUsedBlocksCopies) {
    const std::string empty = folder + "\\vacia.jti";
    int err = 0;
    // Builds the image by hand through the store. The order is add the record, set its fields,
    // write the bitmap stream, write the data stream and commit; each stream is closed before the
    // next one is created.
    PartStore* store = PartStoreCreateNew(empty.c_str(), u"", 0, 0, 0, nullptr, &err);
    ASSERT_EQ(err, 0);
    std::uint32_t index = 0;
    ASSERT_EQ(store->AddPartition(&index), 0u);
    store->SetPartBytesPerSector(512);
    // The figures must agree with each other: 800 sectors at 4 per block are 200 blocks, and one
    // bit per block makes the 25 bytes of bitmap written below.
    store->SetPartSectorCount(800);
    store->SetPartSectorsPerBlock(4);
    store->SetPartBlockCount(200);
    store->SetPartUsedBlocks(0);
    store->SetPartType(0x06);
    store->SetPartName("VACIA");
    ASSERT_EQ(store->CreateUbmap(), 0u);
    const std::vector<std::uint8_t> zeros(25, 0);
    ASSERT_EQ(store->WriteStream(zeros.data(), 25), 0u);
    store->CloseStream();
    // The data stream is created and closed without a write, so the record has a stream of length
    // 0 and not a missing one.
    ASSERT_EQ(store->CreateUdata(), 0u);
    store->CloseStream();
    store->CommitPartition();
    // The result of Close is checked before the release, so that an error while finishing the file
    // shows up here and not later in the copy.
    ASSERT_EQ(store->Close(), 0u);
    store->Release();

    CopyRunSettings s;
    s.destination = folder + "\\copia.jti";
    ASSERT_EQ(Copy(empty, {0}, s).result, 0u);
    PartStore* copy = OpenSource(s.destination);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->SelectPartition(0), 0u);
    EXPECT_EQ(copy->GetPartBlockCount(), 200u);
    EXPECT_EQ(copy->GetPartUsedBlocks(), 0u);
    char name[64] = {};
    copy->GetPartName(name, sizeof name);
    EXPECT_STREQ(name, "VACIA");
    // Starts at 1 so that the 0 expected below can only come from OpenUdata writing it.
    std::uint64_t size = 1;
    EXPECT_EQ(copy->OpenUdata(&size), 0u);
    EXPECT_EQ(size, 0u);
    copy->CloseStream();
    copy->Release();
    EXPECT_TRUE(CanProblems(s.destination).empty());
}

// A folder in the way: the new image cannot be made.
TEST_F(PartitionCopyTest, UncreatableImageIsReported) {
    // The name archivo belongs to a plain file, so a destination that needs it as a folder cannot
    // be created.
    iatest::WriteHostFile(HostOf(folder) + "/archivo", "x");
    CopyRunSettings s;
    s.destination = folder + "\\archivo\\a.jti";
    const CopyRunOutcome o = Copy(SharedImage("stored.jti", {}), {0}, s);
    EXPECT_NE(o.result, 0u);
    ASSERT_EQ(prompter.Prompts().size(), 1u);
    EXPECT_EQ(prompter.Prompts()[0].text,
              "No se pudo crear la imagen de destino " + s.destination + ".");
    // Cleaning up after the failure must not touch the file that blocked the path.
    EXPECT_EQ(FilesOf(HostOf(folder)), std::vector<std::string>{"archivo"});
}

// The target's medium fills up during the second of two partitions: the new image goes whole,
// every segment with it, after the full medium's message, and the files beside it stay; an
// image appended to on a full medium is left as it was before the append.
TEST_F(PartitionCopyTest, FullMediumLeavesNoNewImageAndNoHalfRecord) {
    const std::string source = SharedImage("stored.jti", {});
    CopyRunSettings one;
    one.destination = folder + "\\uno.jti";
    ASSERT_EQ(Copy(source, {0}, one).result, 0u);
    // A copy of partition 0 alone measures how much room the first partition takes. The limit
    // below adds 65536 bytes: with a copy of 1000000 bytes the medium is full at 1065536, after
    // the first partition and within the second.
    const std::uint64_t firstBytes = fs::file_size(HostOf(one.destination));
    iatest::WriteHostFile(HostOf(folder) + "/notas.txt", "antes");
    {
        // The scripted file system lives only in this block, so the checks after it see the disk
        // without a write limit.
        platform::ScriptedHostFs host;
        platform::ScopedHostFs scoped(host);
        host.LimitWrites('C', firstBytes + 65536);
        CopyRunSettings s;
        s.destination = folder + "\\llena.jti";
        s.segmentSize = 300000;
        const CopyRunOutcome o = Copy(source, {0, 3}, s);
        EXPECT_EQ(o.result, 1817u);
        EXPECT_FALSE(o.keepOpen);
    }
    ASSERT_EQ(prompter.Prompts().size(), 1u);
    EXPECT_EQ(prompter.Prompts()[0].text, "Error 1817.\nEl medio est\xe1 lleno.");
    EXPECT_EQ(prompter.Prompts()[0].caption, "Error de copia de partici\xf3n");
    // The extra parentheses keep the comma inside the braces from being taken as a separator
    // between macro arguments.
    EXPECT_EQ(FilesOf(HostOf(folder)), (std::vector<std::string>{"notas.txt", "uno.jti"}));

    // Taken before the append, so that a single leftover byte would show in the size comparison.
    const std::uint64_t before = fs::file_size(HostOf(one.destination));
    {
        platform::ScriptedHostFs host;
        platform::ScopedHostFs scoped(host);
        // A new scripted host with its own limit: the existing image opens under it, and the
        // 300000 bytes run out while partition 3 is written.
        host.LimitWrites('C', 300000);
        int err = 0;
        PartStore* target = PartStoreOpenWriteOnly(one.destination.c_str(), 0, 0, nullptr, &err);
        ASSERT_EQ(err, 0);
        // The flag stays set in these settings, and the last append of the test relies on it.
        one.append = true;
        EXPECT_EQ(Copy(source, {3}, one, target).result, 1817u);
    }
    // The image is as it was before the append, and takes the next one.
    EXPECT_EQ(fs::file_size(HostOf(one.destination)), before);
    EXPECT_EQ(FilesOf(HostOf(folder)), (std::vector<std::string>{"notas.txt", "uno.jti"}));
    EXPECT_TRUE(CanProblems(one.destination).empty());
    PartStore* check = OpenSource(one.destination);
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->GetPartitionCount(), 1u);
    check->Release();
    ExpectSamePartition(source, 0, one.destination, 0);
    int err = 0;
    // The same append is made again without a limit. It proves that the failed attempt left the
    // image in a state that still accepts partitions, which the unchanged size alone would not
    // show.
    PartStore* target = PartStoreOpenWriteOnly(one.destination.c_str(), 0, 0, nullptr, &err);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(Copy(source, {3}, one, target).result, 0u);
    EXPECT_TRUE(CanProblems(one.destination).empty());
    ExpectSamePartition(source, 0, one.destination, 0);
    ExpectSamePartition(source, 3, one.destination, 1);
}

} // namespace
