#pragma once
// The NTFS volume of one partition: boot sector, $MFT with its bitmap, the volume bitmap, the
// table of 72 open file records, a 16-slot cluster cache, excluded cluster ranges and the
// FILESYSTEM operations (used-sector maps, boot fields, label, bad sectors). Only clusters that
// fit 32 bits are handled; larger volumes are refused at open. Metadata changes stay in memory
// and are written back when marked changed and the volume is closed.

#include "engine/fs/FileSystem.h"

#include <cstdint>
#include <memory>
#include <vector>

class NTFS_FRS;
class NTFS_ATTR;
struct NTFS_OPEN_FILE;
struct NtfsIndexUndo;
struct NTFS_REMOVED_ENTRY;

// Flags of GenerateBitmap beyond FileSystem.h's: also drop non-resident file names / security
// descriptors.
inline constexpr std::uint32_t GB_NTFS_DROP_NAMES = 0x4;
inline constexpr std::uint32_t GB_NTFS_DROP_SECURITY = 0x8;

// Clusters [first, first + count) of a file.
struct NTFS_CLUSTER_RUN {
    std::uint32_t first;
    std::uint32_t count;
};

class NTFS_FILESYSTEM : public FILESYSTEM {
public:
    static constexpr std::uint32_t kOpenRecords = 72;
    static constexpr std::uint32_t kCacheSlots = 16;
    static constexpr std::uint32_t kExcludedRanges = 64;
    // flags
    static constexpr std::uint32_t kVolumeOpen = 0x1, kVolumeBitmapChanged = 0x8,
                                   kMftBitmapChanged = 0x10, kClusterWritten = 0x20;

    explicit NTFS_FILESYSTEM(PARTITION_INFO* pi);
    ~NTFS_FILESYSTEM() override;

    // FILESYSTEM slots.
    std::uint32_t Init() override;
    std::uint32_t InitIfNeeded() override;
    // Writes changed bitmaps, closes every record and releases everything; the first error.
    std::uint32_t UnInit() override;
    std::uint32_t AddBadSectors(SECT_LIST* list) override;
    std::uint32_t ClearBadSectors() override;
    // A new map (the caller owns it) of the clusters to image; flags GB_FILE_DATA,
    // GB_NTFS_DROP_NAMES, GB_NTFS_DROP_SECURITY, GB_SKIP_PAGING. Nothing is written.
    std::uint32_t GenerateBitmap(STATE_MAP** map, std::uint32_t flags) override;
    std::uint32_t GenerateBitmaps(STATE_MAP** map, STATE_MAP** second,
                                  std::uint32_t flags) override;
    // The volume bitmap less bad clusters; the map belongs to the volume until it closes.
    std::uint32_t GenerateCopyBitmap(STATE_MAP** map, SECT_LIST* badSectors,
                                     PARTITION_INFO* target) override;
    std::uint32_t SetBadSectors(SECT_LIST* list) override;
    std::uint32_t FixHiddenSectors() override;
    // Shrink on the fly (extents in sectors, whole clusters); growth is refused.
    std::uint32_t Resize(std::uint32_t currentSize, std::uint32_t newSize,
                         RESIZE_EXTENT* oldExtents, RESIZE_EXTENT* newExtents) override;
    std::uint32_t GetSerialNumber() override;
    std::uint32_t SetSerialNumber(std::uint32_t serial) override;
    // The volume name in UTF-16 (size in bytes), always ended by a 0 unit.
    std::uint32_t GetLabel(void* buffer, std::uint32_t length) override;
    std::uint32_t SetGeometry(std::uint16_t heads, std::uint16_t sectorsPerTrack) override;
    // Appends the partition-relative sectors of every bad cluster.
    std::uint32_t GetBadSectorList(SECT_LIST* list) override;
    // The partition-relative sectors of a file's unnamed data stream; a resident one is given
    // clusters first. Null on failure or when it owns none.
    FILE_EXTENT* GetFileExtents(const char* path) override;

    // The open routine: a cluster-count override (0 none) and whether to lock the partition.
    std::uint32_t InitVolume(std::uint32_t clusterOverride, bool lock);
    // Reads sector 0 into `buffer` (512 bytes): 0, 3, the read error or 1500.
    std::uint32_t InitBoot(std::uint8_t* buffer);

    // Open records (shared; the caller's pointer is cleared by CloseFrs).
    std::uint32_t OpenFrs(std::uint32_t number, std::uint32_t mode, NTFS_FRS** out);
    std::uint32_t CloseFrs(NTFS_FRS*& frs);
    std::uint32_t OpenFrsAttribute(std::uint32_t number, std::uint32_t type,
                                   std::uint32_t nameLength, const char16_t* name, NTFS_FRS** frs,
                                   NTFS_ATTR** attribute);
    std::uint32_t CloseFrsAttribute(NTFS_FRS*& frs, NTFS_ATTR*& attribute);
    bool EnterFrs(NTFS_FRS* frs);
    void LeaveFrs(NTFS_FRS* frs);

    // One whole record (FRS size bytes, fixed up in memory). With check, it must be an in-use
    // FILE record (1507, 1552); 1527 for a bad update sequence. A write leaves the buffer fixed up.
    std::uint32_t ReadFrs(std::uint32_t number, std::uint8_t* buffer, bool check);
    std::uint32_t WriteFrs(std::uint32_t number, std::uint8_t* buffer);
    void InitFrsHeader(std::uint8_t* buffer, std::uint16_t flags, std::uint32_t number);
    // A free FRS number marked in the MFT bitmap: from 16 for an extension record of $MFT,
    // else the second free number from 24; $MFT grows by a record when none is free.
    std::uint32_t AllocateFrs(bool extension, std::uint32_t* number);
    std::uint32_t FreeFrsNumber(std::uint32_t number);
    // Grows $MFT to at least 32 records and by `count` (rounded up to 8): the MFT bitmap and
    // $MFT's clusters and sizes, the new records written empty (not in use).
    std::uint32_t ExtendMft(std::uint32_t count);
    // Rebuilds the runs of "$Bad" over clusters [first, end) from a sorted list of partition
    // sectors: sparse gaps, one-cluster runs at the bad clusters (marked in use). 1035 when the
    // runs do not cover the range.
    std::uint32_t AddBadClusters(NTFS_ATTR* attribute, std::uint32_t first, std::uint32_t end,
                                 SECT_LIST* list);
    // Open files (the unnamed data stream). OpenFile: 505 for an empty path, one ending with
    // '\\' or naming a directory; OpenFile2: 1681 for a directory or a compressed stream. Reads
    // stop at the data size (`done` bytes); writes grow the sizes (an end past 4 GiB - 1 gives
    // 4). CloseFile (which deletes the open file) writes the record, the parent's index entries
    // and a changed volume bitmap; with kTrim, or when the size was below the position (the
    // size then becomes the position), it gives clusters past the size back.
    std::uint32_t OpenFile(const char* path, NTFS_OPEN_FILE** file);
    std::uint32_t OpenFile2(std::uint32_t number, NTFS_OPEN_FILE** file);
    std::uint32_t ReadFile(NTFS_OPEN_FILE* file, void* buffer, std::uint32_t count,
                           std::uint32_t* done);
    std::uint32_t WriteFile(NTFS_OPEN_FILE* file, const void* buffer, std::uint32_t count);
    std::uint32_t SeekFile(NTFS_OPEN_FILE* file, std::uint32_t position);
    // The data size; all ones from 4 GiB on.
    std::uint32_t GetFileSize(NTFS_OPEN_FILE* file);
    std::uint32_t SetFileSize(NTFS_OPEN_FILE* file, std::uint32_t size);
    std::uint32_t CloseFile(NTFS_OPEN_FILE* file);
    // Brings the copies of the record's file names in its parents' indexes up to date.
    std::uint32_t UpdateIndexEntries(std::uint32_t number);
    // Files and directories. Paths are 8-bit, '\' separated, relative to the root (one leading
    // '\' allowed). 300 for an existing name (always for directories, for files when
    // exclusive), 503 for a missing directory part, 505 for a bad path, 302 when the volume
    // lacks the clusters a new index block may need, 1503 on clusters above 4096 bytes.
    std::uint32_t CreateFile(const char* path, std::uint32_t attributes, std::uint32_t* frs,
                             std::uint32_t* parent, bool exclusive);
    std::uint32_t CreateDirectory(const char* path, std::uint32_t attributes, std::uint32_t* frs,
                                  std::uint32_t* parent, std::uint16_t* sequence);
    // Puts an index entry for every file name of the record that names the directory as parent
    // into its index; on failure none stays.
    std::uint32_t AddFrsToIndex(std::uint32_t number, std::uint32_t directory);
    // Renaming (8-bit and UTF-16 paths, optional short name), moving a record to another
    // directory, attributes (refresh: 1 when the file is not open) and the four NT times
    // (creation, access, modification, change as low and high halves; all ones: unchanged), and
    // the short name of a path.
    std::uint32_t RenamePath(const char* oldPath, const char* newPath, const char* shortName);
    std::uint32_t RenameFile(const char16_t* oldPath, const char16_t* newPath,
                             const char16_t* shortName);
    std::uint32_t MoveFileFrs(std::uint32_t number, std::uint32_t newParent);
    std::uint32_t SetAttributes(std::uint32_t number, std::uint32_t flags, std::uint32_t refresh);
    std::uint32_t SetDateTime(std::uint32_t number, std::uint32_t creationLow,
                              std::uint32_t creationHigh, std::uint32_t accessLow,
                              std::uint32_t accessHigh, std::uint32_t modificationLow,
                              std::uint32_t modificationHigh, std::uint32_t changeLow,
                              std::uint32_t changeHigh, std::uint32_t refresh);
    std::uint32_t GetShortName(const char* path, std::uint32_t size, char* out);
    // The clusters of a path in run order: of its attribute `type` (unnamed; a resident one is
    // made non-resident first; 1681 when it has holes), or with type 0 of all its attributes, or
    // of its own record when it has none.
    std::uint32_t ListClusters(const char* path, std::uint32_t type,
                               std::vector<NTFS_CLUSTER_RUN>* runs);
    // Removes a file, or a directory whose index is empty (314 otherwise); 1503 on clusters
    // above 4096 bytes, before any change.
    std::uint32_t DeleteFile(const char* path);
    std::uint32_t DeleteFrsAndEntries(std::uint32_t number, bool freeClusters, bool writeMftBitmap);
    // Takes the record's names out of the index of `directory` (0xFFFFFFFF: of every parent);
    // 504 when none was there. On failure every index and the record are left as they were.
    std::uint32_t DeleteFrsFromIndexes(std::uint32_t number, std::uint32_t directory);
    // DeleteFrsFromIndexes that hands what it wrote to the caller, who may take it back.
    std::uint32_t RemoveEntries(std::uint32_t number, std::uint32_t directory,
                                std::vector<NTFS_REMOVED_ENTRY>* done);
    // Takes the entry of one file-name value (66 + 2n bytes) of record `number` out of its
    // parent's "$I30" index; `undo` receives what was written.
    std::uint32_t RemoveNameEntry(const std::vector<std::uint8_t>& name, std::uint32_t number,
                                  std::uint16_t sequence, NtfsIndexUndo* undo);
    // Takes removals back, last first (failures logged).
    void PutEntriesBack(std::uint32_t number, const std::vector<NTFS_REMOVED_ENTRY>& removed);
    // Releases a record: its clusters (when asked), its extension records, its MFT bit.
    std::uint32_t DeleteFrs(std::uint32_t number, bool freeClusters, bool writeMftBitmap);
    // A DOS name for `longName` not yet in `directory` (out: at least 13 units).
    std::uint32_t MakeShortName(char16_t* out, std::uint32_t size, const char16_t* longName,
                                std::uint32_t directory);
    // The security ids (258 or above) that new files and directories take on version 3.x
    // volumes, found once in $Secure's "$SII" index: an access list with inheritable entries
    // marks a directory's. 4 below version 3; 1619 when either is missing.
    std::uint32_t GetSecurityIds();
    std::uint32_t GetSecurityIdFile() const { return securityIdFile_; }
    std::uint32_t GetSecurityIdDirectory() const { return securityIdDirectory_; }
    // The record of a path's last component and the directory holding it, walking from
    // `start` (the root, 5); both outs start at -1. 504 for any missing component.
    std::uint32_t FindFile(const char* path, std::uint32_t* frs, std::uint32_t* parent,
                           std::uint32_t start);
    std::uint32_t FindFileW(const char16_t* path, std::uint32_t* frs, std::uint32_t* parent,
                            std::uint32_t start);
    // 0 with every component of a relative path naming an entry, from the root; the last
    // record reached. 505 for an empty path, one ending with a backslash or an over-long
    // last component; 503 for any other missing, empty or over-long component.
    std::uint32_t ResolveDirectory(const char16_t* path, std::uint32_t* frs);
    std::uint32_t IsDirectory(std::uint32_t number, std::uint32_t* flag);
    // NT times of the standard information; only `creation` is required.
    std::uint32_t GetDateTime(std::uint32_t number, std::uint64_t* creation, std::uint64_t* access,
                              std::uint64_t* modification, std::uint64_t* change);
    // The standard information's attributes, with 0x10000000 for a directory.
    std::uint32_t GetAttributes(std::uint32_t number, std::uint32_t* flags);
    // A directory's entries (flags: the listing mode of NTFS_INDEX::ListEntries); 503 for a
    // path that names no directory. GetDirList takes 0xFFFFFFFF as mode 4.
    std::uint32_t ListDirectory(DIRLIST* list, const char* path, std::uint32_t flags) override;
    std::uint32_t GetDirList(DIRLIST* list, const char* path, std::uint32_t flags) override;
    // Copies the index entry of `name` in a directory (entry length bytes) when `entry` is
    // given; 504 when absent.
    std::uint32_t FindEntryInDirectory(const char16_t* name, std::uint32_t directory,
                                       std::uint8_t* entry, std::uint32_t entrySize);

    // Cluster cache: the buffer (the volume's memory) and slot of one cluster, read when needed;
    // StoreCluster writes a slot back. DropCluster forgets a cached copy of a cluster.
    std::uint32_t GetCluster(std::uint32_t cluster, std::uint8_t** buffer, std::uint32_t* slot);
    std::uint32_t StoreCluster(std::uint32_t slot);
    void DropCluster(std::uint32_t first, std::uint32_t count);

    std::uint32_t WriteVolumeBitmap();
    std::uint32_t WriteMftBitmap();
    std::uint32_t SyncMftMirror(std::uint32_t* mirrorLcn);
    void MarkVolumeBitmapChanged() { flags_ |= kVolumeBitmapChanged; }
    void MarkMftBitmapChanged() { flags_ |= kMftBitmapChanged; }
    std::uint32_t WriteBootSectors();

    std::uint32_t BytesToClusters(std::uint64_t bytes) const;
    std::uint64_t RoundUpToCluster(std::uint64_t bytes) const;

    std::uint32_t GetClusterSize() const { return clusterSize_; }
    std::uint32_t GetBytesPerFrs() const { return frsSize_; }
    std::uint32_t GetSectorsPerFrs() const { return frsStrides_; }
    std::uint32_t GetClusterCount() const { return clusterCount_; }
    std::uint32_t GetSectorsPerCluster() const { return boot_[13]; }
    std::uint32_t GetBytesPerSector() const;
    std::uint32_t GetMajorVersion() const { return major_; }
    std::uint32_t GetMinorVersion() const { return minor_; }
    std::uint32_t GetAllocationClusterCount() const { return allocClusters_; }
    std::uint32_t GetRecordCount() const { return recordCount_; }
    STATE_MAP* GetVolumeBitmap() { return volumeBitmap_.get(); }
    STATE_MAP* GetMftBitmap() { return mftBitmap_.get(); }
    std::uint8_t GetClustersPerIndexByte() const { return boot_[68]; }
    const std::uint8_t* GetBootSector() const { return boot_; }
    std::uint32_t GetFlags() const { return flags_; }
    bool IsOpen() const { return (flags_ & kVolumeOpen) != 0; }
    NTFS_ATTR* GetMftData() const { return mftData_; }
    void SetMftDataAttr(NTFS_ATTR* attribute) { mftData_ = attribute; }

    // Excluded cluster ranges (sorted; 64 slots).
    struct EXCLUDED_RANGE {
        std::uint32_t first;
        std::uint32_t count;
    };
    EXCLUDED_RANGE* AddExcludedRange(std::uint32_t first, std::uint32_t count);
    EXCLUDED_RANGE* FindExcludedRange(std::uint32_t first, std::uint32_t end);
    bool ExcludedRangesInUse();
    void ClipToExcludedRanges(std::uint32_t* first, std::uint32_t* end, std::uint32_t mode);
    std::uint32_t GetExcludedCount() const { return excludedCount_; }
    const EXCLUDED_RANGE& GetExcludedRange(std::uint32_t i) const { return excluded_[i]; }

    std::uint32_t allocCursor = 0;
    std::uint32_t allocWrapped = 0;

private:
    std::uint32_t CreateObject(const char* path, std::uint32_t attributes, bool directory,
                               bool mustBeNew, std::uint32_t* frs, std::uint32_t* parent,
                               std::uint16_t* sequence);
    std::uint32_t Close(bool keepFirstError);
    std::uint32_t ReadBadRuns(NTFS_FRS** frs, NTFS_ATTR** bad);
    std::uint32_t ClearAttributeRuns(STATE_MAP* map, NTFS_ATTR* attribute);
    std::uint32_t DropFileContents(STATE_MAP* map, std::uint32_t number, std::uint32_t flags);
    std::uint32_t DropPagingFile(STATE_MAP* map, std::uint32_t number);

    std::uint8_t boot_[512] = {};
    std::uint8_t volumeInfo_[12] = {};
    std::uint32_t clusterSize_ = 0;
    std::uint32_t frsSize_ = 0;
    std::uint32_t frsStrides_ = 0;
    std::uint32_t clusterCount_ = 0;
    std::uint32_t clusterCountHigh_ = 0;
    std::uint32_t major_ = 0;
    std::uint32_t minor_ = 0;
    std::uint32_t allocClusters_ = 0;
    std::uint32_t recordCount_ = 0;
    std::uint32_t flags_ = 0;
    NTFS_FRS* mftFrs_ = nullptr;
    NTFS_FRS* bitmapFrs_ = nullptr;
    NTFS_ATTR* mftData_ = nullptr;
    NTFS_ATTR* mftBitmapAttr_ = nullptr;
    NTFS_ATTR* volumeBitmapAttr_ = nullptr;
    EXCLUDED_RANGE excluded_[kExcludedRanges] = {};
    std::uint32_t excludedCount_ = 0;
    std::unique_ptr<STATE_MAP> volumeBitmap_;
    std::unique_ptr<STATE_MAP> mftBitmap_;
    std::unique_ptr<STATE_MAP> copyBitmap_;
    std::uint32_t securityIdFile_ = 0;
    std::uint32_t securityIdDirectory_ = 0;
    std::unique_ptr<std::uint8_t[]> cache_;
    struct CACHE_SLOT {
        std::uint32_t valid;
        std::uint16_t age;
        std::uint32_t cluster;
    };
    CACHE_SLOT cacheSlots_[kCacheSlots] = {};
    NTFS_FRS* open_[kOpenRecords] = {};
};

// A new copy of a path without any drive part and leading backslash; a lone backslash gives
// ".", a path ending with a backslash 505.
std::uint32_t NormalizePath(const char16_t* path, std::unique_ptr<char16_t[]>* copy);

// The smallest size in clusters an on-the-fly shrink can reach (725 when not open).
std::uint32_t CalcMinSotf(NTFS_FILESYSTEM* volume, std::uint32_t* minimumClusters);

// The long file name (and, when it is not a valid 8.3 name, a unique DOS name) of a new record
// under `parent`, with the record's times; flags 0x02: a directory.
std::uint32_t CreateFileNameAttributes(NTFS_FRS* frs, const char16_t* name, std::uint32_t parent,
                                       std::uint32_t attributes, std::uint32_t flags);
