// Files of image partitions opened for copying out.

#include "engine/disk/DiskRecords.h"
#include "engine/fs/FileSystem.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "explorer/imageaccess/ImageAccess.h"
#include "explorer/imageaccess/ImageFsFiles.h"
#include "explorer/imageaccess/SectorRedirect.h"

#include <memory>
#include <new>

namespace {

// Holds no reference on the image: it is released before the image. It borrows the partition
// access's file system, which stays open while the handle lives.
class IMAGE_ACCESS_FILEHANDLE final : public IMGACCESS_FILEHANDLE {
public:
    // Takes the partition access on loan and keeps at most one of the three file system pointers.
    // A kind that is neither FAT nor ext2, including a missing partition record, goes to the NTFS
    // pointer. If the chosen file system is null, OpenPath answers kImgBadKind.
    explicit IMAGE_ACCESS_FILEHANDLE(JTIPART_ACCESS* access) : access_(access) {
        access_->Lend();
        access_->OpenPartitionFileSystem();
        std::uint8_t kind = access_->Pi() != nullptr ? access_->Pi()->ucFsKind : 0;
        if (kind == FSK_FAT || kind == FSK_FAT32)
            fat_ = access_->Fat();
        else if (kind == FSK_EXT2)
            ext2_ = access_->Ext2();
        else
            ntfs_ = access_->Ntfs();
    }

    // 0 when the path names a file that opened.
    std::uint32_t OpenPath(const char* path) {
        if (fat_ != nullptr)
            return static_cast<FAT_FILESYSTEM*>(fat_)->OpenFile(path, &fatFile_, 0);
        if (ntfs_ != nullptr)
            return imgNtfsOpenFile(ntfs_, path, &ntfsFile_);
        if (ext2_ != nullptr) {
            // Cache filling is switched on just for the ext2 call and then put back to its former
            // value, because the setting belongs to the partition access, which other readers
            // share.
            bool was = access_->CacheFill();
            access_->SetCacheFill(true);
            std::uint32_t r = imgExt2OpenFile(ext2_, path, &ext2File_);
            access_->SetCacheFill(was);
            return r;
        }
        return kImgBadKind;
    }

    IMGACCESS_FILEHANDLE* AddRef() override {
        ++refs_;
        return this;
    }
    void Release() override {
        CloseFile();
        if (--refs_ == 0)
            delete this;
    }
    // A failed reselect also gives 0, so a size of 0 does not prove that the file is empty.
    std::uint64_t GetSize() override {
        if (access_->Reselect() != 0)
            return 0;
        if (fatFile_)
            return fatFile_->GetSize();
        if (ntfsFile_ != nullptr)
            return imgNtfsFileSize(ntfs_, ntfsFile_);
        if (ext2File_ != nullptr)
            return imgExt2FileSize(ext2_, ext2File_);
        return 0;
    }
    std::uint32_t Reserved1() override { return 0; }
    void Reserved2(std::uint32_t) override {}
    bool Read(void* buffer, std::uint32_t length, std::uint32_t* read) override {
        // Another partition of the image may have been selected since the file was opened.
        std::uint32_t r = access_->Reselect();
        if (r == 0)
            r = ReadOpenFile(buffer, length);
        // The count is all or nothing. With 40 bytes left in an NTFS or ext2 file, a request for
        // 100 fails and reports 0, so the last piece must be asked for with its exact length,
        // worked out from GetSize.
        if (read != nullptr)
            *read = r == 0 ? length : 0;
        readError_ = r;
        return r == 0;
    }
    std::uint64_t Reserved3() override { return 0; }
    std::uint32_t ReadError() override { return readError_; }

private:
    ~IMAGE_ACCESS_FILEHANDLE() override {
        // The file is closed before the loan ends, since closing it still needs the borrowed file
        // system.
        CloseFile();
        access_->GiveBack();
        // Once no handle borrows the access and another partition is current, its file systems are
        // closed here. While it is still current they stay open for further use.
        if (!access_->Lending() && CurrentPartitionAccess() != access_)
            access_->CloseFileSystems();
    }
    std::uint32_t ReadOpenFile(void* buffer, std::uint32_t length) {
        if (fatFile_)
            return static_cast<FAT_FILESYSTEM*>(fat_)->Read(fatFile_.get(), buffer, length);
        if (ntfsFile_ != nullptr)
            return imgNtfsReadFile(ntfs_, ntfsFile_, buffer, length);
        if (ext2File_ != nullptr) {
            bool was = access_->CacheFill();
            access_->SetCacheFill(true);
            std::uint32_t r = imgExt2ReadFile(ext2_, ext2File_, buffer, length);
            access_->SetCacheFill(was);
            return r;
        }
        return kImgBadKind;
    }
    // Can run twice, as it does when Release leads to the destructor: each closed file leaves a
    // null pointer. The NTFS close takes the pointer by value, so it is cleared here; the ext2
    // close clears it through its address, and only on success.
    void CloseFile() {
        fatFile_.reset();
        if (ntfsFile_ != nullptr)
            imgNtfsCloseFile(ntfs_, ntfsFile_);
        ntfsFile_ = nullptr;
        if (ext2File_ != nullptr)
            imgExt2CloseFile(ext2_, &ext2File_);
    }

    // The creator holds the first reference, so OpenFile returns the handle without AddRef.
    std::uint32_t refs_ = 1;
    std::uint32_t readError_ = 0;
    JTIPART_ACCESS* access_;
    FILESYSTEM* fat_ = nullptr;
    FILESYSTEM* ntfs_ = nullptr;
    FILESYSTEM* ext2_ = nullptr;
    std::unique_ptr<FAT_OPEN_FILE> fatFile_;
    ImageFsFile* ntfsFile_ = nullptr;
    ImageFsFile* ext2File_ = nullptr;
};

} // namespace

IMGACCESS_FILEHANDLE* IMAGE_ACCESS::OpenFile(const char* path) {
    JTIPART_ACCESS* access = nullptr;
    std::string rest;
    if (SelectPartition(path, &access, &rest) != 0)
        return nullptr;
    auto* handle = new (std::nothrow) IMAGE_ACCESS_FILEHANDLE(access);
    if (handle == nullptr)
        return nullptr;
    if (handle->OpenPath(rest.c_str()) != 0) {
        // The destructor is private, so Release is the way to drop a handle whose file did not
        // open; it also gives the access back.
        handle->Release();
        return nullptr;
    }
    return handle;
}
