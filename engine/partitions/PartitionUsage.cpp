/*
 * Finds how full a partition's file system is and which operations can be offered for it, and
 * stores both in the partition record. EstimateUsage opens the partition, picks a reader by
 * file-system kind and passes the free sectors to dlSettleUsage; the HPFS reader leaves its
 * buffers in a shared global, where EstimateUsage counts them and then frees them. ComputeBits
 * rebuilds the operation bits from the disk's bounds, the kind and type, the neighbours in the
 * list and the copy partners found through FitsInto. Since those bits depend on other records,
 * they go stale when the list changes and must be computed again.
 */
#include "engine/partitions/PartitionUsage.h"

#include "engine/Engine.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/DiskSeams.h"
#include "engine/disk/DiskVariant.h"
#include "engine/netware/NetwareServices.h"
#include "engine/partitions/FsMoreServices.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/PartitionLog.h"
#include "engine/services/Progress.h"
#include "engine/services/ServiceSeams.h"

#include <memory>
#include <new>
#include <vector>

namespace {

using ul = unsigned long;

// Builds a little-endian value byte by byte, so the pointer needs no alignment.
std::uint32_t Get16(const std::uint8_t* p) {
    return p[0] | (p[1] << 8);
}
// The top byte is widened to unsigned before its shift, so a value of 0x80 or more does not run
// into the sign bit of an int.
std::uint32_t Get32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

// Without a switch object every switch reads as off.
bool SwitchSet(const char* name) {
    return g_EngineSwitches != nullptr && g_EngineSwitches->IsSet(SwitchId(name));
}

// The RDBG switch makes a remote disk count as local for the operation bits. FindCopyPartners
// tests DI_REMOTE itself and does not follow the switch.
bool IsRemote(const DI* di) {
    return (di->ulFlags & DI_REMOTE) && !SwitchSet("RDBG");
}

// Kinds outside this list, NetWare among them, pass only while the MUP switch is set.
bool HandledKind(std::uint8_t kind) {
    switch (kind) {
    case FSK_FAT:
    case FSK_NTFS:
    case FSK_HPFS:
    case FSK_EXT2:
    case FSK_LINUX_SWAP:
    case FSK_FAT32:
    case FSK_UNFORMATTED:
        return true;
    default:
        return SwitchSet("MUP");
    }
}

bool InList(std::uint8_t t, std::initializer_list<std::uint8_t> list) {
    for (std::uint8_t v : list)
        if (v == t)
            return true;
    return false;
}

std::uint32_t CountPis(const DI* di) {
    std::uint32_t n = 0;
    for (const PARTITION_INFO* p = di->pFirstPi; p != nullptr; p = p->next)
        ++n;
    return n;
}

// The partition handle of an estimate, closed on every path.
struct Handle {
    std::uint32_t h = 0;
    // Set only after a successful open, so the destructor does not close a handle that was not
    // obtained.
    bool open = false;
    ~Handle() {
        if (open)
            jtLogClose(h);
    }
};

// The HPFS reader's buffers, freed by the estimate that called it.
struct HpfsState {
    std::uint8_t boot[512] = {};
    std::uint8_t super[512] = {};
    std::uint8_t spare[512] = {};
    std::uint32_t bands = 0;
    // 2048 bytes for each band of 16384 sectors, one bit per sector, so bit i of the whole array
    // stands for sector i. A set bit means free.
    std::vector<std::uint8_t> bitmaps;
    // The first sector of each band's bitmap; a zero entry ends the list.
    std::vector<std::uint32_t> list;
    std::vector<std::uint8_t> bandBytes;
    // One bit for each directory block of four sectors, set when the block is free.
    std::uint8_t dirBitmap[2048] = {};
};
// Filled by EstimateHpfs and left in place on return, on failure too, because EstimateUsage counts
// from it afterwards. Being one global, it serves one estimate at a time.
std::unique_ptr<HpfsState> g_hpfs;

// Takes the lowest bit of each byte first. The count is in bits and must not reach past the
// buffer, which is not checked here.
std::uint32_t CountSetBits(const std::uint8_t* bits, std::uint64_t count) {
    std::uint32_t n = 0;
    for (std::uint64_t i = 0; i < count; ++i)
        if (bits[i / 8] & (1u << (i % 8)))
            ++n;
    return n;
}

} // namespace

// Only loads the volume's structures into g_hpfs; the free sectors and files are counted by the
// caller. Codes from 500 up, such as 1003 for a failed read, make EstimateUsage mark the partition
// unreadable, while 102 for a boot sector that does not match does not.
std::uint32_t EstimateHpfs(PARTITION_INFO* pi) {
    if (pi == nullptr)
        return 6;
    PROGRESS progress;
    g_hpfs.reset(new (std::nothrow) HpfsState);
    if (!g_hpfs)
        return 3;
    HpfsState& s = *g_hpfs;
    Handle h;
    if (std::uint32_t r = jtLogOpen(pi, &h.h))
        return r;
    h.open = true;
    if (jtLogRead(h.h, 0, s.boot, 1) != 0)
        return 1003;
    const std::uint32_t total32 = Get32(s.boot + 32);
    const std::uint32_t total = Get16(s.boot + 19) ? Get16(s.boot + 19) : total32;
    if ((s.boot[38] != 0x28 && s.boot[38] != 0x29) || total == 0)
        return 102;
    if (jtLogRead(h.h, 16, s.super, 1) != 0 || jtLogRead(h.h, 17, s.spare, 1) != 0)
        return 1003;
    // The size comes from the super block on disk and sets the size of the buffers below, so it is
    // first held against the boot sector's count and the partition's length.
    const std::uint32_t count = Get32(s.super + 16);
    if (count > total32 || count > pi->NumSects)
        return 1041;
    // Rounds up to whole bands: 20000 sectors give (20000 + 16383) / 16384 = 2. The 64-bit sum
    // keeps a count near the 32-bit limit from wrapping.
    s.bands = static_cast<std::uint32_t>((std::uint64_t{count} + 16383) / 16384);
    // Four list sectors hold 4 x 128 = 512 entries, enough for 512 x 16384 = 8388608 sectors.
    // Rounding up by that amount keeps the list at least as long as the number of bands, so
    // indexing it by band stays in bounds.
    const std::uint32_t listSectors =
        4 * static_cast<std::uint32_t>((std::uint64_t{count} + 8388607) / 8388608);
    try {
        s.list.assign(std::size_t{listSectors} * 128, 0);
        s.bitmaps.assign(std::size_t{s.bands} * 2048, 0);
        s.bandBytes.assign(s.bands, 0);
    } catch (const std::bad_alloc&) {
        return 3;
    }
    std::vector<std::uint8_t> raw(std::size_t{listSectors} * 512);
    if (listSectors && jtLogRead(h.h, Get32(s.super + 24), raw.data(), listSectors) != 0)
        return 1003;
    for (std::size_t i = 0; i < s.list.size(); ++i)
        s.list[i] = Get32(raw.data() + 4 * i);
    // A zero entry ends the loop early; the bitmaps of the remaining bands keep their zero fill
    // and so count as fully used.
    std::uint32_t band = 0;
    while (band < s.bands && s.list[band] != 0) {
        // Bitmaps that follow each other on disk go in one request.
        std::uint32_t run = 1;
        // A bitmap fills four sectors, so the next one adjoins when its entry is four higher.
        // Entries 100, 104, 108, 200 give one read of 12 sectors at 100 and another of 4 at 200.
        while (band + run < s.bands && s.list[band + run] != 0 &&
               s.list[band + run] == s.list[band + run - 1] + 4)
            ++run;
        if (jtLogRead(h.h, s.list[band], s.bitmaps.data() + std::size_t{band} * 2048, 4 * run) != 0)
            return 1003;
        band += run;
        progress.SetProgress(band, s.bands);
    }
    if (jtLogRead(h.h, Get32(s.super + 60), s.dirBitmap, 4) != 0)
        return 1003;
    progress.Done();
    return 0;
}

// A non-zero knownFree spares a FAT volume the count of its used clusters; the other kinds ignore
// it. The figures in the record change through dlSettleUsage after a success, or in the unreadable
// case at the end.
std::uint32_t EstimateUsage(PARTITION_INFO* pi, std::uint32_t knownFree) {
    if (pi == nullptr || pi->pDi == nullptr)
        return 4;
    std::uint32_t result = 0;
    std::uint32_t freeSects = 0;
    // Cleared where there is no figure to settle: NetWare stores its own, and a kind without a
    // reader has none.
    bool store = true;
    {
        // The enclosing block ends this handle's life before the usage is settled.
        Handle h;
        result = jtLogOpen(pi, &h.h);
        h.open = result == 0;
        if (result == 0) {
            switch (pi->ucFsKind) {
            case FSK_FAT:
            case FSK_FAT32:
                if (knownFree != 0) {
                    freeSects = knownFree;
                } else {
                    std::uint32_t used = 0;
                    result = FatUsedSectors(pi, &used, nullptr);
                    // Held at zero when the used count exceeds the file system's size, since the
                    // unsigned difference would wrap to a huge value.
                    freeSects = pi->ulFsSects > used ? pi->ulFsSects - used : 0;
                }
                pi->ulFiles = 1;
                break;
            case FSK_HPFS: {
                // The reader opens and closes a handle of its own while the one above is still
                // open.
                result = EstimateHpfs(pi);
                if (result == 0) {
                    const HpfsState& s = *g_hpfs;
                    const std::uint32_t fsSects = Get32(s.super + 16);
                    // Two percent of the volume, at most 4096 sectors, is held back from the free
                    // figure. A volume of 100000 sectors holds back 2000, so 5000 set bits give
                    // 3000 free sectors; one of 1000000 reaches the cap.
                    const std::uint32_t reserve = std::min<std::uint32_t>(fsSects / 50, 4096);
                    // Counting stops at the volume's last sector, because the last band's bitmap
                    // can hold further bits that stand for no sector.
                    const std::uint32_t setBits =
                        CountSetBits(s.bitmaps.data(),
                                     std::min<std::uint64_t>(fsSects, s.bitmaps.size() * 8ull));
                    freeSects = setBits > reserve ? setBits - reserve : 0;
                    // The count read from disk is in sectors, four to a block, and is capped at
                    // the 16384 bits that the bitmap buffer holds.
                    const std::uint32_t dirBlocks =
                        std::min<std::uint32_t>(Get32(s.super + 48) / 4, 2048 * 8);
                    const std::uint32_t freeDirs = CountSetBits(s.dirBitmap, dirBlocks);
                    // Estimates 22 files for each directory block in use, plus one block: 100
                    // blocks with 90 free give (100 - 90 + 1) x 22 = 242. The record takes the
                    // estimate only if its file count is still 0 or 1.
                    const std::uint64_t files = (std::uint64_t{dirBlocks} - freeDirs + 1) * 22;
                    if (pi->ulFiles <= 1 && files != 0)
                        pi->ulFiles =
                            static_cast<std::uint32_t>(std::min<std::uint64_t>(files, 0xFFFFFFFFu));
                }
                break;
            }
            case FSK_NTFS:
                // This reader also fills in the record's log-file size directly.
                result = ntfsEstimateFilesAndFreeSects(pi, &freeSects, &pi->ulLogFileSects);
                break;
            case FSK_EXT2:
                result = ext2EstimateFilesAndFreeSects(pi, &freeSects);
                break;
            case FSK_LINUX_SWAP:
                result = lswapEstimateFilesAndFreeSects(pi, &freeSects);
                break;
            case FSK_UNFORMATTED:
                freeSects = pi->NumSects;
                break;
            case FSK_NETWARE:
                if (EngineNetWareOn()) {
                    // The NetWare file system stores what it found into the PI itself.
                    result = nwEstimateUsage(pi);
                    store = false;
                    break;
                }
                [[fallthrough]];
            default:
                // 101 lies below the 500 tested at the end, so a kind without a reader keeps its
                // old figures and is not marked unreadable.
                result = 101;
                store = false;
                break;
            }
        }
    }
    // Must follow the switch, whose HPFS case still reads from these buffers.
    g_hpfs.reset();
    if (result == 0 && store)
        dlSettleUsage(pi, freeSects);
    // Codes from 500 up count the whole partition as used, so no free space is reported on a
    // volume that could not be read. Lower codes leave flags and figures as they were.
    if (result >= 500) {
        pi->ulFlags |= PI_UNREADABLE;
        pi->ulFreeSects = 0;
        pi->ulUsedSects = pi->NumSects;
    }
    return result;
}

// Tells whether the partition, with the tracks set aside and the growth by alignment, goes into
// the free space. The sums are 64-bit so that sizes near the 32-bit limit do not wrap.
bool FitsInto(const PARTITION_INFO* part, const PARTITION_INFO* space) {
    if (part == nullptr || space == nullptr || space->pDi == nullptr)
        return false;
    const DI* di = space->pDi;
    const std::uint64_t size = part->NumSects;
    std::uint64_t room = space->NumSects;
    std::uint64_t offset = space->ulCylOffset;
    const std::uint64_t track = di->usSectorsPerTrack;
    if (room < size)
        return false;
    std::uint64_t lost = 0;
    // Space that begins inside the disk's first track gives up one track, which keeps the
    // partition clear of the boot record there.
    if (space->StartSect < track) {
        room = room > track ? room - track : 0;
        offset = offset > track ? offset - track : 0;
        lost += track;
    }
    // A logical partition needs a track for its extended boot record. Space exactly one track into
    // the extended partition already has that track in front: with the extended partition at 16065
    // and 63 sectors per track, space at 16128 loses nothing.
    if ((space->ulFlags & PI_LOGICAL) && di->pExtendedPi &&
        space->StartSect != di->pExtendedPi->StartSect + track) {
        room = room > track ? room - track : 0;
        lost += track;
    }
    std::uint64_t extra = 0;
    const bool logicalMismatch =
        ((part->ulFlags & PI_LOGICAL) != 0) != ((space->ulFlags & PI_LOGICAL) != 0);
    // Within one disk, and while staying primary or staying logical, the size is taken as it is.
    // Otherwise whatever AlignSector adds for the target's cylinders counts against the room.
    if (part->pDi != space->pDi || logicalMismatch) {
        const std::uint32_t unit = static_cast<std::uint32_t>(di->SectorsPerCylinder());
        if (unit != 0) {
            const std::uint64_t aligned = AlignSector(static_cast<std::uint32_t>(offset), unit,
                                                      static_cast<std::uint32_t>(size), 0);
            extra = aligned > size ? aligned - size : 0;
        }
    }
    // A FAT partition must end below the CHS limit, tracks given up in front included. With a
    // limit of 1000000, a start of 900000 and a size of 100000 is refused, because the sum reaches
    // the limit.
    if (part->ucFsKind == FSK_FAT &&
        lost + space->StartSect + size + extra >= di->ulChsLimitSectors)
        return false;
    return room >= size + extra;
}

// Works in both directions: for free space it looks for partitions that fit in, for a partition it
// looks for free space that takes it. It sets or clears PI_COPY_TARGET on every record of every
// disk, so the marks describe the latest call and replace those of the one before.
std::uint32_t FindCopyPartners(PARTITION_INFO* pi, std::uint32_t* count) {
    if (count != nullptr)
        *count = 0;
    if (pi == nullptr || pi->pDi == nullptr)
        return 4;
    std::uint32_t n = 0;
    const bool thisRemote = (pi->pDi->ulFlags & DI_REMOTE) != 0;
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next) {
        const std::uint32_t pis = CountPis(di);
        for (PARTITION_INFO* cur = di->pFirstPi; cur != nullptr; cur = cur->next) {
            bool partner = false;
            // Two remote disks are not paired; a remote and a local one can be.
            if ((di->ulFlags & DI_NO_LOCK_WRITEBACK) || (thisRemote && (di->ulFlags & DI_REMOTE))) {
                partner = false;
            } else if (pi->ucFsKind == FSK_EXTENDED || pi->ucFsKind == FSK_LINK) {
                partner = false;
            } else if (pi->ucFsKind == FSK_FREE) {
                partner = cur->ucFsKind != FSK_FREE && HandledKind(cur->ucFsKind) &&
                          FitsInto(cur, pi) &&
                          ((pi->ulFlags & PI_LOGICAL) || CountPis(pi->pDi) <= 3);
            } else {
                partner = cur->ucFsKind == FSK_FREE && FitsInto(pi, cur) &&
                          HandledKind(pi->ucFsKind) && ((cur->ulFlags & PI_LOGICAL) || pis < 4);
            }
            if (partner) {
                cur->ulFlags |= PI_COPY_TARGET;
                ++n;
            } else {
                cur->ulFlags &= ~PI_COPY_TARGET;
            }
        }
    }
    if (count != nullptr)
        *count = n;
    return 0;
}

namespace {

// Starts with no operation bits, adds what kind and type permit, then takes away what the
// neighbours and size limits rule out. The removals must come after the additions. It returns 0 on
// every path, and an early return leaves the bits collected so far.
std::uint32_t ComputeBits(PARTITION_INFO* pi) {
    DI* di = pi->pDi;
    const bool remote = IsRemote(di);
    const std::uint64_t cylinder = di->SectorsPerCylinder();
    const std::uint64_t track = di->usSectorsPerTrack;
    const std::uint8_t kind = pi->ucFsKind;
    const std::uint8_t type = pi->ucType;
    const bool active = (pi->ulFlags & PI_ACTIVE) != 0;
    const bool logical = (pi->ulFlags & PI_LOGICAL) != 0;
    std::uint32_t& f = pi->ulFlags;

    // The lower 16 bits hold what the scan found and survive, apart from PI_BEYOND_CHS, which is
    // worked out again. The upper 16 start empty, so a bit from an earlier computation cannot
    // linger.
    f &= 0xFFFFu & ~PI_BEYOND_CHS;
    // EndSect is the sector after the last one, so a partition that ends exactly at the limit is
    // still within it.
    if (pi->EndSect() > di->ulChsLimitSectors)
        f |= PI_BEYOND_CHS;
    if (!active && !logical && !InList(kind, {5, 3, 13, 12, 16}))
        f |= PIOP_MAY_ACTIVATE;
    // A hidden type is offered unhiding and skips this hiding rule. An active primary partition on
    // the first BIOS disk is not offered hiding.
    if (IsHiddenType(type))
        f |= PIOP_MAY_UNHIDE;
    else if (InList(type, {0x01, 0x04, 0x06, 0x0E, 0x0B, 0x0C, 0x65, 0x07}) &&
             (!active || !(di->ulFlags & DI_FIRST_BIOS_DISK) || logical))
        f |= PIOP_MAY_HIDE;
    // The DPC switch offers hiding even for the active partition that the rule above leaves out.
    if (SwitchSet("DPC") && active && !(f & PIOP_MAY_HIDE) &&
        InList(type, {0x01, 0x11, 0x04, 0x14, 0x06, 0x16, 0x0E, 0x1E, 0x0B, 0x1B, 0x0C, 0x1C, 0x07,
                      0x17}))
        f |= PIOP_MAY_HIDE;
    if (!InList(kind, {5, 3, 8})) {
        f |= PIOP_DELETABLE;
        if (kind != FSK_LDM && !remote)
            f |= PIOP_USABLE;
    }
    if (kind != FSK_BAD_TABLE && kind != FSK_LDM)
        f |= PIOP_REAL;

    // Skips the bits by kind and the search for copy partners. As neither PIOP_MOVE nor
    // PIOP_RESIZE is set by then, the neighbour checks further down have nothing to do.
    bool skipToUtility = false;
    // A partition past the usable end stays deletable but not usable. If it is the surrounding
    // extended partition that runs past, the logical one loses deletion instead.
    if (pi->EndSect() > di->ulUsableSectors) {
        PartLog(4, "%s extends beyond bound\n", PiDisplayName(pi));
        f &= ~PIOP_USABLE;
        skipToUtility = true;
    } else if (logical && di->pExtendedPi && di->pExtendedPi->EndSect() > di->ulUsableSectors) {
        f &= ~PIOP_DELETABLE;
        skipToUtility = true;
    }
    if (!skipToUtility) {
        if (kind == FSK_UNFORMATTED) {
            // 0x29000000 is PIOP_MOVE, PIOP_RESIZE and PIOP_USABLE; a remote disk gets PIOP_USABLE
            // alone.
            f |= remote ? 0x1000000u : 0x29000000u;
        } else if (kind == FSK_BAD_TABLE) {
            f |= PIOP_READABLE;
        } else if (kind == FSK_LDM) {
            return 0;
        } else if (f & PI_UNREADABLE) {
            // PIOP_READABLE and PIOP_USABLE, without resizing or conversion.
            f |= 0x41000000u;
            if (kind == FSK_HPFS && !remote)
                f |= PIOP_MOVE;
        } else {
            switch (kind) {
            case FSK_FAT:
            case FSK_FAT32:
                if (pi->usBytesPerSect % 512 != 0)
                    break;
                if (remote) {
                    f |= 0x41000000u;
                    break;
                }
                // PIOP_READABLE, PIOP_MOVE, PIOP_CONVERT, PIOP_RESIZE, PIOP_USABLE,
                // PIOP_FAT_LOCAL, PIOP_FAT and PIOP_HANDLED.
                f |= 0x79510000u;
                if (InList(type, {0x01, 0x04, 0x06, 0x0E, 0x11, 0x14, 0x16, 0x1E})) {
                    std::uint8_t boot[512];
                    // Byte 13 of a FAT boot sector is the sectors per cluster, so below 32 means
                    // clusters under 16 KB with 512-byte sectors. A failed read or a missing
                    // signature just leaves the bit off.
                    if (phyRead(di, pi->StartSect, boot, 1) == 0 && Get16(boot + 510) == 0xAA55 &&
                        boot[13] < 32)
                        f |= PIOP_FAT_SMALL_CLUSTERS;
                }
                break;
            case FSK_FREE:
                // Logical space gets its entry in an extended boot record, so only primary space
                // depends on a free table slot.
                if ((logical || FindFreeSlot(di, 0) != kNoSlot) &&
                    pi->StartSect < di->ulUsableSectors)
                    f |= PIOP_CREATE_IN;
                break;
            case FSK_NTFS:
                // The FAT set without the three FAT bits. HPFS and EXT2 below also lack
                // PIOP_CONVERT, and Linux swap lacks PIOP_HANDLED as well.
                f |= remote ? 0x41000000u : 0x79010000u;
                break;
            case FSK_EXTENDED: {
                if (!remote)
                    f |= 0x28000000u;
                PARTITION_INFO* n = pi->next;
                while (n != nullptr && n->ucFsKind == FSK_FREE)
                    n = n->next;
                // An extended partition is granted deletion here once free gaps and links are all
                // that is left in it. If the first record that is not free is a real logical
                // partition, the full scan is not needed.
                if (n == nullptr || !(n->ulFlags & PI_LOGICAL) || n->ucFsKind == FSK_LINK) {
                    bool any = false;
                    for (PARTITION_INFO* p = pi->next; p; p = p->next)
                        if ((p->ulFlags & PI_LOGICAL) && p->ucFsKind != FSK_LINK &&
                            p->ucFsKind != FSK_FREE)
                            any = true;
                    if (!any)
                        f |= PIOP_DELETABLE;
                }
                break;
            }
            case FSK_HPFS:
            case FSK_EXT2:
                f |= remote ? 0x41000000u : 0x69010000u;
                break;
            case FSK_LINUX_SWAP:
                f |= remote ? 0x41000000u : 0x69000000u;
                break;
            case FSK_NETWARE:
                if (EngineNetWareOn()) {
                    // Assume a hot-fix area until the mount of the size check says otherwise.
                    pi->ulFlags2 = (pi->ulFlags2 & 0xFFFFu) | PI2_NW_REDIRECTION;
                    // The | binds tighter than the conditional, so it belongs to the local value;
                    // the remote 0x43000000 already contains PIOP_DELETABLE.
                    f |= remote ? 0x43000000u : 0x69000000u | PIOP_DELETABLE;
                    f &= ~0x200000u;
                    break;
                }
                [[fallthrough]];
            default:
                if (SwitchSet("MUP") && !remote)
                    f |= PIOP_MOVE;
                break;
            }
        }
        if (HandledKind(kind) || kind == FSK_FREE) {
            std::uint32_t partners = 0;
            // The search may set or clear PI_COPY_TARGET on this very record. That change is not
            // lost, because f refers to the record's flags and is not a copy.
            FindCopyPartners(pi, &partners);
            if (partners != 0)
                f |= PIOP_COPY_PARTNER;
        }
    }
    if (type == 0x12 || type == 0xDE) {
        f &= ~(PIOP_HANDLED | PIOP_MAY_ACTIVATE | PIOP_FAT_LOCAL | PIOP_FAT_SMALL_CLUSTERS |
               PIOP_USABLE | PIOP_CONVERT | PIOP_MOVE);
        if (type == 0x12 && kind == FSK_UNFORMATTED)
            f &= ~PIOP_RESIZE;
    }
    // The records that count as a neighbour in the way of a move or a resize.
    const std::uint32_t classes =
        PI_CLASS_PRIMARY | PI_CLASS_LINK | PI_CLASS_LOGICAL | (logical ? 0u : PI_CLASS_EXTENDED);
    // Moving needs open space on at least one side; the far side is probed only when the near one
    // is blocked.
    if (f & PIOP_MOVE) {
        const std::uint64_t start = pi->StartSect;
        // Requiring more than a track in front keeps the probe below from wrapping under zero. The
        // probe lies a track and a sector back: a start of 32130 with 63 sectors per track tests
        // sector 32066.
        bool before = start > track && (kind != FSK_EXTENDED || start > cylinder) &&
                      (!logical || start > cylinder + track);
        if (before) {
            const std::uint32_t probe = static_cast<std::uint32_t>(start - 1 - track);
            before = FindPiInRange(di->pFirstPi, probe, probe, classes) == nullptr;
        }
        bool after = false;
        if (!before) {
            if (kind == FSK_EXTENDED) {
                // An extended partition can also move its start forward into itself. This needs
                // the sector one track in to be unoccupied and more than a cylinder of length.
                const std::uint64_t at = start + track;
                after =
                    at <= 0xFFFFFFFFu &&
                    FindPiInRange(di->pFirstPi, static_cast<std::uint32_t>(at),
                                  static_cast<std::uint32_t>(at),
                                  PI_CLASS_PRIMARY | PI_CLASS_LINK | PI_CLASS_LOGICAL) == nullptr &&
                    pi->NumSects > cylinder;
            } else {
                const std::uint64_t end = pi->EndSect();
                after = end < di->ulUsableSectors &&
                        FindPiInRange(di->pFirstPi, static_cast<std::uint32_t>(end),
                                      static_cast<std::uint32_t>(end), classes) == nullptr;
            }
        }
        if (!before && !after)
            f &= ~PIOP_MOVE;
    }
    if (f & PIOP_RESIZE) {
        if (kind == FSK_FAT || kind == FSK_FAT32) {
            // Zero means not counted yet, so the slow FAT count runs once and later calls use the
            // stored figure.
            if (pi->ulFatUsedSects == 0) {
                std::uint32_t used = 0;
                bool unaligned = false;
                if (FatUsedSectors(pi, &used, &unaligned) != 0)
                    return 0; // bits as far as they were computed
                pi->ulFatUsedSects = used;
                pi->ulUsedSects = used;
                pi->ulFreeSects = pi->ulFsSects > used ? pi->ulFsSects - used : 0;
                if (unaligned)
                    pi->ulFlags2 |= PI2_FAT_DATA_UNALIGNED;
            }
            const std::uint64_t used = pi->ulFatUsedSects;
            // At least one cylinder must lie between the used size and the maximum. With 16065
            // sectors per cylinder, 100000 used and a maximum of 110000, resizing is dropped. The
            // first comparison keeps the subtraction from wrapping.
            if (pi->ulMaxSects < used || pi->ulMaxSects - used < cylinder)
                f &= ~PIOP_RESIZE;
        } else if (kind == FSK_NETWARE && EngineNetWareOn()) {
            // No room between the limits, in size nor in start: no resize. A limits failure
            // goes on to the mount.
            std::uint32_t minSize = 0, maxSize = 0, minStart = 0, maxStart = 0;
            if (nwGetResizeLimits(pi, &minSize, &maxSize, &minStart, &maxStart) == 0 &&
                maxSize <= minSize && maxStart <= minStart)
                f &= ~PIOP_RESIZE;
            bool hasArea = false, needsFix = false;
            if (nwCapabilityFacts(pi, &hasArea, &needsFix) != 0)
                return 0; // bits as far as they were computed
            if (!hasArea)
                pi->ulFlags2 &= ~PI2_NW_REDIRECTION;
            if (needsFix) {
                f &= ~PIOP_COPY_PARTNER;
                pi->ulFlags2 |= PI2_NW_NEEDS_FIX;
            }
        } else {
            std::uint32_t minimum = 0, maximum = 0;
            if (DefaultResizeLimits(pi, &minimum, &maximum) == 0) {
                const bool cramped = maximum < minimum || maximum - minimum < cylinder;
                if (cramped || kind == FSK_EXTENDED) {
                    const std::uint64_t end = pi->EndSect();
                    const bool endFree =
                        end >= di->ulUsableSectors ||
                        FindPiInRange(di->pFirstPi, static_cast<std::uint32_t>(end),
                                      static_cast<std::uint32_t>(end), classes) == nullptr;
                    // Stays true for the other kinds, so that for them the end of the partition
                    // decides alone.
                    bool lastCovered = true;
                    if (kind == FSK_EXTENDED) {
                        const std::uint32_t last = static_cast<std::uint32_t>(end - 1);
                        lastCovered =
                            pi->NumSects != 0 &&
                            FindPiInRange(di->pFirstPi, last, last, PI_CLASS_LOGICAL) != nullptr;
                    }
                    if (endFree && lastCovered)
                        f &= ~PIOP_RESIZE;
                }
            }
        }
    }
    // Comes after the steps that add bits, since the mask can only take bits away.
    if (type == 0x86 || type == 0x87)
        f &= dlSetTypeFlagMask(remote);
    return 0;
}

} // namespace

// A non-zero result means a missing record or disk. A probe that fails during the computation is
// not reported; it shows only in the bits.
std::uint32_t UpdatePiCapabilities(PARTITION_INFO* pi) {
    if (pi == nullptr || pi->pDi == nullptr)
        return 4;
    const std::uint32_t result = ComputeBits(pi);
    // Whichever step the computation ended at, a computation after the scan keeps what the
    // scan took from a piece of a volume set.
    pi->ulFlags &= dlPieceFlagMask(pi);
    return result;
}

// Refreshes the records of this disk alone. Partitions on other disks keep their PIOP_COPY_PARTNER
// bit even if free space here has changed.
std::uint32_t UpdateDiCapabilities(DI* di) {
    if (di == nullptr)
        return 4;
    for (PARTITION_INFO* p = di->pFirstPi; p != nullptr; p = p->next)
        UpdatePiCapabilities(p);
    return 0;
}

std::uint32_t UpdateAllCapabilities() {
    // Tests of the disk library alone stand in for the computation.
    if (auto& f = diskseam::Test().updateAllCapabilities)
        return f();
    // A disk that shows only the placeholder of a bad table or of a dynamic disk offers nothing
    // and takes nothing: its record stays as the walk left it.
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next)
        if (!(di->ulFlags & (DI_BAD_TABLES | DI_LDM)))
            UpdateDiCapabilities(di);
    return 0;
}
