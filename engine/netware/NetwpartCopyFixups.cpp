// NetwpartCopyFixups.cpp --- making a partition copied or moved sector by sector a NetWare
// partition of its own: identity, registered volumes, redirected blocks home, mirror group.

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/SectorList.h"
#include "engine/netware/NetwareServices.h"
#include "engine/netware/NetwpartVolume.h"
#include "engine/netware/NwHotfix.h"
#include "engine/netware/NwVolume.h"
#include "engine/netware/NwVolumeList.h"
#include "engine/support/DbgPrint.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The newest MIRROR00 copy of a partition, read whole through a handle of its own.
std::uint32_t readMirror(PARTITION_INFO* pi, std::uint8_t* sector) {
    NwPartitionIo io(pi);
    if (io.OpenResult() != 0)
        return io.OpenResult();
    bool found = false;
    // A missing header comes back as result 0 with found false. The callers here cannot go on
    // without one, so it is turned into an error.
    if (std::uint32_t r = nwReadMirrorHeader(io, sector, &found); r != 0)
        return r;
    return found ? 0 : kNwNoMirrorInfo;
}

std::uint32_t writeMirror(PARTITION_INFO* pi, std::uint8_t* sector) {
    NwPartitionIo io(pi);
    if (io.OpenResult() != 0)
        return io.OpenResult();
    return nwWriteMirrorHeader(io, sector);
}

} // namespace

// Adds target to the mirror group of source. The source's member table, 16 identifiers of 4 bytes
// at header offset 32, gets the target's identifier in its first zero slot, and the extended table
// is then written into the header of each member that can be found. Both partitions must already
// have a mirror header.
std::uint32_t nwCopyMirrorInfo(PARTITION_INFO* source, PARTITION_INFO* target) {
    if (source == nullptr || target == nullptr)
        return FS_BAD_ARGUMENT;
    std::uint8_t sourceHeader[kNwSectorSize], targetHeader[kNwSectorSize];
    if (std::uint32_t r = readMirror(source, sourceHeader); r != 0)
        return r;
    if (std::uint32_t r = readMirror(target, targetHeader); r != 0)
        return r;
    const std::uint32_t targetId = nwGet32(targetHeader + 8);
    std::uint8_t members[64];
    std::memcpy(members, sourceHeader + 32, sizeof members);
    std::uint32_t slot = 0;
    // The first zero ends the table. With three members slot becomes 3, so the new identifier goes
    // to byte 12 of the table, which is byte 44 of the header.
    while (slot < kNwMirrorMembers && nwGet32(members + 4 * slot) != 0)
        ++slot;
    // A full group cannot take the target: refused before any header is written.
    if (slot == kNwMirrorMembers)
        return kNwMirrorSlotPastEnd;
    nwPut32(members + 4 * slot, targetId);
    const std::uint32_t sourceId = nwGet32(sourceHeader + 8);
    // The bound includes slot, so the target just added gets the table as well.
    for (std::uint32_t k = 0; k <= slot; ++k) {
        const std::uint32_t id = nwGet32(members + 4 * k);
        PARTITION_INFO* member = nullptr;
        // The two partitions at hand are matched by identifier before the search, so their records
        // are the ones used even if FindPiById would find another or none.
        if (id == targetId)
            member = target;
        else if (id == sourceId)
            member = source;
        else
            FindPiById(&member, id, nullptr, nullptr);
        if (member == nullptr)
            continue; // a member on a disk that is not there keeps its own list
        // Each member's header is read afresh and only bytes 32 to 95 are replaced, so it keeps
        // its own identifier at offset 8 and its other fields.
        std::uint8_t header[kNwSectorSize];
        if (std::uint32_t r = readMirror(member, header); r != 0)
            return r;
        std::memcpy(header + 32, members, sizeof members);
        if (std::uint32_t r = writeMirror(member, header); r != 0)
            return r;
        // Only the member in slot 0 whose header carries that same identifier gets PI2_HAS_MIRROR;
        // the others get PI2_PART_MIRROR. For a table of 7, 9 and 12, partition 7 has the mirror
        // while 9 and 12 are parts.
        member->ulFlags2 |= k == 0 && id == nwGet32(header + 8) ? PI2_HAS_MIRROR : PI2_PART_MIRROR;
    }
    return 0;
}

// Gives the partition a fresh identifier and makes it the sole member of its own mirror group. The
// identifier has to agree in the partition header, the mirror header and the partition record, so
// all are set from the same value. Of source only the pointer is checked.
std::uint32_t NETWPART_VOLUME::AssignNewIdentity(PARTITION_INFO* source) {
    if (source == nullptr)
        return FS_BAD_ARGUMENT;
    if (std::uint32_t r = InitWhenNeeded(); r != 0)
        return r;
    const std::uint32_t id = nwMakePartitionId(0);
    SetPartitionId(id);
    pi_->ulSerial = id;
    pi_->ulLDABeginSector = GetLDABeginSector();
    DbgPrint("\n\n");
    // Without a redirection area no mirror header is updated, and writing the partition header
    // completes the change.
    if (!hasRedirectionArea_)
        return WritePartitionHeader();
    if (std::uint32_t r = WritePartitionHeader(); r != 0)
        return r;
    return nwWithIo(pi_, io_, [&](NwSectorIo& io) -> std::uint32_t {
        std::uint8_t header[kNwSectorSize];
        bool found = false;
        std::uint32_t r = nwReadMirrorHeader(io, header, &found);
        // No mirror header is no error here: r is 0 then, and the new partition header stands
        // alone.
        if (r != 0 || !found)
            return r;
        nwPut32(header + 8, id);
        nwPut32(header + 28, id + 9);
        // The whole member table is cleared before slot 0 gets the new identifier. Otherwise
        // members taken over from the copied header would stay listed in slots 1 to 15.
        std::memset(header + 32, 0, 64);
        nwPut32(header + 32, id);
        r = nwWriteMirrorHeader(io, header);
        // Copied after the write call, so the kept header matches the buffer as that call left it.
        std::memcpy(mirrorHeader_.data(), header, mirrorHeader_.size());
        pi_->ulSerial = nwGet32(header + 8);
        // A group of one is no mirror, so both role bits go.
        pi_->ulFlags2 &= ~(PI2_PART_MIRROR | PI2_HAS_MIRROR);
        return r;
    });
}

// Finishes a partition whose sectors have been copied or moved. A copy registers its volume names
// and gets a new identity; a move, marked by kNwCopyMoved, takes over the identity and mirror role
// of source. Both then write redirected blocks back and may join the source's mirror group. The
// steps run inside a lambda so that each early return still passes through the clean-up and the
// event at the end.
std::uint32_t NETWPART_VOLUME::FixupAfterCopy(SECT_LIST* list, PARTITION_INFO* source,
                                              std::uint32_t flags) {
    std::vector<std::array<char, 16>> registered;
    char identity[16];
    // Taken once before the work, so registration and its undoing use the same disk identity.
    nwDiskIdentity(pi_, identity);
    auto work = [&]() -> std::uint32_t {
        if (std::uint32_t r = ClearBadSectors(); r != 0)
            return r;
        if (sectListGetCount(list) != 0) {
            // As in SetBadSectors, the caller's list is turned from disk sectors into partition
            // sectors in place.
            for (std::uint32_t i = 0; i < list->GetCount(); ++i)
                list->SetAt(i, list->GetAt(i) - pi_->StartSect);
            if (std::uint32_t r = AddBadSectors(list); r != 0)
                return r;
        }
        if ((flags & kNwCopyMoved) == 0) {
            if (std::uint32_t r = Init(); r != 0)
                return r;
            for (NetW_Segment* s = segments(); s != nullptr; s = s->nextInPartition()) {
                std::array<char, 16> name{};
                s->GetVolumeName(name.data());
                if (findVolumeNode(name.data(), identity, 0) != nullptr)
                    continue; // already listed: the segment takes that entry
                if (std::uint32_t r = registerVolumeName(name.data(), identity); r != 0)
                    return r;
                // Noted only after registration succeeded. Names that were listed before this call
                // never get here, so a later failure does not remove them.
                registered.push_back(name);
            }
            if (std::uint32_t r = AssignNewIdentity(source); r != 0)
                return r;
        } else {
            if (source == nullptr)
                return FS_BAD_ARGUMENT;
            if (std::uint32_t r = InitWhenNeeded(); r != 0)
                return r;
            constexpr std::uint32_t roles = PI2_PART_MIRROR | PI2_HAS_MIRROR;
            // A moved partition stays the same partition, so start of the data area, serial and
            // mirror role come from the source's record. The source then loses its role bits,
            // which leaves one record holding the role.
            pi_->ulLDABeginSector = source->ulLDABeginSector;
            pi_->ulSerial = source->ulSerial;
            pi_->ulFlags2 = (pi_->ulFlags2 & ~roles) | (source->ulFlags2 & roles);
            source->ulFlags2 &= ~roles;
            // The segments are tied to the new partition before those of the source are deleted
            // below.
            NetW_Segment::SetPartitionOfList(segments(), pi_);
            if (source->si != nullptr) {
                // Index 0 is deleted again and again until the source's list is empty. The first
                // error stops this and ends the whole fix-up.
                std::uint32_t r = nwWithPartitionVolume(source, [](NETWPART_VOLUME& old) {
                    // One deletion per table entry at most: the list shrinks by one each time.
                    for (std::uint32_t n = 0;
                         old.GetPI()->si != nullptr && n < kNwVolumeTableEntries; ++n)
                        if (std::uint32_t d = old.DeleteSegment(0); d != 0)
                            return d;
                    return 0u;
                });
                if (r != 0)
                    return r;
            }
            // One remote disk, on either side, is enough.
            const bool remote = (pi_->pDi != nullptr && (pi_->pDi->ulFlags & DI_REMOTE) != 0) ||
                                (source->pDi != nullptr && (source->pDi->ulFlags & DI_REMOTE) != 0);
            if (remote && segments() != nullptr) {
                NetW_Segment* first = segments();
                char name[16], owner[16];
                first->GetVolumeName(name);
                // The owner is read before the node is removed. A segment already attached to a
                // volume uses that volume's identity, which may differ from that of the disk it is
                // on now.
                if (first->volume() != nullptr)
                    std::strcpy(owner, first->volume()->getIdentity());
                else
                    nwDiskIdentity(pi_, owner);
                removeVolumeNode(name, owner, true);
                NWVolume* volume = nullptr;
                // Fetched and released at once: only the lookup after the removal is wanted here.
                // Its failure is ignored, and only a successful fetch is released.
                if (getVolumeOfSegment(&volume, first, GetPartitionId(), false) == 0)
                    releaseVolume(&volume);
            }
        }
        if (hasRedirectionArea_ && redirectArea_) {
            std::uint32_t redirected = 0;
            if (std::uint32_t r = redirectArea_->getRedirectedBlockCount(&redirected); r != 0)
                return r;
            // The write-back is skipped when no block is redirected.
            if (redirected != 0)
                if (std::uint32_t r = redirectArea_->writeBack(true, 0, 0, nullptr); r != 0)
                    return r;
        }
        // Comes after the identity step because nwCopyMirrorInfo reads the target's identifier
        // from its mirror header. Joining earlier would enter the identifier that was copied from
        // the source.
        if (flags & kNwCopyJoinMirror) {
            if (source == nullptr)
                return FS_BAD_ARGUMENT;
            if (std::uint32_t r = nwCopyMirrorInfo(source, pi_); r != 0)
                return r;
            pi_->ulFlags &= ~(kNwCopyMoved | kNwCopyJoinMirror);
        }
        return 0;
    };
    const std::uint32_t r = work();
    // Takes back only the names this call added; the loop does nothing for a move, which registers
    // none.
    if (r != 0)
        for (const auto& name : registered)
            removeVolumeNode(name.data(), identity, true);
    // Recorded on failure as well as on success; the result goes to the caller separately.
    jtRecordPartitionEvent(kNwPartitionMovedEvent, pi_, 0);
    return r;
}
