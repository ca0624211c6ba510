// Open FAT files over volumes made by mkfs.fat with files put by mtools: reads equal the source,
// writes and size changes leave fsck.fat clean with mtools reading the same bytes, and damaged
// chains give error codes.

#include "engine/fs/fat/FatDirBlocks.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/fs/fat/FatShortName.h"
#include "tests/engine/fs/fat/fileio/FatFileIoFixture.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using FatFileIo = fileiotest::FatOpenVolume;
using fileiotest::Pattern;

TEST_F(FatFileIo, ReadsBackWhatMtoolsPut) {
    for (int bits : {12, 16, 32}) {
        SCOPED_TRACE(bits);
        // Sizes around sector and cluster edges; a fragmented file: F2's hole is reused when
        // BIG is put after F2 is gone, so BIG runs through the hole and past F3.
        Make(bits, {});
        const std::uint32_t c = bpb_.GetBytesPerCluster();
        jtfix::FileSet files = {{"E0", ""},
                                {"E1", Pattern(1, 1)},
                                {"E511", Pattern(511, 2)},
                                {"E513", Pattern(513, 3)},
                                {"CM1", Pattern(c - 1, 4)},
                                {"C1", Pattern(c, 5)},
                                {"CP1", Pattern(c + 1, 6)},
                                {"C5", Pattern(5 * c + 77, 7)},
                                {"F1", Pattern(c, 8)},
                                {"F2", Pattern(2 * c, 9)},
                                {"F3", Pattern(c, 10)}};
        jtfix::PutFatFiles(where_, files);
        jtfix::RequireTool({"mdel", "-i", jtfix::MtoolsImage(where_), "::F2"},
                           jtfix::MtoolsOptions());
        if (bits == 32) {
            // Without FSInfo's next-free hint mtools looks from the start and finds the hole.
            auto info = fattest::ReadSectors(where_, bpb_.GetFsInfoSector(), 1);
            fat::Put32(info.data() + 492, 0xFFFFFFFFu);
            fattest::WriteSectors(where_, bpb_.GetFsInfoSector(), info);
        }
        const std::string big = Pattern(6 * c + 300, 11);
        jtfix::PutFatFiles(where_, {{"BIG", big}});
        files.push_back({"BIG", big});
        Open();
        for (const auto& spec : files) {
            if (spec.path == "F2") {
                continue;
            }
            SCOPED_TRACE(spec.path);
            auto f = OpenRoot(spec.path.c_str());
            ASSERT_NE(f, nullptr);
            EXPECT_TRUE(f->IsFile());
            ASSERT_EQ(f->GetSize(), spec.contents.size());
            for (std::uint32_t chunk : {1000u, 512u, c}) {
                EXPECT_TRUE(ReadAll(f.get(), chunk) == spec.contents) << chunk;
            }
        }
        auto big2 = OpenRoot("BIG");
        ASSERT_EQ(big2->Read(nullptr, 0), 4u);
        std::string whole(big.size(), '\0');
        ASSERT_EQ(big2->Read(whole.data(), static_cast<std::uint32_t>(whole.size())), 0u);
        EXPECT_TRUE(whole == big);
        ASSERT_NE(big2->pRunList, nullptr);
        EXPECT_GE(big2->pRunList->size(), 2u) << "BIG is not fragmented";
        // A write across the end of the first run goes on in the next one.
        const std::uint32_t edge = (*big2->pRunList)[0].ulSectorCount * 512;
        std::string model = big;
        const std::string patch = Pattern(c + 700, 12);
        model.replace(edge - 300, patch.size(), patch);
        ASSERT_EQ(big2->Seek(edge - 300), 0u);
        ASSERT_EQ(big2->Write(patch.data(), static_cast<std::uint32_t>(patch.size())), 0u);
        EXPECT_TRUE(jtfix::FatRead(where_, "/BIG") == model);
        ExpectClean();
    }
}

TEST_F(FatFileIo, SeekAndReadLimits) {
    Make(16, {});
    const std::uint32_t c = bpb_.GetBytesPerCluster();
    const std::string two = Pattern(2 * c, 1);
    jtfix::PutFatFiles(where_, {{"TWO", two}});
    Open();
    auto f = OpenRoot("TWO");
    ASSERT_NE(f, nullptr);
    // Seeking to the end of a file of whole clusters succeeds, one byte further does not.
    EXPECT_EQ(f->Seek(2 * c), 0u);
    EXPECT_EQ(f->Seek(2 * c + 1), 46u);
    EXPECT_EQ(f->Seek(c + 3), 0u);
    // Reading 10 bytes 5 before the end reads nothing.
    ASSERT_EQ(f->Seek(2 * c - 5), 0u);
    std::string buffer(10, '#');
    EXPECT_EQ(f->Read(buffer.data(), 10), 56u);
    EXPECT_EQ(buffer, std::string(10, '#'));
    EXPECT_EQ(f->GetPosition(), 2 * c - 5);
    EXPECT_EQ(f->Read(buffer.data(), 5), 0u);
    EXPECT_EQ(buffer.substr(0, 5), two.substr(2 * c - 5));
    // Going back restarts from the first cluster.
    ASSERT_EQ(f->Seek(7), 0u);
    EXPECT_EQ(f->Read(buffer.data(), 10), 0u);
    EXPECT_EQ(buffer, two.substr(7, 10));
    // A directory is read along its chain; its end gives 56.
    auto d = OpenRoot("D");
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->IsDirectory());
    std::string sector(512, '\0');
    EXPECT_EQ(d->Read(sector.data(), 512), 0u);
    EXPECT_EQ(sector.substr(0, 11), ".          ");
    EXPECT_EQ(d->Write("x", 1), 1u);
    EXPECT_EQ(d->SetSize(0), 1u);
    std::uint32_t read = 1;
    std::uint32_t ret = 0;
    for (; read < 100000 && (ret = d->Read(sector.data(), 512)) == 0; ++read) {
    }
    EXPECT_EQ(ret, 56u);
    EXPECT_EQ(read * 512u % c, 0u);
}

TEST_F(FatFileIo, WritesAndSizeChangesAsMtoolsAndFsckSeeThem) {
    for (int bits : {12, 16, 32}) {
        SCOPED_TRACE(bits);
        Make(bits, {});
        const std::uint32_t c = bpb_.GetBytesPerCluster();
        std::string model = Pattern(3 * c + 100, 1);
        jtfix::PutFatFiles(where_, {{"W", model}, {"GAP", Pattern(c, 2)}, {"EMPTY", ""}});
        Open();
        const auto [freeBefore, firstFree] = FreeOfFat();
        (void)firstFree;
        auto f = OpenRoot("W");
        ASSERT_NE(f, nullptr);
        // Overwrite across a cluster boundary, inside one sector, and a long run.
        auto put = [&](std::uint32_t at, const std::string& data) {
            ASSERT_EQ(f->Seek(at), 0u);
            ASSERT_EQ(f->Write(data.data(), static_cast<std::uint32_t>(data.size())), 0u);
            if (model.size() < at + data.size()) {
                model.resize(at + data.size());
            }
            model.replace(at, data.size(), data);
        };
        put(c - 10, Pattern(20, 3));
        put(5, Pattern(3, 4));
        put(511, Pattern(2 * c + 2, 5));
        // Grow by writing past the end, across two new clusters.
        put(static_cast<std::uint32_t>(model.size()), Pattern(2 * c, 6));
        EXPECT_EQ(f->GetSize(), model.size());
        ExpectClean();
        EXPECT_TRUE(jtfix::FatRead(where_, "/W") == model);
        EXPECT_TRUE(ReadAll(f.get(), 700) == model);
        // Shrink within a cluster, across clusters, to one byte, to nothing, then grow again.
        for (std::uint32_t size :
             {static_cast<std::uint32_t>(model.size()) - 3, 2 * c + 1, 1u, 0u, c + 1}) {
            SCOPED_TRACE(size);
            ASSERT_EQ(f->SetSize(size), 0u);
            model.resize(size, '\0');
            if (size == c + 1) {
                // The grown part holds whatever the clusters held: write it.
                put(0, Pattern(c + 1, 7));
            }
            EXPECT_EQ(f->GetSize(), size);
            ExpectClean();
            EXPECT_TRUE(jtfix::FatRead(where_, "/W") == model);
            if (size == 0) {
                EXPECT_EQ(f->GetFirstCluster(), 0u);
                EXPECT_EQ(FreeOfFat().first, freeBefore + 4);
            }
        }
        // Writing at the end of a file of whole clusters starts the next cluster.
        ASSERT_EQ(f->SetSize(2 * c), 0u);
        put(c + 1, Pattern(c - 1, 8));
        ASSERT_EQ(f->Seek(2 * c), 0u);
        put(2 * c, Pattern(10, 9));
        EXPECT_EQ(f->GetSize(), 2 * c + 10);
        ExpectClean();
        EXPECT_TRUE(jtfix::FatRead(where_, "/W") == model);
        // An empty file gets one cluster for one byte, and a stamp.
        auto e = OpenRoot("EMPTY");
        ASSERT_NE(e, nullptr);
        std::memset(e->entry + 22, 0, 4);
        e->entry[11] = 0;
        ASSERT_EQ(e->Write("z", 1), 0u);
        EXPECT_NE(e->GetFirstCluster(), 0u);
        EXPECT_EQ(e->GetSize(), 1u);
        auto onDisk = OpenRoot("EMPTY");
        EXPECT_EQ(onDisk->GetSize(), 1u);
        EXPECT_NE(fat::Get16(onDisk->entry + 24), 0u);
        EXPECT_EQ(onDisk->GetAttributes() & 0x20, 0x20);
        ExpectClean();
        EXPECT_EQ(jtfix::FatRead(where_, "/EMPTY"), "z");
        EXPECT_TRUE(jtfix::FatRead(where_, "/A/B.TXT") == std::string(9000, 'x'));
    }
}

TEST_F(FatFileIo, ShrinkFreesTheTailAndKeepsTheHead) {
    Make(16, {});
    const std::uint32_t c = bpb_.GetBytesPerCluster();
    jtfix::PutFatFiles(where_, {{"T3", Pattern(3 * c, 1)}});
    Open();
    const std::uint32_t freeBefore = FreeOfFat().first;
    auto f = OpenRoot("T3");
    const std::uint32_t first = f->GetFirstCluster();
    ASSERT_EQ(f->SetSize(1), 0u);
    EXPECT_EQ(FreeOfFat().first, freeBefore + 2);
    EXPECT_EQ(f->GetFirstCluster(), first);
    EXPECT_EQ(fat_->GetBpb()->GetNextCluster(first), fat::kEndOfChain);
    ASSERT_NE(f->pRunList, nullptr);
    ASSERT_EQ(f->pRunList->size(), 1u);
    EXPECT_EQ((*f->pRunList)[0].ulSectorCount, bpb_.GetSectorsPerCluster());
    ExpectClean();
}

TEST_F(FatFileIo, DeferredChangesLeaveTheEntryOnDisk) {
    Make(16, {});
    const std::uint32_t c = bpb_.GetBytesPerCluster();
    jtfix::PutFatFiles(where_, {{"DEF", Pattern(100, 1)}});
    Open();
    auto f = OpenRoot("DEF");
    const std::string before(reinterpret_cast<char*>(f->entry), 32);
    f->bDeferred = true;
    ASSERT_EQ(f->SetSize(50), 0u);
    EXPECT_TRUE(f->bPending);
    f->bPending = false;
    ASSERT_EQ(f->Seek(50), 0u);
    ASSERT_EQ(f->Write(Pattern(c, 2).data(), c), 0u);
    EXPECT_TRUE(f->bPending);
    auto again = OpenRoot("DEF");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(again->entry), 32), before);
    EXPECT_EQ(f->GetSize(), 50 + c);
    // The owed entry, once written, agrees with the chain.
    ASSERT_EQ(fat_->FlushFat(), 0u);
    ASSERT_EQ(fat_->WriteDirEntry(f.get()), 0u);
    ExpectClean();
}

TEST_F(FatFileIo, FullVolumeGives2008AndStaysConsistent) {
    Make(12, {});
    const std::uint32_t c = bpb_.GetBytesPerCluster();
    jtfix::PutFatFiles(where_, {{"FILL", ""}});
    Open();
    const std::uint32_t freeClusters = FreeOfFat().first;
    auto f = OpenRoot("FILL");
    const std::uint64_t want = std::uint64_t{freeClusters + 3} * c;
    ASSERT_LT(want, 0xFFFFFFFFu);
    EXPECT_EQ(f->SetSize(static_cast<std::uint32_t>(want)), 2008u);
    EXPECT_EQ(f->GetSize(), std::uint64_t{freeClusters} * c);
    EXPECT_EQ(FreeOfFat().first, 0u);
    ExpectClean();
    EXPECT_EQ(f->SetSize(c), 0u);
    ExpectClean();
}

TEST_F(FatFileIo, DamagedChainsGiveErrorCodes) {
    struct Case {
        const char* what;
        int patch; // 0 loop to the first cluster, 1 off the volume, 2 free entry, 3 bad cluster
        std::uint32_t seek; // a seek only counts clusters: a loop goes round
    };
    const Case cases[] = {
        {"loop", 0, 0}, {"off the volume", 1, 46}, {"free", 2, 46}, {"bad cluster", 3, 46}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Make(16, {});
        const std::uint32_t c = bpb_.GetBytesPerCluster();
        jtfix::PutFatFiles(where_, {{"BROKEN", Pattern(4 * c, 1)}});
        Open();
        auto f = OpenRoot("BROKEN");
        const std::uint32_t first = f->GetFirstCluster();
        const std::uint32_t second = fat_->GetBpb()->GetNextCluster(first);
        const std::uint16_t values[] = {static_cast<std::uint16_t>(first),
                                        static_cast<std::uint16_t>(bpb_.GetLastCluster() + 1), 0,
                                        0xFFF7};
        PatchFat16(second, values[k.patch]);
        Open();
        f = OpenRoot("BROKEN");
        EXPECT_EQ(fat_->BuildRunList(first), nullptr);
        FAT_RUN_LIST runs;
        EXPECT_EQ(fat_->BuildRunList(first, &runs), 304u);
        std::string buffer(4 * c, '\0');
        EXPECT_EQ(f->Read(buffer.data(), 4 * c), 309u);
        EXPECT_EQ(f->Seek(3 * c), k.seek);
        if (k.seek != 0) {
            // After a failed seek the file is past its chain until it seeks again.
            EXPECT_EQ(f->Write("x", 1), 56u);
        }
        EXPECT_EQ(f->Seek(0), 0u);
        EXPECT_EQ(f->Write("x", 1), 309u);
        EXPECT_EQ(f->SetSize(c), 309u);
    }
    // A size larger than the chain: what the chain holds reads, the rest gives 309.
    Make(16, {});
    const std::uint32_t c = bpb_.GetBytesPerCluster();
    const std::string data = Pattern(c, 2);
    jtfix::PutFatFiles(where_, {{"SHORT", data}});
    Open();
    auto f = OpenRoot("SHORT");
    fat::Put32(f->entry + 28, 3 * c);
    std::string buffer(3 * c, '\0');
    EXPECT_EQ(f->Read(buffer.data(), c), 0u);
    EXPECT_TRUE(buffer.substr(0, c) == data);
    EXPECT_EQ(f->Read(buffer.data(), 10), 56u);
    EXPECT_EQ(f->Seek(2 * c), 46u);
    // Growing it follows the chain, not the size.
    ASSERT_EQ(f->SetSize(2 * c), 0u);
    ExpectClean();
    EXPECT_EQ(jtfix::FatRead(where_, "/SHORT").substr(0, c), data);
    // A size without any chain: nothing passes for read or written.
    auto none = OpenRoot("SHORT");
    none->SetFirstCluster(0);
    EXPECT_EQ(none->Read(buffer.data(), 10), 309u);
    EXPECT_EQ(none->Write("abc", 3), 309u);
}

TEST_F(FatFileIo, StampsAndTimes) {
    Make(16, {{"STAMP", "s"}});
    auto f = OpenRoot("STAMP");
    // 2001-02-03 04:05:06 local time, through the suite's file-time offset.
    JT_DATE date{3, 2, 21, 255};
    JT_TIME time{4, 5, 6, 0};
    const std::uint64_t t = DateTimeToFileTime(date, time);
    ASSERT_NE(t, 0u);
    const auto low = static_cast<std::uint32_t>(t);
    const auto high = static_cast<std::uint32_t>(t >> 32);
    ASSERT_EQ(f->SetTimes(low, high, 0xFFFFFFFFu, 0xFFFFFFFFu, low, high), 0u);
    auto g = OpenRoot("STAMP");
    std::uint64_t creation = 0, access = 1, write = 0, change = 5;
    ASSERT_EQ(g->GetTimes(&creation, &access, &write, &change), 0u);
    // The stamp conversion has its own daylight-saving hour; the date and minutes stay.
    const std::uint64_t hour = 3600ull * 10000000ull;
    EXPECT_LE(write > t ? write - t : t - write, hour);
    EXPECT_EQ(creation, write);
    EXPECT_EQ(fat::Get16(g->entry + 24), fatDosDate(2001, 2, 3));
    EXPECT_EQ((fat::Get16(g->entry + 22) >> 5) & 63, 5);
    EXPECT_EQ(change, 0u);
    EXPECT_EQ(std::memcmp(g->entry + 18, f->entry + 18, 2), 0);
    JT_DATE d2{9, 8, 30, 255};
    ASSERT_EQ(g->SetWriteDate(d2), 0u);
    ASSERT_EQ(g->SetAttributes(0x21), 0u);
    auto h = OpenRoot("STAMP");
    EXPECT_EQ(fat::Get16(h->entry + 24), fatDosDate(2010, 8, 9));
    EXPECT_EQ(h->GetAttributes(), 0x21);
    ExpectClean();
}

} // namespace

namespace {

TEST_F(FatFileIo, OpensByPathAndListsExtents) {
    for (int bits : {16, 32}) {
        SCOPED_TRACE(bits);
        Make(bits, {{"Sub Dir/Long File Name.bin", Pattern(20000, 1)}, {"SUB2/X.TXT", "x"}});
        std::unique_ptr<FAT_OPEN_FILE> f;
        ASSERT_EQ(fat_->OpenFile("A\\B.TXT", &f, 0), 0u);
        std::string b(9000, '\0');
        ASSERT_EQ(f->Read(b.data(), 9000), 0u);
        EXPECT_EQ(b, std::string(9000, 'x'));
        ASSERT_EQ(fat_->OpenFile(u"sub dir\\long file name.BIN", &f, 0), 0u);
        std::string data(20000, '\0');
        ASSERT_EQ(f->Read(data.data(), 20000), 0u);
        EXPECT_TRUE(data == Pattern(20000, 1));
        // Writes through a path land where mtools looks.
        ASSERT_EQ(f->Seek(19990), 0u);
        ASSERT_EQ(f->Write("0123456789ABCDEF", 16), 0u);
        EXPECT_EQ(jtfix::FatRead(where_, "/Sub Dir/Long File Name.bin").substr(19990),
                  "0123456789ABCDEF");
        ExpectClean();
        ASSERT_EQ(fat_->OpenFile("C:\\D", &f, FAT_OPEN_DIRECTORY), 0u);
        EXPECT_TRUE(f->IsDirectory());
        EXPECT_EQ(fat_->OpenFile("C.TXT\\X", &f, 0), 504u);
        EXPECT_EQ(fat_->OpenFile("NOPE.TXT", &f, 0), 504u);
        EXPECT_EQ(fat_->OpenFile("C.TXT", nullptr, 0), 4u);
        // Extents: the runs of the chain in partition sectors, in chain order.
        FILE_EXTENT* extents = fat_->GetFileExtents("D\\F11");
        ASSERT_NE(extents, nullptr);
        std::uint64_t sectors = 0;
        std::string gathered;
        for (FILE_EXTENT* e = extents; e != nullptr; e = e->next) {
            if (e->next != nullptr) {
                EXPECT_EQ(e->next->previous, e);
            }
            sectors += e->ulSectorCount;
            gathered += jtfix::ReadAt(where_.image, (where_.start + e->ulFirstSector) * 512,
                                      std::size_t{e->ulSectorCount} * 512);
        }
        FreeFileExtents(extents);
        const std::uint32_t c = bpb_.GetBytesPerCluster();
        EXPECT_EQ(sectors * 512, (36000u + c - 1) / c * c);
        EXPECT_EQ(gathered.substr(0, 36000), std::string(36000, 'f'));
        EXPECT_EQ(fat_->GetFileExtents("D\\NONE"), nullptr);
        jtfix::PutFatFiles(where_, {{"EMPTY0", ""}});
        Open();
        EXPECT_EQ(fat_->GetFileExtents("EMPTY0"), nullptr);
    }
}

} // namespace

namespace {

// While the directory tree is held in memory, an entry written back lands there, and reaches
// the disk when the tree is written.
TEST_F(FatFileIo, EntriesGoToTheHeldDirectoryBlocks) {
    Make(16, {{"SUB/HELD.TXT", "12345"}});
    ASSERT_EQ(fat_->LoadDirBlocks(), 0u);
    ASSERT_NE(fat_->GetDirBlocks(), nullptr);
    std::unique_ptr<FAT_OPEN_FILE> f;
    ASSERT_EQ(fat_->OpenFile("SUB\\HELD.TXT", &f, 0), 0u);
    ASSERT_EQ(f->Seek(5), 0u);
    ASSERT_EQ(f->Write("67890", 5), 0u);
    // The disk still has the old entry; the blocks have the new one.
    EXPECT_EQ(jtfix::FatRead(where_, "/SUB/HELD.TXT"), "12345");
    std::unique_ptr<FAT_OPEN_FILE> again;
    ASSERT_EQ(fat_->OpenFile("SUB\\HELD.TXT", &again, 0), 0u);
    EXPECT_EQ(again->GetSize(), 10u);
    ASSERT_EQ(fat_->GetDirBlocks()->WriteDirectory(false, false), 0u);
    fat_->DropDirBlocks();
    EXPECT_EQ(jtfix::FatRead(where_, "/SUB/HELD.TXT"), "1234567890");
    ExpectClean();
}

} // namespace

namespace {

using FatImageWrite = fileiotest::FatOpenVolume;

constexpr std::uint32_t kMiB = 1024 * 1024;

TEST_F(FatImageWrite, ImageFilesGrowIn8MiBStepsAndAreTrimmedToWhatWasWritten) {
    for (int bits : {16, 32}) {
        SCOPED_TRACE(bits);
        Make(bits, {{"ONE.JTI", ""}, {"BIG.JTI", ""}});
        auto one = OpenRoot("ONE.JTI");
        ASSERT_NE(one, nullptr);
        ASSERT_EQ(fat_->WriteImageFile(one.get(), "x", 1), 0u);
        EXPECT_EQ(one->GetSize(), 8 * kMiB);
        EXPECT_EQ(jtfix::FatRead(where_, "/ONE.JTI").size(), 8u * kMiB);
        ASSERT_EQ(fat_->SetFileSize(one.get(), 1), 0u);
        EXPECT_EQ(jtfix::FatRead(where_, "/ONE.JTI"), "x");

        // Exactly 8 MiB from position 0 grows to 16 MiB first; the pieces cross cluster edges
        // at odd places, so whole clusters and merged ones both occur.
        auto big = OpenRoot("BIG.JTI");
        ASSERT_NE(big, nullptr);
        const std::string data = Pattern(8 * kMiB, 3);
        const std::uint32_t pieces[] = {1000, bpb_.GetBytesPerCluster(), 77,
                                        3 * bpb_.GetBytesPerCluster() + 5};
        std::uint32_t at = 0;
        for (std::size_t i = 0; at < data.size(); ++i) {
            const std::uint32_t n = std::min<std::uint32_t>(
                pieces[i % 4], static_cast<std::uint32_t>(data.size() - at));
            ASSERT_EQ(fat_->WriteImageFile(big.get(), data.data() + at, n), 0u) << at;
            if (at == 0) {
                EXPECT_EQ(big->GetSize(), 8 * kMiB);
            }
            at += n;
        }
        EXPECT_EQ(big->GetSize(), 8 * kMiB);
        ASSERT_EQ(big->Seek(8 * kMiB), 0u);
        ASSERT_EQ(fat_->WriteImageFile(big.get(), "y", 1), 0u);
        EXPECT_EQ(big->GetSize(), 16 * kMiB);
        ASSERT_EQ(fat_->SetFileSize(big.get(), 8 * kMiB + 1), 0u);
        EXPECT_TRUE(jtfix::FatRead(where_, "/BIG.JTI") == data + "y");
        EXPECT_EQ(big->entry[11] & 0x20, 0x20);
        ExpectClean();
    }
}

TEST_F(FatImageWrite, AWritePastTheLargestFatFileChangesNothing) {
    Make(16, {{"IMG.JTI", "abc"}});
    auto f = OpenRoot("IMG.JTI");
    ASSERT_NE(f, nullptr);
    f->ulPosition = 0xFFFFFFF0u;
    EXPECT_EQ(fat_->WriteImageFile(f.get(), "0123456789abcdefXYZ", 0x13), FAT_ERR_NO_SPACE);
    EXPECT_EQ(f->GetSize(), 3u);
    EXPECT_EQ(jtfix::FatRead(where_, "/IMG.JTI"), "abc");
    ASSERT_EQ(f->Seek(0), 0u);
    EXPECT_EQ(fat_->WriteImageFile(nullptr, "x", 1), 4u);
    EXPECT_EQ(fat_->WriteImageFile(f.get(), nullptr, 1), 4u);
    auto dir = std::unique_ptr<FAT_OPEN_FILE>();
    ASSERT_EQ(fat_->OpenFile("\\A", &dir, FAT_OPEN_DIRECTORY), 0u);
    EXPECT_EQ(fat_->WriteImageFile(dir.get(), "x", 1), FAT_ERR_NOT_REGULAR);
    ExpectClean();
}

} // namespace
