// A record's file names: directory test, DOS name, copies of their values and edits.

#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
constexpr std::uint32_t NTFS_SEVERAL_SHORT_NAMES = 1554;
constexpr std::uint32_t kNtfsFileNameDirectory = 0x10000000u;
} // namespace

// Answers 1 when the record header and the file name value both mark a directory, and the header
// also has its FILE signature and in-use flag. The answer is set to 0 first, so it stays 0 on the
// later errors.
std::uint32_t NTFS_FRS::IsDirectory(std::uint32_t* answer) {
    if (answer == nullptr)
        return NTFS_BAD_ARGUMENT;
    *answer = 0;
    std::uint32_t r = 0;
    NTFS_ATTR* name =
        OpenAttr(kAttrEither, kNtfsFileName, kNtfsAnyName, nullptr, kNtfsAnyInstance, false, &r);
    if (name == nullptr) {
        DbgPrint("NTFS_FRS::IsDirectory failed. FRS #%lu jtRet == %d\n",
                 static_cast<unsigned long>(number_), static_cast<int>(r));
        return r != 0 ? r : NTFS_NOT_FOUND;
    }
    std::uint32_t length = 0;
    const std::uint8_t* value = name->GetValue(&length);
    std::uint32_t result = 0;
    if (value == nullptr)
        result = NTFS_MUST_BE_RESIDENT;
    else if (length < 66)
        result = NTFS_BAD_ATTRIBUTE_RECORD;
    else {
        const std::uint8_t* header = slots_[0].buffer.get();
        *answer = (ntfsGet16(header + 22) & kNtfsRecordDirectory) &&
                          (ntfsGet32(value + 56) & kNtfsFileNameDirectory) &&
                          std::memcmp(header, "FILE", 4) == 0 &&
                          (ntfsGet16(header + 22) & kNtfsRecordInUse)
                      ? 1
                      : 0;
    }
    // The attribute is closed on the error paths too, and a close error is reported when nothing
    // failed earlier.
    const std::uint32_t closed = CloseAttr(name);
    return result != 0 ? result : closed;
}

// Copies the DOS name the file has in the given parent; 0xFFFFFFFF accepts a name from whichever
// parent. If several match, the last one stays in the buffer. Without a match the buffer is left
// untouched.
std::uint32_t NTFS_FRS::GetShortName(std::uint32_t parent, std::uint32_t bytes, char16_t* buffer) {
    if (buffer == nullptr || bytes < sizeof(char16_t))
        return NTFS_BAD_ARGUMENT;
    if (!(flags_ & kOpen))
        return NTFS_NOT_OPEN;
    std::uint8_t* base = slots_[0].buffer.get();
    std::uint32_t found = 0;
    std::uint32_t walk = 0;
    for (std::uint8_t* record = FirstAttribute(base, &walk); record != nullptr;
         record = NextAttribute(base, record, &walk)) {
        const std::uint32_t type = ntfsGet32(record);
        if (type > kNtfsFileName)
            break;
        if (type != kNtfsFileName || record[8] != 0)
            continue;
        const std::uint32_t valueLength = ntfsGet32(record + 16);
        const std::uint32_t valueOffset = ntfsGet16(record + 20);
        const std::uint32_t recordLength = ntfsGet32(record + 4);
        // The offset is tested first so that the subtraction can't wrap below zero.
        if (valueLength < 66 || valueOffset > recordLength ||
            valueLength > recordLength - valueOffset)
            continue;
        const std::uint8_t* value = record + valueOffset;
        const std::uint32_t units = value[64];
        // Bit 0x2 of the name space is set for a DOS name (2) and for a name serving both Win32
        // and DOS (3), so both pass.
        if (66 + 2 * units > valueLength || !(value[65] & 0x2))
            continue;
        if (parent != 0xFFFFFFFFu && static_cast<std::uint32_t>(ntfsGet64(value)) != parent)
            continue;
        std::memset(buffer, 0, bytes);
        // A long name is cut to fit and the last unit is then zeroed. With 16 bytes, a 12-unit
        // name is copied as 8 units and keeps 7.
        const std::uint32_t copy = std::min<std::uint32_t>(2 * units, bytes);
        std::memcpy(buffer, value + 66, copy);
        buffer[bytes / sizeof(char16_t) - 1] = 0;
        ++found;
    }
    if (found == 0)
        return NTFS_NOT_FOUND;
    if (found > 1)
        DbgPrint("GetShortName: [Warning] More than one short name found. Last one returned. "
                 "jtRet == %d\n",
                 static_cast<int>(NTFS_SEVERAL_SHORT_NAMES));
    return 0;
}

// Passes each checked file name value to visit as a pointer into the record itself. The callback
// may change bytes in place but must leave the record's lengths alone, since the walk goes on from
// them. Names before a damaged one have been visited by the time the error returns.
std::uint32_t NTFS_FRS::VisitFileNames(
    const std::function<void(std::uint8_t* value, std::uint32_t length)>& visit) {
    std::uint8_t* base = slots_[0].buffer.get();
    if (!(flags_ & kOpen) || base == nullptr)
        return NTFS_NOT_OPEN;
    std::uint32_t r = 0;
    for (std::uint8_t* a = FirstAttribute(base, &r); r == 0 && a != nullptr;
         a = NextAttribute(base, a, &r)) {
        const std::uint32_t type = ntfsGet32(a);
        if (type == kNtfsEndMarker || type > kNtfsFileName)
            return 0;
        if (type != kNtfsFileName)
            continue;
        if (a[8] != 0)
            return NTFS_MUST_BE_RESIDENT;
        const std::uint32_t length = ntfsGet32(a + 16);
        const std::uint32_t offset = ntfsGet16(a + 20);
        // The name's unit count is read after the fixed 66 bytes are known to lie inside the
        // record. A count of 10 needs a value of at least 86 bytes.
        if (length < 66 || offset + length > ntfsGet32(a + 4) || 66u + 2u * a[offset + 64] > length)
            return NTFS_BAD_ATTRIBUTE_RECORD;
        visit(a + offset, length);
    }
    return r == NTFS_END_OF_WALK ? 0 : r;
}

// The values are copied, so they stay usable after the record changes. On an error the vector
// holds the names that came before it.
std::uint32_t NTFS_FRS::GetFileNameValues(std::vector<std::vector<std::uint8_t>>* names) {
    names->clear();
    return VisitFileNames([names](std::uint8_t* value, std::uint32_t length) {
        names->emplace_back(value, value + length);
    });
}

// Marks the record modified after an edit, so a record without file names stays unmarked. The
// callback isn't given the length and has to stay within the 66 fixed bytes and the name. Writing
// the record out is left to the caller.
std::uint32_t NTFS_FRS::EditFileNames(const std::function<void(std::uint8_t* value)>& edit) {
    return VisitFileNames([this, &edit](std::uint8_t* value, std::uint32_t) {
        edit(value);
        flags_ |= kModified;
    });
}
