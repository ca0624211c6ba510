#pragma once
// The file system of a FAT12, FAT16 or FAT32 partition: its boot record and FAT in memory, the
// FAT written back under a protocol that marks the volume while its metadata changes, and the
// volume-level operations (serial number, label, geometry, hidden sectors).

#include "engine/fs/FatBpbInfo.h"
#include "engine/fs/FileSystem.h"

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

    // --- File input and output ---

    // --- Used-sector maps, bad clusters and relocation ---

    // --- Limits, geometry and boot code ---
    // Copies the root entry of an 11-byte short name (not deleted, not a label) into entry
    // (32 bytes); 504 when the root has none.
    std::uint32_t FindRootEntry(const char* shortName, std::uint8_t* entry);
    // The same for a path of short names from the root ("\\DIR\\FILE.EXT", case-blind); every
    // directory walk is bounded by the cluster count.
    std::uint32_t FindPathEntry(const char* path, std::uint8_t* entry);
    // Copies the boot sector on disk into the setup program's copy of it, when that file
    // opens through the engine's own file access; a file that does not open is no error.
    std::uint32_t CopyBootSectorToSetupFile();

    // --- Cluster moves ---

    // --- Resize and conversion ---
    // Rebuilds the volume in place with the size, cluster size, FAT type and root size that the
    // limits hold; with the test flag, sectors added at the end are tested first.
    std::uint32_t ChangeGeometry(class FAT_LIMITS* limits, bool testNewSectors);
    bool MetadataChanging() const { return metadataChanging_; }

    // --- Recovery and repair ---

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

    // --- State of the directory operations ---

    // --- State of the file input and output ---

    // --- State of the used-sector maps ---

    // --- State of limits and geometry ---

    // --- State of cluster moves ---

    // --- State of resize and conversion ---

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
