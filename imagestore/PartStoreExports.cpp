/*
 * Exported C functions that wrap CanPartStore and CanFile and turn their outcome into a returned
 * pointer or an unsigned status. The two opening functions give the store to the caller and report
 * the code through err, which may be null. The verify functions instead open and release an object
 * of their own, and PartStoreVerifyData ends by calling PartStoreVerify, so the partition streams
 * are checked before the container.
 */
#include "imagestore/PartStoreExports.h"

#include "imagestore/CanFile.h"
#include "imagestore/CanPartStore.h"
#include "imagestore/ImageStoreResult.h"
#include "imagestore/LegacyPartStore.h"

using namespace imagestore;

namespace {

void Report(int* err, std::uint32_t code) {
    if (err)
        *err = static_cast<int>(code);
}

} // namespace

extern "C" {

PartStore* PartStoreOpenWriteOnly(const char* path, std::uint32_t limitLow, std::uint32_t limitHigh,
                                  MEDIA_CHANGE_CALLBACK* callback, int* err) {
    std::uint32_t code = 0;
    PartStore* store = CanPartStore::OpenForAppend(path, limitLow, limitHigh, callback, &code);
    Report(err, code);
    return store;
}

PartStore* PartStoreCreateNew(const char* path, const char16_t* password, std::uint32_t limitLow,
                              std::uint32_t limitHigh, std::uint32_t createFlags,
                              MEDIA_CHANGE_CALLBACK* callback, int* err) {
    std::uint32_t code = 0;
    PartStore* store = CanPartStore::CreateNew(path, password ? password : u"", limitLow, limitHigh,
                                               createFlags, callback, &code);
    Report(err, code);
    return store;
}

unsigned PartStoreDelete(const char* path, MEDIA_CHANGE_CALLBACK* callback) {
    return static_cast<unsigned>(CanFileDelete(path, callback));
}

unsigned PartStoreVerify(const char* path, MEDIA_CHANGE_CALLBACK* callback) {
    int e = 0;
    CanFile* container = CanFileOpenReadOnly(path, callback, &e);
    // A failed open that left e at 0 is answered with ERR_IMAGE_OPEN instead of that 0.
    if (!container)
        return static_cast<unsigned>(e ? e : ERR_IMAGE_OPEN);
    e = container->Verify();
    container->Release();
    return static_cast<unsigned>(e);
}

unsigned PartStoreVerifyData(const char* path, MEDIA_CHANGE_CALLBACK* callback) {
    std::uint32_t code = 0;
    CanPartStore* store = CanPartStore::OpenReadOnly(path, callback, &code);
    // ERR_IMAGE_INVALID alone leads to the older-format check; other open failures are returned as
    // they are.
    if (!store)
        return code == ERR_IMAGE_INVALID ? LegacyVerifyData(path, callback) : code;
    code = store->VerifyPartitionStreams();
    store->Release();
    return code ? code : PartStoreVerify(path, callback);
}
}
