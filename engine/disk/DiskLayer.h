#pragma once
// The disk layer: what each build's disk library (the Windows 9x one, the NT one) defines and
// the shared engine code calls. Sectors are 512 bytes, numbers and counts 32-bit; sizes and
// ranges are computed in 64 bits.

#include <cstdint>

struct DI;
struct PARTITION_INFO;

// ---- Library open and close, the disk list.
std::uint32_t jtLibOpen();
std::uint32_t jtLibClose();
std::uint32_t jtGetDiList(DI** head);
void FreeDiList(DI* head);

// A master or extended boot record as the partition reader takes it.
struct PT_SECTOR {
    std::uint16_t signature;
    std::uint8_t bootMgrFlag;
    char bootMgrName[8];
    std::uint8_t entries[64];
};
// Reads one table sector through phyRead; sector 0 also gives the disk signature.
std::uint32_t ReadPartitionTableSector(DI* di, std::uint32_t sector, PT_SECTOR* table);

// ---- Physical sectors.
std::uint32_t phyRead(DI* di, std::uint32_t sector, void* buffer, std::uint32_t count);
std::uint32_t phyWrite(DI* di, std::uint32_t sector, const void* buffer, std::uint32_t count);
std::uint32_t TestReadSector(DI* di, std::uint32_t sector);

// The reader of disks that are image files (DI_JTI); one per process, none by default.
using ImageReadCallback = std::uint32_t (*)(std::uint32_t sector, void* buffer, std::uint32_t count,
                                            DI* di);
ImageReadCallback jtSetImageReadCallback(ImageReadCallback callback);

// ---- Partition handles 0 to 7.
inline constexpr std::uint32_t kPartitionHandles = 8;
std::uint32_t jtLogOpen(PARTITION_INFO* pi, std::uint32_t* handle);
std::uint32_t jtLogClose(std::uint32_t handle);
std::uint32_t jtLogRead(std::uint32_t handle, std::uint32_t sector, void* buffer,
                        std::uint32_t count);
std::uint32_t jtLogWrite(std::uint32_t handle, std::uint32_t sector, const void* buffer,
                         std::uint32_t count);
std::uint32_t jtLogLock(std::uint32_t handle);
std::uint32_t jtLogUnlock(std::uint32_t handle, bool quarantine);
// The partition an open handle stands for; none for a handle that is not open.
PARTITION_INFO* jtLogHandlePi(std::uint32_t handle);
// Closes every open handle (library close).
void jtLogCloseAll();

// ---- Remote disks. A connection is shared by the remote disks of one peer.
class REMOTE_CONNECTION {
public:
    virtual ~REMOTE_CONNECTION() = default;
    // 0 when exactly length bytes arrived.
    virtual std::uint32_t Receive(void* buffer, std::uint32_t length, std::uint32_t flags) = 0;
    // 0 when sent.
    virtual std::uint32_t Send(const void* buffer, std::uint32_t length, std::uint32_t flags) = 0;
    // 0 and the number of bytes waiting (waiting for some when wait is set).
    virtual std::uint32_t Available(bool wait, std::uint32_t* bytes) = 0;
};
bool jtIsRemoteDisk(std::uint32_t diskIndex);
std::uint32_t jtDetachRemoteDisks();

// ---- Partition changes under the running system.
std::uint32_t NotifyPartitionSize(PARTITION_INFO* pi, const std::uint8_t* bootSector,
                                  std::uint32_t* rebootNeeded, bool moved);
std::uint32_t NotifyPartitionChanged(std::uint32_t operation, PARTITION_INFO* pi,
                                     std::uint32_t* rebootNeeded, std::uint32_t oldStart,
                                     std::uint32_t newStart);
void jtRecordPartitionEvent(std::uint32_t event, PARTITION_INFO* pi, std::uint32_t argument);
void jtSetRebootNeeded(bool force);
