// The main window's commands over images and the files in them: copying partitions into an
// image, deleting and verifying images, viewing a file and the properties dialogs.

#include "explorer/dialogs/KovaUiCallback.h"
#include "explorer/imagecommands/CopyTargetRules.h"
#include "explorer/imagecommands/DeleteImages.h"
#include "explorer/imagecommands/ImageCommands.h"
#include "explorer/imagecommands/TCopyToImageDlg.h"
#include "explorer/imagecommands/TPropertiesDlg.h"
#include "explorer/main/CommandRules.h"
#include "explorer/main/RestoreFiles.h"
#include "explorer/main/TMainForm.h"
#include "explorer/nodes/ImageNodes.h"
#include "explorer/nodes/NodeFormat.h"
#include "platform/Cp1252.h"
#include "platform/HostFs.h"
#include "platform/gui/FormRunner.h"
#include "platform/gui/Prompter.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeWidget>

namespace {

// Returns a pointer still owned by the image item, so it must not be used after that item is
// deleted. Other kinds of item give null.
KOVA_UI_CALLBACK* CallbackOf(KovaItem* item) {
    auto* image = dynamic_cast<KovaJTI*>(item);
    return image != nullptr ? image->callback.get() : nullptr;
}

// An image holds its access directly, while a folder inside an image reaches it through
// accessInfo. Null covers other items and folders without accessInfo, so callers test the result
// before asking for a store.
IMGACCESS* AccessOf(KovaItem* item) {
    if (auto* image = dynamic_cast<KovaJTI*>(item))
        return image->access;
    if (auto* folder = dynamic_cast<KovaImageFolderBase*>(item))
        return folder->accessInfo ? folder->accessInfo->Access() : nullptr;
    return nullptr;
}

std::string CurrentFolder() {
    char buffer[260] = {};
    const std::uint32_t n = platform::Host().GetFullPathName(".", sizeof buffer, buffer);
    // GetFullPathName returns 0 on failure and the size it needs when the buffer is too small.
    // Both fail this test and fall back to the root of drive C.
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string("C:\\");
}

// The target image's side of the store's questions for one copy: opening the target closes its
// nodes, and the one in the other tree is deleted, so the callback must not hold the node itself.
class TargetImageNode final : public KovaCallbackNode {
public:
    // Copies the path and password while the item still exists. A null item leaves both empty, and
    // an item that is no callback node leaves only the password empty.
    explicit TargetImageNode(KovaItem* item) {
        if (item != nullptr)
            path_ = item->path;
        if (auto* node = dynamic_cast<KovaCallbackNode*>(item))
            password_ = node->Password();
    }
    std::string Path() const override { return path_; }
    // Handed out by reference, so a password entered during the copy lands in this object.
    // CopyToImgExecute carries it back to the real node afterwards.
    std::string& Password() override { return password_; }
    KovaCallbackNode* ImageNode() override { return nullptr; }

private:
    std::string path_;
    std::string password_;
};

} // namespace

// Emptying ClipItems first makes CopyToImgExecute collect its sources from the focused view and
// drop any old TargetItem.
std::uint32_t TMainForm::CopyToImgMnuItmClick() {
    ClipItems.clear();
    return CopyToImgExecute();
}

// Closes an image that may be shown in both trees. The given node stays, closed; its twin with the
// same path in the other tree is closed and then deleted, so pointers to that twin are invalid
// after this call.
void TMainForm::CloseImageNodes(KovaItem* item) {
    auto* image = dynamic_cast<KovaJTI*>(item);
    if (image == nullptr || item->kind != KOVA_IMAGE)
        return;
    KovaTreeView* other =
        item->treeView == ViewOf(ExploreTree) ? ViewOf(RecentImgsTree) : ViewOf(ExploreTree);
    // The path is copied before anything is closed, because the search for the twin needs it
    // afterwards.
    const std::string path = item->path;
    CloseImage(image);
    if (auto* twin = dynamic_cast<KovaJTI*>(FindItemByPath(other, path));
        twin != nullptr && twin != image) {
        CloseImage(twin);
        DeleteNodeObject(twin);
    }
}

// Signals are blocked so that PageControlChange does not run, with its refill and its questions
// about missing files; ActiveTree is set by hand instead.
void TMainForm::ShowRecentPage() {
    const bool blocked = PageControl->blockSignals(true);
    PageControl->setCurrentWidget(RecentImgsTree);
    PageControl->blockSignals(blocked);
    // Makes the end of a running drag return to this page, not to the one where the drag began.
    DragStartPage = PageControl->indexOf(RecentImgsTree);
    ActiveTree = RecentImgsTree;
    RecentImgsTree->setFocus();
}

// Collects the sources, checks them, runs the copy dialog and then brings the trees up to date.
// Both success and most early exits return 0; a refusal of the target image returns 7. ClipItems
// is emptied on the way out, as a leftover list would be taken as the source next time.
std::uint32_t TMainForm::CopyToImgExecute() {
    // During a drag, or with ClipItems already filled, the given sources and TargetItem are kept.
    // Otherwise the focused view supplies the sources and the target is cleared, so that the
    // dialog starts without one.
    if (!Dragging && ClipItems.empty()) {
        if (ActiveTree->hasFocus()) {
            if (CurrentItem != nullptr)
                ClipItems.push_back(CurrentItem);
        } else {
            ClipItems = SelectedItems();
        }
        TargetItem = nullptr;
    }
    std::erase_if(ClipItems, [](KovaItem* i) {
        return i == nullptr || (i->kind != KOVA_IMAGE && i->kind != KOVA_PARTITION);
    });
    if (ClipItems.empty())
        return 0;
    // The first item decides the mode: an image means that whole image and the remaining items are
    // not used; a partition means the listed partitions, with the image taken from the parent
    // node.
    CurrentItem = ClipItems.front();
    KovaItem* image = CurrentItem;
    if (CurrentItem->kind == KOVA_PARTITION) {
        QTreeWidgetItem* node = QtTreeView::Item(CurrentItem->treeNode);
        image = node != nullptr ? NodeObject(node->parent()) : nullptr;
        if (image == nullptr)
            return 0;
    }
    const std::string sourcePath = image->path;
    if (TargetItem != nullptr && TargetItem->path == sourcePath) {
        platform::gui::MessageBox(this, "El origen y el destino no pueden ser el mismo archivo.",
                                  "Destino no v\xe1lido",
                                  platform::gui::MB_OK | platform::gui::MB_ICONINFORMATION);
        ActiveTree->setCurrentItem(QtTreeView::Item(CurrentItem->treeNode));
        ClipItems.clear();
        return 0;
    }
    // The image has to be expanded before its child nodes are read below, since they supply the
    // list of partitions.
    if (ClipItems.front()->kind == KOVA_IMAGE && !ClipItems.front()->Expand(false)) {
        ClipItems.clear();
        return 0;
    }
    CopySource source;
    source.imagePath = sourcePath;
    source.imageName = image->name;
    source.wholeImage = CurrentItem->kind == KOVA_IMAGE;
    std::vector<KovaItem*> partitions;
    if (source.wholeImage) {
        if (QTreeWidgetItem* node = QtTreeView::Item(image->treeNode))
            for (int i = 0; i < node->childCount(); ++i)
                partitions.push_back(NodeObject(node->child(i)));
    } else {
        partitions = ClipItems;
    }
    for (KovaItem* p : partitions)
        if (auto* prt = dynamic_cast<KovaPrt*>(p))
            source.partitions.push_back({prt->name, prt->partIndex, prt->imageIndex});
    IMGACCESS* access = AccessOf(CurrentItem);
    PartStore* store = access != nullptr ? access->GetStore() : nullptr;
    if (store == nullptr || source.partitions.empty()) {
        ClipItems.clear();
        return 0;
    }
    if (source.wholeImage) {
        // Partitions beyond those the explorer serves have no node: the user is told which
        // ones stay behind before anything is copied, never afterwards.
        std::vector<std::uint32_t> listed;
        for (const auto& p : source.partitions)
            listed.push_back(p.number);
        const std::string question =
            UncopiedPartitionsQuestion(sourcePath, store->GetPartitionCount(), listed);
        // An empty question means that no partition would be left behind. The second button is the
        // default, so pressing Enter at once answers No and ends the copy.
        if (!question.empty() &&
            platform::gui::MessageBox(this, question.c_str(), "Copiar en la imagen",
                                      platform::gui::MB_YESNO | platform::gui::MB_ICONWARNING |
                                          platform::gui::MB_DEFBUTTON2) != platform::gui::IDYES) {
            ClipItems.clear();
            return 0;
        }
    }
    const bool targetIsImage = TargetItem != nullptr && TargetItem->kind == KOVA_IMAGE;
    // Copied: opening the target may delete TargetItem.
    const std::string targetPath = TargetItem != nullptr ? TargetItem->path : std::string();
    TargetImageNode targetNode(TargetItem);
    // The callback gets the stand-alone copy of the target's data, and only if the target is a
    // callback node; otherwise it gets null. Both locals are declared before the dialog and so
    // outlive it.
    KOVA_UI_CALLBACK callback(dynamic_cast<KovaCallbackNode*>(TargetItem) != nullptr ? &targetNode
                                                                                     : nullptr);
    // A target that is not an image is passed as the starting path. An image target is left out
    // here and handed over through SelectTargetImage below.
    TCopyToImageDlg dlg(nullptr, source, store,
                        TargetItem != nullptr && !targetIsImage ? targetPath : "", &callback);
    dlg.currentFolder = CurrentFolder();
    dlg.treeImages = &icons_;
    dlg.imageFilter = GetImageFilter();
    dlg.readOpenDlgDir = [this] { return ReadOpenDlgDir(); };
    dlg.writeOpenDlgDir = [this](const std::string& folder) { WriteOpenDlgDir(folder); };
    dlg.closeImage = [this](const std::string& path) {
        // Each tree is searched only when its turn comes, because closing the node found in the
        // explorer tree may delete its twin in the recent tree. A pointer fetched earlier for the
        // second tree could then be stale.
        for (QTreeWidget* tree : {ExploreTree, RecentImgsTree})
            if (KovaItem* found = FindItemByPath(ViewOf(tree), path))
                CloseImageNodes(found);
    };
    dlg.FileSizeEd()->setText(FormatCount(DefSplitSize));
    if (targetIsImage && dlg.SelectTargetImage(targetPath) == 7) {
        ClipItems.clear();
        return 7;
    }
    const int result = platform::gui::RunModal(dlg);
    // A target node that is still there remembers the password typed for it.
    if (auto* node = dynamic_cast<KovaCallbackNode*>(TargetItem);
        node != nullptr && !targetNode.Password().empty())
        node->Password() = targetNode.Password();
    const std::string dest = dlg.DestText();
    // This flag depends on whether the destination file exists, not on the button pressed. The
    // dialog's result is tested separately before the image is added to the recent list.
    const bool cancelled = !ImageFileExists(dest);
    const bool append = dlg.AppendChk()->isChecked();
    if (append && !cancelled) {
        if (TargetItem != nullptr && TargetItem->treeNode != 0) {
            // Looks for the destination's node from the target onwards through its following
            // siblings. With the target at index 2 of 5 children, it visits 2, 3 and 4; a
            // top-level target has no parent, so the walk ends after that one node.
            for (QTreeWidgetItem* node = QtTreeView::Item(TargetItem->treeNode); node != nullptr;) {
                KovaItem* object = NodeObject(node);
                if (object != nullptr && SameImageFile(object->path, dest)) {
                    CloseImageNodes(object);
                    break;
                }
                QTreeWidgetItem* parent = node->parent();
                const int next = parent != nullptr ? parent->indexOfChild(node) + 1 : -1;
                node = parent != nullptr && next < parent->childCount() ? parent->child(next)
                                                                        : nullptr;
            }
        }
        ShowRecentPage();
    }
    if (!cancelled && result == QDialog::Accepted)
        AddRecentImage(dest);
    ClipItems.clear();
    if (!append && !cancelled) {
        // The refresh runs before the switch, while ActiveTree is still the tree the dialog was
        // started with.
        RefreshExecute();
        ShowRecentPage();
    }
    return 0;
}

// With the focus in the list, all selected images go through DeleteSelectedImages with its own
// questions; from a tree, only CurrentItem is deleted after one question.
std::uint32_t TMainForm::DeleteImgExecute() {
    if (CurrentItem == nullptr || CurrentItem->kind != KOVA_IMAGE)
        return 0;
    auto closeNodes = [this](KovaItem* item) { CloseImageNodes(item); };
    if (ListHasFocus()) {
        DeleteSelectedImages(
            SelectedItems(), [this](std::uint32_t flags) { return AskDeleteQuestion(this, flags); },
            [&](KovaItem* item) {
                // Returning false reports that this item was not deleted, and its row and node
                // then stay in place.
                if (item->kind != KOVA_IMAGE ||
                    !DeleteImageFiles(item, CallbackOf(item), closeNodes))
                    return false;
                QTreeWidgetItem* node = QtTreeView::Item(item->treeNode);
                // The parent's object becomes current before the item is destroyed, so that
                // CurrentItem does not point to a deleted object.
                CurrentItem = node != nullptr && node->parent() != nullptr
                                  ? NodeObject(node->parent())
                                  : nullptr;
                // Goes backwards because taking a row moves the later ones up: after row 2 is
                // removed, row 3 becomes row 2 and a forward loop would skip it. takeTopLevelItem
                // passes ownership to the caller, hence the delete.
                for (int i = ContentsList->topLevelItemCount() - 1; i >= 0; --i)
                    if (ListObject(ContentsList->topLevelItem(i)) == item)
                        delete ContentsList->takeTopLevelItem(i);
                DeleteNodeObject(item);
                UpdateCommands();
                return true;
            });
        return 0;
    }
    if (platform::gui::MessageBox(this, kDeleteQuestion, kDeleteCaption,
                                  platform::gui::MB_YESNO | platform::gui::MB_ICONQUESTION) !=
        platform::gui::IDYES)
        return 0;
    KovaItem* item = CurrentItem;
    const std::string path = item->path;
    if (!DeleteImageFiles(item, CallbackOf(item), closeNodes))
        return 0;
    // The recent tree is searched only now, after the files are gone, because closeNodes may
    // already have deleted the twin. The comparison with item prevents deleting the same object
    // twice.
    if (!RecentPageActive())
        if (KovaItem* recent = FindItemByPath(ViewOf(RecentImgsTree), path);
            recent && recent != item)
            DeleteNodeObject(recent);
    DeleteNodeObject(item);
    UpdateCommands();
    return 0;
}

std::uint32_t TMainForm::VerifyImgExecute() {
    if (CurrentItem == nullptr || CurrentItem->kind != KOVA_IMAGE)
        return 0;
    return VerifyImage(CurrentItem->path, CallbackOf(CurrentItem));
}

// Opens the selected files one after another. A file with no viewer kind ends the whole run with a
// message, while an item without an opened image folder is skipped silently.
std::uint32_t TMainForm::ViewPrtFileExecute() {
    for (KovaItem* item : SelectedItems()) {
        const int kind = GetViewKind(item->kind, item->path);
        if (kind == 0) {
            platform::gui::MessageBox(this, "No se pudo ver el archivo.", "Ver error",
                                      platform::gui::MB_OK | platform::gui::MB_ICONINFORMATION);
            return 0;
        }
        auto* row = dynamic_cast<KovaPrtFile*>(item);
        auto* folder = row != nullptr ? dynamic_cast<KovaImageFolderBase*>(row->Parent()) : nullptr;
        if (folder == nullptr || !folder->accessInfo)
            continue;
        // The copy keeps the file's own date.
        const auto low = static_cast<std::uint32_t>(row->modified);
        // The 64-bit time is split into the two 32-bit halves RestoreFile expects:
        // 0x0000000100000002 gives high 1 and low 2. Both are captured by value, so the lambda
        // does not depend on the row.
        const auto high = static_cast<std::uint32_t>(row->modified >> 32);
        ViewPartitionFile(folder->accessInfo->Access(), folder->accessInfo->Path(), row->name, kind,
                          ViewTempFolder(),
                          [low, high](IMGACCESS* access, const std::string& source,
                                      const std::string& name, const std::string& target) {
                              // The copy into the viewing folder runs without dialogs: an existing
                              // file is overwritten and error texts are dropped, leaving the
                              // return value to tell the outcome.
                              RestoreRun run;
                              run.ask = [](const std::string&, bool) {
                                  return OverwriteReply::Yes;
                              };
                              run.error = [](const std::string&) {};
                              return RestoreFile(access, source, name, target, 0, low, high, run);
                          });
    }
    return 0;
}

// Shows the dialog for an image or a partition; for other items it does nothing. Each dialog needs
// an open store, so without one the command ends quietly.
std::uint32_t TMainForm::PropertiesExecute() {
    if (CurrentItem == nullptr)
        return 0;
    if (auto* image = dynamic_cast<KovaJTI*>(CurrentItem)) {
        // An image not yet listed is expanded first, and its access is read only after that. If
        // expanding fails, no dialog appears.
        if (!image->listed && !image->Expand(false))
            return 0;
        PartStore* store = image->access != nullptr ? image->access->GetStore() : nullptr;
        if (store == nullptr)
            return 0;
        TImgPropDlg dlg(this, image, store);
        platform::gui::RunModal(dlg);
    } else if (auto* partition = dynamic_cast<KovaPrt*>(CurrentItem)) {
        IMGACCESS* access = AccessOf(partition);
        PartStore* store = access != nullptr ? access->GetStore() : nullptr;
        if (store == nullptr)
            return 0;
        TPrtPropDlg dlg(this, partition, store, partition->partIndex);
        platform::gui::RunModal(dlg);
    }
    return 0;
}
