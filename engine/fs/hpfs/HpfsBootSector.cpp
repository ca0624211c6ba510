// The boot-sector fields of an HPFS volume: hidden sectors, serial, label and geometry.
#include "engine/disk/DiskHelpers.h"
#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/LittleEndian.h"
#include "engine/fs/hpfs/HpfsFileSystem.h"
#include "engine/partitions/FsMoreServices.h"

#include <algorithm>
#include <cstring>

namespace {

// The label fills bytes 43 to 53 of the boot sector.
constexpr std::uint32_t kLabelOffset = 43;
constexpr std::uint32_t kLabelBytes = 11;

void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Only the label field: the type text and boot code behind it are not part of the label.
void CopyLabel(const std::uint8_t* boot, void* buffer, std::uint32_t length) {
    // Leaves before length - 1 is used as an index below: with a length of 0 it would wrap to
    // 0xFFFFFFFF.
    if (length == 0)
        return;
    auto* out = static_cast<char*>(buffer);
    std::memset(out, 0, length);
    std::memcpy(out, boot + kLabelOffset, std::min(length, kLabelBytes));
    // The last byte is given up for the terminator, so a buffer of 11 holds only 10 label
    // characters and the full label needs 12. Padding inside the field is copied as it stands.
    out[length - 1] = 0;
}

} // namespace

std::uint32_t HPFS_FILESYSTEM::ReadBoot(std::uint8_t* boot) {
    return ReadSectors(boot, 0, 1);
}

std::uint32_t HPFS_FILESYSTEM::FixHiddenSectors() {
    if (pi_ == nullptr)
        return FS_BAD_ARGUMENT;
    std::uint8_t boot[512];
    if (std::uint32_t r = ReadBoot(boot))
        return r;
    // A logical partition records one track as its hidden sectors, for example 63 on a disk with
    // 63 sectors per track, and not its start on the disk. Without disk data it records 0.
    const bool logical = (pi_->ulFlags & PI_LOGICAL) != 0;
    std::uint32_t hidden = pi_->StartSect;
    if (logical)
        hidden = pi_->pDi != nullptr ? pi_->pDi->usSectorsPerTrack : 0;
    LePut32(boot + 28, hidden);
    return WriteSectors(boot, 0, 1);
}

std::uint32_t HPFS_FILESYSTEM::GetSerialNumber() {
    std::uint8_t boot[512];
    // A failed read also answers 0, so a caller cannot tell it from a stored serial of 0.
    if (ReadBoot(boot) != 0)
        return 0;
    return LeGet32(boot + 39);
}

std::uint32_t HPFS_FILESYSTEM::SetSerialNumber(std::uint32_t serial) {
    // Zero asks for a fresh serial, so 0 itself is not passed on as the caller's choice.
    if (serial == 0)
        serial = NewVolumeSerial();
    std::uint8_t boot[512];
    if (std::uint32_t r = ReadBoot(boot))
        return r;
    LePut32(boot + 39, serial);
    std::uint32_t r = WriteSectors(boot, 0, 1);
    // The partition record follows only after the sector is written, so a failed write leaves it
    // with the old serial.
    if (r == 0 && pi_ != nullptr)
        pi_->ulSerial = serial;
    return r;
}

std::uint32_t HPFS_FILESYSTEM::GetLabel(void* buffer, std::uint32_t length) {
    if (buffer == nullptr)
        return FS_BAD_ARGUMENT;
    std::uint8_t boot[512];
    if (std::uint32_t r = ReadBoot(boot))
        return r;
    CopyLabel(boot, buffer, length);
    return 0;
}

std::uint32_t HPFS_FILESYSTEM::SetGeometry(std::uint16_t heads, std::uint16_t sectorsPerTrack) {
    std::uint8_t boot[512];
    if (std::uint32_t r = ReadBoot(boot))
        return r;
    // Only these two fields change; the rest of the sector goes back as it was read.
    Put16(boot + 26, heads);
    Put16(boot + 24, sectorsPerTrack);
    return WriteSectors(boot, 0, 1);
}

// Reads the label without a file system object, through a log handle opened just for this one
// sector.
std::uint32_t hpfsGetPartitionLabel(PARTITION_INFO* pi, char* buffer, std::uint32_t size) {
    if (pi == nullptr || buffer == nullptr)
        return FS_BAD_ARGUMENT;
    std::uint32_t handle = 0;
    if (std::uint32_t r = jtLogOpen(pi, &handle))
        return r;
    std::uint8_t boot[512];
    const std::uint32_t r = jtLogRead(handle, 0, boot, 1);
    // Closed before the read result is examined, so a failed read does not leave the handle open.
    jtLogClose(handle);
    if (r != 0)
        return r;
    CopyLabel(boot, buffer, size);
    return 0;
}
