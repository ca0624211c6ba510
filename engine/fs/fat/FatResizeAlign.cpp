// Cluster-size growth: choosing the phase at which old clusters group into new ones, planning the
// moves that put every chain's groups inside whole new clusters, and checking the result.

#include "engine/fs/fat/FatExecutor.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/fs/fat/FatResize.h"
#include "engine/fs/fat/FatResizeInternal.h"
#include "engine/services/Progress.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

using namespace fat;

namespace {

// Returned by AlignClusters when the moves ran without an error but the walk over the FAT
// afterwards still found a cluster out of place.
constexpr std::uint32_t kAlignmentFailed = 2021;

// Calls fn(cluster, position) for every member of every chain that starts at a chain head in
// use and not bad; fn answers how many further members to skip. Each chain is bounded by the
// cluster count, and all chains together by a budget, so crossed or looping chains end.
template <class Fn> void ForEachChainMember(FAT_BPB_INFO* bpb, Fn fn) {
    FAT_BLOCKS* table = bpb->GetFatTable();
    const std::uint32_t last = bpb->GetLastCluster();
    const std::uint64_t perChain = bpb->GetClusterCount();
    // The budget is shared by all chains. Chains that run into each other can each be walked up to
    // the cluster count, so the per-chain limit alone would still allow quadratic work.
    std::uint64_t budget = 4ull * bpb->GetClusterCount() + 16;
    for (std::uint32_t head = table->FindNextChainHead(2); head != FAT_BLOCKS::kNone && budget > 0;
         head = table->FindNextChainHead(head + 1)) {
        if (head > last) {
            break;
        }
        // A head whose entry is an end marker passes this test, so one-cluster chains are visited
        // too.
        const std::uint32_t v = table->GetNextCluster(head);
        if (v == 0 || IsBad(v)) {
            continue;
        }
        std::uint32_t c = head;
        std::uint64_t position = 0;
        std::uint64_t steps = 0;
        while (c >= 2 && c <= last && steps < perChain && budget > 0) {
            // Answering r - 1 makes fn see positions 0, r, 2r and so on, which are the members
            // that start a group. Answering 0 shows it every member.
            std::uint32_t skip = fn(c, static_cast<std::uint32_t>(position));
            // The member itself, then `skip` more.
            for (std::uint32_t k = 0; k <= skip && c >= 2 && c <= last; ++k) {
                const std::uint32_t next = table->GetNextCluster(c);
                ++position;
                ++steps;
                --budget;
                // Anything that is not a link becomes 0, which fails the c >= 2 test in both loops
                // and ends the chain, even in the middle of a skip.
                c = IsLink(next) ? next : 0;
                if (budget == 0) {
                    break;
                }
            }
        }
    }
}

} // namespace

// Scores each phase by the chain members that could stay where they are, taking for each group
// start the one phase at which it would already open a new cluster. Answers 0 for bad arguments or
// when the cluster size does not grow.
std::uint32_t ChooseClusterPhase(FAT_FILESYSTEM* fs, std::uint32_t newSectorsPerCluster) {
    FAT_BPB_INFO* bpb = fs ? fs->GetBpb() : nullptr;
    if (bpb == nullptr || !bpb->GetFatTable() || bpb->GetSectorsPerCluster() == 0 ||
        newSectorsPerCluster <= bpb->GetSectorsPerCluster()) {
        return 0;
    }
    const std::uint32_t r = newSectorsPerCluster / bpb->GetSectorsPerCluster();
    const std::uint32_t count = bpb->GetClusterCount();
    FAT_BLOCKS* table = bpb->GetFatTable();
    std::uint32_t h[128] = {};
    ForEachChainMember(bpb, [&](std::uint32_t c, std::uint32_t) -> std::uint32_t {
        // The phase at which c opens a group. With r = 4, cluster 7 gives (7 - 2) % 4 = 1, and at
        // phase 1 the groups open at 3, 7, 11.
        const std::uint32_t q = (c - 2) % r;
        // Skips a group that would run past the last cluster. With 10 clusters, r = 4 and q = 1,
        // there are (10 - 1) / 4 = 2 whole groups, 3 to 6 and 7 to 10, so a start at 11 earns
        // nothing.
        if ((c - q - 2) / r >= (count - std::min(q, count)) / r) {
            return r - 1;
        }
        ++h[std::min<std::uint32_t>(q, 127)];
        std::uint32_t member = c;
        for (std::uint32_t i = 1; i < r; ++i) {
            const std::uint32_t next = table->GetNextCluster(member);
            if (!IsLink(next)) {
                break;
            }
            // A follower scores only when it already sits at its own offset behind the opener. For
            // r = 4, the chain 7, 8, 20, 10 scores 3, as only 20 would have to move.
            if (next == c + i) {
                ++h[std::min<std::uint32_t>(q, 127)];
            }
            member = next;
        }
        return r - 1;
    });
    std::uint32_t best = 0;
    for (std::uint32_t q = 1; q < std::min<std::uint32_t>(r, 64); ++q) {
        // The strict comparison leaves ties with the lowest phase, and gives 0 when no chain
        // scored.
        if (h[q] > h[best]) {
            best = q;
        }
    }
    return best;
}

namespace {

// Groups of r old clusters that become one new cluster: group g holds p + 2 + r g onward.
struct GROUPS {
    // limit is the number of groups that may receive data; groups numbered from limit up are never
    // a target.
    std::uint32_t r, p, limit;
    // Valid only for c >= p + 2. Below that the unsigned subtraction wraps, so callers test c
    // first.
    std::uint32_t Of(std::uint32_t c) const { return (c - p - 2) / r; }
    bool Opens(std::uint32_t c) const { return c >= p + 2 && (c - p - 2) % r == 0; }
    std::uint32_t First(std::uint32_t g) const { return p + 2 + r * g; }
};

GROUPS GroupsOf(FAT_BPB_INFO* bpb, std::uint32_t r, std::uint32_t p, std::uint32_t lastUsable) {
    const std::uint32_t count = bpb->GetClusterCount();
    std::uint32_t limit = count > p ? (count - p) / r : 0;
    if (lastUsable < p + 2) {
        limit = 0;
    } else {
        // Counts groups by their opening cluster. With r = 4, p = 1 and lastUsable = 50 this
        // allows (50 - 3) / 4 + 1 = 12 groups; the last opens at 47, and the next would open at
        // 51.
        limit = std::min(limit, (lastUsable - p - 2) / r + 1);
    }
    return {r, p, limit};
}

} // namespace

// Fills the move map already installed in the boot record and only reads the FAT. One pass lets
// groups that open in the right place keep it, and a second sends the rest to the lowest free
// groups. After an error the map may hold part of a plan and must not be run.
std::uint32_t PlanClusterAlignment(FAT_FILESYSTEM* fs, std::uint32_t r, std::uint32_t p,
                                   std::uint32_t firstCluster, std::uint32_t lastCluster) {
    FAT_BPB_INFO* bpb = fs ? fs->GetBpb() : nullptr;
    MOVE_MAP* map = bpb ? bpb->GetMoveMap() : nullptr;
    if (map == nullptr || !bpb->GetFatTable() || r < 2) {
        return kBadArgument;
    }
    FAT_BLOCKS* table = bpb->GetFatTable();
    const std::uint32_t last = bpb->GetLastCluster();
    const GROUPS groups = GroupsOf(bpb, r, p, lastCluster);
    // Includes a partial group at the end of the volume, so that every cluster from p + 2 up has a
    // slot in the arrays; the limit loop below blocks that group.
    const std::uint32_t groupCount = last >= p + 2 ? groups.Of(last) + 1 : 0;
    std::vector<std::uint8_t> taken, blocked;
    try {
        taken.assign(groupCount, 0);
        blocked.assign(groupCount, 0);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    // The region that becomes system area may hold no bad cluster.
    for (std::uint32_t c = 2; c < firstCluster && c <= last; ++c) {
        if (c >= p + 2) {
            // One lost cluster rules out the whole group. With r = 4, p = 0 and firstCluster = 8,
            // clusters 6 and 7 block group 1 (6 to 9), and the first usable group opens at 10.
            blocked[groups.Of(c)] = 1;
        }
    }
    for (std::uint32_t b = table->FindNextBadCluster(2); b != FAT_BLOCKS::kNone && b <= last;
         b = table->FindNextBadCluster(b + 1)) {
        if (b < firstCluster) {
            return kResizeBadInSystemArea;
        }
        if (b >= p + 2) {
            blocked[groups.Of(b)] = 1;
            taken[groups.Of(b)] = 1;
        }
    }
    for (std::uint32_t g = groups.limit; g < groupCount; ++g) {
        blocked[g] = 1;
    }
    auto usable = [&](std::uint32_t c) {
        return groups.Opens(c) && groups.Of(c) < groups.limit && !blocked[groups.Of(c)];
    };
    // Members that follow a group opener go to the group's following clusters.
    auto mapGroup = [&](std::uint32_t first, std::uint32_t target) {
        std::uint32_t member = first;
        for (std::uint32_t i = 0; i < r; ++i) {
            if (member != target + i) {
                map->SetNextCluster(member, target + i, false);
            }
            const std::uint32_t next = table->GetNextCluster(member);
            // A chain's last group may have fewer than r members, yet it still uses up a whole
            // group.
            if (!IsLink(next)) {
                break;
            }
            member = next;
        }
    };
    // This pass must cover every chain before any group is handed out, or a moved group could take
    // a place that a later chain already holds.
    ForEachChainMember(bpb, [&](std::uint32_t c, std::uint32_t) -> std::uint32_t {
        if (usable(c) && !taken[groups.Of(c)]) {
            taken[groups.Of(c)] = 1;
            mapGroup(c, c);
        }
        return r - 1;
    });
    std::uint32_t nextGroup = 0;
    std::uint32_t ret = kOk;
    // Openers of their own group (taken above) stay; every other group start moves.
    std::vector<std::uint8_t> kept;
    try {
        kept.assign(groupCount, 0);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    ForEachChainMember(bpb, [&](std::uint32_t c, std::uint32_t) -> std::uint32_t {
        // The walk cannot be stopped from inside, so after a failure the remaining calls do
        // nothing.
        if (ret != kOk) {
            return r - 1;
        }
        // Both passes walk in the same order, so the first opener met here is the one that claimed
        // the group above. A crossed chain reaching the same opener again is treated as a group
        // that moves.
        if (usable(c) && !kept[groups.Of(c)]) {
            kept[groups.Of(c)] = 1;
            return r - 1;
        }
        // nextGroup only goes forward, since a group once taken or blocked is never released
        // during planning.
        while (nextGroup < groups.limit && (taken[nextGroup] || blocked[nextGroup])) {
            ++nextGroup;
        }
        if (nextGroup >= groups.limit) {
            ret = kResizeNoRoom;
            return r - 1;
        }
        taken[nextGroup] = 1;
        kept[nextGroup] = 1;
        mapGroup(c, groups.First(nextGroup));
        return r - 1;
    });
    return ret;
}

// Reads the FAT as it stands, without the move map, and logs each mismatch instead of stopping at
// the first.
bool IsDataAligned(FAT_FILESYSTEM* fs, std::uint32_t newSectorsPerCluster, std::uint32_t p,
                   std::uint32_t firstCluster, std::uint32_t lastCluster) {
    FAT_BPB_INFO* bpb = fs ? fs->GetBpb() : nullptr;
    if (bpb == nullptr || !bpb->GetFatTable() || bpb->GetSectorsPerCluster() == 0) {
        return false;
    }
    const std::uint32_t r = newSectorsPerCluster / bpb->GetSectorsPerCluster();
    if (r < 2) {
        return true;
    }
    FAT_BLOCKS* table = bpb->GetFatTable();
    const std::uint32_t last = bpb->GetLastCluster();
    const GROUPS groups = GroupsOf(bpb, r, p, lastCluster);
    bool aligned = true;
    std::uint32_t start = 0;
    ForEachChainMember(bpb, [&](std::uint32_t c, std::uint32_t position) -> std::uint32_t {
        if (position == 0) {
            start = c;
        }
        // A member's offset in its group must equal its position modulo r. With r = 4 and p = 1,
        // cluster 12 has offset 1 and fits positions 1, 5, 9.
        if (c < p + 2 || position % r != (c - p - 2) % r) {
            DbgPrint("IsDataAligned - Cluster %d (Start = %d Index = %d) not aligned\n",
                     static_cast<int>(c), static_cast<int>(start), static_cast<int>(position));
            aligned = false;
        } else if (groups.Of(c) >= groups.limit) {
            DbgPrint("IsDataAligned - Cluster %d value too big\n", static_cast<int>(c));
            aligned = false;
        }
        return 0;
    });
    for (std::uint32_t c = table->FindNextUsedCluster(2);
         c != FAT_BLOCKS::kNone && c < firstCluster && c <= last;
         c = table->FindNextUsedCluster(c + 1)) {
        if (!IsBad(table->GetNextCluster(c))) {
            DbgPrint("IsDataAligned - Cluster %d found in vacated region\n", static_cast<int>(c));
            aligned = false;
        }
    }
    // A new cluster that holds a bad old cluster is lost as a whole, so the other clusters of that
    // group must be free or bad too.
    const std::uint32_t top = std::min(last, lastCluster);
    for (std::uint32_t b = table->FindNextBadCluster(std::max<std::uint32_t>(firstCluster, 2));
         b != FAT_BLOCKS::kNone && b <= top; b = table->FindNextBadCluster(b + 1)) {
        if (b < p + 2) {
            continue;
        }
        const std::uint32_t first = groups.First(groups.Of(b));
        for (std::uint32_t c = first; c < first + r && c <= last; ++c) {
            const std::uint32_t v = table->GetNextCluster(c);
            if (v != 0 && !IsBad(v)) {
                DbgPrint("IsDataAligned - BAD Cluster %d not marked as BAD\n", static_cast<int>(b));
                aligned = false;
                break;
            }
        }
    }
    return aligned;
}

// Plans the moves, runs them and then checks the result. Data is moved only once the whole plan
// has succeeded, so running out of groups is reported before the first move.
std::uint32_t AlignClusters(FAT_FILESYSTEM* fs, std::uint32_t newSectorsPerCluster,
                            std::uint32_t phase, std::uint32_t newDataStart,
                            std::uint32_t newSize) {
    FAT_BPB_INFO* bpb = fs ? fs->GetBpb() : nullptr;
    if (bpb == nullptr || !bpb->GetFatTable() || bpb->GetSectorsPerCluster() == 0 ||
        newSectorsPerCluster <= bpb->GetSectorsPerCluster()) {
        return kBadArgument;
    }
    const std::uint32_t r = newSectorsPerCluster / bpb->GetSectorsPerCluster();
    PROGRESS progress;
    progress.SetTextId(425);
    // The first old cluster of the new data area, and the last one that can open a whole new
    // cluster inside the new size.
    const std::uint32_t oldData = bpb->GetFirstDataSector();
    const std::uint32_t first = newDataStart <= oldData ? 2 : bpb->SectorToCluster(newDataStart);
    // The last start is one new cluster before the end: newSize 10000 with 32 sectors per cluster
    // gives sector 9968. When not even one fits, the answer 1 lies below every group, making the
    // limit 0, and the test also keeps the subtraction from wrapping.
    const std::uint32_t lastUsable =
        newSize < newSectorsPerCluster + oldData
            ? 1
            : std::min(bpb->GetLastCluster(), bpb->SectorToCluster(newSize - newSectorsPerCluster));
    auto map = std::unique_ptr<MOVE_MAP>(new (std::nothrow) MOVE_MAP(bpb->GetFatEntryCount()));
    if (!map || map->Init() != kOk) {
        return kNoMemory;
    }
    // The boot record only borrows the map, which stays owned here. It is detached on success and
    // failure alike before the map is freed, so no dangling pointer remains.
    bpb->SetMoveMap(map.get());
    progress.SetRange(0, 10);
    std::uint32_t ret = PlanClusterAlignment(fs, r, phase, first, lastUsable);
    if (ret == kOk) {
        progress.SetRange(10, 100);
        ret = fatResizeRunMoves(fs, map.get());
    }
    bpb->SetMoveMap(nullptr);
    map.reset();
    if (ret != kOk) {
        return ret;
    }
    if (!IsDataAligned(fs, newSectorsPerCluster, phase, first, lastUsable)) {
        DbgPrint("Cluster alignment was not successful\r\n");
        return kAlignmentFailed;
    }
    return kOk;
}
