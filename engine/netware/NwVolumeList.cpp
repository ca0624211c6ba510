// NwVolumeList.cpp --- the NetWare volume list, volume registration and the region check.

#include "engine/netware/NwVolumeList.h"

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/fs/FileSystem.h"
#include "engine/netware/NetwSegment.h"
#include "engine/netware/NetwareServices.h"
#include "engine/netware/NwFat.h"
#include "engine/netware/NwHotfix.h"
#include "engine/netware/NwVolume.h"
#include "engine/partitions/PartitionUsage.h"
#include "engine/services/EngineError.h"

#include <cstring>
#include <new>

namespace {

// Keeps one process-wide singly linked list of volume names, where a node may or may not carry a
// built NWVolume. nwRegisterVolumes fills it from the disk list once the disks are known,
// getVolumeOfSegment builds a volume on demand and counts a user, and releaseVolume gives that
// count back without destroying anything, so a built volume stays cached for the next caller.
// Lookups go by name and disk identity and take the first match in list order. Nothing here takes
// a lock, so callers must not change the list from two threads at once.
NwVolumeNode* g_head = nullptr;
NwVolumeNode* g_tail = nullptr;

// A null or empty identity matches any node, which leaves the name alone to decide. Once a volume
// is built its own identity counts, and before that the one the name was registered under.
bool Matches(const NwVolumeNode* node, const char* identity) {
    if (identity == nullptr || identity[0] == 0)
        return true;
    if (node->pVol != nullptr)
        return std::strcmp(node->pVol->getIdentity(), identity) == 0;
    return std::strcmp(identity, node->identity) == 0;
}

NwVolumeNode* FirstMatch(const char* name, const char* identity) {
    for (NwVolumeNode* n = g_head; n != nullptr; n = n->next)
        if (std::strcmp(n->name, name) == 0 && Matches(n, identity))
            return n;
    return nullptr;
}

// Only takes the node out of the chain; freeing it and its volume is left to the caller. A node
// that is not in the list changes nothing.
void Unlink(NwVolumeNode* node) {
    NwVolumeNode* previous = nullptr;
    for (NwVolumeNode* n = g_head; n != nullptr; previous = n, n = n->next) {
        if (n != node)
            continue;
        if (previous != nullptr)
            previous->next = n->next;
        else
            g_head = n->next;
        // Removing the only node leaves previous null, so head and tail become null together and
        // the next append starts a new list.
        if (g_tail == n)
            g_tail = previous;
        return;
    }
}

// The node itself survives and stays linked as a bare name. Clearing pVol first also keeps
// unregisterVolume from finding this node and deleting it while the caller still uses it.
void DestroyVolume(NwVolumeNode* node) {
    NWVolume* v = node->pVol;
    node->pVol = nullptr;
    if (v != nullptr) {
        // The destruction would look for its node again: it has none now.
        v->destroy();
        delete v;
    }
}

} // namespace

NwVolumeNode* nwVolumeListHead() {
    return g_head;
}

// More than a lookup: a non-zero partitionId that differs from the built volume's destroys that
// volume. Pass 0 to search without this effect.
NwVolumeNode* findVolumeNode(const char* name, const char* identity, std::uint32_t partitionId) {
    for (NwVolumeNode* n = g_head; n != nullptr; n = n->next) {
        if (std::strcmp(n->name, name) != 0 || !Matches(n, identity))
            continue;
        if (n->pVol == nullptr || partitionId == 0 || n->pVol->getPartitionId() == partitionId)
            return n;
        // The node stays listed without its volume, so the same call made again returns it.
        DestroyVolume(n);
        return nullptr;
    }
    return nullptr;
}

std::uint32_t registerVolumeName(const char* name, const char* identity) {
    if (findVolumeNode(name, identity, 0) != nullptr)
        return 0;
    std::uint32_t result = 0;
    createVolumeNode(name, identity, nullptr, 0, &result, false);
    return result;
}

// With destroy false the volume outlives its node, and whoever still holds it must dispose of it.
void removeVolumeNode(const char* name, const char* identity, bool destroy) {
    NwVolumeNode* n = FirstMatch(name, identity);
    if (n == nullptr)
        return;
    Unlink(n);
    if (destroy)
        DestroyVolume(n);
    delete n;
}

void unregisterVolume(NWVolume* volume) {
    for (NwVolumeNode* n = g_head; n != nullptr; n = n->next)
        if (n->pVol == volume) {
            Unlink(n);
            delete n;
            return;
        }
}

// Without a segment this only registers the name, as registerVolumeName uses it. With one, it
// builds a volume into the existing or new node and returns null on failure, with the reason in
// result.
NwVolumeNode* createVolumeNode(const char* name, const char* identity, NetW_Segment* segment,
                               std::uint32_t partitionId, std::uint32_t* result,
                               bool mirrorPrimary) {
    *result = 0;
    NwVolumeNode* node = findVolumeNode(name, identity, partitionId);
    const bool existed = node != nullptr;
    if (node == nullptr) {
        node = new (std::nothrow) NwVolumeNode;
        if (node == nullptr) {
            *result = kNwNoMemory;
            return nullptr;
        }
        // The node's arrays start zeroed and hold 16 bytes, so copying at most 15 keeps the
        // terminator.
        std::strncpy(node->name, name, 15);
        if (identity != nullptr && identity[0] != 0)
            std::strncpy(node->identity, identity, 15);
        if (g_tail != nullptr)
            g_tail->next = node;
        else
            g_head = node;
        g_tail = node;
    }
    if (segment == nullptr)
        return node;
    auto* volume = new (std::nothrow) NWVolume(segment, partitionId);
    if (volume == nullptr) {
        *result = kNwNoMemory;
        return nullptr;
    }
    volume->setMirrorPrimary(mirrorPrimary);
    node->pVol = volume;
    *result = volume->buildSegments();
    if (*result == 0)
        return node;
    // After a failed build a node that was there before is removed with its volume, while a node
    // made by this call stays as a registered name.
    if (existed) {
        Unlink(node);
        DestroyVolume(node);
        delete node;
    } else {
        node->pVol = nullptr;
        volume->destroy();
        delete volume;
    }
    return nullptr;
}

std::uint32_t getVolumeOfSegment(NWVolume** out, NetW_Segment* segment, std::uint32_t partitionId,
                                 bool mirrorPrimary) {
    *out = nullptr;
    // Shifts 3 to 7 give blocks of 8 to 128 sectors, that is 4096 to 65536 bytes. The check comes
    // before the list is touched.
    if (segment->blockShift() < 3 || segment->blockShift() > 7)
        return kNwBadBlockShift;
    char name[16], identity[16];
    segment->GetVolumeName(name);
    nwDiskIdentity(segment->getPi(), identity);
    // FirstMatch rather than findVolumeNode, which would destroy a volume built for another
    // partition before its user count could be looked at here.
    NwVolumeNode* node = FirstMatch(name, identity);
    std::uint32_t result = 0;
    if (node != nullptr && node->pVol != nullptr && partitionId != 0 &&
        node->pVol->getPartitionId() != partitionId) {
        if (node->iRefCount != 0)
            return kNwBadVolumeReference; // in use for another partition
        DestroyVolume(node);
    }
    if (node == nullptr || node->pVol == nullptr)
        node = createVolumeNode(name, identity, segment, partitionId, &result, mirrorPrimary);
    if (result != 0)
        return result;
    if (node == nullptr || node->pVol == nullptr)
        return kNwVolumeMissing;
    *out = node->pVol;
    // The count goes up only on success, so a caller that got an error has nothing to release.
    ++node->iRefCount;
    return 0;
}

std::uint32_t openVolume(const char* name, const char* identity, NWVolume** out,
                         bool mirrorPrimary) {
    *out = nullptr;
    NwVolumeNode* node = FirstMatch(name, identity);
    if (node == nullptr) {
        if (registerVolumeName(name, identity) != 0)
            return kNwBadVolumeReference;
        node = FirstMatch(name, identity);
    }
    if (node == nullptr || node->pVol == nullptr)
        return kNwBadVolumeReference;
    NWVolume* v = node->pVol;
    NetW_Segment* first = v->getSegments();
    PARTITION_INFO* pi = first != nullptr ? first->getPi() : nullptr;
    // A volume not yet marked as mirror primary, on a mirrored partition, is dropped and built
    // again from the primary partition's segments. Otherwise the present volume just gains a user.
    if (mirrorPrimary && !v->isMirrorPrimary() && pi != nullptr &&
        (pi->ulFlags2 & (PI2_PART_MIRROR | PI2_HAS_MIRROR)) != 0) {
        PARTITION_INFO* primary = nullptr;
        if (GetFirstMirrorPi(pi, &primary) != 0 || primary == nullptr || primary->si == nullptr)
            return kNwNoPrimaryPartition;
        Unlink(node);
        DestroyVolume(node);
        delete node;
        // The primary's first segment stands in when none of its segments carries the wanted name.
        NetW_Segment* twin = primary->si;
        for (NetW_Segment* s = primary->si; s != nullptr; s = s->nextInPartition()) {
            char n[16];
            s->GetVolumeName(n);
            if (std::strcmp(n, name) == 0) {
                twin = s;
                break;
            }
        }
        return getVolumeOfSegment(out, twin, primary->ulSerial, mirrorPrimary);
    }
    *out = v;
    ++node->iRefCount;
    return 0;
}

std::uint32_t releaseVolume(NWVolume** volume) {
    for (NwVolumeNode* n = g_head; n != nullptr; n = n->next) {
        // Nodes without a volume hold a null pVol, so a null argument would match them without the
        // second test.
        if (n->pVol != *volume || *volume == nullptr)
            continue;
        if (n->iRefCount <= 0)
            return kNwBadVolumeReference;
        // Reaching 0 does not free the volume; it only allows getVolumeOfSegment and
        // nwRegisterVolumes to replace it.
        --n->iRefCount;
        *volume = nullptr;
        return 0;
    }
    return kNwBadVolumeReference;
}

bool nwVolumeSpansPartitions(NWVolume* volume) {
    return volume != nullptr && volume->spansPartitions();
}

std::uint32_t checkIntegrity(Region* region, JTERRORMGR* mgr) {
    if (region->getSize() == 0)
        return kNwRegionNotFound;
    // The sum is taken in 64 bits because start plus size can pass the 32-bit range: 0xFFFFFFF0
    // plus 0x20 would wrap to 0x10 and hide an overlap.
    const std::uint64_t end = std::uint64_t{region->getStart()} + region->getSize();
    const bool before =
        region->prev != nullptr &&
        std::uint64_t{region->prev->getStart()} + region->prev->getSize() > region->getStart();
    const bool after = region->next != nullptr && region->next->getStart() < end;
    for (bool overlap : {before, after}) {
        if (!overlap)
            continue;
        if (mgr == nullptr)
            return kNwRegionNotFound;
        // An answer of 0 carries on, so a region overlapping both neighbours is posted twice; any
        // other answer ends the check and is returned.
        if (std::uint32_t a = PostError(mgr, kNwRegionNotFound, 128, nullptr); a != 0)
            return a;
    }
    return 0;
}

std::uint32_t nwRegisterVolumes() {
    // Volumes built while the disks were still being opened may lack the segments of later
    // disks: they are built again when next asked for.
    for (NwVolumeNode* n = g_head; n != nullptr; n = n->next)
        if (n->pVol != nullptr && n->iRefCount == 0)
            DestroyVolume(n);
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next)
        for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next) {
            if (pi->ucFsKind != FSK_NETWARE)
                continue;
            char identity[16];
            nwDiskIdentity(pi, identity);
            for (NetW_Segment* s = pi->si; s != nullptr; s = s->nextInPartition()) {
                char name[16];
                s->GetVolumeName(name);
                if (findVolumeNode(name, identity, 0) == nullptr)
                    if (std::uint32_t r = registerVolumeName(name, identity); r != 0)
                        return r;
            }
        }
    // With every disk known, a volume can be seen to span partitions: the needs-repair bit the
    // capability pass could not set while later disks were missing.
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next)
        for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next) {
            if (pi->ucFsKind != FSK_NETWARE || (pi->ulFlags & PIOP_RESIZE) == 0)
                continue;
            for (NetW_Segment* s = pi->si; s != nullptr; s = s->nextInPartition()) {
                NWVolume* v = nullptr;
                if (getVolumeOfSegment(&v, s, pi->ulSerial, false) != 0)
                    continue;
                if (v->spansPartitions()) {
                    pi->ulFlags2 |= PI2_NW_NEEDS_FIX;
                    pi->ulFlags &= ~PIOP_COPY_PARTNER;
                }
                // Needed before the next partition is visited: a volume with segments on two
                // partitions of one disk is rebuilt under the second serial, and that is refused
                // while a user is counted.
                releaseVolume(&v);
            }
        }
    return 0;
}

void nwFreeVolumeList() {
    while (g_head != nullptr) {
        NwVolumeNode* n = g_head;
        // The head moves on before the volume is destroyed, so the list never leads to a node
        // being freed. User counts are not looked at, so pointers handed out earlier end here.
        g_head = n->next;
        if (g_head == nullptr)
            g_tail = nullptr;
        DestroyVolume(n);
        delete n;
    }
    g_tail = nullptr;
}
