// The volume check over writer-made volumes with one fault each: what it posts, and where it
// stops.
#include "engine/disk/DiskRecords.h"
#include "engine/netware/NetwSegment.h"
#include "engine/netware/NwFat.h"
#include "engine/netware/NwVolume.h"
#include "engine/netware/NwVolumeList.h"
#include "tests/engine/netware/NwVolumeFixture.h"

#include <algorithm>
#include <set>

namespace {

using Posted = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Run writes volume F with the caller's fault, starts an engine over it and returns what
// checkVolume posted, as pairs of error code and first parameter. LostBlock then works from the
// layout record that the same Write left in layout_, so it has to be called after Run.
class NwVolumeCheck : public nwtest::VolumeDisks {
protected:
    // Writes volume F (with the given extra keys), starts the engine and checks F.
    Posted Run(const std::string& extra, std::uint32_t answer = 0, std::uint32_t* result = nullptr,
               const std::string& segments = R"([{"part": 0, "blocks": 1200}])") {
        // extra is pasted in behind the file list as raw JSON, so it is either empty or begins
        // with a comma.
        Write(R"({"name": "F", "shift": 3, "segments": )" + segments + R"(,
   "files": [{"name": "A.TXT", "size": 10000, "seed": 1}, {"name": "B.BIN", "size": 70000}])" +
              extra + "}");
        tabletest::Engine engine;
        EXPECT_EQ(enStartEngine(1), 0u);
        nwtest::RecordingBridge bridge;
        bridge.answer = answer;
        NetW_Segment* s = Segment(0, "F");
        NWVolume* v = nullptr;
        EXPECT_EQ(getVolumeOfSegment(&v, s, s->getPi()->ulSerial, false), 0u);
        // 99 marks a volume that could not be built, so that a caller looking at the result does
        // not take it for the 0 of a finished check.
        const std::uint32_t r = v != nullptr ? v->checkVolume(ErrorMgr) : 99;
        if (result != nullptr)
            *result = r;
        if (v != nullptr) {
            EXPECT_EQ(releaseVolume(&v), 0u);
        }
        EXPECT_EQ(enStopEngine(), 0u);
        return bridge.posted;
    }
    // The block the writer left in no chain.
    std::uint32_t LostBlock() {
        // What remains of the used blocks once both FAT chains, both directory chains and the file
        // chains are taken away; 0xFFFFFFFF if nothing remains.
        const nwtest::VolumeRecord& rec = layout_.at("F");
        std::set<std::uint32_t> owned;
        for (const auto* list : {&rec.fat, &rec.mfat, &rec.dir, &rec.mdir})
            owned.insert(list->begin(), list->end());
        for (const auto& f : rec.files)
            owned.insert(f.second.begin(), f.second.end());
        for (std::uint32_t b : rec.used)
            if (!owned.count(b))
                return b;
        return 0xFFFFFFFFu;
    }
};

std::size_t Count(const Posted& posted, std::uint32_t code) {
    return static_cast<std::size_t>(std::count_if(
        posted.begin(), posted.end(), [code](const auto& p) { return p.first == code; }));
}

TEST_F(NwVolumeCheck, EachFaultPostsItsCode) {
    struct Case {
        const char* extra;
        Posted expected; // exactly these, in this order
    } cases[] = {
        {"", {}},
        {R"(, "faults": ["fat_link_range"])", {{kNwBadFatEntries, 0}}},
        {R"(, "faults": ["fat_sequence"])", {{kNwBadFatEntries, 0}}},
        {R"(, "faults": ["fat_mirror_differs2"])",
         {{kNwFatCopiesDiffer, 0}, {kNwFatCopiesDiffer, 0}}},
        {R"(, "faults": ["count_extra"])", {{kNwMissingSegments, 0}}},
        {R"(, "faults": ["dir_bad_root"])", {{kNwBadRoot, 0}}},
        {R"(, "suballoc": 7)", {{kNwBadSubAllocCount, 0}}},
        {R"(, "suballoc": 8)", {}},
        {R"(, "faults": ["dir_parent_file"])", {{kNwParentNotDirectory, 0}}},
        {R"(, "faults": ["fat_misplaced"])",
         {{kNwFatBlocksInSegment, 0}, {kNwFatBlocksInSegment, 0}}},
    };
    // Run writes new images for each case, so the faults do not add up. The 0 in a pair is also
    // what the bridge records for an error without a number as its first parameter.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        const std::string segments =
            std::string(c.extra).find("misplaced") != std::string::npos
                ? R"([{"part": 0, "blocks": 1000}, {"part": 1, "blocks": 600}])"
                : R"([{"part": 0, "blocks": 1200}])";
        EXPECT_EQ(Run(c.extra, 0, nullptr, segments), c.expected);
    }
}

TEST_F(NwVolumeCheck, ChainFaultsNameTheirBlocks) {
    Posted crossed = Run(R"(, "faults": ["fat_crosslink"])");
    // Just this code is counted, as the crossed chains may post other codes too.
    EXPECT_EQ(Count(crossed, kNwCrossLinked), 1u);

    Posted lost = Run(R"(, "faults": ["fat_lost_chain"])");
    EXPECT_EQ(lost, (Posted{{kNwLostChain, LostBlock()}}));

    // The first file's entry names the second block of its chain: the name's entry (1) is
    // reported first.
    Posted notHead = Run(R"(, "faults": ["dir_not_head"])");
    ASSERT_FALSE(notHead.empty());
    EXPECT_EQ(notHead[0], (std::pair<std::uint32_t, std::uint32_t>{kNwBadFileHead, 1}));
}

TEST_F(NwVolumeCheck, ASyncValueOfItsOwnStopsTheCheck) {
    // The bridge answers 0 here, so it is the check itself that posts nothing after the mismatch.
    EXPECT_EQ(Run("", 0, nullptr,
                  R"([{"part": 0, "blocks": 600}, {"part": 1, "blocks": 600, "sync": 9}])"),
              (Posted{{kNwSyncMismatch, 0}}));
}

TEST_F(NwVolumeCheck, ANonzeroAnswerEndsTheCheck) {
    std::uint32_t r = 0;
    // With the answer 0 this fault posts twice (see the table above). The answer 7 ends the check
    // after the first post and comes back as its result.
    EXPECT_EQ(Run(R"(, "faults": ["fat_mirror_differs2"])", 7, &r),
              (Posted{{kNwFatCopiesDiffer, 0}}));
    EXPECT_EQ(r, 7u);
}

} // namespace
