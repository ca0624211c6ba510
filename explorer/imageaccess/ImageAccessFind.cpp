// Finding entries: the root lists the served partitions, other folders their file system's
// entries.

#include "explorer/imageaccess/ImageAccess.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

namespace {

// Lists the partitions at the root and the directory entries below it, one index at a time. An
// iterator keeps the folder text and the next index, and asks IMAGE_ACCESS::FindAtIndex for each
// entry; FindName runs such an iterator until a name matches. The folder is resolved again at
// every step, because the store's selection is shared and other calls may have changed it in
// between. findError_ belongs to the image and not to the iterator, so a later search overwrites
// it.
constexpr std::uint32_t kRootAttributes = 21;

class IMAGE_ACCESS_ITERATOR final : public IMGACCESS_ITERATOR {
public:
    IMAGE_ACCESS_ITERATOR(IMAGE_ACCESS* image, const char* folder, std::uint32_t filter)
        : image_(image), folder_(folder != nullptr ? folder : ""), filter_(filter) {
        // The reference keeps the image alive for as long as the iterator exists, even if the
        // caller releases the image first; the destructor gives it back.
        image_->AddRef();
    }

    IMGACCESS_ITERATOR* AddRef() override {
        ++refs_;
        return this;
    }
    void Release() override {
        if (--refs_ == 0)
            delete this;
    }
    bool First(char* name, std::uint32_t nameLength, std::uint32_t* attributes,
               std::uint64_t* modified, std::uint64_t* size, std::uint64_t* second,
               std::uint64_t* third) override {
        next_ = 0;
        return Next(name, nameLength, attributes, modified, size, second, third);
    }
    bool Next(char* name, std::uint32_t nameLength, std::uint32_t* attributes,
              std::uint64_t* modified, std::uint64_t* size, std::uint64_t* second,
              std::uint64_t* third) override {
        for (;;) {
            std::uint32_t attrs = 0;
            // FindAtIndex advances next_ on success, so an entry rejected by the filter is passed
            // over by simply looping. Its name and times have already been written to the caller's
            // buffers, and the next accepted entry overwrites them.
            if (!image_->FindAtIndex(folder_, &next_, name, nameLength, &attrs, modified, size,
                                     second, third))
                return false;
            // Filter 0 accepts everything. Filter 16 accepts any entry with the folder bit,
            // including the root's partitions, since 21 & 16 is 16.
            if (filter_ == 0 || (attrs & filter_) != 0) {
                if (attributes != nullptr)
                    *attributes = attrs;
                return true;
            }
        }
    }

private:
    ~IMAGE_ACCESS_ITERATOR() override { image_->Release(); }

    std::uint32_t refs_ = 1;
    IMAGE_ACCESS* image_;
    std::string folder_;
    std::uint32_t next_ = 0;
    std::uint32_t filter_;
};

} // namespace

bool IMAGE_ACCESS::FindAtIndex(const std::string& folder, std::uint32_t* n, char* name,
                               std::uint32_t nameLength, std::uint32_t* attributes,
                               std::uint64_t* modified, std::uint64_t* size, std::uint64_t* second,
                               std::uint64_t* third) {
    if (folder == "\\" || folder == "/") {
        // The first empty slot ends the listing. This path leaves findError_ alone, so the end of
        // the root does not look like a read failure.
        if (*n >= kSlots || slots_[*n] == nullptr)
            return false;
        char text[32];
        std::snprintf(text, sizeof text, "Partition%u", *n);
        if (name != nullptr && nameLength > 0) {
            std::size_t k = std::min<std::size_t>(std::strlen(text), nameLength - 1);
            std::memcpy(name, text, k);
            name[k] = 0;
        }
        *attributes = kRootAttributes;
        // Partitions have no times or size to report, so these values are zeroed; null pointers
        // are allowed here, but attributes must be valid.
        for (std::uint64_t* t : {modified, size, second, third})
            if (t != nullptr)
                *t = 0;
        ++*n;
        return true;
    }
    JTIPART_ACCESS* access = nullptr;
    std::string rest;
    // A partition that is not served or a folder that is not there is no read failure.
    const auto failed = [this](std::uint32_t r) {
        // Codes 504 and 505 become 0, while another code, such as 1802 for a damaged image, is
        // kept for FindError.
        findError_ = r == kImgNoEntry || r == kImgBadPath ? 0 : r;
        return false;
    };
    if (std::uint32_t r = SelectPartition(folder.c_str(), &access, &rest))
        return failed(r);
    if (std::uint32_t r = access->ChangeDirectory(rest.c_str()))
        return failed(r);
    if (std::uint32_t r = access->GetDirectoryEntry(*n, name, nameLength, attributes, modified,
                                                    size, second, third))
        return failed(r);
    // The index moves only after success, so a failed step can be repeated for the same entry.
    ++*n;
    return true;
}

IMGACCESS_ITERATOR* IMAGE_ACCESS::FindFirst(const char* folder, char* name,
                                            std::uint32_t nameLength, std::uint32_t* attributes,
                                            std::uint64_t* modified, std::uint64_t* size,
                                            std::uint64_t* second, std::uint64_t* third) {
    findError_ = 0;
    auto* it = new (std::nothrow) IMAGE_ACCESS_ITERATOR(this, folder, 0);
    if (it == nullptr)
        return nullptr;
    if (!it->First(name, nameLength, attributes, modified, size, second, third)) {
        // Releasing the only reference destroys the iterator, and with it the reference it held on
        // the image.
        it->Release();
        return nullptr;
    }
    return it;
}

IMGACCESS_ITERATOR* IMAGE_ACCESS::FindFirstFolder(const char* folder, char* name,
                                                  std::uint32_t nameLength,
                                                  std::uint32_t* attributes,
                                                  std::uint64_t* modified, std::uint64_t* second,
                                                  std::uint64_t* third) {
    findError_ = 0;
    auto* it = new (std::nothrow) IMAGE_ACCESS_ITERATOR(this, folder, 16);
    if (it == nullptr)
        return nullptr;
    // This interface has no size argument, so null is passed down in its place.
    if (!it->First(name, nameLength, attributes, modified, nullptr, second, third)) {
        it->Release();
        return nullptr;
    }
    return it;
}

bool IMAGE_ACCESS::FindName(const char* path, char* name, std::uint32_t nameLength,
                            std::uint32_t* attributes, std::uint64_t* modified, std::uint64_t* size,
                            std::uint64_t* second, std::uint64_t* third) {
    std::string whole = path != nullptr ? path : "";
    std::size_t cut = whole.find_last_of("\\/");
    if (cut == std::string::npos) {
        if (name != nullptr && nameLength > 0)
            name[0] = 0;
        return false;
    }
    // The separator stays with the folder: "\Partition0\Docs\a.txt" splits into
    // "\Partition0\Docs\" and "a.txt", and "\Partition1" into "\" and "Partition1", which searches
    // the root.
    std::string folder = whole.substr(0, cut + 1);
    std::string wanted = whole.substr(cut + 1);
    char entry[512];
    bool found = false;
    IMGACCESS_ITERATOR* it =
        FindFirst(folder.c_str(), entry, sizeof entry, attributes, modified, size, second, third);
    if (it != nullptr) {
        bool more = true;
        while (more) {
            // Names are compared without regard to case. The attributes, times and size are
            // written for each entry visited, so after a false result they may describe an entry
            // that did not match.
            if (strcasecmp(entry, wanted.c_str()) == 0) {
                found = true;
                break;
            }
            more = it->Next(entry, sizeof entry, attributes, modified, size, second, third);
        }
        it->Release();
    }
    if (name != nullptr && nameLength > 0) {
        // The name copied is the folder's own spelling, cut to fit the buffer; when nothing
        // matched, k is 0 and the caller gets an empty string.
        std::size_t k = found ? std::min<std::size_t>(std::strlen(entry), nameLength - 1) : 0;
        std::memcpy(name, entry, k);
        name[k] = 0;
    }
    return found;
}
