/*
 * Goes through the selection from last to first, asking before each removal until an answer covers
 * the rest or ends the run. Question and removal come in as functions, so the loop itself opens no
 * window. AskDeleteQuestion shows the form modally and returns its result, which fits the question
 * function once an owner is bound.
 */
#include "explorer/imagecommands/DeleteImages.h"

#include "frontend/forms/ExplorerUserMsg.h"
#include "platform/gui/FormRunner.h"

const char kDeleteQuestion[] = "Si contin\xfa"
                               "a, se borrar\xe1n los archivos seleccionados.\n\xbf"
                               "Est\xe1 seguro de que desea continuar?";
const char kDeleteCaption[] = "Confirmaci\xf3n";

void DeleteSelectedImages(const std::vector<KovaItem*>& selected,
                          const std::function<int(std::uint32_t flags)>& ask,
                          const std::function<bool(KovaItem*)>& remove) {
    bool asking = true;
    bool deleteRest = false;
    std::size_t stillSelected = selected.size();
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
        if (*it == nullptr)
            continue;
        if (asking) {
            const int answer =
                ask(kQuestionIcon | (stillSelected < 2 ? kDeleteAskOne : kDeleteAskSeveral));
            if (answer == 7)
                continue;
            if (answer == 9)
                return;
            // Answer 10 removes this item and the remaining ones without asking again.
            if (answer == 10) {
                asking = false;
                deleteRest = true;
            } else if (answer != 6) {
                // An answer other than 6, 7, 9 or 10 ends the run too, keeping this item.
                return;
            }
        } else if (!deleteRest) {
            return;
        }
        if (remove(*it))
            --stillSelected;
    }
}

int AskDeleteQuestion(QWidget* owner, std::uint32_t flags) {
    kova::TfrmUserMsg form(owner, 0, kDeleteCaption, flags, kDeleteQuestion);
    return platform::gui::RunModal(form);
}
