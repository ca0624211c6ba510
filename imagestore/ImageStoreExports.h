#pragma once
// The exported functions of the image store library.

#include "imagestore/ImageStore.h"
#include "imagestore/MediaChangeCallback.h"
#include "imagestore/PartStore.h"

extern "C" {

// Opens an image read-only: the current format, else the older format behind the adapter.
PartStore* PartStoreOpenReadOnly(const char* path, MEDIA_CHANGE_CALLBACK* callback, int* err);
// Wraps an open older-format image; asks for a password where a partition has one.
PartStore* PartStoreLegacyUseImageStore(imagestore::ImageStore* image,
                                        MEDIA_CHANGE_CALLBACK* callback, int* err);
imagestore::ImageStore* ImageStoreOpenReadOnly(const char* path, MEDIA_CHANGE_CALLBACK* callback,
                                               int* err);
unsigned ConvertPasswordString(const char* text);
}
