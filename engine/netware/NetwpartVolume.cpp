// NetwpartVolume.cpp --- the NetWare partition's file system: form, LDA and volume table.

#include "engine/netware/NetwpartVolume.h"

#include "engine/disk/DiskHelpers.h"
#include "engine/disk/DiskRecords.h"
#include "engine/fs/FileSystemCreators.h"
#include "engine/netware/NetwareServices.h"
#include "engine/netware/NwVolumeList.h"
#include "engine/support/DbgPrint.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

// Reads a NetWare partition's layout, keeps its segment list and volume table in step, and works
// out sizes for labels, free space and resizing. Init comes first: it settles which of two
// partition forms applies, and the geometry getters branch on that choice. Segment edits change
// the list in memory; RenumberSegments then restores indexes and count, and WriteVolumeTable
// builds the sector from the list and stores it. In a mirror group, other members are reached
// through the ids in the mirror header or by opening each partner.
NETWPART_VOLUME::NETWPART_VOLUME(PARTITION_INFO* pi, NwSectorIo* io) : FILESYSTEM(pi), io_(io) {}

NETWPART_VOLUME::~NETWPART_VOLUME() {
    UnInit();
}

std::uint32_t NETWPART_VOLUME::withIo(const auto& work) {
    return nwWithIo(pi_, io_, work);
}

NetW_Segment* NETWPART_VOLUME::segments() const {
    return pi_ != nullptr ? pi_->si : nullptr;
}

// hasRedirectionArea_ and mirrorHeader_ keep their values here, which is why the geometry getters
// test the pointer as well as the flag.
std::uint32_t NETWPART_VOLUME::UnInit() {
    redirectArea_.reset();
    defTable_ = nullptr;
    signature_.fill(0);
    tableHeader_.fill(0);
    segmentCount_ = 0;
    badListMirror_ = false;
    return 0;
}

std::uint32_t NETWPART_VOLUME::Init() {
    UnInit();
    std::uint32_t r = withIo([this](NwSectorIo& io) -> std::uint32_t {
        redirectArea_.reset(new (std::nothrow) RedirectionArea(pi_, 0, io_));
        if (!redirectArea_)
            return kNwNoMemory;
        std::uint32_t loaded = redirectArea_->load();
        if (loaded == 0) {
            hasRedirectionArea_ = true;
        } else if (loaded == kNwBadRedirectionArea) {
            // Only this code means the partition may have the other form. A read error is returned
            // as it is, so a bad disk is not taken for a definition block.
            redirectArea_.reset();
            hasRedirectionArea_ = false;
            bool found = false;
            // The block goes into a member rather than a local, because defTable_ keeps pointing
            // into it after Init returns.
            if (std::uint32_t rr = nwReadPartitionDefinition(io, sector_.data(), &found); rr != 0)
                return rr;
            if (!found)
                return kNwBadRedirectionArea;
            defTable_ = sector_.data();
        } else {
            return loaded;
        }
        std::uint8_t table[kNwSectorSize];
        std::uint32_t read = nwReadVolumeTable(io, GetLDABeginSector(), table);
        if (read != 0 && read != kNwNoVolumeTable)
            return read;
        // The sector holds the signature at 0, the segment count at 16, header bytes at 20 and
        // entries from 32. BuildTable puts the saved bytes back on a later write.
        std::memcpy(signature_.data(), table, 16);
        std::memcpy(tableHeader_.data(), table + 20, 12);
        std::uint32_t listed = 0;
        for (NetW_Segment* s = segments(); s != nullptr; s = s->nextInPartition())
            ++listed;
        segmentCount_ = listed;
        if (listed != 0 && listed != nwGet32(table + 16))
            return kNwSegmentCountMismatch;
        return 0;
    });
    if (r != 0)
        UnInit();
    return r;
}

std::uint32_t NETWPART_VOLUME::GetLDABeginSector() const {
    if (!hasRedirectionArea_ || !redirectArea_)
        return 32;
    return redirectArea_->getStart() + redirectArea_->getRedirectionAreaSize();
}

// The definition block's field at 20 counts the 32 leading sectors too, so 20480 gives 20448; 32
// or less, or no form loaded, gives 0 instead of wrapping.
std::uint32_t NETWPART_VOLUME::GetLDASize() const {
    if (!hasRedirectionArea_ || !redirectArea_) {
        const std::uint32_t n = defTable_ != nullptr ? nwGet32(defTable_ + 20) : 0;
        return n > 32 ? n - 32 : 0;
    }
    return redirectArea_->getDataAreaSize();
}

std::uint32_t NETWPART_VOLUME::GetPartitionId() const {
    if (redirectArea_)
        return redirectArea_->getPartitionId();
    return defTable_ != nullptr ? nwGet32(defTable_ + 24) : 0;
}

void NETWPART_VOLUME::SetPartitionId(std::uint32_t id) {
    if (redirectArea_)
        redirectArea_->setPartitionId(id);
    else if (defTable_ != nullptr)
        nwPut32(defTable_ + 24, id);
}

// Has an effect in the definition-block form only, where GetLDASize derives its answer from this
// field; SetLDASize is the counterpart for the other form.
void NETWPART_VOLUME::SetPartitionSectors(std::uint32_t n) {
    if (defTable_ != nullptr)
        nwPut32(defTable_ + 20, n);
}

void NETWPART_VOLUME::SetLDASize(std::uint32_t n) {
    if (redirectArea_)
        redirectArea_->setDataAreaSize(n);
}

std::uint32_t NETWPART_VOLUME::WritePartitionHeader() {
    if (redirectArea_)
        return redirectArea_->writeHeader();
    if (defTable_ == nullptr)
        return kNwBadRedirectionArea;
    return withIo([this](NwSectorIo& io) { return io.Write(0, defTable_, 1); });
}

void NETWPART_VOLUME::BuildTable(NetW_Segment* list, std::uint8_t* table) const {
    std::uint32_t count = 0;
    for (NetW_Segment* s = list; s != nullptr; s = s->nextInPartition())
        ++count;
    std::memset(table, 0, kNwSectorSize);
    std::memcpy(table, signature_.data(), 16);
    if (table[0] == 0)
        std::memcpy(table, kNwVolumeSignature, 16);
    nwPut32(table + 16, count);
    std::memcpy(table + 20, tableHeader_.data(), 12);
    // An entry's place comes from its table index, not its place in the list: index 2 lands at 32
    // plus two entry sizes. An index past the table is left out, as its copy would run beyond the
    // entries.
    for (NetW_Segment* s = list; s != nullptr; s = s->nextInPartition())
        if (s->tableIndex() < kNwVolumeTableEntries)
            std::memcpy(table + 32 + kNwVolumeEntrySize * s->tableIndex(), s->entry(),
                        kNwVolumeEntrySize);
}

// The first member id, at offset 32, doubles as the loaded mark: once it is nonzero the cached
// header is used and the disk is not read again.
std::uint32_t NETWPART_VOLUME::LoadMirrorHeader() {
    if (nwGet32(mirrorHeader_.data() + 32) != 0)
        return 0;
    return withIo([this](NwSectorIo& io) { return nwGetMirrorHeaderIo(io, mirrorHeader_.data()); });
}

std::uint32_t NETWPART_VOLUME::WriteVolumeTable(bool withMirrors) {
    std::uint32_t listed = 0;
    for (NetW_Segment* s = segments(); s != nullptr; s = s->nextInPartition())
        ++listed;
    // Whoever adds or removes segments must call RenumberSegments before this, or the count and
    // the list disagree here.
    EngineAssert(listed == segmentCount_, "segments == m_numberOfSegmentEntries", "NETWPART_VOLUME",
                 __LINE__);
    std::uint8_t table[kNwSectorSize];
    BuildTable(segments(), table);
    const std::uint32_t lda = GetLDABeginSector();
    std::uint32_t r = withIo([&](NwSectorIo& io) { return nwWriteVolumeTableIo(io, lda, table); });
    if (r != 0 || !withMirrors || (pi_->ulFlags2 & (PI2_PART_MIRROR | PI2_HAS_MIRROR)) == 0)
        return r;
    if (std::uint32_t m = LoadMirrorHeader(); m != 0)
        return m;
    for (std::uint32_t i = 0; i < kNwMirrorMembers; ++i) {
        const std::uint32_t id = nwGet32(mirrorHeader_.data() + 32 + 4 * i);
        PARTITION_INFO* member = nullptr;
        if (id == 0 || FindPiById(&member, id, nullptr, nullptr) == nullptr || member == nullptr)
            continue;
        BuildTable(member->si, table);
        // Each member's table lies at that member's own LDA start.
        const std::uint32_t memberLda = member == pi_ ? lda : member->ulLDABeginSector;
        // io_ serves this partition's sectors only; another member is reached through the overload
        // that takes its record.
        if (member == pi_ && io_ != nullptr)
            r = nwWriteVolumeTableIo(*io_, memberLda, table);
        else
            r = nwWriteVolumeTable(member, memberLda, table);
    }
    return r;
}

// The text is cut again to fit the caller's buffer: "SYS(0), DATA(1)" in a buffer of 8 becomes
// "SYS(0)," and a zero byte. Without a buffer nothing is stored and the result is still 0.
std::uint32_t NETWPART_VOLUME::GetLabel(void* buffer, std::uint32_t length) {
    std::string text;
    for (NetW_Segment* s = segments(); s != nullptr && text.size() < 120;
         s = s->nextInPartition()) {
        char name[16];
        s->GetVolumeName(name);
        std::string position(1, '(');
        position += std::to_string(s->position());
        position += ')';
        const std::string pieces[3] = {text.empty() ? "" : ", ", name, position};
        for (const std::string& p : pieces)
            text += p.substr(0, 120 - text.size());
    }
    if (buffer != nullptr && length != 0) {
        const std::size_t n = std::min<std::size_t>(text.size(), length - 1);
        std::memcpy(buffer, text.data(), n);
        static_cast<char*>(buffer)[n] = 0;
    }
    return 0;
}

// Closes the gaps a deletion leaves: indexes 0, 2, 3 become 0, 1, 2 in list order. The disk keeps
// the old table until WriteVolumeTable runs.
void NETWPART_VOLUME::RenumberSegments() {
    std::uint32_t i = 0;
    for (NetW_Segment* s = segments(); s != nullptr; s = s->nextInPartition())
        s->setTableIndex(i++);
    segmentCount_ = i;
}

// Adds the free sectors inside the volumes to the space after the LDA start that no segment
// covers, less an odd tail. An empty partition of 1003 sectors with its LDA at 32 and 968 long has
// a tail of 3 and reports 1003 - 32 - 0 - 3 = 968.
std::uint32_t NETWPART_VOLUME::CountFreeSectors() {
    DbgPrint("Calculating free sectors:\n");
    std::uint64_t free = 0;
    std::uint64_t segmentSectors = 0;
    bool any = false;
    for (NetW_Segment* s = segments(); s != nullptr; s = s->nextInPartition()) {
        char name[16];
        s->GetVolumeName(name);
        DbgPrint("segment %d of volume %s\r\n", s->position(), name);
        DbgPrint("Beginning Block = %d, Ending Block = %d\r\n", static_cast<int>(s->firstBlock()),
                 static_cast<int>(s->firstBlock() +
                                  (s->getSectorsInSegment() >> (s->blockShift() & 31)) - 1));
        std::uint32_t n = 0;
        // A segment whose volume cannot be read counts as full.
        if (s->GetFreeSectors(&n) != 0)
            n = 0;
        free += n;
        segmentSectors += s->getSectorsInSegment();
        any = true;
    }
    const std::int64_t numSects = pi_->NumSects;
    const std::int64_t lda = GetLDABeginSector();
    const std::int64_t used =
        any ? kNwVolumeTableArea + static_cast<std::int64_t>(segmentSectors) : 0;
    const std::int64_t tail = numSects - lda - static_cast<std::int64_t>(GetLDASize());
    const std::int64_t rest = tail > 0 ? tail % 8 : 0;
    std::int64_t total = static_cast<std::int64_t>(free) + (numSects - lda - used - rest);
    total = std::clamp<std::int64_t>(total, 0, numSects);
    return static_cast<std::uint32_t>(total);
}

namespace {

// Calls work(partner volume) for every other existing member of the partition's mirror group,
// opened and initialised; the first failure ends the walk.
template <typename F> std::uint32_t forEachPartner(PARTITION_INFO* pi, F work) {
    std::uint32_t index = 0;
    do {
        PARTITION_INFO* partner = nullptr;
        if (std::uint32_t r = GetNextMirrorPi(pi, &partner, &index); r != 0)
            return r;
        if (index == 0)
            return 0; // the member list ended
        // In a do-while, continue goes to the condition, so skipped members are still bounded by
        // kNwMirrorMembers.
        if (partner == nullptr || partner == pi)
            continue;
        FILESYSTEM* fs = nullptr;
        if (std::uint32_t r = OpenFileSystem(partner, &fs, FS_OPEN_SHARED, FSK_NETWARE, nullptr);
            r != 0)
            return r;
        auto* nw = dynamic_cast<NETWPART_VOLUME*>(fs);
        std::uint32_t r = nw == nullptr ? kJtNotAvailable : nw->Init();
        if (r == 0) {
            r = work(*nw);
            nw->UnInit();
        }
        CloseFileSystem(fs);
        if (r != 0)
            return r;
    } while (index < kNwMirrorMembers);
    return 0;
}

// Needs an initialised nw. The LDA start stored here is what WriteVolumeTable later uses to
// address other members' tables.
void storeInfo(NETWPART_VOLUME& nw, PARTITION_INFO* pi) {
    std::strcpy(pi->szLabel, "NETWARE");
    pi->ulLDABeginSector = nw.GetLDABeginSector();
    pi->ulSerial = nw.GetPartitionId();
    pi->ulFreeSects = nw.CountFreeSectors();
    pi->ulUsedSects = pi->NumSects - pi->ulFreeSects;
}

} // namespace

std::uint32_t NETWPART_VOLUME::UpdatePartitionInfo() {
    storeInfo(*this, pi_);
    if ((pi_->ulFlags2 & PI2_HAS_MIRROR) == 0)
        return 0;
    return forEachPartner(pi_, [](NETWPART_VOLUME& nw) {
        storeInfo(nw, nw.GetPI());
        return 0u;
    });
}

std::uint32_t NETWPART_VOLUME::AnyVolumeSpansPartitions(std::uint32_t* flag) {
    *flag = 0;
    for (NetW_Segment* s = segments(); s != nullptr; s = s->nextInPartition()) {
        NWVolume* volume = nullptr;
        if (std::uint32_t r = getVolumeOfSegment(&volume, s, GetPartitionId(), false); r != 0)
            return r;
        if (nwVolumeSpansPartitions(volume))
            *flag = 1;
        if (std::uint32_t r = releaseVolume(&volume); r != 0)
            return r;
    }
    return 0;
}

// The index is the number before the deletion. Twins on the partners are found by that same
// number, which works because each partner's list is renumbered only after its own twin is gone.
std::uint32_t NETWPART_VOLUME::DeleteSegment(std::uint32_t index) {
    NetW_Segment* s = NetW_Segment::FindByTableIndex(segments(), index);
    if (s == nullptr)
        return kNwSegmentNotFound;
    delete s;
    // The walk here relies on the destructor having unlinked the segment from the partition's
    // list.
    RenumberSegments();
    if (pi_->ulFlags2 & PI2_HAS_MIRROR) {
        std::uint32_t r = forEachPartner(pi_, [index](NETWPART_VOLUME& nw) -> std::uint32_t {
            NetW_Segment* twin = NetW_Segment::FindByTableIndex(nw.GetPI()->si, index);
            if (twin == nullptr)
                return kNwSegmentNotFound;
            delete twin;
            nw.RenumberSegments();
            // Passing false keeps the partner from writing to the whole group itself; the
            // group-wide write comes once, below.
            return nw.WriteVolumeTable(false);
        });
        if (r != 0)
            return r;
    }
    std::uint32_t r = WriteVolumeTable(true);
    UpdatePartitionInfo();
    return r;
}

// Renames in memory, here and on the twins with the same table index. No table is written, so
// WriteVolumeTable must follow to keep the name.
std::uint32_t NETWPART_VOLUME::SetSegmentVolumeName(const char* text, std::uint32_t index) {
    NetW_Segment* s = NetW_Segment::FindByTableIndex(segments(), index);
    if (s == nullptr)
        return kNwSegmentNotFound;
    s->SetVolumeName(text);
    if ((pi_->ulFlags2 & (PI2_PART_MIRROR | PI2_HAS_MIRROR)) == 0)
        return 0;
    if (std::uint32_t r = LoadMirrorHeader(); r != 0)
        return r;
    for (std::uint32_t i = 0; i < kNwMirrorMembers; ++i) {
        const std::uint32_t id = nwGet32(mirrorHeader_.data() + 32 + 4 * i);
        PARTITION_INFO* member = nullptr;
        if (id == 0 || FindPiById(&member, id, nullptr, nullptr) == nullptr || member == nullptr ||
            member == pi_)
            continue;
        NetW_Segment* twin = NetW_Segment::FindByTableIndex(member->si, index);
        if (twin == nullptr)
            return kNwSegmentNotFound;
        twin->SetVolumeName(text);
    }
    return 0;
}

// Segment starts count from the LDA's beginning, so the first may not lie inside the table area,
// and each may begin exactly where the one before ends. The count limit also stops a list that
// loops.
std::uint32_t NETWPART_VOLUME::CheckSegmentOrder() const {
    std::uint64_t end = kNwVolumeTableArea;
    const std::uint64_t lda = GetLDASize();
    std::uint32_t count = 0;
    for (NetW_Segment* s = segments(); s != nullptr; s = s->nextInPartition()) {
        // Planning walks the list as sorted and apart: gaps would wrap otherwise.
        if (++count > kNwVolumeTableEntries || s->startingDiskSector() < end)
            return kNwSegmentOverlap;
        // Widened before adding: 0xFFFFFFF0 plus 0x20 is 0x100000010 and fails the test below,
        // where 32 bits would give 0x10 and could pass.
        end = std::uint64_t{s->startingDiskSector()} + s->getSectorsInSegment();
        if (end > lda)
            return kNwSegmentOverlap;
    }
    return 0;
}

// Needs Init first. The lower bound is what the segments can shrink to, the upper one the tightest
// maximum in the mirror group; both then go onto the cylinder grid.
std::uint32_t NETWPART_VOLUME::GetResizeLimits(NETWPART_LIMITS* limits, std::uint32_t /*flags*/) {
    if (limits == nullptr || pi_ == nullptr)
        return FS_BAD_ARGUMENT;
    if (std::uint32_t r = CheckSegmentOrder(); r != 0)
        return r;
    const std::uint64_t ldaStart = GetLDABeginSector();
    std::uint64_t minimum = ldaStart + kNwVolumeTableArea;
    std::uint64_t usedEnd = ldaStart + kNwVolumeTableArea;
    for (NetW_Segment* s = segments(); s != nullptr; s = s->nextInPartition()) {
        std::uint32_t n = 0;
        if (std::uint32_t r = s->GetMinimumSectors(&n); r != 0)
            return r;
        minimum += n;
        const std::uint32_t spb = s->getSectorsPerBlock();
        // Overwritten on each pass, so the last segment wins; that is the highest end because
        // CheckSegmentOrder found the list sorted. Only whole blocks count: 1003 sectors in blocks
        // of 8 reach to 1000.
        usedEnd = ldaStart + s->startingDiskSector() + s->getSectorsInSegment() / spb * spb;
    }
    std::uint64_t maximum = pi_->ulMaxSects;
    if (pi_->ulFlags2 & (PI2_PART_MIRROR | PI2_HAS_MIRROR)) {
        if (std::uint32_t r = LoadMirrorHeader(); r != 0)
            return r;
        for (std::uint32_t i = 0; i < kNwMirrorMembers; ++i) {
            const std::uint32_t id = nwGet32(mirrorHeader_.data() + 32 + 4 * i);
            PARTITION_INFO* member = nullptr;
            if (id == 0 || FindPiById(&member, id, nullptr, nullptr) == nullptr ||
                member == nullptr)
                continue;
            maximum = std::min<std::uint64_t>(maximum, member->ulMaxSects);
            // With 16065 sectors per cylinder, a member of 100000 sectors and a maximum of 110000
            // has room for 10000, less than a cylinder, and so holds the group at 100000.
            const std::uint64_t room =
                member->ulMaxSects > member->NumSects ? member->ulMaxSects - member->NumSects : 0;
            // A member that cannot grow caps the group at its size; it never raises the cap
            // past this partition's own room.
            if (room < member->ulSectsPerCyl)
                maximum = std::min<std::uint64_t>(maximum, member->NumSects);
        }
    }
    auto grid = [this](std::uint64_t v, int mode) {
        return AlignSector(pi_->ulCylOffset, pi_->ulSectsPerCyl,
                           static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFu)),
                           mode);
    };
    // Rounded up so that the contents still fit; the upper limit is then raised to at least this,
    // so the range is never reversed.
    const std::uint32_t low = grid(minimum, 0);
    // Down onto the grid: rounded up, the largest size could reach past the partition's room.
    const std::uint32_t high = std::max(grid(maximum, 1), low);
    limits->Init(pi_, low, high, pi_->NumSects);
    limits->usedEnd = static_cast<std::uint32_t>(std::min<std::uint64_t>(usedEnd, 0xFFFFFFFFu));
    limits->hasRedirectionArea = hasRedirectionArea_;
    limits->oldRedirectionSize = limits->redirectionSize =
        hasRedirectionArea_ && redirectArea_ ? redirectArea_->getRedirectionAreaSize() : 0;
    // Whole blocks of 8 only: an LDA of 20451 sectors becomes 20448. With the LDA at 32 and 20485
    // sectors in the partition, 20480 are covered and 5 form the tail.
    limits->oldLdaSize = limits->ldaSize = GetLDASize() & ~7u;
    const std::uint64_t covered = ldaStart + limits->ldaSize;
    limits->tailSectors =
        pi_->NumSects > covered ? static_cast<std::uint32_t>(pi_->NumSects - covered) : 0;
    limits->clearSegLimits();
    return 0;
}

// The object handed out is not yet initialised, so Init must come before its use; on failure *out
// is null.
std::uint32_t NewNetwareVolume(PARTITION_INFO* pi, FILESYSTEM** out) {
    *out = new (std::nothrow) NETWPART_VOLUME(pi);
    return *out == nullptr ? FS_NO_MEMORY : 0;
}
