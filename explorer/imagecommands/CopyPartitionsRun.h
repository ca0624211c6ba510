#pragma once
// One run of Copiar en la imagen: creates the target image (or takes the one opened for
// appending) and copies the listed partitions of the source into it, reporting a failure in a
// message box. A new image that fails or is cancelled is discarded with every segment file it
// had written; an append keeps the partitions copied before the failure.

#include "explorer/imageaccess/ImageAccessInterfaces.h"
#include "imagestore/MediaChangeCallback.h"
#include "imagestore/PartStore.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct CopyRunSettings {
    std::string destination; // Windows path of the target image
    bool append = false;
    std::u16string password; // empty: none
    std::uint32_t segmentSize = 0;
    std::uint32_t compression = 0;
    std::string description; // as stored, lines ended by CR LF
};

struct CopyRunHooks {
    // Before partition i of the list: shows its name, disables the dialog.
    std::function<void(std::size_t)> beforePartition;
    // After each partition, whatever happened.
    std::function<void(std::size_t)> afterPartition;
};

struct CopyRunOutcome {
    std::uint32_t result = 0; // 0, or the code that ended the run
    bool keepOpen = false;    // a cancelled new image leaves the dialog open
};

// Copies the partitions `numbers` (from 0, in order) of `source` into the target. `target` is
// the store opened for appending (append mode; it must be open) or receives the new image; it
// is closed, released and set to null when the run ends.
CopyRunOutcome CopyPartitionsRun(PartStore*& target, PartStore* source,
                                 const std::vector<std::uint32_t>& numbers,
                                 const CopyRunSettings& settings, MEDIA_CHANGE_CALLBACK* callback,
                                 const CopyRunHooks& hooks = {});
// Closes and releases an open store and sets it to null; a new image is discarded instead, which
// deletes every file written for it.
void DropTargetStore(PartStore*& store, bool discard);
