/*
 * Tests how REBOOT_MANAGER folds partition changes into a journal that decides whether a restart
 * is needed. Each case replays its steps on a new manager, copies the linked entries into plain
 * values and compares them with the expected list. Changes to one partition meet in one entry,
 * found by disk and current start, so opposite changes can remove it again. The fixture installs
 * chosen disk facts, which decide whether moves count and which disks are remote.
 */
#include "engine/services/RebootManager.h"
#include "tests/engine/services/ServicesTestEnv.h"

#include <functional>
#include <vector>

namespace {

struct Entry {
    std::uint32_t kinds, disk, start, firstStart, letter;
    bool operator==(const Entry&) const = default;
};

// Lets the test framework print readable entries when two journals differ.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << "{0x" << std::hex << e.kinds << std::dec << " disk " << e.disk << " start "
              << e.start << " first " << e.firstStart << " letter " << e.letter << "}";
}

// The entries own one another through next, so the copy walks raw pointers and leaves the manager
// unchanged.
std::vector<Entry> Journal(const REBOOT_MANAGER& m) {
    std::vector<Entry> out;
    for (const REBOOT_ENTRY* e = m.First(); e != nullptr; e = e->next.get())
        out.push_back({e->kinds, e->disk, e->start, e->firstStart, e->driveLetter});
    return out;
}

using Step = std::function<void(REBOOT_MANAGER&)>;

struct Case {
    const char* name;
    std::uint32_t osFlags;
    std::vector<Step> steps;
    std::vector<Entry> journal;
};

class RebootJournal : public jttest::ServicesTest {
protected:
    void SetUp() override {
        ServicesTest::SetUp();
        jttest::ChosenDiskFacts::Install();
    }
};

TEST_F(RebootJournal, OppositeChangesCancelOut) {
    // Without this flag the move of a partition that has no entry yet leaves no trace; one created
    // in this run is followed either way.
    const std::uint32_t kDos = 0x1;
    auto create = [](std::uint32_t s) {
        return [s](REBOOT_MANAGER& m) { m.PartitionCreated(0, s, 0); };
    };
    auto remove = [](std::uint32_t s, std::uint32_t l) {
        return [s, l](REBOOT_MANAGER& m) { m.PartitionDeleted(0, s, l, 0); };
    };
    auto hide = [](std::uint32_t s, std::uint32_t l) {
        return [s, l](REBOOT_MANAGER& m) { m.PartitionHidden(0, s, l, 0); };
    };
    auto unhide = [](std::uint32_t s) {
        return [s](REBOOT_MANAGER& m) { m.PartitionUnhidden(0, s, 0); };
    };
    auto move = [](std::uint32_t from, std::uint32_t to) {
        return [from, to](REBOOT_MANAGER& m) { m.PartitionMoved(0, from, to, 1, 0); };
    };
    auto unsafe = [](std::uint32_t s) {
        return [s](REBOOT_MANAGER& m) { m.PartitionUnsafe(0, s, 0); };
    };

    // The rows show the kind bits: 0x1 created, 0x2 deleted, 0x4 hidden, 0x8 unhidden, 0x10 moved
    // and 0x100 unsafe, joined when they share an entry. Moving 63 to 2048 gives start 2048 with
    // first start 63; deleting at 2048 then finds that entry and makes it 0x12, while moving back
    // to 63 meets the first start and clears the move. A hide or delete that lands on a moved
    // entry does not record its letter.
    const std::vector<Case> cases = {
        // A partition made in this run has no letter that Windows gave it.
        {"create then delete", 0, {create(63), remove(63, 0)}, {}},
        {"create then delete with a letter",
         0,
         {create(63), remove(63, 'D')},
         {{0x2, 0, 63, 63, 'D'}}},
        {"hide then unhide", 0, {hide(63, 'C'), unhide(63)}, {}},
        {"unhide what was created", 0, {create(63), unhide(63)}, {{0x1, 0, 63, 63, 0}}},
        {"create twice", 0, {create(63), create(63)}, {{0x1, 0, 63, 63, 0}}},
        {"move there and back", kDos, {move(63, 2048), move(2048, 63)}, {}},
        {"delete a moved partition",
         kDos,
         {move(63, 2048), remove(2048, 'E')},
         {{0x12, 0, 2048, 63, 0}}},
        {"move without a DOS system", 0, {move(63, 2048)}, {}},
        {"move a created partition", 0, {create(63), move(63, 4096)}, {{0x11, 0, 4096, 63, 0}}},
        {"delete without a letter", 0, {remove(63, 0)}, {}},
        {"delete twice", 0, {remove(63, 'D'), remove(63, 'D')}, {{0x2, 0, 63, 63, 'D'}}},
        {"hide twice", 0, {hide(63, 'D'), hide(63, 'D')}, {{0x4, 0, 63, 63, 'D'}}},
        {"unhide twice", 0, {unhide(63), unhide(63)}, {{0x8, 0, 63, 63, 0}}},
        {"hide what was unhidden", 0, {unhide(63), hide(63, 'D')}, {}},
        {"hide and unhide a moved partition",
         kDos,
         {move(63, 2048), hide(2048, 'D'), unhide(2048)},
         {{0x10, 0, 2048, 63, 0}}},
        {"unhide and hide a moved partition",
         kDos,
         {move(63, 2048), unhide(2048), hide(2048, 'D')},
         {{0x10, 0, 2048, 63, 0}}},
        {"hidden then moved back",
         kDos,
         {move(63, 2048), hide(2048, 'D'), move(2048, 63)},
         {{0x4, 0, 63, 63, 0}}},
        {"unsafe alone and on an entry",
         0,
         {unsafe(63), create(128), unsafe(128)},
         {{0x100, 0, 63, 63, 0}, {0x101, 0, 128, 128, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jttest::ChosenDiskFacts::osFlagWord = c.osFlags;
        REBOOT_MANAGER m;
        for (const Step& s : c.steps)
            s(m);
        EXPECT_EQ(Journal(m), c.journal);
        EXPECT_EQ(m.IsRebootNeeded(), !c.journal.empty());
    }
}

TEST_F(RebootJournal, RemoteDisksAreNeverJournaled) {
    // With the flag for moves set, a missing move entry can only be due to the disk being remote.
    jttest::ChosenDiskFacts::osFlagWord = 0x1;
    jttest::ChosenDiskFacts::remoteDisks = {3};
    REBOOT_MANAGER m;
    m.PartitionCreated(3, 63, 0);
    m.PartitionDeleted(3, 63, 'D', 0);
    m.PartitionHidden(3, 63, 'D', 0);
    m.PartitionUnhidden(3, 63, 0);
    m.PartitionMoved(3, 63, 99, 1, 0);
    m.PartitionUnsafe(3, 63, 0);
    EXPECT_FALSE(m.IsRebootNeeded());
    jttest::ChosenDiskFacts::remoteDisks.clear();

    m.PartitionUnhidden(1, 63, 7);
    EXPECT_TRUE(m.IsCreatedOrUnhidden(1, 63));
    // The disk is part of the key: the same start on another disk is another partition.
    EXPECT_FALSE(m.IsCreatedOrUnhidden(0, 63));
    EXPECT_EQ(m.First()->value, 7u);
}

} // namespace
