/*
 * Gives C-linkage entry points for opening images, so callers need no C++ name mangling. Each
 * opener runs a factory, which returns null on failure, and reports the outcome through an
 * optional err. Returned objects carry a reference that the caller must release.
 */
#include "imagestore/ImageStoreExports.h"

#include "imagestore/CurrentFormatOpen.h"
#include "imagestore/LegacyPartStore.h"
#include "imagestore/PasswordKey.h"

using namespace imagestore;

namespace {

void Report(int* err, std::uint32_t code) {
    if (err)
        *err = int(code);
}

} // namespace

extern "C" {

PartStore* PartStoreOpenReadOnly(const char* path, MEDIA_CHANGE_CALLBACK* callback, int* err) {
    std::uint32_t code = kOk;
    PartStore* store = OpenCurrentFormatReadOnly(path, callback, &code);
    // Any other failure, such as kCannotOpen, goes straight to the caller. Once the older reader
    // is tried, its code replaces kBadImage.
    if (!store && code == kBadImage) {
        ImageStore* image = ImageStore::Open(path, callback, &code);
        if (image) {
            store = LegacyPartStore::Create(image, callback, &code);
            // On success the store holds its own reference; on failure this gives up the opener's.
            image->Release();
        }
    }
    Report(err, store ? kOk : code);
    return store;
}

PartStore* PartStoreLegacyUseImageStore(ImageStore* image, MEDIA_CHANGE_CALLBACK* callback,
                                        int* err) {
    std::uint32_t code = kOk;
    PartStore* store = LegacyPartStore::Create(image, callback, &code);
    Report(err, store ? kOk : code);
    return store;
}

ImageStore* ImageStoreOpenReadOnly(const char* path, MEDIA_CHANGE_CALLBACK* callback, int* err) {
    std::uint32_t code = kOk;
    ImageStore* image = ImageStore::Open(path, callback, &code);
    Report(err, image ? kOk : code);
    return image;
}

unsigned ConvertPasswordString(const char* text) {
    // LegacyPartStore::TryPassword compares this same key with the partition's.
    return PasswordKeyOf(text);
}
}
