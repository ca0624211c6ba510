// The part store of the current format through the library's exports: header and partition
// records, their texts and checks, streams, appending, removal, verification and deletion.

#include "CanTestSupport.h"
#include "imagestore/CanFile.h"
#include "imagestore/CanPartStore.h"
#include "imagestore/CanStreams.h"
#include "imagestore/ImageStoreExports.h"
#include "imagestore/PartRecords.h"
#include "imagestore/PartStoreExports.h"
#include "platform/HostFs.h"
#include "platform/ScriptedHostFs.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <set>

using namespace imagestore;
using cantest::FreshFolderOnC;
using cantest::HostPathOfC;
namespace fs = std::filesystem;

namespace {

// Holds one reference and gives it back when the scope ends. Several tests never call Close and
// rely on this release to finish the image, so the inner braces have to end before the same path
// is opened again.
struct StoreRef {
    PartStore* p = nullptr;
    explicit StoreRef(PartStore* s) : p(s) {}
    ~StoreRef() {
        if (p)
            p->Release();
    }
    PartStore* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// Repeatable data of two kinds: of every three 64-byte groups the first counts upwards and the
// other two are noise. Streams thus have parts that compress well and parts that hardly do. The
// same seed gives the same bytes.
std::vector<std::uint8_t> Bytes(std::size_t n, unsigned seed) {
    std::vector<std::uint8_t> v(n);
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = (i / 64) % 3 ? static_cast<std::uint8_t>(rng()) : static_cast<std::uint8_t>(i);
    return v;
}

// A partition as a writer hands it over: its bitmap and the data of its used blocks.
struct Part {
    std::string name;
    std::uint32_t blocks = 0;
    std::uint32_t blockBytes = 512;
    std::vector<std::uint8_t> bitmap;
    std::vector<std::uint8_t> data;

    // Leaves out every third block, so the bitmap has gaps and the data is shorter than the
    // partition. With 1000 blocks and seed 1, blocks 2, 5 and so on to 998 are free, which leaves
    // 667 used blocks and 341504 bytes of data.
    static Part Make(const std::string& name, std::uint32_t blocks, unsigned seed) {
        Part p;
        p.name = name;
        p.blocks = blocks;
        p.bitmap.assign((blocks + 7) / 8, 0);
        std::uint32_t used = 0;
        for (std::uint32_t b = 0; b < blocks; ++b)
            if ((b * 7 + seed) % 3 != 0) {
                // Block b is bit b % 8 of byte b / 8, lowest bit first.
                p.bitmap[b / 8] |= static_cast<std::uint8_t>(1u << (b % 8));
                ++used;
            }
        p.data = Bytes(std::size_t{used} * p.blockBytes, seed);
        return p;
    }
    // Derived from the data and the block size, so the two must agree whenever this is called. A
    // test that changes the block size has to replace the data as well.
    std::uint32_t Used() const { return static_cast<std::uint32_t>(data.size() / blockBytes); }
};

// The order is that of a real writer: add the record, fill it, write the bitmap stream, write the
// data stream, commit. The setters act on the record that AddPartition has just made. A failed
// ASSERT leaves only this helper, and the calling test runs on.
void WritePart(PartStore* s, const Part& p) {
    std::uint32_t index = 99;
    ASSERT_EQ(s->AddPartition(&index), 0u);
    s->SetPartName(p.name.c_str());
    s->SetPartDescription(("about " + p.name).c_str());
    s->SetPartType(0x06);
    s->SetPartBytesPerSector(512);
    s->SetPartSectorsPerBlock(p.blockBytes / 512);
    s->SetPartBlockCount(p.blocks);
    s->SetPartUsedBlocks(p.Used());
    s->SetPartSectorCount(p.blocks * (p.blockBytes / 512));
    s->SetPartValue32(0x11223344);
    s->SetPartValue128(0x55667788);
    s->SetPartValue136(0x99AABBCC);
    ASSERT_EQ(s->CreateUbmap(), 0u);
    ASSERT_EQ(s->WriteStream(p.bitmap.data(), static_cast<std::uint32_t>(p.bitmap.size())), 0u);
    ASSERT_EQ(s->CreateUdata(), 0u);
    // 40000 is no multiple of the block size, so the calls split blocks in the middle and the
    // store has to join them again.
    for (std::size_t at = 0; at < p.data.size(); at += 40000) {
        auto n = static_cast<std::uint32_t>(std::min<std::size_t>(40000, p.data.size() - at));
        ASSERT_EQ(s->WriteStream(p.data.data() + at, n), 0u);
    }
    EXPECT_EQ(s->CommitPartition(), 0u);
}

// Takes the open call as a member pointer, so one helper serves the MBR, bitmap and data streams.
// The size reported on opening decides how much is read, and the stream is closed so that the next
// one can be opened.
std::vector<std::uint8_t> ReadWhole(PartStore* s,
                                    std::uint32_t (PartStore::*open)(std::uint64_t*)) {
    std::uint64_t size = 0;
    EXPECT_EQ((s->*open)(&size), 0u);
    std::vector<std::uint8_t> v(size);
    std::uint32_t got = 0;
    // An empty stream is not read at all; got stays 0 and still matches the size.
    if (size) {
        EXPECT_EQ(s->ReadStream(v.data(), static_cast<std::uint32_t>(size), &got), 0u);
    }
    EXPECT_EQ(got, size);
    s->CloseStream();
    return v;
}

std::string Name(PartStore* s) {
    char b[600];
    s->GetPartName(b, sizeof b);
    return b;
}

std::string Text(void (PartStore::*get)(char*, int), PartStore* s, int n = 600) {
    // The buffer starts out full of 'x', so the result is only right if the getter writes its own
    // terminator within n bytes, even when n is 1.
    std::vector<char> b(static_cast<std::size_t>(n), 'x');
    (s->*get)(b.data(), n);
    return b.data();
}

// A set of bare names, so comparisons depend neither on the folder nor on the order in which it is
// listed.
std::set<std::string> FolderFiles(const std::string& host) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(host))
        out.insert(e.path().filename().string());
    return out;
}

std::string Image(const std::string& folder) {
    return FreshFolderOnC(folder) + "\\disk.jti";
}

// Writes a container with a header entry of our making and partition entries with the given
// records, to see what a reader makes of them.
void CraftImage(const std::string& path, const std::vector<std::uint8_t>& header,
                std::uint32_t headerType,
                const std::vector<std::vector<std::uint8_t>>& parts = {}) {
    // Works on the container directly and so bypasses the checks of the part store, which would
    // not write such records itself. The header entry comes first, and each entry stream is
    // released before the next is created.
    int e = 0;
    CanFile* c = CanFileCreate(path.c_str(), u"", 0, 0, 0x401, nullptr, &e);
    ASSERT_NE(c, nullptr) << e;
    CanWriteStream* s = c->CreateEntry("jti", headerType, 0, &e);
    ASSERT_NE(s, nullptr);
    s->WriteRecord(header.data(), static_cast<std::uint32_t>(header.size()));
    s->Release();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string name = "jti/part" + std::to_string(i);
        s = c->CreateEntry(name.c_str(), kPartTag, 0, &e);
        ASSERT_NE(s, nullptr);
        s->WriteRecord(parts[i].data(), static_cast<std::uint32_t>(parts[i].size()));
        s->Release();
    }
    EXPECT_EQ(c->Close(), 0);
    c->Release();
}

std::vector<std::uint8_t> Header(std::uint32_t size, std::uint32_t version, std::uint32_t oldest) {
    // At least 36 bytes are stored even for a smaller size, because the fields below need the
    // room. Header(20, 4, 4) is therefore a 36-byte record that claims to have 20.
    std::vector<std::uint8_t> h(std::max<std::uint32_t>(size, 36), 0);
    RecPutU32(h.data(), kJtiTag);
    RecPutU32(h.data() + kJtiSize, size);
    RecPutU32(h.data() + kJtiVersion, version);
    RecPutU32(h.data() + kJtiOldestReader, oldest);
    RecPutU32(h.data() + kJtiTextOffset, 36);
    return h;
}

// The stored length and the length in the size field are separate so that they can contradict each
// other. A field is written only if the record is long enough for it, and the marker goes into the
// type, where a test can read back which record survived.
std::vector<std::uint8_t> PartRecord(std::uint32_t stored, std::uint32_t sizeField,
                                     std::uint32_t nameLength, std::uint32_t marker) {
    std::vector<std::uint8_t> r(stored, 0);
    if (stored >= 4)
        RecPutU32(r.data(), kPartTag);
    if (stored >= 8)
        RecPutU32(r.data() + kPartSize, sizeField);
    if (stored >= 100) {
        // The text area starts after 144 bytes, or at the very end of a shorter record, which then
        // has no text.
        RecPutU32(r.data() + kPartTextOffset, std::min<std::uint32_t>(stored, 144));
        RecPutU32(r.data() + kPartNameLength, nameLength);
    }
    if (stored >= 20)
        RecPutU32(r.data() + kPartType, marker);
    return r;
}

} // namespace

TEST(PartStore, NewImageHasTheHeaderAloneAndReadsBack) {
    std::string path = Image("ps_empty");
    std::u16string none;
    {
        StoreRef s(PartStoreCreateNew(path.c_str(), u"", 0, 0, 0, nullptr, nullptr));
        ASSERT_TRUE(s);
        EXPECT_TRUE(s->IsCurrentFormat());
        EXPECT_EQ(s->SelectPartition(0), 2u); // a store being written is not read
        s->SetDescription("first image");
        EXPECT_EQ(s->Close(), 0u);
    }
    // Lists the entries with a reader that does not go through the part store, as a second opinion
    // on what was written.
    auto entries = cantest::IndependentReader(path);
    int err = -1;
    StoreRef s(PartStoreOpenReadOnly(path.c_str(), nullptr, &err));
    ASSERT_TRUE(s) << err;
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(s->IsCurrentFormat());
    EXPECT_EQ(s->GetPartitionCount(), 0u);
    // No partition has this index, which is code 504; code 2 above stands for a call that does not
    // fit the state of the store.
    EXPECT_EQ(s->SelectPartition(0), 504u);
    int major = 0, minor = -1;
    s->GetVersion(&major, &minor);
    // Results that the caller does not want may be null.
    s->GetVersion(nullptr, nullptr);
    EXPECT_EQ(major, 4);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(Text(&PartStore::GetDescription, s.p), "first image");
    // On a store opened for reading the setter does nothing, as the unchanged text shows.
    s->SetDescription("ignored");
    EXPECT_EQ(Text(&PartStore::GetDescription, s.p), "first image");
    EXPECT_EQ(s->GetFileCount(), 1u);
    EXPECT_GT(s->GetImageSize(), 0u);
    char p[300];
    s->GetImagePath(p, sizeof p);
    EXPECT_EQ(std::string(p), path);
    // None of the bits that other tests find set after creating with flag 0x002 or 0x004, or with
    // a password (0x20).
    EXPECT_EQ(s->GetImageFlags() & 0x26u, 0u);
    int year = 0;
    s->GetCreationTime(&year, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_GE(year, 2020);
    EXPECT_EQ(s->QueryInterface("anything"), nullptr);
    // The extra reference is given back at once, so the one held by StoreRef is the last again.
    EXPECT_EQ(s->AddRef(), 2u);
    EXPECT_EQ(s->Release(), 1u);
    // The header entry is there for a reader of the container alone.
    bool sawHeader = false;
    for (const auto& l : entries)
        sawHeader |= l.find("jti") != std::string::npos;
    EXPECT_TRUE(sawHeader);
}

TEST(PartStore, PartitionsRecordsAndStreamsRoundTrip) {
    std::string path = Image("ps_round");
    Part a = Part::Make("C: system", 1000, 1), b = Part::Make("D: data", 77, 2);
    std::vector<std::uint8_t> mbr = Bytes(512, 9);
    {
        StoreRef s(PartStoreCreateNew(path.c_str(), nullptr, 0, 0, 0x004, nullptr, nullptr));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->CreateUdata(), 2u); // nothing selected
        EXPECT_EQ(s->OpenMbr(nullptr), 2u);
        ASSERT_EQ(s->CreateMbr(), 0u);
        // The record is written in two pieces, 200 + 312 = 512 bytes, and must come back as one.
        ASSERT_EQ(s->WriteMbr(mbr.data(), 200), 0u);
        ASSERT_EQ(s->WriteMbr(mbr.data() + 200, 312), 0u);
        s->CloseMbr();
        WritePart(s.p, a);
        WritePart(s.p, b);
        EXPECT_EQ(s->GetPartitionCount(), 2u);
        EXPECT_EQ(s->Close(), 0u);
    }
    StoreRef s(PartStoreOpenReadOnly(path.c_str(), nullptr, nullptr));
    ASSERT_TRUE(s);
    // The creation flag 0x004 can be read back from the finished image.
    EXPECT_EQ(s->GetImageFlags() & 0x06u, 0x04u);
    EXPECT_EQ(ReadWhole(s.p, &PartStore::OpenMbr), mbr);
    ASSERT_EQ(s->GetPartitionCount(), 2u);
    // Needs a selected partition, and none has been selected yet. The three calls after it are
    // refused because the store is open for reading.
    EXPECT_EQ(s->OpenUdata(nullptr), 2u);
    EXPECT_EQ(s->CreateUdata(), 2u);
    EXPECT_EQ(s->AddPartition(nullptr), 2u);
    EXPECT_EQ(s->RemovePartition(0), 2u);
    const Part* parts[] = {&a, &b};
    for (std::uint32_t i = 0; i < 2; ++i) {
        const Part& p = *parts[i];
        ASSERT_EQ(s->SelectPartition(i), 0u);
        EXPECT_EQ(Name(s.p), p.name);
        EXPECT_EQ(Text(&PartStore::GetPartDescription, s.p), "about " + p.name);
        EXPECT_EQ(s->GetPartType(), 6u);
        EXPECT_EQ(s->GetPartBlockCount(), p.blocks);
        EXPECT_EQ(s->GetPartUsedBlocks(), p.Used());
        EXPECT_EQ(s->GetPartValue32(), 0x11223344u);
        EXPECT_EQ(s->GetPartValue128(), 0x55667788u);
        EXPECT_EQ(s->GetPartValue136(), 0x99AABBCCu);
        EXPECT_EQ(s->PrepareRead(), 0u);
        int year = 0, month = 0;
        s->GetPartTime(&year, &month, nullptr, nullptr, nullptr, nullptr);
        EXPECT_GE(year, 2020);
        EXPECT_GE(month, 1);
        EXPECT_EQ(ReadWhole(s.p, &PartStore::OpenUbmap), p.bitmap);
        EXPECT_EQ(ReadWhole(s.p, &PartStore::OpenUdata), p.data);
        // Nobody wrote this stream, so it is reported as not found, although the partition is
        // there.
        EXPECT_EQ(s->OpenSbmap(nullptr), 504u);
    }
    // Reads go on from where the last one stopped; a position picks any block.
    std::uint64_t size = 0;
    // The second partition is still selected from the last round of the loop.
    ASSERT_EQ(s->OpenUdata(&size), 0u);
    std::uint8_t x[100], y[100];
    std::uint32_t got = 0;
    ASSERT_EQ(s->ReadStream(x, 100, &got), 0u);
    ASSERT_EQ(s->ReadStream(y, 100, nullptr), 0u);
    EXPECT_EQ(0, std::memcmp(x, b.data.data(), 100));
    EXPECT_EQ(0, std::memcmp(y, b.data.data() + 100, 100));
    // Byte 1024 is the start of the third 512-byte block, ahead of the 200 bytes read so far, so
    // the stream has to jump and not just read on.
    s->SetStreamPosition(1024, 0);
    ASSERT_EQ(s->ReadStream(x, 100, &got), 0u);
    EXPECT_EQ(0, std::memcmp(x, b.data.data() + 1024, 100));
    s->CloseStream();
    // Starts at a value other than 0 to show that a refused read clears the count.
    got = 7;
    EXPECT_EQ(s->ReadStream(x, 100, &got), 2u);
    EXPECT_EQ(got, 0u);
    // A failed selection leaves nothing selected.
    EXPECT_EQ(s->SelectPartition(5), 504u);
    // The second partition was selected before, so a type of 0 shows that the old selection is
    // gone and not kept by mistake.
    EXPECT_EQ(s->GetPartType(), 0u);
    EXPECT_EQ(PartStoreVerifyData(path.c_str(), nullptr), 0u);
}

TEST(PartStore, TextsAreCutAndFolded) {
    std::string path = Image("ps_text");
    std::string longName(300, 'n'), longDesc(300, 'd');
    {
        StoreRef s(PartStoreCreateNew(path.c_str(), u"", 0, 0, 0, nullptr, nullptr));
        ASSERT_TRUE(s);
        s->SetPartName("before any partition"); // no record: nothing happens
        ASSERT_EQ(s->AddPartition(nullptr), 0u);
        s->SetPartDescription("desc");
        // Both bytes lie outside ASCII and come back as question marks. The description was set
        // first, so this also shows that a later name leaves it whole.
        s->SetPartName("caf\xe9 \x80");
        s->CommitPartition();
        ASSERT_EQ(s->AddPartition(nullptr), 0u);
        s->SetPartName(longName.c_str());
        // Comes too late: the long name has already taken all the text room, and the description
        // reads back empty.
        s->SetPartDescription(longDesc.c_str());
        s->CommitPartition();
        ASSERT_EQ(s->AddPartition(nullptr), 0u);
        s->SetPartDescription("kept");
        s->SetPartName(longName.c_str()); // the description moves up and the name gets the rest
        s->SetDescription(std::string(600, 'i').c_str());
        EXPECT_EQ(s->Close(), 0u);
    }
    StoreRef s(PartStoreOpenReadOnly(path.c_str(), nullptr, nullptr));
    ASSERT_TRUE(s);
    ASSERT_EQ(s->GetPartitionCount(), 3u);
    // The header record holds at most 500 bytes, of which 36 are fixed. The remaining 464 bytes
    // have room for 232 two-byte characters.
    EXPECT_EQ(Text(&PartStore::GetDescription, s.p), std::string((500 - 36) / 2, 'i'));
    ASSERT_EQ(s->SelectPartition(0), 0u);
    EXPECT_EQ(Name(s.p), "caf? ?");
    EXPECT_EQ(Text(&PartStore::GetPartDescription, s.p), "desc");
    EXPECT_EQ(Text(&PartStore::GetPartName, s.p, 1), "");
    // The length includes the terminator, so 4 leaves three characters and 1 leaves none.
    EXPECT_EQ(Text(&PartStore::GetPartName, s.p, 4), "caf");
    s->GetPartName(nullptr, 10);
    ASSERT_EQ(s->SelectPartition(1), 0u);
    // 144 fixed bytes and 178 two-byte characters make 500 bytes.
    EXPECT_EQ(Name(s.p), longName.substr(0, 178)); // 301 units do not fit: cut to the room
    EXPECT_EQ(Text(&PartStore::GetPartDescription, s.p), "");
    ASSERT_EQ(s->SelectPartition(2), 0u);
    EXPECT_EQ(Text(&PartStore::GetPartDescription, s.p), "kept");
    // The description "kept" and its terminator take five of the 178 places.
    EXPECT_EQ(Name(s.p), longName.substr(0, 173));
}

// Two kinds of refusal are told apart: 1818 for an image that asks for a newer reader or has a
// larger header than this one takes, and 1852 for a header that contradicts itself. An oldest
// reader above the image's own version is the second kind, even though 5 alone would be the first.
TEST(PartStore, HeaderChecksRefuseDamagedAndNewerImages) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> header;
        std::uint32_t type;
        int code;
    };
    const auto good = Header(36, 4, 4);
    auto badTag = good;
    badTag[0] = 'X';
    auto longText = Header(40, 4, 4);
    // Three characters need six bytes from offset 36 and would end at 42, past the 40 bytes of the
    // record.
    RecPutU32(longText.data() + kJtiTextLength, 3);
    const Case cases[] = {
        {"good", Header(36, 4, 4), kJtiTag, 0},
        {"oldest reader 5", Header(36, 5, 5), kJtiTag, 1818},
        {"oldest reader above version", Header(36, 4, 5), kJtiTag, 1852},
        {"record over 500 bytes", Header(600, 4, 4), kJtiTag, 1818},
        {"size beyond the bytes stored", Header(60, 4, 4), kJtiTag, 1852},
        {"size below 36", Header(20, 4, 4), kJtiTag, 1852},
        {"short record", std::vector<std::uint8_t>(good.begin(), good.begin() + 30), kJtiTag, 1852},
        {"wrong tag", badTag, kJtiTag, 1852},
        {"wrong entry type", Header(36, 4, 4), kPartTag, 1852},
        {"text beyond the record", longText, kJtiTag, 1852},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = Image("ps_hdr");
        auto header = c.header;
        // Header() always stores as many bytes as the size field says, if not more, so the record
        // is cut here. The field still says 60.
        if (std::string(c.what) == "size beyond the bytes stored")
            header.resize(40);
        CraftImage(path, header, c.type);
        int err = -1;
        StoreRef s(PartStoreOpenReadOnly(path.c_str(), nullptr, &err));
        EXPECT_EQ(err, c.code);
        EXPECT_EQ(bool(s), c.code == 0);
        // Opening for writing has to give the same answer for a good and for a newer image, so
        // that nothing is appended to a format this code does not know.
        if (c.code == 0 || c.code == 1818) {
            StoreRef w(PartStoreOpenWriteOnly(path.c_str(), 0, 0, nullptr, &err));
            EXPECT_EQ(err, c.code == 0 ? 0 : 1818);
        }
    }
    std::string missing = FreshFolderOnC("ps_missing") + "\\none.jti";
    EXPECT_EQ(PartStoreOpenReadOnly(missing.c_str(), nullptr, nullptr), nullptr);
    // A file that is missing must not pass as verified.
    EXPECT_NE(PartStoreVerifyData(missing.c_str(), nullptr), 0u);
}

TEST(PartStore, DamagedPartitionRecordsAreNotCounted) {
    std::string path = Image("ps_parts");
    auto overText = PartRecord(150, 150, 10, 3); // 144 + 20 > 150
    // Five records, each marked by its type. The second is too short, the third has text past its
    // end, and the fourth claims 200 bytes but stores 144.
    CraftImage(path, Header(36, 4, 4), kJtiTag,
               {PartRecord(144, 144, 0, 1), PartRecord(120, 120, 0, 2), overText,
                PartRecord(144, 200, 0, 4), PartRecord(132, 132, 0, 5)});
    StoreRef s(PartStoreOpenReadOnly(path.c_str(), nullptr, nullptr));
    ASSERT_TRUE(s);
    ASSERT_EQ(s->GetPartitionCount(), 2u);
    ASSERT_EQ(s->SelectPartition(0), 0u);
    EXPECT_EQ(s->GetPartType(), 1u);
    // Indexes run over the accepted records only, so the fifth record is found at index 1.
    ASSERT_EQ(s->SelectPartition(1), 0u);
    EXPECT_EQ(s->GetPartType(), 5u);
    EXPECT_EQ(Name(s.p), ""); // a 132-byte record has no text area
}

TEST(PartStore, AppendRemoveAndVerifyWhatRecordsPromise) {
    std::string path = Image("ps_append");
    Part a = Part::Make("first", 300, 3), b = Part::Make("second", 200, 4);
    {
        // The image is finished by the release at the end of this block, without a call to Close.
        StoreRef s(PartStoreCreateNew(path.c_str(), u"", 0, 0, 0x002, nullptr, nullptr));
        ASSERT_TRUE(s);
        WritePart(s.p, a);
    }
    {
        int err = -1;
        StoreRef s(PartStoreOpenWriteOnly(path.c_str(), 0, 0, nullptr, &err));
        ASSERT_TRUE(s) << err;
        // The partition from the first session is already counted, so new ones are added behind
        // it.
        EXPECT_EQ(s->GetPartitionCount(), 1u);
        WritePart(s.p, b);
        // A copy that broke off: its record is committed but its data stops short.
        std::uint32_t index = 0;
        ASSERT_EQ(s->AddPartition(&index), 0u);
        EXPECT_EQ(index, 2u);
        s->SetPartBlockCount(b.blocks);
        s->SetPartUsedBlocks(b.Used());
        s->SetPartSectorsPerBlock(1);
        s->SetPartBytesPerSector(512);
        ASSERT_EQ(s->CreateUbmap(), 0u);
        ASSERT_EQ(s->WriteStream(b.bitmap.data(), static_cast<std::uint32_t>(b.bitmap.size())), 0u);
        ASSERT_EQ(s->CreateUdata(), 0u);
        // The record promises 134 used blocks, or 68608 bytes, but only eight blocks are written.
        ASSERT_EQ(s->WriteStream(b.data.data(), 4096), 0u);
        s->CommitPartition();
        EXPECT_EQ(s->Close(), 0u);
    }
    EXPECT_EQ(PartStoreVerify(path.c_str(), nullptr), 0u);        // the frames are whole
    // The first check looks at the container alone. Only this one compares the length of the
    // streams with what the partition records promise.
    EXPECT_EQ(PartStoreVerifyData(path.c_str(), nullptr), 1802u); // the partition is not
    {
        StoreRef s(PartStoreOpenWriteOnly(path.c_str(), 0, 0, nullptr, nullptr));
        ASSERT_TRUE(s);
        ASSERT_EQ(s->GetPartitionCount(), 3u);
        // Valid indexes run from 0 to 2; a refused removal must leave the count as it was.
        EXPECT_EQ(s->RemovePartition(3), 504u);
        EXPECT_EQ(s->RemovePartition(2), 0u);
        EXPECT_EQ(s->GetPartitionCount(), 2u);
        EXPECT_EQ(s->Close(), 0u);
    }
    // With the incomplete partition removed, the same check passes.
    EXPECT_EQ(PartStoreVerifyData(path.c_str(), nullptr), 0u);
    {
        // The freed number is not reused: the next partition gets a new entry.
        StoreRef s(PartStoreOpenWriteOnly(path.c_str(), 0, 0, nullptr, nullptr));
        ASSERT_TRUE(s);
        WritePart(s.p, a);
    }
    StoreRef s(PartStoreOpenReadOnly(path.c_str(), nullptr, nullptr));
    ASSERT_TRUE(s);
    ASSERT_EQ(s->GetPartitionCount(), 3u);
    const Part* order[] = {&a, &b, &a};
    for (std::uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(s->SelectPartition(i), 0u);
        // Partitions keep the order in which they were added, also across the removal and three
        // separate writing sessions.
        EXPECT_EQ(Name(s.p), order[i]->name);
        EXPECT_EQ(ReadWhole(s.p, &PartStore::OpenUdata), order[i]->data);
    }
}

TEST(PartStore, ModesAndSpanningKeepTheDataAndVerifyCatchesAFlip) {
    Part a = Part::Make("big", 1200, 5);
    // The used count has to be taken while the block size is still 512. Here it is 800, giving
    // 819200 bytes; with the block size changed first it would come out as 400.
    a.data = Bytes(std::size_t{a.Used()} * 1024, 6);
    a.blockBytes = 1024;
    struct Mode {
        std::uint32_t flags;
        std::uint32_t limit;
    };
    // Modes with and without a size limit. The limit of 300000 is well below the amount of data,
    // so these images must spread over several files.
    const Mode modes[] = {{0, 0},     {0x002, 0},  {0x004, 0},      {0x200, 0},
                          {0x040, 0}, {0, 300000}, {0x004, 300000}, {0x200 | 0x002, 300000}};
    for (const auto& m : modes) {
        SCOPED_TRACE(std::to_string(m.flags) + " " + std::to_string(m.limit));
        std::string folder = FreshFolderOnC("ps_mode");
        std::string host = HostPathOfC(folder);
        // A foreign file in the same folder. It must not be counted as a segment and must survive
        // the deletion of the image.
        std::ofstream(host + "/other.txt") << "not part of the image";
        std::string path = folder + "\\disk.jti";
        {
            int err = -1;
            StoreRef s(PartStoreCreateNew(path.c_str(), u"", m.limit, 0, m.flags, nullptr, &err));
            ASSERT_TRUE(s) << err;
            WritePart(s.p, a);
            EXPECT_EQ(s->Close(), 0u);
        }
        std::uint32_t segments = 0;
        {
            StoreRef s(PartStoreOpenReadOnly(path.c_str(), nullptr, nullptr));
            ASSERT_TRUE(s);
            segments = s->GetFileCount();
            ASSERT_EQ(s->SelectPartition(0), 0u);
            EXPECT_EQ(ReadWhole(s.p, &PartStore::OpenUdata), a.data);
        }
        // More than one file if and only if a limit was set.
        EXPECT_EQ(segments > 1, m.limit != 0);
        EXPECT_EQ(PartStoreVerifyData(path.c_str(), nullptr), 0u);
        // One byte of the payload of a frame in each segment file.
        auto files = FolderFiles(host);
        EXPECT_EQ(files.size(), segments + 1);
        for (const auto& f : files) {
            if (f == "other.txt")
                continue;
            SCOPED_TRACE(f);
            std::fstream io(host + "/" + f, std::ios::in | std::ios::out | std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(io)), {});
            std::size_t at = bytes.find("$CAN");
            ASSERT_NE(at, std::string::npos);
            // This field gives a distance from the start of the frame. The byte to change lies ten
            // bytes beyond the place it points to.
            std::uint32_t payload =
                RecU32(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at + 4);
            std::size_t flip = at + payload + 10;
            ASSERT_LT(flip, bytes.size());
            io.seekp(static_cast<std::streamoff>(flip));
            io.put(static_cast<char>(bytes[flip] ^ 0x20));
            // Closed before the check so that the changed byte is really in the file.
            io.close();
            EXPECT_NE(PartStoreVerifyData(path.c_str(), nullptr), 0u);
            std::fstream back(host + "/" + f, std::ios::in | std::ios::out | std::ios::binary);
            back.seekp(static_cast<std::streamoff>(flip));
            // The string still holds the bytes as first read, so this restores the original.
            // Without it the damage in one file would hide whether the next one is noticed.
            back.put(bytes[flip]);
        }
        // Shows that all changes have been undone, so that the failure below can only come from
        // the missing segment.
        EXPECT_EQ(PartStoreVerify(path.c_str(), nullptr), 0u);
        if (segments > 1) {
            // A missing segment with no callback to ask for it: refused, not waited for.
            fs::rename(host + "/disk.002", host + "/moved");
            EXPECT_NE(PartStoreVerifyData(path.c_str(), nullptr), 0u);
            // Put back so that the deletion finds the complete set of files.
            fs::rename(host + "/moved", host + "/disk.002");
        }
        EXPECT_EQ(PartStoreDelete(path.c_str(), nullptr), 0u);
        EXPECT_EQ(FolderFiles(host), std::set<std::string>{"other.txt"});
    }
}

// Verify-after-writing (create flag 0x008) reads every written segment back: on a disk that
// stores something else than it was given, a spanned image fails as soon as its first segment
// is full. Without the flag the damage comes out only at close, when frame 0 is read again.
TEST(PartStore, VerifyAfterWritingCatchesADiskThatCorruptsWrites) {
    Part a = Part::Make("v", 1200, 3);
    a.data = Bytes(std::size_t{a.Used()} * 1024, 8);
    a.blockBytes = 1024;
    // The stage at which the first error shows up. The cases compare exactly this, since failing
    // too late is as wrong as not failing.
    enum Fails { kNever, kWhileWriting, kAtClose };
    struct Case {
        std::uint32_t flags;
        std::uint32_t limit;
        bool corrupt;
        Fails fails;
    };
    // The flag alone does not bring the error forward: without a size limit no segment fills up
    // before the end, so the damage is found only at close.
    const Case cases[] = {{0x008, 0, false, kNever},
                          {0x008, 300000, false, kNever},
                          {0x008, 300000, true, kWhileWriting},
                          {0x008, 0, true, kAtClose},
                          {0, 300000, true, kAtClose}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.flags) + " " + std::to_string(c.limit) +
                     (c.corrupt ? " corrupt" : ""));
        std::string folder = FreshFolderOnC("ps_verify");
        std::string path = folder + "\\disk.jti";
        Fails failed = kNever;
        {
            platform::ScriptedHostFs script;
            // Replaces the file system for this block only. The store is declared after it and so
            // is released first, while the script is still in place; the check further down runs
            // on the normal file system again.
            platform::ScopedHostFs use{script};
            script.CorruptWrites('C', c.corrupt);
            int err = -1;
            StoreRef s(PartStoreCreateNew(path.c_str(), u"", c.limit, 0, c.flags, nullptr, &err));
            ASSERT_TRUE(s) << err;
            std::uint32_t index = 0;
            // Takes the same steps as WritePart but keeps the first error in r, because here an
            // error is an expected result and must not fail the test.
            std::uint32_t r = s->AddPartition(&index);
            s->SetPartName(a.name.c_str());
            s->SetPartType(0x06);
            s->SetPartBytesPerSector(512);
            s->SetPartSectorsPerBlock(a.blockBytes / 512);
            s->SetPartBlockCount(a.blocks);
            s->SetPartUsedBlocks(a.Used());
            s->SetPartSectorCount(a.blocks * (a.blockBytes / 512));
            if (!r)
                r = s->CreateUbmap();
            if (!r)
                r = s->WriteStream(a.bitmap.data(), static_cast<std::uint32_t>(a.bitmap.size()));
            if (!r)
                r = s->CreateUdata();
            // Stops at the first refused write. The 819200 bytes take 21 calls, enough to fill a
            // segment of 300000 on the way.
            for (std::size_t at = 0; !r && at < a.data.size(); at += 40000) {
                auto n =
                    static_cast<std::uint32_t>(std::min<std::size_t>(40000, a.data.size() - at));
                r = s->WriteStream(a.data.data() + at, n);
            }
            if (!r)
                r = s->CommitPartition();
            // Close is tried only if everything before it succeeded, so an error while writing is
            // never taken for one at close.
            if (r)
                failed = kWhileWriting;
            else if (s->Close() != 0)
                failed = kAtClose;
        }
        EXPECT_EQ(failed, c.fails);
        if (!c.corrupt) {
            EXPECT_EQ(PartStoreVerifyData(path.c_str(), nullptr), 0u);
        }
    }
}

TEST(PartStore, PasswordGatesOpeningAndDiscardDeletesTheImage) {
    std::string folder = FreshFolderOnC("ps_pass");
    std::string path = folder + "\\locked.jti";
    Part a = Part::Make("p", 64, 7);
    {
        StoreRef s(PartStoreCreateNew(path.c_str(), u"secret", 0, 0, 0, nullptr, nullptr));
        ASSERT_TRUE(s);
        WritePart(s.p, a);
    }
    int err = -1;
    // Without a callback there is nobody to ask for the password, so opening fails with its own
    // code.
    EXPECT_EQ(PartStoreOpenReadOnly(path.c_str(), nullptr, &err), nullptr);
    EXPECT_EQ(err, 1816);
    cantest::RecordingCallback cb;
    cb.password = u"secret";
    StoreRef s(PartStoreOpenReadOnly(path.c_str(), &cb, &err));
    ASSERT_TRUE(s) << err;
    // Protection shows in the image flags, although the image was created with flags 0.
    EXPECT_EQ(s->GetImageFlags() & 0x20u, 0x20u);
    ASSERT_EQ(s->SelectPartition(0), 0u);
    EXPECT_EQ(ReadWhole(s.p, &PartStore::OpenUdata), a.data);

    std::string doomed = folder + "\\doomed.jti";
    {
        StoreRef w(PartStoreCreateNew(doomed.c_str(), u"", 0, 0, 0, nullptr, nullptr));
        ASSERT_TRUE(w);
        WritePart(w.p, a);
    }
    {
        StoreRef w(PartStoreOpenWriteOnly(doomed.c_str(), 0, 0, nullptr, nullptr));
        ASSERT_TRUE(w);
        // Deletes an image that was complete before it was opened, not just what this session
        // added. The object itself lives on until its release but refuses further work.
        w->Discard();
        EXPECT_EQ(w->AddPartition(nullptr), 2u);
    }
    EXPECT_EQ(FolderFiles(HostPathOfC(folder)), std::set<std::string>{"locked.jti"});
}

TEST(PartStore, CreateFlagsMapOntoTheModeWord) {
    // Each flag adds its own bit to the base 0x401, except that 0x001 adds nothing and 0x004
    // overrides 0x002. In the last case all others are combined: 0x401 with 0x004, 0x008, 0x010,
    // 0x040, 0x200 and 0x800 gives 0xE5D.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, 0x401},     {0x002, 0x403}, {0x004, 0x405}, {0x006, 0x405},
        {0x200, 0x409}, {0x008, 0x411}, {0x040, 0x441}, {0x080, 0x601},
        {0x100, 0xC01}, {0x001, 0x401}, {0x3CE, 0xE5D},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CanPartStore::ModeWordOf(c.first), c.second) << c.first;
}

TEST(PartStore, TimeStampsUseTheSuiteOffset) {
    // In 100-nanosecond ticks since 1601 the start of 1970 is 116444736000000000. Stamp 0 lies
    // 364747 ticks before that, about 36 milliseconds.
    EXPECT_EQ(StampTicks(0), 116444735999635253ull);
    EXPECT_EQ(StampOfTicks(StampTicks(1234567)), 1234567u);
    // One second more than 32 bits can count, so the result is 0 and does not wrap around. Ticks
    // before the base also give 0.
    EXPECT_EQ(StampOfTicks(116444735999635253ull + 0x100000000ull * 10000000ull), 0u);
    EXPECT_EQ(StampOfTicks(0), 0u);
    int y, mo, d, h, mi, s;
    // 951782400 is midnight at the start of the leap day, and 3661 seconds add one hour, one
    // minute and one second.
    StampCalendar(951782400 + 3661, &y, &mo, &d, &h, &mi, &s); // 29 Feb 2000 01:01:01
    EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s}), std::vector<int>({2000, 2, 29, 1, 1, 1}));
    StampCalendar(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}
