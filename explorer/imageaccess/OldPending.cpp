// Older-format partitions are not served yet: an older-format image fails to open with 242424.
#include "explorer/imageaccess/OldJtiAccess.h"

// Refuses older-format partitions: the factory hands out no object, and the remaining methods give
// kImgAccessNotCreated or false so that the class still links. OldJtiAccess.cpp defines the same
// factory and methods, so a program can link one of the two.
OLDJTI_ACCESS* CreateOldJtiAccess(PartStore*, PARTACCESS_UI_CALLBACK*, imagestore::ImageStore*,
                                  std::uint32_t* result) {
    *result = kImgAccessNotCreated;
    return nullptr;
}
OLDJTI_ACCESS::OLDJTI_ACCESS(PartStore* a, PARTACCESS_UI_CALLBACK* u, imagestore::ImageStore* i)
    : JTIPART_ACCESS(a, u), image_(i) {}
OLDJTI_ACCESS::~OLDJTI_ACCESS() = default;
std::uint32_t OLDJTI_ACCESS::Open(const char*) {
    return kImgAccessNotCreated;
}
std::uint32_t OLDJTI_ACCESS::ReadSectors(std::uint32_t, void*, std::uint32_t) {
    return kImgAccessNotCreated;
}
std::uint32_t OLDJTI_ACCESS::ReadIndexFile(const char*) {
    return kImgAccessNotCreated;
}
std::uint32_t OLDJTI_ACCESS::WriteIndexFile(const char*) {
    return kImgAccessNotCreated;
}
// A bool has no room for an error code, so the refusal reads as no index file.
bool OLDJTI_ACCESS::HasIndexFile(const char*) {
    return false;
}
std::uint32_t OLDJTI_ACCESS::ReadIndexFileHeader(std::FILE*, std::uint32_t*) {
    return kImgAccessNotCreated;
}
std::uint32_t OLDJTI_ACCESS::LoadUsedBitmap() {
    return kImgAccessNotCreated;
}
// The unique_ptr in OLDJTI_ACCESS needs this destructor.
PARTITION_ACCESS::~PARTITION_ACCESS() = default;
