/*
 * Finds LILO boot sectors on every listed disk and moves the sector addresses in them, and in the
 * tables and maps they lead to, along with a moved partition. liloFixAfterMove builds one
 * LILO_MOVE and hands each boot sector to FixLilo, which uses a LiloFixer for the descriptor
 * table, map chains and message. The partition's data must already be at its new place, because an
 * address is relocated first and then used to read. The boot sector itself is written last, and
 * only if an address in it changed.
 */
#include "engine/partitions/LiloFix.h"

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/DiskSeams.h"
#include "engine/disk/LittleEndian.h"
#include "engine/support/DbgPrint.h"

#include <array>
#include <cstring>
#include <set>
#include <vector>

namespace {

// A crafted map chain could name map sectors without end; no kernel needs this many.
constexpr std::size_t kMaxMapSectors = 65536;
// 19 addresses take 95 bytes at the start of the message's first sector; the rest of that sector
// is left as read.
constexpr std::uint32_t kMaxMessageAddresses = 19;

// Looks only at di's own partitions, with EndSect() as the exclusive end. The list must already
// show the moved partition at its new place, or relocated addresses would be turned away.
bool InsideExt2(DI* di, std::uint32_t sector) {
    for (PARTITION_INFO* p = di->pFirstPi; p != nullptr; p = p->next)
        if (p->ucFsKind == FSK_EXT2 && sector >= p->StartSect && sector < p->EndSect())
            return true;
    return false;
}

// Where the address's sectors are, after checking they start inside an ext2 partition.
std::uint32_t AddressStart(DI* di, const std::uint8_t* address, const LILO_MOVE& move,
                           std::uint32_t* sector) {
    // An address on another unit, a floppy or an impossible CHS place gives the same code as one
    // outside ext2. liloFixAfterMove does not count that code as an error.
    if (!LiloAddressSector(address, move, sector) || !InsideExt2(di, *sector))
        return kLiloOutsideExt2;
    return 0;
}

class LiloFixer {
public:
    // Keeps a reference to move, so the LILO_MOVE must outlive the fixer.
    LiloFixer(DI* di, const LILO_MOVE& move) : di_(di), move_(move) {}

    // Relocates the address and every map sector of its chain.
    std::uint32_t FollowChain(std::uint8_t* address, bool* changed) {
        *changed |= RelocateLiloAddress(address, move_) != 0;
        // changed now tells the caller that the sector holding this address has to be written
        // back. The map sectors of the chain are written here.
        std::array<std::uint8_t, kSectorSize> map{};
        std::uint8_t next[kLiloAddressSize];
        std::memcpy(next, address, sizeof(next));
        while (!IsLiloAddressEmpty(next)) {
            std::uint32_t sector = 0;
            if (AddressStart(di_, next, move_, &sector) != 0)
                return 0; // the chain ends outside every ext2 partition
            // A sector seen before was already relocated; doing it again would move its
            // addresses twice when the old and new ranges overlap.
            if (!visited_.insert(sector).second || visited_.size() > kMaxMapSectors)
                return 0;
            // next was relocated before this read, so it names the new place of the map sector.
            if (std::uint32_t r = phyRead(di_, sector, map.data(), 1))
                return r;
            // The 102 addresses cover 510 bytes, and the link at offset 505 is the last of them
            // (101 * 5). The link copied below is therefore already relocated.
            if (RelocateLiloAddresses(map.data(), kLiloMapAddresses, move_) != 0) {
                if (std::uint32_t r = phyWrite(di_, sector, map.data(), 1))
                    return r;
            }
            std::memcpy(next, map.data() + kLiloMapNextOffset, sizeof(next));
        }
        return 0;
    }

    // Relocates the two addresses of the table in the boot record, then reads the table through
    // them. bootChanged reports on the boot record, while the local changed reports on the table,
    // so either can be rewritten without the other.
    std::uint32_t FixDescriptors(LILO_BOOT& boot, bool* bootChanged) {
        *bootChanged |= RelocateLiloAddresses(&boot.descriptors[0][0], 2, move_) != 0;
        std::vector<std::uint8_t> table(kLiloDescriptorTableSize);
        if (std::uint32_t r =
                ReadLiloSectors(di_, 2, table.data(), 2, &boot.descriptors[0][0], move_))
            return r;
        bool changed = false;
        for (std::size_t i = 0; i < kLiloMaxDescriptors; ++i) {
            std::uint8_t* d = table.data() + 2 + i * kLiloDescriptorSize;
            if (d[0] == 0)
                break;
            // The address at 36 is followed only when the 32-bit value at 32 is nonzero; the one
            // at 41 is followed for every descriptor in use.
            if (LeGet32(d + 32) != 0 && !IsLiloAddressEmpty(d + 36)) {
                if (std::uint32_t r = FollowChain(d + 36, &changed))
                    return r;
            }
            if (std::uint32_t r = FollowChain(d + 41, &changed))
                return r;
        }
        if (!changed)
            return 0;
        // Must come after the last descriptor change, as the sum covers the whole table except its
        // own first two bytes.
        const std::uint16_t sum = LiloDescriptorChecksum(table.data());
        table[0] = static_cast<std::uint8_t>(sum);
        table[1] = static_cast<std::uint8_t>(sum >> 8);
        return WriteLiloSectors(di_, 2, table.data(), 2, &boot.descriptors[0][0], move_);
    }

    // Follows the same order as the descriptors: the address in the boot record first, then the
    // sector it names, which is written back only if one of its addresses moved.
    std::uint32_t FixMessage(LILO_BOOT& boot, bool* bootChanged) {
        *bootChanged |= RelocateLiloAddress(boot.message, move_) != 0;
        std::array<std::uint8_t, kSectorSize> sector{};
        if (std::uint32_t r = ReadLiloSectors(di_, 1, sector.data(), 1, boot.message, move_))
            return r;
        if (RelocateLiloAddresses(sector.data(), kMaxMessageAddresses, move_) == 0)
            return 0;
        return WriteLiloSectors(di_, 1, sector.data(), 1, boot.message, move_);
    }

private:
    DI* di_;
    const LILO_MOVE& move_;
    // Shared by all chains of one boot sector, so a map sector named by two descriptors is
    // relocated once.
    std::set<std::uint32_t> visited_;
};

// Without a partition this is sector 0 of the disk, else the first sector of the partition. The
// handle is closed whether or not the read worked, and the read's own result is returned.
std::uint32_t ReadBootSector(DI* di, PARTITION_INFO* pi, std::uint8_t* sector) {
    if (pi == nullptr)
        return phyRead(di, 0, sector, 1);
    std::uint32_t handle = 0;
    if (std::uint32_t r = jtLogOpen(pi, &handle))
        return r;
    const std::uint32_t r = jtLogRead(handle, 0, sector, 1);
    jtLogClose(handle);
    return r;
}

std::uint32_t WriteBootSector(DI* di, PARTITION_INFO* pi, const std::uint8_t* sector) {
    if (pi == nullptr)
        return phyWrite(di, 0, sector, 1);
    std::uint32_t handle = 0;
    if (std::uint32_t r = jtLogOpen(pi, &handle))
        return r;
    const std::uint32_t r = jtLogWrite(handle, 0, sector, 1);
    jtLogClose(handle);
    return r;
}

} // namespace

// Stops at the first empty address and cuts the last run to the room left. With room 2 and runs of
// 1 and 3 sectors it reads 1 and 1.
std::uint32_t ReadLiloSectors(DI* di, std::uint32_t room, std::uint8_t* buffer, std::uint32_t count,
                              const std::uint8_t* addresses, const LILO_MOVE& move) {
    for (std::uint32_t i = 0; i < count && room > 0; ++i) {
        const std::uint8_t* a = addresses + i * kLiloAddressSize;
        if (IsLiloAddressEmpty(a))
            break;
        std::uint32_t sector = 0;
        if (std::uint32_t r = AddressStart(di, a, move, &sector))
            return r;
        const std::uint32_t n = a[4] < room ? a[4] : room;
        if (std::uint32_t r = phyRead(di, sector, buffer, n))
            return r;
        buffer += std::size_t{n} * kSectorSize;
        room -= n;
    }
    return 0;
}

// Unlike the read, a run larger than the room left is refused, not cut, so the buffer is never
// read past room sectors. Runs before it are already on disk by then.
std::uint32_t WriteLiloSectors(DI* di, std::uint32_t room, const std::uint8_t* buffer,
                               std::uint32_t count, const std::uint8_t* addresses,
                               const LILO_MOVE& move) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* a = addresses + i * kLiloAddressSize;
        if (IsLiloAddressEmpty(a))
            break;
        if (room < a[4])
            return kLiloRoomTooSmall;
        std::uint32_t sector = 0;
        if (std::uint32_t r = AddressStart(di, a, move, &sector))
            return r;
        if (std::uint32_t r = phyWrite(di, sector, buffer, a[4]))
            return r;
        buffer += std::size_t{a[4]} * kSectorSize;
        room -= a[4];
    }
    return 0;
}

// Returns 0 for a sector without a LILO first stage. An error from the table or message step
// returns before the boot sector is written.
std::uint32_t FixLilo(DI* di, PARTITION_INFO* pi, const LILO_MOVE& move) {
    std::array<std::uint8_t, kSectorSize> sector{};
    if (std::uint32_t r = ReadBootSector(di, pi, sector.data()))
        return r;
    LILO_BOOT boot{};
    const LiloLayout layout = ReadLiloBoot(sector.data(), &boot);
    if (layout == LiloLayout::None || !IsLiloFirstStage(boot))
        return 0;

    LiloFixer fixer(di, move);
    bool changed = false;
    if (!IsLiloAddressEmpty(boot.descriptors[0])) {
        if (std::uint32_t r = fixer.FixDescriptors(boot, &changed))
            return r;
    }
    // The third descriptor address is moved in the boot record only; the sectors it names are not
    // read here.
    if (!IsLiloAddressEmpty(boot.descriptors[2]))
        changed |= RelocateLiloAddress(boot.descriptors[2], move) != 0;
    if (!IsLiloAddressEmpty(boot.message)) {
        if (std::uint32_t r = fixer.FixMessage(boot, &changed))
            return r;
    }
    if (!IsLiloAddressEmpty(boot.secondStage[0]))
        changed |=
            RelocateLiloAddresses(&boot.secondStage[0][0], kLiloSecondStageAddresses, move) != 0;
    if (!changed)
        return 0;
    WriteLiloBoot(boot, layout, sector.data());
    return WriteBootSector(di, pi, sector.data());
}

std::uint32_t liloFixAfterMove(PARTITION_INFO* moved, std::uint32_t oldStart,
                               std::uint32_t newStart) {
    if (moved == nullptr || moved->pDi == nullptr)
        return 0;
    const DI* md = moved->pDi;
    LILO_MOVE move;
    move.oldStart = oldStart;
    // The 64-bit sum keeps a range near the top of the disk from wrapping: 0xFFFFFF00 plus 0x200
    // is cut to 0xFFFFFFFF instead of becoming 0x100.
    const std::uint64_t oldEnd = std::uint64_t{oldStart} + moved->NumSects;
    move.oldEnd = oldEnd > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(oldEnd);
    move.newStart = newStart;
    // LILO addresses carry BIOS disk numbers, so disk 0 becomes 0x80.
    move.diskNumber = static_cast<std::uint8_t>(md->usDiskNumber | 0x80);
    move.heads = md->usBiosHeads;
    move.sectorsPerTrack = md->usBiosSectorsPerTrack;

    // An error on one boot sector is kept even when a later one is fixed cleanly.
    std::uint32_t result = 0;
    auto note = [&result](std::uint32_t r) {
        if (r != 0 && r != kLiloOutsideExt2)
            result = r;
    };
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next) {
        note(FixLilo(di, nullptr, move));
        // Other partitions are tried whatever their file system, since FixLilo itself recognises a
        // LILO sector.
        for (PARTITION_INFO* p = di->pFirstPi; p != nullptr; p = p->next) {
            if (p->ucFsKind == FSK_FREE || p->ucFsKind == FSK_LINK || p->ucFsKind == FSK_BAD_TABLE)
                continue;
            note(FixLilo(di, p, move));
        }
    }
    if (result != 0)
        DbgPrint("liloFixAfterMove: error %lu\n", static_cast<unsigned long>(result));
    return result;
}

// An installed test hook replaces the whole call, ahead of the checks on operation and start
// sectors.
std::uint32_t FixLiloAfterMove(std::uint32_t operation, PARTITION_INFO* pi, std::uint32_t oldStart,
                               std::uint32_t newStart) {
    if (auto& f = diskseam::Test().fixLilo)
        return f(operation, pi, oldStart, newStart);
    if (operation != 10 || oldStart == newStart)
        return 0;
    return liloFixAfterMove(pi, oldStart, newStart);
}
