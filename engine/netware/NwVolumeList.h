#pragma once
// The process-wide list of NetWare volumes, keyed by volume name and disk identity. Each node may
// carry the NWVolume built for it, with a count of its users. Emptied when the engine globals
// are freed (nwFreeVolumeList).

#include <cstdint>

class NWVolume;
class NetW_Segment;
class Region;
class JTERRORMGR;

struct NwVolumeNode {
    std::int32_t iRefCount = 0;
    char name[16] = {};
    NwVolumeNode* next = nullptr;
    NWVolume* pVol = nullptr;
    // The identity the name was registered under: a node without a volume matches it.
    char identity[16] = "000.000.000.000";
};

NwVolumeNode* findVolumeNode(const char* name, const char* identity, std::uint32_t partitionId);
std::uint32_t registerVolumeName(const char* name, const char* identity);
void removeVolumeNode(const char* name, const char* identity, bool destroy);
void unregisterVolume(NWVolume* volume);
NwVolumeNode* createVolumeNode(const char* name, const char* identity, NetW_Segment* segment,
                               std::uint32_t partitionId, std::uint32_t* result,
                               bool mirrorPrimary);
// The volume of a segment, built when needed, with a reference that releaseVolume gives back:
// 0 or an error (1442 for a segment whose block shift no volume can have).
std::uint32_t getVolumeOfSegment(NWVolume** out, NetW_Segment* segment, std::uint32_t partitionId,
                                 bool mirrorPrimary);
std::uint32_t openVolume(const char* name, const char* identity, NWVolume** out,
                         bool mirrorPrimary);
// 1456 for a volume in no node or a node without users.
std::uint32_t releaseVolume(NWVolume** volume);
// Whether the volume's segments lie on more than one partition.
bool nwVolumeSpansPartitions(NWVolume* volume);
// 1459 for a region of size 0 or one that overlaps a linked neighbour.
std::uint32_t checkIntegrity(Region* region, JTERRORMGR* mgr);
// The nodes in list order (tests, reports).
NwVolumeNode* nwVolumeListHead();
