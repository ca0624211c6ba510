// Attribute streams of mkntfs volumes read and written through the record and attribute layers:
// every read equals ntfscat (resident, one run, fragmented past an attribute list, preallocated
// with stale bytes past the initialized size), and writes over allocated clusters reach exactly
// the bytes asked for, with ntfsfix -n and ntfsresize --info content afterwards.

#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "tests/engine/fs/ntfs/NtfsDiskFixture.h"

#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace {

// Builds a volume of small, contiguous, fragmented, sparse and preallocated files, then works on
// it through record and attribute handles. Data opens a file's record and then its unnamed data
// attribute; where a test closes them, the attribute goes before its record. Expected bytes come
// from ntfscat or from strings changed in step with the writes. Seeded patterns make contents
// repeatable and let one write be told from another. Raw writes to the image plant stale or
// damaged bytes while the metadata around them stays as it was.
std::string Pattern(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    std::mt19937 random(seed);
    for (char& c : out)
        c = static_cast<char>(random());
    return out;
}

class NtfsStreams : public ntfstest::NtfsVolumeOnDisk {
protected:
    void BuildFiles() {
        jtfix::NtfsOptions options;
        options.clusterSize = 4096;
        // The steps shape the files beyond their contents: PRE.BIN has 5000 bytes written but
        // 262144 allocated, which is 64 clusters, and SPARSE.BIN has a hole in the middle of its
        // 1000000 bytes.
        options.steps = {{"fragment", "/FRAG1", "/FRAG2", "700", "7"},
                         {"sparse", "/SPARSE.BIN", "1000000", "3"},
                         {"ntfsfallocate", "-l", "262144", "{}", "/PRE.BIN"}};
        Build(options,
              {{"SMALL.TXT", "a resident value"},
               {"ONE.BIN", Pattern(100000, 1)},
               {"PRE.BIN", Pattern(5000, 2)}},
              4);
    }
    // Opens the unnamed data attribute of a root file.
    NTFS_ATTR* Data(NTFS_FILESYSTEM& fs, const std::string& name, NTFS_FRS** frs) {
        // The caller gets both handles and has to close them. If the record does not open, the
        // result is null and the caller's ASSERT_NE ends the test.
        EXPECT_EQ(fs.OpenFrs(Inode(name), kFrsOpenReadInUse, frs), 0u);
        if (*frs == nullptr)
            return nullptr;
        std::uint32_t r = 0;
        NTFS_ATTR* data =
            (*frs)->OpenAttr(kAttrEither, kNtfsData, 0, nullptr, kNtfsAnyInstance, false, &r);
        EXPECT_EQ(r, 0u) << name;
        return data;
    }
    std::string ReadAll(NTFS_ATTR* data) {
        // The buffer has the full data size, so one read also covers the part past the initialized
        // size. The length is passed as 32 bits, which limits this helper to files below 4 GB.
        std::string out(data->GetDataSize(), '\0');
        EXPECT_EQ(data->Read(0, out.data(), static_cast<std::uint32_t>(out.size())), 0u);
        return out;
    }
};

TEST_F(NtfsStreams, EveryReadEqualsNtfscat) {
    BuildFiles();
    {
        // Stale bytes in PRE.BIN's clusters past its initialized size read as zeros.
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        NTFS_FRS* frs = nullptr;
        NTFS_ATTR* data = Data(fs, "PRE.BIN", &frs);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->GetInitializedSize(), 5000u);
        // Goes cluster by cluster, since neighbouring clusters of the file need not be neighbours
        // on disk. Offset 5000 is 904 bytes into its cluster, so the first piece is 3192 bytes and
        // the following ones are 4096.
        for (std::uint64_t at = 5000; at < 262144;) {
            std::int64_t lcn = 0;
            std::uint32_t in = 0, left = 0;
            ASSERT_EQ(data->MapOffset(at, &lcn, &in, &left), 0u);
            const std::uint64_t bytes = std::min<std::uint64_t>(4096 - in, 262144 - at);
            // Written straight to the image, so the record still gives 5000 as the initialized
            // size and a correct read must not return these bytes.
            PutRaw(static_cast<std::uint64_t>(lcn) * 4096 + in, Pattern(bytes, 9));
            at += bytes;
        }
        fs.UnInit();
    }
    // Taken after the stale bytes are planted, so the comparison at the end sees just what the
    // reads did.
    const std::string before = Image();
    NTFS_FILESYSTEM fs(pi_);
    ASSERT_EQ(fs.Init(), 0u);
    for (const char* name : {"SMALL.TXT", "ONE.BIN", "PRE.BIN", "FRAG1", "FRAG2"}) {
        SCOPED_TRACE(name);
        NTFS_FRS* frs = nullptr;
        NTFS_ATTR* data = Data(fs, name, &frs);
        ASSERT_NE(data, nullptr);
        const std::string expected = Cat(std::string("/") + name);
        EXPECT_TRUE(ReadAll(data) == expected);
        if (std::string(name) == "FRAG1") {
            std::uint32_t length = 0;
            EXPECT_NE(frs->GetAttributeList(&length), nullptr) << "no attribute list";
            std::uint32_t runs = 0;
            // The run list must join the extents from all the records that hold part of the
            // attribute.
            for (NTFS_RUN* run = data->Runs().First(); run != nullptr; run = run->next)
                ++runs;
            EXPECT_GE(runs, 250u);
            // Its extents live in extension records, which open on their own only with 0x100.
            const std::uint8_t* list = frs->GetAttributeList(&length);
            std::uint32_t extension = 0;
            for (std::uint32_t at = 0; at + 26 <= length && extension == 0;
                 at += ntfsGet16(list + at + 4)) {
                // Offset 16 of a list entry is a file reference with the record number in the low
                // bits; the cast drops the sequence number in the top 16. The first entry that
                // points outside the base record is enough.
                if (static_cast<std::uint32_t>(ntfsGet64(list + at + 16)) != frs->GetNumber())
                    extension = static_cast<std::uint32_t>(ntfsGet64(list + at + 16));
                // A length of 0 would leave the loop at the same entry for ever.
                if (ntfsGet16(list + at + 4) == 0)
                    break;
            }
            ASSERT_NE(extension, 0u);
            NTFS_FRS* own = nullptr;
            EXPECT_EQ(fs.OpenFrs(extension, kFrsOpenReadInUse, &own), 721u);
            ASSERT_EQ(fs.OpenFrs(extension, kFrsOpenReadInUse | kFrsOpenExtension, &own), 0u);
            EXPECT_TRUE(own->GetFlags() & NTFS_FRS::kOwnExtension);
            EXPECT_EQ(fs.CloseFrs(own), 0u);
            // Unaligned pieces across runs read the same bytes.
            std::string piece(9000, '\0');
            // Bytes 4000 to 12999 take 96 bytes of the first cluster, two whole clusters and 712
            // bytes of the fourth.
            ASSERT_EQ(data->Read(4000, piece.data(), 9000), 0u);
            EXPECT_TRUE(piece == expected.substr(4000, 9000));
        }
        if (std::string(name) == "SMALL.TXT") {
            EXPECT_FALSE(data->IsNonResident());
            char past[4];
            // The value has 16 bytes, so 14 + 4 runs past its end; the read is refused, not
            // shortened.
            EXPECT_EQ(data->Read(14, past, 4), 10u);
        }
        std::int64_t lcn = 0;
        std::uint32_t in = 0, left = 0;
        EXPECT_EQ(data->MapOffset(data->GetDataSize() + 1, &lcn, &in, &left), 46u);
        EXPECT_EQ(frs->CloseAttr(data), 0u);
        EXPECT_EQ(fs.CloseFrs(frs), 0u);
    }
    // A sparse file reads up to its hole, which has no clusters.
    NTFS_FRS* frs = nullptr;
    NTFS_ATTR* data = Data(fs, "SPARSE.BIN", &frs);
    ASSERT_NE(data, nullptr);
    const std::string expected = Cat("/SPARSE.BIN");
    std::string head(4096, '\0');
    ASSERT_EQ(data->Read(0, head.data(), 4096), 0u);
    EXPECT_TRUE(head == expected.substr(0, 4096));
    std::string tail(4096, '\0');
    ASSERT_EQ(data->Read(1000000 - 4096, tail.data(), 4096), 0u);
    EXPECT_TRUE(tail == expected.substr(1000000 - 4096));
    // Offset 500000 lies in the hole. The read gives 722 instead of zeros, so this file cannot go
    // through ReadAll in the loop above.
    EXPECT_EQ(data->Read(500000, head.data(), 4096), 722u);
    frs->CloseAttr(data);
    fs.CloseFrs(frs);
    EXPECT_EQ(fs.UnInit(), 0u);
    EXPECT_TRUE(Image() == before) << "reading changed the volume";
}

TEST_F(NtfsStreams, WritesOverAllocatedClustersReachExactlyTheirBytes) {
    BuildFiles();
    // These strings are the models: each write to the volume is repeated on them, and at the end
    // ntfscat must return the same bytes.
    std::string one = Cat("/ONE.BIN");
    std::string frag = Cat("/FRAG1");
    std::string small = Cat("/SMALL.TXT");
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        NTFS_FRS* frs = nullptr;
        NTFS_ATTR* data = Data(fs, "ONE.BIN", &frs);
        ASSERT_NE(data, nullptr);
        // The lambda holds data by reference, so it writes to whatever attribute is open at the
        // time. A failed assertion leaves just the lambda, before the model changes.
        auto write = [&](std::string& model, std::uint64_t at, const std::string& bytes) {
            ASSERT_EQ(data->Write(at, bytes.data(), static_cast<std::uint32_t>(bytes.size())), 0u);
            model.replace(at, bytes.size(), bytes);
        };
        write(one, 10, "unaligned");            // part of a cluster
        write(one, 8192, Pattern(8192, 3));     // whole clusters
        // All three writes fall in the cluster at 16384. If the whole write left an old cached
        // copy behind, the last one would bring back old bytes around its ten.
        write(one, 16384 + 5, Pattern(10, 4));  // cached...
        write(one, 16384, Pattern(4096, 5));    // ...then overwritten whole...
        write(one, 16384 + 50, Pattern(10, 6)); // ...then partly again
        // Covers 2768 bytes of one cluster, four whole clusters and 848 bytes of the last.
        write(one, 30000, Pattern(20000, 7));   // both, over several clusters
        EXPECT_EQ(frs->CloseAttr(data), 0u);
        EXPECT_EQ(fs.CloseFrs(frs), 0u);

        // Sizes: a smaller data size keeps the allocation; the file names follow in the record.
        data = Data(fs, "ONE.BIN", &frs);
        ASSERT_NE(data, nullptr);
        const std::uint64_t allocated = data->GetAllocatedSize();
        // The all-ones arguments set no new value. The allocation stays although 90000 bytes fit
        // in 22 clusters, while the initialized size comes down because it cannot pass the data
        // size.
        ASSERT_EQ(data->SetSizes(90000, ~std::uint64_t{0}, ~std::uint64_t{0}, false, false), 0u);
        EXPECT_EQ(data->GetDataSize(), 90000u);
        EXPECT_EQ(data->GetAllocatedSize(), allocated);
        EXPECT_EQ(data->GetInitializedSize(), 90000u);
        one.resize(90000);
        EXPECT_EQ(data->SetSizes(90000, ~std::uint64_t{0}, ~std::uint64_t{0}, false, true), 0u);
        // The root's index entry took the new sizes.
        std::uint8_t entry[616] = {};
        ASSERT_EQ(fs.FindEntryInDirectory(u"ONE.BIN", kNtfsRootFrs, entry, sizeof entry), 0u);
        // The file name value starts after the 16-byte entry header; it keeps the allocated size
        // at 40 and the data size at 48.
        EXPECT_EQ(ntfsGet64(entry + 16 + 48), 90000u);
        EXPECT_EQ(ntfsGet64(entry + 16 + 40), allocated);
        EXPECT_EQ(frs->CloseAttr(data), 0u);
        EXPECT_EQ(fs.CloseFrs(frs), 0u);

        data = Data(fs, "FRAG1", &frs);
        ASSERT_NE(data, nullptr);
        const std::string across = Pattern(30000, 8);
        // Ends at 33000, so both end clusters are written in part, and the pieces between must
        // follow the file's many runs.
        ASSERT_EQ(data->Write(3000, across.data(), 30000), 0u);
        frag.replace(3000, 30000, across);
        EXPECT_EQ(frs->CloseAttr(data), 0u);
        EXPECT_EQ(fs.CloseFrs(frs), 0u);

        data = Data(fs, "SMALL.TXT", &frs);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->Write(1, "x", 1), 4u); // a resident value only whole
        small = "A RESIDENT VALUE";
        // The new value is also 16 bytes long, so the record keeps its layout.
        ASSERT_EQ(data->Write(0, small.data(), 16), 0u);
        EXPECT_EQ(frs->CloseAttr(data), 0u);
        // A resident value is part of the record, so it reaches the disk when the record is
        // written.
        EXPECT_EQ(frs->Flush(), 0u);
        EXPECT_EQ(fs.CloseFrs(frs), 0u);
        EXPECT_EQ(fs.UnInit(), 0u);
    }
    EXPECT_TRUE(Cat("/ONE.BIN") == one);
    EXPECT_TRUE(Cat("/FRAG1") == frag);
    EXPECT_EQ(Cat("/SMALL.TXT"), small);
    jtfix::ToolResult check = jtfix::NtfsCheck(where_);
    EXPECT_TRUE(check.Ok()) << check.Describe();
    jtfix::ToolResult resize = jtfix::NtfsTool(where_, {"ntfsresize", "--info", "-f", "{}"});
    EXPECT_TRUE(resize.Ok()) << resize.Describe();
}

TEST_F(NtfsStreams, DamagedListsAndExtensionRecordsGiveTheirCodes) {
    BuildFiles();
    std::uint32_t frag = Inode("FRAG1");
    std::uint64_t basePlace = 0, extensionPlace = 0;
    std::uint32_t listAt = 0, extension = 0;
    {
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        // Turns a record number into a place on disk through the MFT's own runs. With 1024-byte
        // records, number 5 is at offset 5120, which is 1024 bytes into the second cluster of the
        // MFT.
        auto place = [&](std::uint32_t number) {
            std::int64_t lcn = 0;
            std::uint32_t in = 0, left = 0;
            EXPECT_EQ(fs.GetMftData()->MapOffset(std::uint64_t{number} * 1024, &lcn, &in, &left),
                      0u);
            return static_cast<std::uint64_t>(lcn) * 4096 + in;
        };
        NTFS_FRS* frs = nullptr;
        ASSERT_EQ(fs.OpenFrs(frag, kFrsOpenReadInUse, &frs), 0u);
        std::uint32_t length = 0;
        const std::uint8_t* list = frs->GetAttributeList(&length);
        ASSERT_NE(list, nullptr);
        // The list of so many extents lies in clusters of its own.
        NTFS_ATTR* listAttr =
            frs->OpenAttr(kAttrEither, kNtfsAttributeList, 0, nullptr, kNtfsAnyInstance, false);
        ASSERT_NE(listAttr, nullptr);
        // Because the list is outside the record, its bytes can be changed without touching the
        // base record or its fix-ups.
        ASSERT_TRUE(listAttr->IsNonResident());
        std::int64_t listLcn = 0;
        std::uint32_t in = 0, left = 0;
        ASSERT_EQ(listAttr->MapOffset(0, &listLcn, &in, &left), 0u);
        listAt = static_cast<std::uint32_t>(listLcn) * 4096;
        frs->CloseAttr(listAttr);
        for (std::uint32_t at = 0; at + 26 <= length && extension == 0;
             at += ntfsGet16(list + at + 4)) {
            // The entry must be for data in another record, so that opening the data attribute has
            // to load the record that gets damaged.
            if (ntfsGet32(list + at) == kNtfsData &&
                static_cast<std::uint32_t>(ntfsGet64(list + at + 16)) != frag)
                extension = static_cast<std::uint32_t>(ntfsGet64(list + at + 16));
        }
        ASSERT_NE(extension, 0u);
        basePlace = place(frag);
        extensionPlace = place(extension);
        fs.CloseFrs(frs);
    }
    const std::string base = Raw(basePlace, 1024);
    const std::string other = Raw(extensionPlace, 1024);
    const std::string listBytes = Raw(listAt, 4096);
    struct Case {
        const char* what;
        std::uint64_t at;
        std::string bytes;
        // This is 0 in every case: the base record stays intact, and the damage shows when the
        // data attribute is opened. The changed bytes at 0 and 16 of the extension record are not
        // stride ends, so its fix-ups still match.
        std::uint32_t open; // the record
        std::uint32_t data; // its data attribute
    } cases[] = {
        {"a list entry of length 0", std::uint64_t{listAt} + 4, std::string(2, '\0'), 0, 1513},
        {"a list entry past the list", std::uint64_t{listAt} + 4, std::string("\xF8\x7F", 2), 0,
         1513},
        {"an extension record of another sequence", extensionPlace + 16, std::string("\x77\x77", 2),
         0, 1520},
        {"an extension record that is not FILE", extensionPlace, "XXXX", 0, 1507},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The damage goes in before Init, so the new filesystem object cannot hold an earlier copy
        // of the record or list.
        PutRaw(c.at, c.bytes);
        NTFS_FILESYSTEM fs(pi_);
        ASSERT_EQ(fs.Init(), 0u);
        NTFS_FRS* frs = nullptr;
        ASSERT_EQ(fs.OpenFrs(frag, kFrsOpenReadInUse, &frs), c.open);
        std::uint32_t r = 0;
        NTFS_ATTR* data =
            frs->OpenAttr(kAttrEither, kNtfsData, 0, nullptr, kNtfsAnyInstance, false, &r);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(r, c.data);
        fs.CloseFrs(frs);
        EXPECT_EQ(fs.UnInit(), 0u);
        // All three places are restored after UnInit, whichever was changed, so the next case
        // starts from the original volume.
        PutRaw(basePlace, base);
        PutRaw(extensionPlace, other);
        PutRaw(listAt, listBytes);
    }
}

} // namespace
