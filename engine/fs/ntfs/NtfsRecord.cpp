// NtfsRecord.cpp --- bounded walks over FILE records, attribute lists and mapping pairs.
#include "engine/fs/ntfs/NtfsRecord.h"

#include "engine/fs/ntfs/NtfsFormat.h"

namespace {

// Bytes in use of a record whose header fits, or 0 when it does not.
std::uint32_t InUse(const std::uint8_t* record, std::uint32_t frsSize) {
    // A result of 0 makes RecordFits refuse every offset, since no 8 bytes fit in it.
    const std::uint32_t inUse = ntfsGet32(record + 24);
    return inUse <= frsSize ? inUse : 0;
}

// The attribute record at `offset` lies within the bytes in use: its type can be read and, unless
// it is the end marker, its whole length.
bool RecordFits(const std::uint8_t* record, std::uint32_t frsSize, std::uint32_t offset) {
    const std::uint32_t inUse = InUse(record, frsSize);
    // The sum is made in 64 bits so that a huge offset cannot wrap round to a small one.
    if (offset < 24 || std::uint64_t{offset} + 8 > inUse)
        return false;
    if (ntfsGet32(record + offset) == kNtfsEndMarker)
        return true;
    const std::uint32_t length = ntfsGet16(record + offset + 4);
    return length >= 16 && length <= frsSize && std::uint64_t{offset} + length <= inUse;
}

} // namespace

// Checks the record size before touching the header, then requires the in-use flag and a first
// attribute that fits. *offset is written on success alone. The result may be the end marker, when
// the record holds no attributes.
std::uint32_t ntfsFirstAttribute(const std::uint8_t* record, std::uint32_t frsSize,
                                 std::uint32_t* offset) {
    if (frsSize < 48)
        return NTFS_BAD_ATTRIBUTE_RECORD;
    if (!(ntfsGet16(record + 22) & kNtfsRecordInUse))
        return NTFS_RECORD_NOT_IN_USE;
    const std::uint32_t first = ntfsGet16(record + 20);
    if (first == 0 || first >= frsSize || ntfsGet32(record + 24) > frsSize ||
        !RecordFits(record, frsSize, first))
        return NTFS_BAD_ATTRIBUTE_RECORD;
    *offset = first;
    return 0;
}

// Checks the current attribute and the one after it, so an offset it hands out can be read by the
// caller. From offset 56 with length 96 it gives 152. The end marker is itself returned as a
// position; NTFS_END_OF_WALK comes from the next call, made on the marker.
std::uint32_t ntfsNextAttribute(const std::uint8_t* record, std::uint32_t frsSize,
                                std::uint32_t offset, std::uint32_t* next) {
    if (!RecordFits(record, frsSize, offset))
        return NTFS_BAD_ATTRIBUTE_RECORD;
    if (ntfsGet32(record + offset) == kNtfsEndMarker)
        return NTFS_END_OF_WALK;
    const std::uint32_t after = offset + ntfsGet16(record + offset + 4);
    if (!RecordFits(record, frsSize, after))
        return NTFS_BAD_ATTRIBUTE_RECORD;
    *next = after;
    return 0;
}

// Checks the layout of a whole record in one walk. The in-use flag is not looked at here, and
// baseNumber and baseSequence matter for extension records alone. *listOffset is meaningful with a
// return of 0; there, 0 means no attribute list, as no attribute can start at offset 0.
std::uint32_t ntfsCheckRecordBytes(const std::uint8_t* record, std::uint32_t frsSize,
                                   bool extension, std::uint32_t baseNumber,
                                   std::uint16_t baseSequence, std::uint32_t* listOffset) {
    if (listOffset != nullptr)
        *listOffset = 0;
    if (frsSize < 48)
        return NTFS_BAD_ATTRIBUTE_RECORD;
    const std::uint32_t usaOffset = ntfsGet16(record + 4);
    const std::uint32_t usaCount = ntfsGet16(record + 6);
    const std::uint32_t inUse = ntfsGet32(record + 24);
    const std::uint32_t first = ntfsGet16(record + 20);
    // The first attribute must follow the update sequence array directly, rounded up to 8: an
    // array at 48 with 3 entries ends at 54, so the attribute has to start at 56.
    if (usaOffset > 48 || inUse > frsSize || first == 0 ||
        first != ntfsUp8(usaOffset + 2 * usaCount))
        return NTFS_BAD_ATTRIBUTE_RECORD;
    const std::uint32_t nextInstance = ntfsGet16(record + 40);
    std::uint32_t offset = first;
    std::uint32_t lastType = 0;
    bool any = false;
    // Each step advances by at least 16 bytes within the record, so the walk ends.
    for (;;) {
        if (std::uint64_t{offset} + 8 > inUse)
            return NTFS_BAD_ATTRIBUTE_RECORD;
        const std::uint32_t type = ntfsGet32(record + offset);
        if (type == kNtfsEndMarker)
            break;
        const std::uint32_t length = ntfsGet16(record + offset + 4);
        // The comparison with inUse is strict here, unlike the one above: the end marker may fill
        // the last 8 bytes in use, an attribute may not start there.
        if (std::uint64_t{offset} + 8 >= inUse || std::uint64_t{offset} + 8 >= frsSize ||
            length < 16 || length > frsSize || std::uint64_t{offset} + length > inUse)
            return NTFS_BAD_ATTRIBUTE_RECORD;
        const std::uint8_t* a = record + offset;
        const std::uint8_t nonResident = a[8];
        if (nonResident > 1)
            return NTFS_BAD_RESIDENT_FLAG;
        if (type == kNtfsAttributeList) {
            // An attribute list belongs in the base record, so an extension record holding one is
            // refused.
            if (extension)
                return NTFS_LIST_IN_EXTENSION;
            if (listOffset != nullptr)
                *listOffset = offset;
        }
        const std::uint32_t nameBytes = 2u * a[9];
        const std::uint32_t nameOffset = ntfsGet16(a + 10);
        if (nameBytes != 0 && nameOffset + nameBytes > length)
            return NTFS_BAD_ATTRIBUTE_RECORD;
        if (nonResident == 0) {
            // The value must start right after the 24-byte header and the name, rounded up to 8: a
            // 4-character name puts it at 32. The last comparison uses the unrounded value length
            // in 64 bits, so a length near the 32-bit maximum is refused whatever the rounding
            // gives.
            if (length < 24 || ntfsGet16(a + 20) != ntfsUp8(24 + nameBytes) ||
                24 + nameBytes + std::uint64_t{ntfsUp8(ntfsGet32(a + 16))} > length ||
                std::uint64_t{ntfsGet16(a + 20)} + ntfsGet32(a + 16) > length)
                return NTFS_BAD_ATTRIBUTE_RECORD;
        } else {
            // Offset 32 lies inside the 64-byte non-resident header, so it is read only once the
            // length covers that header. The pairs must start after header and name and before the
            // end of the attribute.
            const std::uint32_t pairs = length >= 64 ? ntfsGet16(a + 32) : 0;
            if (length < 64 || pairs < 64 + nameBytes ||
                (nameBytes != 0 && pairs < nameOffset + nameBytes) || pairs >= length)
                return NTFS_BAD_ATTRIBUTE_RECORD;
        }
        // Equal types may follow each other, as with several data streams; a lower type after a
        // higher one is refused.
        if (any && type < lastType)
            return NTFS_OUT_OF_ORDER;
        // The header's next instance number must be above every instance in use, or a new
        // attribute could receive a number already taken.
        if (ntfsGet16(a + 14) >= nextInstance)
            return NTFS_BAD_INSTANCE;
        lastType = type;
        any = true;
        offset += length;
    }
    if (extension) {
        const std::uint64_t base = ntfsGet64(record + 32);
        // The base reference holds the record number in its low 48 bits and the sequence number in
        // the top 16. Bits 32 to 47 must be zero because record numbers are 32 bits here:
        // 0x0005000000000028 means record 40, sequence 5.
        if (base == 0 || (base >> 32 & 0xFFFF) != 0 ||
            static_cast<std::uint32_t>(base) != baseNumber ||
            static_cast<std::uint16_t>(base >> 48) != baseSequence)
            return NTFS_WRONG_SEQUENCE;
    }
    return 0;
}

// An entry has 26 fixed bytes, then an optional name given by a character count and an offset: 4
// characters at 26 end at 34. Since an accepted length is at least 26 and stays within the list, a
// caller stepping by it moves forward and ends.
std::uint32_t ntfsCheckListEntry(const std::uint8_t* list, std::uint32_t length,
                                 std::uint32_t offset) {
    if (std::uint64_t{offset} + 26 > length)
        return NTFS_BAD_ATTRIBUTE_RECORD;
    const std::uint8_t* e = list + offset;
    const std::uint32_t entryLength = ntfsGet16(e + 4);
    const std::uint32_t nameEnd = std::uint32_t{e[7]} + 2u * e[6];
    if (entryLength < 26 || (e[6] != 0 && (e[7] < 26 || nameEnd > entryLength)) ||
        std::uint64_t{offset} + entryLength > length)
        return NTFS_BAD_ATTRIBUTE_RECORD;
    return 0;
}

// Decodes one extent of a non-resident attribute and appends its runs, so a file spread over
// several extents is read by passing each *nextVcn as the next expectedVcn, from 0. The header
// fields are read unchecked: the attribute must already have passed a check such as
// ntfsCheckRecordBytes. On failure *nextVcn is untouched, but runs may have gained entries.
std::uint32_t ntfsDecodePairs(const std::uint8_t* record, std::uint32_t offset,
                              std::uint64_t clusterCount, std::uint64_t expectedVcn,
                              std::vector<NTFS_PAIR>* runs, std::uint64_t* nextVcn) {
    const std::uint8_t* a = record + offset;
    const std::uint32_t length = ntfsGet16(a + 4);
    const std::int64_t lowest = static_cast<std::int64_t>(ntfsGet64(a + 16));
    const std::int64_t highest = static_cast<std::int64_t>(ntfsGet64(a + 24));
    std::uint32_t at = ntfsGet16(a + 32);
    if (static_cast<std::uint64_t>(lowest) != expectedVcn)
        return NTFS_BAD_PAIRS;
    if (highest < 0) {
        // An empty attribute: no pairs, and only as the first extent.
        if (expectedVcn != 0 || at >= length || a[at] != 0)
            return NTFS_BAD_PAIRS;
        *nextVcn = 0;
        return 0;
    }
    if (highest < lowest || highest >= 0xFFFFFFFFll)
        return NTFS_BAD_PAIRS;
    std::uint64_t vcn = expectedVcn;
    // Deltas start from 0 again in each extent, not from the last run of the one before.
    std::int64_t lcn = 0;
    for (;;) {
        if (at >= length)
            return NTFS_BAD_PAIRS;
        const std::uint8_t header = a[at];
        if (header == 0)
            break;
        // The low half gives the size of the count, the high half that of the LCN delta. Bytes 21
        // 10 00 01 mean a 1-byte count of 16 and a 2-byte delta of 256, and the walk moves on by
        // 4.
        const std::uint32_t l = header & 0x0F;
        const std::uint32_t d = header >> 4;
        if (l == 0 || l > 8 || d > 8 || std::uint64_t{at} + 1 + l + d > length)
            return NTFS_BAD_PAIRS;
        std::uint64_t raw = 0;
        for (std::uint32_t i = 0; i < l; ++i)
            raw |= std::uint64_t{a[at + 1 + i]} << (8 * i);
        // Counts are signed: a single byte 0x80 becomes -128 and is refused below, so 128 clusters
        // need the two bytes 80 00.
        if (l < 8 && (raw >> (8 * l - 1)) & 1)
            raw |= ~std::uint64_t{0} << (8 * l);
        const std::int64_t count = static_cast<std::int64_t>(raw);
        if (count <= 0 || static_cast<std::uint64_t>(count) > 0xFFFFFFFFull - vcn)
            return NTFS_BAD_PAIRS;
        NTFS_PAIR pair{kNtfsSparseLcn, static_cast<std::uint32_t>(count)};
        // Without a delta the run is sparse and lcn keeps its value, so the next delta counts from
        // the last run that had one.
        if (d != 0) {
            std::uint64_t delta = 0;
            for (std::uint32_t i = 0; i < d; ++i)
                delta |= std::uint64_t{a[at + 1 + l + i]} << (8 * i);
            if (d < 8 && (delta >> (8 * d - 1)) & 1)
                delta |= ~std::uint64_t{0} << (8 * d);
            // Added as unsigned, since signed overflow would be undefined. The delta may be
            // negative: after LCN 256, a byte 0xF0 is -16 and leads to 240.
            lcn = static_cast<std::int64_t>(static_cast<std::uint64_t>(lcn) + delta);
            // A negative LCN is recorded with a marker instead of failing the decode, and the
            // running value stays negative for the next delta.
            if (lcn < 0) {
                pair.lcn = kNtfsNegativeLcn;
            } else {
                // A clusterCount of 0 turns the volume check off. With 1000 clusters, 10 clusters
                // from LCN 990 fit exactly and 11 are refused.
                if (static_cast<std::uint64_t>(lcn) >= 0xFFFFFFFEull ||
                    (clusterCount != 0 &&
                     static_cast<std::uint64_t>(lcn) + static_cast<std::uint64_t>(count) >
                         clusterCount))
                    return NTFS_RUN_PAST_VOLUME;
                pair.lcn = static_cast<std::uint32_t>(lcn);
            }
        }
        runs->push_back(pair);
        vcn += static_cast<std::uint64_t>(count);
        at += 1 + l + d;
    }
    // The pairs must cover the extent's VCN range exactly, else the next extent would be looked
    // up at a VCN that does not advance or skips clusters.
    if (vcn != static_cast<std::uint64_t>(highest) + 1)
        return NTFS_BAD_PAIRS;
    *nextVcn = vcn;
    return 0;
}
