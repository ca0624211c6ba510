// Opening an image, its partitions' paths and descriptions, and the index-file operations.

#include "explorer/imageaccess/ImageAccess.h"

#include "explorer/imageaccess/ChunkPool.h"
#include "explorer/imageaccess/JtiAccess.h"
#include "explorer/imageaccess/OldJtiAccess.h"
#include "explorer/imageaccess/SectorRedirect.h"
#include "imagestore/ImageStoreExports.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Opens an image as the older format or else the current one, and creates one partition access per
// served partition over a single shared store. Operations on a path go through SelectPartition,
// which parses the path, switches the store to that partition and prepares its access. The store
// has one selected partition at a time, so selected_ must follow each switch, and an access is
// usable only after its partition was selected. Index writing switches the store in the same way,
// and the questions asked meanwhile are passed on to the caller's callback.
constexpr std::size_t kPathKept = 511;

// Null becomes an empty string, and a path longer than 511 characters is cut without an error.
std::string Kept(const char* text) {
    std::string s = text != nullptr ? text : "";
    if (s.size() > kPathKept)
        s.resize(kPathKept);
    return s;
}

void CopyText(const std::string& text, char* out, std::uint32_t length) {
    if (out == nullptr || length == 0)
        return;
    // One byte is kept for the terminator: with length 5, "C: (Data)" becomes "C: (". The test
    // above keeps length - 1 from wrapping at 0.
    std::size_t n = std::min<std::size_t>(text.size(), length - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

} // namespace

std::uint32_t ParsePartitionPath(const char* path, std::uint32_t* number, std::string* rest) {
    *number = 0;
    static const char kPrefix[] = "partition";
    if (path == nullptr || (path[0] != '\\' && path[0] != '/'))
        return kImgBadPath;
    // A path that is too short fails at its terminator, which matches no prefix letter, so the
    // loop does not read past the end.
    for (std::size_t i = 0; i < 9; ++i)
        if (std::tolower(static_cast<unsigned char>(path[1 + i])) != kPrefix[i])
            return kImgBadPath;
    const char* p = path + 10;
    std::uint64_t n = 0;
    while (*p >= '0' && *p <= '9') {
        n = n * 10 + static_cast<std::uint64_t>(*p - '0');
        // Checking after each digit keeps n within 32 bits, so the next multiplication by ten
        // cannot overflow the 64-bit value.
        if (n > 0xFFFFFFFFu)
            return kImgBadPath;
        ++p;
    }
    // The number must end at a separator or the end of the path: "\Partition12\Docs" gives 12 and
    // "\Docs", while "\Partition3x" is refused and leaves the number at 0.
    if (*p != 0 && *p != '\\' && *p != '/')
        return kImgBadPath;
    *number = static_cast<std::uint32_t>(n);
    if (rest != nullptr)
        *rest = *p == 0 ? std::string("\\") : std::string(p);
    return 0;
}

IMGACCESS* OpenImageAccess(const char* imagePath, const char* indexPath,
                           IMGACCESS_UI_CALLBACK* callback, std::uint32_t* result) {
    std::uint32_t ignored = 0;
    if (result == nullptr)
        result = &ignored;
    InstallImageRedirection();
    auto* image = new (std::nothrow) IMAGE_ACCESS(imagePath, indexPath, callback);
    if (image == nullptr) {
        *result = kImgNoMemory;
        return nullptr;
    }
    *result = image->Open();
    if (*result != 0) {
        // This drops the only reference, so the destructor also frees the slots and the store that
        // a partly completed Open left behind.
        image->Release();
        return nullptr;
    }
    return image;
}

IMAGE_ACCESS::IMAGE_ACCESS(const char* imagePath, const char* indexPath,
                           IMGACCESS_UI_CALLBACK* callback)
    : callback_(callback), imagePath_(Kept(imagePath)), indexPath_(Kept(indexPath)) {}

IMAGE_ACCESS::~IMAGE_ACCESS() {
    // The accesses work on the store, so they are deleted before its reference is given up.
    for (JTIPART_ACCESS*& slot : slots_) {
        delete slot;
        slot = nullptr;
    }
    if (store_ != nullptr)
        store_->Release();
}

IMGACCESS* IMAGE_ACCESS::AddRef() {
    ++refs_;
    return this;
}

void IMAGE_ACCESS::Release() {
    if (--refs_ == 0)
        delete this;
}

std::uint32_t IMAGE_ACCESS::OpenOlderFormat(bool* found) {
    *found = false;
    int err = 0;
    imagestore::ImageStore* image = ImageStoreOpenReadOnly(imagePath_.c_str(), callback_, &err);
    std::uint32_t result = static_cast<std::uint32_t>(err);
    // With no image or no adapter, found stays false, which lets Open try the current format.
    if (image == nullptr)
        return result;
    err = 0;
    PartStore* adapter = PartStoreLegacyUseImageStore(image, callback_, &err);
    result = static_cast<std::uint32_t>(err);
    if (adapter != nullptr) {
        *found = true;
        result = 0;
        store_ = adapter;
        std::uint32_t count = adapter->GetPartitionCount();
        // Twelve partitions are served; the others are not reachable by any path.
        for (std::uint32_t i = 0; i < count && i < kSlots && result == 0; ++i) {
            result = adapter->SelectPartition(i);
            if (result != 0)
                break;
            // Recorded only after the store has switched, so that selected_ does not name a
            // partition that was refused.
            selected_ = i;
            OLDJTI_ACCESS* access = CreateOldJtiAccess(adapter, PartitionUi(), image, &result);
            // The access goes into its slot before its result is checked, so the destructor frees
            // it even when opening fails.
            slots_[i] = access;
            if (access != nullptr)
                access->Bind(i, &selected_);
            if (result == 0)
                result = access->Open(indexPath_.c_str());
        }
    }
    // Drops the reference obtained from opening the image, whether or not an adapter was made from
    // it.
    image->Release();
    return result;
}

std::uint32_t IMAGE_ACCESS::Open() {
    bool found = false;
    std::uint32_t result = OpenOlderFormat(&found);
    // Once the older format is recognised its result is final, even a failure, and a cancel also
    // ends the attempt instead of opening the image a second time.
    if (found || result == kImgCancelled)
        return result;
    int err = 0;
    PartStore* store = PartStoreOpenReadOnly(imagePath_.c_str(), callback_, &err);
    if (store == nullptr)
        return err != 0 ? static_cast<std::uint32_t>(err) : kImgBadImage;
    store_ = store;
    result = 0;
    std::uint32_t count = store->GetPartitionCount();
    for (std::uint32_t i = 0; i < count && i < kSlots && result == 0; ++i) {
        result = store->SelectPartition(i);
        if (result != 0)
            break;
        selected_ = i;
        JTI_ACCESS* access = CreateJtiAccess(store, PartitionUi(), &result);
        slots_[i] = access;
        // The access receives the address of selected_, not its value, so it can see later
        // switches; the image must therefore outlive its accesses.
        if (access != nullptr)
            access->Bind(i, &selected_);
        if (result == 0)
            result = access->Open(nullptr);
    }
    return result;
}

std::uint32_t IMAGE_ACCESS::SelectPartition(const char* path, JTIPART_ACCESS** access,
                                            std::string* rest) {
    *access = nullptr;
    std::uint32_t n = 0;
    if (std::uint32_t r = ParsePartitionPath(path, &n, rest))
        return r;
    if (n >= kSlots || slots_[n] == nullptr || store_ == nullptr)
        return kImgNoEntry;
    // Advancing the clock makes chunks touched before this selection count as no longer fresh in
    // FindChunk.
    TickChunkClock();
    // The value kSlots means that no selection is known, and it stays in place if the store
    // refuses the switch.
    selected_ = kSlots;
    if (std::uint32_t r = store_->SelectPartition(n))
        return r;
    selected_ = n;
    if (std::uint32_t r = slots_[n]->LoadUsedBitmap())
        return r;
    if (std::uint32_t r = store_->OpenUdata(nullptr))
        return r;
    // Made current only after the bitmap and the data stream are ready; a failure above leaves the
    // previous access current.
    SetCurrentPartitionAccess(slots_[n]);
    *access = slots_[n];
    return 0;
}

bool IMAGE_ACCESS::GetPartitionDescription(const char* path, char* text, std::uint32_t length) {
    JTIPART_ACCESS* access = nullptr;
    std::string rest;
    if (SelectPartition(path, &access, &rest) != 0) {
        CopyText("", text, length);
        return false;
    }
    char letter = static_cast<char>(store_->GetPartDriveLetter());
    if (letter == 0)
        letter = '*';
    char name[32] = {};
    store_->GetPartName(name, sizeof name);
    if (name[0] == 0)
        std::strcpy(name, "No name");
    char out[48];
    // The name holds at most 31 characters, so the text needs at most 37 bytes with its terminator
    // and fits; an example is "C: (System)".
    std::snprintf(out, sizeof out, "%c: (%s)", letter, name);
    CopyText(out, text, length);
    return true;
}

std::uint32_t IMAGE_ACCESS::ParsePartitionNumber(const char* path, std::uint32_t* number) {
    std::uint32_t ignored = 0;
    return ParsePartitionPath(path, number != nullptr ? number : &ignored, nullptr);
}

std::uint32_t IMAGE_ACCESS::WriteIndexFile(const char* path) {
    return WriteIndexFileTo(path, indexPath_.c_str());
}

std::uint32_t IMAGE_ACCESS::WriteAllIndexFiles() {
    return WriteAllIndexFilesTo(indexPath_.c_str());
}

std::uint32_t IMAGE_ACCESS::WriteIndexFileTo(const char* path, const char* indexPath) {
    JTIPART_ACCESS* access = nullptr;
    std::string rest;
    if (std::uint32_t r = SelectPartition(path, &access, &rest))
        return r;
    return access->WriteIndexFile(indexPath);
}

std::uint32_t IMAGE_ACCESS::WriteAllIndexFilesTo(const char* indexPath) {
    // Opening fills the slots from 0 upwards, so the first empty one ends the list. The first
    // error ends the loop too, after earlier partitions have already been processed.
    for (std::uint32_t i = 0; i < kSlots && slots_[i] != nullptr; ++i) {
        selected_ = kSlots;
        if (std::uint32_t r = store_->SelectPartition(i))
            return r;
        selected_ = i;
        if (std::uint32_t r = slots_[i]->WriteIndexFile(indexPath))
            return r;
    }
    return 0;
}

std::uint32_t IMAGE_ACCESS::AskIndexError(std::uint32_t code, const char* indexPath) {
    // Without a callback an unreadable index is ignored, and the progress questions below answer
    // true, so that work goes on.
    return callback_ != nullptr ? callback_->AskReadErrorAction(code, indexPath) : kIndexIgnore;
}

bool IMAGE_ACCESS::IndexProgress(std::uint32_t first, std::uint32_t target, std::uint32_t current) {
    return callback_ != nullptr ? callback_->IndexProgress(first, target, current) : true;
}

bool IMAGE_ACCESS::IndexDone() {
    return callback_ != nullptr ? callback_->IndexDone() : true;
}
