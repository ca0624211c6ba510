/*
 * Runs a copy as one sequence: prepare the target store, copy partition after partition, then let
 * the store go. The first nonzero code from CopyImagePartition ends the loop, and later partitions
 * are not tried. Once a store is held, each way out passes through DropTargetStore, which also
 * nulls the caller's pointer. Append mode skips the creation step and decides whether a failed
 * target is closed or discarded.
 */
#include "explorer/imagecommands/CopyPartitionsRun.h"

#include "explorer/imagecommands/PartitionCopy.h"
#include "imagestore/PartStoreExports.h"
#include "platform/HostFs.h"
#include "platform/gui/Prompter.h"

namespace {

const char kCopyErrorCaption[] = "Error de copia de partici\xf3n";

void ShowError(const std::string& text, const char* caption) {
    platform::gui::MessageBox(nullptr, text.c_str(), caption,
                              platform::gui::MB_OK | platform::gui::MB_ICONERROR);
}

void DeleteHostFile(const std::string& path) {
    // DeleteFile refuses a read-only file, so the attributes are reset first.
    platform::Host().SetFileAttributes(path.c_str(), platform::FILE_ATTRIBUTE_NORMAL);
    platform::Host().DeleteFile(path.c_str());
}

} // namespace

void DropTargetStore(PartStore*& store, bool discard) {
    if (store == nullptr)
        return;
    if (discard)
        store->Discard();
    else
        store->Close();
    // Release follows both Close and Discard; the null then makes a second call on the same
    // pointer harmless.
    store->Release();
    store = nullptr;
}

CopyRunOutcome CopyPartitionsRun(PartStore*& target, PartStore* source,
                                 const std::vector<std::uint32_t>& numbers,
                                 const CopyRunSettings& settings, MEDIA_CHANGE_CALLBACK* callback,
                                 const CopyRunHooks& hooks) {
    CopyRunOutcome outcome;
    if (!settings.append) {
        // A store still held is closed first, because the pointer is overwritten below and an old
        // file at the destination is about to be deleted.
        DropTargetStore(target, false);
        if (platform::Host().GetFileAttributes(settings.destination.c_str()) !=
            platform::INVALID_FILE_ATTRIBUTES)
            DeleteHostFile(settings.destination);
        int err = 0;
        target = PartStoreCreateNew(settings.destination.c_str(), settings.password.c_str(),
                                    settings.segmentSize, 0, settings.compression, callback, &err);
        // Either sign counts as failure. A null store with err 0 has no code of its own and is
        // reported as kCopyNoMemory.
        if (err != 0 || target == nullptr) {
            ShowError("No se pudo crear la imagen de destino " + settings.destination + ".",
                      "Error");
            DropTargetStore(target, true);
            DeleteHostFile(settings.destination);
            outcome.result = err != 0 ? static_cast<std::uint32_t>(err) : kCopyNoMemory;
            return outcome;
        }
        target->SetDescription(settings.description.c_str());
    }
    // Only append mode can get here with null, since a failed creation has already returned.
    if (target == nullptr) {
        outcome.result = kCopyBadSource;
        return outcome;
    }
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (hooks.beforePartition)
            hooks.beforePartition(i);
        // The list counts from 0 and CopyImagePartition from 1, so entry 0 copies partition 1.
        const std::uint32_t err = CopyImagePartition(target, source, numbers[i] + 1);
        if (hooks.afterPartition)
            hooks.afterPartition(i);
        if (err == 0)
            continue;
        // Cancelling sets the result like other codes but shows no message box.
        outcome.result = err;
        if (err == kCopyMediumFull)
            ShowError("Error 1817.\nEl medio est\xe1 lleno.", kCopyErrorCaption);
        else if (err != kCopyCancelled)
            ShowError("Error " + std::to_string(err) + ": No se pudo copiar la partici\xf3n.",
                      kCopyErrorCaption);
        // A new image goes whole, every segment with it; an append keeps what came before.
        DropTargetStore(target, !settings.append);
        // Deleted only after the store has been dropped, so the store no longer holds the file.
        if (!settings.append)
            DeleteHostFile(settings.destination);
        outcome.keepOpen = err == kCopyCancelled;
        return outcome;
    }
    DropTargetStore(target, false);
    return outcome;
}
