// Physical sectors as both builds serve them: remote disks, writes with the sector cache, and
// the end of every read (the switch IRE turns a failed read into zeros); a local disk's transfer
// is the build's own (dlReadLocal, dlWriteLocal). phyRead is a piece of its own (phyread/).

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/DiskVariant.h"
#include "engine/disk/LittleEndian.h"
#include "engine/disk/PhysicalRead.h"
#include "engine/disk/SectorCache.h"
#include "engine/services/EngineLog.h"
#include "engine/services/EngineMemory.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/ServiceSeams.h"
#include "engine/services/Timing.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <cstring>

namespace {

// Remote requests stay within this many sectors so that a length never exceeds 32 bits.
constexpr std::uint32_t kChunk = 10000;

// Both timers of this path are shared by every disk, so the figures are totals over all of them.
ENGINE_TIMER_SLOT g_writeTimer{"PhyWrite", 1};

// Request of a remote read (3) or write (5): header, disk number, first sector, count.
void RemoteRequest(std::uint8_t* out, std::uint32_t type, std::uint32_t length, const DI* di,
                   std::uint32_t sector, std::uint32_t count) {
    // The request is 18 bytes, little-endian and without padding: type at 0, length at 4, disk
    // number at 8 (two bytes), first sector at 10 and count at 14. It is built byte by byte
    // because the fields at 10 and 14 are not aligned.
    LePut32(out, type);
    LePut32(out + 4, length);
    out[8] = static_cast<std::uint8_t>(di->usRemoteDiskNumber);
    out[9] = static_cast<std::uint8_t>(di->usRemoteDiskNumber >> 8);
    LePut32(out + 10, sector);
    LePut32(out + 14, count);
}

// Each round sends a request, then the sector data, then looks for the peer's answer before the
// next chunk starts. An error ends the call at once, and the chunks before it have already gone to
// the peer. The caller therefore has to treat the whole range as uncertain after a failure.
std::uint32_t RemoteWrite(DI* di, std::uint32_t sector, const std::uint8_t* buffer,
                          std::uint32_t count) {
    REMOTE_CONNECTION* c = di->pRemote;
    if (c == nullptr)
        return 49;
    std::uint32_t sent = 0;
    while (sent < count) {
        // For 25000 sectors the rounds carry 10000, 10000 and 5000, at offsets 0, 10000 and 20000
        // from the first sector.
        std::uint32_t n = std::min(kChunk, count - sent);
        std::uint8_t request[18];
        RemoteRequest(request, 5, 0, di, sector + sent, n);
        if (std::uint32_t r = c->Send(request, sizeof request, 0))
            return r;
        // The offset is widened to size_t before the multiplication, since sent can grow far
        // beyond one chunk; n is capped, so its product fits in 32 bits.
        if (std::uint32_t r = c->Send(buffer + std::size_t{sent} * kSectorSize, n * kSectorSize, 0))
            return r;
        std::uint32_t waiting = 0;
        if (std::uint32_t r = c->Available(true, &waiting))
            return r;
        // An answer of exactly 12 bytes is read as type at 0 and status at 8. A nonzero status is
        // the peer's own error code and is passed on unchanged.
        if (waiting == 12) {
            std::uint8_t ack[12];
            if (std::uint32_t r = c->Receive(ack, sizeof ack, 0))
                return r;
            std::uint32_t type = LeGet32(ack);
            if (type != 6) {
                EnLog(5, "phyWrite: unexpected message(%d)\n", static_cast<int>(type));
                return 200;
            }
            if (std::uint32_t status = LeGet32(ack + 8))
                return status;
        } else if (waiting != 0) {
            DbgPrint("phyWrite: unexpected data from remote(%d bytes)\n",
                     static_cast<int>(waiting));
            return 49;
        }
        sent += n;
    }
    return 0;
}

} // namespace

// *done is both input and output: the caller must set it to 0 first, and it grows by a chunk only
// once that chunk has arrived whole. After an error it tells how many leading sectors of buffer
// are valid, which dkFinishRead relies on.
std::uint32_t dkRemoteRead(DI* di, std::uint32_t sector, std::uint8_t* buffer, std::uint32_t count,
                           std::uint32_t* done) {
    REMOTE_CONNECTION* c = di->pRemote;
    if (c == nullptr)
        return 50;
    // Requests stay within the driver's chunk so that a length never exceeds 32 bits.
    while (*done < count) {
        std::uint32_t n = std::min(kChunk, count - *done);
        std::uint8_t request[18];
        RemoteRequest(request, 3, 18, di, sector + *done, n);
        if (std::uint32_t r = c->Send(request, sizeof request, 0))
            return r;
        std::uint8_t reply[12];
        if (std::uint32_t r = c->Receive(reply, sizeof reply, 0))
            return r;
        // The status comes ahead of the data. On an error the call returns without trying to
        // receive any sectors.
        if (std::uint32_t status = LeGet32(reply + 8))
            return status;
        std::uint8_t* to = buffer + std::size_t{*done} * kSectorSize;
        if (std::uint32_t r = c->Receive(to, n * kSectorSize, 0))
            return r;
        // This has to come after the complete receive, so that a partly filled chunk never enters
        // the cache.
        if (di->pSectorCache)
            di->pSectorCache->Store(false, to, sector + *done, n);
        *done += n;
    }
    return 0;
}

// Here out, sector and count describe the part that was still to be read after the cache, and done
// how much of it arrived. With count 8 and done 3, the override zeroes 5 sectors from the fourth
// on and leaves the first 3 as read.
std::uint32_t dkFinishRead(std::uint8_t* out, std::uint32_t sector, std::uint32_t count,
                           std::uint32_t done, std::uint32_t result) {
    // Code 51 is folded into 50 before the switch is looked at, so callers do not see 51 from
    // here.
    if (result == 51)
        result = 50;
    // The switch's id is looked up once, on the first call; whether it is set is asked anew after
    // each failed read.
    static const std::uint32_t kIre = SwitchId("IRE");
    if (result != 0 && seam::SwitchIsSet(kIre)) {
        DbgPrint("phyRead: /IRE switch used to override read error for %d sectors starting at "
                 "%d\n",
                 static_cast<int>(count - done), static_cast<int>(sector + done));
        std::memset(out + std::size_t{done} * kSectorSize, 0,
                    std::size_t{count - done} * kSectorSize);
        result = 0;
    }
    return result;
}

// The cache is filled before the transfer and corrected afterwards if the transfer fails. Null
// arguments give 4 even when count is 0.
std::uint32_t phyWrite(DI* di, std::uint32_t sector, const void* buffer, std::uint32_t count) {
    if (di == nullptr || buffer == nullptr)
        return 4;
    TIMED_SECTION timed(g_writeTimer);
    if (count == 0)
        return 0;
    // The range test stands before the cache store, so sectors outside the range are never cached.
    if (!dkInSectorRange(sector, count))
        return 49;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    if (di->pSectorCache)
        di->pSectorCache->Store(true, in, sector, count);
    std::uint32_t result;
    if (di->ulFlags & DI_JTI)
        result = 49; // image-file disks are only read
    else if (di->ulFlags & DI_REMOTE)
        result = RemoteWrite(di, sector, in, count);
    else
        result = dlWriteLocal(di, sector, in, count);
    // What did not reach the disk must not be served from the cache.
    if (result != 0 && di->pSectorCache)
        di->pSectorCache->Drop(sector, count);
    return result;
}

// Reads one sector into a scratch block purely for the result code. The block is released on both
// outcomes and the data is discarded.
std::uint32_t TestReadSector(DI* di, std::uint32_t sector) {
    DbgPrint("\nTestReadSector ...");
    void* block = nullptr;
    std::uint32_t result = jtGetMemory(kSectorSize, &block);
    if (result == 0)
        result = phyRead(di, sector, block, 1);
    jtFreeMemory(block);
    DbgPrint("\nTestReadSector complete (jtRet == %lu)", static_cast<unsigned long>(result));
    return result;
}

// ---- Remote disks.

bool jtIsRemoteDisk(std::uint32_t diskIndex) {
    // diskIndex is the zero-based place in the disk list, not a disk number stored in the entry.
    // An index past the end gives false.
    std::uint32_t n = 0;
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next, ++n)
        if (n == diskIndex)
            return (di->ulFlags & DI_REMOTE) != 0;
    return false;
}

// Takes the connection of the first remote disk and removes every disk that shares it. Remote
// disks on another connection stay in the list, so one call detaches one peer.
std::uint32_t jtDetachRemoteDisks() {
    DI* first = jtDiListHead();
    while (first != nullptr && !(first->ulFlags & DI_REMOTE))
        first = first->next;
    if (first == nullptr)
        return 0;
    REMOTE_CONNECTION* connection = first->pRemote;
    DI* head = jtDiListHead();
    // at points to the link that leads to the current entry, so the first entry is unlinked in the
    // same way as a later one. After a removal it stays put, as the link already holds the next
    // entry.
    DI** at = &head;
    while (*at != nullptr) {
        DI* di = *at;
        if ((di->ulFlags & DI_REMOTE) && di->pRemote == connection) {
            di->pRemote = nullptr;
            *at = di->next;
            // The entry is cut off from its successors before it goes to FreeDiList, so the
            // remaining disks cannot be reached through it.
            di->next = nullptr;
            FreeDiList(di);
        } else {
            at = &di->next;
        }
    }
    jtSetDiListHead(head);
    // The connection is deleted once, after the loop, because several entries may have pointed to
    // it.
    delete connection;
    return 0;
}
