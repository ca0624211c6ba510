/*
 * Holds an open file's 32-byte directory entry in memory and decodes or edits its fields in place.
 * Seeking, reading, writing and resizing are handed to the owning file system with this object as
 * the argument. The date, time and attribute setters change the copy first and then return the
 * result of having the entry written; the first-cluster setter changes the copy alone, so its
 * caller must see to the write. Whether the high cluster word counts is asked of the file system's
 * boot record at each call.
 */
#include "engine/fs/fat/FatOpenFile.h"

#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "engine/fs/fat/FatShortName.h"

#include <cstring>

using namespace fat;

FAT_OPEN_FILE::FAT_OPEN_FILE(FAT_FILESYSTEM* fs, const std::uint8_t* e, std::uint32_t dirCluster,
                             std::uint32_t entryCluster, std::uint32_t sectorIndex,
                             std::uint32_t entryIndex)
    : pFs(fs), ulDirCluster(dirCluster), ulEntryCluster(entryCluster), ulSectorIndex(sectorIndex),
      ulEntryIndex(entryIndex) {
    if (e != nullptr) {
        std::memcpy(entry, e, sizeof entry);
    }
    // Must follow the copy, since the cluster is decoded from it. With a null e the entry stays
    // zero and so does the current cluster.
    ulCurrentCluster = GetFirstCluster();
}

FAT_OPEN_FILE::~FAT_OPEN_FILE() = default;

std::uint32_t FAT_OPEN_FILE::Seek(std::uint32_t position) {
    return pFs->SeekFile(this, position);
}

std::uint32_t FAT_OPEN_FILE::Read(void* buffer, std::uint32_t length) {
    return pFs->Read(this, buffer, length);
}

std::uint32_t FAT_OPEN_FILE::Write(const void* data, std::uint32_t length) {
    return pFs->Write(this, data, length);
}

std::uint32_t FAT_OPEN_FILE::SetSize(std::uint32_t size) {
    return pFs->SetFileSize(this, size);
}

std::uint32_t FAT_OPEN_FILE::GetSize() const {
    return Get32(entry + 28);
}

namespace {

// Long-name entries carry attribute 0x0F, which includes the label bit 0x08, so that value is
// excluded: 0x28 is a label, 0x0F is not.
bool IsLabel(const std::uint8_t* e) {
    return (e[11] & 0x08) != 0 && e[11] != 0x0F;
}

// Without a file system or boot record the answer is false, and the cluster is then read from the
// low word alone.
bool OnFat32(FAT_FILESYSTEM* fs) {
    return fs != nullptr && fs->GetBpb() != nullptr && fs->GetBpb()->GetFatType() == kFat32;
}

} // namespace

std::uint32_t FAT_OPEN_FILE::GetFirstCluster() const {
    if (IsLabel(entry)) {
        return 0;
    }
    std::uint32_t cluster = Get16(entry + 26);
    if (OnFat32(pFs)) {
        // High word 0x0002 and low word 0x0010 give cluster 0x20010. On FAT16 the word at 20 can
        // hold an extended-attribute handle, which would turn into a false cluster number here.
        cluster += std::uint32_t{Get16(entry + 20)} << 16;
    }
    return cluster;
}

std::uint32_t FAT_OPEN_FILE::GetFirstSector() const {
    return pFs->GetBpb() ? pFs->GetBpb()->ClusterToSector(GetFirstCluster()) : 0;
}

void FAT_OPEN_FILE::SetFirstCluster(std::uint32_t cluster) {
    if (IsLabel(entry)) {
        return;
    }
    Put16(entry + 26, cluster & 0xFFFF);
    if (OnFat32(pFs)) {
        Put16(entry + 20, cluster >> 16);
    }
}

std::uint32_t FAT_OPEN_FILE::SetWriteDate(const JT_DATE& date) {
    // Day in bits 0 to 4, month in 5 to 8, years since 1980 above: 17 May 2024 is 44, 5, 17 and
    // packs to 0x58B1.
    Put16(entry + 24,
          (std::uint32_t{date.year} << 9) | (std::uint32_t{date.month} << 5) | date.day);
    return pFs->WriteDirEntry(this);
}

std::uint32_t FAT_OPEN_FILE::SetWriteTime(const JT_TIME& time) {
    Put16(entry + 22, fatDosTime(time.hour, time.minute, time.second));
    return pFs->WriteDirEntry(this);
}

std::uint32_t FAT_OPEN_FILE::SetAttributes(std::uint8_t attributes) {
    entry[11] = attributes;
    return pFs->WriteDirEntry(this);
}

std::uint32_t FAT_OPEN_FILE::GetTimes(std::uint64_t* creation, std::uint64_t* lastAccess,
                                      std::uint64_t* lastWrite, std::uint64_t* change) const {
    JT_DATE date{};
    JT_TIME time{};
    if (creation != nullptr) {
        DosStampToDateTime(Get16(entry + 16), Get16(entry + 14), &date, &time);
        // The byte counts hundredths over two seconds: 150 gives 50 here and one whole second
        // below.
        time.hundredths = static_cast<std::uint8_t>(entry[13] % 100);
        *creation = DateTimeToFileTime(date, time);
        // The field's whole hundreds are the odd second the two-second time cannot hold.
        if (*creation != 0) {
            *creation += std::uint64_t{entry[13] / 100u} * 10000000u;
        }
    }
    if (lastAccess != nullptr) {
        // The entry stores a date but no time for the last access, so midnight is passed.
        DosStampToDateTime(Get16(entry + 18), 0, &date, &time);
        *lastAccess = DateTimeToFileTime(date, time);
    }
    if (lastWrite != nullptr) {
        DosStampToDateTime(Get16(entry + 24), Get16(entry + 22), &date, &time);
        *lastWrite = DateTimeToFileTime(date, time);
    }
    if (change != nullptr) {
        *change = 0;
    }
    return kOk;
}

std::uint32_t FAT_OPEN_FILE::SetTimes(std::uint32_t creationLow, std::uint32_t creationHigh,
                                      std::uint32_t accessLow, std::uint32_t accessHigh,
                                      std::uint32_t writeLow, std::uint32_t writeHigh) {
    // A stamp is skipped only when both halves are all ones; a single 0xFFFFFFFF half is an
    // ordinary value.
    auto given = [](std::uint32_t low, std::uint32_t high) {
        return !(low == 0xFFFFFFFFu && high == 0xFFFFFFFFu);
    };
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    if (given(creationLow, creationHigh)) {
        FileTimeToDosStamp(creationLow, creationHigh, &date, &time);
        Put16(entry + 14, time);
        Put16(entry + 16, date);
    }
    if (given(accessLow, accessHigh)) {
        FileTimeToDosStamp(accessLow, accessHigh, &date, &time);
        Put16(entry + 18, date);
    }
    if (given(writeLow, writeHigh)) {
        FileTimeToDosStamp(writeLow, writeHigh, &date, &time);
        Put16(entry + 22, time);
        Put16(entry + 24, date);
    }
    return pFs->WriteDirEntry(this);
}
