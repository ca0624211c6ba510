#pragma once
// The explorer's sector redirection: while its switch is set, phyRead hands reads of the image
// pseudo disk to a callback, which reads them from the partition access made current last.
// Reads of real disks still reach the disks. Process-wide, GUI thread only.

#include <cstdint>

class JTIPART_ACCESS;

using PhyImageReadCallback = std::uint32_t (*)(std::uint32_t sector, void* buffer,
                                               std::uint32_t count);

void phySetImageRead(bool on);
void phySetImageReadCallback(PhyImageReadCallback callback);
// What phyRead consults.
bool phyImageReadOn();
PhyImageReadCallback phyImageReadCallback();

// Makes an access current (none clears it). The access left behind gives its file system back
// unless an open file still borrows it.
void SetCurrentPartitionAccess(JTIPART_ACCESS* access);
JTIPART_ACCESS* CurrentPartitionAccess();
// An access being destroyed stops being current.
void ForgetPartitionAccess(JTIPART_ACCESS* access);
// The image-read callback: the current access's ReadSectors; 50 while none is current.
std::uint32_t ReadCurrentPartitionSectors(std::uint32_t sector, void* buffer, std::uint32_t count);
// Installs the callback and sets the switch at the first call of the process; true then.
bool InstallImageRedirection();
