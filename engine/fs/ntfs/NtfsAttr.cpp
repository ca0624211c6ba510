// NtfsAttr.cpp --- one open attribute: finding its extents, the run list, offsets, reads and
// writes, sizes, bitmaps and index blocks.
#include "engine/fs/ntfs/NtfsAttr.h"

#include "engine/fs/StateMap.h"
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/fs/ntfs/NtfsRecord.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// The name of an attribute record or list entry as UTF-16 units.
std::uint32_t NameOf(const std::uint8_t* bytes, std::uint32_t count, char16_t* out) {
    // `out` must hold `count` units and gets no terminator. Callers in this file pass 256-unit
    // arrays, enough because a record stores its name length in one byte, so at most 255.
    for (std::uint32_t i = 0; i < count; ++i)
        out[i] = static_cast<char16_t>(ntfsGet16(bytes + 2 * i));
    return count;
}

} // namespace

// A destructor has no way to report a failed save, so call Close() directly where its result
// matters.
NTFS_ATTR::~NTFS_ATTR() {
    if (flags_ & kOpen)
        Close();
}

std::uint32_t NTFS_ATTR::ClusterSize() const {
    return owner_ != nullptr && owner_->GetVolume() != nullptr
               ? owner_->GetVolume()->GetClusterSize()
               : 0;
}

std::uint32_t NTFS_ATTR::GetType() const {
    return record_ != nullptr ? ntfsGet32(record_) : 0;
}

// Offset 14 of a record holds its instance and byte 9 its name length. The two name wildcards
// return before the name is read, so `name` may be null for them. Otherwise the lengths must be
// equal before the names are compared.
bool NTFS_ATTR::Matches(std::uint32_t type, std::uint32_t nameLength, const char16_t* name,
                        std::uint32_t instance) const {
    if (!(flags_ & kOpen) || record_ == nullptr || ntfsGet32(record_) != type)
        return false;
    if (instance != kNtfsAnyInstance && ntfsGet16(record_ + 14) != instance)
        return false;
    const std::uint32_t count = record_[9];
    if (nameLength == kNtfsAnyName)
        return true;
    if (nameLength == kNtfsAnyNamed)
        return count != 0;
    if (count != nameLength)
        return false;
    char16_t here[256];
    NameOf(record_ + ntfsGet16(record_ + 10), count, here);
    return CompareNtfsNames(count, here, nameLength, name) == 0;
}

// The three cached pointers may lie in different buffers, so each is tested against this buffer's
// range before it moves. With `position` at buffer offset 0x100 and a delta of 16, a record at
// 0x138 goes to 0x148 while one at 0x98 stays.
void NTFS_ATTR::AdjustRecords(const std::uint8_t* bufferStart, const std::uint8_t* bufferEnd,
                              const std::uint8_t* position, std::int32_t delta) {
    for (std::uint8_t** p : {&record_, &secondRecord_, &currentExtent_}) {
        if (*p != nullptr && *p >= bufferStart && *p < bufferEnd && *p >= position)
            *p += delta;
    }
}

// Gives back the slots this attribute opened itself. Slot 0 is the owner's base record and is not
// closed here. The second slot can be a plain alias of the main one, so kSecondHeld, not the slot
// number, decides whether it has an open count to return.
void NTFS_ATTR::ReleaseSlots() {
    if (owner_ != nullptr) {
        if ((flags_ & kSecondHeld) && secondSlot_ >= 0)
            owner_->CloseFrsBuf(static_cast<std::uint32_t>(secondSlot_));
        if ((flags_ & kMainHeld) && mainSlot_ > 0)
            owner_->CloseFrsBuf(static_cast<std::uint32_t>(mainSlot_));
    }
    flags_ &= ~(kMainHeld | kSecondHeld);
    mainSlot_ = secondSlot_ = -1;
    record_ = secondRecord_ = currentExtent_ = nullptr;
}

// Finds or makes the attribute's first record, checks it against `mode`, loads the runs of a
// non-resident one and enters it in the owner's table. An object that is already open is closed
// first, and a failure of that Close() is returned before anything new is opened.
std::uint32_t NTFS_ATTR::Open(NTFS_FRS* owner, std::uint32_t mode, std::uint32_t type,
                              std::uint32_t nameLength, const char16_t* name,
                              std::uint32_t instance, bool create) {
    if (flags_ & kOpen) {
        if (std::uint32_t r = Close())
            return r;
    }
    if (owner == nullptr || (owner->GetFlags() & (NTFS_FRS::kOpen | NTFS_FRS::kValid)) !=
                                (NTFS_FRS::kOpen | NTFS_FRS::kValid))
        return NTFS_NOT_OPEN;
    owner_ = owner;
    std::uint8_t* base = owner->GetFrsBuf(0);
    std::uint32_t r = 0;
    if (create) {
        std::uint8_t* made = nullptr;
        // Creation takes the value of a resident attribute from the owner's pending value and
        // length, so these must be set before the call.
        r = (mode & kAttrNonResident)
                ? owner->AddNonResidentAttribute(base, type, nameLength, name, &made)
                : owner->AddResidentAttribute(type, nameLength, name, owner->GetPendingLength(),
                                              owner->GetPendingValue(), &made);
        if (r != 0)
            return r;
        owner->MarkModified();
        // The search below uses the new record's own instance, so it finds this record even when
        // another has the same type and name.
        instance = ntfsGet16(made + 14);
    }
    std::uint8_t* found = owner->FindAttributeRecord(base, type, nameLength, name, instance, true);
    if (found != nullptr) {
        record_ = currentExtent_ = found;
        mainSlot_ = 0;
        mainNumber_ = owner->GetNumber();
        flags_ = kOpen | (found[8] ? kNonResident : 0);
    } else {
        // An owner opened as an extension record has no list search of its own, so a miss in its
        // buffer is final.
        if (owner->GetFlags() & NTFS_FRS::kOwnExtension)
            return NTFS_NOT_FOUND;
        // VCN 0 asks for the first extent. LoadExtensionRecord() sets kMainHeld when it accepts a
        // record as that first extent.
        const std::uint8_t* entry = owner->FindListEntry(type, nameLength, name, instance, 0, &r);
        if (entry == nullptr)
            return r;
        flags_ = kOpen;
        r = LoadExtensionRecord(entry);
        if (r == 0 && !(flags_ & kMainHeld))
            r = NTFS_NOT_FOUND; // the first extent is not a later one
        if (r != 0) {
            ReleaseSlots();
            flags_ = 0;
            return r;
        }
        if (record_[8])
            flags_ |= kNonResident;
    }
    // kAttrEither skips this test. A mismatch only sets `r`, so it leaves through the shared
    // cleanup below, which also gives back an extension record that was opened.
    if (mode != kAttrEither) {
        if (!(flags_ & kNonResident) && (mode & kAttrNonResident))
            r = NTFS_MUST_BE_NONRESIDENT;
        else if ((flags_ & kNonResident) && !(mode & kAttrNonResident))
            r = NTFS_MUST_BE_RESIDENT;
    }
    NTFS_FILESYSTEM* volume = owner->GetVolume();
    bool isMftData = false;
    // The MFT's unnamed data attribute is registered with the volume before its runs load, because
    // LoadRuns() may call the volume's ReadFrs() for further extents. `isMftData` remembers the
    // registration so that a later failure can undo it.
    if (r == 0 && (flags_ & kNonResident) && !(owner->GetFlags() & NTFS_FRS::kOwnExtension)) {
        if (owner->GetNumber() == kNtfsMftFrs && type == kNtfsData && record_[9] == 0 &&
            volume->GetMftData() == nullptr) {
            volume->SetMftDataAttr(this);
            isMftData = true;
        }
        r = LoadRuns();
    }
    if (r == 0 && !(owner->GetFlags() & NTFS_FRS::kOwnExtension) && !owner->EnterAttr(this))
        r = NTFS_ATTR_TABLE_FULL;
    // ReleaseSlots() reads the held bits, so flags_ is cleared after it, not before.
    if (r != 0) {
        if (isMftData)
            volume->SetMftDataAttr(nullptr);
        FreeRunList();
        ReleaseSlots();
        flags_ = 0;
        return r;
    }
    signature_ = kSignature;
    refCount = 0;
    return 0;
}

// Brings the extent named by an attribute list entry into memory. A non-resident extent that
// starts past VCN 0 becomes the second record; one that starts at VCN 0, or a resident value,
// becomes the main record. currentExtent_ points to the extent found in both cases.
std::uint32_t NTFS_ATTR::LoadExtensionRecord(const std::uint8_t* entry) {
    // Offset 16 of the entry is a file reference: the low part is the record number, the top 16
    // bits the sequence number. For example, 0x0003000000000025 gives record 0x25 with sequence 3.
    const std::uint64_t reference = ntfsGet64(entry + 16);
    const std::uint32_t number = static_cast<std::uint32_t>(reference);
    // This extent shares a record with the first one, so the main slot is reused without another
    // open. kSecondHeld stays clear, or ReleaseSlots() would close the same slot twice.
    if ((flags_ & kMainHeld) && number == mainNumber_) {
        if (flags_ & kSecondHeld)
            owner_->CloseFrsBuf(static_cast<std::uint32_t>(secondSlot_));
        flags_ &= ~kSecondHeld;
        secondSlot_ = mainSlot_;
        secondNumber_ = mainNumber_;
        secondRecord_ = owner_->FindRecordForListEntry(owner_->GetFrsBuf(mainSlot_), entry);
        currentExtent_ = secondRecord_;
        return secondRecord_ != nullptr ? 0 : NTFS_NOT_FOUND;
    }
    // One later extent is held at a time: the previous one is given back before the next is
    // opened, so a long attribute list does not use up the owner's buffers.
    if (flags_ & kSecondHeld) {
        owner_->CloseFrsBuf(static_cast<std::uint32_t>(secondSlot_));
        flags_ &= ~kSecondHeld;
    }
    // The base record itself is never read again over its buffer.
    if (number == owner_->GetNumber())
        return NTFS_NOT_FOUND;
    std::uint32_t slot = 0;
    if (std::uint32_t r = owner_->OpenFrsBuf(number, &slot))
        return r;
    secondSlot_ = static_cast<std::int32_t>(slot);
    secondNumber_ = number;
    flags_ |= kSecondHeld;
    std::uint8_t* buffer = owner_->GetFrsBuf(slot);
    // A record another attribute already holds is current in memory and is not read again.
    std::uint32_t r = owner_->GetFrsBufOpenCount(slot) > 1
                          ? 0
                          : owner_->GetVolume()->ReadFrs(number, buffer, true);
    // Offset 16 of a record is its sequence number. A difference means the record was reused after
    // the list entry was written and belongs to something else.
    if (r == 0 && ntfsGet16(buffer + 16) != static_cast<std::uint16_t>(reference >> 48))
        r = NTFS_WRONG_SEQUENCE;
    if (r == 0)
        r = owner_->CheckRecord(buffer, true, false);
    std::uint8_t* found = nullptr;
    if (r == 0)
        found = owner_->FindRecordForListEntry(buffer, entry, &r);
    // A failed check returns the slot at once and clears the bit, so a later ReleaseSlots() does
    // not close it again. The main record, if held, is left alone.
    if (r != 0) {
        owner_->CloseFrsBuf(slot);
        flags_ &= ~kSecondHeld;
        secondSlot_ = -1;
        return r;
    }
    // Byte 8 of a record is its non-resident flag, and offset 8 of the entry is the extent's first
    // VCN.
    if (found[8] != 0 && ntfsGet64(entry + 8) != 0) {
        secondRecord_ = currentExtent_ = found;
        return 0;
    }
    record_ = currentExtent_ = found;
    // The open count moves from the second slot to the main one without a close and reopen, so the
    // buffer is still closed once.
    mainSlot_ = secondSlot_;
    mainNumber_ = secondNumber_;
    secondSlot_ = -1;
    flags_ = (flags_ | kMainHeld) & ~kSecondHeld;
    return 0;
}

// Teardown runs to the end even when saving fails, and the first error is the one returned. The
// runs are saved while the slots are still held, because their records live in those buffers.
std::uint32_t NTFS_ATTR::Close() {
    std::uint32_t result = 0;
    if ((flags_ & kRunsChanged) && owner_ != nullptr)
        result = SaveRuns();
    // A first extent held in an extension record (its sizes) leaves with this attribute.
    if (owner_ != nullptr && (flags_ & kMainHeld) && mainSlot_ > 0 &&
        owner_->IsFrsBufDirty(static_cast<std::uint32_t>(mainSlot_))) {
        const std::uint32_t r =
            owner_->GetVolume()->WriteFrs(mainNumber_, owner_->GetFrsBuf(mainSlot_));
        if (r == 0)
            owner_->SetFrsBufDirty(static_cast<std::uint32_t>(mainSlot_), 0);
        else if (result == 0)
            result = r;
    }
    FreeRunList();
    if (owner_ != nullptr) {
        owner_->LeaveAttr(this);
        // The volume must not keep a pointer to an attribute that is no longer open.
        if (owner_->GetVolume() != nullptr && owner_->GetVolume()->GetMftData() == this)
            owner_->GetVolume()->SetMftDataAttr(nullptr);
    }
    ReleaseSlots();
    flags_ = 0;
    signature_ = 0;
    return result;
}

// A non-resident record holds its allocated, data and initialized sizes at offsets 40, 48 and 56.
// A resident one has just the value length at offset 16, which all three getters return.
std::uint64_t NTFS_ATTR::GetDataSize() const {
    if (!(flags_ & kOpen))
        return ~std::uint64_t{0};
    return (flags_ & kNonResident) ? ntfsGet64(record_ + 48) : ntfsGet32(record_ + 16);
}

std::uint64_t NTFS_ATTR::GetAllocatedSize() const {
    if (!(flags_ & kOpen))
        return ~std::uint64_t{0};
    return (flags_ & kNonResident) ? ntfsGet64(record_ + 40) : ntfsGet32(record_ + 16);
}

std::uint64_t NTFS_ATTR::GetInitializedSize() const {
    if (!(flags_ & kOpen))
        return ~std::uint64_t{0};
    return (flags_ & kNonResident) ? ntfsGet64(record_ + 56) : ntfsGet32(record_ + 16);
}

// Slot 0 is the owner's own record and is flagged through the owner. A first extent in an
// extension record is flagged on its slot, which Close() tests before writing it.
void NTFS_ATTR::MarkModified() {
    if (owner_ == nullptr)
        return;
    if (mainSlot_ == 0)
        owner_->MarkModified();
    else if ((flags_ & kMainHeld) && mainSlot_ > 0)
        owner_->SetFrsBufDirty(static_cast<std::uint32_t>(mainSlot_), 1);
}

// The pointer goes straight into the record buffer, so it is stale once records move, as in
// ResizeResident(). When null is returned, `length` is not set.
std::uint8_t* NTFS_ATTR::GetValue(std::uint32_t* length) {
    if (!(flags_ & kOpen) || (flags_ & kNonResident))
        return nullptr;
    if (length != nullptr)
        *length = ntfsGet32(record_ + 16);
    return record_ + ntfsGet16(record_ + 20);
}

// Changes the size fields only: no clusters are allocated and no value bytes move. All ones for
// the allocated or initialized size means "derive it from dataSize".
std::uint32_t NTFS_ATTR::SetSizes(std::uint64_t dataSize, std::uint64_t allocatedSize,
                                  std::uint64_t initializedSize, bool forceAllocated,
                                  bool updateDirectoryEntries) {
    if (!(flags_ & kOpen))
        return NTFS_NOT_OPEN;
    NTFS_FILESYSTEM* volume = owner_->GetVolume();
    if (flags_ & kNonResident) {
        ntfsPut64(record_ + 48, dataSize);
        if (allocatedSize == ~std::uint64_t{0})
            allocatedSize = volume->RoundUpToCluster(dataSize);
        // Without `forceAllocated` this field can grow but not shrink. With 4096-byte clusters a
        // data size of 5000 derives 8192; if the record already says 12288, that value stays.
        if (forceAllocated || allocatedSize > ntfsGet64(record_ + 40))
            ntfsPut64(record_ + 40, allocatedSize);
        if (initializedSize == ~std::uint64_t{0})
            initializedSize = dataSize;
        ntfsPut64(record_ + 56, initializedSize);
    } else {
        ntfsPut32(record_ + 16, static_cast<std::uint32_t>(dataSize));
    }
    MarkModified();
    // File name attributes repeat the sizes of the unnamed data stream, so a change to another
    // attribute ends here.
    if (GetType() != kNtfsData || record_[9] != 0)
        return 0;
    std::uint8_t* base = owner_->GetFrsBuf(0);
    std::uint32_t r = 0;
    for (std::uint8_t* a = owner_->FirstAttribute(base, &r); r == 0;
         a = owner_->NextAttribute(base, a, &r)) {
        const std::uint32_t type = ntfsGet32(a);
        // Records are kept in ascending type order, so no file name can follow a higher type. This
        // break leaves `r` at 0, which counts as success below.
        if (type == kNtfsEndMarker || type > kNtfsFileName)
            break;
        // The length test also keeps the two 8-byte writes at value offsets 40 and 48 inside the
        // value.
        if (type != kNtfsFileName || a[8] != 0 || ntfsGet32(a + 16) < 66)
            continue;
        std::uint8_t* value = a + ntfsGet16(a + 20);
        ntfsPut64(value + 40, GetAllocatedSize());
        ntfsPut64(value + 48, GetDataSize());
        owner_->MarkModified();
        // A failed directory update ends the walk. The sizes already put in the records stay
        // changed.
        if (updateDirectoryEntries) {
            if (std::uint32_t u = owner_->UpdateDirectoryEntry(value, 0x300, 0xFFFFFFFFu))
                return u;
        }
    }
    return r == NTFS_END_OF_WALK ? 0 : r;
}

// Resizes the value in place by shifting the records behind it. `oldLength` must be the current
// length, since the shift is computed from it. Values take space in steps of 8 bytes: 10 to 20
// goes from 16 to 24 and moves the tail by 8, while 9 to 15 moves nothing.
std::uint32_t NTFS_ATTR::ResizeResident(std::uint32_t oldLength, std::uint32_t newLength,
                                        const void* value) {
    if (!(flags_ & kOpen) || (flags_ & kNonResident))
        return NTFS_MUST_BE_RESIDENT;
    std::uint8_t* buffer = owner_->GetFrsBuf(static_cast<std::uint32_t>(mainSlot_));
    const std::uint32_t frsSize = owner_->GetVolume()->GetBytesPerFrs();
    const std::uint32_t valueOffset = ntfsGet16(record_ + 20);
    const std::int32_t delta = static_cast<std::int32_t>(ntfsUp8(newLength)) -
                               static_cast<std::int32_t>(ntfsUp8(oldLength));
    if (delta != 0) {
        const std::uint32_t inUse = ntfsGet32(buffer + 24);
        // Offset 24 of the record buffer counts the bytes in use. This test comes before the first
        // change, so NTFS_NO_ROOM leaves the record as it was.
        if (delta > 0 && static_cast<std::uint32_t>(delta) > frsSize - inUse)
            return NTFS_NO_ROOM;
        // `end` is taken from the old record length, so it must be read before that length is
        // updated. It marks the first byte that moves, and AdjustPointers() needs the same place.
        std::uint8_t* end = record_ + ntfsGet32(record_ + 4);
        std::memmove(end + delta, end, buffer + inUse - end);
        // The bytes freed by a shrink are zeroed, so no old record data is left behind the new
        // end.
        if (delta < 0)
            std::memset(buffer + inUse + delta, 0, static_cast<std::uint32_t>(-delta));
        ntfsPut32(record_ + 4, ntfsGet32(record_ + 4) + delta);
        ntfsPut32(buffer + 24, inUse + delta);
        // Records behind this one moved with the rest of the buffer.
        owner_->AdjustPointers(buffer, end, delta);
    }
    // A null `value` keeps the bytes already there and changes just the length.
    if (value != nullptr && newLength != 0)
        std::memcpy(record_ + valueOffset, value, newLength);
    ntfsPut32(record_ + 16, newLength);
    owner_->SetFrsBufDirty(static_cast<std::uint32_t>(mainSlot_), 1);
    owner_->MarkModified();
    return 0;
}

// Walks the run list, resuming at the run found last time when `vcn` is not below its start, which
// keeps sequential access cheap. With runs of 10, 5 and 20 clusters, VCN 12 lies in the second
// run: 2 clusters in, with 3 left. The cursor points to a list node, so it must be reset when
// nodes are removed or changed before it.
std::uint32_t NTFS_ATTR::LookupVcn(std::uint32_t vcn, std::uint32_t* lcn, std::uint32_t* left,
                                   std::uint32_t* runLcn, std::uint32_t* runLength,
                                   NTFS_RUN** run) {
    NTFS_RUN* at = runs_.First();
    std::uint64_t atVcn = 0;
    if (cursor_ != nullptr && vcn >= cursorVcn_) {
        at = cursor_;
        atVcn = cursorVcn_;
    }
    // The sum is 64 bits wide, so a run that ends near the top of the 32-bit VCN range does not
    // wrap.
    while (at != nullptr && atVcn + at->length <= vcn) {
        atVcn += at->length;
        at = at->next;
    }
    if (at == nullptr)
        return NTFS_END_OF_WALK;
    cursor_ = at;
    cursorVcn_ = static_cast<std::uint32_t>(atVcn);
    const std::uint32_t into = vcn - cursorVcn_;
    // A run without clusters has a marker as its LCN. Adding the distance to it would turn it into
    // a different value, so it is returned unchanged.
    if (lcn != nullptr)
        *lcn = at->HasClusters() ? at->lcn + into : at->lcn;
    if (left != nullptr)
        *left = at->length - into;
    if (runLcn != nullptr)
        *runLcn = at->lcn;
    if (runLength != nullptr)
        *runLength = at->length;
    if (run != nullptr)
        *run = at;
    return 0;
}

// For a non-resident attribute this gives a volume cluster. For a resident one it gives LCN 0, no
// clusters left, and the byte's position within the file record buffer.
std::uint32_t NTFS_ATTR::MapOffset(std::uint64_t offset, std::int64_t* lcn,
                                   std::uint32_t* inCluster, std::uint32_t* left) {
    if (!(flags_ & kOpen))
        return NTFS_NOT_OPEN;
    if (!IsBaseRecord(owner_->GetFrsBuf(0)))
        return NTFS_EXTENSION_RECORD;
    if (flags_ & kNonResident) {
        // An offset equal to the data size passes this test; it then maps if a run covers it and
        // otherwise ends with NTFS_END_OF_WALK.
        if (offset > GetDataSize())
            return NTFS_OFFSET_PAST_DATA;
        const std::uint32_t cluster = ClusterSize();
        const std::uint64_t vcn = offset / cluster;
        if (vcn > 0xFFFFFFFFull)
            return NTFS_END_OF_WALK;
        std::uint32_t at = 0, remaining = 0;
        if (std::uint32_t r = LookupVcn(static_cast<std::uint32_t>(vcn), &at, &remaining))
            return r;
        // Marker LCNs compare at or above kNtfsSparseLcn. Here `inCluster` and `left` are not set,
        // so the caller must test the result first.
        if (at >= kNtfsSparseLcn) {
            *lcn = -1;
            return NTFS_NO_CLUSTERS;
        }
        *lcn = at;
        *inCluster = static_cast<std::uint32_t>(offset % cluster);
        *left = remaining;
        return 0;
    }
    const std::uint8_t* buffer = owner_->GetFrsBuf(static_cast<std::uint32_t>(mainSlot_));
    const std::uint32_t position =
        static_cast<std::uint32_t>(record_ - buffer) + ntfsGet16(record_ + 20);
    const std::uint32_t length = ntfsGet32(record_ + 16);
    if (std::uint64_t{position} + length > owner_->GetVolume()->GetBytesPerFrs())
        return NTFS_VALUE_OUTSIDE;
    if (offset > length)
        return NTFS_OFFSET_PAST_DATA;
    *lcn = 0;
    *left = 0;
    *inCluster = position + static_cast<std::uint32_t>(offset);
    return 0;
}

// Copies stream bytes, one run at a time. A resident value must hold the whole range, or nothing
// is copied. After an error in the middle of a non-resident read the buffer may be partly filled.
std::uint32_t NTFS_ATTR::Read(std::uint64_t offset, void* buffer, std::uint32_t count) {
    if (!(flags_ & kOpen))
        return NTFS_NOT_OPEN;
    auto* out = static_cast<std::uint8_t*>(buffer);
    if (!(flags_ & kNonResident)) {
        const std::uint32_t length = ntfsGet32(record_ + 16);
        if (offset + count > length)
            return NTFS_READ_PAST_VALUE;
        std::memcpy(out, record_ + ntfsGet16(record_ + 20) + offset, count);
        return 0;
    }
    // Pending run changes are written back before any stream bytes are read, and a failed save
    // ends the call with the buffer untouched.
    if (flags_ & kRunsChanged) {
        if (std::uint32_t r = SaveRuns())
            return r;
    }
    // Bytes at or past the initialized size were never written: they read as zeros.
    const std::uint64_t initialized = std::min(GetInitializedSize(), GetDataSize());
    // Clears the uninitialized tail first and leaves the rest to the loop. With 1000 bytes
    // initialized out of 4000, reading 300 at 900 zeroes 200 bytes from out + 100 and leaves a
    // count of 100. An offset past the initialized size leaves a count of 0, so no cluster is
    // read.
    if (offset + count > initialized) {
        const std::uint64_t from = std::max(offset, initialized);
        if (offset > GetDataSize())
            return NTFS_OFFSET_PAST_DATA;
        std::memset(out + (from - offset), 0, static_cast<std::size_t>(offset + count - from));
        count = static_cast<std::uint32_t>(from - offset);
    }
    NTFS_FILESYSTEM* volume = owner_->GetVolume();
    const std::uint32_t cluster = ClusterSize();
    while (count != 0) {
        std::int64_t lcn = 0;
        std::uint32_t inCluster = 0, left = 0;
        if (std::uint32_t r = MapOffset(offset, &lcn, &inCluster, &left))
            return r;
        std::uint32_t done = 0;
        // A start inside a cluster or a remainder below one cluster goes through the cache; whole
        // clusters are read directly. With 4096-byte clusters, 9000 bytes at offset 4000 become 96
        // cached, 8192 direct if the run is long enough, and 712 cached.
        if (inCluster != 0 || left == 0 || count < cluster) {
            std::uint8_t* data = nullptr;
            std::uint32_t slot = 0;
            if (std::uint32_t r = volume->GetCluster(static_cast<std::uint32_t>(lcn), &data, &slot))
                return r;
            done = std::min(cluster - inCluster, count);
            std::memcpy(out, data + inCluster, done);
        } else {
            const std::uint32_t clusters = std::min(count / cluster, left);
            const std::uint32_t spc = cluster / 512;
            const std::uint64_t sector = static_cast<std::uint64_t>(lcn) * spc;
            // ReadSectors() is given a 32-bit sector number, so the end is checked in 64 bits
            // before the cast could cut it off.
            if (sector + std::uint64_t{clusters} * spc > 0xFFFFFFFFull)
                return NTFS_RUN_PAST_VOLUME;
            if (std::uint32_t r =
                    volume->ReadSectors(out, static_cast<std::uint32_t>(sector), clusters * spc))
                return r;
            done = clusters * cluster;
        }
        offset += done;
        out += done;
        count -= done;
    }
    return 0;
}

// Overwrites existing bytes in the same pieces as Read(). It does not undo finished pieces, so an
// error in the middle leaves the earlier ones written.
std::uint32_t NTFS_ATTR::Write(std::uint64_t offset, const void* data, std::uint32_t count) {
    if (!(flags_ & kOpen))
        return NTFS_NOT_OPEN;
    const auto* in = static_cast<const std::uint8_t*>(data);
    if (!(flags_ & kNonResident)) {
        const std::uint32_t length = ntfsGet32(record_ + 16);
        // A resident value is replaced as a whole; a different length has to go through
        // ResizeResident().
        if (offset != 0 || count != length)
            return NTFS_BAD_ARGUMENT;
        std::memcpy(record_ + ntfsGet16(record_ + 20), in, count);
        owner_->SetFrsBufDirty(static_cast<std::uint32_t>(mainSlot_), 1);
        owner_->MarkModified();
        return 0;
    }
    if (flags_ & kRunsChanged) {
        if (std::uint32_t r = SaveRuns())
            return r;
    }
    NTFS_FILESYSTEM* volume = owner_->GetVolume();
    const std::uint32_t cluster = ClusterSize();
    while (count != 0) {
        std::int64_t lcn = 0;
        std::uint32_t inCluster = 0, left = 0;
        if (std::uint32_t r = MapOffset(offset, &lcn, &inCluster, &left))
            return r;
        std::uint32_t done = 0;
        // GetCluster() supplies the whole cluster, so the bytes around the changed part keep their
        // content when StoreCluster() puts it back.
        if (inCluster != 0 || left == 0 || count < cluster) {
            std::uint8_t* buffer = nullptr;
            std::uint32_t slot = 0;
            if (std::uint32_t r =
                    volume->GetCluster(static_cast<std::uint32_t>(lcn), &buffer, &slot))
                return r;
            done = std::min(cluster - inCluster, count);
            std::memcpy(buffer + inCluster, in, done);
            if (std::uint32_t r = volume->StoreCluster(slot))
                return r;
        } else {
            const std::uint32_t clusters = std::min(count / cluster, left);
            const std::uint32_t spc = cluster / 512;
            const std::uint64_t sector = static_cast<std::uint64_t>(lcn) * spc;
            if (sector + std::uint64_t{clusters} * spc > 0xFFFFFFFFull)
                return NTFS_RUN_PAST_VOLUME;
            // A cached copy of these clusters would be stale after this write.
            volume->DropCluster(static_cast<std::uint32_t>(lcn), clusters);
            if (std::uint32_t r =
                    volume->WriteSectors(in, static_cast<std::uint32_t>(sector), clusters * spc))
                return r;
            done = clusters * cluster;
        }
        offset += done;
        in += done;
        count -= done;
    }
    return 0;
}

// Rounds up to whole bytes, so 13 bits need 2. The sum is done in 64 bits because adding 7 to a
// count near the 32-bit limit would wrap. Zero bits succeed without touching the map.
std::uint32_t NTFS_ATTR::LoadBitmap(STATE_MAP* map, std::uint32_t bits) {
    if (map == nullptr)
        return NTFS_BAD_ARGUMENT;
    const std::uint32_t bytes = static_cast<std::uint32_t>((std::uint64_t{bits} + 7) / 8);
    if (bytes == 0)
        return 0;
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[bytes]);
    if (!buffer)
        return NTFS_NO_MEMORY;
    buffer[bytes - 1] = 0;
    if (std::uint32_t r = Read(0, buffer.get(), bytes))
        return r;
    return map->StoreBits(buffer.get(), bytes);
}

std::uint32_t NTFS_ATTR::StoreBitmap(STATE_MAP* map, std::uint32_t bits) {
    if (map == nullptr)
        return NTFS_BAD_ARGUMENT;
    const std::uint32_t bytes = static_cast<std::uint32_t>((std::uint64_t{bits} + 7) / 8);
    std::vector<std::uint8_t> buffer(bytes);
    if (std::uint32_t r = map->GetBits(buffer.data(), bytes))
        return r;
    if (flags_ & kNonResident)
        return Write(0, buffer.data(), bytes);
    // The resident value keeps its length, so no records move. The buffer is widened with zeros to
    // at least that length because ResizeResident() copies `length` bytes from it, which may be
    // more than the map supplied.
    const std::uint32_t length = ntfsGet32(record_ + 16);
    buffer.resize(std::max(bytes, length));
    return ResizeResident(length, length, buffer.data());
}

// NTFS counts index block VCNs in clusters while a cluster is no larger than 4096 bytes, and in
// 512-byte units beyond that. VCN 4 with 1024-byte clusters and VCN 8 with 8192-byte clusters both
// give offset 4096.
std::uint64_t NTFS_ATTR::IndexBlockOffset(std::uint32_t vcn) const {
    const std::uint32_t cluster = ClusterSize();
    return std::uint64_t{vcn} * (cluster <= 4096 ? cluster : 512);
}

std::uint32_t NTFS_ATTR::ReadIndexBlock(std::uint64_t offset, std::uint32_t size,
                                        std::uint8_t* buffer) {
    if (!(flags_ & kOpen))
        return NTFS_NOT_OPEN;
    if (size < 512 || size % 512 != 0)
        return NTFS_BAD_UPDATE_SEQUENCE;
    if (std::uint32_t r = Read(offset, buffer, size))
        return r;
    // Fix-ups replace the last two bytes of each 512-byte stride, so the signature can be tested
    // before they are applied.
    if (std::memcmp(buffer, "INDX", 4) != 0)
        return NTFS_NOT_INDEX_BLOCK;
    return ntfsCheckedApplyFixups(buffer, size, 40, true);
}

std::uint32_t NTFS_ATTR::WriteIndexBlock(std::uint64_t offset, std::uint32_t size,
                                         std::uint8_t* buffer) {
    if (!(flags_ & kOpen))
        return NTFS_NOT_OPEN;
    if (std::memcmp(buffer, "INDX", 4) != 0)
        return NTFS_NOT_INDEX_BLOCK;
    // The update sequence array starts at offset 40 and holds one entry per stride plus the
    // sequence number itself: 9 for a 4096-byte block.
    if (size < 512 || size % 512 != 0 || ntfsGet16(buffer + 4) != 40 ||
        ntfsGet16(buffer + 6) != size / 512 + 1)
        return NTFS_BAD_UPDATE_SEQUENCE;
    // The buffer is put into its on-disk form just for the write. The result is kept in `r` so
    // that the fix-ups are applied again even when the write failed.
    ntfsCheckedRemoveFixups(buffer, size);
    const std::uint32_t r = Write(offset, buffer, size);
    ApplyFixups(buffer, buffer + 40, size / 512);
    return r;
}

// Builds the run list from the mapping pairs of the first extent and then of those the attribute
// list names. The list must be empty on entry, since runs are appended.
std::uint32_t NTFS_ATTR::LoadRuns() {
    if (runs_.First() != nullptr)
        return NTFS_RUNS_LOADED;
    if (!(flags_ & kOpen))
        return NTFS_NOT_OPEN;
    if (!(flags_ & kNonResident))
        return NTFS_MUST_BE_NONRESIDENT;
    NTFS_FILESYSTEM* volume = owner_->GetVolume();
    const std::uint32_t type = GetType();
    // The name is copied out once, as each further list search needs it in UTF-16 form.
    char16_t name[256];
    const std::uint32_t nameLength = NameOf(record_ + ntfsGet16(record_ + 10), record_[9], name);
    const bool hasList = (owner_->GetFlags() & NTFS_FRS::kListLoaded) != 0;
    currentExtent_ = record_;
    std::uint64_t nextVcn = 0;
    std::vector<NTFS_PAIR> pairs;
    std::uint32_t r = 0;
    // Every extent must continue exactly where the last one ended, so the VCN grows with each
    // one and the walk ends within the 32-bit VCN range.
    for (;;) {
        pairs.clear();
        std::uint64_t after = 0;
        r = ntfsDecodePairs(currentExtent_, 0, std::uint64_t{volume->GetClusterCount()}, nextVcn,
                            &pairs, &after);
        if (r != 0)
            break;
        for (const NTFS_PAIR& pair : pairs) {
            if ((r = runs_.Append(pair.lcn, pair.length)) != 0)
                break;
        }
        // Offset 24 is the extent's last VCN. An empty stream stores -1 there, so a negative value
        // means no further extent follows.
        if (r != 0 || static_cast<std::int64_t>(ntfsGet64(currentExtent_ + 24)) < 0)
            break;
        nextVcn = after;
        if (!hasList)
            break;
        std::uint32_t found = 0;
        const std::uint8_t* entry =
            owner_->FindListEntry(type, nameLength, name, kNtfsAnyInstance, nextVcn, &found);
        // Finding no entry for the next VCN is the normal end of the list; other codes are real
        // errors and are passed on.
        if (entry == nullptr) {
            if (found != NTFS_NOT_FOUND)
                r = found;
            break;
        }
        // An entry that starts elsewhere does not continue the runs read so far, so the walk ends
        // without an error.
        if (ntfsGet64(entry + 8) != nextVcn)
            break;
        // LoadExtensionRecord() refuses the base record's number unless that record is already
        // held as the main one, so an extent stored there is looked up in slot 0.
        if (static_cast<std::uint32_t>(ntfsGet64(entry + 16)) == owner_->GetNumber()) {
            currentExtent_ = owner_->FindRecordForListEntry(owner_->GetFrsBuf(0), entry, &r);
            if (currentExtent_ == nullptr)
                break;
        } else {
            r = LoadExtensionRecord(entry);
            if (r == NTFS_NOT_FOUND && !(flags_ & kMainHeld))
                r = NTFS_EXTENT_MISSING;
            if (r != 0)
                break;
        }
        if (currentExtent_[8] == 0) {
            r = NTFS_BAD_PAIRS;
            break;
        }
    }
    // A partial list is discarded, so a lookup cannot take it for the whole stream. Extension
    // buffers stay held until ReleaseSlots().
    if (r != 0) {
        FreeRunList();
        currentExtent_ = record_;
    }
    return r;
}

// The cursor points into the list and has to be cleared with it.
void NTFS_ATTR::FreeRunList() {
    runs_.Clear();
    cursor_ = nullptr;
    cursorVcn_ = 0;
}

// The changed mark is set after the list is emptied and before SaveRuns(), so the stored mapping
// pairs are replaced by the empty list. If the save fails, the list in memory is already empty.
std::uint32_t NTFS_ATTR::DropRuns() {
    FreeRunList();
    flags_ |= kRunsChanged;
    return SaveRuns();
}
