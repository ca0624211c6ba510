/*
 * Keeps growing arrays of 32-bit sector numbers and fills them with the sectors of a range that
 * cannot be read. A list gets its memory through Reserve, which Add and Merge call before they
 * write past the capacity. TestSects reads a range in chunks through a partition handle and goes
 * down to single sectors where a chunk fails; for a remote disk it passes the range to
 * TestSectsRemote, which sends one request and takes messages until the final answer. Both append
 * with Add, so numbers found before a stop or an error stay in the list.
 */
#include "engine/disk/SectorList.h"

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/services/EngineMemory.h"
#include "engine/services/PartitionLog.h"
#include "engine/services/Progress.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr std::uint32_t kGrowBy = 512;
// Sector numbers a remote answer may list at most: the limit asked for keeps the peer honest,
// this keeps a broken peer from making us wait on an endless list.
constexpr std::uint32_t kMaxRemoteBadSectors = 0x100000;

// Lowest byte first whatever the host's order: 0x01020304 is stored as 04 03 02 01.
void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Get32(const std::uint8_t* p) {
    // The top byte is widened to unsigned first, since 0x80 or more shifted by 24 does not fit a
    // signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

// Codes after which TestSects gives up at once instead of trying the chunk again sector by sector,
// which would list good sectors as bad.
bool DriveGone(std::uint32_t r) {
    return r == 6 || r == 40 || r == 41 || r == 44 || r == 53;
}

// Frees the block on each of the many ways out of TestSects.
struct EngineBlock {
    void* p = nullptr;
    ~EngineBlock() {
        if (p)
            jtFreeMemory(p);
    }
};

} // namespace

SECT_LIST::~SECT_LIST() {
    if (sectors_)
        jtFreeMemory(sectors_);
}

// Grows to exactly the capacity asked for and never shrinks. The old block is released only after
// its entries are copied, so a failed allocation leaves the list as it was.
std::uint32_t SECT_LIST::Reserve(std::uint64_t capacity) {
    if (capacity <= capacity_)
        return 0;
    // Keeps the byte size within 32 bits: at most 1073741823 entries.
    if (capacity > 0xFFFFFFFFu / sizeof(std::uint32_t))
        return 3;
    void* block = nullptr;
    if (std::uint32_t r = jtGetMemory(capacity * sizeof(std::uint32_t), &block))
        return r == 0 ? 3 : r;
    auto* fresh = static_cast<std::uint32_t*>(block);
    if (count_)
        std::memcpy(fresh, sectors_, std::size_t{count_} * sizeof(std::uint32_t));
    if (sectors_)
        jtFreeMemory(sectors_);
    sectors_ = fresh;
    capacity_ = static_cast<std::uint32_t>(capacity);
    return 0;
}

// Grows by a fixed 512 entries when full. Whatever code Reserve fails with, the caller sees 3.
// Duplicates are accepted here; Merge is what filters them.
std::uint32_t SECT_LIST::Add(std::uint32_t sector) {
    if (count_ == capacity_) {
        if (Reserve(std::uint64_t{capacity_} + kGrowBy) != 0)
            return 3;
    }
    sectors_[count_++] = sector;
    return 0;
}

// Stops at the first failure; the entries added before it remain.
std::uint32_t SECT_LIST::AddRange(std::uint32_t first, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        if (std::uint32_t r = Add(first + i))
            return r;
    }
    return 0;
}

bool SECT_LIST::Contains(std::uint32_t sector) const {
    for (std::uint32_t i = 0; i < count_; ++i) {
        if (sectors_[i] == sector)
            return true;
    }
    return false;
}

// Merging {9, 2, 2} into {5, 9} gives {2, 5, 9}: Contains also sees entries appended a moment ago,
// so repeats within the other list go in once. Repeats this list already had stay. Each entry
// costs a search through the whole list, and an empty other list returns before the sort.
std::uint32_t SECT_LIST::Merge(const SECT_LIST* other) {
    if (other == nullptr)
        return 4;
    if (other->count_ == 0)
        return 0;
    // Merging a list with itself must not read entries it is appending.
    const std::uint32_t otherCount = other->count_;
    // Room for the worst case, with nothing in common, is made beforehand, so the loop can append
    // without checking the capacity. When a list is merged with itself, other->sectors_ is the new
    // block too.
    if (Reserve(std::uint64_t{count_} + otherCount + kGrowBy) != 0)
        return 3;
    for (std::uint32_t i = 0; i < otherCount; ++i) {
        std::uint32_t sector = other->sectors_[i];
        if (!Contains(sector))
            sectors_[count_++] = sector;
    }
    Sort();
    return 0;
}

void SECT_LIST::Sort() {
    if (count_ >= 2)
        std::sort(sectors_, sectors_ + count_);
}

std::uint32_t BAD_SECT_LIST::TestSects(SECT_LIST* list, std::uint32_t handle, std::uint32_t first,
                                       std::uint32_t count, std::uint32_t messageId,
                                       std::uint32_t limit) {
    // A remote disk is tested by its peer, which reads it far faster than we could remotely.
    PARTITION_INFO* pi = jtLogHandlePi(handle);
    if (pi != nullptr && pi->pDi != nullptr && (pi->pDi->ulFlags & DI_REMOTE) &&
        pi->pDi->pRemote != nullptr)
        return TestSectsRemote(list, pi->pDi, first, count, messageId, limit);
    PartLog(2, "Testing %lu sectors starting at sector %lu\n", static_cast<unsigned long>(count),
            static_cast<unsigned long>(first));
    if (count == 0)
        return 0;
    if (list == nullptr)
        return 4;
    std::unique_ptr<PROGRESS> progress;
    // Short tests run without a progress display; the later steps check progress for null for that
    // reason.
    if (count > kProgressThreshold) {
        progress.reset(new (std::nothrow) PROGRESS);
        if (!progress)
            return 3;
        progress->SetTextId(messageId);
    }
    EngineBlock buffer;
    if (jtGetMemory(std::size_t{kChunkSectors} * kSectorSize, &buffer.p) != 0)
        return 3;
    std::uint32_t done = 0;
    while (done < count) {
        const std::uint32_t chunk = std::min(kChunkSectors, count - done);
        const std::uint32_t start = first + done;
        std::uint32_t r = 0;
        // A chunk reaching past the 32-bit sector numbers is treated like one beyond the
        // partition, without a read.
        if (std::uint64_t{start} + chunk > 0xFFFFFFFFull)
            r = 56;
        else
            r = jtLogRead(handle, start, buffer.p, chunk);
        if (r != 0) {
            if (DriveGone(r))
                return r;
            if (r == 56) {
                PartLog(2,
                        "BAD_SECT_LIST::TestSects sector out of range of partition boundary: "
                        "Start=%lu, Sectors=%lu.\n",
                        static_cast<unsigned long>(start), static_cast<unsigned long>(chunk));
                return 56;
            }
            // A failed chunk says only that something in it is bad, so each of its sectors is read
            // alone and those that fail are listed. The data read is not used.
            for (std::uint32_t i = 0; i < chunk; ++i) {
                if (jtLogRead(handle, start + i, buffer.p, 1) == 0)
                    continue;
                if (std::uint32_t a = list->Add(start + i))
                    return a;
                // The sector is added before the limit is counted down: with limit 3 the third bad
                // sector is still listed and then ends the test with 1035.
                if (limit != 0)
                    --limit;
                if (limit == 0)
                    return 1035;
            }
        }
        done += chunk;
        if (progress) {
            // A nonzero answer from the progress display ends the test and becomes its result.
            if (std::uint32_t c = progress->SetProgress(done, count))
                return c;
        }
    }
    if (progress)
        progress->Done();
    return 0;
}

std::uint32_t BAD_SECT_LIST::TestSectsRemote(SECT_LIST* list, DI* di, std::uint32_t first,
                                             std::uint32_t count, std::uint32_t messageId,
                                             std::uint32_t limit) {
    PartLog(2, "Testing %lu sectors starting at sector %lu\n", static_cast<unsigned long>(count),
            static_cast<unsigned long>(first));
    if (count == 0)
        return 0;
    if (list == nullptr || di == nullptr || di->pRemote == nullptr)
        return 4;
    REMOTE_CONNECTION* c = di->pRemote;
    std::unique_ptr<PROGRESS> progress;
    if (count > kProgressThreshold) {
        progress.reset(new (std::nothrow) PROGRESS);
        if (!progress)
            return 3;
        progress->SetTextId(messageId);
    }
    // The request is packed without padding: type 7 at 0, its length 22 at 4, the disk number in
    // two bytes at 8, then first at 10, count at 14 and limit at 18.
    std::uint8_t request[22] = {};
    Put32(request, 7);
    Put32(request + 4, sizeof request);
    request[8] = static_cast<std::uint8_t>(di->usRemoteDiskNumber);
    request[9] = static_cast<std::uint8_t>(di->usRemoteDiskNumber >> 8);
    Put32(request + 10, first);
    Put32(request + 14, count);
    Put32(request + 18, limit);
    if (std::uint32_t r = c->Send(request, sizeof request, 0))
        return r;
    for (;;) {
        std::uint8_t header[8];
        if (std::uint32_t r = c->Receive(header, sizeof header, 0))
            return r;
        // Only the type is used from the header; the second word is read but not looked at. The
        // type fixes how much follows: 4 bytes after 9, and 8 bytes plus the list after 8.
        const std::uint32_t type = Get32(header);
        if (type == 9) {
            std::uint8_t doneBytes[4];
            if (std::uint32_t r = c->Receive(doneBytes, sizeof doneBytes, 0))
                return r;
            // The peer's figure is held to count, so the display cannot pass its end. A nonzero
            // answer sends message 10 to cancel, but the loop goes on: the peer's final message
            // still has to be taken, and its status becomes the result.
            if (progress && progress->SetProgress(std::min(Get32(doneBytes), count), count) != 0) {
                std::uint8_t cancel[8];
                Put32(cancel, 10);
                Put32(cancel + 4, sizeof cancel);
                if (std::uint32_t r = c->Send(cancel, sizeof cancel, 0))
                    return r;
            }
            continue;
        }
        if (type == 8) {
            std::uint8_t rest[8];
            if (std::uint32_t r = c->Receive(rest, sizeof rest, 0))
                return r;
            const std::uint32_t status = Get32(rest);
            const std::uint32_t bad = Get32(rest + 4);
            // Checked before the list is read, as the peer chooses this number; a range of count
            // sectors cannot hold more bad ones than count.
            if (bad > kMaxRemoteBadSectors || bad > count)
                return 1478;
            for (std::uint32_t i = 0; i < bad; ++i) {
                std::uint8_t sector[4];
                if (std::uint32_t r = c->Receive(sector, sizeof sector, 0))
                    return r;
                if (std::uint32_t a = list->Add(Get32(sector)))
                    return a;
            }
            // The bad sectors are already in the list whatever the status. Progress is completed
            // only for status 0.
            if (status == 0 && progress)
                progress->Done();
            return status;
        }
        // The length of an unknown message's body is not known here, so the exchange ends instead
        // of skipping it.
        PartLog(2, "invalid message type (%d)\n", static_cast<int>(type));
        return 1478;
    }
}

// A null list counts as an empty one.
std::uint32_t sectListGetCount(SECT_LIST* list) {
    return list != nullptr ? list->GetCount() : 0;
}

// The 0 for a null list looks the same as a stored sector 0, so callers should go by the count
// first.
std::uint32_t sectListGetAt(SECT_LIST* list, std::uint32_t index) {
    return list != nullptr ? list->GetAt(index) : 0;
}
