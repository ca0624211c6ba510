// The clusters a record's attributes own, as one run list.

#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/fs/ntfs/NtfsRunList.h"

#include <new>

// Builds the list on the first call and returns the cached one afterwards. The record keeps
// ownership, so callers must not delete it. Null stands for an empty list as well as for a record
// that isn't open.
NtfsRunList* NTFS_FRS::GetExtentList() {
    if (!(flags_ & kOpen))
        return nullptr;
    if (extentList_)
        return extentList_->First() != nullptr ? extentList_.get() : nullptr;
    extentList_.reset(new (std::nothrow) NtfsRunList);
    if (!extentList_)
        return nullptr;
    std::uint8_t* base = slots_[0].buffer.get();
    std::uint32_t walk = 0;
    for (std::uint8_t* record = FirstAttribute(base, &walk); record != nullptr;
         record = NextAttribute(base, record, &walk)) {
        if (ntfsGet32(record) == kNtfsEndMarker)
            break;
        // Later extents of an attribute come with its first one.
        if (record[8] != 1 || ntfsGet64(record + 16) != 0)
            continue;
        NTFS_ATTR* attribute = OpenAttrByRecord(record);
        if (attribute == nullptr)
            break;
        for (NTFS_RUN* run = attribute->Runs().First(); run != nullptr; run = run->next) {
            if (extentList_->Append(run->lcn, run->length) != 0)
                break;
        }
        CloseAttr(attribute);
    }
    return extentList_->First() != nullptr ? extentList_.get() : nullptr;
}
