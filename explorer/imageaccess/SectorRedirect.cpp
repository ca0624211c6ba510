// The process-wide state of the sector redirection.

#include "explorer/imageaccess/SectorRedirect.h"

#include "explorer/imageaccess/ImageAccessInterfaces.h"
#include "explorer/imageaccess/PartAccess.h"

namespace {

bool g_imageRead = false;
PhyImageReadCallback g_callback = nullptr;
// Borrowed, not owned: an access must go through ForgetPartitionAccess before it dies, or the next
// read would use a dangling pointer.
JTIPART_ACCESS* g_current = nullptr;
bool g_firstOpen = true;

} // namespace

void phySetImageRead(bool on) {
    g_imageRead = on;
}

void phySetImageReadCallback(PhyImageReadCallback callback) {
    g_callback = callback;
}

bool phyImageReadOn() {
    return g_imageRead;
}

PhyImageReadCallback phyImageReadCallback() {
    return g_callback;
}

void SetCurrentPartitionAccess(JTIPART_ACCESS* access) {
    JTIPART_ACCESS* previous = g_current;
    // Stored before the old access closes its file systems, so the new one is already current by
    // then. Setting the same access again closes nothing.
    g_current = access;
    // Each open file system holds one of the engine's eight partition handles.
    if (previous != nullptr && previous != access && !previous->Lending())
        previous->CloseFileSystems();
}

JTIPART_ACCESS* CurrentPartitionAccess() {
    return g_current;
}

void ForgetPartitionAccess(JTIPART_ACCESS* access) {
    // The end of an access that is no longer current must leave the current one in place.
    if (g_current == access)
        g_current = nullptr;
}

std::uint32_t ReadCurrentPartitionSectors(std::uint32_t sector, void* buffer, std::uint32_t count) {
    if (g_current == nullptr)
        return kImgReadFault;
    return g_current->ReadSectors(sector, buffer, count);
}

bool InstallImageRedirection() {
    if (!g_firstOpen)
        return false;
    // The callback goes in before the switch, so the switch is not turned on here while the
    // callback is still null.
    phySetImageReadCallback(ReadCurrentPartitionSectors);
    phySetImageRead(true);
    g_firstOpen = false;
    return true;
}
