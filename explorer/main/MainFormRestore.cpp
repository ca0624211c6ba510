// Restaurar in the main window: the restore dialog, then one run over the chosen items with the
// progress dialog, its first failure told once it has ended.

#include "explorer/dialogs/TKovaProgDlg.h"
#include "explorer/main/RestoreCommand.h"
#include "explorer/main/TMainForm.h"
#include "explorer/main/TRestoreDlg.h"
#include "explorer/main/WindowMessage.h"
#include "explorer/nodes/ImageNodes.h"
#include "platform/Cp1252.h"
#include "platform/gui/FormRunner.h"
#include "platform/gui/Prompter.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTreeWidget>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// Answers of the two extra buttons of the overwrite question.
constexpr int kYesToAll = 100;
constexpr int kNoToAll = 101;

// Names and paths of items are Windows-1252 bytes, while fromStdString reads UTF-8, so accented
// letters would be garbled without the conversion.
QString Ui(const std::string& text) {
    return QString::fromStdString(platform::Cp1252ToUtf8(text));
}

// Takes its text as UTF-8 and turns it into Windows-1252, the encoding the caption and button
// literals here are written in. The two extra buttons appear only when several is set, since an
// answer for all makes no sense for a single file.
OverwriteReply AskOverwrite(QWidget* owner, const std::string& text, bool several) {
    platform::gui::Prompt prompt;
    prompt.caption = "Confirmaci\xF3n";
    prompt.text = platform::Utf8ToCp1252(text);
    prompt.icon = platform::gui::PromptIcon::Question;
    prompt.defaultAnswer = platform::gui::IDYES;
    prompt.buttons = {{platform::gui::IDYES, "&S\xED"},
                      {platform::gui::IDNO, "&No"},
                      {platform::gui::IDCANCEL, "Cancelar"}};
    if (several) {
        // The space after \xED ends the hex escape; a hex digit directly behind it would be read
        // as part of the character.
        prompt.buttons.push_back({kYesToAll, "S\xED a &Todo"});
        prompt.buttons.push_back({kNoToAll, "No a &todo"});
    }
    switch (platform::gui::CurrentPrompter().Ask(prompt, owner)) {
    case platform::gui::IDYES:
        return OverwriteReply::Yes;
    case platform::gui::IDNO:
        return OverwriteReply::No;
    case kYesToAll:
        return OverwriteReply::YesToAll;
    case kNoToAll:
        return OverwriteReply::NoToAll;
    // An answer other than the four above counts as Cancel, so an unexpected result never
    // overwrites a file.
    default:
        return OverwriteReply::Cancel;
    }
}

} // namespace

// Settles the source, the items and the proposed destination, shows the dialog, and hands over to
// RunRestore when it is confirmed. With RestoreFromSelection unset, SourceItem, TargetItem and
// ClipItems are used as they were set before the call.
void TMainForm::RestoreExecute() {
    if (RestoreFromSelection) {
        SourceItem = CurrentItem;
        if (!Dragging)
            TargetItem = nullptr;
        ClipItems.clear();
        if (ActiveTree->hasFocus()) {
            if (CurrentItem != nullptr)
                ClipItems.push_back(CurrentItem);
        } else {
            ClipItems = SelectedItems();
        }
    }
    // RestoreItems passes over other kinds too, but dropping them here keeps them out of the
    // dialog's list and lets the emptiness check below see what is really left.
    std::erase_if(ClipItems, [](KovaItem* item) {
        return item->kind != KOVA_PARTITION_FOLDER && item->kind != KOVA_PARTITION_FILE;
    });
    if (SourceItem == nullptr && !ClipItems.empty())
        SourceItem = ClipItems.front();
    if (SourceItem == nullptr || ClipItems.empty())
        return;
    TRestoreDlg dlg(this);
    // The partition's caption and the image's path: the nodes from the source's upwards.
    QTreeWidgetItem* at = QtTreeView::Item(SourceItem->treeNode);
    // Starts with the source's own caption, which stands when the source lies directly below the
    // image. Otherwise the climb overwrites it at each step, ending with the topmost node below
    // the image: for image > C: > Docs > a.txt it goes a.txt, Docs, C:.
    std::string partition = at != nullptr ? at->text(0).toStdString() : "";
    std::string image;
    for (at = at != nullptr ? at->parent() : nullptr; at != nullptr && image.empty();
         at = at->parent()) {
        KovaItem* object = NodeObject(at);
        if (object != nullptr && object->kind == KOVA_IMAGE)
            image = object->path;
        else
            partition = at->text(0).toStdString();
    }
    dlg.PartitionName->setText(QString::fromStdString(partition));
    dlg.ImageName->setText(Ui(image));
    for (KovaItem* item : ClipItems) {
        auto* row = new QTreeWidgetItem(dlg.RestoreList, QStringList{Ui(item->name)});
        row->setData(0, Qt::UserRole, item->kind == KOVA_PARTITION_FOLDER ? 0 : 1);
    }
    // A target chosen beforehand wins over the default location; with neither, the field is left
    // as the dialog made it.
    if (TargetItem != nullptr)
        dlg.DestEd->setText(Ui(TargetItem->path));
    else if (!DefRestoreLocation.empty())
        dlg.DestEd->setText(Ui(DefRestoreLocation));
    const std::string partitionCp = platform::Utf8ToCp1252(partition);
    // The first character of the caption serves as the drive letter. Caption "C:" and an item path
    // ending in "\C:\Docs\a.txt" give "C:\Docs". The caption is converted first because the item's
    // path, in which it is searched, is Windows-1252.
    dlg.OrigDestLbl->setText(Ui((partitionCp.empty() ? std::string() : partitionCp.substr(0, 1)) +
                                ":\\" +
                                RelativeFolderInPartition(partitionCp, ClipItems.front()->path)));
    dlg.FormActivate();
    platform::gui::RunModal(dlg);
    if (dlg.RestoreResult == 1)
        RunRestore(dlg.Destination);
    else
        CurrentItem = SelectedNodeObject(ActiveTree);
    if (Dragging) {
        ClipItems.clear();
        if (DragStartPage >= 0) {
            PageControl->setCurrentIndex(DragStartPage);
            PageControlChange();
        }
    }
}

// Runs the restore synchronously on the GUI thread. The callbacks reach the progress dialog
// through the shared KovaProgDlg pointer and test it for null, so it has to be set before
// RestoreItems starts.
void TMainForm::RunRestore(const std::string& destination) {
    // Owned by the application: a dialog owned by the window it disables would be disabled too.
    auto progress = std::make_unique<TKovaProgDlg>(nullptr);
    KovaProgDlg = progress.get();
    progress->MsgLbl()->setText("Restaurando...");
    progress->ProgBar()->setRange(0, 100);
    progress->ProgBar()->setValue(0);
    progress->show();
    RestoreRun run;
    run.ask = [this](const std::string& text, bool several) {
        return AskOverwrite(this, text, several);
    };
    run.error = [this](const std::string& text) {
        WindowMessage(this, text.c_str(), "Error",
                      platform::gui::MB_OK | platform::gui::MB_ICONERROR);
    };
    run.cancelled = [] {
        // The progress dialog's Cancel button is pressed between blocks.
        QApplication::processEvents();
        // Either progress dialog can stop the run.
        return (KovaProgDlg != nullptr && KovaProgDlg->Cancelled()) ||
               (ExtImgProgDlg != nullptr && ExtImgProgDlg->Cancelled());
    };
    run.showFile = [](const std::string& folder, const std::string& name) {
        if (KovaProgDlg == nullptr)
            return;
        ShowFileName(KovaProgDlg, folder);
        KovaProgDlg->FileNameLbl()->setText(Ui(name));
    };
    const std::uint32_t result = RestoreItems(ClipItems, destination, run, [](int position) {
        if (KovaProgDlg != nullptr)
            KovaProgDlg->ProgBar()->setValue(position);
    });
    // Whole-number shares can end short of 100: three items get 33 each and stop at 99. The bar is
    // filled here, also after a failure, and held for a moment before the dialog goes.
    if (result != kRestoreCancelled) {
        progress->ProgBar()->setValue(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    progress->hide();
    // Cleared before the dialog is destroyed, so that the shared pointer never refers to a deleted
    // object.
    KovaProgDlg = nullptr;
    progress.reset();
    if (result != kRestoreCancelled && run.firstFailure != 0)
        WindowMessage(this, FirstFailureMessage(run).c_str(), "Error",
                      platform::gui::MB_OK | platform::gui::MB_ICONERROR);
    // The destination's contents show what was restored.
    if (QTreeWidgetItem* current = ActiveTree->currentItem())
        ShowNode(current);
}
