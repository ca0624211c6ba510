/*
 * Holds a definition in memory between Load and Save. Most options pass through plain getters and
 * setters, while the partition list and the description are kept as text in the form the file
 * stores. To walk the list, call NextPartitionItem from position 0 until it returns false. Edits
 * reach the disk only through Save or WriteFile.
 */
#pragma once
// One definition: which partitions go into which image file with which options, and the disk
// snapshot it was made on. The only code that reads and writes definition files.

#include "frontend/model/DiskConfig.h"

#include <cstdint>
#include <string>

class ImageConfig {
public:
    ImageConfig();

    bool Load(const std::string& path);
    bool Save(const std::string& path);
    // Written beside the old file and put in its place only when complete: a failed save keeps
    // the previous definition.
    bool WriteFile();
    DiskConfig& GetDiskConfig() { return snapshot_; }
    const DiskConfig& GetDiskConfig() const { return snapshot_; }

    const std::string& GetPath() const { return path_; }
    // The version Load read; saving writes 1 to the file but leaves this value alone.
    double GetVersion() const { return version_; }
    // Load reads this and the configuration name from the file; each write recomputes both from
    // the path.
    const std::string& GetOriginalPath() const { return folderText_; }
    const std::string& GetConfigurationName() const { return nameText_; }

    std::string GetPartitions() const { return partitions_; }
    std::string GetImageFile() const { return imageFile_; }
    void SetImageFile(const std::string& value) { imageFile_ = value; }
    std::string GetCompression() const { return compression_; }
    void SetCompression(const std::string& value) { compression_ = value; }
    std::string GetPassword() const { return password_; }
    void SetPassword(const std::string& value) { password_ = value; }
    std::int32_t GetSplitSize() const { return splitSize_; }
    void SetSplitSize(std::int32_t value) { splitSize_ = value; }
    std::string GetDescription() const;
    void SetDescription(const std::string& text);
    bool GetSkipFileSystemCheck() const { return ifc_; }
    void SetSkipFileSystemCheck(bool value) { ifc_ = value; }
    bool GetVerifyWrites() const { return rav_; }
    void SetVerifyWrites(bool value) { rav_ = value; }
    bool GetVerifyImage() const { return vip_; }
    void SetVerifyImage(bool value) { vip_ = value; }

    bool NextPartitionItem(int& position, int& disk, int& partition) const;
    bool ContainsPartition(int disk, int partition) const;
    bool AddPartition(int disk, int partition);
    void ClearPartitions() { partitions_.clear(); }
    void RemovePartitionRange(int from, int& to);
    bool FindSnapshotPartition(int disk, int partition) const;
    bool ContainsDriveLetter(char letter) const;

    bool RefreshFromSnapshot();
    bool MatchesSnapshot() const;

    static bool SplitImagePath(const std::string& path, int& disk, int& partition,
                               std::string& root, std::string& folder, std::string& file);
    // Judged by this definition's own snapshot and selection, without touching the disks.
    bool IsTargetOnSelectedPartition(const std::string& path) const;
    bool GetSnapshotDriveLetter(int disk, int number, std::string& text) const;
    int CheckImageTarget(const std::string& path) const;

    // The stored (escaped) description form and back.
    static std::string EncodeDescription(const std::string& text);
    static std::string DecodeDescription(const std::string& stored);

private:
    bool WriteTo(const std::string& target);
    void ComputeNames();

    std::string path_;
    // The form Load demands of a file and WriteTo opens it with.
    bool scrambled_ = true;
    double version_ = 0;
    std::string folderText_;
    std::string nameText_;
    // A copy, so later changes to the start-up snapshot arrive only through RefreshFromSnapshot.
    DiskConfig snapshot_;
    // Items such as d1p2 separated by spaces: the disk, then the entry's place on it rather than
    // its NonFreePartNumber, both counted from 1.
    std::string partitions_;
    std::string imageFile_;
    std::string compression_;
    std::string password_;
    std::int32_t splitSize_ = 0;
    // Kept escaped; Load and WriteTo pass it through as it is.
    std::string description_;
    bool ifc_ = false;
    bool rav_ = false;
    bool vip_ = false;
};
