// The restore command's run.

#include "explorer/main/RestoreCommand.h"

#include "explorer/nodes/ImageNodes.h"
#include "explorer/ui/CodeTexts.h"
#include "platform/Cp1252.h"

#include <cstdio>

std::uint32_t RestoreItems(const std::vector<KovaItem*>& items, const std::string& destination,
                           RestoreRun& run, const std::function<void(int)>& advance) {
    run.readOnlyAnswer = 0;
    run.otherAnswer = 0;
    run.firstFailure = 0;
    run.firstFailurePath.clear();
    run.several = items.size() > 1;
    for (KovaItem* item : items)
        run.several = run.several || (item != nullptr && item->kind == KOVA_PARTITION_FOLDER);
    const int share = items.empty() ? 0 : 100 / static_cast<int>(items.size());
    int position = 0;
    for (KovaItem* item : items) {
        std::uint32_t r = kRestoreOk;
        if (auto* folder = dynamic_cast<KovaPrtFldr*>(item))
            r = RestoreFolder(folder, destination, run);
        else if (auto* file = dynamic_cast<KovaPrtFile*>(item))
            r = RestorePartitionFile(file, destination, run);
        else
            continue;
        run.Note(r, destination);
        if (r == kRestoreCancelled || run.Cancelled())
            return kRestoreCancelled;
        position += share;
        if (advance)
            advance(position);
    }
    return run.firstFailure;
}

std::string FirstFailureMessage(const RestoreRun& run) {
    if (run.firstFailure == 0)
        return "";
    JTString text = GetCodeText(run.firstFailure);
    const char* ansi = text.GetAnsi(JTString::kKindWin);
    char head[32];
    std::snprintf(head, sizeof head, "Error %u.\n", run.firstFailure);
    return head + platform::Cp1252ToUtf8(ansi != nullptr ? ansi : "");
}
