// The security ids that new files and directories of a version 3.x volume take.
#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/fs/ntfs/NtfsIndex.h"
#include "engine/support/DbgPrint.h"

#include <memory>

namespace {

// Picks two existing security ids from the volume's own $Secure record, one for new files and one
// for new directories, instead of adding descriptors. GetSecurityIds opens the $SDS stream and the
// $SII index and enumerates the index; VisitSii reads each candidate descriptor from $SDS and
// sorts it by whether its access list has an inheritable entry. The walk's state travels in
// SECURITY_WALK, and the result is kept in the file system object, so later calls return at once.
constexpr std::uint32_t kSecureFrs = 9;
constexpr std::uint32_t kSecurityIdsMissing = 1619;
constexpr std::uint32_t kBothFound = 14;
constexpr std::uint32_t kFirstOwnId = 258;
constexpr std::uint32_t kMaxDescriptor = 0x10000;

struct SECURITY_WALK {
    NTFS_ATTR* sds;
    std::uint32_t file;
    std::uint32_t directory;
};

// True when the self-relative descriptor's access list has an inheritable entry; every field
// is checked against the descriptor's length.
bool HasInheritableAce(const std::uint8_t* sd, std::uint32_t length) {
    // 20 bytes is the fixed descriptor header; bit 0x0004 of the control word says that an access
    // list is present.
    if (length < 20 || !(ntfsGet16(sd + 2) & 0x0004))
        return false;
    const std::uint32_t dacl = ntfsGet32(sd + 16);
    if (dacl == 0 || dacl > length || length - dacl < 8)
        return false;
    const std::uint32_t aclSize = ntfsGet16(sd + dacl + 2);
    const std::uint32_t count = ntfsGet16(sd + dacl + 4);
    // The smaller of the list's own size and what is left of the descriptor: a list at 20 that
    // claims 200 bytes in a 100-byte descriptor ends at 100.
    const std::uint32_t end = dacl + (aclSize < length - dacl ? aclSize : length - dacl);
    std::uint32_t at = dacl + 8;
    for (std::uint32_t i = 0; i < count && at + 4 <= end; ++i) {
        // 0x0B joins the object-inherit, container-inherit and inherit-only flags.
        if (sd[at + 1] & 0x0B)
            return true;
        const std::uint32_t size = ntfsGet16(sd + at + 2);
        // An entry shorter than its own 4-byte header could not move the walk forward.
        if (size < 4)
            return false;
        at += size;
    }
    return false;
}

std::uint32_t VisitSii(void* context, std::uint8_t* entry) {
    auto* walk = static_cast<SECURITY_WALK*>(context);
    const std::uint32_t dataOffset = ntfsGet16(entry);
    const std::uint32_t dataLength = ntfsGet16(entry + 2);
    const std::uint32_t entryLength = ntfsGet16(entry + 8);
    if (ntfsGet16(entry + 10) < 4 || dataLength < 20 || dataOffset + 20 > entryLength)
        return 0;
    const std::uint32_t id = ntfsGet32(entry + 16);
    if (id < kFirstOwnId)
        return 0;
    const std::uint8_t* header = entry + dataOffset;
    const std::uint64_t offset = ntfsGet64(header + 8);
    const std::uint32_t length = ntfsGet32(header + 16);
    if (length <= 20 || length > kMaxDescriptor)
        return 0;
    std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[length]);
    if (!bytes)
        return NTFS_NO_MEMORY;
    // A descriptor that cannot be read is passed over, so the walk can still find another.
    if (walk->sds->Read(offset, bytes.get(), length) != 0)
        return 0;
    // A later id replaces an earlier one of its kind until both kinds are known: plain 258, plain
    // 259, inheritable 260 gives file 259 and directory 260.
    if (HasInheritableAce(bytes.get() + 20, length - 20))
        walk->directory = id;
    else
        walk->file = id;
    return walk->file != 0 && walk->directory != 0 ? kBothFound : 0;
}

} // namespace

std::uint32_t NTFS_FILESYSTEM::GetSecurityIds() {
    if (major_ < 3)
        return NTFS_BAD_ARGUMENT;
    if (securityIdFile_ != 0 && securityIdDirectory_ != 0)
        return 0;
    static const char16_t kSds[] = u"$SDS";
    static const char16_t kSii[] = u"$SII";
    NTFS_FRS* secure = nullptr;
    if (std::uint32_t r = OpenFrs(kSecureFrs, kFrsOpenReadInUse, &secure))
        return r;
    std::uint32_t r = 0;
    NTFS_ATTR* sds = secure->OpenAttr(kAttrEither, kNtfsData, 4, kSds, kNtfsAnyInstance, false, &r);
    NTFS_INDEX* sii = nullptr;
    SECURITY_WALK walk{sds, 0, 0};
    if (sds != nullptr)
        r = secure->OpenIndex(0, 4, kSii, &sii);
    else if (r == 0)
        r = NTFS_NOT_FOUND;
    if (r == 0) {
        r = EnumerateIndex(sii, VisitSii, nullptr, &walk);
        if (r == kBothFound)
            r = 0;
    }
    secure->CloseIndex(sii);
    if (sds != nullptr)
        secure->CloseAttr(sds);
    CloseFrs(secure);
    if (r != 0)
        return r;
    // Stored even when one is missing; the zero left behind makes the next call walk the index
    // again.
    securityIdFile_ = walk.file;
    securityIdDirectory_ = walk.directory;
    if (walk.file == 0 || walk.directory == 0) {
        DbgPrint("Puntero incorrecto en el descriptor de seguridad, Archivo %lu (%lu)\n",
                 static_cast<unsigned long>(kSecureFrs), static_cast<unsigned long>(r));
        return kSecurityIdsMissing;
    }
    return 0;
}
