// Directory listings into a DIRLIST: 8.3 names, long names and the entries' stamps.

#include "engine/fs/DirList.h"
#include "engine/fs/fat/FatDirOpsDetail.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/fs/fat/FatOpenFile.h"
#include "engine/support/CodePage.h"

#include <cstring>
#include <memory>
#include <new>

using namespace fat;
using namespace fatdir;

namespace {

// Unpacks five bits of day, four of month and seven of year counted from 1980, so the limit of 119
// is the year 2099. A zero field, as left by systems that keep no such stamp, fails on day and
// month.
bool ValidDate(std::uint16_t d) {
    const std::uint32_t day = d & 0x1F;
    const std::uint32_t month = (d >> 5) & 0x0F;
    const std::uint32_t year = d >> 9;
    return day >= 1 && day <= 31 && month >= 1 && month <= 12 && year <= 119;
}

// Seconds are stored in steps of two: 29 gives 58 and passes, 30 gives 60 and fails.
bool ValidTime(std::uint16_t t) {
    return (t >> 11) <= 23 && ((t >> 5) & 0x3F) <= 59 && (t & 0x1F) * 2 <= 59;
}

// The year stays a count from 1980 in the result. No range is checked here; ValidDate does that
// where it matters.
DIR_DATE DateOf(std::uint16_t d) {
    return DIR_DATE{static_cast<std::uint8_t>(d & 0x1F), static_cast<std::uint8_t>((d >> 5) & 0x0F),
                    static_cast<std::uint16_t>(d >> 9), 0};
}

DIR_TIME TimeOf(std::uint16_t t) {
    return DIR_TIME{static_cast<std::uint8_t>(t >> 11), static_cast<std::uint8_t>((t >> 5) & 0x3F),
                    static_cast<std::uint8_t>((t & 0x1F) * 2), 0};
}

// Whether the path names the root: empty, or backslashes only after a drive prefix.
bool IsRootPath(const char* path) {
    // Everything up to the first colon is taken as the drive prefix, so "C:", "C:\" and an empty
    // path all count as the root.
    if (const char* colon = std::strchr(path, ':')) {
        path = colon + 1;
    }
    while (*path == '\\') {
        ++path;
    }
    return *path == '\0';
}

// A short name as callers read names, in the current code page: the entry holds it in the
// volume's OEM code page, and lookups turn a name back the same way. Without the tables the
// bytes stand for themselves.
void ShortNameText(char shortName[13]) {
    char16_t wide[13] = {};
    cpConvertString(CP_KIND_UCS2, wide, CP_KIND_DOS, shortName, sizeof wide);
    if (wide[0] == 0)
        return;
    char text[27] = {};
    cpConvertString(cpGetCurrentKind(), text, CP_KIND_UCS2, wide, sizeof text);
    // The caller's buffer takes 12 bytes and a terminator. A conversion that grows beyond that, as
    // a multi-byte code page may cause, leaves the original bytes in place.
    if (text[0] == 0 || std::strlen(text) > 12)
        return;
    std::strcpy(shortName, text);
}

} // namespace

namespace fatdir {

// Names adds one name for each entry, Both adds the short and the long name together.
enum class ListKind { Names, Both };

std::uint32_t ListEntries(FAT_FILESYSTEM& fs, DIRLIST* list, std::uint32_t cluster, bool root,
                          std::uint32_t flags, ListKind kind);

// Settles which directory is meant, then leaves the scan to ListEntries. It is an already open
// directory, the root, or the result of a path lookup. Only the lookup can give the caller a new
// open file in *outDir, which the caller then owns; in the other two cases it stays null.
std::uint32_t ListInto(FAT_FILESYSTEM& fs, DIRLIST* list, const char* path, FAT_OPEN_FILE* dir,
                       FAT_OPEN_FILE** outDir, std::uint32_t flags, ListKind kind) {
    if (outDir != nullptr) {
        *outDir = nullptr;
    }
    if (list == nullptr || path == nullptr) {
        return kBadArgument;
    }
    if (std::uint32_t ret = NeedFat(fs); ret != kOk) {
        return ret;
    }
    FAT_BPB_INFO& bpb = *fs.GetBpb();
    std::vector<std::uint8_t> sector(bpb.GetBytesPerSector());
    std::uint32_t cluster = 0;
    bool root = false;
    std::unique_ptr<FAT_OPEN_FILE> opened;
    // This test has to come before IsRootPath, which would take the empty path for the root. The
    // open directory is also rewound to its first cluster, so its earlier position is lost.
    if (dir != nullptr && *path == '\0') {
        dir->ulPosition = 0;
        dir->ulFileClustIdx = 0;
        dir->ulCurrentCluster = FirstCluster(bpb, dir->entry);
        cluster = dir->ulCurrentCluster;
    } else if (IsRootPath(path)) {
        root = true;
    } else {
        std::vector<char16_t> wide = ToWide(path);
        // Holds, in order, the directory's cluster, the entry's cluster, the sector index and the
        // entry index, as LookupPath fills them and FAT_OPEN_FILE takes them.
        std::uint32_t place[4] = {};
        // The attribute 0x10 lets only directories match, so a path that ends in a file is refused
        // here.
        if (std::uint32_t ret = fs.LookupPath(wide.data(), sector.data(), 0x10, &place[0],
                                              &place[1], &place[2], &place[3]);
            ret != kOk) {
            return ret;
        }
        const std::uint8_t* e = sector.data() + std::size_t{place[3]} * FAT_DIR_ENTRY_SIZE;
        cluster = FirstCluster(bpb, e);
        if (outDir != nullptr) {
            opened.reset(new (std::nothrow)
                             FAT_OPEN_FILE(&fs, e, place[0], place[1], place[2], place[3]));
            if (!opened) {
                return kNoMemory;
            }
        }
    }
    const std::uint32_t ret = ListEntries(fs, list, cluster, root, flags, kind);
    // Ownership passes to the caller only after a complete listing; on failure the unique_ptr
    // frees the object.
    if (ret == kOk && outDir != nullptr) {
        *outDir = opened.release();
    }
    return ret;
}

// Adds the live entries of one directory to the list in disk order. Entries added before an error
// stay in the list, so a failed call can leave it partly filled.
std::uint32_t ListEntries(FAT_FILESYSTEM& fs, DIRLIST* list, std::uint32_t cluster, bool root,
                          std::uint32_t flags, ListKind kind) {
    FAT_BPB_INFO& bpb = *fs.GetBpb();
    std::vector<std::uint8_t> sector(bpb.GetBytesPerSector());
    // A ".." entry of a child of the root records cluster 0.
    root = root || cluster == 0;
    // Long names are gathered only if they can be shown, since the short listing needs none
    // without flag 0x01.
    const bool collect = kind == ListKind::Both || (flags & 0x01) != 0;
    const std::uint32_t perSector = bpb.GetDirEntriesPerSector();
    DirWalker walk(fs, root ? 0 : cluster);
    LfnCollector lfn;
    for (;;) {
        bool end = false;
        if (std::uint32_t ret = walk.Next(sector.data(), &end); ret != kOk) {
            return ret;
        }
        if (end) {
            // A damaged chain is an error for the root only. A subdirectory whose chain breaks off
            // is listed as far as it could be read.
            return root && walk.Broken() ? FAT_FILESYSTEM::kNotFound : kOk;
        }
        for (std::uint32_t i = 0; i < perSector; ++i) {
            const std::uint8_t* e = sector.data() + std::size_t{i} * FAT_DIR_ENTRY_SIZE;
            if (e[0] == 0) {
                return kOk;
            }
            if (e[0] == kDeleted) {
                lfn.Reset();
                continue;
            }
            // Stricter than the test in FindEntry: the type byte and the cluster field must be
            // zero too. An entry that fails goes on to the attribute test below.
            if (IsLfnEntry(e) && e[12] == 0 && Get16(e + 26) == 0) {
                if (collect) {
                    lfn.Feed(e);
                } else {
                    lfn.Reset();
                }
                continue;
            }
            const std::uint8_t attributes = e[11];
            if ((attributes & kAttrLabel) && !(attributes & kAttrDirectory)) {
                lfn.Reset();
                continue;
            }
            // Works on a copy, because CompleteFor needs the name bytes as they are on disk for
            // the checksum, while the shown name needs 0x05 turned back into 0xE5.
            std::uint8_t name[FAT_DIR_ENTRY_SIZE];
            std::memcpy(name, e, sizeof name);
            if (name[0] == 0x05) {
                name[0] = kDeleted;
            }
            char shortName[13];
            fatFormatShortName(name, shortName);
            ShortNameText(shortName);
            std::vector<char> longName;
            if (lfn.CompleteFor(e)) {
                longName = FromWide(lfn.Text());
            }
            lfn.Reset();
            const bool hasLong = !longName.empty() && longName[0] != '\0';
            // Byte offset of the entry within the directory: in the third sector (number 2) with
            // 16 entries to a sector, entry 3 gives (2 * 16 + 3) * 32 = 1120.
            const std::uint64_t offset =
                (std::uint64_t{walk.SectorNumber()} * perSector + i) * FAT_DIR_ENTRY_SIZE;
            std::uint32_t size = 0;
            std::uint32_t where = 0xFFFFFFFFu;
            DIR_DATE writeDate{1, 1, 0, 0};
            DIR_TIME writeTime{};
            DIR_DATE createDate{};
            DIR_TIME createTime{};
            DIR_DATE accessDate{};
            bool create = false;
            bool access = false;
            const bool detailed = list->IsDetailed();
            if (detailed) {
                size = Get32(e + 28);
                where = static_cast<std::uint32_t>(offset);
                writeDate = DateOf(Get16(e + 24));
                writeTime = TimeOf(Get16(e + 22));
                const std::uint16_t cd = Get16(e + 16);
                const std::uint16_t ct = Get16(e + 14);
                // The creation stamp is taken only if both halves are valid; otherwise the list
                // gets null pointers for it. The access date is judged on its own.
                if (ValidDate(cd) && ValidTime(ct)) {
                    create = true;
                    createDate = DateOf(cd);
                    createTime = TimeOf(ct);
                    // Byte 13 counts hundredths beyond the two-second step: 150 adds one second
                    // and leaves 50 hundredths.
                    createTime.second = static_cast<std::uint8_t>(createTime.second + e[13] / 100);
                    createTime.hundredths = static_cast<std::uint8_t>(e[13] % 100);
                }
                if (ValidDate(Get16(e + 18))) {
                    access = true;
                    accessDate = DateOf(Get16(e + 18));
                }
            }
            const DIR_DATE* wd = detailed ? &writeDate : nullptr;
            const DIR_TIME* wt = detailed ? &writeTime : nullptr;
            const DIR_DATE* cdp = create ? &createDate : nullptr;
            const DIR_TIME* ctp = create ? &createTime : nullptr;
            const DIR_DATE* adp = access ? &accessDate : nullptr;
            std::uint32_t added;
            if (kind == ListKind::Names) {
                // The long name is shown only if the flags are exactly 0x01; with further bits set
                // the short name is used.
                const char* shown = (hasLong && flags == 0x01) ? longName.data() : shortName;
                added =
                    list->Add(shown, attributes, size, 0, wd, wt, where, cdp, ctp, adp, nullptr);
            } else {
                // The long-name slot is always filled. An entry without a long name puts its 8.3
                // name there and leaves the short slot empty.
                added = list->AddWithLongName(hasLong ? shortName : "",
                                              hasLong ? longName.data() : shortName, attributes,
                                              size, 0, wd, wt, where, cdp, ctp, adp, nullptr);
            }
            if (added != kOk) {
                return added;
            }
        }
    }
}

} // namespace fatdir

// Passes no open directory, so an empty path lists the root.
std::uint32_t FAT_FILESYSTEM::ListDirectory(DIRLIST* list, const char* path,
                                            std::uint32_t options) {
    return ListDirectoryEx(list, path, nullptr, nullptr, options);
}

std::uint32_t FAT_FILESYSTEM::GetDirList(DIRLIST* list, const char* path, std::uint32_t options) {
    return GetDirListEx(list, path, nullptr, nullptr, options);
}

std::uint32_t FAT_FILESYSTEM::ListDirectoryEx(DIRLIST* list, const char* path, FAT_OPEN_FILE* dir,
                                              FAT_OPEN_FILE** outDir, std::uint32_t flags) {
    return ListInto(*this, list, path, dir, outDir, flags, ListKind::Names);
}

std::uint32_t FAT_FILESYSTEM::GetDirListEx(DIRLIST* list, const char* path, FAT_OPEN_FILE* dir,
                                           FAT_OPEN_FILE** outDir, std::uint32_t flags) {
    return ListInto(*this, list, path, dir, outDir, flags, ListKind::Both);
}
