// NtfsSaveRuns.cpp --- writing a changed run list back as mapping pairs: in place in the first
// extent's record while they fit, else over extension records that are made, refilled and
// released here, with the file's attribute list kept in step.
#include "engine/fs/StateMap.h"
#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/support/DbgPrint.h"

#include <cstring>
#include <vector>

namespace {

// Turns a changed run list into mapping pairs and spreads them over as many records as they need.
// SaveRuns guards the work with the kRunsChanged flag, and SaveRunsNow picks the place: the base
// record when all pairs fit, otherwise extension records. MoveToExtension takes the first extent
// out of the base record, and SaveRunsToList then fills extent after extent, asking for new
// records when the old ones run out and releasing those left over. Throughout, a local copy of the
// attribute list is edited and handed back to the owner at the end.
struct Encoded {
    std::vector<std::uint8_t> bytes; // the pairs and their 0 end byte
    NTFS_RUN* next = nullptr;        // the first run that did not fit (null: all did)
    std::uint64_t clusters = 0;      // clusters the pairs cover
};

// Pairs of the runs from `from` (up to `stop`) while they leave at least two bytes of `room`.
void EncodeRuns(NTFS_RUN* from, NTFS_RUN* stop, std::int64_t room, Encoded* out) {
    out->bytes.clear();
    out->clusters = 0;
    // Starts at zero for each extent, because an extent's pairs are decoded without knowing the
    // one before.
    std::int64_t previous = 0;
    NTFS_RUN* run = from;
    for (; run != stop && run != nullptr; run = run->next) {
        const bool sparse = run->lcn == kNtfsSparseLcn;
        const std::int64_t lcn = ntfsWidenCluster(run->lcn);
        const std::uint8_t* pair = nullptr;
        std::uint32_t size = 0;
        // Each pair stores the distance from the last real run. LCN 100 for 10, sparse for 5, LCN
        // 90 for 4 gives +100, no distance, -10, and 19 clusters covered.
        EncodeRunPair(run->length, sparse ? 0 : lcn - previous, sparse, &pair, &size);
        // A pair is taken only if two bytes remain after it, one of them for the end byte: a room
        // of 10 allows 8 bytes of pairs.
        if (static_cast<std::int64_t>(out->bytes.size() + size) >= room - 1)
            break;
        out->bytes.insert(out->bytes.end(), pair, pair + size);
        // A sparse run has no position, so the next real run still counts from the real run before
        // it.
        if (!sparse)
            previous = lcn;
        out->clusters += run->length;
    }
    out->next = run == stop ? nullptr : run;
    if (run == stop && stop != nullptr)
        out->next = nullptr;
    // Added even when no run was encoded, so an empty result is one zero byte.
    out->bytes.push_back(0);
}

// The name of an attribute record or list entry.
std::u16string NameAt(const std::uint8_t* bytes, std::uint32_t count) {
    // `count` is in 16-bit units, each read from the record's bytes one by one.
    std::u16string name(count, u'\0');
    for (std::uint32_t i = 0; i < count; ++i)
        name[i] = static_cast<char16_t>(ntfsGet16(bytes + 2 * i));
    return name;
}

// Offsets of the entries of one attribute (type and name) in a list, in list order.
std::vector<std::uint32_t> EntriesOf(const std::vector<std::uint8_t>& list, std::uint32_t type,
                                     const std::u16string& name) {
    // The offsets hold only until the list is next changed in length, so callers ask again after
    // an insertion.
    std::vector<std::uint32_t> out;
    for (std::uint32_t at = 0; at + 26 <= list.size();) {
        const std::uint8_t* e = list.data() + at;
        const std::uint32_t length = ntfsGet16(e + 4);
        // An entry too short or running past the end stops the walk; the matches found so far are
        // still returned.
        if (length < 26 || at + length > list.size())
            break;
        if (ntfsGet32(e) == type && e[6] == name.size() && e[7] + 2u * e[6] <= length) {
            const std::u16string here = NameAt(e + e[7], e[6]);
            if (CompareNtfsNames(e[6], here.data(), static_cast<std::uint32_t>(name.size()),
                                 name.data()) == 0)
                out.push_back(at);
        }
        at += length;
    }
    return out;
}

// Inserts an entry behind the entries of its attribute (or where its type and name sort).
void InsertEntry(std::vector<std::uint8_t>* list, std::uint32_t number, std::uint16_t sequence,
                 std::uint32_t type, const std::u16string& name, std::uint64_t vcn,
                 std::uint16_t instance) {
    // Walks past entries of a lower type, or of the same type with a name that sorts before or
    // equal. Equal ones are passed too, so extents added in rising VCN order stay in that order.
    std::uint32_t at = 0;
    while (at + 26 <= list->size()) {
        const std::uint8_t* e = list->data() + at;
        const std::uint32_t length = ntfsGet16(e + 4);
        if (length < 26)
            break;
        const std::uint32_t here = ntfsGet32(e);
        if (here > type)
            break;
        if (here == type) {
            const std::u16string other = NameAt(e + e[7], e[6]);
            if (CompareNtfsNames(e[6], other.data(), static_cast<std::uint32_t>(name.size()),
                                 name.data()) > 0)
                break;
        }
        at += length;
    }
    // Entry lengths are multiples of 8: an unnamed one takes 26, rounded to 32, and a name of 4
    // units takes 34, rounded to 40.
    const std::uint32_t length = ntfsUp8(26 + 2 * static_cast<std::uint32_t>(name.size()));
    std::vector<std::uint8_t> entry(length, 0);
    ntfsPut32(entry.data(), type);
    ntfsPut16(entry.data() + 4, static_cast<std::uint16_t>(length));
    entry[6] = static_cast<std::uint8_t>(name.size());
    entry[7] = 26;
    ntfsPut64(entry.data() + 8, vcn);
    // A file reference: the record number below, the sequence number in the top 16 bits.
    ntfsPut64(entry.data() + 16, std::uint64_t{number} | std::uint64_t{sequence} << 48);
    ntfsPut16(entry.data() + 24, instance);
    for (std::size_t i = 0; i < name.size(); ++i)
        ntfsPut16(entry.data() + 26 + 2 * i, name[i]);
    list->insert(list->begin() + at, entry.begin(), entry.end());
}

// Rewrites the pairs of a non-resident attribute record inside its buffer; the records behind
// it move. Lowest VCN = `vcn`, highest = vcn + clusters - 1.
void PutPairs(NTFS_FRS* owner, std::uint8_t* buffer, std::uint8_t* record, const Encoded& e,
              std::uint64_t vcn) {
    // Does not test for space: the caller must have encoded the pairs with a room worked out for
    // this record.
    const std::uint32_t mp = ntfsGet16(record + 32);
    const std::uint32_t oldLength = ntfsGet32(record + 4);
    // With pairs at offset 64 and 5 bytes of them, 69 becomes 72; a record that was 80 long then
    // shrinks by 8.
    const std::uint32_t newLength = ntfsUp8(mp + static_cast<std::uint32_t>(e.bytes.size()));
    const std::int32_t delta =
        static_cast<std::int32_t>(newLength) - static_cast<std::int32_t>(oldLength);
    const std::uint32_t inUse = ntfsGet32(buffer + 24);
    std::uint8_t* end = record + oldLength;
    if (delta != 0) {
        // Moves all that follows, end marker included, before the new pairs are written, since a
        // longer record would overwrite it.
        std::memmove(end + delta, end, buffer + inUse - end);
        // Clears the bytes at the end that the shorter record gave up.
        if (delta < 0)
            std::memset(buffer + inUse + delta, 0, static_cast<std::uint32_t>(-delta));
        ntfsPut32(buffer + 24, inUse + delta);
        // Tells the owner that everything behind the old end has shifted, so pointers it keeps
        // into this buffer can follow.
        owner->AdjustPointers(buffer, end, delta);
    }
    // Clears the whole pair area first, so the padding up to the multiple of 8 holds no old bytes.
    std::memset(record + mp, 0, newLength - mp);
    std::memcpy(record + mp, e.bytes.data(), e.bytes.size());
    ntfsPut32(record + 4, newLength);
    ntfsPut64(record + 16, vcn);
    // VCN 100 with 20 clusters ends at 119. With no clusters at VCN 0 the value wraps to all ones,
    // the form NTFS uses for an empty attribute.
    ntfsPut64(record + 24, vcn + e.clusters - 1);
}

// True when `record` is the only attribute record of its buffer.
bool Alone(NTFS_FRS* owner, std::uint8_t* buffer, std::uint8_t* record) {
    std::uint32_t r = 0;
    std::uint8_t* first = owner->FirstAttribute(buffer, &r);
    if (first != record)
        return false;
    std::uint8_t* next = owner->NextAttribute(buffer, record, &r);
    // A walk that fails, ends or meets the end marker counts as nothing following.
    return r != 0 || next == nullptr || ntfsGet32(next) == kNtfsEndMarker;
}

} // namespace

std::uint32_t NTFS_ATTR::SaveRuns() {
    if (!(flags_ & kRunsChanged))
        return 0;
    // Cleared before the work and set again on each failure, so a failed save is tried again by
    // the next call.
    flags_ &= ~kRunsChanged;
    // A closed or resident attribute, one without an owner, or one whose owner has the
    // kOwnExtension flag has no pairs to write here; the flag stays clear.
    if (!(flags_ & kOpen) || !(flags_ & kNonResident) || owner_ == nullptr ||
        (owner_->GetFlags() & NTFS_FRS::kOwnExtension))
        return 0;
    // Saving may have to allocate or free file records, so it does not start without the MFT
    // bitmap.
    if (owner_->GetVolume()->GetMftBitmap() == nullptr) {
        flags_ |= kRunsChanged;
        return NTFS_NO_BITMAP;
    }
    const std::uint32_t r = SaveRunsNow();
    if (r != 0)
        flags_ |= kRunsChanged;
    return r;
}

std::uint32_t NTFS_ATTR::SaveRunsNow() {
    NTFS_FILESYSTEM* volume = owner_->GetVolume();
    // Later extents are rewritten from the list; no buffer of them stays held.
    if ((flags_ & kSecondHeld) && secondSlot_ >= 0)
        owner_->CloseFrsBuf(static_cast<std::uint32_t>(secondSlot_));
    flags_ &= ~kSecondHeld;
    secondSlot_ = -1;
    secondRecord_ = nullptr;
    currentExtent_ = record_;
    ResetLookup();
    // The first extent already lives in an extension record, so the base record is not tried and
    // all extents are refilled from VCN 0.
    if (mainSlot_ != 0)
        return SaveRunsToList(runs_.First(), 0);

    const std::uint32_t type = GetType();
    const bool isList = type == kNtfsAttributeList;
    // True for the unnamed data attribute of record 0, the table that holds the file records
    // themselves.
    const bool isMft = owner_->GetNumber() == kNtfsMftFrs && type == kNtfsData && record_[9] == 0;
    std::uint8_t* base = owner_->GetFrsBuf(0);
    const std::uint32_t frs = volume->GetBytesPerFrs();
    // Free bytes plus what this record's pairs take now, less 8. With 1024-byte records, 600 in
    // use, and a record of 72 with pairs at 64: 1024 - 600 + 72 - 64 - 8 = 424.
    const std::int64_t room = std::int64_t{frs} - ntfsGet32(base + 24) + ntfsGet32(record_ + 4) -
                              ntfsGet16(record_ + 32) - 8;
    Encoded e;
    EncodeRuns(runs_.First(), nullptr, room, &e);
    // The list's pairs cannot move to an extension record, so they may use the record's last
    // eight bytes too: the room above keeps them spare, and the aligned record still fits.
    if (e.next != nullptr && isList)
        EncodeRuns(runs_.First(), nullptr, room + 8, &e);
    if (e.next == nullptr) {
        PutPairs(owner_, base, record_, e, 0);
        owner_->SetFrsBufDirty(0, 1);
        owner_->MarkModified();
        // Without a loaded list the attribute has no other extents to release, and the list
        // attribute itself never has any here.
        if (isList || !(owner_->GetFlags() & NTFS_FRS::kListLoaded))
            return 0;
        // Extents in extension records are no longer needed.
        return SaveRunsToList(nullptr, 1);
    }
    // The list is what leads to extension records, so it cannot be spread over them itself.
    if (isList)
        return NTFS_WRONG_SEQUENCE;
    if (isMft) {
        // Record 0 keeps the runs that reach $MFT's first 16 records.
        const std::uint32_t cluster = volume->GetClusterSize();
        // Clusters that hold 16 records: with 1024-byte records and 4096-byte clusters 16 / 4 = 4,
        // with 4096-byte records and 1024-byte clusters 4 * 16 = 64.
        const std::uint64_t need = frs < cluster ? 16 / (cluster / frs) : (frs / cluster) * 16;
        NTFS_RUN* stop = runs_.First();
        std::uint64_t covered = 0;
        // Only whole runs are kept, so more may be covered than needed: runs of 3 and 5 with a
        // need of 4 give 8.
        while (stop != nullptr && covered < need) {
            covered += stop->length;
            stop = stop->next;
        }
        EncodeRuns(runs_.First(), stop, room, &e);
        // These runs have to stay in record 0, so not fitting is an error and not a reason to move
        // them out.
        if (e.next != nullptr || e.clusters != covered)
            return NTFS_BAD_ATTRIBUTE_RECORD;
        PutPairs(owner_, base, record_, e, 0);
        owner_->SetFrsBufDirty(0, 1);
        owner_->MarkModified();
        // The remaining runs go to extension records, starting at the first VCN that record 0 does
        // not cover.
        return SaveRunsToList(stop, covered);
    }
    if (std::uint32_t r = MoveToExtension())
        return r;
    return SaveRunsToList(runs_.First(), 0);
}

std::uint32_t NTFS_ATTR::MoveToExtension() {
    NTFS_FILESYSTEM* volume = owner_->GetVolume();
    const std::uint32_t mp = ntfsGet16(record_ + 32);
    // The header up to the pairs, the instance and the name are copied first, because removing the
    // record shifts or clears its bytes.
    std::vector<std::uint8_t> header(record_, record_ + mp);
    const std::uint16_t instance = ntfsGet16(record_ + 14);
    const std::uint32_t type = GetType();
    const std::u16string name = NameAt(record_ + ntfsGet16(record_ + 10), record_[9]);
    std::uint8_t* base = owner_->GetFrsBuf(0);
    std::uint8_t* old = record_;
    // Cleared before the removal, so that neither pointer is left on bytes that now belong to
    // something else.
    record_ = currentExtent_ = nullptr;
    if (std::uint32_t r = owner_->RemoveAttributeRecord(base, old, nullptr))
        return r;
    owner_->MarkModified();
    // Made after the removal, so a new list has no entry for this attribute; the insertion further
    // down adds it.
    if (!(owner_->GetFlags() & NTFS_FRS::kListLoaded)) {
        if (std::uint32_t r = owner_->CreateAttributeList())
            return r;
    }
    std::uint32_t number = 0;
    if (std::uint32_t r = volume->AllocateFrs(false, &number))
        return r;
    std::uint32_t slot = 0;
    if (std::uint32_t r = owner_->OpenFrsBuf(number, &slot)) {
        // Gives the number back, as nothing refers to the new record yet.
        volume->FreeFrsNumber(number);
        return r;
    }
    std::uint8_t* buffer = owner_->GetFrsBuf(slot);
    // One above the base record's sequence number, never zero: 7 gives 8, and 0xFFFF wraps to 0
    // and becomes 1.
    const std::uint16_t sequence = static_cast<std::uint16_t>(
        std::max<std::uint32_t>(1, (ntfsGet16(base + 16) + 1u) & 0xFFFF));
    volume->InitFrsHeader(buffer, kNtfsRecordInUse, number);
    // Names the base record by number and sequence, which marks this one as its extension.
    ntfsPut64(buffer + 32,
              std::uint64_t{owner_->GetNumber()} | std::uint64_t{ntfsGet16(base + 16)} << 48);
    ntfsPut16(buffer + 16, sequence);
    // The next free instance number: the single attribute record placed below takes 0.
    ntfsPut16(buffer + 40, 1);
    const std::uint32_t first = ntfsGet16(buffer + 20);
    std::uint8_t* record = buffer + first;
    // Leaves 8 zero bytes for the pairs, which read as an empty pair list until SaveRunsToList
    // fills it. Pairs at 64 give a record of 72.
    const std::uint32_t length = ntfsUp8(mp + 8);
    std::memcpy(record, header.data(), mp);
    std::memset(record + mp, 0, length - mp);
    ntfsPut32(record + 4, length);
    ntfsPut16(record + 14, 0);
    ntfsPut64(record + 16, 0);
    ntfsPut32(record + length, kNtfsEndMarker);
    // The end marker takes 4 bytes, counted as 8 to keep the size in use a multiple of 8.
    ntfsPut32(buffer + 24, first + length + 8);
    // The list entry for VCN 0 names the new record.
    std::uint32_t listLength = 0;
    const std::uint8_t* data = owner_->GetAttributeList(&listLength);
    std::vector<std::uint8_t> list(data, data + listLength);
    bool pointed = false;
    for (std::uint32_t at : EntriesOf(list, type, name)) {
        std::uint8_t* e = list.data() + at;
        // The old entry is known by VCN 0, the old instance and the base record's number; all
        // three must match before it is pointed at the new record.
        if (ntfsGet64(e + 8) == 0 && ntfsGet16(e + 24) == instance &&
            static_cast<std::uint32_t>(ntfsGet64(e + 16)) == owner_->GetNumber()) {
            ntfsPut64(e + 16, std::uint64_t{number} | std::uint64_t{sequence} << 48);
            ntfsPut16(e + 24, 0);
            pointed = true;
            break;
        }
    }
    if (!pointed)
        InsertEntry(&list, number, sequence, type, name, 0, 0);
    // The buffer stays open as the home of the first extent, and kMainHeld tells SaveRunsToList to
    // use it without opening it again.
    mainSlot_ = static_cast<std::int32_t>(slot);
    mainNumber_ = number;
    flags_ |= kMainHeld;
    record_ = currentExtent_ = record;
    owner_->SetFrsBufDirty(slot, 1);
    return owner_->ReplaceAttributeList(list);
}

std::uint32_t NTFS_ATTR::NewExtensionRecord(const std::uint8_t* templateRecord, std::uint64_t vcn,
                                            std::uint32_t* number,
                                            std::vector<std::uint8_t>* list) {
    NTFS_FILESYSTEM* volume = owner_->GetVolume();
    const std::uint32_t type = GetType();
    const std::u16string name =
        NameAt(templateRecord + ntfsGet16(templateRecord + 10), templateRecord[9]);
    const bool isMft = owner_->GetNumber() == kNtfsMftFrs && type == kNtfsData && name.empty();
    std::uint32_t r = 0;
    bool fifteenUsed = false;
    // Looks whether an extent of this attribute already sits in record 15.
    for (std::uint32_t at : EntriesOf(*list, type, name))
        fifteenUsed =
            fifteenUsed || static_cast<std::uint32_t>(ntfsGet64(list->data() + at + 16)) == 15;
    // The table's first extra extent goes to record 15, which can be found through the runs kept
    // in record 0 alone. Later ones are allocated.
    if (isMft && !fifteenUsed)
        *number = 15;
    else if ((r = volume->AllocateFrs(isMft, number)) != 0)
        return r;
    std::uint32_t slot = 0;
    if ((r = owner_->OpenFrsBuf(*number, &slot)) != 0) {
        // Record 15 was taken without allocation, so only numbers from 16 up are given back.
        if (*number >= 16)
            volume->FreeFrsNumber(*number);
        return r;
    }
    std::uint8_t* buffer = owner_->GetFrsBuf(slot);
    std::uint8_t* base = owner_->GetFrsBuf(0);
    const std::uint16_t ownerSequence = ntfsGet16(base + 16);
    // Records 11 to 15 carry their own number as sequence number; others get the owner's plus one,
    // skipping zero.
    const std::uint16_t sequence =
        *number >= 11 && *number <= 15
            ? static_cast<std::uint16_t>(*number)
            : static_cast<std::uint16_t>(std::max<std::uint32_t>(1, (ownerSequence + 1u) & 0xFFFF));
    volume->InitFrsHeader(buffer, kNtfsRecordInUse, *number);
    ntfsPut64(buffer + 32, std::uint64_t{owner_->GetNumber()} | std::uint64_t{ownerSequence} << 48);
    ntfsPut16(buffer + 16, sequence);
    ntfsPut16(buffer + 40, 1);
    const std::uint32_t mp = ntfsGet16(templateRecord + 32);
    const std::uint32_t first = ntfsGet16(buffer + 20);
    std::uint8_t* record = buffer + first;
    const std::uint32_t length = ntfsUp8(mp + 8);
    std::memcpy(record, templateRecord, mp);
    std::memset(record + mp, 0, length - mp);
    ntfsPut32(record + 4, length);
    ntfsPut16(record + 14, 0);
    // Sizes belong to the first extent only.
    std::memset(record + 40, 0, mp > 64 ? 24 : mp - 40);
    // Both bounds are set to the start for now; PutPairs writes the real range once the runs are
    // known.
    ntfsPut64(record + 16, vcn);
    ntfsPut64(record + 24, vcn);
    ntfsPut32(record + length, kNtfsEndMarker);
    ntfsPut32(buffer + 24, first + length + 8);
    // Written at once, because SaveRunsToList opens the record again and may read it afresh from
    // the volume.
    r = volume->WriteFrs(*number, buffer);
    owner_->CloseFrsBuf(slot);
    if (r != 0)
        return r;
    // The entry is added only after the record is written, so the list does not name a record that
    // failed to reach the volume.
    InsertEntry(list, *number, sequence, type, name, vcn, 0);
    return 0;
}

std::uint32_t NTFS_ATTR::SaveRunsToList(NTFS_RUN* from, std::uint64_t vcn) {
    NTFS_FILESYSTEM* volume = owner_->GetVolume();
    const std::uint32_t frs = volume->GetBytesPerFrs();
    const std::uint32_t type = GetType();
    const std::u16string name = NameAt(record_ + ntfsGet16(record_ + 10), record_[9]);
    // A call with vcn 1 and no runs only releases the extents after VCN 0.
    const bool releaseOnly = from == nullptr && vcn == 1;
    if (!(owner_->GetFlags() & NTFS_FRS::kListLoaded)) {
        if (releaseOnly)
            return 0;
        if (std::uint32_t r = owner_->CreateAttributeList())
            return r;
    }
    // The bytes up to the pairs are copied, since the record they come from may move or change
    // while extents are filled.
    std::vector<std::uint8_t> templateRecord(record_, record_ + ntfsGet16(record_ + 32));
    auto listCopy = [&]() {
        std::uint32_t length = 0;
        const std::uint8_t* data = owner_->GetAttributeList(&length);
        return std::vector<std::uint8_t>(data, data + length);
    };
    // Edited locally through all the steps below; the owner's list changes only at the end.
    std::vector<std::uint8_t> list = listCopy();
    // The extents to fill, in order: from VCN 0 every entry of the attribute, else those after
    // VCN 0.
    struct Extent {
        std::uint32_t number;
        std::uint16_t instance;
    };
    std::vector<Extent> extents;
    for (std::uint32_t at : EntriesOf(list, type, name)) {
        const std::uint8_t* e = list.data() + at;
        // Later extents in the base record are released rather than refilled: the base
        // record is where the room ran out.
        const bool inBase = static_cast<std::uint32_t>(ntfsGet64(e + 16)) == owner_->GetNumber();
        // When the first extent stays in the base record (`vcn` not 0), its entry is skipped here
        // too.
        if ((vcn == 0 || ntfsGet64(e + 8) != 0) && !inBase)
            extents.push_back({static_cast<std::uint32_t>(ntfsGet64(e + 16)), ntfsGet16(e + 24)});
    }
    // Counts the extents filled so far; those at or beyond it are the ones left over.
    std::size_t k = 0;
    NTFS_RUN* run = releaseOnly ? nullptr : from;
    std::uint64_t at = releaseOnly ? 0 : vcn;
    // Makes the loop run once even without runs, so that an emptied attribute still gets its first
    // extent rewritten.
    bool firstPass = vcn == 0 && !releaseOnly;
    while (run != nullptr || firstPass) {
        firstPass = false;
        Extent extent{};
        if (k < extents.size()) {
            extent = extents[k];
        } else {
            // Appended to `extents` as well, so the clean-up below knows the new record as one in
            // use.
            if (std::uint32_t r =
                    NewExtensionRecord(templateRecord.data(), at, &extent.number, &list))
                return r;
            extent.instance = 0;
            extents.push_back(extent);
        }
        ++k;
        std::uint32_t slot = 0;
        // The first extent's buffer is already held by this attribute, so it is neither opened nor
        // closed in this loop.
        const bool main = (flags_ & kMainHeld) && extent.number == mainNumber_;
        if (main) {
            slot = static_cast<std::uint32_t>(mainSlot_);
        } else {
            if (std::uint32_t r = owner_->OpenFrsBuf(extent.number, &slot))
                return r;
            // A count of 1 means nobody else holds the buffer, so it is read anew. With other
            // holders it may carry changes not yet written, and a read would lose them.
            if (owner_->GetFrsBufOpenCount(slot) == 1 && slot != 0) {
                if (std::uint32_t r =
                        volume->ReadFrs(extent.number, owner_->GetFrsBuf(slot), true)) {
                    owner_->CloseFrsBuf(slot);
                    return r;
                }
            }
        }
        std::uint8_t* buffer = owner_->GetFrsBuf(slot);
        std::uint8_t* record =
            main
                ? record_
                : owner_->FindAttributeRecord(buffer, type, static_cast<std::uint32_t>(name.size()),
                                              name.data(), extent.instance, false);
        // Byte 8 is the non-resident flag: a resident record cannot hold pairs and counts as
        // missing.
        std::uint32_t r = record == nullptr || record[8] == 0 ? NTFS_EXTENT_MISSING : 0;
        if (r == 0) {
            // As in SaveRunsNow, with 8 more bytes held back when nothing else is in the record.
            // With 136 of 1024 in use, a record of 72 and pairs at 64: 1024 - 136 + 72 - 64 - 8 -
            // 8 = 880.
            const std::int64_t room = std::int64_t{frs} - ntfsGet32(buffer + 24) +
                                      ntfsGet32(record + 4) - ntfsGet16(record + 32) - 8 -
                                      (Alone(owner_, buffer, record) ? 8 : 0);
            Encoded e;
            EncodeRuns(run, nullptr, room, &e);
            // Without this stop the loop would make no progress and ask for new records without
            // end.
            if (run != nullptr && e.clusters == 0 && e.next == run)
                r = NTFS_NO_ROOM; // not even one pair fits a record
            if (r == 0) {
                PutPairs(owner_, buffer, record, e, at);
                // The entry follows the extent's new first VCN.
                for (std::uint32_t offset : EntriesOf(list, type, name)) {
                    std::uint8_t* entry = list.data() + offset;
                    if (static_cast<std::uint32_t>(ntfsGet64(entry + 16)) == extent.number &&
                        ntfsGet16(entry + 24) == extent.instance)
                        ntfsPut64(entry + 8, at);
                }
                // The base record is written later by its owner; an extension record is written
                // here and its buffer then counts as unchanged.
                if (slot == 0) {
                    owner_->MarkModified();
                } else {
                    r = volume->WriteFrs(extent.number, buffer);
                    if (r == 0)
                        owner_->SetFrsBufDirty(slot, 0);
                }
                // The next extent starts where this one stopped: if 300 of 500 clusters fitted, it
                // begins at VCN 300.
                run = e.next;
                at += e.clusters;
            }
        }
        if (!main)
            owner_->CloseFrsBuf(slot);
        if (r != 0)
            return r;
    }
    // Extents left over are released and their entries dropped.
    std::vector<std::uint32_t> entries = EntriesOf(list, type, name);
    std::vector<std::uint32_t> drop;
    for (std::uint32_t offset : entries) {
        const std::uint8_t* entry = list.data() + offset;
        const std::uint32_t number = static_cast<std::uint32_t>(ntfsGet64(entry + 16));
        const std::uint16_t instance = ntfsGet16(entry + 24);
        bool kept = false;
        for (std::size_t i = 0; i < k && i < extents.size(); ++i)
            kept = kept || (extents[i].number == number && extents[i].instance == instance);
        // In these calls the loop did not touch the first extent, so it is missing from `extents`
        // and must be kept by hand.
        if (ntfsGet64(entry + 8) == 0 && (vcn != 0 || releaseOnly))
            kept = true; // the first extent in the base record
        if (kept)
            continue;
        if (std::uint32_t r = ReleaseExtent(number, instance))
            return r;
        drop.push_back(offset);
    }
    // Erased from the back, so the offsets in front stay right: with 32 and 96 to drop, 96 goes
    // first and 32 still fits.
    for (auto it = drop.rbegin(); it != drop.rend(); ++it) {
        const std::uint32_t length = ntfsGet16(list.data() + *it + 4);
        list.erase(list.begin() + *it, list.begin() + *it + length);
    }
    // A list naming no extension record any more goes.
    bool extension = false;
    // Looks at the entries of all attributes, since another one may still have records outside the
    // base record.
    for (std::uint32_t offset = 0; offset + 26 <= list.size();) {
        const std::uint8_t* entry = list.data() + offset;
        extension =
            extension || static_cast<std::uint32_t>(ntfsGet64(entry + 16)) != owner_->GetNumber();
        const std::uint32_t length = ntfsGet16(entry + 4);
        if (length < 26)
            break;
        offset += length;
    }
    if (!extension && mainSlot_ == 0) {
        owner_->MarkModified();
        return owner_->DeleteAttributeList();
    }
    // An unchanged list is not written again.
    if (list != listCopy())
        return owner_->ReplaceAttributeList(list);
    return 0;
}

std::uint32_t NTFS_ATTR::ReleaseExtent(std::uint32_t number, std::uint16_t instance) {
    NTFS_FILESYSTEM* volume = owner_->GetVolume();
    const std::uint32_t type = GetType();
    const std::u16string name = NameAt(record_ + ntfsGet16(record_ + 10), record_[9]);
    std::uint32_t slot = 0;
    if (std::uint32_t r = owner_->OpenFrsBuf(number, &slot))
        return r;
    std::uint8_t* buffer = owner_->GetFrsBuf(slot);
    std::uint32_t r = 0;
    // The same rule as when filling an extent: read afresh only if no one else holds the buffer.
    if (owner_->GetFrsBufOpenCount(slot) == 1 && slot != 0)
        r = volume->ReadFrs(number, buffer, true);
    std::uint8_t* record =
        r == 0 ? owner_->FindAttributeRecord(buffer, type, static_cast<std::uint32_t>(name.size()),
                                             name.data(), instance, false)
               : nullptr;
    // A record that is not found is no error, and the attribute's own first record is never
    // removed here.
    if (r == 0 && record != nullptr && record != record_)
        r = owner_->RemoveAttributeRecord(buffer, record, nullptr);
    if (r == 0 && slot != 0) {
        // Other attributes' records keep the record in use.
        std::uint32_t walk = 0;
        std::uint8_t* first = owner_->FirstAttribute(buffer, &walk);
        const bool empty = walk == 0 && first != nullptr && ntfsGet32(first) == kNtfsEndMarker;
        // A low-numbered record stays in use when emptied: it gets its number as sequence number
        // and one empty resident data attribute of 24 bytes. If attributes start at 56, the size
        // in use is 56 + 24 + 8 = 88.
        if (empty && number < 16) {
            volume->InitFrsHeader(buffer, kNtfsRecordInUse, number);
            ntfsPut16(buffer + 16, static_cast<std::uint16_t>(number));
            ntfsPut16(buffer + 40, 1);
            const std::uint32_t at = ntfsGet16(buffer + 20);
            std::uint8_t* data = buffer + at;
            ntfsPut32(data, kNtfsData);
            ntfsPut32(data + 4, 24);
            ntfsPut16(data + 10, 24);
            ntfsPut16(data + 20, 24);
            ntfsPut32(data + 24, kNtfsEndMarker);
            ntfsPut32(buffer + 24, at + 24 + 8);
        } else if (empty) {
            // Flags of 0 mark the record as not in use.
            volume->InitFrsHeader(buffer, 0, number);
        }
        // The emptied record is written before its number is freed, so a number that can be handed
        // out again no longer belongs to a record in use.
        r = volume->WriteFrs(number, buffer);
        if (r == 0 && empty && number >= 16)
            r = volume->FreeFrsNumber(number);
        if (r == 0)
            owner_->SetFrsBufDirty(slot, 0);
    } else if (r == 0) {
        owner_->MarkModified();
    }
    // Reached on success and on failure alike, so each opening in this method has its close.
    owner_->CloseFrsBuf(slot);
    return r;
}

// Takes over the converted record as the first and current extent, and drops any runs held so far,
// so the list starts empty for the new form.
void NTFS_ATTR::BecomeNonResident(std::uint8_t* record) {
    record_ = currentExtent_ = record;
    flags_ |= kNonResident;
    FreeRunList();
}
