// The older-format partition access: the image access face of a PARTITION_ACCESS.

#include "explorer/imageaccess/OldJtiAccess.h"

#include "explorer/imageaccess/SectorRedirect.h"

#include <new>

// Serves an older-format partition by handing sector, bitmap and index-file calls to an owned
// PARTITION_ACCESS, while file systems and folder listing stay with the base class. Open has to
// succeed first, because it borrows the partition record that the file systems are opened on. When
// the inner object could not be allocated, the forwarded calls give kImgAccessNotCreated, or false
// from HasIndexFile.
OLDJTI_ACCESS::OLDJTI_ACCESS(PartStore* adapter, PARTACCESS_UI_CALLBACK* ui,
                             imagestore::ImageStore* image)
    : JTIPART_ACCESS(adapter, ui), image_(image) {
    image_->AddRef();
    access_.reset(new (std::nothrow) PARTITION_ACCESS(image_, ui));
}

OLDJTI_ACCESS::~OLDJTI_ACCESS() {
    // The file systems are closed while their partition record still exists; the base destructor
    // runs after access_ is gone and would be too late.
    ForgetPartitionAccess(this);
    CloseFileSystems();
    // The record belongs to the PARTITION_ACCESS.
    pi_ = nullptr;
    access_.reset();
    image_->Release();
}

OLDJTI_ACCESS* CreateOldJtiAccess(PartStore* adapter, PARTACCESS_UI_CALLBACK* ui,
                                  imagestore::ImageStore* image, std::uint32_t* result) {
    auto* access = new (std::nothrow) OLDJTI_ACCESS(adapter, ui, image);
    *result = access != nullptr ? 0 : kImgAccessNotCreated;
    return access;
}

std::uint32_t OLDJTI_ACCESS::Open(const char* indexPath) {
    if (!access_)
        return kImgAccessNotCreated;
    if (std::uint32_t r = access_->Open(indexPath))
        return r;
    // The record stays owned by access_. The last used block is known once the inner Open has read
    // the bitmap.
    pi_ = access_->Pi();
    blockCount_ = store_->GetPartBlockCount();
    sectorsPerBlock_ = store_->GetPartSectorsPerBlock();
    bytesPerSector_ = store_->GetPartBytesPerSector();
    lastUsedBlock_ = access_->LastUsedBlock();
    return 0;
}

std::uint32_t OLDJTI_ACCESS::ReadSectors(std::uint32_t first, void* buffer, std::uint32_t count) {
    return access_ ? access_->ReadSectors(first, buffer, count) : kImgAccessNotCreated;
}

std::uint32_t OLDJTI_ACCESS::ReadIndexFile(const char* path) {
    return access_ ? access_->ReadIndexFile(path) : kImgAccessNotCreated;
}

std::uint32_t OLDJTI_ACCESS::WriteIndexFile(const char* path) {
    return access_ ? access_->WriteIndexFile(path) : kImgAccessNotCreated;
}

bool OLDJTI_ACCESS::HasIndexFile(const char* path) {
    return access_ && access_->HasIndexFile(path);
}

std::uint32_t OLDJTI_ACCESS::ReadIndexFileHeader(IndexFileStream* file, std::uint32_t* offset) {
    return access_ ? access_->ReadIndexFileHeader(file, offset) : kImgAccessNotCreated;
}

// The bitmap is kept in the inner access, not in the base's usedBitmap_.
std::uint32_t OLDJTI_ACCESS::LoadUsedBitmap() {
    return access_ ? access_->LoadUsedBitmap() : kImgAccessNotCreated;
}
