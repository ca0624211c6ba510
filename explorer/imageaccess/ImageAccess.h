#pragma once
// The opened image: its store, one partition access per partition (at most twelve are served)
// and the find iterator and file handle over them.

#include "explorer/imageaccess/ImageAccessInterfaces.h"
#include "explorer/imageaccess/PartAccess.h"

#include <cstdint>
#include <string>

class IMAGE_ACCESS final : public IMGACCESS, public PARTACCESS_UI_CALLBACK {
public:
    static constexpr std::uint32_t kSlots = 12;

    IMAGE_ACCESS(const char* imagePath, const char* indexPath, IMGACCESS_UI_CALLBACK* callback);

    // Opens the older format, else the current one; fills the partition slots.
    std::uint32_t Open();

    IMGACCESS* AddRef() override;
    void Release() override;
    IMGACCESS_FILEHANDLE* OpenFile(const char* path) override;
    bool FindName(const char* path, char* name, std::uint32_t nameLength, std::uint32_t* attributes,
                  std::uint64_t* modified, std::uint64_t* size, std::uint64_t* second,
                  std::uint64_t* third) override;
    std::uint32_t Reserved1(std::uintptr_t, std::uintptr_t) override { return 0; }
    IMGACCESS_ITERATOR* FindFirst(const char* folder, char* name, std::uint32_t nameLength,
                                  std::uint32_t* attributes, std::uint64_t* modified,
                                  std::uint64_t* size, std::uint64_t* second,
                                  std::uint64_t* third) override;
    IMGACCESS_ITERATOR* FindFirstFolder(const char* folder, char* name, std::uint32_t nameLength,
                                        std::uint32_t* attributes, std::uint64_t* modified,
                                        std::uint64_t* second, std::uint64_t* third) override;
    std::uint32_t Reserved2(std::uintptr_t, std::uintptr_t, std::uintptr_t) override { return 0; }
    std::uint32_t Reserved3() override { return 0; }
    void Reserved4(std::uintptr_t, std::uintptr_t, std::uintptr_t) override {}
    bool GetPartitionDescription(const char* path, char* text, std::uint32_t length) override;
    std::uint32_t ParsePartitionNumber(const char* path, std::uint32_t* number) override;
    std::uint32_t Reserved5(std::uintptr_t, std::uintptr_t) override { return 0; }
    std::uint32_t Reserved6(std::uintptr_t, std::uintptr_t, std::uintptr_t) override { return 0; }
    std::uint32_t Reserved7(std::uintptr_t, std::uintptr_t) override { return 0; }
    PartStore* GetStore() override { return store_; }
    std::uint32_t WriteIndexFile(const char* path) override;
    std::uint32_t WriteAllIndexFiles() override;
    std::uint32_t WriteIndexFileTo(const char* path, const char* indexPath) override;
    std::uint32_t WriteAllIndexFilesTo(const char* indexPath) override;
    std::uint32_t AskIndexError(std::uint32_t code, const char* indexPath) override;
    bool IndexProgress(std::uint32_t first, std::uint32_t target, std::uint32_t current) override;
    bool IndexDone() override;
    std::uint32_t FindError() override { return findError_; }

    // Resolves a path: selects its partition in the store, loads the bitmap, opens the data
    // stream and makes the access current. 505 for a malformed path, 504 for a partition that
    // is not served, else the store's code. `rest` receives the path inside the partition.
    std::uint32_t SelectPartition(const char* path, JTIPART_ACCESS** access, std::string* rest);
    // One step of a find: entry n of a folder.
    bool FindAtIndex(const std::string& folder, std::uint32_t* n, char* name,
                     std::uint32_t nameLength, std::uint32_t* attributes, std::uint64_t* modified,
                     std::uint64_t* size, std::uint64_t* second, std::uint64_t* third);
    JTIPART_ACCESS* Slot(std::uint32_t i) const { return i < kSlots ? slots_[i] : nullptr; }

private:
    ~IMAGE_ACCESS() override;
    PARTACCESS_UI_CALLBACK* PartitionUi() { return callback_ != nullptr ? this : nullptr; }
    std::uint32_t OpenOlderFormat(bool* found);

    std::uint32_t refs_ = 1;
    IMGACCESS_UI_CALLBACK* callback_;
    std::string imagePath_;
    std::string indexPath_;
    PartStore* store_ = nullptr;
    JTIPART_ACCESS* slots_[kSlots] = {};
    // The partition selected in the store, kSlots when none is known.
    std::uint32_t selected_ = kSlots;
    std::uint32_t findError_ = 0;
};

// "\PartitionN..." split: 0 with the number and the rest ("\" when the path ends after the
// number), or 505 with the number 0.
std::uint32_t ParsePartitionPath(const char* path, std::uint32_t* number, std::string* rest);
