// NtDiskRegistryImage.cpp --- the disk registry value walked, looked up, shown and built.

#include "engine/nt/NtDiskRegistryImage.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Treats the disk registry value as a flat byte vector of little-endian fields, found by offset
// through bounds-checked getters and putters. Two walks, drDisks and drComponents, turn the stored
// counts and offsets into lists, and the lookups, the text dump, the rebuild and the two edits
// work from those lists. A rebuild takes two calls in order: drMembersToStarts changes the old
// value's member references from entry offsets to disk index and start sector, then drBuildImage
// lays out the new value and changes them back to entry offsets. The edits work in place and keep
// the counts, sizes and offsets in step. No state is held between calls beyond the images the
// caller passes.
void Append(std::string* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string* log, const char* format, ...) {
    if (log == nullptr)
        return;
    char buffer[512];
    va_list args;
    va_start(args, format);
    // vsnprintf stops at the buffer's size and adds the terminator, so a piece longer than 511
    // characters is cut, not overrun.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    *log += buffer;
}

const char* TypeName(std::uint32_t type) {
    static const char* const names[] = {"Mirror",
                                        "Stripe",
                                        "Stripe with Parity",
                                        "Volume Set",
                                        "Not a Fault Tolerance Partition",
                                        "Entire Disk"};
    // The number comes straight from the registry value, so it is checked before it is used as an
    // index: 4 gives the non-FT text, 6 gives "Unrecognized".
    return type < std::size(names) ? names[type] : "Unrecognized";
}

const char* StateName(std::uint32_t state) {
    static const char* const names[] = {"Healthy", "Orphaned", "Regenerating", "Initializing",
                                        "Synchronizing"};
    return state < std::size(names) ? names[state] : "Unrecognized";
}

const char* YesNo(std::uint32_t value) {
    return value ? "Yes" : "No";
}

std::uint64_t End(const NtDiskImage& image, std::uint64_t offset, std::uint64_t size) {
    // Both operands start as 32-bit fields widened to 64 bits, so the sum can't wrap. A stated
    // size that runs past the value is cut: offset 44 and size 1000 in a 100-byte value end at
    // 100.
    return std::min<std::uint64_t>(offset + size, image.size());
}

void Bytes(NtDiskImage& to, const NtDiskImage& from, std::uint64_t at, std::uint64_t size) {
    // A range that is not wholly inside from adds nothing, not even the part that fits. The two
    // images must be different vectors, since insert may move the storage it would be reading.
    if (at + size > from.size())
        return;
    to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(at),
              from.begin() + static_cast<std::ptrdiff_t>(at + size));
}

} // namespace

std::uint16_t drGet16(const NtDiskImage& image, std::uint64_t at) {
    // A field past the end reads as 0, which the callers take as no count, no offset or no entry.
    if (at + 2 > image.size())
        return 0;
    // The low byte comes first whatever the host's byte order: bytes 34 12 give 0x1234.
    return static_cast<std::uint16_t>(image[at] | image[at + 1] << 8);
}

std::uint32_t drGet32(const NtDiskImage& image, std::uint64_t at) {
    // Each half has its own bounds check, so a field that straddles the end gives its low 16 bits
    // with zeros above. Callers that need the whole field check the range first.
    return drGet16(image, at) | static_cast<std::uint32_t>(drGet16(image, at + 2)) << 16;
}

std::uint64_t drGet64(const NtDiskImage& image, std::uint64_t at) {
    return drGet32(image, at) | std::uint64_t{drGet32(image, at + 4)} << 32;
}

void drPut16(NtDiskImage& image, std::uint64_t at, std::uint16_t value) {
    if (at + 2 > image.size())
        return;
    image[at] = static_cast<std::uint8_t>(value);
    image[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void drPut32(NtDiskImage& image, std::uint64_t at, std::uint32_t value) {
    // The halves are bounds-checked one by one here too: a write that straddles the end stores its
    // low half and drops the rest.
    drPut16(image, at, static_cast<std::uint16_t>(value));
    drPut16(image, at + 2, static_cast<std::uint16_t>(value >> 16));
}

void drPut64(NtDiskImage& image, std::uint64_t at, std::uint64_t value) {
    drPut32(image, at, static_cast<std::uint32_t>(value));
    drPut32(image, at + 4, static_cast<std::uint32_t>(value >> 32));
}

NtDiskImage drEmptyImage() {
    NtDiskImage image(kDrHeaderSize + 4, 0);
    drPut32(image, kDrVersion, 3);
    // The disk information size stays 0 here, so the walk in drDisks ends at byte 44 and finds no
    // disk, although the four bytes of the count are present.
    drPut32(image, kDrDiskOffset, kDrHeaderSize);
    return image;
}

std::vector<NtDrDisk> drDisks(const NtDiskImage& image) {
    std::vector<NtDrDisk> disks;
    const std::uint64_t offset = drGet32(image, kDrDiskOffset);
    // The offset has to clear the header, and the count word with the two bytes after it has to
    // fit, before the count is read.
    if (offset < kDrHeaderSize || offset + 4 > image.size())
        return disks;
    const std::uint64_t end = End(image, offset, drGet32(image, kDrDiskSize));
    const std::uint32_t count = drGet16(image, offset);
    std::uint64_t at = offset + 4;
    for (std::uint32_t i = 0; i < count && at + kDrDiskHeader <= end; ++i) {
        // The entry count is the first 16-bit field of a description and the signature is at +4,
        // the reverse of their order in the struct.
        NtDrDisk disk{static_cast<std::uint32_t>(at), drGet32(image, at + 4), drGet16(image, at)};
        // A description's length depends on its entry count, so once one does not fit there is no
        // way to tell where the next begins, and the walk ends. Two entries take 8 + 2 * 52 = 112
        // bytes.
        if (at + disk.Size() > end)
            break;
        disks.push_back(disk);
        at += disk.Size();
    }
    return disks;
}

std::vector<NtDrComponent> drComponents(const NtDiskImage& image) {
    std::vector<NtDrComponent> components;
    const std::uint64_t size = drGet32(image, kDrFtSize);
    const std::uint64_t offset = drGet32(image, kDrFtOffset);
    // A size of 0 means there is no fault-tolerance data whatever the offset says; drBuildImage
    // writes an offset even then.
    if (size == 0 || offset < kDrHeaderSize || offset + 4 > image.size())
        return components;
    const std::uint64_t end = End(image, offset, size);
    const std::uint32_t count = drGet16(image, offset);
    std::uint64_t at = offset + 4;
    for (std::uint32_t i = 0; i < count && at + kDrComponentHeader <= end; ++i) {
        // A component holds its member count at +0 and its type at +2. Its 32-bit state at +8 is
        // not kept in the struct, and drFormatImage reads it from the image.
        NtDrComponent component{static_cast<std::uint32_t>(at), drGet16(image, at),
                                drGet16(image, at + 2)};
        if (at + component.Size() > end)
            break;
        components.push_back(component);
        at += component.Size();
    }
    return components;
}

std::uint32_t drComponentBytes(const NtDiskImage& image) {
    const std::uint64_t offset = drGet32(image, kDrFtOffset);
    if (drGet32(image, kDrFtSize) == 0 || offset < kDrHeaderSize || offset + 4 > image.size())
        return 0;
    // The 4 is for the count word and its padding. One component with two members makes 4 + 12 + 2
    // * 16 = 48.
    std::uint32_t bytes = 4;
    for (const NtDrComponent& c : drComponents(image))
        bytes += c.Size();
    return bytes;
}

std::uint32_t ntFindDiskBySignature(const NtDiskImage& image, std::uint32_t signature) {
    // The first match wins when signatures repeat. A return of 0 can't be mistaken for a disk,
    // because descriptions start at 48 or later.
    for (const NtDrDisk& disk : drDisks(image))
        if (disk.signature == signature)
            return disk.offset;
    return 0;
}

std::uint32_t ntFindPartitionByOffset(const NtDiskImage& image, std::uint32_t offset,
                                      std::uint32_t* diskIndex, std::uint32_t* signature) {
    const std::vector<NtDrDisk> disks = drDisks(image);
    for (std::uint32_t i = 0; i < disks.size(); ++i) {
        const NtDrDisk& disk = disks[i];
        const std::uint64_t first = disk.offset + kDrDiskHeader;
        // The offset has to fall on an entry boundary, not merely inside the disk. With a
        // description at 48 the entries begin at 56, 108 and so on; 60 leaves a remainder of 4 and
        // is refused. When nothing matches, both outputs keep what the caller had in them.
        if (offset < first || offset >= std::uint64_t{disk.offset} + disk.Size() ||
            (offset - first) % kDrEntrySize != 0)
            continue;
        if (diskIndex)
            *diskIndex = i;
        if (signature)
            *signature = disk.signature;
        return offset;
    }
    return 0;
}

std::uint32_t ntFindPartitionByStart(const NtDiskImage& image, std::uint32_t diskIndex,
                                     std::uint64_t start) {
    const std::vector<NtDrDisk> disks = drDisks(image);
    // The index is the description's position in the walk, not a number stored in the value.
    if (diskIndex >= disks.size())
        return 0;
    const NtDrDisk& disk = disks[diskIndex];
    for (std::uint32_t k = 0; k < disk.entries; ++k) {
        const std::uint32_t entry = disk.offset + kDrDiskHeader + k * kDrEntrySize;
        if (drGet64(image, entry + kDrEStart) == start)
            return entry;
    }
    return 0;
}

std::string drFormatImage(const NtDiskImage& image) {
    std::string t;
    const auto h = [&image](std::uint32_t at) {
        return static_cast<unsigned long>(drGet32(image, at));
    };
    Append(&t, "\n\nDisk Registry Information Size........ %lu",
           static_cast<unsigned long>(image.size()));
    Append(&t, "\nOperating System Version.............. %lu", h(kDrVersion));
    Append(&t, "\nChecksum.............................. 0x%lX", h(kDrChecksum));
    // The dirty flag and the three bytes after it are single bytes with no getter of their own, so
    // the length is tested here.
    Append(&t, "\nDirty Shutdown?....................... %lu",
           static_cast<unsigned long>(image.size() > kDrDirty ? image[kDrDirty] : 0));
    for (std::uint32_t r = 1; r <= 3; ++r)
        Append(&t, "\n<reserved %lu>.......................... 0x%X", static_cast<unsigned long>(r),
               image.size() > kDrDirty + r ? image[kDrDirty + r] : 0);
    Append(&t, "\nDisk Info Offset...................... 0x%lX", h(kDrDiskOffset));
    Append(&t, "\nDisk Info Size........................ %lu", h(kDrDiskSize));
    Append(&t, "\nFT Info Offset........................ 0x%lX", h(kDrFtOffset));
    Append(&t, "\nFT Info Size.......................... %lu", h(kDrFtSize));
    Append(&t, "\nFT Stripe Width....................... %lu", h(kDrStripeWidth));
    Append(&t, "\nFT Pool Size.......................... %lu", h(kDrPoolSize));
    Append(&t, "\nName Offset <not implemented>......... 0x%lX", h(kDrNameOffset));
    Append(&t, "\nName Size <not implemented>........... %lu\n", h(kDrNameSize));
    Append(&t, "\nGeneral Disk Information:");
    const std::vector<NtDrDisk> disks = drDisks(image);
    for (std::uint32_t d = 0; d < disks.size(); ++d) {
        const NtDrDisk& disk = disks[d];
        Append(&t, "\n\n Disk #%lu:", static_cast<unsigned long>(d));
        Append(&t, "\n    Signature......................... 0x%08lX",
               static_cast<unsigned long>(disk.signature));
        Append(&t, "\n    Partitions........................ %lu",
               static_cast<unsigned long>(disk.entries));
        for (std::uint32_t k = 0; k < disk.entries; ++k) {
            const std::uint32_t e = disk.offset + kDrDiskHeader + k * kDrEntrySize;
            const auto u = [&](std::uint32_t field) {
                return static_cast<unsigned long>(drGet32(image, e + field));
            };
            const auto ull = [&](std::uint32_t field) {
                return static_cast<unsigned long long>(drGet64(image, e + field));
            };
            // Direct indexing works here and below because drDisks returns descriptions that lie
            // wholly inside the image, entries included.
            const unsigned letter = image[e + kDrELetter];
            const unsigned group = drGet16(image, e + kDrEGroup);
            // Partitions are counted from 1, while disks, components and members are counted from
            // 0.
            Append(&t, "\n    Partition #%lu:", static_cast<unsigned long>(k + 1));
            Append(&t, "\n      FT Type......................... %s", TypeName(u(kDrEType)));
            Append(&t, "\n      FT State........................ %s", StateName(u(kDrEState)));
            Append(&t, "\n      Starting Offset................. 0x%llX", ull(kDrEStart));
            Append(&t, "\n      Length.......................... 0x%llX", ull(kDrELength));
            Append(&t, "\n      FT Length....................... 0x%llX", ull(kDrEFtLength));
            Append(&t, "\n      Reserved........................ 0x%lX 0x%lX", u(kDrEReserved),
                   u(kDrEReserved + 4));
            // A byte that is not printable ASCII, such as the 0 of a partition without a letter,
            // is shown in hex so it doesn't put a control character into the text.
            if (letter >= 0x20 && letter < 0x7F)
                Append(&t, "\n      Drive Letter.................... %c", letter);
            else
                Append(&t, "\n      Drive Letter.................... 0x%02X", letter);
            Append(&t, "\n      Assign Drive Letter?............ %s", YesNo(image[e + kDrEAssign]));
            Append(&t, "\n      Logical Number.................. %u",
                   static_cast<unsigned>(drGet16(image, e + kDrELogical)));
            if (group == 0xFFFF)
                Append(&t, "\n      FT Group........................ Not an FT Partition");
            else
                Append(&t, "\n      FT Group........................ %u", group);
            Append(&t, "\n      FT Member....................... %u",
                   static_cast<unsigned>(drGet16(image, e + kDrEMember)));
            Append(&t, "\n      Modified?....................... %s",
                   YesNo(image[e + kDrEModified]));
        }
    }
    if (drGet32(image, kDrFtSize) != 0) {
        Append(&t, "\n\nDisk Fault Tolerance Information:");
        const std::vector<NtDrComponent> components = drComponents(image);
        for (std::uint32_t c = 0; c < components.size(); ++c) {
            const NtDrComponent& component = components[c];
            Append(&t, "\n\n Component #%lu:", static_cast<unsigned long>(c));
            Append(&t, "\n    FT Type......................... %s", TypeName(component.type));
            // The component's state is a 32-bit field, while a member's state further down is 16
            // bits, because the next 16 bits of a member are the reserved field.
            Append(&t, "\n    FT State........................ %s",
                   StateName(drGet32(image, component.offset + 8)));
            for (std::uint32_t m = 0; m < component.members; ++m) {
                const std::uint32_t at = component.offset + kDrComponentHeader + m * kDrMemberSize;
                Append(&t, "\n    Member #%lu: ", static_cast<unsigned long>(m));
                Append(&t, "State %s, Signature 0x%08lX, Offset 0x%lX, Logical Number %lu",
                       StateName(drGet16(image, at + kDrMState)),
                       static_cast<unsigned long>(drGet32(image, at + kDrMSignature)),
                       static_cast<unsigned long>(drGet32(image, at + kDrMOffset)),
                       static_cast<unsigned long>(drGet32(image, at + kDrMLogical)));
            }
        }
    }
    return t;
}

bool drKeepsType(std::uint8_t type) {
    const auto known = [](std::uint8_t t) {
        return t == 1 || t == 4 || t == 6 || t == 7 || t == 11 || t == 12 || t == 14;
    };
    if (!(type & 0x80))
        return known(type);
    // With the top bit set, the type is tried without 0x80 and then without 0xC0. 0x86 becomes 6
    // and passes the first test; 0xC7 becomes 0x47, which fails, then 7, which passes.
    return known(type & 0x7F) || known(type & 0x3F);
}

bool drIsFtType(std::uint8_t type) {
    // These are types 6 and 7 with 0x80 or 0xC0 added. Other marked types that drKeepsType
    // accepts, such as 0x8B, do not count as fault tolerant, so drBuildImage writes them as plain
    // entries.
    return type == 0x86 || type == 0x87 || type == 0xC6 || type == 0xC7;
}

void drMembersToStarts(NtDiskImage& old, std::string* log) {
    // Run this once per value: a second pass would read the sector numbers as entry offsets. The
    // component list is a copy taken before the writes, and the writes leave counts and sizes
    // alone, so the walk stays valid.
    for (const NtDrComponent& component : drComponents(old)) {
        for (std::uint32_t m = 0; m < component.members; ++m) {
            const std::uint32_t at = component.offset + kDrComponentHeader + m * kDrMemberSize;
            std::uint32_t disk = 0;
            const std::uint32_t entry =
                ntFindPartitionByOffset(old, drGet32(old, at + kDrMOffset), &disk, nullptr);
            if (entry != 0 && drGet32(old, entry + kDrEType) != kDrNotFt) {
                // Entry offsets change when the value is rebuilt, but a partition's start does
                // not. An entry that starts at byte 32256 is noted as sector 63.
                drPut32(old, at + kDrMOffset,
                        static_cast<std::uint32_t>(drGet64(old, entry + kDrEStart) / 512));
                // The reserved field at +2 carries the disk index until drBuildImage has used it
                // and cleared it.
                drPut16(old, at + 2, static_cast<std::uint16_t>(disk));
            } else {
                Append(log, "Error in FT part of HKLM\\SYSTEM\\DISK.\n");
                drPut32(old, at + kDrMOffset, 0);
                drPut16(old, at + 2, 0);
            }
        }
    }
}

std::uint32_t drBuildImage(const NtDiskImage& old, const std::vector<NtDrAttachedDisk>& disks,
                           NtDiskImage* image, std::string* log) {
    NtDiskImage& out = *image;
    // The new header begins as the old one, so the version, dirty flag, stripe width, pool size
    // and name fields carry over; a short old value is padded with zeros. *image must not be old
    // itself, because assign can't copy from its own vector.
    out.assign(old.begin(), old.begin() + std::min<std::size_t>(old.size(), kDrHeaderSize));
    out.resize(kDrHeaderSize, 0);
    // The checksum is stored as 0 and not computed, so an old value with a nonzero checksum will
    // differ in drSameImage.
    drPut32(out, kDrChecksum, 0);
    drPut32(out, kDrDiskOffset, kDrHeaderSize);
    out.resize(kDrHeaderSize + 4, 0);
    std::uint32_t count = 0;
    std::uint64_t size = 4;
    // Writes the count and size of the finished disks into the image. It runs after each disk and
    // before the early return, so the header does not count a description that is still half
    // written.
    const auto settle = [&] {
        drPut16(out, kDrHeaderSize, static_cast<std::uint16_t>(count));
        drPut32(out, kDrDiskSize, static_cast<std::uint32_t>(size));
    };
    for (std::uint32_t index = 0; index < disks.size(); ++index) {
        const NtDrAttachedDisk& disk = disks[index];
        // Kept as an index, not a pointer, because later growth may move the storage. The entry
        // count of this description is filled in once its partitions are done.
        const std::size_t description = out.size();
        out.resize(description + kDrDiskHeader, 0);
        drPut32(out, description + 4, disk.signature);
        std::uint32_t entries = 0;
        std::uint32_t ftEntries = 0;
        for (const NtDrPartition& p : disk.partitions) {
            if (drIsFtType(p.type)) {
                // The position in disks is used as the position in old, so both have to list the
                // attached disks in the same order for a fault-tolerant partition to be found.
                const std::uint32_t entry = ntFindPartitionByStart(old, index, p.start);
                if (entry == 0) {
                    Append(log, "Inconsistency between PI and HKLM\\SYSTEM\\DISK for FT part.\n");
                    settle();
                    return 1;
                }
                // The old entry is copied whole, because its group, member number and state can't
                // be derived from the partition layout.
                Bytes(out, old, entry, kDrEntrySize);
                ++ftEntries;
            } else {
                const std::size_t e = out.size();
                out.resize(e + kDrEntrySize, 0);
                drPut32(out, e + kDrEType, kDrNotFt);
                drPut64(out, e + kDrEStart, p.start);
                drPut64(out, e + kDrELength, p.length);
                out[e + kDrELetter] = static_cast<std::uint8_t>(p.letter);
                out[e + kDrEAssign] = p.letter != 0 ? 1 : 0;
                // Fault-tolerant entries already met on this disk do not count in the logical
                // number. With partitions 1 and 2 fault tolerant, plain partition 3 gets 3 - 2 =
                // 1.
                drPut16(out, e + kDrELogical, static_cast<std::uint16_t>(p.number - ftEntries));
                drPut16(out, e + kDrEGroup, 0xFFFF);
                out[e + kDrEModified] = 1;
            }
            ++entries;
        }
        drPut16(out, description, static_cast<std::uint16_t>(entries));
        // The size grows by exactly what was appended: three entries add 8 + 3 * 52 = 164.
        size += kDrDiskHeader + std::uint64_t{kDrEntrySize} * entries;
        ++count;
        settle();
    }
    // Disks the system knows and the engine does not see stay described.
    for (const NtDrDisk& known : drDisks(old)) {
        // An old description with signature 0 can't be told apart from others by signature, so it
        // is not carried over. The kept ones go after the attached disks, which leaves the
        // attached disks at their positions in the list.
        if (known.signature == 0 ||
            std::any_of(disks.begin(), disks.end(),
                        [&](const NtDrAttachedDisk& d) { return d.signature == known.signature; }))
            continue;
        Bytes(out, old, known.offset, known.Size());
        size += known.Size();
        ++count;
    }
    settle();
    const std::uint32_t ftOffset = static_cast<std::uint32_t>(out.size());
    drPut32(out, kDrFtOffset, ftOffset);
    const std::uint32_t ftBytes = drComponentBytes(old);
    if (ftBytes != 0) {
        const std::vector<NtDrComponent> components = drComponents(old);
        out.resize(ftOffset + 4, 0);
        // The count is that of the components actually walked, so it agrees with ftBytes even if
        // the old count claimed more.
        drPut16(out, ftOffset, static_cast<std::uint16_t>(components.size()));
        for (const NtDrComponent& c : components)
            Bytes(out, old, c.offset, c.Size());
    }
    // This has to be stored before the loop below, since drComponents returns nothing while the
    // size is 0.
    drPut32(out, kDrFtSize, ftBytes);
    for (const NtDrComponent& component : drComponents(out)) {
        for (std::uint32_t m = 0; m < component.members; ++m) {
            const std::uint32_t at = component.offset + kDrComponentHeader + m * kDrMemberSize;
            // Goes back from sector to bytes in 64 bits, so 63 becomes 32256 and large sector
            // numbers don't wrap. The lookup runs on the new image, which gives the entry's new
            // offset.
            const std::uint32_t entry = ntFindPartitionByStart(
                out, drGet16(out, at + 2), std::uint64_t{drGet32(out, at + kDrMOffset)} * 512);
            if (entry != 0 && drGet32(out, entry + kDrEType) != kDrNotFt) {
                drPut32(out, at + kDrMOffset, entry);
            } else {
                Append(log, "Error in FT part of new HKLM\\SYSTEM\\DISK.\n");
                drPut32(out, at + kDrMOffset, 0);
            }
            // The disk index was a temporary note in the reserved field and must not reach the
            // finished value.
            drPut16(out, at + 2, 0);
        }
    }
    return 0;
}

bool drSameImage(const NtDiskImage& old, const NtDiskImage& image) {
    // The byte comparison alone decides the answer; the three field tests merely settle some
    // differences earlier.
    return drGet32(old, kDrDiskOffset) == drGet32(image, kDrDiskOffset) &&
           drGet32(old, kDrDiskSize) == drGet32(image, kDrDiskSize) &&
           drGet32(old, kDrFtSize) == drGet32(image, kDrFtSize) && old == image;
}

namespace {

// Member offsets that pass the test change by delta.
template <typename Test> void MoveMembers(NtDiskImage& image, Test test, std::int64_t delta) {
    // The components are found through the stored fault-tolerance offset, so this has to run while
    // that offset agrees with where the bytes are. drInsertEntry therefore calls it after updating
    // the offset, and drRemoveEntry before erasing.
    for (const NtDrComponent& component : drComponents(image))
        for (std::uint32_t m = 0; m < component.members; ++m) {
            const std::uint32_t at = component.offset + kDrComponentHeader + m * kDrMemberSize;
            const std::uint32_t offset = drGet32(image, at + kDrMOffset);
            if (test(offset))
                drPut32(image, at + kDrMOffset, static_cast<std::uint32_t>(offset + delta));
        }
}

} // namespace

std::uint32_t drInsertEntry(NtDiskImage& image, std::uint32_t signature, std::uint64_t start) {
    const std::uint32_t description = ntFindDiskBySignature(image, signature);
    if (description == 0)
        return 0;
    const std::uint32_t entries = drGet16(image, description);
    // Counts and sizes that would wrap are no room.
    if (entries == 0xFFFF || drGet32(image, kDrDiskSize) > 0xFFFFFFFFu - kDrEntrySize)
        return 0;
    std::uint32_t at = description + kDrDiskHeader + entries * kDrEntrySize;
    for (std::uint32_t k = 0; k < entries; ++k) {
        const std::uint32_t e = description + kDrDiskHeader + k * kDrEntrySize;
        // The test is strict, so the new entry goes after one with an equal start. The start only
        // picks the place and is not stored in the cleared entry.
        if (drGet64(image, e + kDrEStart) > start) {
            at = e;
            break;
        }
    }
    image.insert(image.begin() + at, kDrEntrySize, 0);
    drPut16(image, description, static_cast<std::uint16_t>(entries + 1));
    drPut32(image, kDrDiskSize, drGet32(image, kDrDiskSize) + kDrEntrySize);
    const std::uint32_t ftOffset = drGet32(image, kDrFtOffset);
    // Equality counts: when the new entry is the last of the last disk, the fault-tolerance data
    // begins exactly at the insertion point and moves as well.
    if (ftOffset >= at)
        drPut32(image, kDrFtOffset, ftOffset + kDrEntrySize);
    // A member that named the entry at the insertion point has to follow it: inserting at 108
    // turns 108 into 160, while 56 stays.
    MoveMembers(
        image, [at](std::uint32_t offset) { return offset >= at; }, kDrEntrySize);
    return at;
}

bool drRemoveEntry(NtDiskImage& image, std::uint32_t entry, std::uint32_t signature) {
    const std::uint32_t description = ntFindDiskBySignature(image, signature);
    if (description == 0)
        return false;
    const std::uint32_t entries = drGet16(image, description);
    const std::uint32_t first = description + kDrDiskHeader;
    // For a disk without entries the range is empty and the call fails here, so the count below
    // can't drop under 0.
    if (entry < first || entry >= first + entries * kDrEntrySize ||
        (entry - first) % kDrEntrySize != 0)
        return false;
    // A member of the removed entry would otherwise name the entry after it.
    MoveMembers(
        image, [entry](std::uint32_t offset) { return offset == entry; },
        -static_cast<std::int64_t>(entry));
    // Members cleared by the pass before now hold 0, which is not above entry, so this pass leaves
    // them alone. With the passes swapped, a member of the next entry would land on entry and then
    // be cleared.
    MoveMembers(
        image, [entry](std::uint32_t offset) { return offset > entry; },
        -static_cast<std::int64_t>(kDrEntrySize));
    drPut16(image, description, static_cast<std::uint16_t>(entries - 1));
    image.erase(image.begin() + entry, image.begin() + entry + kDrEntrySize);
    drPut32(image, kDrDiskSize, drGet32(image, kDrDiskSize) - kDrEntrySize);
    // The stored offset is not moved by the erase and is corrected last: after an entry before it
    // is removed, 160 becomes 108.
    const std::uint32_t ftOffset = drGet32(image, kDrFtOffset);
    if (ftOffset > entry)
        drPut32(image, kDrFtOffset, ftOffset - kDrEntrySize);
    return true;
}
