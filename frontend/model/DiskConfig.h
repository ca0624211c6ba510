#pragma once
// A plain copy of the disks and partitions as the engine listed them at start-up; windows and
// definitions work on it so that the front end never touches the disks afterwards.

#include <cstdint>
#include <string>
#include <vector>

class IniCrypt;
struct DI;
struct PARTITION_INFO;

class PartitionInfo {
public:
    static constexpr std::uint32_t kNoNumber = 0xFFFFFFFF;

    bool Build(const PARTITION_INFO& record, std::uint32_t index, const DI& disk);

    std::uint32_t GetPartitionNumber() const { return PartitionNumber; }
    std::uint32_t GetNonFreePartNumber() const { return NonFreePartNumber; }
    std::uint32_t GetSectorCount() const { return SectorCount; }
    std::uint32_t GetSectorsUsed() const { return SectorsUsed; }
    bool GetIsActive() const { return IsActive; }
    bool GetIsHidden() const { return IsHidden; }
    bool GetIsLogical() const { return IsLogical; }
    std::uint32_t GetFileSystemType() const { return FileSystemType; }
    std::uint32_t GetPartitionType() const { return PartitionType; }
    char GetDriveLetter() const { return DriveLetter; }
    const std::string& GetVolumeLabel() const { return VolumeLabel; }

    std::uint32_t PartitionNumber = 0;
    std::uint32_t NonFreePartNumber = 0;
    std::uint32_t SectorCount = 0;
    std::uint32_t SectorsUsed = 0;
    bool IsActive = false;
    bool IsHidden = false;
    bool IsLogical = false;
    std::uint32_t FileSystemType = 0;
    std::uint32_t PartitionType = 0;
    char DriveLetter = 0;
    std::string VolumeLabel;
};

class DiskInfo {
public:
    bool Build(const DI& disk, std::uint32_t index);
    bool Resize(int count);

    std::uint32_t GetDiskNumber() const { return DiskNumber; }
    std::uint32_t GetDiskSizeMB() const { return DiskSizeMB; }
    int GetPartitionCount() const { return PartitionCount; }
    // Not checked: callers keep the index below the count.
    const PartitionInfo& GetPartition(int index) const { return partitions_[index]; }
    PartitionInfo& GetPartition(int index) { return partitions_[index]; }

    std::uint32_t DiskNumber = 0;
    std::uint32_t DiskSizeMB = 0;
    int PartitionCount = 0;

private:
    std::vector<PartitionInfo> partitions_;
};

class DiskConfig {
public:
    bool BuildFromEngine();
    DiskConfig& Assign(const DiskConfig& other);
    // A negative count, or one no definition text could hold, is refused before allocating.
    bool Resize(int count);
    bool Equals(const DiskConfig& other) const;
    int GetTotalPartitionCount() const;
    // Finds here the entry `entry` of disk `disk` of the other snapshot (0-based); out: the disk
    // and the entry's number among the real partitions.
    bool FindPartition(const DiskConfig& other, int disk, int entry, int& outDisk,
                       std::uint32_t& outNonFree) const;
    bool FindByDriveLetter(char letter, int& outDisk, int& outEntry) const;
    bool Read(IniCrypt& ini);
    bool Write(IniCrypt& ini) const;

    int GetDiskCount() const { return DiskCount; }
    const DiskInfo& GetDisk(int index) const { return disks_[index]; }
    DiskInfo& GetDisk(int index) { return disks_[index]; }

private:
    int DiskCount = 0;
    std::vector<DiskInfo> disks_;
};

// The most entries a definition text below the INI size limit could describe: each needs at
// least a section header and twelve keys.
inline constexpr int kMaxSnapshotEntries = 60000 / 64;

// Section and key access on plain 8-bit names, shared by the model's readers and writers.
namespace defini {
bool GetString(IniCrypt& ini, const char* section, const char* key, std::string& value);
bool GetInt(IniCrypt& ini, const char* section, const char* key, int& value);
bool GetULong(IniCrypt& ini, const char* section, const char* key, std::uint32_t& value);
bool GetBool(IniCrypt& ini, const char* section, const char* key, bool& value);
bool GetDouble(IniCrypt& ini, const char* section, const char* key, double& value);
// Values holding CR or LF are refused: they would add lines (keys, sections) to the file.
bool SetString(IniCrypt& ini, const char* section, const char* key, const std::string& value);
bool SetInt(IniCrypt& ini, const char* section, const char* key, long value);
bool SetULong(IniCrypt& ini, const char* section, const char* key, std::uint32_t value);
bool SetBool(IniCrypt& ini, const char* section, const char* key, bool value);
} // namespace defini
