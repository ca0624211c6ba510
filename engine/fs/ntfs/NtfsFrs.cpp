// NtfsFrs.cpp --- one open file record: buffer pool, open and close, checks and walks, the
// attribute table.
#include "engine/fs/ntfs/NtfsFrs.h"

#include "engine/fs/StateMap.h"
#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/fs/ntfs/NtfsRecord.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// Keeps one file record open, together with the extension records and attributes used with it.
// Open reads or builds the base record in slot 0 of a small buffer pool, checks it and loads its
// attribute list; attributes are then shared through a reference-counted table. Records are
// inserted, resized and removed inside the buffers by moving the bytes behind them, after which
// AdjustPointers must correct the pointers held by the walks, the list and the open attributes.
// Changes stay in memory until Flush or Close writes the buffers, though deleting from an
// extension record writes that record at once. The list is either part of the base record or, when
// kListOwned is set, a heap copy of a non-resident value.
NTFS_FRS::NTFS_FRS() = default;

NTFS_FRS::~NTFS_FRS() {
    // A failed Open has already closed itself and cleared both members. The result of this Close
    // is lost, so a caller that must know about write errors calls Close first.
    if (signature_ != 0 || flags_ != 0)
        Close();
}

std::uint32_t NTFS_FRS::FrsSize() const {
    // Without a volume the size is 0, which makes the range tests built on it fail instead of
    // reading a buffer.
    return volume_ != nullptr ? volume_->GetBytesPerFrs() : 0;
}

std::uint32_t NTFS_FRS::OpenFrsBuf(std::uint32_t number, std::uint32_t* slot) {
    // A record that is already open is shared, so its users see each other's changes. Two buffers
    // for one record number would overwrite each other at the flush.
    for (std::uint32_t i = 0; i < kBuffers; ++i) {
        if (slots_[i].openCount != 0 && slots_[i].number == number) {
            ++slots_[i].openCount;
            *slot = i;
            return 0;
        }
    }
    for (std::uint32_t i = 0; i < kBuffers; ++i) {
        if (slots_[i].openCount == 0) {
            // The new buffer is zeroed and not read from disk; filling it is up to the caller.
            slots_[i].buffer.reset(new (std::nothrow) std::uint8_t[FrsSize()]());
            if (!slots_[i].buffer)
                return NTFS_NO_MEMORY;
            slots_[i].number = number;
            slots_[i].openCount = 1;
            slots_[i].dirty = 0;
            *slot = i;
            return 0;
        }
    }
    DbgPrint("NTFS_FRS::OpenFrsBuf error out of buffers.\n");
    // The pool is fixed in size, so running out is an ordinary answer the caller has to handle.
    return NTFS_END_OF_WALK;
}

std::uint32_t NTFS_FRS::CloseFrsBuf(std::uint32_t slot) {
    if (slot >= kBuffers) {
        DbgPrint("NTFS_FRS::CloseFrsBuf error - invalid handle.\n");
        return NTFS_BAD_HANDLE;
    }
    if (slots_[slot].openCount == 0) {
        DbgPrint("NTFS_FRS::CloseFrsBuf error - buffer not open.\n");
        return NTFS_BAD_ARGUMENT;
    }
    // The last close frees the buffer without writing it, dirty or not; changes have to be written
    // before this point. Pointers into the buffer end with it.
    if (--slots_[slot].openCount == 0) {
        slots_[slot].buffer.reset();
        slots_[slot].number = 0;
        slots_[slot].dirty = 0;
    }
    return 0;
}

std::uint32_t NTFS_FRS::SetFrsBufDirty(std::uint32_t slot, std::uint32_t value) {
    if (slot >= kBuffers)
        return NTFS_BAD_ARGUMENT;
    if (slots_[slot].openCount == 0) {
        DbgPrint("NTFS_FRS::SetFrsBufDirty error - buffer not open.\n");
        return NTFS_BAD_ARGUMENT;
    }
    // The mark is just stored here; Flush writes open slots whatever its value is.
    slots_[slot].dirty = value;
    return 0;
}

// The pointer stays good as long as the slot is open; the count is not raised for the caller.
std::uint8_t* NTFS_FRS::GetFrsBuf(std::uint32_t slot) {
    if (slot >= kBuffers)
        return nullptr;
    if (slots_[slot].openCount == 0) {
        DbgPrint("NTFS_FRS::GetFrsBuf error - buffer not open.\n");
        return nullptr;
    }
    return slots_[slot].buffer.get();
}

std::uint32_t NTFS_FRS::GetFrsBufNumber(std::uint32_t slot) const {
    // An unknown slot answers 0, which is also the number of a real record, so the result does not
    // tell whether the slot is valid.
    return slot < kBuffers ? slots_[slot].number : 0;
}

std::uint32_t NTFS_FRS::GetFrsBufOpenCount(std::uint32_t slot) const {
    return slot < kBuffers ? slots_[slot].openCount : 0;
}

// Finds the slot whose buffer holds the given address, which may point anywhere inside the record.
// kBuffers means the address lies in none of them, and callers must test for it before indexing.
std::uint32_t NTFS_FRS::SlotOf(const std::uint8_t* buffer) const {
    for (std::uint32_t i = 0; i < kBuffers; ++i) {
        const std::uint8_t* b = slots_[i].buffer.get();
        if (b != nullptr && buffer >= b && buffer < b + FrsSize())
            return i;
    }
    return kBuffers;
}

std::uint32_t NTFS_FRS::Open(NTFS_FILESYSTEM* volume, std::uint32_t number, std::uint32_t mode) {
    // Opening again first closes the old record. If that fails, the error is returned and the new
    // record is not opened.
    if (flags_ & kOpen) {
        if (std::uint32_t r = Close())
            return r;
    }
    if (volume == nullptr || volume->GetBytesPerFrs() == 0)
        return NTFS_NOT_OPEN;
    volume_ = volume;
    std::uint32_t slot = 0;
    if (std::uint32_t r = OpenFrsBuf(number, &slot))
        return r;
    // The base record is expected in slot 0: list handling, attribute insertion and CheckRecord
    // all take it from there.
    std::uint8_t* buffer = slots_[0].buffer.get();
    number_ = number;
    std::uint32_t r = 0;
    // The low four bits choose how the record is obtained; further bits such as kFrsOpenExtension
    // are options tested on their own.
    switch (mode & 0xF) {
    case kFrsOpenBlank:
        flags_ = kOpen;
        volume_->InitFrsHeader(buffer, 0, number);
        break;
    case kFrsOpenFormat:
        flags_ = kOpen | kValid;
        r = FormatSystemRecord(number);
        break;
    case kFrsOpenRead:
    case kFrsOpenReadInUse:
        r = volume_->ReadFrs(number, buffer, (mode & 0xF) == kFrsOpenReadInUse);
        if (r == 0) {
            // kValid needs both the "FILE" signature and the in-use bit of the flags word at 22.
            // In plain read mode a record without them still opens, but with kOpen alone, so it
            // skips the check below and cannot take new attributes.
            if (std::memcmp(buffer, "FILE", 4) == 0 && (ntfsGet16(buffer + 22) & kNtfsRecordInUse))
                flags_ = kOpen | kValid | kRead;
            else if ((mode & 0xF) == kFrsOpenReadInUse)
                r = NTFS_NOT_FILE_RECORD;
            else
                flags_ = kOpen;
        }
        break;
    default:
        r = NTFS_BAD_OPEN_MODE;
        break;
    }
    if (r == 0 && (flags_ & kValid)) {
        // The flags must be set before this call, because CheckRecord refuses a record that is not
        // open. It also loads the attribute list.
        r = CheckRecord(buffer, false, true);
        // An extension record belongs to some base record and is refused unless the caller asked
        // for one. kOwnExtension then also relaxes the table test in CloseAttr.
        if (r == 0 && !IsBaseRecord(buffer)) {
            if (mode & kFrsOpenExtension)
                flags_ |= kOwnExtension;
            else
                r = NTFS_EXTENSION_RECORD;
        }
    }
    // Entered in the volume's table last, once the record has passed its checks.
    if (r == 0 && !volume_->EnterFrs(this))
        r = NTFS_FRS_TABLE_FULL;
    if (r != 0) {
        flags_ |= kOpen;
        // Without this, Close would flush and write a record whose opening failed.
        flags_ &= ~kModified;
        Close();
        return r;
    }
    signature_ = kSignature;
    refCount = 0;
    return 0;
}

// Tears everything down even when a step fails, and returns the first error. Attributes still in
// the table are deleted whatever their reference count, so pointers that callers hold to them
// become invalid.
std::uint32_t NTFS_FRS::Close() {
    std::uint32_t result = 0;
    // The flush has to come first, since it saves the runs of the attributes that are deleted
    // next.
    if ((flags_ & kModified) && (flags_ & kOpen))
        result = Flush();
    for (NTFS_ATTR*& attribute : attrs_) {
        // A local copy is needed because LeaveAttr may clear the table entry while the attribute
        // closes.
        NTFS_ATTR* a = attribute;
        if (a == nullptr)
            continue;
        const std::uint32_t r = a->Close();
        if (result == 0)
            result = r;
        delete a;
    }
    for (NTFS_ATTR*& attribute : attrs_)
        attribute = nullptr;
    for (Slot& slot : slots_) {
        slot.buffer.reset();
        slot.openCount = 0;
        slot.number = 0;
        slot.dirty = 0;
    }
    if (volume_ != nullptr)
        volume_->LeaveFrs(this);
    // This drops the heap copy and the pointers into the buffers freed above.
    ForgetAttributeList();
    walkBuffer_ = walkRecord_ = nullptr;
    listCursor_ = nullptr;
    flags_ = 0;
    signature_ = 0;
    extentList_.reset();
    return result;
}

std::uint32_t NTFS_FRS::Flush() {
    if (!(flags_ & kOpen))
        return NTFS_NOT_OPEN;
    // Runs are saved before the buffers are written, because the mapping pairs they produce belong
    // in those buffers.
    for (NTFS_ATTR* attribute : attrs_) {
        if (attribute != nullptr) {
            if (std::uint32_t r = attribute->SaveRuns())
                return r;
        }
    }
    // The open slots are written in turn whether or not they are marked dirty. If one fails,
    // kModified stays set and a later Flush or Close tries again.
    for (Slot& slot : slots_) {
        if (slot.openCount == 0)
            continue;
        if (std::uint32_t r = volume_->WriteFrs(slot.number, slot.buffer.get()))
            return r;
        slot.dirty = 0;
    }
    flags_ &= ~kModified;
    return 0;
}

// Collects the record number and current update sequence number of the open buffers, in the form
// FlushWithSequences takes back. Closed slots are left out.
NTFS_FRS::Sequences NTFS_FRS::GetUpdateSequences() {
    Sequences out;
    for (const Slot& slot : slots_) {
        const std::uint8_t* buffer = slot.buffer.get();
        // The word at 4 is the offset of the fix-up array; its two-byte number must lie inside the
        // record before it is read.
        if (slot.openCount != 0 && buffer != nullptr && ntfsGet16(buffer + 4) + 2u <= FrsSize())
            out.emplace_back(slot.number, ntfsGet16(buffer + ntfsGet16(buffer + 4)));
    }
    return out;
}

// Flushes so that the records named in `sequences` end up with the given numbers. For 5 the buffer
// gets 4 and the write makes it 5; for 0 it gets 0xFFFF, which wraps to 0. Records that are not
// named step on from their own number.
std::uint32_t NTFS_FRS::FlushWithSequences(const Sequences& sequences) {
    if (!(flags_ & kOpen))
        return NTFS_NOT_OPEN;
    for (Slot& slot : slots_) {
        std::uint8_t* buffer = slot.buffer.get();
        if (slot.openCount == 0 || buffer == nullptr || ntfsGet16(buffer + 4) + 2u > FrsSize())
            continue;
        for (const auto& [number, usn] : sequences) {
            // The write steps the number once.
            if (number == slot.number)
                ntfsPut16(buffer + ntfsGet16(buffer + 4), static_cast<std::uint16_t>(usn - 1));
        }
    }
    return Flush();
}

std::uint32_t NTFS_FRS::CheckRecord(std::uint8_t* buffer, bool isExtension, bool loadList) {
    if (!(flags_ & kOpen) || buffer == nullptr)
        return NTFS_NOT_OPEN;
    // An old list record may belong to earlier contents of the buffer, so it is dropped before the
    // new bytes are checked.
    if (loadList && !isExtension)
        listRecord_ = nullptr;
    std::uint8_t* base = slots_[0].buffer.get();
    std::uint32_t listOffset = 0;
    // The record number and the sequence number at 16 of the base record go along with the bytes;
    // `listOffset` stays 0 when no list record is found.
    if (std::uint32_t r =
            ntfsCheckRecordBytes(buffer, FrsSize(), isExtension, number_,
                                 base != nullptr ? ntfsGet16(base + 16) : 0, &listOffset))
        return r;
    if (listOffset != 0 && loadList && !isExtension) {
        // This clears listRecord_ too, so it has to run before the new pointer is set.
        ForgetAttributeList();
        listRecord_ = buffer + listOffset;
        if (std::uint32_t r = LoadAttributeList()) {
            listRecord_ = nullptr;
            return r;
        }
        // Set after the load has succeeded. Until then FindListEntry answers NTFS_NOT_FOUND, so
        // the attribute opened for loading the list cannot be looked up in the unfinished list.
        flags_ |= kListLoaded;
    }
    return 0;
}

std::uint8_t* NTFS_FRS::FirstAttribute(std::uint8_t* buffer, std::uint32_t* result) {
    std::uint32_t offset = 0;
    // Offsets are turned into pointers here. On any error the pointer is null, and the code goes
    // to `result` if the caller passed one.
    std::uint32_t r =
        buffer != nullptr ? ntfsFirstAttribute(buffer, FrsSize(), &offset) : NTFS_BAD_ARGUMENT;
    if (result != nullptr)
        *result = r;
    return r == 0 ? buffer + offset : nullptr;
}

std::uint8_t* NTFS_FRS::NextAttribute(std::uint8_t* buffer, std::uint8_t* record,
                                      std::uint32_t* result) {
    std::uint32_t next = 0;
    std::uint32_t r = NTFS_BAD_ARGUMENT;
    // The record must lie inside this buffer, or the difference of the two pointers would be no
    // usable offset.
    if (buffer != nullptr && record >= buffer && record < buffer + FrsSize())
        r = ntfsNextAttribute(buffer, FrsSize(), static_cast<std::uint32_t>(record - buffer),
                              &next);
    if (result != nullptr)
        *result = r;
    return r == 0 ? buffer + next : nullptr;
}

// Starts the single attribute walk this object can hold; a second call replaces the first walk.
// The position is kept in members so that AdjustPointers can move it when records are inserted or
// removed in between.
std::uint32_t NTFS_FRS::BeginAttributeWalk(std::uint8_t* buffer, std::uint8_t** record) {
    std::uint32_t r = 0;
    walkRecord_ = FirstAttribute(buffer, &r);
    walkBuffer_ = r == 0 ? buffer : nullptr;
    if (record != nullptr)
        *record = walkRecord_;
    return r;
}

std::uint32_t NTFS_FRS::ContinueAttributeWalk(std::uint8_t** record) {
    if (walkBuffer_ == nullptr || walkRecord_ == nullptr)
        return NTFS_NOT_OPEN;
    std::uint32_t r = 0;
    std::uint8_t* next = NextAttribute(walkBuffer_, walkRecord_, &r);
    // At the end or on an error the walk stays on the last good record, so calling again gives the
    // same answer. EndAttributeWalk releases it.
    if (r == 0)
        walkRecord_ = next;
    if (record != nullptr)
        *record = r == 0 ? next : nullptr;
    return r;
}

void NTFS_FRS::EndAttributeWalk() {
    walkBuffer_ = walkRecord_ = nullptr;
}

bool NTFS_FRS::NameMatches(const std::uint8_t* nameBytes, std::uint32_t count,
                           std::uint32_t nameLength, const char16_t* name) const {
    // The two special lengths are tested first and do not touch `name`, which may then be null.
    if (nameLength == kNtfsAnyName)
        return true;
    if (nameLength == kNtfsAnyNamed)
        return count != 0;
    if (count != nameLength)
        return false;
    // `count` comes from a single byte in records and list entries, so at most 255 units are
    // stored.
    char16_t here[256];
    for (std::uint32_t i = 0; i < count; ++i)
        here[i] = static_cast<char16_t>(ntfsGet16(nameBytes + 2 * i));
    return CompareNtfsNames(count, here, nameLength, name) == 0;
}

std::uint8_t* NTFS_FRS::FindAttributeRecord(std::uint8_t* buffer, std::uint32_t type,
                                            std::uint32_t nameLength, const char16_t* name,
                                            std::uint32_t instance, bool firstExtentOnly,
                                            std::uint32_t* result) {
    // Stores the code, if wanted, and returns null, so that callers can test the pointer alone.
    auto fail = [result](std::uint32_t code) -> std::uint8_t* {
        if (result != nullptr)
            *result = code;
        return nullptr;
    };
    if (type == kNtfsEndMarker)
        return fail(NTFS_NOT_OPEN);
    std::uint32_t r = 0;
    for (std::uint8_t* a = FirstAttribute(buffer, &r); r == 0; a = NextAttribute(buffer, a, &r)) {
        const std::uint32_t here = ntfsGet32(a);
        // Records are sorted by type, so a greater type ends the search early.
        if (here == kNtfsEndMarker || here > type)
            break;
        if (here != type)
            continue;
        if (!NameMatches(a + ntfsGet16(a + 10), a[9], nameLength, name))
            continue;
        if (instance != kNtfsAnyInstance && ntfsGet16(a + 14) != instance)
            continue;
        // A non-resident record whose lowest VCN at 16 is not 0 continues an attribute begun in
        // another record. Resident records have no such field and are accepted.
        if (firstExtentOnly && a[8] != 0 && ntfsGet64(a + 16) != 0)
            continue;
        if (result != nullptr)
            *result = 0;
        return a;
    }
    // The same code is returned when the walk itself stopped on a bad record.
    return fail(NTFS_NOT_FOUND);
}

// Looks up the record a list entry describes, by type, exact name and instance. `buffer` must hold
// the file record that the entry refers to; the entry's reference is not compared here.
// Continuation extents are accepted, because they have list entries as well.
std::uint8_t* NTFS_FRS::FindRecordForListEntry(std::uint8_t* buffer, const std::uint8_t* entry,
                                               std::uint32_t* result) {
    char16_t name[256];
    const std::uint32_t count = entry[6];
    for (std::uint32_t i = 0; i < count; ++i)
        name[i] = static_cast<char16_t>(ntfsGet16(entry + entry[7] + 2 * i));
    return FindAttributeRecord(buffer, ntfsGet32(entry), count, name, ntfsGet16(entry + 24), false,
                               result);
}

// ---- Attribute list.

std::uint32_t NTFS_FRS::LoadAttributeList() {
    if (listRecord_ == nullptr)
        return NTFS_LIST_STATE;
    // Byte 8 tells a non-resident list, whose value has to be read from its clusters into a heap
    // copy.
    if (listRecord_[8] != 0) {
        std::uint32_t r = 0;
        NTFS_ATTR* list =
            OpenAttr(kAttrNonResident, kNtfsAttributeList, 0, nullptr, kNtfsAnyInstance, false, &r);
        if (list == nullptr)
            return r;
        const std::uint64_t size = list->GetDataSize();
        // The list's size must fit its allocation (and the largest list a file can have)
        // before a buffer is taken for it.
        if (size > list->GetAllocatedSize() || size > 0x40000 ||
            size > list->Runs().Clusters() * volume_->GetClusterSize()) {
            CloseAttr(list);
            return NTFS_BAD_ATTRIBUTE_RECORD;
        }
        // An empty list is no error: listData_ stays null and BeginListWalk answers the end of the
        // walk.
        if (size != 0) {
            ownedList_.reset(new (std::nothrow) std::uint8_t[size]);
            if (!ownedList_) {
                CloseAttr(list);
                return NTFS_NO_MEMORY;
            }
            // kListOwned records that listData_ points to the heap copy and not into the base
            // record. It is taken back below if the read fails.
            flags_ |= kListOwned;
            r = list->Read(0, ownedList_.get(), static_cast<std::uint32_t>(size));
            if (r != 0) {
                ownedList_.reset();
                flags_ &= ~kListOwned;
                CloseAttr(list);
                return r;
            }
            listData_ = ownedList_.get();
            listLength_ = static_cast<std::uint32_t>(size);
        }
        // The heap copy stands on its own, so the attribute need not stay open.
        CloseAttr(list);
        return 0;
    }
    const std::uint32_t valueOffset = ntfsGet16(listRecord_ + 20);
    if (valueOffset == 0 || valueOffset >= FrsSize())
        return NTFS_BAD_ATTRIBUTE_RECORD;
    // A resident list is used in place. The pointer leads into the base buffer and goes along when
    // AdjustPointers moves the list record.
    listData_ = listRecord_ + valueOffset;
    listLength_ = ntfsGet32(listRecord_ + 16);
    return 0;
}

const std::uint8_t* NTFS_FRS::GetAttributeList(std::uint32_t* length) const {
    if (length != nullptr)
        *length = listLength_;
    // The length is stored even when null is returned, so test the pointer first.
    return (flags_ & kListLoaded) ? listData_ : nullptr;
}

// Steps `*entry` to the next list entry after checking both the current and the next one. On the
// end or an error `*entry` is left as it was, so it never points at an unchecked entry.
std::uint32_t NTFS_FRS::NextListEntry(const std::uint8_t** entry) {
    if (listData_ == nullptr || *entry < listData_ || *entry >= listData_ + listLength_)
        return NTFS_BAD_ARGUMENT;
    const std::uint32_t offset = static_cast<std::uint32_t>(*entry - listData_);
    if (std::uint32_t r = ntfsCheckListEntry(listData_, listLength_, offset))
        return r;
    const std::uint32_t next = offset + ntfsGet16(*entry + 4);
    // In a list of 128 bytes a 32-byte entry at 96 gives 128, which is the end.
    if (next >= listLength_)
        return NTFS_END_OF_WALK;
    if (std::uint32_t r = ntfsCheckListEntry(listData_, listLength_, next))
        return r;
    *entry = listData_ + next;
    return 0;
}

std::uint32_t NTFS_FRS::BeginListWalk(const std::uint8_t** entry) {
    // A missing list is a state error, while a loaded but empty one just ends the walk.
    if (!(flags_ & kListLoaded) && listData_ == nullptr)
        return NTFS_LIST_STATE;
    if (listData_ == nullptr || listLength_ == 0)
        return NTFS_END_OF_WALK;
    if (std::uint32_t r = ntfsCheckListEntry(listData_, listLength_, 0))
        return r;
    listCursor_ = listData_;
    if (entry != nullptr)
        *entry = listCursor_;
    return 0;
}

std::uint32_t NTFS_FRS::ContinueListWalk(const std::uint8_t** entry) {
    if (listCursor_ == nullptr)
        return NTFS_NOT_OPEN;
    const std::uint32_t r = NextListEntry(&listCursor_);
    // At the end the caller gets null, but the cursor keeps its last entry and the same answer
    // comes again.
    if (entry != nullptr)
        *entry = r == 0 ? listCursor_ : nullptr;
    return r;
}

void NTFS_FRS::EndListWalk() {
    listCursor_ = nullptr;
}

// Finds the entry of the extent that covers `vcn`: among matching entries, the one with the
// greatest lowest VCN not above it. With extents starting at 0, 100 and 250, VCN 180 gives the one
// at 100. Whether that extent really reaches `vcn` is not checked.
const std::uint8_t* NTFS_FRS::FindListEntry(std::uint32_t type, std::uint32_t nameLength,
                                            const char16_t* name, std::uint32_t instance,
                                            std::uint64_t vcn, std::uint32_t* result) {
    auto done = [result](std::uint32_t code, const std::uint8_t* e) {
        if (result != nullptr)
            *result = code;
        return e;
    };
    if (!(flags_ & kListLoaded) || listData_ == nullptr || listLength_ == 0)
        return done(NTFS_NOT_FOUND, nullptr);
    const std::uint8_t* best = nullptr;
    std::uint64_t bestVcn = 0;
    const std::uint8_t* e = listData_;
    if (std::uint32_t r = ntfsCheckListEntry(listData_, listLength_, 0))
        return done(r, nullptr);
    for (;;) {
        const std::uint32_t here = ntfsGet32(e);
        // Entries are sorted by type, so nothing behind a greater type can match.
        if (here > type)
            break;
        if (here == type && NameMatches(e + e[7], e[6], nameLength, name) &&
            (instance == kNtfsAnyInstance || ntfsGet16(e + 24) == instance)) {
            const std::uint64_t lowest = ntfsGet64(e + 8);
            // On equal lowest VCNs the later entry wins.
            if (lowest <= vcn && (best == nullptr || lowest >= bestVcn)) {
                best = e;
                bestVcn = lowest;
            }
        }
        const std::uint32_t r = NextListEntry(&e);
        if (r == NTFS_END_OF_WALK)
            break;
        // A damaged entry further on fails the search even when a match was already found.
        if (r != 0)
            return done(r, nullptr);
    }
    return best != nullptr ? done(0, best) : done(NTFS_NOT_FOUND, nullptr);
}

// Builds a list of the attributes in the base record and adds it as a resident attribute or, if
// the record has no room, as a non-resident one. The entries are gathered before the list
// attribute is inserted, so the list has no entry for itself.
std::uint32_t NTFS_FRS::CreateAttributeList() {
    if (listRecord_ != nullptr || (flags_ & kListLoaded))
        return NTFS_LIST_STATE;
    if ((flags_ & (kOpen | kValid)) != (kOpen | kValid))
        return NTFS_NOT_OPEN;
    std::uint8_t* base = slots_[0].buffer.get();
    std::vector<std::uint8_t> list;
    std::uint32_t r = 0;
    for (std::uint8_t* a = FirstAttribute(base, &r); r == 0; a = NextAttribute(base, a, &r)) {
        if (ntfsGet32(a) == kNtfsEndMarker)
            break;
        const std::uint32_t nameBytes = 2u * a[9];
        // An entry is 26 fixed bytes plus the name, rounded up to 8. A name of 4 units gives 34,
        // so 40 bytes.
        const std::uint32_t length = ntfsUp8(26 + nameBytes);
        const std::size_t at = list.size();
        list.resize(at + length);
        std::uint8_t* e = list.data() + at;
        ntfsPut32(e, ntfsGet32(a));
        ntfsPut16(e + 4, static_cast<std::uint16_t>(length));
        e[6] = a[9];
        e[7] = 26;
        ntfsPut64(e + 8, 0);
        // A file reference has the record number in its low part and the sequence number of the
        // base record in the top 16 bits.
        ntfsPut64(e + 16, std::uint64_t{number_} | std::uint64_t{ntfsGet16(base + 16)} << 48);
        ntfsPut16(e + 24, ntfsGet16(a + 14));
        std::memcpy(e + 26, a + ntfsGet16(a + 10), nameBytes);
    }
    if (r != 0 && r != NTFS_END_OF_WALK)
        return r;
    std::uint8_t* record = nullptr;
    r = AddResidentAttribute(kNtfsAttributeList, 0, nullptr,
                             static_cast<std::uint32_t>(list.size()), list.data(), &record);
    // Nothing was inserted in this case, so the list can still be written to clusters instead.
    if (r == NTFS_NO_ROOM) {
        r = WriteNonResidentValue(list.data(), static_cast<std::uint32_t>(list.size()),
                                  kNtfsAttributeList, 0, nullptr);
        if (r != 0)
            return r;
        ownedList_.reset(new (std::nothrow) std::uint8_t[list.size()]);
        if (!ownedList_)
            return NTFS_NO_MEMORY;
        std::memcpy(ownedList_.get(), list.data(), list.size());
        listData_ = ownedList_.get();
        listLength_ = static_cast<std::uint32_t>(list.size());
        // Writing the value inserted a record and moved others, so the list record is looked up
        // afresh.
        listRecord_ =
            FindAttributeRecord(base, kNtfsAttributeList, 0, nullptr, kNtfsAnyInstance, false);
        flags_ |= kListOwned | kListLoaded;
        return 0;
    }
    if (r != 0)
        return r;
    listRecord_ = record;
    // From now on the list is used in place inside the base record, as LoadAttributeList leaves a
    // resident one.
    listData_ = record + ntfsGet16(record + 20);
    listLength_ = ntfsGet32(record + 16);
    flags_ |= kListLoaded;
    return 0;
}

std::uint32_t NTFS_FRS::AddListEntry(std::uint32_t number, std::uint32_t type,
                                     std::uint32_t nameLength, const char16_t* name,
                                     std::uint64_t lowestVcn, std::uint16_t instance,
                                     std::uint16_t sequence) {
    if (!(flags_ & kListLoaded) || nameLength > 255)
        return NTFS_LIST_STATE;
    // Where the entry goes: after smaller types and after names that compare greater or equal.
    std::uint32_t at = 0;
    while (at < listLength_) {
        if (std::uint32_t r = ntfsCheckListEntry(listData_, listLength_, at))
            return r;
        const std::uint8_t* e = listData_ + at;
        const std::uint32_t here = ntfsGet32(e);
        if (here > type)
            break;
        if (here == type) {
            char16_t other[256];
            for (std::uint32_t i = 0; i < e[6]; ++i)
                other[i] = static_cast<char16_t>(ntfsGet16(e + e[7] + 2 * i));
            if (CompareNtfsNames(e[6], other, nameLength, name) < 0)
                break;
        }
        at += ntfsGet16(e + 4);
    }
    const std::uint32_t length = ntfsUp8(26 + 2 * nameLength);
    // Zeroed, so the padding behind the name is defined. The longest name, 255 units, makes an
    // entry of 536 bytes, which fits.
    std::uint8_t entry[26 + 512] = {};
    ntfsPut32(entry, type);
    ntfsPut16(entry + 4, static_cast<std::uint16_t>(length));
    entry[6] = static_cast<std::uint8_t>(nameLength);
    entry[7] = 26;
    ntfsPut64(entry + 8, lowestVcn);
    ntfsPut64(entry + 16, std::uint64_t{number} | std::uint64_t{sequence} << 48);
    ntfsPut16(entry + 24, instance);
    for (std::uint32_t i = 0; i < nameLength; ++i)
        ntfsPut16(entry + 26 + 2 * i, name[i]);
    if (flags_ & kListOwned) {
        // The new list is put together in a separate vector and written first; if the write fails,
        // the old heap copy is still in use.
        std::vector<std::uint8_t> grown(listData_, listData_ + at);
        grown.insert(grown.end(), entry, entry + length);
        grown.insert(grown.end(), listData_ + at, listData_ + listLength_);
        if (std::uint32_t r =
                WriteNonResidentValue(grown.data(), static_cast<std::uint32_t>(grown.size()),
                                      kNtfsAttributeList, 0, nullptr))
            return r;
        ownedList_.reset(new (std::nothrow) std::uint8_t[grown.size()]);
        if (!ownedList_)
            return NTFS_NO_MEMORY;
        std::memcpy(ownedList_.get(), grown.data(), grown.size());
        listData_ = ownedList_.get();
        listLength_ = static_cast<std::uint32_t>(grown.size());
        return 0;
    }
    std::uint8_t* base = slots_[0].buffer.get();
    const std::uint32_t inUse = ntfsGet32(base + 24);
    // A resident list grows inside the base record. If the record lacks the room, nothing has been
    // changed yet.
    if (inUse + length > FrsSize())
        return NTFS_VALUE_OUTSIDE;
    std::uint8_t* position = listData_ + at;
    // Everything from the insertion point to the end of the used bytes moves up, including the
    // attribute records behind the list. The entry length is a multiple of 8, so their alignment
    // is kept.
    std::memmove(position + length, position, base + inUse - position);
    std::memcpy(position, entry, length);
    ntfsPut32(base + 24, inUse + length);
    AdjustPointers(base, position, static_cast<std::int32_t>(length));
    // The entries behind the new one moved with the rest of the record, and so did every
    // record behind the list record; the list record itself only grew.
    ntfsPut32(listRecord_ + 4, ntfsGet32(listRecord_ + 4) + length);
    ntfsPut32(listRecord_ + 16, ntfsGet32(listRecord_ + 16) + length);
    listLength_ += length;
    flags_ |= kModified;
    return 0;
}

std::uint32_t NTFS_FRS::DeleteAttributeList() {
    if (listRecord_ == nullptr)
        return NTFS_LIST_STATE;
    std::uint32_t r = 0;
    // Opened as an attribute, so that a non-resident list also gives its clusters back. Either
    // form is accepted.
    NTFS_ATTR* list =
        OpenAttr(kAttrEither, kNtfsAttributeList, 0, nullptr, kNtfsAnyInstance, false, &r);
    if (list == nullptr)
        return r;
    r = list->IsNonResident() ? DeleteNonResidentAttribute(list) : DeleteResidentAttribute(list);
    if (r != 0) {
        CloseAttr(list);
        return r;
    }
    ForgetAttributeList();
    return 0;
}

// Forgets the list in memory only; the attribute record in the base record is not touched. Entry
// pointers handed out earlier become invalid when the list was a heap copy.
void NTFS_FRS::ForgetAttributeList() {
    listRecord_ = nullptr;
    listData_ = nullptr;
    listLength_ = 0;
    listCursor_ = nullptr;
    ownedList_.reset();
    flags_ &= ~(kListLoaded | kListOwned);
}

// ---- Records inside buffers.

void NTFS_FRS::AdjustPointers(std::uint8_t* buffer, std::uint8_t* from, std::int32_t delta) {
    // Call this after the bytes have moved, with `from` as the old address of the first moved byte
    // and `delta` as the distance. Pointers below `from` stay.
    const std::uint8_t* end = buffer + FrsSize();
    auto inside = [&](const std::uint8_t* p) { return p >= from && p < end; };
    if (walkBuffer_ == buffer && walkRecord_ != nullptr && inside(walkRecord_))
        walkRecord_ += delta;
    // An owned list is outside the record buffers, so its data and cursor must not be shifted with
    // them.
    if (!(flags_ & kListOwned) && listRecord_ != nullptr && listRecord_ >= buffer &&
        listRecord_ < end) {
        if (listCursor_ != nullptr && inside(listCursor_))
            listCursor_ += delta;
        // When the change lies behind the start of the list record, just the cursor may move; the
        // list value still begins at the same place.
        if (inside(listRecord_)) {
            listRecord_ += delta;
            listData_ += delta;
        }
    }
    // Open attributes hold pointers to their records too, and would otherwise read another
    // record's bytes.
    for (NTFS_ATTR* attribute : attrs_) {
        if (attribute != nullptr)
            attribute->AdjustRecords(buffer, end, from, delta);
    }
}

std::uint32_t NTFS_FRS::InsertAttributeRecord(std::uint8_t* buffer, std::uint32_t type,
                                              bool nonResident, std::uint32_t nameLength,
                                              const char16_t* name, std::uint32_t size,
                                              std::uint8_t** record) {
    if ((flags_ & (kOpen | kValid)) != (kOpen | kValid) || buffer == nullptr)
        return NTFS_NOT_OPEN;
    // A multiple of 8 keeps the following records aligned, and 24 bytes is the smallest header.
    // `size` must also cover the name; that is up to the caller.
    if (nameLength > 255 || size < 24 || (size & 7) != 0)
        return NTFS_BAD_ARGUMENT;
    const std::uint32_t inUse = ntfsGet32(buffer + 24);
    if (std::uint64_t{inUse} + size > FrsSize())
        return NTFS_NO_ROOM;
    std::uint32_t r = 0;
    std::uint8_t* position = nullptr;
    for (std::uint8_t* a = FirstAttribute(buffer, &r); r == 0; a = NextAttribute(buffer, a, &r)) {
        const std::uint32_t here = ntfsGet32(a);
        // The end marker counts as a position, so an attribute with the greatest type goes right
        // before it.
        if (here == kNtfsEndMarker || here > type) {
            position = a;
            break;
        }
        if (here == type) {
            char16_t other[256];
            for (std::uint32_t i = 0; i < a[9]; ++i)
                other[i] = static_cast<char16_t>(ntfsGet16(a + ntfsGet16(a + 10) + 2 * i));
            // Within one type the records are sorted by name, and an equal name goes behind those
            // already there.
            if (CompareNtfsNames(a[9], other, nameLength, name) > 0) {
                position = a;
                break;
            }
        }
    }
    if (position == nullptr)
        return r != 0 ? r : NTFS_BAD_ATTRIBUTE_RECORD;
    std::memmove(position + size, position, buffer + inUse - position);
    // The gap still holds bytes of the moved records. Zeroing it lets callers fill in just the
    // fields they need.
    std::memset(position, 0, size);
    AdjustPointers(buffer, position, static_cast<std::int32_t>(size));
    ntfsPut32(buffer + 24, inUse + size);
    ntfsPut32(position, type);
    ntfsPut32(position + 4, size);
    position[8] = nonResident ? 1 : 0;
    position[9] = static_cast<std::uint8_t>(nameLength);
    // The name follows the header directly: 64 bytes for a non-resident record, 24 for a resident
    // one.
    const std::uint16_t nameOffset = nonResident ? 64 : 24;
    ntfsPut16(position + 10, nameOffset);
    // The record header holds the next free instance number at 40; taking it and counting up keeps
    // it distinct within the record.
    const std::uint16_t instance = ntfsGet16(buffer + 40);
    ntfsPut16(position + 14, instance);
    ntfsPut16(buffer + 40, static_cast<std::uint16_t>(instance + 1));
    for (std::uint32_t i = 0; i < nameLength; ++i)
        ntfsPut16(position + nameOffset + 2 * i, name[i]);
    flags_ |= kModified;
    const std::uint32_t slot = SlotOf(buffer);
    if (slot < kBuffers)
        slots_[slot].dirty = 1;
    *record = position;
    return 0;
}

std::uint32_t NTFS_FRS::AddResidentAttribute(std::uint32_t type, std::uint32_t nameLength,
                                             const char16_t* name, std::uint32_t valueLength,
                                             const void* value, std::uint8_t** record) {
    // Tested before any rounding, so the size computed below cannot overflow on a huge length.
    if (valueLength > FrsSize())
        return NTFS_NO_ROOM;
    // With a name of 4 units and 10 value bytes the value starts at 32 and takes 16, so the record
    // has 48 bytes.
    const std::uint32_t valueOffset = ntfsUp8(24 + 2 * nameLength);
    const std::uint32_t size = valueOffset + ntfsUp8(valueLength);
    std::uint8_t* a = nullptr;
    std::uint8_t* base = slots_[0].buffer.get();
    if (std::uint32_t r = InsertAttributeRecord(base, type, false, nameLength, name, size, &a))
        return r;
    ntfsPut32(a + 16, valueLength);
    ntfsPut16(a + 20, static_cast<std::uint16_t>(valueOffset));
    a[22] = 0;
    // With a null `value` the space is reserved and stays zero, as InsertAttributeRecord left it.
    if (value != nullptr && valueLength != 0)
        std::memcpy(a + valueOffset, value, valueLength);
    // An index root changes what the file is: "$I30" marks the record as a directory, any other
    // index as a view index.
    if (type == kNtfsIndexRoot) {
        static const char16_t kI30[] = u"$I30";
        const bool i30 = nameLength == 4 && CompareNtfsNames(4, name, 4, kI30) == 0;
        ntfsPut16(base + 22,
                  static_cast<std::uint16_t>(ntfsGet16(base + 22) |
                                             (i30 ? kNtfsRecordDirectory : kNtfsRecordViewIndex)));
    }
    if (record != nullptr)
        *record = a;
    return 0;
}

std::uint32_t NTFS_FRS::AddNonResidentAttribute(std::uint8_t* buffer, std::uint32_t type,
                                                std::uint32_t nameLength, const char16_t* name,
                                                std::uint8_t** record) {
    const std::uint32_t size = ntfsUp8(72 + 2 * nameLength);
    std::uint8_t* a = nullptr;
    if (std::uint32_t r = InsertAttributeRecord(buffer, type, true, nameLength, name, size, &a))
        return r;
    ntfsPut64(a + 16, 0);
    // A highest VCN of -1 with a lowest of 0 describes an extent that covers no clusters yet.
    ntfsPut64(a + 24, ~std::uint64_t{0});
    // The last 8 bytes are the mapping pairs. They are zero, which ends the pairs at once. Without
    // a name the size is 72 and the pairs start at 64.
    ntfsPut16(a + 32, static_cast<std::uint16_t>(size - 8));
    if (record != nullptr)
        *record = a;
    return 0;
}

// Cuts a record out of its buffer. The attribute, if given, gives up one reference first, because
// its record is about to vanish; MakeNonResident passes null to keep its attribute open.
std::uint32_t NTFS_FRS::RemoveAttributeRecord(std::uint8_t* buffer, std::uint8_t* record,
                                              NTFS_ATTR* attribute) {
    if (attribute != nullptr)
        CloseAttr(attribute);
    if (buffer == nullptr || record < buffer || record >= buffer + FrsSize())
        return NTFS_BAD_ARGUMENT;
    const std::uint32_t inUse = ntfsGet32(buffer + 24);
    const std::uint32_t length = ntfsGet16(record + 4);
    // The record must end within the used bytes, or the length of the move below would turn
    // negative.
    if (length < 16 || record + length > buffer + inUse)
        return NTFS_BAD_ATTRIBUTE_RECORD;
    std::uint8_t* after = record + length;
    // The records behind it close the gap, the end marker with them, and the freed tail is
    // cleared.
    std::memmove(record, after, buffer + inUse - after);
    std::memset(buffer + inUse - length, 0, length);
    ntfsPut32(buffer + 24, inUse - length);
    // Pointers at the removed record are not moved, so a walk standing there now stands on the
    // record that followed it.
    AdjustPointers(buffer, after, -static_cast<std::int32_t>(length));
    const std::uint32_t slot = SlotOf(buffer);
    if (slot < kBuffers)
        slots_[slot].dirty = 1;
    // Just the base record sets kModified. A change in an extension buffer marks its slot, and the
    // caller sees to the write.
    if (slot == 0)
        flags_ |= kModified;
    return 0;
}

std::uint32_t NTFS_FRS::DeleteResidentAttribute(NTFS_ATTR* attribute) {
    if (attribute == nullptr || !attribute->IsOpen())
        return NTFS_BAD_ARGUMENT;
    if (attribute->IsNonResident())
        return NTFS_MUST_BE_RESIDENT;
    // Fetched now, since the attribute may be deleted before the record is removed.
    std::uint8_t* record = attribute->GetRecord();
    const std::uint32_t slot = SlotOf(record);
    if (slot >= kBuffers)
        return NTFS_BAD_ARGUMENT;
    // The list must be forgotten first, or its pointers would lead into whatever records move into
    // its place.
    if (record == listRecord_)
        ForgetAttributeList();
    return RemoveAttributeRecord(slots_[slot].buffer.get(), record, attribute);
}

std::uint32_t NTFS_FRS::DeleteNonResidentAttribute(NTFS_ATTR* attribute) {
    if (attribute == nullptr || !attribute->IsOpen())
        return NTFS_BAD_ARGUMENT;
    if (!attribute->IsNonResident())
        return NTFS_MUST_BE_NONRESIDENT;
    STATE_MAP* map = volume_->GetVolumeBitmap();
    if (map == nullptr)
        return NTFS_NO_BITMAP;
    // Clusters are freed in the in-memory volume bitmap. Sparse runs own none, and runs reaching
    // past the end of the map are skipped.
    for (NTFS_RUN* run = attribute->Runs().First(); run != nullptr; run = run->next) {
        if (run->HasClusters() && run->End() <= map->ValidBits())
            map->ClearRange(run->lcn, run->length);
    }
    volume_->MarkVolumeBitmapChanged();
    // The empty run list releases every extension record but the first extent's.
    if (std::uint32_t r = attribute->DropRuns())
        return r;
    // Asked for after DropRuns, which can move or rewrite the records.
    std::uint8_t* record = attribute->GetRecord();
    const std::uint32_t slot = SlotOf(record);
    if (slot >= kBuffers)
        return NTFS_BAD_ARGUMENT;
    const bool isList = record == listRecord_;
    if (slot == 0) {
        if (isList)
            ForgetAttributeList();
        return RemoveAttributeRecord(slots_[0].buffer.get(), record, attribute);
    }
    // The first extent lies in an extension record: its record and list entry go.
    const std::uint32_t number = slots_[slot].number;
    // Type, instance and name are copied now, because removing the record overwrites them and they
    // are needed to find the list entry.
    const std::uint32_t type = ntfsGet32(record);
    const std::uint16_t instance = ntfsGet16(record + 14);
    std::u16string name(record[9], u'\0');
    for (std::uint32_t i = 0; i < record[9]; ++i)
        name[i] = static_cast<char16_t>(ntfsGet16(record + ntfsGet16(record + 10) + 2 * i));
    std::uint32_t held = 0;
    // An extra reference holds the buffer when the attribute closes and gives up its own; the
    // record must still be inspected and written.
    OpenFrsBuf(number, &held);
    std::uint32_t r = RemoveAttributeRecord(slots_[held].buffer.get(), record, attribute);
    std::uint8_t* buffer = slots_[held].buffer.get();
    std::uint32_t walk = 0;
    std::uint8_t* first = r == 0 ? FirstAttribute(buffer, &walk) : nullptr;
    // If the end marker comes first, nothing else is left in the extension record.
    const bool empty = first != nullptr && ntfsGet32(first) == kNtfsEndMarker;
    if (r == 0) {
        if (empty)
            volume_->InitFrsHeader(buffer, 0, number);
        r = volume_->WriteFrs(number, buffer);
        // Record numbers below 16 are kept even when empty; others are returned to the volume once
        // the reset record has been written.
        if (r == 0 && empty && number >= 16)
            r = volume_->FreeFrsNumber(number);
        slots_[held].dirty = 0;
    }
    CloseFrsBuf(held);
    if (r != 0 || listData_ == nullptr)
        return r;
    // Edited in a copy, because ReplaceAttributeList overwrites the storage behind listData_.
    std::vector<std::uint8_t> list(listData_, listData_ + listLength_);
    for (std::uint32_t at = 0; at + 26 <= list.size();) {
        const std::uint8_t* e = list.data() + at;
        const std::uint32_t length = ntfsGet16(e + 4);
        if (length < 26)
            break;
        // The low 32 bits of the reference are the record number. The instance alone would not do,
        // since different records can use the same one.
        if (ntfsGet32(e) == type && static_cast<std::uint32_t>(ntfsGet64(e + 16)) == number &&
            ntfsGet16(e + 24) == instance && e[6] == name.size()) {
            list.erase(list.begin() + at, list.begin() + at + length);
            break;
        }
        at += length;
    }
    flags_ |= kModified;
    return ReplaceAttributeList(list);
}

// Turns a resident attribute into a non-resident one of `newSize` bytes while it stays open. A
// smaller `newSize` cuts the old value, and 0 drops it. After the old record is removed, a failure
// is returned without putting it back.
std::uint32_t NTFS_FRS::MakeNonResident(NTFS_ATTR* attribute, std::uint64_t newSize,
                                        bool writeVolumeBitmap) {
    if (attribute == nullptr || !attribute->IsOpen())
        return NTFS_BAD_ARGUMENT;
    if (attribute->IsNonResident())
        return NTFS_MUST_BE_RESIDENT;
    std::uint8_t* record = attribute->GetRecord();
    const std::uint32_t slot = SlotOf(record);
    if (slot >= kBuffers)
        return NTFS_BAD_ARGUMENT;
    std::uint8_t* buffer = slots_[slot].buffer.get();
    std::uint32_t valueLength = 0;
    const std::uint8_t* value = attribute->GetValue(&valueLength);
    // Copied, because the value lies inside the record that is removed next.
    const std::vector<std::uint8_t> old(value, value + valueLength);
    const std::uint32_t type = ntfsGet32(record);
    const std::uint16_t instance = ntfsGet16(record + 14);
    char16_t name[256];
    const std::uint32_t nameLength = record[9];
    for (std::uint32_t i = 0; i < nameLength; ++i)
        name[i] = static_cast<char16_t>(ntfsGet16(record + ntfsGet16(record + 10) + 2 * i));
    const bool isList = record == listRecord_;
    if (std::uint32_t r = RemoveAttributeRecord(buffer, record, nullptr))
        return r;
    std::uint8_t* made = nullptr;
    if (std::uint32_t r = AddNonResidentAttribute(buffer, type, nameLength, name, &made))
        return r;
    // The attribute keeps its instance, so list entries naming it stay right.
    ntfsPut16(made + 14, instance);
    // The open attribute still refers to the removed record and has to switch to the new one
    // before it can take clusters.
    attribute->BecomeNonResident(made);
    if (isList)
        listRecord_ = made;
    flags_ |= kModified;
    const std::uint32_t cluster = volume_->GetClusterSize();
    const std::uint32_t clusters = volume_->BytesToClusters(newSize);
    // With a new size of 0 no clusters are needed and the empty run list stays.
    if (clusters != 0) {
        if (std::uint32_t r = attribute->AddClusters(clusters))
            return r;
    }
    if (std::uint32_t r =
            attribute->SetSizes(newSize, std::uint64_t{clusters} * cluster, newSize, true, false))
        return r;
    // Without this the new clusters are marked in memory, and writing the bitmap is left to the
    // caller.
    if (writeVolumeBitmap) {
        if (std::uint32_t r = volume_->WriteVolumeBitmap())
            return r;
    }
    // The old value, then zeros up to the new size: the new clusters' stale bytes never show.
    std::vector<std::uint8_t> chunk(
        static_cast<std::size_t>(std::min<std::uint64_t>(newSize, 0x10000)));
    // Written in pieces of at most 64 KiB. For an old value of 700 bytes and a new size of 100000,
    // the first piece holds the 700 bytes and zeros up to 65536, the second 34464 zeros.
    for (std::uint64_t at = 0; at < newSize;) {
        const std::uint32_t n =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk.size(), newSize - at));
        std::fill(chunk.begin(), chunk.end(), 0);
        for (std::uint64_t i = at; i < old.size() && i < at + n; ++i)
            chunk[static_cast<std::size_t>(i - at)] = old[static_cast<std::size_t>(i)];
        if (std::uint32_t r = attribute->Write(at, chunk.data(), n))
            return r;
        at += n;
    }
    return 0;
}

// Replaces the whole value of a non-resident attribute, creating the attribute if it is not found.
// Clusters are settled first, then the sizes, then the data, so the write finds its space in
// place.
std::uint32_t NTFS_FRS::WriteNonResidentValue(const void* value, std::uint32_t length,
                                              std::uint32_t type, std::uint32_t nameLength,
                                              const char16_t* name) {
    std::uint32_t r = 0;
    NTFS_ATTR* attribute =
        OpenAttr(kAttrNonResident, type, nameLength, name, kNtfsAnyInstance, false, &r);
    if (attribute == nullptr && r == NTFS_NOT_FOUND)
        attribute = OpenAttr(kAttrNonResident, type, nameLength, name, kNtfsAnyInstance, true, &r);
    if (attribute == nullptr)
        return r;
    const std::uint32_t cluster = volume_->GetClusterSize();
    const std::uint32_t clusters = volume_->BytesToClusters(length);
    const std::uint64_t have = attribute->Runs().Clusters();
    // Grown or cut to the exact number, so a shorter value gives its spare clusters back.
    if (clusters > have)
        r = attribute->AddClusters(static_cast<std::uint32_t>(clusters - have));
    else if (clusters < have)
        r = attribute->Truncate(clusters);
    if (r == 0)
        r = attribute->SetSizes(length, std::uint64_t{clusters} * cluster, length, true, false);
    if (r == 0 && length != 0)
        r = attribute->Write(0, value, length);
    const std::uint32_t closed = CloseAttr(attribute);
    // The attribute is closed in either case, and the earlier error wins.
    return r != 0 ? r : closed;
}

std::uint32_t NTFS_FRS::ReplaceAttributeList(const std::vector<std::uint8_t>& list) {
    if (!(flags_ & kListLoaded) || listRecord_ == nullptr)
        return NTFS_LIST_STATE;
    // An empty list is not stored; the attribute itself is deleted.
    if (list.empty())
        return DeleteAttributeList();
    const std::uint32_t length = static_cast<std::uint32_t>(list.size());
    if (!(flags_ & kListOwned)) {
        std::uint8_t* base = slots_[0].buffer.get();
        const std::uint32_t valueOffset = ntfsGet16(listRecord_ + 20);
        const std::uint32_t oldLength = ntfsGet32(listRecord_ + 4);
        const std::uint32_t newLength = valueOffset + ntfsUp8(length);
        // A list of 96 bytes at value offset 24 has a record of 120; a new one of 64 bytes needs
        // 88, so the records behind it move by -32.
        const std::int32_t delta =
            static_cast<std::int32_t>(newLength) - static_cast<std::int32_t>(oldLength);
        const std::uint32_t inUse = ntfsGet32(base + 24);
        // Shrinking always fits; growing needs free bytes at the end of the base record.
        if (delta <= 0 || inUse + static_cast<std::uint32_t>(delta) <= FrsSize()) {
            std::uint8_t* end = listRecord_ + oldLength;
            std::memmove(end + delta, end, base + inUse - end);
            if (delta < 0)
                std::memset(base + inUse + delta, 0, static_cast<std::uint32_t>(-delta));
            ntfsPut32(base + 24, inUse + delta);
            AdjustPointers(base, end, delta);
            // The value is cleared up to its rounded size, so no old entry bytes stay in the
            // padding.
            std::memset(listRecord_ + valueOffset, 0, ntfsUp8(length));
            std::memcpy(listRecord_ + valueOffset, list.data(), length);
            ntfsPut32(listRecord_ + 4, newLength);
            ntfsPut32(listRecord_ + 16, length);
            listData_ = listRecord_ + valueOffset;
            listLength_ = length;
            slots_[0].dirty = 1;
            flags_ |= kModified;
            return 0;
        }
        // No room in the base record: the list goes non-resident.
        std::uint32_t r = 0;
        NTFS_ATTR* attribute =
            OpenAttr(kAttrResident, kNtfsAttributeList, 0, nullptr, kNtfsAnyInstance, false, &r);
        if (attribute == nullptr)
            return r;
        // Size 0 drops the old entries, since the new list is written below. The call also points
        // listRecord_ at the new record.
        r = MakeNonResident(attribute, 0, false);
        CloseAttr(attribute);
        // The old value is gone with the resident record; the new one follows.
        listData_ = nullptr;
        listLength_ = 0;
        if (r != 0)
            return r;
        flags_ |= kListOwned;
    }
    // The list reaches its clusters before the heap copy is replaced, so a failed write leaves the
    // earlier copy alone.
    if (std::uint32_t r =
            WriteNonResidentValue(list.data(), length, kNtfsAttributeList, 0, nullptr))
        return r;
    ownedList_.reset(new (std::nothrow) std::uint8_t[length]);
    if (!ownedList_)
        return NTFS_NO_MEMORY;
    std::memcpy(ownedList_.get(), list.data(), length);
    listData_ = ownedList_.get();
    listLength_ = length;
    // The write can move records in the base buffer, so the list record is searched again.
    listRecord_ = FindAttributeRecord(slots_[0].buffer.get(), kNtfsAttributeList, 0, nullptr,
                                      kNtfsAnyInstance, false);
    flags_ |= kListOwned | kListLoaded | kModified;
    return 0;
}

void NTFS_FRS::SetPendingValue(std::uint32_t length, const void* value) {
    // The pointer is kept and the bytes are not copied, so they must stay alive until the value
    // has been used.
    pendingLength_ = length;
    pendingValue_ = value;
}

// ---- The attribute table.

NTFS_ATTR* NTFS_FRS::OpenAttr(std::uint32_t mode, std::uint32_t type, std::uint32_t nameLength,
                              const char16_t* name, std::uint32_t instance, bool create,
                              std::uint32_t* result) {
    // An attribute that is already open is shared. `mode` and `create` are not looked at then, so
    // a caller that cares about the form must ask IsNonResident.
    for (NTFS_ATTR* attribute : attrs_) {
        if (attribute != nullptr && attribute->Matches(type, nameLength, name, instance)) {
            ++attribute->refCount;
            if (result != nullptr)
                *result = 0;
            return attribute;
        }
    }
    auto* attribute = new (std::nothrow) NTFS_ATTR;
    if (attribute == nullptr) {
        if (result != nullptr)
            *result = NTFS_NO_MEMORY;
        return nullptr;
    }
    const std::uint32_t r = attribute->Open(this, mode, type, nameLength, name, instance, create);
    if (result != nullptr)
        *result = r;
    if (r != 0) {
        // An attribute that failed to open is deleted here; the caller gets null and has nothing
        // to close.
        delete attribute;
        return nullptr;
    }
    // The caller owns one reference and gives it back with CloseAttr.
    attribute->refCount = 1;
    return attribute;
}

// Opens the attribute a record belongs to, by the type, name and instance stored in it. The
// instance tells apart attributes with equal type and name.
NTFS_ATTR* NTFS_FRS::OpenAttrByRecord(const std::uint8_t* record, std::uint32_t* result) {
    char16_t name[256];
    const std::uint32_t count = record[9];
    for (std::uint32_t i = 0; i < count; ++i)
        name[i] = static_cast<char16_t>(ntfsGet16(record + ntfsGet16(record + 10) + 2 * i));
    return OpenAttr(kAttrEither, ntfsGet32(record), count, name, ntfsGet16(record + 14), false,
                    result);
}

// Works like OpenAttrByRecord, but list entries have their own layout: name length at 6, name
// offset at 7 and instance at 24.
NTFS_ATTR* NTFS_FRS::OpenAttrByListEntry(const std::uint8_t* entry, std::uint32_t* result) {
    char16_t name[256];
    const std::uint32_t count = entry[6];
    for (std::uint32_t i = 0; i < count; ++i)
        name[i] = static_cast<char16_t>(ntfsGet16(entry + entry[7] + 2 * i));
    return OpenAttr(kAttrEither, ntfsGet32(entry), count, name, ntfsGet16(entry + 24), false,
                    result);
}

// Gives back one reference and deletes the attribute with the last one. Closing null is allowed
// and answers 0.
std::uint32_t NTFS_FRS::CloseAttr(NTFS_ATTR*& attribute) {
    if (attribute == nullptr)
        return 0;
    NTFS_ATTR* a = attribute;
    bool inTable = false;
    for (NTFS_ATTR* here : attrs_)
        inTable = inTable || here == a;
    // The attribute must belong to this object's table, unless the record was opened as an
    // extension. On this error the caller's pointer is left alone.
    if (a->GetSignature() != NTFS_ATTR::kSignature || a->refCount == 0 ||
        (!inTable && !(flags_ & kOwnExtension)))
        return NTFS_BAD_ARGUMENT;
    // The caller's pointer is cleared even while others still hold the attribute, so it cannot be
    // closed twice through the same variable.
    attribute = nullptr;
    if (--a->refCount != 0)
        return 0;
    const std::uint32_t r = a->Close();
    delete a;
    return r;
}

// Takes the first free place in the fixed table and answers false when there is none. Attributes
// are found for sharing, saving and pointer adjustment through this table.
bool NTFS_FRS::EnterAttr(NTFS_ATTR* attribute) {
    for (NTFS_ATTR*& slot : attrs_) {
        if (slot == nullptr) {
            slot = attribute;
            return true;
        }
    }
    return false;
}

// Clears the entry but does not delete the attribute. An attribute that was never entered is
// ignored.
void NTFS_FRS::LeaveAttr(NTFS_ATTR* attribute) {
    for (NTFS_ATTR*& slot : attrs_) {
        if (slot == attribute)
            slot = nullptr;
    }
}
