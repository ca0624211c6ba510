// The restore command's run.

#include "explorer/main/RestoreCommand.h"

#include "explorer/nodes/ImageNodes.h"
#include "explorer/ui/CodeTexts.h"
#include "platform/Cp1252.h"

#include <cstdio>

// Carries one restore over a list of items, then words its first failure. The run's answers and
// failure are cleared first, so a RestoreRun can be used again. A failing item does not stop the
// ones after it; only a cancel does, and its code is returned even if a failure was noted earlier.
std::uint32_t RestoreItems(const std::vector<KovaItem*>& items, const std::string& destination,
                           RestoreRun& run, const std::function<void(int)>& advance) {
    run.readOnlyAnswer = 0;
    run.otherAnswer = 0;
    run.firstFailure = 0;
    run.firstFailurePath.clear();
    // A single folder counts as several, since it may hold many files to ask about.
    run.several = items.size() > 1;
    for (KovaItem* item : items)
        run.several = run.several || (item != nullptr && item->kind == KOVA_PARTITION_FOLDER);
    // Whole-number division: three items get 33 each, and more than 100 items get 0.
    const int share = items.empty() ? 0 : 100 / static_cast<int>(items.size());
    double position = 0;
    int shown = 0;
    run.progress = [&](double part) {
        position += part;
        // Reports only when the whole percentage grows, so the bar never steps back. The small
        // addend keeps a sum such as 32.9999999999 from being cut to 32.
        if (advance && static_cast<int>(position + 1e-9) > shown) {
            shown = static_cast<int>(position + 1e-9);
            advance(shown);
        }
    };
    std::uint32_t result = kRestoreOk;
    for (std::size_t i = 0; i < items.size() && result == kRestoreOk; ++i) {
        std::uint32_t r = kRestoreOk;
        if (auto* folder = dynamic_cast<KovaPrtFldr*>(items[i]))
            r = RestoreFolder(folder, destination, run, share);
        else if (auto* file = dynamic_cast<KovaPrtFile*>(items[i]))
            r = RestorePartitionFile(file, destination, run);
        else
            continue;
        // Note keeps the first failure, so this takes effect only for a result the deeper calls
        // returned without noting it, such as an image folder without access.
        run.Note(r, destination);
        if (r == kRestoreCancelled || run.Cancelled()) {
            result = kRestoreCancelled;
            break;
        }
        // The item's part in full, whatever its entries gave.
        run.progress(share * static_cast<double>(i + 1) - position);
    }
    // The closure refers to locals of this function, and run outlives them.
    run.progress = nullptr;
    if (result == kRestoreCancelled)
        return result;
    return run.firstFailure;
}

std::string FirstFailureMessage(const RestoreRun& run) {
    if (run.firstFailure == 0)
        return "";
    std::string cause;
    switch (run.firstFailure) {
    // The restore's own code, which the engine's table gives another meaning.
    case kRestoreSourceOpen:
        cause = "No se pudo abrir el archivo en la imagen.";
        break;
    // The engine stops at a run without clusters; its table has no text for it.
    case kSparseRun:
        cause = "El archivo es disperso (tiene zonas sin cl\xFAsteres en la imagen) y no se "
                "puede restaurar.";
        break;
    default: {
        JTString text = GetCodeText(run.firstFailure);
        // The text is copied while the JTString is in scope; without one the message keeps just
        // its number and path.
        const char* ansi = text.GetAnsi(JTString::kKindWin);
        cause = ansi != nullptr ? ansi : "";
    }
    }
    char head[32];
    std::snprintf(head, sizeof head, "Error %u.\n", run.firstFailure);
    // The causes are Windows-1252, the returned message is UTF-8.
    std::string message = head + platform::Cp1252ToUtf8(cause);
    // The file or folder it happened to.
    if (!run.firstFailurePath.empty())
        message += "\n\n" + platform::Cp1252ToUtf8(run.firstFailurePath);
    return message;
}
