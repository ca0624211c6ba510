// Finding entries by name in one directory and along a path.

#include "engine/fs/fat/FatDirOpsDetail.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/fs/fat/FatShortName.h"
#include "engine/support/CodePage.h"

#include <cstring>
#include <string>

using namespace fat;
using namespace fatdir;

namespace {

// Folds ASCII letters only; bytes from 0x80 up belong to the OEM code page and must match exactly.
std::uint8_t Upper(std::uint8_t c) {
    return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 'a' + 'A') : c;
}

// Compares the eleven bytes of an 8.3 name field, blanks included, without regard to ASCII case.
// Both sides are padded fields without a dot, so no length is needed.
bool SameField(const std::uint8_t* entry, const std::uint8_t* field) {
    for (int i = 0; i < 11; ++i) {
        std::uint8_t a = entry[i];
        // A name that begins with byte 0xE5 keeps it as 0x05 on disk.
        if (i == 0 && a == 0x05) {
            a = 0xE5;
        }
        if (Upper(a) != Upper(field[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

// Scans one directory for a name by its 8.3 field, by its long name, or both. On success `sector`
// still holds the sector with the entry, which LookupPath relies on to read the first cluster; the
// three outputs are written only then. On failure the buffer may already have been overwritten.
std::uint32_t FAT_FILESYSTEM::FindEntry(const char16_t* name, std::uint8_t* sector,
                                        std::uint32_t flags, std::uint32_t dirCluster,
                                        std::uint32_t* entryCluster, std::uint32_t* sectorIndex,
                                        std::uint32_t* entryIndex) {
    if (name == nullptr || sector == nullptr || entryCluster == nullptr || sectorIndex == nullptr ||
        entryIndex == nullptr) {
        return kBadArgument;
    }
    if (std::uint32_t ret = NeedFat(*this); ret != kOk) {
        return ret;
    }
    const bool raw = (flags & FAT_NAME_RAW) != 0;
    std::u16string component(name);
    // Unless the name is raw, only the text before the first backslash counts: "SUB\A.TXT"
    // searches for "SUB". LookupPath can therefore pass the rest of its path without cutting it.
    if (!raw) {
        component = component.substr(0, component.find(u'\\'));
    }
    char dos[257];
    cpConvertString(CP_KIND_DOS, dos, CP_KIND_UCS2, component.c_str(), sizeof dos);
    std::uint8_t field[11];
    bool shortCompare = false;
    if (!raw && (component == u"." || component == u"..")) {
        // The dot entries carry their dots in the name field itself.
        std::memset(field, ' ', sizeof field);
        std::memcpy(field, dos, component.size());
        shortCompare = true;
    } else {
        fatFormatNameField(dos, field, flags & FAT_NAME_RAW);
        // A name that is no valid 8.3 name is compared with long names only. Otherwise its
        // formatted field could match the short name of a different file.
        shortCompare = fatIsValidShortNameW(component.c_str(), raw);
    }
    // The low six bits of the flags are attributes the entry must have; the raw flag is tested
    // separately.
    const std::uint8_t want = static_cast<std::uint8_t>(flags & 0x3F);
    const std::uint32_t perSector = bpb_->GetDirEntriesPerSector();
    DirWalker walk(*this, dirCluster);
    LfnCollector lfn;
    for (;;) {
        bool end = false;
        if (std::uint32_t ret = walk.Next(sector, &end); ret != kOk) {
            return ret;
        }
        if (end) {
            return kNotFound;
        }
        for (std::uint32_t i = 0; i < perSector; ++i) {
            const std::uint8_t* e = sector + std::size_t{i} * FAT_DIR_ENTRY_SIZE;
            // A zero first byte marks the end of the directory, so the sectors behind it are not
            // read.
            if (e[0] == 0) {
                return kNotFound;
            }
            if (e[0] == kDeleted) {
                lfn.Reset();
                continue;
            }
            if (IsLfnEntry(e)) {
                lfn.Feed(e);
                continue;
            }
            const bool label = (e[11] & kAttrLabel) && !(e[11] & kAttrDirectory);
            // All wanted bits must be set, and extra bits do no harm: 0x10 also accepts a hidden
            // directory. With no bits wanted, a volume label is passed over, so it cannot hide a
            // file of the same name.
            const bool attributesMatch = (e[11] & want) == want && (want != 0 || !label);
            bool found = false;
            if (attributesMatch) {
                found = (shortCompare && SameField(e, field)) ||
                        (!raw && lfn.CompleteFor(e) &&
                         cpCompareNoCase(CP_KIND_UCS2, lfn.Text(), component.c_str(), -1) == 0);
            }
            // A long name belongs only to the short entry directly behind it. It is dropped after
            // the comparison, so that it can't be applied to a later entry.
            lfn.Reset();
            if (found) {
                *entryCluster = walk.FixedRoot() ? 0 : walk.EntryCluster();
                *sectorIndex = walk.SectorIndex();
                *entryIndex = i;
                return kOk;
            }
        }
    }
}

std::uint32_t FAT_FILESYSTEM::FindShortName(const char* name, std::uint8_t* sector,
                                            std::uint32_t flags, std::uint32_t dirCluster,
                                            std::uint32_t* entryCluster, std::uint32_t* sectorIndex,
                                            std::uint32_t* entryIndex) {
    if (name == nullptr) {
        return kBadArgument;
    }
    std::vector<char16_t> wide = ToWide(name);
    return FindEntry(wide.data(), sector, flags, dirCluster, entryCluster, sectorIndex, entryIndex);
}

// Resolves a path one component at a time, each FindEntry call searching the directory found by
// the one before. For "C:\A\B.TXT" the first pass finds A in the root, the second B.TXT in A, and
// *dirCluster ends as the first cluster of A.
std::uint32_t FAT_FILESYSTEM::LookupPath(const char16_t* path, std::uint8_t* sector,
                                         std::uint32_t flags, std::uint32_t* dirCluster,
                                         std::uint32_t* entryCluster, std::uint32_t* sectorIndex,
                                         std::uint32_t* entryIndex) {
    if (path == nullptr || sector == nullptr || dirCluster == nullptr || entryCluster == nullptr ||
        sectorIndex == nullptr || entryIndex == nullptr) {
        return kBadArgument;
    }
    if (std::uint32_t ret = NeedFat(*this); ret != kOk) {
        return ret;
    }
    const bool raw = (flags & FAT_NAME_RAW) != 0;
    // FAT32 keeps its root in a cluster chain; on FAT12 and FAT16 cluster 0 stands for the fixed
    // root area.
    std::uint32_t dir = bpb_->GetFatType() == kFat32 ? bpb_->GetRootCluster() : 0;
    const char16_t* p = path;
    for (const char16_t* q = path; *q != 0; ++q) {
        if (*q == u':') {
            p = q + 1;
            break;
        }
    }
    // Every pass consumes at least one character of the path, so the walk ends.
    for (;;) {
        if (!raw && *p == u'\\') {
            ++p;
        }
        const char16_t* next = nullptr;
        if (!raw) {
            for (const char16_t* q = p; *q != 0; ++q) {
                if (*q == u'\\') {
                    next = q;
                    break;
                }
            }
        }
        // A component with more path behind it must be a directory; the caller's attributes apply
        // only to the last one.
        const std::uint32_t use = next == nullptr ? flags : 0x10;
        if (std::uint32_t ret =
                FindEntry(p, sector, use, dir, entryCluster, sectorIndex, entryIndex);
            ret != kOk) {
            return ret;
        }
        *dirCluster = dir;
        if (next == nullptr) {
            return kOk;
        }
        // This must come before the next FindEntry call, which reuses the buffer that holds this
        // entry.
        dir = FirstCluster(*bpb_, sector + std::size_t{*entryIndex} * FAT_DIR_ENTRY_SIZE);
        p = next;
    }
}
