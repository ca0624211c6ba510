// NtDiskRegistry.cpp --- the NT 4.0 disk registry: the cached value, the fault-tolerant sets at
// the scan, the system partition, the disk signatures and the rebuild at engine stop.

#include "engine/nt/NtDiskRegistry.h"

#include "engine/disk/DiskHelpers.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/nt/NtDiskLibrary.h"
#include "engine/nt/NtDiskRequests.h"
#include "engine/support/DbgPrint.h"
#include "platform/Clock.h"
#include "platform/DiskApi.h"
#include "platform/Registry.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

namespace {

// Holds one copy of the NT 4.0 disk description in g_cache and keeps it in step with the disk
// list. ntDiskInfoRead loads it on first use and hands out a pointer to it; ntDiskInfoMarkFtSets
// turns its sets into chains of partition records, and ntAddDiskInformation and
// ntDeletePartInformation edit it in place without touching the registry. ntDiskInfoRebuild makes
// a new image from the drive layouts, writes it if it differs, and only then signs new disks.
// Disks are matched by NT signature and partitions by start, so the signatures must be in the DI
// records first.
constexpr char kDiskKey[] = "SYSTEM\\DISK";
// Means that the last read of the boot record found a nonzero signature. ntDiskInfoRebuild gives a
// new signature to local disks without this flag.
constexpr std::uint32_t DI_HAS_SIGNATURE = 0x40;
constexpr std::uint32_t PI_SYSTEM_PARTITION = 0x8000;

// Set once ntDiskInfoRead has succeeded. Pointers from that call refer to this object and end with
// ntDiskInfoRelease or a rebuild with release.
std::unique_ptr<NtDiskImage> g_cache;

platform::RegistryApi& Reg() {
    return platform::Registry();
}

// The log of the pure image code, line by line.
void Log(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        // The newline is kept with its line, and a last line without one ends at the text's end.
        // For "a\nb" the first pass takes characters 0 to 1 and the second finds no newline, so
        // the limit of size - 1 = 2, plus 1, gives end 3.
        const std::size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
        DbgPrint("%s", text.substr(at, end - at).c_str());
        at = end;
    }
}

bool IsNt5() {
    return (GetOsVersionFlags() & OS_NT5) != 0;
}

// Signatures that some disk or the value already uses.
std::set<std::uint32_t> SignaturesInUse(const NtDiskImage* image) {
    // Collects from both places because a disk that is no longer attached can still be described
    // in the value. Without an image only the attached disks count.
    std::set<std::uint32_t> used;
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next)
        if (di->ulNtSignature != 0)
            used.insert(di->ulNtSignature);
    if (image)
        for (const NtDrDisk& d : drDisks(*image))
            used.insert(d.signature);
    return used;
}

// Puts a piece of a set back as a plain partition.
void Undo(std::vector<std::pair<PARTITION_INFO*, std::uint32_t>>& chain) {
    // The saved span matters most for the head, whose ulSpanSects has by then grown to the total
    // of the pieces linked so far.
    for (auto& [piece, span] : chain) {
        piece->ulFlags2 &= ~PI2_FT_MEMBER;
        piece->ucFtMember = 0;
        piece->pFtNext = nullptr;
        piece->pFtHead = nullptr;
        piece->ulSpanSects = span;
    }
    chain.clear();
}

} // namespace

// The caller gets the cache itself, not a copy, so changes made through the pointer are seen by
// every later reader.
std::uint32_t ntDiskInfoRead(NtDiskImage** image) {
    DbgPrint("\nntDiskInfoRead ...");
    if (image == nullptr)
        return 4;
    if (!g_cache) {
        platform::HKEY key = nullptr;
        std::uint32_t r = Reg().RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, kDiskKey,
                                             platform::KEY_ALL_ACCESS, &key);
        // A key that does not open may just be missing, so creating it is tried next, and only the
        // result of that attempt is reported.
        if (r != 0)
            r = Reg().RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, kDiskKey,
                                     platform::KEY_ALL_ACCESS, &key, nullptr);
        if (r != 0) {
            DbgPrint("\nntDiskInfoRead error %lu: Unable to open HKLM\\SYSTEM\\DISK.\n",
                     static_cast<unsigned long>(r));
            return MapOsError(r);
        }
        std::uint32_t length = 0;
        std::uint32_t type = 0;
        // A query without a buffer returns only the size. If even that fails, 48 bytes are assumed
        // and the second query decides what the cache holds.
        if (Reg().RegQueryValueEx(key, "Information", &type, nullptr, &length) != 0)
            length = 48;
        DbgPrint("\nntDiskInfoRead ... (ValueLength == %lu)", static_cast<unsigned long>(length));
        // Sized to the value: the insertions grow it as they need.
        auto cache = std::make_unique<NtDiskImage>(length, 0);
        // Goes in as the buffer's size and comes back as the number of bytes stored, to which the
        // image is then cut. A failed read yields the empty image, not an error.
        std::uint32_t read = length;
        if (Reg().RegQueryValueEx(key, "Information", &type, cache->data(), &read) != 0)
            *cache = drEmptyImage();
        else
            cache->resize(read);
        Reg().RegCloseKey(key);
        g_cache = std::move(cache);
    }
    *image = g_cache.get();
    // This runs on cached calls too, and it does more than log: ntDiskInfoShow reads the disks'
    // boot records again and so refreshes the signature flags that ntDiskInfoRebuild tests.
    ntDiskInfoShow(g_cache.get());
    return 0;
}

void ntDiskInfoRelease() {
    g_cache.reset();
}

std::uint32_t ntDiskInfoWrite(const NtDiskImage* image, bool virtualInfo) {
    DbgPrint("\nntDiskInfoWrite ...");
    if (image == nullptr)
        return 4;
    platform::HKEY key = nullptr;
    // The key is opened but not created here; ntDiskInfoRead creates it when it is missing.
    std::uint32_t r =
        Reg().RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, kDiskKey, platform::KEY_ALL_ACCESS, &key);
    if (r != 0) {
        DbgPrint("\nntDiskInfoWrite error %lu: Unable to open HKLM\\SYSTEM\\DISK.\n",
                 static_cast<unsigned long>(r));
        return MapOsError(r);
    }
    r = Reg().RegSetValueEx(key, virtualInfo ? "VirtualInfo" : "Information", platform::REG_BINARY,
                            image->data(), static_cast<std::uint32_t>(image->size()));
    Reg().RegCloseKey(key);
    if (r != 0) {
        DbgPrint("\nntDiskInfoWrite error %lu: Unable to write HKLM\\SYSTEM\\DISK.\n",
                 static_cast<unsigned long>(r));
        return MapOsError(r);
    }
    ntDiskInfoShow(image);
    DbgPrint(" %lu bytes successfully written to the registry.",
             static_cast<unsigned long>(image->size()));
    return 0;
}

void ntDiskInfoShow(const NtDiskImage* image) {
    DbgPrint("\n\nntDiskInfoShow ...\n--------------\n");
    if (image == nullptr)
        return;
    // The returned signatures are dropped; the calls matter for their log lines and for the
    // DI_HAS_SIGNATURE flag. ulNtSignature is not changed.
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next)
        ntReadMbrDiskSignature(di);
    Log(drFormatImage(*image));
}

// Each member is followed from the component to its partition entry, from there by signature to a
// disk and by start to a partition record. Volume sets become chains; members of other set types
// only lose their file system kind and links.
std::uint32_t ntMarkFtSetsIn(const NtDiskImage& image, DI* disks) {
    const std::vector<NtDrComponent> components = drComponents(image);
    for (std::uint32_t c = 0; c < components.size(); ++c) {
        const NtDrComponent& component = components[c];
        // The pieces linked so far with their spans from before the marking, so that a member that
        // cannot be resolved can take the whole set back.
        std::vector<std::pair<PARTITION_INFO*, std::uint32_t>> chain;
        PARTITION_INFO* head = nullptr;
        PARTITION_INFO* previous = nullptr;
        // Sectors of the set before the current piece. Kept in 64 bits so that the total is capped
        // at 0xFFFFFFFF below instead of wrapping.
        std::uint64_t running = 0;
        for (std::uint32_t j = 0; j < component.members; ++j) {
            const std::uint32_t member = component.offset + kDrComponentHeader + j * kDrMemberSize;
            std::uint32_t signature = 0;
            const std::uint32_t entry = ntFindPartitionByOffset(
                image, drGet32(image, member + kDrMOffset), nullptr, &signature);
            PARTITION_INFO* pi = nullptr;
            if (entry == 0) {
                DbgPrint("Phantom FT entry in HKLM\\SYSTEM\\DISK.\n");
            } else if (drGet32(image, entry + kDrEType) == kDrNotFt) {
                DbgPrint("Non-FT partition in FT part of HKLM\\SYSTEM\\DISK.\n");
            } else {
                DI* di = disks;
                while (di != nullptr && di->ulNtSignature != signature)
                    di = di->next;
                if (di == nullptr) {
                    DbgPrint("Unmatched disk signature: 0x%08lX.\n",
                             static_cast<unsigned long>(signature));
                } else {
                    // The entry holds a byte offset and the partition records count sectors: with
                    // 512-byte sectors, 32256 becomes 63. A start that does not fit 32 bits cannot
                    // match a record and is treated as a mismatch.
                    const std::uint64_t start = drGet64(image, entry + kDrEStart) / kSectorSize;
                    pi = start <= 0xFFFFFFFFu
                             ? ntFindPiByStart(di, static_cast<std::uint32_t>(start))
                             : nullptr;
                    if (pi == nullptr)
                        DbgPrint("Mismatch between NT and JT partition information.\n");
                }
            }
            // A partition met twice would close the chain into a loop.
            if (pi != nullptr && (pi->ulFlags2 & PI2_FT_MEMBER)) {
                DbgPrint("Mismatch between NT and JT partition information.\n");
                pi = nullptr;
            }
            // One unresolved member gives up the whole volume set, since a chain with a hole would
            // map sectors to the wrong pieces. The loop then goes on with the next component.
            if (pi == nullptr) {
                Undo(chain);
                break;
            }
            const std::uint8_t letter = image[entry + kDrELetter];
            // PI2_FT_MEMBER stays unset for these types, so ntPrepareVolumeSets passes their
            // members by.
            if (component.type != kDrVolumeSet) {
                pi->ucFtMember = 0;
                pi->pFtHead = nullptr;
                pi->pFtNext = nullptr;
                pi->ucFsKind = 0;
                // Values below 'A' mean there is no letter to take over, such as the space that
                // ntAddDiskInformation stores; the record then keeps the letter it has.
                if (letter >= 0x41 && letter <= 0x7F)
                    pi->DriveLetter = static_cast<char>(letter);
                continue;
            }
            // Must come before the head's span is raised below, or Undo would restore the total
            // instead of the head's own size.
            chain.emplace_back(pi, pi->ulSpanSects);
            if (head == nullptr)
                head = pi;
            else
                previous->pFtNext = pi;
            pi->ucFtMember = static_cast<std::uint8_t>(j);
            pi->ulFlags2 |= PI2_FT_MEMBER;
            pi->pFtHead = head;
            pi->pFtNext = nullptr;
            // Where this piece begins within the set. Pieces of 1000 and 500 sectors get 0 and
            // 1000, and the head's span ends at 1500.
            pi->ulFtStart = static_cast<std::uint32_t>(running);
            pi->usFtGroup = static_cast<std::uint16_t>(c);
            // These are the FAT16 and NTFS types with the fault-tolerant bit 0x80 set. The kind is
            // cleared here, and ntPrepareVolumeSets later copies the head's kind to the other
            // pieces.
            if (pi->ucType == 0x86 || pi->ucType == 0x87)
                pi->ucFsKind = 0;
            if (letter >= 0x41 && letter <= 0x7F)
                pi->DriveLetter = static_cast<char>(letter);
            running += pi->ulSpanSects;
            head->ulSpanSects =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(running, 0xFFFFFFFFu));
            previous = pi;
        }
    }
    return 0;
}

std::uint32_t ntDiskInfoMarkFtSets() {
    NtDiskImage* image = nullptr;
    if (std::uint32_t r = ntDiskInfoRead(&image))
        return r;
    // A size of 0 means that the value describes no sets, so there is nothing to mark.
    if (drGet32(*image, kDrFtSize) == 0)
        return 0;
    return ntMarkFtSetsIn(*image, jtDiListHead());
}

std::uint32_t ntSetSystemPartition() {
    if (IsNt5()) {
        DI* first = nullptr;
        // The list need not be in number order, so all of it is searched. An empty list marks
        // nothing and still returns 0.
        for (DI* di = jtDiListHead(); di != nullptr; di = di->next)
            if (first == nullptr || di->usDiskNumber < first->usDiskNumber)
                first = di;
        if (first != nullptr)
            first->ulFlags |= DI_FIRST_BIOS_DISK;
        return 0;
    }
    // On NT 4.0 Setup recorded the system partition as a device name. The name is compared with
    // what each drive letter stands for, which leads to the partition record and its disk.
    platform::HKEY key = nullptr;
    std::uint32_t r = Reg().RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, "SYSTEM\\Setup",
                                         platform::KEY_ALL_ACCESS, &key);
    if (r != 0) {
        DbgPrint("\nError %lu: Unable to open the registry key \"System\\ Setup\".",
                 static_cast<unsigned long>(r));
        return MapOsError(r);
    }
    std::uint32_t length = 0;
    r = Reg().RegQueryValueEx(key, "SystemPartition", nullptr, nullptr, &length);
    // The extra byte stays zero, so the text below ends even when the stored value has no
    // terminator of its own.
    std::vector<std::uint8_t> value(std::size_t{length} + 1, 0);
    if (r == 0)
        r = Reg().RegQueryValueEx(key, "SystemPartition", nullptr, value.data(), &length);
    Reg().RegCloseKey(key);
    if (r != 0) {
        DbgPrint("\nError %lu: Unable reading the registry SystemPartition value.",
                 static_cast<unsigned long>(r));
        return MapOsError(r);
    }
    const std::string wanted(reinterpret_cast<const char*>(value.data()));
    bool marked = false;
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        char name[3] = {letter, ':', 0};
        char target[100] = {};
        if (platform::Disks().QueryDosDeviceA(name, target, sizeof target) == 0)
            continue;
        target[sizeof target - 1] = 0;
        // The comparison is exact, on names of the form \Device\Harddisk0\Partition1.
        if (wanted != target)
            continue;
        if (PARTITION_INFO* pi = FindPiByDriveLetter(letter)) {
            pi->ulFlags |= PI_SYSTEM_PARTITION;
            if (pi->pDi)
                pi->pDi->ulFlags |= DI_FIRST_BIOS_DISK;
            marked = true;
        } else {
            DbgPrint("\nntSetSystemPartition: The system pi has no drive letter.");
        }
        // The first letter with the right target ends the search, whether or not a partition
        // record was found for it; without a record the result is 184.
        break;
    }
    const std::uint32_t result = marked ? 0 : 184;
    DbgPrint("\nntSetSystemPartition complete (jtRet == %lu)  %s",
             static_cast<unsigned long>(result), wanted.c_str());
    return result;
}

std::uint32_t ntReadMbrDiskSignature(DI* di) {
    if (di == nullptr)
        return 4;
    // Cleared before the read, so a disk whose boot record cannot be read ends up without the
    // flag.
    di->ulFlags &= ~DI_HAS_SIGNATURE;
    std::uint8_t sector[kSectorSize];
    if (phyRead(di, 0, sector, 1) != 0)
        return 0;
    std::uint32_t signature = 0;
    std::memcpy(&signature, sector + 440, 4);
    DbgPrint("\nntReadMbrDiskSignature ... (Physical Disk %lu, Signature 0x%lX)",
             static_cast<unsigned long>(di->usDiskNumber), static_cast<unsigned long>(signature));
    if (signature != 0)
        di->ulFlags |= DI_HAS_SIGNATURE;
    return signature;
}

std::uint32_t ntWriteMbrDiskSignature(DI* di, std::uint32_t signature) {
    DbgPrint("\nntWriteMbrDiskSignature ...");
    if (di == nullptr)
        return 4;
    std::uint8_t sector[kSectorSize];
    // The sector is read first and only its four signature bytes are replaced, because the same
    // sector holds the boot code and the partition table. If the read fails, nothing is written.
    if (std::uint32_t r = phyRead(di, 0, sector, 1)) {
        DbgPrint("\nntWriteMbrDiskSignature: Error %lu reading the mbr.\n",
                 static_cast<unsigned long>(r));
        return r;
    }
    std::memcpy(sector + 440, &signature, 4);
    if (std::uint32_t r = phyWrite(di, 0, sector, 1)) {
        DbgPrint("\nntWriteMbrDiskSignature: Error %lu writing the mbr.\n",
                 static_cast<unsigned long>(r));
        return r;
    }
    return 0;
}

std::uint32_t ntFormDiskSignature(DI*) {
    DbgPrint("\nntFormDiskSignature ...");
    // The system time as a file time: 100-nanosecond steps since 1601.
    const std::uint64_t now =
        (static_cast<std::uint64_t>(platform::CurrentClock().Now()) + 11644473600ull) * 10000000ull;
    // Dropping 16 bits leaves steps of about 6.55 milliseconds, so one second of clock time moves
    // the value by about 152. Taking the low 32 bits can give 0, which the loop below skips.
    std::uint32_t signature = static_cast<std::uint32_t>(now >> 16) + 1;
    // Two disks signed in one second would share a signature; 0 means "none".
    const std::set<std::uint32_t> used = SignaturesInUse(g_cache.get());
    // Counting up past 0xFFFFFFFF wraps to 0, which is passed over like a signature in use.
    while (signature == 0 || used.count(signature))
        ++signature;
    return signature;
}

std::uint32_t ntDiskInfoRebuild(bool release) {
    DbgPrint("\nntDiskInfoRebuild ...");
    if (IsNt5())
        return 0;
    NtDiskImage* old = nullptr;
    NtDiskImage image;
    // Besides loading the value, this refreshes DI_HAS_SIGNATURE on the disks, which the loop
    // below relies on.
    std::uint32_t result = ntDiskInfoRead(&old);
    if (result == 0) {
        std::string log;
        // The member references are turned round in a copy, so that a rebuild that stops
        // early leaves the cached value as it was read.
        NtDiskImage converted = *old;
        drMembersToStarts(converted, &log);
        std::vector<NtDrAttachedDisk> disks;
        for (DI* di = jtDiListHead(); di != nullptr && result == 0; di = di->next) {
            if (di->ulFlags & DI_REMOTE)
                continue;
            // The new signature exists only in memory at this point; it reaches the boot record
            // after the registry has been written. Storing it in the record at once keeps the next
            // disk from drawing the same one.
            if (!(di->ulFlags & DI_HAS_SIGNATURE))
                di->ulNtSignature = ntFormDiskSignature(di);
            NtDrAttachedDisk disk{di->ulNtSignature, {}};
            std::uint8_t* layout = nullptr;
            std::uint32_t length = 0;
            result = ntGetDriveLayout(di->hDrive, &layout, &length);
            if (result != 0) {
                DbgPrint("\nntDiskInfoRebuild: Error %lu getting the drive layout\n",
                         static_cast<unsigned long>(result));
                delete[] layout;
                break;
            }
            // The layout buffer belongs to the caller. The failure path above deletes it by hand,
            // and from here on the pointer's owner does.
            std::unique_ptr<std::uint8_t[]> owned(layout);
            // The records the answer really holds, whatever its count says.
            std::uint32_t count = 0;
            if (length >= platform::DRIVE_LAYOUT_HEADER) {
                std::memcpy(&count, layout, 4);
                // Limited to the whole records that fit behind the header: a count of 10 with room
                // for 4 gives 4. An answer shorter than the header leaves 0.
                count = static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(count, (length - platform::DRIVE_LAYOUT_HEADER) /
                                                       sizeof(platform::PARTITION_INFORMATION)));
            }
            std::vector<platform::PARTITION_INFORMATION> records(count);
            if (count)
                std::memcpy(records.data(), layout + platform::DRIVE_LAYOUT_HEADER,
                            count * sizeof(platform::PARTITION_INFORMATION));
            // Partitions go into the description in disk order. Records with equal starts keep the
            // order of the layout.
            std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
                return static_cast<std::uint64_t>(a.StartingOffset) <
                       static_cast<std::uint64_t>(b.StartingOffset);
            });
            for (const auto& p : records) {
                if (!drKeepsType(p.PartitionType))
                    continue;
                const auto start = static_cast<std::uint64_t>(p.StartingOffset);
                char letter = 0;
                // The letter comes from the engine's own record of the partition. Without a
                // matching record, or with none assigned, it stays 0 and the partition is still
                // listed.
                if (start / kSectorSize <= 0xFFFFFFFFu)
                    if (PARTITION_INFO* pi =
                            ntFindPiByStart(di, static_cast<std::uint32_t>(start / kSectorSize));
                        pi != nullptr && pi->DriveLetter != kNoDriveLetter && pi->DriveLetter != 0)
                        letter = pi->DriveLetter;
                disk.partitions.push_back({start, static_cast<std::uint64_t>(p.PartitionLength),
                                           p.PartitionType, p.PartitionNumber, letter});
            }
            disks.push_back(std::move(disk));
        }
        if (result == 0) {
            const std::uint32_t built = drBuildImage(converted, disks, &image, &log);
            Log(log);
            // A build that fails does not fail the rebuild: the emptied image tells the end of the
            // method to keep the cache, and nothing is written.
            if (built != 0)
                image.clear();
            else if (!drSameImage(converted, image)) {
                result = ntDiskInfoWrite(&image, false);
                // Registry first, boot records second, so a failed registry write leaves the
                // sectors alone. The write has just read the signatures again, and disks signed
                // only in memory still lack the flag, which picks them out here.
                for (DI* di = jtDiListHead(); di != nullptr && result == 0; di = di->next) {
                    if ((di->ulFlags & DI_HAS_SIGNATURE) || (di->ulFlags & DI_REMOTE))
                        continue;
                    result = ntWriteMbrDiskSignature(di, di->ulNtSignature);
                    if (result == 0)
                        di->ulFlags |= DI_HAS_SIGNATURE;
                }
            }
        } else {
            Log(log);
        }
    }
    // Without release the new image is assigned into the existing object, so pointers from
    // ntDiskInfoRead keep pointing at the cache. An empty image or a failure leaves the old
    // content.
    if (release)
        g_cache.reset();
    else if (result == 0 && !image.empty())
        *g_cache = image;
    DbgPrint("\nntDiskInfoRebuild complete (jtRet == %lu).", static_cast<unsigned long>(result));
    return result;
}

std::uint32_t ntAddDiskInformation(PARTITION_INFO* pi, NtDiskImage** image, std::uint32_t* entry) {
    if (pi == nullptr || pi->pDi == nullptr || image == nullptr || entry == nullptr)
        return 4;
    if (std::uint32_t r = ntDiskInfoRead(image))
        return r;
    const std::uint64_t start = std::uint64_t{pi->StartSect} * kSectorSize;
    // The result is an offset into the image, and 0 stands for no disk with this signature. It is
    // handed on as an offset because inserting can move the image's storage.
    const std::uint32_t at = drInsertEntry(**image, pi->pDi->ulNtSignature, start);
    if (at == 0) {
        DbgPrint("ntAddDiskInformation: Error finding the disk by Signature.\n");
        return 85;
    }
    NtDiskImage& img = **image;
    drPut64(img, at + kDrEStart, start);
    drPut64(img, at + kDrELength, std::uint64_t{pi->NumSects} * kSectorSize);
    const bool letter = pi->DriveLetter != kNoDriveLetter && pi->DriveLetter != 0;
    img[at + kDrELetter] = letter ? static_cast<std::uint8_t>(pi->DriveLetter) : ' ';
    const bool laterPiece = (pi->ulFlags2 & PI2_FT_MEMBER) && pi->ucFtMember != 0;
    // Only one piece of a volume set may claim the letter. Later pieces carry a copy of the head's
    // letter, so they get 0 here.
    img[at + kDrEAssign] = letter && !laterPiece ? 1 : 0;
    drPut16(img, at + kDrELogical, 0xFFFF);
    // A new entry starts as a plain partition; ntMarkFtSetsIn rejects an entry of this type as a
    // set member.
    drPut32(img, at + kDrEType, kDrNotFt);
    *entry = at;
    return 0;
}

std::uint32_t ntDeletePartInformation(std::uint32_t entry, std::uint32_t signature) {
    NtDiskImage* image = nullptr;
    if (std::uint32_t r = ntDiskInfoRead(&image))
        return r;
    // Only the cached image changes. The registry keeps the entry until an image is written with
    // ntDiskInfoWrite.
    if (!drRemoveEntry(*image, entry, signature)) {
        DbgPrint("ntDeletePartInformation: Error finding the disk by Signature.\n");
        return 85;
    }
    return 0;
}

std::uint32_t ntSetFtDiskStart(std::uint32_t start) {
    DbgPrint("\nntSetFtDiskStart ...");
    platform::HKEY key = nullptr;
    // The key is opened, not created, so a system without the FTDISK service gets an error instead
    // of a half-made service entry.
    std::uint32_t r = Reg().RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE,
                                         "SYSTEM\\CURRENTCONTROLSET\\SERVICES\\FTDISK",
                                         platform::KEY_ALL_ACCESS, &key);
    if (r != 0)
        return MapOsError(r);
    r = Reg().RegSetValueEx(key, "Start", platform::REG_DWORD,
                            reinterpret_cast<const std::uint8_t*>(&start), sizeof start);
    Reg().RegCloseKey(key);
    if (r != 0) {
        DbgPrint("\nntSetFtDiskStart error %lu writing "
                 "HKLM\\SYSTEM\\CURRENTCONTROLSET\\SERVICES\\FTDISK.\n",
                 static_cast<unsigned long>(r));
        return MapOsError(r);
    }
    return 0;
}

DI* ntFindDiByNtSignature(std::uint32_t signature) {
    // The first disk in list order wins if two carry the same signature; null means that none
    // does.
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next)
        if (di->ulNtSignature == signature)
            return di;
    return nullptr;
}

PARTITION_INFO* ntFindPiByStart(DI* di, std::uint32_t start) {
    if (di == nullptr)
        return nullptr;
    // The start must match exactly; a sector inside a partition finds nothing. Records of free
    // space are skipped, so a gap is never taken for a partition.
    for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next)
        if (pi->StartSect == start && pi->ucFsKind != FSK_FREE)
            return pi;
    return nullptr;
}
