#pragma once
// The file system of a FAT12, FAT16 or FAT32 partition: its boot record and FAT in memory, the
// FAT written back under a protocol that marks the volume while its metadata changes, and the
// volume-level operations (serial number, label, geometry, hidden sectors).

#include "engine/fs/FileSystem.h"
#include "engine/fs/fat/FatBpbInfo.h"
#include "engine/fs/fat/FatOpenFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct DI;

class FAT_FILESYSTEM : public FILESYSTEM {
public:
    explicit FAT_FILESYSTEM(PARTITION_INFO* pi);
    ~FAT_FILESYSTEM() override;

    std::uint32_t Init() override;
    std::uint32_t InitIfNeeded() override;
    std::uint32_t UnInit() override;
    std::uint32_t FixHiddenSectors() override;
    std::uint32_t GetSerialNumber() override;
    std::uint32_t SetSerialNumber(std::uint32_t serial) override;
    std::uint32_t GetLabel(void* buffer, std::uint32_t length) override;
    std::uint32_t SetGeometry(std::uint16_t heads, std::uint16_t sectorsPerTrack) override;

    // Parses the boot sector (read from the partition when none is given).
    std::uint32_t LoadBootSector(const std::uint8_t* sector);
    // Takes over a record built elsewhere in place of the current one.
    std::uint32_t SetBpb(std::unique_ptr<FAT_BPB_INFO> bpb);
    std::uint32_t ReadFat();
    std::uint32_t FlushFat();
    std::uint32_t WriteFats(std::uint32_t copy);
    std::uint32_t MarkTypeInProgress();
    std::uint32_t SetFinalPartitionType();
    std::uint32_t BuildBpb(std::uint8_t* sector, FAT_BPB_INFO* bpb);
    std::uint32_t WriteBootSector(bool fromTemplate);
    std::uint32_t CountRootEntries(std::uint32_t* count, bool countDeleted);
    bool IsFirstDataSectorAligned(std::uint32_t n);
    std::uint32_t CountUsedClusters();

    // --- Directory blocks and the start-cluster list ---
    struct DirBlocksDeleter {
        void operator()(class FAT_DIR_BLOCKS* blocks) const;
    };
    // The directory blocks while an operation (or a caller) keeps them; null otherwise.
    FAT_DIR_BLOCKS* GetDirBlocks() { return dirBlocks_.get(); }
    // Creates the directory blocks when there are none and reads the tree into them (with the
    // move map, first clusters are renumbered on the way in); 3 or the read's code.
    std::uint32_t LoadDirBlocks(MOVE_MAP* moveMap = nullptr);
    // Deletes the directory blocks without writing them.
    void DropDirBlocks() { dirBlocks_.reset(); }
    // FAT16: clears the extended-attribute handle of every short entry and writes the changed
    // directory sectors; 0 at once for other types.
    std::uint32_t ClearOS2EAs();

    // --- Directory entries, names and directory operations ---
    // Paths are relative to the root ("DIR\FILE"); a drive prefix and a leading backslash are
    // skipped. Directory cluster 0 stands for the root (the fixed root area, or the root cluster
    // on FAT32). An entry matches a lookup only when it has every attribute bit of the flags
    // (flags 0: never a volume label; long-name entries never); flag 0x08 takes the name as one
    // raw 11-character field. Places: the cluster holding the entry's sector (0 in the fixed
    // root), the sector's index in it and the entry's index in the sector.
    static constexpr std::uint32_t kPathExists = 300;
    static constexpr std::uint32_t kInvalidName = 302;
    static constexpr std::uint32_t kBrokenChain = 309;
    static constexpr std::uint32_t kNotFound = 504;
    static constexpr std::uint32_t kNoDiskSpace = 2008;
    static constexpr std::uint32_t kRootFull = 2009;
    static constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;
    std::uint32_t LookupPath(const char16_t* path, std::uint8_t* sector, std::uint32_t flags,
                             std::uint32_t* dirCluster, std::uint32_t* entryCluster,
                             std::uint32_t* sectorIndex, std::uint32_t* entryIndex);
    // One directory; the sector holding the entry is left in the buffer.
    std::uint32_t FindEntry(const char16_t* name, std::uint8_t* sector, std::uint32_t flags,
                            std::uint32_t dirCluster, std::uint32_t* entryCluster,
                            std::uint32_t* sectorIndex, std::uint32_t* entryIndex);
    std::uint32_t FindShortName(const char* name, std::uint8_t* sector, std::uint32_t flags,
                                std::uint32_t dirCluster, std::uint32_t* entryCluster,
                                std::uint32_t* sectorIndex, std::uint32_t* entryIndex);
    // Attribute 0x10 makes a directory; 0x08 a raw 8.3 name or label without a long name.
    std::uint32_t FileCreate(const char* path, std::uint8_t attributes);
    std::uint32_t FileCreate(const char16_t* path, std::uint8_t attributes);
    std::uint32_t FileDelete(const char* path, std::uint32_t flags);
    // Marks the entry and its long-name entries deleted; the chain is left alone.
    std::uint32_t RemoveEntry(class FAT_OPEN_FILE* file);
    std::uint32_t FileRename(const char* oldPath, const char* newPath, std::uint32_t flags);
    std::uint32_t FileCopy(const char* source, const char* target, std::uint32_t flags);
    // NAME.EXT of the path's entry into 13 bytes.
    std::uint32_t GetShortName(const char* path, char* shortName);
    std::uint32_t SetShortName(const char* path, const char* shortName);
    std::uint32_t wSetSFNForLFN(const char16_t* path, const char* shortName);
    // The long-name entries in front of an open file's entry, in disk order; 96 when fewer
    // entries precede it than it has.
    std::uint32_t ReadLfnEntries(class FAT_OPEN_FILE* file, std::vector<std::uint8_t>* entries,
                                 std::uint32_t* count);
    // A run of `count` free entries, growing a cluster directory from `hint` when needed; the
    // run's cluster (0 in the fixed root) and its first entry's index in it (from the root's
    // start in the fixed root).
    std::uint32_t FindContiguousFreeEntries(std::uint32_t dirCluster, std::uint32_t count,
                                            std::uint32_t* outCluster, std::uint32_t* outIndex,
                                            std::uint32_t hint);
    std::uint32_t ListDirectory(DIRLIST* list, const char* path, std::uint32_t options) override;
    std::uint32_t GetDirList(DIRLIST* list, const char* path, std::uint32_t options) override;
    // "\\" lists the root; an open directory with an empty path is rewound and listed; with
    // outDir the directory opened here is handed to the caller instead of being closed.
    std::uint32_t ListDirectoryEx(DIRLIST* list, const char* path, class FAT_OPEN_FILE* dir,
                                  class FAT_OPEN_FILE** outDir, std::uint32_t flags);
    std::uint32_t GetDirListEx(DIRLIST* list, const char* path, class FAT_OPEN_FILE* dir,
                               class FAT_OPEN_FILE** outDir, std::uint32_t flags);
    // Partition sectors of directories: through the directory blocks while they are held.
    std::uint32_t ReadDirSectors(void* buffer, std::uint32_t first, std::uint32_t count);
    std::uint32_t WriteDirSectors(const void* buffer, std::uint32_t first, std::uint32_t count);
    // 48 for a cluster below 2 or beyond the last one.
    std::uint32_t ReadCluster(std::uint32_t cluster, void* buffer);
    std::uint32_t WriteCluster(std::uint32_t cluster, const void* buffer);
    // Entries counted from the directory's start.
    std::uint32_t ReadDirEntries(std::uint32_t dirCluster, std::uint32_t first, std::uint32_t count,
                                 std::uint8_t* entries);
    std::uint32_t WriteDirEntries(std::uint32_t dirCluster, std::uint32_t first,
                                  std::uint32_t count, const std::uint8_t* entries);
    // The entry's index from the directory's start; kNoIndex when the chain does not reach it.
    std::uint32_t GetEntryIndex(std::uint32_t dirCluster, std::uint32_t entryCluster,
                                std::uint32_t sectorIndex, std::uint32_t entryIndex);
    // `cluster` takes after's FAT entry and after links to it.
    std::uint32_t InsertCluster(std::uint32_t after, std::uint32_t cluster);
    // A free cluster found from `cluster` inserted after it; 2008 when none.
    std::uint32_t AppendCluster(std::uint32_t cluster);

    // --- File input and output ---
    // Opens the entry of a path (8-bit in the current code-page kind, or UTF-16); flags
    // FAT_OPEN_DIRECTORY for a directory. 4 without `file`, lookup codes as they come.
    std::uint32_t OpenFile(const char* path, std::unique_ptr<FAT_OPEN_FILE>* file,
                           std::uint32_t flags);
    std::uint32_t OpenFile(const char16_t* path, std::unique_ptr<FAT_OPEN_FILE>* file,
                           std::uint32_t flags);
    // Opens the entry at a known place (see FAT_OPEN_FILE's constructor); the sector is read.
    std::uint32_t OpenEntry(std::uint32_t dirCluster, std::uint32_t entryCluster,
                            std::uint32_t sectorIndex, std::uint32_t entryIndex,
                            std::unique_ptr<FAT_OPEN_FILE>* file);
    std::uint32_t SeekFile(FAT_OPEN_FILE* file, std::uint32_t position);
    std::uint32_t Read(FAT_OPEN_FILE* file, void* buffer, std::uint32_t length);
    std::uint32_t Write(FAT_OPEN_FILE* file, const void* data, std::uint32_t length);
    std::uint32_t SetFileSize(FAT_OPEN_FILE* file, std::uint32_t size);
    // A write for image files, which grow sequentially: past the end the file first grows to
    // the next multiple of 8 MiB beyond the write (at most to the largest size an entry holds,
    // and a write past that fails before anything changes); whole clusters are written
    // straight, partial ones read, merged and written back. The explorer uses it.
    std::uint32_t WriteImageFile(FAT_OPEN_FILE* file, const void* data, std::uint32_t length);
    std::uint32_t WriteDirEntry(FAT_OPEN_FILE* file);
    // The runs of a chain (empty for cluster 0); none for a broken chain.
    std::unique_ptr<FAT_RUN_LIST> BuildRunList(std::uint32_t firstCluster);
    std::uint32_t BuildRunList(std::uint32_t firstCluster, FAT_RUN_LIST* runs);
    FILE_EXTENT* GetFileExtents(const char* path) override;
    // The partition sector of the entry's place.
    std::uint32_t EntrySector(std::uint32_t entryCluster, std::uint32_t sectorIndex);
    // Names and stamps of entries.
    std::uint32_t wGetBasisNameFromLFN(const char16_t* longName, char* shortName13,
                                       std::uint32_t dirCluster, bool* caseChanged, bool* lossy);
    // Continues a collection that ran off the start of the directory's sector number
    // `sectorIndex` (counted from the directory's start), from entry `entryIndex` of that
    // sector backwards into the two sectors before it.
    std::uint32_t CollectLfnAcrossSectors(std::uint32_t dirCluster, std::uint32_t sectorIndex,
                                          std::int32_t entryIndex, char16_t* buffer,
                                          std::uint32_t* parts);
    std::uint32_t CountLfnEntries(FAT_OPEN_FILE* file);
    // The machine's local date and time now, in the DOS encodings.
    static std::uint16_t DosDateNow();
    static std::uint16_t DosTimeNow();
    // Sets the last-write time and date of a 32-byte entry to now.
    static void StampWrite(std::uint8_t* entry);
    // The same, and the last-access date becomes the write date.
    static void StampWriteAndAccess(std::uint8_t* entry);
    // Creation hundredths, time and date now; the last-access date becomes the entry's write date.
    static void StampCreate(std::uint8_t* entry);
    // Bytes 12 to 21 of a short entry (reserved byte, creation and access stamps, high first
    // cluster word) become 0; a long-name entry is left alone.
    static void ClearExtraFields(std::uint8_t* entry);

    // --- Used-sector maps, bad clusters and relocation ---
    // Maps and sector lists as the framework defines them: one bit per partition sector; the
    // caller owns the maps handed out. SetBadSectors and GenerateCopyBitmap take disk-absolute
    // sectors, AddBadSectors takes and GetBadSectorList gives partition-relative ones.
    std::uint32_t GenerateBitmap(STATE_MAP** map, std::uint32_t flags) override;
    std::uint32_t GenerateBitmaps(STATE_MAP** structures, STATE_MAP** data,
                                  std::uint32_t flags) override;
    std::uint32_t GenerateCopyBitmap(STATE_MAP** map, SECT_LIST* badSectors,
                                     PARTITION_INFO* target) override;
    std::uint32_t SetBadSectors(SECT_LIST* list) override;
    std::uint32_t AddBadSectors(SECT_LIST* list) override;
    std::uint32_t ClearBadSectors() override;
    std::uint32_t GetBadSectorList(SECT_LIST* list) override;
    // Applies a relocation given as extent lists, then hands over to the resize engine. The
    // file system is left uninitialised.
    std::uint32_t Resize(std::uint32_t currentSize, std::uint32_t newSize,
                         RESIZE_EXTENT* oldExtents, RESIZE_EXTENT* newExtents) override;
    // Marks the clusters of partition-relative sectors bad; marks made before a failure stay.
    std::uint32_t AddBadClusters(SECT_LIST* list);
    // Moves every used cluster of first..last elsewhere.
    std::uint32_t ClearClusterRange(std::uint32_t first, std::uint32_t last);
    // Shortens every swap file to its first 4096 bytes on disk.
    std::uint32_t TruncateSwapFiles();
    // The workers of the map builders; entry is a 32-byte directory entry, longName may be null.
    std::uint32_t MarkUsedSectors(STATE_MAP* structures, STATE_MAP* data, std::uint32_t flags);
    std::uint32_t MarkFileSectors(std::uint8_t* entry, STATE_MAP* map, std::uint32_t flags,
                                  const char* longName);

    // --- Limits, geometry and boot code ---
    // Copies the root entry of an 11-byte short name (not deleted, not a label) into entry
    // (32 bytes); 504 when the root has none.
    std::uint32_t FindRootEntry(const char* shortName, std::uint8_t* entry);
    // Copies the boot sector on disk into the setup program's copy of it, when that file
    // opens through the engine's own file access; a file that does not open is no error.
    std::uint32_t CopyBootSectorToSetupFile();

    // --- Resize and conversion ---
    // Rebuilds the volume in place with the size, cluster size, FAT type and root size that the
    // limits hold; with the test flag, sectors added at the end are tested first.
    std::uint32_t ChangeGeometry(class FAT_LIMITS* limits, bool testNewSectors);
    bool MetadataChanging() const { return metadataChanging_; }

    // --- Recovery and repair ---
    // Whether a cluster that holds a partition sector in [firstSector, endSector) is in use; a
    // sector before the data area counts as in use. Virtual, so that the class's vtable draws
    // this code, and the repairer's seam beside it, into every program that has FAT volumes.
    virtual std::uint32_t ClustersInUse(std::uint32_t firstSector, std::uint32_t endSector,
                                        bool* inUse);

    FAT_BPB_INFO* GetBpb() { return bpb_.get(); }
    bool IsInitialised() const { return initialised_; }
    void SetMetadataChanging(bool on) { metadataChanging_ = on; }
    bool TypeMarkerSet() const { return typeMarker_; }

private:
    // Calls fn(entry) for each 32-byte root entry up to the first never-used one, until fn
    // answers true. Every walk is bounded by the root size or the cluster count.
    std::uint32_t WalkRoot(const std::function<bool(const std::uint8_t*)>& fn);
    std::uint32_t ReadBpbSector(std::uint32_t sector, std::uint8_t* buffer);
    std::uint32_t Handle() const { return static_cast<std::uint32_t>(handle_); }

    // --- State of the directory blocks ---
    std::unique_ptr<FAT_DIR_BLOCKS, DirBlocksDeleter> dirBlocks_;

    // --- File input and output ---
    // Moves `length` bytes between the file's runs at its position and memory, the position
    // growing with each piece.
    std::uint32_t TransferRuns(FAT_OPEN_FILE* file, std::uint8_t* into, const std::uint8_t* from,
                               std::uint32_t length);
    // The sector of an entry's place read or written whole (volume sector units).
    std::uint32_t ReadEntrySector(std::uint32_t sector, std::uint8_t* buffer);
    std::uint32_t WriteEntrySector(std::uint32_t sector, const std::uint8_t* buffer);
    // Reads the sector of an entry's place into `buffer` (4 for a place off the directory).
    std::uint32_t ReadPlace(std::uint32_t entryCluster, std::uint32_t sectorIndex,
                            std::uint32_t entryIndex, std::vector<std::uint8_t>* buffer,
                            std::uint32_t* sector);
    // Calls fn(volume sector) for each sector of a directory from its start (cluster 0: the
    // fixed root, or the FAT32 root), until fn answers true; the walk is bounded by the cluster
    // count. 504 when it ends before fn asked to stop.
    std::uint32_t WalkDirSectors(std::uint32_t dirCluster,
                                 const std::function<bool(std::uint32_t)>& fn);

    std::unique_ptr<FAT_BPB_INFO> bpb_;
    bool initialised_ = false;
    std::uint8_t bootSector_[512] = {};
    std::vector<std::uint8_t> clusterBuffer_;
    std::uint32_t bytesPerCluster_ = 0;
    std::uint32_t sectorsPerCluster_ = 0;
    bool metadataChanging_ = false;
    bool typeMarker_ = false;
};

// The label of a FAT partition: the root directory's label entry, else the boot sector's field.
std::uint32_t fatGetPartitionLabel(PARTITION_INFO* pi, char* buffer, std::uint32_t length);
std::uint16_t fatLog2(std::uint16_t value);
// Mode 0 rounds down to a cylinder boundary, 1 up, 2 to the nearer one.
std::uint32_t RoundToCylinder(DI* di, std::uint32_t sector, int mode);
