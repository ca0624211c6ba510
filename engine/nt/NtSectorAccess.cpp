// Physical sectors of the NT build: the open physical drive read and written by byte offset in
// pieces of at most 16 MiB, through an 8-byte aligned buffer; partition handles over the
// volume sets of NT 4.0.

#include "engine/disk/DiskHelpers.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/DiskVariant.h"
#include "engine/disk/PartitionHandles.h"
#include "engine/disk/SectorCache.h"
#include "engine/nt/NtDiskLibrary.h"
#include "engine/nt/NtDiskRequests.h"
#include "engine/services/EngineMemory.h"
#include "engine/support/DbgPrint.h"
#include "platform/DiskApi.h"

#include <algorithm>
#include <cstring>

namespace {

// Moves sectors between memory and an open physical drive, and maps sectors of a volume set onto
// its pieces. dlReadLocal and dlWriteLocal follow one path: redirect sector 0 under EZ-Drive, seek
// once, obtain an aligned buffer, then transfer in pieces that rely on the drive's file position
// moving along. jtLogRead and jtLogWrite turn a handle into a partition and either pass the
// request to the range functions or split it over the set through SetTransfer, which reaches the
// disk by phyRead and phyWrite.
constexpr std::uint32_t kPieceBytes = 0x1000000;
// A transfer that moves nothing reports what a sector beyond the end reports.
constexpr std::uint32_t kErrorSectorNotFound = 27;

// The debug texts of one direction. They are used as format strings, so their placeholders must
// match the calls: the sector for seekText; error, count and sector for errorText; sectors done
// and sectors in the piece for offsetText.
struct Direction {
    const char* ezText;
    const char* seekText;
    const char* errorText;
    const char* offsetText;
};
constexpr Direction kRead{"\nphyRead: EZDrive error, overwriting EZDrive sectors.",
                          "phyRead: 1871 %lu\n",
                          "phyRead: Error %lu reading %lu sectors at sector %lu\n",
                          "\t\t  Reading offset %lu for %lu sectors\n"};
constexpr Direction kWrite{"\nphyWrite: EZDrive error, overwriting EZDrive sectors.",
                           "phyWrite: 2179 %lu\n",
                           "phyWrite: Error %lu writing %lu sectors at sector %lu\n",
                           "\t\t  Writing offset %lu for %lu sectors\n"};

// The EZ-Drive overlay keeps its own sector 0: a one-sector request there goes to sector 1,
// a longer one is refused (50).
std::uint32_t RedirectEzDrive(const DI* di, std::uint32_t* sector, std::uint32_t count,
                              const Direction& d) {
    // Both flags must be set for the redirection. The caller's sector is changed in place, so
    // whatever runs afterwards works with the new number.
    if (*sector != 0 || !(di->ulFlags & DI_EZDRIVE) || !(di->ulFlags & DI_EZDRIVE_BIOS))
        return 0;
    if (count != 1) {
        DbgPrint("%s", d.ezText);
        return 50;
    }
    *sector = 1;
    return 0;
}

std::uint32_t Seek(const DI* di, std::uint32_t sector, const Direction& d) {
    // The sector is widened to 64 bits before the multiplication; in 32 bits, byte offsets from 4
    // GiB up would wrap.
    platform::DiskApi& disks = platform::Disks();
    if (disks.SetFilePointerEx(di->hDrive, static_cast<std::int64_t>(sector) * kSectorSize, nullptr,
                               platform::FILE_BEGIN))
        return 0;
    const std::uint32_t error = disks.GetLastError();
    if (error == 0)
        return 0;
    DbgPrint(d.seekText, static_cast<unsigned long>(sector));
    return MapOsError(error);
}

// An 8-byte aligned copy of a caller's buffer that is not; freed with the object.
class Bounce {
public:
    // An aligned caller buffer is used directly. Otherwise data() is a zeroed block, or null when
    // the allocation failed. A null caller also passes the alignment test and leaves data() null.
    Bounce(std::uint8_t* caller, std::uint32_t count) : caller_(caller), bytes_(count) {
        bytes_ *= kSectorSize;
        if ((reinterpret_cast<std::uintptr_t>(caller) & 7) == 0) {
            aligned_ = caller;
            return;
        }
        if (jtGetMemory(bytes_ + 8, &block_) != 0) {
            block_ = nullptr;
            return;
        }
        std::memset(block_, 0, bytes_ + 8);
        // Rounds down to 8 and adds 8, which moves the start by 1 to 8 bytes and so fits the 8
        // extra bytes: a block at 0x1004 or at 0x1000 gives 0x1008.
        aligned_ = reinterpret_cast<std::uint8_t*>(
            (reinterpret_cast<std::uintptr_t>(block_) & ~std::uintptr_t{7}) + 8);
    }
    ~Bounce() { jtFreeMemory(block_); }
    Bounce(const Bounce&) = delete;
    Bounce& operator=(const Bounce&) = delete;

    std::uint8_t* data() const { return aligned_; }
    bool Used() const { return aligned_ != caller_; }
    // First sectors of the aligned copy back to the caller.
    void CopyOut(std::uint32_t sectors) const {
        // Used() is also true after a failed allocation, hence the separate null test.
        if (Used() && aligned_ != nullptr)
            std::memcpy(caller_, aligned_, std::size_t{sectors} * kSectorSize);
    }

private:
    std::uint8_t* caller_;
    std::size_t bytes_;
    void* block_ = nullptr;
    std::uint8_t* aligned_ = nullptr;
};

// One request in pieces; *done counts the sectors moved. write chooses the direction.
std::uint32_t Transfer(DI* di, std::uint32_t sector, std::uint8_t* data, std::uint32_t count,
                       bool write, std::uint32_t* done, const Direction& d) {
    platform::DiskApi& disks = platform::Disks();
    const std::uint64_t total = std::uint64_t{count} * kSectorSize;
    std::uint64_t moved = 0;
    // A short transfer is not an error: moved grows by what arrived and the next round asks for
    // the rest. With 512-byte sectors, 40000 sectors go as 16777216 and then 3702784 bytes. A
    // count of 0 skips the loop and succeeds.
    while (moved < total) {
        const auto piece =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(total - moved, kPieceBytes));
        std::uint32_t got = 0;
        std::uint8_t* at = data + moved;
        const bool ok = write ? disks.WriteFile(di->hDrive, at, piece, &got)
                              : disks.ReadFile(di->hDrive, at, piece, &got);
        std::uint32_t error = ok ? 0 : disks.GetLastError();
        // A call that succeeds but moves nothing must become an error, or the loop would never
        // end.
        if (ok && got == 0)
            error = kErrorSectorNotFound;
        if (error == 0 && !ok)
            error = kErrorSectorNotFound;
        if (error != 0) {
            const auto doneSectors = static_cast<std::uint32_t>(moved / kSectorSize);
            // The log names the failing position for a read, but the first sector of the whole
            // request for a write.
            const std::uint32_t at = write ? sector : sector + doneSectors;
            DbgPrint(d.errorText, static_cast<unsigned long>(error),
                     static_cast<unsigned long>(count), static_cast<unsigned long>(at));
            if (doneSectors != 0)
                DbgPrint(d.offsetText, static_cast<unsigned long>(doneSectors),
                         static_cast<unsigned long>(piece / kSectorSize));
            return MapOsError(error);
        }
        const std::uint32_t sectors = got / kSectorSize;
        // Each read piece enters the cache as it arrives, so sectors read before a later failure
        // are cached too.
        if (!write && di->pSectorCache && sectors != 0)
            di->pSectorCache->Store(
                false, at, sector + static_cast<std::uint32_t>(moved / kSectorSize), sectors);
        moved += got;
        *done = static_cast<std::uint32_t>(moved / kSectorSize);
    }
    return 0;
}

} // namespace

std::uint32_t dlReadLocal(DI* di, std::uint32_t sector, std::uint8_t* buffer, std::uint32_t count,
                          std::uint32_t* done) {
    *done = 0;
    // Must precede Seek, which positions the drive by the sector this call may have changed.
    if (std::uint32_t r = RedirectEzDrive(di, &sector, count, kRead))
        return r;
    if (std::uint32_t r = Seek(di, sector, kRead))
        return r;
    Bounce bounce(buffer, count);
    if (bounce.data() == nullptr)
        return 3;
    std::uint32_t result = Transfer(di, sector, bounce.data(), count, false, done, kRead);
    // What arrived goes to the caller even after a failure (IRE fills the rest).
    bounce.CopyOut(*done);
    return result;
}

std::uint32_t dlWriteLocal(DI* di, std::uint32_t sector, const std::uint8_t* buffer,
                           std::uint32_t count) {
    if (std::uint32_t r = RedirectEzDrive(di, &sector, count, kWrite))
        return r;
    if (std::uint32_t r = Seek(di, sector, kWrite))
        return r;
    // The caller's bytes are only read; an unaligned buffer is copied first.
    auto* data = const_cast<std::uint8_t*>(buffer);
    Bounce bounce(data, count);
    if (bounce.data() == nullptr)
        return 3;
    // Filled before the transfer, since the aligned block holds only zeros until then.
    if (bounce.Used())
        std::memcpy(bounce.data(), buffer, std::size_t{count} * kSectorSize);
    std::uint32_t done = 0;
    std::uint32_t result = Transfer(di, sector, bounce.data(), count, true, &done, kWrite);
    // Tests the sector after redirection: a write to 0 that EZ-Drive moved to 1 causes no refresh.
    // The refresh's own result is ignored, as the data is already on the disk.
    if (result == 0 && sector == 0)
        ntInvalidatePartitionTable(di->hDrive);
    return result;
}

// Finds the piece that holds a set-relative sector, the sector within it and how much of count
// fits there. The list must start at member 0 and ascend by ulFtStart; a sector in a gap or past
// the end gives 1448.
std::uint32_t ntMapSetSector(PARTITION_INFO* head, std::uint32_t sector, PARTITION_INFO** piece,
                             std::uint32_t* pieceSector, std::uint32_t count,
                             std::uint32_t* available) {
    if (head == nullptr || piece == nullptr || pieceSector == nullptr || available == nullptr)
        return 4;
    if (head->ucFtMember != 0)
        return 1456;
    // Bounds the walk, so a list that loops back on itself still ends.
    std::uint32_t budget = kMaxSetPieces;
    for (PARTITION_INFO* p = head; p != nullptr && budget-- > 0; p = p->pFtNext) {
        if (p->ulFtStart > sector)
            return 1448;
        // The sum is taken in 64 bits so that a piece ending near the 32-bit limit does not wrap.
        // With pieces of 1000 and 500 sectors, sector 990 and count 50 give the first piece, 990
        // within it and 10 available.
        if (std::uint64_t{sector} < std::uint64_t{p->ulFtStart} + p->NumSects) {
            *piece = p;
            *pieceSector = sector - p->ulFtStart;
            *available = std::min(count, p->NumSects - *pieceSector);
            return 0;
        }
    }
    return 1448;
}

namespace {

template <typename Buffer, typename Move>
std::uint32_t SetTransfer(PARTITION_INFO* head, std::uint32_t sector, Buffer buffer,
                          std::uint32_t count, Move move) {
    // Maps the remainder anew each round: after the 10 sectors of a 50-sector request at 990, the
    // next round maps sector 1000 with 40 left. A failure returns at once, and pieces already
    // moved stay moved.
    while (count != 0) {
        PARTITION_INFO* piece = nullptr;
        std::uint32_t within = 0, available = 0;
        if (std::uint32_t r = ntMapSetSector(head, sector, &piece, &within, count, &available))
            return r;
        // A piece without room (a zero-length member) cannot move the request on.
        if (available == 0)
            return 1448;
        if (std::uint32_t r = move(piece->pDi, piece->StartSect + within, buffer, available))
            return r;
        sector += available;
        buffer += std::size_t{available} * kSectorSize;
        count -= available;
    }
    return 0;
}

} // namespace

std::uint32_t jtLogRead(std::uint32_t handle, std::uint32_t sector, void* buffer,
                        std::uint32_t count) {
    PARTITION_INFO* pi = jtLogHandlePi(handle);
    if (pi == nullptr)
        return 21;
    // Set sectors are translated to absolute disk sectors and read with phyRead; for other
    // partitions the sector is passed on as given.
    if (pi->ulFlags2 & PI2_FT_MEMBER)
        return SetTransfer(pi, sector, static_cast<std::uint8_t*>(buffer), count,
                           [](DI* di, std::uint32_t s, std::uint8_t* b, std::uint32_t n) {
                               return phyRead(di, s, b, n);
                           });
    return jtLogReadRange(pi, sector, buffer, count);
}

std::uint32_t jtLogWrite(std::uint32_t handle, std::uint32_t sector, const void* buffer,
                         std::uint32_t count) {
    PARTITION_INFO* pi = jtLogHandlePi(handle);
    if (pi == nullptr)
        return 21;
    // Takes the same two routes as jtLogRead; the const byte pointer makes SetTransfer work on
    // read-only data.
    if (pi->ulFlags2 & PI2_FT_MEMBER)
        return SetTransfer(pi, sector, static_cast<const std::uint8_t*>(buffer), count,
                           [](DI* di, std::uint32_t s, const std::uint8_t* b, std::uint32_t n) {
                               return phyWrite(di, s, b, n);
                           });
    return jtLogWriteRange(pi, sector, buffer, count);
}
