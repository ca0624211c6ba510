// What a new file record holds (header, standard information, file names, the default security
// descriptor of older volumes) and the copy of a file name kept in the parent's index.
#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/fs/ntfs/NtfsIndex.h"
#include "engine/support/DbgPrint.h"

#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kSecurityIdsMissing = 1619;
constexpr std::uint32_t kNameMissing = 1635;
constexpr char16_t kI30[] = u"$I30";

// A well-known SID S-1-A-B (one sub-authority) or S-1-A-B-C (two).
std::uint32_t PutSid(std::uint8_t* p, std::uint8_t authority, std::uint32_t first,
                     std::uint32_t second, bool two) {
    p[0] = 1;
    p[1] = two ? 2 : 1;
    // The authority is a six-byte big-endian field, so its low byte lands in p[7] after the zeros.
    // S-1-5-18 takes 8 + 4 = 12 bytes and S-1-5-32-544 takes 8 + 8 = 16, which is the size
    // returned.
    std::memset(p + 2, 0, 6);
    p[7] = authority;
    ntfsPut32(p + 8, first);
    if (two)
        ntfsPut32(p + 12, second);
    return two ? 16 : 12;
}

// Writes an access-allowed entry and returns its size so that the caller can place the next one
// behind it. The size at offset 2 is filled in last because it depends on the SID: 8 + 12 = 20
// with one sub-authority, 8 + 16 = 24 with two.
std::uint32_t PutAce(std::uint8_t* p, std::uint8_t flags, std::uint32_t mask,
                     std::uint8_t authority, std::uint32_t first, std::uint32_t second, bool two) {
    p[0] = 0;
    p[1] = flags;
    ntfsPut32(p + 4, mask);
    const std::uint32_t size = 8 + PutSid(p + 8, authority, first, second, two);
    ntfsPut16(p + 2, static_cast<std::uint16_t>(size));
    return size;
}

} // namespace

// Builds the record in slot 0 and marks it dirty; nothing here writes it to disk. The header has
// to come first because the Add methods put their attributes behind it. A failure after that point
// leaves a partly built record in the slot.
std::uint32_t NTFS_FRS::FormatRecord(std::uint32_t nameLength, const char16_t* name,
                                     std::uint64_t allocatedSize, std::uint64_t dataSize,
                                     std::uint32_t kind, std::uint32_t number) {
    if (volume_ == nullptr || !slots_[0].buffer)
        return NTFS_NOT_OPEN;
    if (nameLength > 255 || (nameLength != 0 && name == nullptr))
        return NTFS_BAD_ARGUMENT;
    if (volume_->GetMajorVersion() >= 3) {
        // Asked for before the slot is touched, so an error here leaves the old contents alone.
        // The kSecurityIdsMissing answer is tolerated and the record is built with whatever ids
        // the volume then returns.
        const std::uint32_t r = volume_->GetSecurityIds();
        if (r != 0 && r != kSecurityIdsMissing)
            return r;
    }
    volume_->InitFrsHeader(slots_[0].buffer.get(), kNtfsRecordInUse, number);
    slots_[0].dirty = 1;
    flags_ |= kModified;
    // The two halves of kind are used apart: the high one selects the security id, the low one the
    // descriptor written below version 3. A kind of 0x21 gives the directory id here and kind 1 to
    // AddSecurityDescriptor.
    const std::uint32_t securityId =
        (kind & 0xF0) == 0x20 ? volume_->GetSecurityIdDirectory() : volume_->GetSecurityIdFile();
    if (std::uint32_t r = AddStandardInformation(0x06, securityId))
        return r;
    if (nameLength != 0) {
        // Zero stamps make AddFileName put in the current time.
        const std::uint64_t noTimes[4] = {};
        if (std::uint32_t r = AddFileName(nameLength, name, allocatedSize, dataSize, 0x06, 3,
                                          kNtfsRootFrs, noTimes))
            return r;
    }
    // Below version 3 the record carries its own descriptor; from 3 on, the id stored in the
    // standard information takes its place.
    if (volume_->GetMajorVersion() < 3)
        return AddSecurityDescriptor(kind & 0xF);
    return 0;
}

// Numbers 0 to 10 take name, size and kind from the table. Numbers 11 to 15 are formatted without
// a name as kind 2, and 16 and up without a name as kind 3.
std::uint32_t NTFS_FRS::FormatSystemRecord(std::uint32_t number) {
    struct SYSTEM_FILE {
        const char16_t* name;
        std::uint64_t size;
        std::uint32_t kind;
    };
    const std::uint64_t frs = FrsSize();
    // One bit per cluster, rounded up to a multiple of 64 bits and then turned into bytes: 1000
    // clusters give 1024 bits, so 128 bytes.
    const std::uint64_t bitmap = (std::uint64_t{volume_->GetClusterCount()} + 63) / 64 * 64 / 8;
    const SYSTEM_FILE table[11] = {
        {u"$MFT", 16 * frs, 1},  {u"$MFTMirr", 4 * frs, 1}, {u"$LogFile", 0x100000, 1},
        {u"$Volume", 0, 2},      {u"$AttrDef", 0x8CA0, 1},  {u".", 0, 3},
        {u"$Bitmap", bitmap, 1}, {u"$Boot", 0x2000, 1},     {u"$BadClus", 0, 1},
        {u"$Quota", 0, 3},       {u"$UpCase", 0x20000, 1},
    };
    if (number >= 16)
        return FormatRecord(0, nullptr, 0, 0, 3, number);
    if (number >= 11)
        return FormatRecord(0, nullptr, 0, 0, 2, number);
    const SYSTEM_FILE& file = table[number];
    std::uint32_t length = 0;
    while (file.name[length] != 0)
        ++length;
    // Records 0 and 1 keep their exact size as the allocated size; the rest are rounded up to
    // clusters. With 4096-byte clusters, 0x8CA0 (36000) becomes 36864.
    const std::uint64_t allocated = number <= 1 ? file.size : volume_->RoundUpToCluster(file.size);
    return FormatRecord(length, file.name, allocated, file.size, file.kind, number);
}

std::uint32_t NTFS_FRS::AddStandardInformation(std::uint32_t attributes, std::uint32_t securityId) {
    std::uint8_t value[72] = {};
    const std::uint64_t now = GetNtTimeNow();
    for (std::uint32_t i = 0; i < 4; ++i)
        ntfsPut64(value + 8 * i, now);
    ntfsPut32(value + 32, attributes);
    // Version 3 values are 72 bytes long and hold the security id at offset 52. Older ones end at
    // 48, so the id is left out there.
    const bool v3 = volume_->GetMajorVersion() >= 3;
    if (v3)
        ntfsPut32(value + 52, securityId);
    return AddResidentAttribute(kNtfsStandardInformation, 0, nullptr, v3 ? 72 : 48, value, nullptr);
}

// Builds a file name value, 66 fixed bytes followed by the UTF-16 name, and adds it as a resident
// attribute. A four-unit name makes 66 + 8 = 74 bytes. The record argument is passed on to
// AddResidentAttribute.
std::uint32_t NTFS_FRS::AddFileName(std::uint32_t nameLength, const char16_t* name,
                                    std::uint64_t allocatedSize, std::uint64_t dataSize,
                                    std::uint32_t attributes, std::uint8_t nameSpace,
                                    std::uint32_t parent, const std::uint64_t times[4],
                                    std::uint8_t** record) {
    if (nameLength == 0 || nameLength > 255 || name == nullptr)
        return NTFS_BAD_ARGUMENT;
    std::uint8_t value[66 + 2 * 255] = {};
    ntfsPut32(value, parent);
    ntfsPut16(value + 6, static_cast<std::uint16_t>(parent));
    // A zero or absent creation time becomes the current time, and other zero stamps then fall
    // back to that creation time. The clock is read once, so the filled-in stamps agree.
    std::uint64_t creation = times != nullptr ? times[0] : 0;
    if (creation == 0)
        creation = GetNtTimeNow();
    for (std::uint32_t i = 0; i < 4; ++i) {
        const std::uint64_t t = times != nullptr && times[i] != 0 ? times[i] : creation;
        ntfsPut64(value + 8 + 8 * i, i == 0 ? creation : t);
    }
    ntfsPut64(value + 40, allocatedSize);
    ntfsPut64(value + 48, dataSize);
    ntfsPut32(value + 56, attributes);
    value[64] = static_cast<std::uint8_t>(nameLength);
    value[65] = nameSpace;
    for (std::size_t i = 0; i < nameLength; ++i)
        ntfsPut16(&value[66 + 2 * i], static_cast<std::uint16_t>(name[i]));
    return AddResidentAttribute(kNtfsFileName, 0, nullptr, 66 + 2 * nameLength, value, record);
}

// Builds a self-relative descriptor: the header's offsets count from sd, with the access list at
// 20 and the owner and group SIDs behind it. Changing an entry's size therefore means changing the
// fixed offsets and the total too.
std::uint32_t NTFS_FRS::AddSecurityDescriptor(std::uint32_t kind) {
    std::uint8_t sd[104] = {};
    sd[0] = 1;
    ntfsPut16(sd + 2, 0x8004);
    ntfsPut32(sd + 16, 20);
    std::uint8_t* acl = sd + 20;
    acl[0] = 2;
    std::uint32_t size = 0;
    // The list is 8 + 20 + 24 = 52 bytes, so it ends at 20 + 52 = 72, where the owner starts. Two
    // 16-byte SIDs bring the total to 104, the full buffer.
    if (kind == 1 || kind == 2) {
        const std::uint32_t mask = kind == 1 ? 0x120089 : 0x12019F;
        std::uint32_t at = 8;
        at += PutAce(acl + at, 0, mask, 5, 18, 0, false);
        at += PutAce(acl + at, 0, mask, 5, 32, 544, true);
        ntfsPut16(acl + 2, static_cast<std::uint16_t>(at));
        ntfsPut16(acl + 4, 2);
        ntfsPut32(sd + 4, 72);
        ntfsPut32(sd + 8, 88);
        size = 104;
    } else {
        // One 20-byte entry makes a list of 28 bytes, ending at 48; the owner there and the group
        // at 64 end at 80.
        std::uint32_t at = 8;
        at += PutAce(acl + at, 0x03, 0x1F01FF, 1, 0, 0, false);
        ntfsPut16(acl + 2, static_cast<std::uint16_t>(at));
        ntfsPut16(acl + 4, 1);
        ntfsPut32(sd + 4, 48);
        ntfsPut32(sd + 8, 64);
        size = 80;
    }
    PutSid(sd + ntfsGet32(sd + 4), 5, 32, 544, true);
    PutSid(sd + ntfsGet32(sd + 8), 5, 32, 544, true);
    return AddResidentAttribute(kNtfsSecurityDescriptor, 0, nullptr, size, sd, nullptr);
}

// Deletes the resident file names whose parent is the given record and leaves those of other
// directories. An unsuitable name stops the walk with an error, and names deleted before it stay
// deleted.
std::uint32_t NTFS_FRS::RemoveFileNames(std::uint32_t parent) {
    std::uint8_t* base = slots_[0].buffer.get();
    if (!(flags_ & kOpen) || base == nullptr)
        return NTFS_NOT_OPEN;
    std::uint32_t r = 0;
    std::uint8_t* record = FirstAttribute(base, &r);
    // Each removal shortens the record, so the walk is bounded by its size.
    for (std::uint32_t steps = 0; record != nullptr && steps < FrsSize() / 16; ++steps) {
        // Attributes lie in ascending type order, so a type above the file name's ends the search.
        const std::uint32_t type = ntfsGet32(record);
        if (type == kNtfsEndMarker || type > kNtfsFileName)
            return 0;
        if (type == kNtfsFileName) {
            std::uint32_t length = 0;
            const std::uint8_t* value = nullptr;
            if (record[8] == 0) {
                length = ntfsGet32(record + 16);
                value = record + ntfsGet16(record + 20);
            }
            if (value == nullptr || length < 66 ||
                ntfsGet16(record + 20) + length > ntfsGet32(record + 4))
                return NTFS_MUST_BE_RESIDENT;
            // The parent reference holds a 48-bit record number. Its upper 16 bits must be zero
            // for a match with the 32-bit parent; the sequence number in the last two bytes is not
            // compared.
            if (ntfsGet32(value) == parent && ntfsGet16(value + 4) == 0) {
                std::uint32_t opened = 0;
                NTFS_ATTR* name = OpenAttrByRecord(record, &opened);
                if (name == nullptr)
                    return opened != 0 ? opened : kNameMissing;
                if (std::uint32_t d = DeleteResidentAttribute(name))
                    return d;
                flags_ |= kModified;
                continue; // the next record moved into this place
            }
        }
        record = NextAttribute(base, record, &r);
    }
    return r == NTFS_END_OF_WALK ? 0 : r;
}

// Copies the chosen fields of a file name value into the matching entry of the parent's $I30
// index, then writes the part of the index that holds the entry. Passing 0xFFFFFFFF as parent
// takes the record number from the value itself.
std::uint32_t NTFS_FRS::UpdateDirectoryEntry(const std::uint8_t* fileName, std::uint32_t fields,
                                             std::uint32_t parent) {
    if (fileName == nullptr || volume_ == nullptr)
        return NTFS_BAD_ARGUMENT;
    if (parent == 0xFFFFFFFFu)
        parent = ntfsGet32(fileName);
    const std::uint32_t nameLength = fileName[64];
    char16_t name[256] = {};
    for (std::uint32_t i = 0; i < nameLength; ++i)
        name[i] = static_cast<char16_t>(ntfsGet16(fileName + 66 + 2 * i));
    NTFS_FRS* directory = nullptr;
    if (std::uint32_t r = volume_->OpenFrs(parent, kFrsOpenReadInUse, &directory))
        return r;
    NTFS_INDEX* index = nullptr;
    std::uint32_t r = directory->OpenIndex(0, 4, kI30, &index);
    if (r == NTFS_NOT_FOUND)
        r = kNameMissing;
    std::uint8_t* entry = nullptr;
    if (r == 0)
        r = index->FindEntry(nameLength, name, &entry);
    // FindEntry answers 0 with a null entry when the name is absent, so that case needs its own
    // error.
    if (r == 0 && entry == nullptr)
        r = 504;
    if (r == 0 && ntfsGet16(entry + 10) < 66)
        r = NTFS_ENTRY_PAST_NODE;
    if (r == 0) {
        std::uint8_t* key = entry + 16;
        struct FIELD {
            std::uint32_t bit, offset, size;
        };
        // Each row maps a bit of fields to an offset and size that are the same in the value and
        // in the key. With fields 0x60, bytes 16 to 31 are copied.
        static constexpr FIELD kFields[] = {{0x1, 0, 8},    {0x10, 8, 8},    {0x20, 16, 8},
                                            {0x40, 24, 8},  {0x80, 32, 8},   {0x100, 40, 8},
                                            {0x200, 48, 8}, {0x1000, 56, 4}, {0x10000, 60, 4}};
        for (const FIELD& f : kFields) {
            if (fields & f.bit)
                std::memcpy(key + f.offset, fileName + f.offset, f.size);
        }
        // A loaded block means that FindEntry found the entry in an index block, which is written
        // by itself. Otherwise the entry lies in the root, inside the directory's record, and that
        // record has to be flushed.
        if (index->IsBlockLoaded()) {
            r = index->WriteLoadedBlock();
        } else {
            index->GetRoot()->MarkModified();
            directory->MarkModified();
            r = directory->Flush();
        }
    }
    // Runs after failures as well, and CloseIndex accepts the null index of a failed open. The
    // index goes before its record because closing it uses the record. An earlier error outranks
    // the closing ones.
    const std::uint32_t closed = directory->CloseIndex(index);
    const std::uint32_t closedFrs = volume_->CloseFrs(directory);
    if (r == 0)
        r = closed != 0 ? closed : closedFrs;
    return r;
}
