#pragma once
// The checker and repairer of one disk's partition tables, run before the tables are read into
// the disk's lists. It works on a list of the raw table entries of its own and asks the user
// before each repair.

#include <cstdint>
#include <vector>

struct DI;

// Node classes.
enum : std::uint32_t {
    AF_LINK = 0,     // an extended type inside an extended boot record
    AF_PRIMARY = 1,  // any other type in the master boot record
    AF_EXTENDED = 2, // an extended type in the master boot record
    AF_LOGICAL = 4,  // any other type in an extended boot record
};

// Results of AutoFix besides the read and write errors.
inline constexpr std::uint32_t kAutoFixWontRepair = 100;
inline constexpr std::uint32_t kAutoFixLogicalMismatch = 120;
inline constexpr std::uint32_t kAutoFixBadMbr = 121;
inline constexpr std::uint32_t kAutoFixCancelled = 7;

// One table entry.
struct AutoFixNode {
    std::uint32_t start = 0;       // absolute first sector
    std::uint32_t tableSector = 0; // the table that holds the entry
    std::uint32_t base = 0;        // what the entry's relative start counts from
    std::uint32_t nodeClass = 0;
    std::uint16_t slot = 0;
    std::uint8_t entry[16] = {};

    std::uint8_t Type() const { return entry[4]; }
    std::uint32_t Relative() const;
    std::uint32_t Length() const;
    void SetRelative(std::uint32_t v);
    void SetLength(std::uint32_t v);
    std::uint64_t End() const { return std::uint64_t{start} + Length(); }
};

// The entries in start order, each start once; the neighbours of a node are the ones beside it.
struct AutoFixList {
    std::vector<AutoFixNode> nodes;
};

class AutoFix {
public:
    static std::uint32_t Run(DI* di);

    static std::uint32_t CheckMbrSignature(DI* di, AutoFixList* list);
    static std::uint32_t BuildPartitionList(DI* di, AutoFixList* list);
    static std::uint32_t CheckGeometry(DI* di, AutoFixList* list);
    static std::uint32_t ValidateStartSectors(DI* di, AutoFixList* list);
    static std::uint32_t ValidatePartitionLength(DI* di, AutoFixList* list);
    static std::uint32_t CheckOverlap(DI* di, AutoFixList* list);
    static std::uint32_t ValidateEPBR(DI* di, AutoFixList* list);
    static std::uint32_t RewriteEPBRChain(DI* di, AutoFixList* list);

    static std::uint32_t WriteEntry(DI* di, const AutoFixNode& node);
    static void SetStart(DI* di, AutoFixNode* node, std::uint32_t sector);
    static void SetEnd(DI* di, AutoFixNode* node, std::uint32_t endSector);
    static std::uint32_t TruncateFileSystem(DI* di, AutoFixNode* node, std::uint32_t oldLength,
                                            std::uint32_t newEnd);
};

bool afIsValidBootSector(DI* di, std::uint32_t sector, std::uint32_t nodeClass);
