/*
 * Keeps a linked journal of partition changes, keyed by disk and current start sector, and folds
 * each reported change into what is already recorded. A notification first drops out for remote
 * disks, then looks for an entry to cancel, amend or treat as a repeat, and appends a new one only
 * when none applies. An entry's start follows the partition as it moves while firstStart keeps its
 * first known place, so later calls must name the current start. An empty journal means no restart
 * is needed, so cancelling the last entry withdraws that need.
 */
#include "engine/services/RebootManager.h"

#include "engine/services/ServiceSeams.h"
#include "engine/support/DbgPrint.h"

#include <new>

REBOOT_MANAGER* RebootMgr = nullptr;

namespace {

// For callers that fold a change into whichever entry Find reaches first, whatever its kinds.
bool Any(const REBOOT_ENTRY&) {
    return true;
}
bool CreatedOrUnhidden(const REBOOT_ENTRY& e) {
    return (e.kinds & (REBOOT_CREATED | REBOOT_UNHIDDEN)) != 0;
}
bool MovedOrHidden(const REBOOT_ENTRY& e) {
    return (e.kinds & (REBOOT_MOVED | REBOOT_HIDDEN)) != 0;
}
bool Moved(const REBOOT_ENTRY& e) {
    return (e.kinds & REBOOT_MOVED) != 0;
}
// A moved entry keeps its move when hidden again: only its unhide is undone.
bool CreatedOrUnhiddenInPlace(const REBOOT_ENTRY& e) {
    return CreatedOrUnhidden(e) && !Moved(e);
}
// Compares the whole mask, so an entry that has gained another bit, such as created and moved
// (0x11), does not match.
bool ExactlyCreated(const REBOOT_ENTRY& e) {
    return e.kinds == REBOOT_CREATED;
}
bool ExactlyHidden(const REBOOT_ENTRY& e) {
    return e.kinds == REBOOT_HIDDEN;
}
bool ExactlyUnhidden(const REBOOT_ENTRY& e) {
    return e.kinds == REBOOT_UNHIDDEN;
}

// The %d in the debug formats needs an int, so a sector from 0x80000000 up is logged as a negative
// number. The journal itself keeps the unsigned value.
int D(std::uint32_t v) {
    return static_cast<int>(v);
}

} // namespace

// Move assignment takes next out of the head before the old head is deleted, so each node is
// destroyed with an empty link.
REBOOT_MANAGER::~REBOOT_MANAGER() {
    // Iterative, so that a long journal never recurses through its links.
    while (first_)
        first_ = std::move(first_->next);
}

// Returns the oldest match, since entries are kept in the order they were appended. The journal
// keeps ownership, so the pointer is dead once the entry is passed to Remove.
REBOOT_ENTRY* REBOOT_MANAGER::Find(std::uint32_t disk, std::uint32_t start,
                                   bool (*match)(const REBOOT_ENTRY&)) const {
    for (REBOOT_ENTRY* e = first_.get(); e != nullptr; e = e->next.get())
        if (e->disk == disk && e->start == start && match(*e))
            return e;
    return nullptr;
}

void REBOOT_MANAGER::Remove(REBOOT_ENTRY* entry) {
    // Walks the links rather than the nodes, so the head needs no special case. An entry that is
    // not in the list changes nothing.
    std::unique_ptr<REBOOT_ENTRY>* link = &first_;
    while (*link && link->get() != entry)
        link = &(*link)->next;
    if (*link) {
        // The node is held here until its successor is linked in, and is deleted at the end of the
        // block.
        std::unique_ptr<REBOOT_ENTRY> gone = std::move(*link);
        *link = std::move(gone->next);
    }
}

void REBOOT_MANAGER::Append(std::uint32_t kinds, std::uint32_t disk, std::uint32_t start,
                            std::uint32_t firstStart, std::uint32_t driveLetter,
                            std::uint32_t value) {
    // When memory runs out the change goes unrecorded and the journal stays as it was.
    std::unique_ptr<REBOOT_ENTRY> entry(new (std::nothrow) REBOOT_ENTRY);
    if (!entry)
        return;
    entry->kinds = kinds;
    entry->disk = disk;
    entry->start = start;
    entry->firstStart = firstStart;
    entry->driveLetter = driveLetter;
    entry->value = value;
    std::unique_ptr<REBOOT_ENTRY>* link = &first_;
    while (*link)
        link = &(*link)->next;
    *link = std::move(entry);
}

// Tests bits, not the whole mask, so a created partition that has since moved is still found, at
// its new start.
bool REBOOT_MANAGER::IsCreatedOrUnhidden(std::uint32_t disk, std::uint32_t start) const {
    return Find(disk, start, CreatedOrUnhidden) != nullptr;
}

void REBOOT_MANAGER::PartitionCreated(std::uint32_t disk, std::uint32_t start,
                                      std::uint32_t value) {
    if (seam::IsRemoteDisk(disk))
        return;
    DbgPrint("REBOOT_MANAGER::PartitionCreated (Disk = %d StartSector = %d)\n", D(disk), D(start));
    if (Find(disk, start, ExactlyCreated)) {
        DbgPrint("REBOOT_MANAGER::PartitionCreated - Redundant call ignored\n");
        return;
    }
    Append(REBOOT_CREATED, disk, start, start, 0, value);
}

void REBOOT_MANAGER::PartitionDeleted(std::uint32_t disk, std::uint32_t start,
                                      std::uint32_t driveLetter, std::uint32_t value) {
    if (seam::IsRemoteDisk(disk))
        return;
    DbgPrint("REBOOT_MANAGER::PartitionDeleted (Disk = %d StartSector = %d)\n", D(disk), D(start));
    bool cancelled = false;
    // Several entries can match: an unhide followed by a create at the same sector leaves two (0x8
    // and 0x1), and both must go.
    while (REBOOT_ENTRY* e = Find(disk, start, CreatedOrUnhidden)) {
        Remove(e);
        cancelled = true;
    }
    if (cancelled)
        DbgPrint("REBOOT_MANAGER::PartitionDeleted (Disk = %d StartSector = %d) - cancelled out "
                 "previous create or unhide\n",
                 D(disk), D(start));
    // A moved or hidden entry keeps its history and gains the delete: hidden (0x4) becomes 0x6.
    if (REBOOT_ENTRY* e = Find(disk, start, MovedOrHidden)) {
        e->kinds |= REBOOT_DELETED;
        return;
    }
    // Without a drive letter, a delete is recorded only on an entry found above, never as an entry
    // of its own.
    if (driveLetter == 0)
        return;
    // The letter is part of the comparison, so a delete at the same sector under another letter is
    // not a repeat.
    for (REBOOT_ENTRY* e = first_.get(); e != nullptr; e = e->next.get())
        if (e->disk == disk && e->start == start && e->kinds == REBOOT_DELETED &&
            e->driveLetter == driveLetter) {
            DbgPrint("REBOOT_MANAGER::PartitionDeleted - Redundant call ignored\n");
            return;
        }
    Append(REBOOT_DELETED, disk, start, start, driveLetter, value);
}

void REBOOT_MANAGER::PartitionHidden(std::uint32_t disk, std::uint32_t start,
                                     std::uint32_t driveLetter, std::uint32_t value) {
    if (seam::IsRemoteDisk(disk))
        return;
    DbgPrint("REBOOT_MANAGER::PartitionHidden (Disk = %d StartSector = %d)\n", D(disk), D(start));
    // A partition created and then hidden leaves no trace in the journal. Moved entries are kept
    // out of this step because removing them would lose the move as well.
    if (REBOOT_ENTRY* e = Find(disk, start, CreatedOrUnhiddenInPlace)) {
        Remove(e);
        DbgPrint("REBOOT_MANAGER::PartitionHidden (Disk = %d StartSector = %d) - cancelled out "
                 "previous create or unhide\n",
                 D(disk), D(start));
        return;
    }
    // On a moved entry, hide and unhide cancel as bits: moved and unhidden (0x18) goes back to
    // 0x10, while a plain move (0x10) becomes 0x14.
    if (REBOOT_ENTRY* e = Find(disk, start, Moved)) {
        if (e->kinds & REBOOT_UNHIDDEN)
            e->kinds &= ~REBOOT_UNHIDDEN;
        else
            e->kinds |= REBOOT_HIDDEN;
        return;
    }
    for (REBOOT_ENTRY* e = first_.get(); e != nullptr; e = e->next.get())
        if (e->disk == disk && e->start == start && e->kinds == REBOOT_HIDDEN &&
            e->driveLetter == driveLetter) {
            DbgPrint("REBOOT_MANAGER::PartitionHidden - Redundant call ignored\n");
            return;
        }
    Append(REBOOT_HIDDEN, disk, start, start, driveLetter, value);
}

void REBOOT_MANAGER::PartitionUnhidden(std::uint32_t disk, std::uint32_t start,
                                       std::uint32_t value) {
    if (seam::IsRemoteDisk(disk))
        return;
    DbgPrint("REBOOT_MANAGER::PartitionUnhidden (Disk = %d StartSector = %d)\n", D(disk), D(start));
    // Only a pure hide can be dropped whole; an entry with further bits still has something else
    // to report.
    if (REBOOT_ENTRY* e = Find(disk, start, ExactlyHidden)) {
        Remove(e);
        DbgPrint("REBOOT_MANAGER::PartitionUnhidden (Disk = %d StartSector = %d) - cancelled out "
                 "previous hide\n",
                 D(disk), D(start));
        return;
    }
    // Mirror of the step in PartitionHidden: 0x14 goes back to 0x10, and 0x10 becomes 0x18.
    if (REBOOT_ENTRY* e = Find(disk, start, Moved)) {
        if (e->kinds & REBOOT_HIDDEN)
            e->kinds &= ~REBOOT_HIDDEN;
        else
            e->kinds |= REBOOT_UNHIDDEN;
        return;
    }
    if (Find(disk, start, ExactlyUnhidden)) {
        DbgPrint("REBOOT_MANAGER::PartitionUnhidden - Redundant call ignored\n");
        return;
    }
    // The create entry already calls for a restart, so an unhide of the same partition adds
    // nothing.
    if (Find(disk, start, ExactlyCreated))
        return;
    Append(REBOOT_UNHIDDEN, disk, start, start, 0, value);
}

void REBOOT_MANAGER::PartitionMoved(std::uint32_t disk, std::uint32_t oldStart,
                                    std::uint32_t newStart, std::uint32_t recordNew,
                                    std::uint32_t value) {
    if (seam::IsRemoteDisk(disk))
        return;
    // Must run before the general move step below, which would record the return as one more move.
    // After a move from 63 to 2048 the entry has start 2048 and firstStart 63, so a move from 2048
    // to 63 matches here.
    for (REBOOT_ENTRY* e = first_.get(); e != nullptr; e = e->next.get()) {
        if (e->disk == disk && e->start == oldStart && e->firstStart == newStart) {
            DbgPrint("REBOOT_MANAGER::PartitionMoved (Disk = %d StartSector = %d) - Moved back to "
                     "original position\n",
                     D(disk), D(oldStart));
            if (e->kinds == REBOOT_MOVED) {
                Remove(e);
            } else {
                // Other changes outlive the cancelled move: created and moved (0x11) becomes 0x1
                // at the original start.
                e->start = newStart;
                e->kinds &= ~REBOOT_MOVED;
            }
            return;
        }
    }
    // Moves chain on one entry: 63 to 2048 to 4096 ends with start 4096 and firstStart still 63.
    // This applies whatever recordNew and the system flags say.
    if (REBOOT_ENTRY* e = Find(disk, oldStart, Any)) {
        e->start = newStart;
        e->kinds |= REBOOT_MOVED;
        return;
    }
    // Reached only when nothing is journaled at oldStart. The flag word reads 0 until the disk
    // facts are installed, so no first move is recorded before then.
    if (recordNew == 0 || (seam::OsFlagWord() & kRebootDosFlags) == 0)
        return;
    // A repeated report misses the search at oldStart, because the entry already stands at
    // newStart.
    for (REBOOT_ENTRY* e = first_.get(); e != nullptr; e = e->next.get())
        if (e->disk == disk && e->kinds == REBOOT_MOVED && e->start == newStart &&
            e->firstStart == oldStart) {
            DbgPrint("REBOOT_MANAGER::PartitionMoved - Redundant call ignored\n");
            return;
        }
    DbgPrint("REBOOT_MANAGER::PartitionMoved (Disk = %d OldStartSector = %d, NewStartSector = "
             "%d)\n",
             D(disk), D(oldStart), D(newStart));
    Append(REBOOT_MOVED, disk, newStart, oldStart, 0, value);
}

void REBOOT_MANAGER::PartitionUnsafe(std::uint32_t disk, std::uint32_t start, std::uint32_t value) {
    if (seam::IsRemoteDisk(disk))
        return;
    DbgPrint("REBOOT_MANAGER::PartitionUnsafe (Disk = %d StartSector = %d)\n", D(disk), D(start));
    // The mark rides on the oldest entry at that place and goes when that entry is removed. With
    // no entry there it gets its own, which alone is enough to call for a restart.
    if (REBOOT_ENTRY* e = Find(disk, start, Any)) {
        e->kinds |= REBOOT_UNSAFE;
        return;
    }
    Append(REBOOT_UNSAFE, disk, start, start, 0, value);
}
