/*
 * Holds what a list needs to show and offer one partition: the disk and partition numbers go to
 * the diskObj base, the rest are plain values that setters fill in after construction.
 */
#pragma once
// A partition as the partition lists show and pass it around.

#include "frontend/diskObj.h"

#include <cstdint>
#include <string>

class PartListItem : public diskObj {
public:
    PartListItem(std::int32_t disk, std::int32_t partition) : diskObj(disk, partition) {}

    bool GetSelectable() const { return selectable_; }
    void SetSelectable(bool v) { selectable_ = v; }
    std::uint32_t GetColour() const { return colour_; }
    void SetColour(std::uint32_t v) { colour_ = v; }
    int GetDiskSizeMB() const { return diskSizeMB_; }
    void SetDiskSizeMB(int v) { diskSizeMB_ = v; }
    std::string GetLabel() const { return label_; }
    void SetLabel(const std::string& v) { label_ = v; }
    char GetDriveLetter() const { return driveLetter_; }
    void SetDriveLetter(char v) { driveLetter_ = v; }
    std::uint8_t GetFileSystemType() const { return fileSystemType_; }
    void SetFileSystemType(std::uint8_t v) { fileSystemType_ = v; }

private:
    // Until the setters run, an item is selectable, white and 0 MB in size.
    bool selectable_ = true;
    std::uint32_t colour_ = 0xFFFFFF;
    int diskSizeMB_ = 0;
    std::string label_;
    // An item without a letter set holds '_', so a test against 0 does not find it.
    char driveLetter_ = '_';
    std::uint8_t fileSystemType_ = 0;
};
