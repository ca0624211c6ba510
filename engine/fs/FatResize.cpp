#include "engine/fs/FatResize.h"

#include "engine/fs/FatFileSystem.h"

// Until the rebuild is in, a resize changes nothing and says so.
std::uint32_t FAT_FILESYSTEM::ChangeGeometry(FAT_LIMITS* limits, bool testNewSectors) {
    (void)limits;
    (void)testNewSectors;
    return 1;
}
