// ImageNodes.cpp --- image files, their partitions, the folders and files inside them.

#include "explorer/nodes/ImageNodes.h"

#include "engine/support/FileSysExtender.h"
#include "explorer/engine/PartitionTypeName.h"
#include "explorer/nodes/NodeFormat.h"
#include "explorer/nodes/NodeWindow.h"
#include "explorer/ui/CodeTexts.h"
#include "imagestore/ImageStore.h"
#include "platform/Cp1252.h"
#include "platform/gui/Prompter.h"
#include "platform/gui/WaitCursor.h"

#include <cstdio>
#include <set>
#include <strings.h>

namespace {

// Shows an image file as a tree: partitions under the image, folders under a partition, and files
// as rows of the contents list. Expanding the image opens an IMGACCESS, or shares the one held by
// the same image in the other tree, and makes KovaPrt nodes; expanding a partition or folder adds
// KovaPrtFldr nodes one level at a time. Partitions and folders carry an ACCESS_INFO with its own
// reference, so the access lasts until the last holder lets go. Files have no tree node: LiveFiles
// records them, and the next partition or folder listing destroys them.
constexpr std::uint32_t kDirectory = 0x10;

// Node names and row texts are kept in code page 1252, while QString::fromStdString expects UTF-8,
// so text going to the views is converted here first.
QString Text(const std::string& cp1252) {
    return QString::fromStdString(platform::Cp1252ToUtf8(cp1252));
}

// Column order must match the order in which KovaPrt::AddListItem adds its cells: name, letter,
// file system, primary or logical, date, size.
const std::vector<QString> kImageColumns = {"Nombre,COL_WIDTH_NAME,AL_LEFT",
                                            "Letra de unidad,COL_WIDTH_LETTER,AL_CENTER",
                                            "Sistema de archivos,COL_WIDTH_FS,AL_LEFT",
                                            "Pri/L\u00f3g,COL_WIDTH_PRILOG,AL_LEFT",
                                            "Fecha,COL_WIDTH_DATE,AL_LEFT",
                                            "Tama\u00f1o,COL_WIDTH_SIZE,AL_RIGHT"};
// Shared by folder rows and file rows, so both AddListItem methods must keep this cell order.
// Folder rows leave the size and date empty and add no attributes cell.
const std::vector<QString> kPartitionColumns = {
    "Nombre,COL_WIDTH_NAME,AL_LEFT", "Tama\u00f1o,COL_WIDTH_SIZE,AL_RIGHT",
    "Tipo,COL_WIDTH_TYPE,AL_LEFT", "Modificado,COL_WIDTH_DATE,AL_LEFT",
    "Atributos,COL_WIDTH_ATTR,AL_LEFT"};

// Partition types whose FAT file systems can be browsed.
bool FatType(std::uint32_t type) {
    switch (type) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x0E:
    case 0x14:
    case 0x16:
    case 0x1E:
    case 0x84:
        return true;
    default:
        return false;
    }
}

bool Fat32Type(std::uint32_t type) {
    // Kept apart from FatType because SetImages gives these types image 12 instead of 11;
    // Supported accepts both groups.
    return type == 0x0B || type == 0x0C || type == 0x1B || type == 0x1C;
}

// Splits the 64-bit time into its two halves: 0x0000000100000002 gives low 2 and high 1.
FILETIME ToFileTime(std::uint64_t value) {
    FILETIME t{};
    t.dwLowDateTime = static_cast<std::uint32_t>(value);
    t.dwHighDateTime = static_cast<std::uint32_t>(value >> 32);
    return t;
}

KovaItem* ParentItem(KovaTreeView* tree, KovaTreeNode parent) {
    return tree != nullptr && parent != 0 ? tree->Data(parent) : nullptr;
}

// The file objects alive: they exist only as rows, and a list cleared by another node leaves
// them without one.
std::set<KovaPrtFile*>& LiveFiles() {
    // One set for the whole program, built on first use. The KovaPrtFile constructor inserts into
    // it and the destructor erases, so membership means the object still exists.
    static std::set<KovaPrtFile*> files;
    return files;
}

// Destroys the file objects listed under `node`, or all when it is 0.
void DestroyFiles(KovaTreeNode node) {
    // The matches are copied out first because each delete erases its entry from LiveFiles, which
    // would invalidate the iterator of a loop running over the set itself.
    std::vector<KovaPrtFile*> doomed;
    for (KovaPrtFile* file : LiveFiles())
        if (node == 0 || file->treeNode == node)
            doomed.push_back(file);
    for (KovaPrtFile* file : doomed)
        delete file;
}

} // namespace

// ---- ACCESS_INFO ----

ACCESS_INFO::~ACCESS_INFO() {
    // Gives back the reference that SetAccess took; the image stays open while other holders
    // remain.
    if (access_ != nullptr)
        access_->Release();
}

// The longest path accepted is 511 characters: a folder of 500 and a name of 11 fit, a name of 12
// makes 512 and is refused.
bool ACCESS_INFO::SetPath(const std::string& folder, const std::string& name) {
    if (folder.size() + name.size() >= kPathLimit) {
        path_.clear();
        return false;
    }
    path_ = folder + name;
    return true;
}

// The new reference is taken before the old one is dropped, so passing the access already held
// cannot bring its count to zero in between. Null just releases the current one.
void ACCESS_INFO::SetAccess(IMGACCESS* access) {
    if (access != nullptr)
        access->AddRef();
    if (access_ != nullptr)
        access_->Release();
    access_ = access;
}

// ---- KovaJTI ----

KovaJTI::KovaJTI(KovaTreeView* tree, KovaTreeNode parent, KovaListView* list,
                 const std::string& caption)
    : KovaItem(tree, list, caption, KOVA_IMAGE) {
    // Attach calls the virtual BuildPath, HasSubItems and SetImages, so it has to run in this
    // constructor's body; in the KovaItem constructor these overrides would not be reachable yet.
    Attach(parent);
    callback = std::make_unique<KOVA_UI_CALLBACK>(this);
}

// The base destructor also deletes child objects, but it runs after the members of this class are
// gone, and each partition keeps a pointer to its image node. That is why the children are deleted
// here.
KovaJTI::~KovaJTI() {
    // Partition nodes first: they look at this node while they go.
    if (treeView != nullptr && treeNode != 0)
        for (KovaTreeNode child : treeView->Children(treeNode))
            if (KovaItem* item = treeView->Data(child); item != nullptr && item != this)
                delete item;
    callback.reset();
    if (access != nullptr)
        access->Release();
    access = nullptr;
}

// Directly under the root of the recent tree the name itself serves as the path, so nothing may be
// put in front of it. Anywhere else the path is the parent's path joined with the name.
void KovaJTI::BuildPath(KovaTreeNode parent) {
    const KovaNodeContext& nodes = KovaNodes();
    if (parent != 0 && treeView == nodes.recentTree && parent == nodes.recentRootNode)
        path = name;
    else
        BuildJoinedPath(parent);
}

void KovaJTI::AddListItem() {
    const int row = listView->AddRow(Text(name), this, imageIndex);
    char entry[260];
    std::uint32_t attributes = 0;
    FILETIME time{};
    std::uint64_t size = 0;
    // A file whose details cannot be read still gets its row, with the size and date cells left
    // empty so that the columns stay aligned.
    const bool known = fsxGetFileInfo(path.c_str(), entry, sizeof entry, &attributes, &time, &size);
    listView->AddSubItem(row, known ? FormatSize(static_cast<std::int64_t>(size)) : QString());
    listView->AddSubItem(row, "Archivo JTI");
    listView->AddSubItem(row, known ? FormatUtcFileTime(time) : QString());
}

bool KovaJTI::Expand(bool force) {
    platform::gui::WaitCursor hourglass;
    if (listed && !force)
        return true;
    busy = true;
    KovaNodeContext& nodes = KovaNodes();
    // Noted before the search in the other tree, so that an access borrowed there is not mistaken
    // for one this node already had.
    const bool hadAccess = access != nullptr;
    if (access == nullptr && nodes.window != nullptr) {
        // The same image may appear in both trees. Its node in the other tree is looked up by path
        // so that an image already open there is not opened a second time.
        KovaTreeView* other = treeView == nodes.recentTree ? nodes.exploreTree : nodes.recentTree;
        if (other != nullptr) {
            auto* twin = dynamic_cast<KovaJTI*>(nodes.window->FindItemByPath(other, path));
            // Both nodes release their access on their own, so the borrowed pointer needs its own
            // reference.
            if (twin != nullptr && twin->access != nullptr)
                access = twin->access->AddRef();
        }
    }
    if (access == nullptr) {
        std::uint32_t result = 0;
        access = OpenImageAccess(path.c_str(), IndexPathFor(path).c_str(), callback.get(), &result);
        if (access == nullptr) {
            busy = false;
            // When the user cancelled there is nothing to report, so no message is shown and the
            // node stays as it was.
            if (result == kImgCancelled)
                return false;
            char text[128];
            std::snprintf(text, sizeof text, "Error %u: No se pudo acceder al archivo de imagen.",
                          result);
            platform::gui::MessageBox(nullptr, text, "Error de creaci\xf3n de acceso a la imagen",
                                      platform::gui::MB_OK | platform::gui::MB_ICONERROR);
            // HasSubItems is constant true for an image, so the expand button stays and the user
            // can try again after the error.
            treeView->SetHasChildren(treeNode, HasSubItems());
            return false;
        }
    } else if (hadAccess && listed) {
        // Even a forced call ends here when the image was already open and listed; a fresh listing
        // needs CloseImage first, which clears both conditions.
        busy = false;
        return true;
    }
    char entry[32];
    // The root of an opened image lists its partitions, one entry for each.
    IMGACCESS_ITERATOR* it =
        access->FindFirst("\\", entry, sizeof entry, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (it == nullptr) {
        hasChildren = false;
        busy = false;
        return false;
    }
    bool added = false;
    do {
        auto info = std::make_unique<ACCESS_INFO>();
        // In a do-while loop, continue jumps to the condition, so Next still runs and the skipped
        // entry does not stall the loop. The skips below rely on this too.
        if (!info->SetPath("\\", entry))
            continue;
        info->SetAccess(access);
        char caption[260];
        if (!access->GetPartitionDescription(info->Path().c_str(), caption, sizeof caption))
            continue;
        // Partitions are compared by their path in the image and not by caption, so two with the
        // same description both get a node, while one already in the tree is not added twice.
        bool present = false;
        for (KovaTreeNode child : treeView->Children(treeNode)) {
            auto* part = dynamic_cast<KovaPrt*>(treeView->Data(child));
            present = present || (part != nullptr && strcasecmp(part->accessInfo->Path().c_str(),
                                                                info->Path().c_str()) == 0);
        }
        if (present)
            continue;
        std::uint32_t number = 0;
        if (access->ParsePartitionNumber(info->Path().c_str(), &number) != 0)
            continue;
        // The pointer is not kept here: the constructor attaches the object to the tree as its
        // node's data, and it is later deleted through that node.
        new KovaPrt(treeView, treeNode, listView, caption, std::move(info), number);
        added = true;
    } while (it->Next(entry, sizeof entry, nullptr, nullptr, nullptr, nullptr, nullptr));
    it->Release();
    // An image opened while the recent tree has the focus is not added to the recent list again.
    if (nodes.window != nullptr && !nodes.window->RecentTreeHasFocus())
        nodes.window->AddRecentImage(path);
    // A pass that adds nothing leaves listed as it was, so an image without usable partitions is
    // read again on the next call.
    if (added) {
        listed = true;
        treeView->SortChildren(treeNode);
    }
    hasChildren = HasSubItems();
    treeView->SetHasChildren(treeNode, hasChildren);
    busy = false;
    return added;
}

void KovaJTI::ShowContents(bool focus) {
    listView->BeginUpdate();
    listView->Clear();
    // If the image cannot be expanded, the list stays empty and keeps its former columns, and the
    // focus does not move. EndUpdate still has to run to match BeginUpdate.
    if (listed || Expand(false)) {
        for (KovaTreeNode child : treeView->Children(treeNode))
            if (KovaItem* item = treeView->Data(child))
                item->AddListItem();
        SetListColumns(*listView, kImageColumns);
        if (focus && KovaNodes().window != nullptr)
            KovaNodes().window->FocusContents();
    }
    listView->EndUpdate();
}

// Does the destructor's work on the children and the access but keeps the node itself. Deleting
// the partitions first makes them and their folders give back their references before the image
// gives back its own.
void CloseImage(KovaJTI* image) {
    if (image == nullptr)
        return;
    if (image->treeView != nullptr && image->treeNode != 0)
        for (KovaTreeNode child : image->treeView->Children(image->treeNode)) {
            KovaItem* item = image->treeView->Data(child);
            if (item != nullptr && item != image)
                delete item;
            else
                image->treeView->Delete(child);
        }
    if (image->access != nullptr)
        image->access->Release();
    image->access = nullptr;
    // With listed false and access null, the next Expand opens the file anew; hasChildren is set
    // so that the expand button is there to start it.
    image->listed = false;
    image->hasChildren = true;
    if (image->treeView != nullptr && image->treeNode != 0)
        image->treeView->SetHasChildren(image->treeNode, true);
}

// ---- partitions and their folders ----

KovaImageFolderBase::KovaImageFolderBase(KovaTreeView* tree, KovaListView* list,
                                         const std::string& caption, int kind,
                                         std::unique_ptr<ACCESS_INFO> info)
    : KovaItem(tree, list, caption, kind), accessInfo(std::move(info)) {}

// Runs before the base destructor, while treeNode still identifies this node's files. They hold a
// raw pointer to this object as their parent and must not outlive it.
KovaImageFolderBase::~KovaImageFolderBase() {
    // The file rows of this node's listing go with it.
    DestroyFiles(treeNode);
}

bool KovaImageFolderBase::ExpandFolders(const std::function<void()>& count) {
    busy = true;
    // The path inside the image, not the node's own path, with a backslash to list what lies
    // within: "\P" becomes "\P\", and an entry "Docs" then gets the path "\P\Docs".
    const std::string pattern = accessInfo->Path() + "\\";
    IMGACCESS* access = accessInfo->Access();
    char entry[512];
    std::uint32_t attributes = 0;
    IMGACCESS_ITERATOR* it = access != nullptr
                                 ? access->FindFirstFolder(pattern.c_str(), entry, sizeof entry,
                                                           &attributes, nullptr, nullptr, nullptr)
                                 : nullptr;
    if (it == nullptr) {
        // Kept for ShowFiles, which shows it as a row. Without an access no listing was tried, so
        // there is no error to report.
        readError = access != nullptr ? access->FindError() : 0;
        hasChildren = false;
        treeView->SetHasChildren(treeNode, false);
        busy = false;
        return false;
    }
    readError = 0;
    bool added = false;
    do {
        const std::string entryName = entry;
        // The dot entries would make a folder its own child or its parent's, and a plain file has
        // no tree node, so neither becomes a node.
        if (entryName == "." || entryName == ".." || (attributes & kDirectory) == 0)
            continue;
        const QString caption = Text(entryName);
        // This method does not look at listed and may run again on a filled node; comparing
        // captions without regard to case keeps the existing folders from being added twice.
        bool present = false;
        for (KovaTreeNode child : treeView->Children(treeNode))
            present = present ||
                      QString::compare(treeView->Text(child), caption, Qt::CaseInsensitive) == 0;
        if (present)
            continue;
        auto info = std::make_unique<ACCESS_INFO>();
        // A path that does not fit is not listed: a shortened one would name another folder.
        if (!info->SetPath(pattern, entryName))
            continue;
        info->SetAccess(access);
        new KovaPrtFldr(treeView, treeNode, listView, entryName, std::move(info));
        added = true;
    } while (it->Next(entry, sizeof entry, &attributes, nullptr, nullptr, nullptr, nullptr));
    it->Release();
    if (added) {
        listed = true;
        treeView->SortChildren(treeNode);
    }
    // Must come before HasSubItems: for a folder node the count sets subfolderCount, which
    // HasSubItems reads to decide whether the expand button stays.
    if (count)
        count();
    hasChildren = HasSubItems();
    treeView->SetHasChildren(treeNode, hasChildren);
    busy = false;
    return added;
}

void KovaImageFolderBase::ShowFiles(bool focus, bool isPartition) {
    // File rows exist only as rows: the objects of the previous listing go first.
    DestroyFiles(0);
    listView->BeginUpdate();
    listView->Clear();
    if (isPartition) {
        auto* self = static_cast<KovaPrt*>(this);
        // Expand also returns false for a partition that merely has no folders. Only the browsable
        // flag, which Expand clears for an unsupported type, tells the cases apart, so it is
        // tested after the call.
        if (!listed && !Expand(false) && !self->browsable) {
            listView->AddRow("No se soporta la restauraci\u00f3n de archivos.", nullptr, 24);
            listView->EndUpdate();
            return;
        }
    } else if (!listed) {
        Expand(false);
    }
    for (KovaTreeNode child : treeView->Children(treeNode))
        if (KovaItem* item = treeView->Data(child))
            item->AddListItem();
    IMGACCESS* access = accessInfo->Access();
    const std::string pattern = accessInfo->Path() + "\\";
    char entry[512];
    std::uint32_t attributes = 0;
    std::uint64_t modified = 0, size = 0;
    // A second pass over the same path, this time for files. Directories are skipped because their
    // rows were just added from the tree nodes.
    IMGACCESS_ITERATOR* it =
        access != nullptr && !accessInfo->Path().empty()
            ? access->FindFirst(pattern.c_str(), entry, sizeof entry, &attributes, &modified, &size,
                                nullptr, nullptr)
            : nullptr;
    if (it != nullptr) {
        do {
            const std::string entryName = entry;
            if (entryName == "." || entryName == ".." || (attributes & kDirectory) != 0)
                continue;
            // The constructor adds the row and registers the object in LiveFiles, through which
            // DestroyFiles later deletes it.
            new KovaPrtFile(this, listView, entryName, attributes, modified, size);
        } while (it->Next(entry, sizeof entry, &attributes, &modified, &size, nullptr, nullptr));
        it->Release();
    } else if (access != nullptr && access->FindError() != 0) {
        // Stored only when it is not 0, so an error left by the folder pass is not wiped out by a
        // file pass that reports none.
        readError = access->FindError();
    }
    if (readError != 0)
        ShowReadError();
    SetListColumns(*listView, kPartitionColumns);
    if (focus && KovaNodes().window != nullptr)
        KovaNodes().window->FocusContents();
    listView->EndUpdate();
    if (isPartition && KovaNodes().window != nullptr)
        KovaNodes().window->SortContents();
}

void KovaImageFolderBase::ShowReadError() {
    JTString text = GetCodeText(readError);
    // A null text becomes an empty string, because building a std::string from a null pointer is
    // undefined.
    const char* ansi = text.GetAnsi(JTString::kKindWin);
    const std::string cause = ansi != nullptr ? ansi : "";
    const std::string line = "Error " + std::to_string(readError) + ". " + cause;
    listView->AddRow(Text(line), nullptr, 24);
    // Told once per folder, when its listing first fails.
    if (readErrorTold == readError)
        return;
    // The row appears at each failed listing, but the message box only when the code differs from
    // the last one told: 5, 5, 3 gives three rows and two messages.
    readErrorTold = readError;
    const std::string message = "No se pudo leer la carpeta " + name + ".\n\nError " +
                                std::to_string(readError) + ".\n" + cause;
    platform::gui::MessageBox(nullptr, message.c_str(), "Error",
                              platform::gui::MB_OK | platform::gui::MB_ICONERROR);
}

KovaPrt::KovaPrt(KovaTreeView* tree, KovaTreeNode parent, KovaListView* list,
                 const std::string& caption, std::unique_ptr<ACCESS_INFO> info, std::uint32_t index)
    : KovaImageFolderBase(tree, list, caption, KOVA_PARTITION, std::move(info)), partIndex(index) {
    // These steps come before Attach because Attach calls SetImages, which chooses the icon from
    // the partType and fsKind read by ReadRowTexts.
    image_ = dynamic_cast<KovaJTI*>(ParentItem(tree, parent));
    ReadRowTexts();
    Attach(parent);
}

void KovaPrt::ReadRowTexts() {
    IMGACCESS* access = accessInfo->Access();
    PartStore* store = access != nullptr ? access->GetStore() : nullptr;
    // On failure the texts stay empty and both type fields stay 0, which leads SetImages to its
    // default image. The getters below take no index and depend on this selection.
    if (store == nullptr || store->SelectPartition(partIndex) != 0)
        return;
    const std::uint32_t letter = store->GetPartDriveLetter();
    // A partition without a letter records 0: no character to show.
    if ((letter & 0xFF) >= 0x20)
        letterText = std::string(1, static_cast<char>(letter & 0xFF));
    // Both values outlive this method: SetImages and Supported decide by them.
    fsKind = store->GetPartFileSystem();
    partType = store->GetPartType();
    char buffer[260];
    PartitionTypeName(fsKind, static_cast<std::uint8_t>(partType), buffer, sizeof buffer);
    fsText = buffer[0] != 0 ? buffer : "Otro";
    // Tests a single bit, so flags of 0x6 count as logical and 0x2 as primary. The text is in code
    // page 1252, as Text expects when the row is made.
    priLogText = (store->GetPartFlags() & 0x4) != 0 ? "L\xf3gica" : "Primaria";
    // The cast comes before the multiplication so that it is done in 64 bits: 512 bytes times
    // 8388608 sectors is 4294967296, one more than 32 bits can hold.
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(store->GetPartBytesPerSector()) * store->GetPartSectorCount();
    sizeText = platform::Utf8ToCp1252(FormatSize(static_cast<std::int64_t>(bytes)).toStdString());
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    store->GetPartTime(&year, &month, &day, &hour, &minute, &second);
    dateText = platform::Utf8ToCp1252(FormatShortDate(year, month, day).toStdString());
}

// The partition type is tested before the file system, so type 0x0B gives image 12 whatever fsKind
// says. Image 18 stands for combinations that match nothing.
void KovaPrt::SetImages() {
    int image = 18;
    if (FatType(partType))
        image = 11;
    else if (Fat32Type(partType))
        image = 12;
    else if (fsKind == 4)
        image = 13;
    else if (fsKind == 7)
        image = 14;
    else if (fsKind == 11)
        image = 15;
    else if (fsKind == 12)
        image = 16;
    else if (fsKind == 17)
        image = 17;
    imageIndex = selectedIndex = image;
}

void KovaPrt::AddListItem() {
    const int row = listView->AddRow(Text(name), this, imageIndex);
    listView->AddSubItem(row, Text(letterText));
    listView->AddSubItem(row, Text(fsText));
    listView->AddSubItem(row, Text(priLogText));
    listView->AddSubItem(row, Text(dateText));
    listView->AddSubItem(row, Text(sizeText));
}

KovaCallbackNode* KovaPrt::ImageNode() {
    return image_;
}

// An fsKind of 4 is enough whatever the partition type. The other kinds that have an image of
// their own in SetImages are not browsable through fsKind alone.
bool KovaPrt::Supported() const {
    return FatType(partType) || Fat32Type(partType) || fsKind == 4;
}

bool KovaPrt::Expand(bool) {
    if (!browsable)
        return false;
    if (!Supported()) {
        platform::gui::MessageBox(
            nullptr,
            "La restauraci\xf3n de un archivo desde este tipo de partici\xf3n "
            "no se soporta en la actualidad.",
            "Advertencia", platform::gui::MB_OK | platform::gui::MB_ICONWARNING);
        // Remembered so that the warning appears once per node: later calls return at the first
        // test, and ShowFiles reads the flag to show its explanatory row.
        browsable = false;
        return false;
    }
    // No count is needed, since HasSubItems is constant true for a partition.
    return ExpandFolders(nullptr);
}

void KovaPrt::ShowContents(bool focus) {
    ShowFiles(focus, true);
}

KovaPrtFldr::KovaPrtFldr(KovaTreeView* tree, KovaTreeNode parent, KovaListView* list,
                         const std::string& caption, std::unique_ptr<ACCESS_INFO> info)
    : KovaImageFolderBase(tree, list, caption, KOVA_PARTITION_FOLDER, std::move(info)) {
    // subfolderCount is still -1 here, meaning not counted, so HasSubItems is true and a new
    // folder starts with an expand button until its first expansion.
    Attach(parent);
}

void KovaPrtFldr::AddListItem() {
    const int row = listView->AddRow(Text(name), this, imageIndex);
    listView->AddSubItem(row, "");
    listView->AddSubItem(row, "Carpeta de partici\u00f3n JTI");
    listView->AddSubItem(row, "");
}

bool KovaPrtFldr::Expand(bool) {
    return ExpandFolders([this] { CountFolderEntries(this); });
}

int CountFolderEntries(KovaPrtFldr* folder) {
    IMGACCESS* access = folder->accessInfo->Access();
    const std::string pattern = folder->accessInfo->Path() + "\\";
    char entry[512];
    std::uint32_t attributes = 0;
    IMGACCESS_ITERATOR* it =
        access != nullptr && !folder->accessInfo->Path().empty()
            ? access->FindFirst(pattern.c_str(), entry, sizeof entry, &attributes, nullptr, nullptr,
                                nullptr, nullptr)
            : nullptr;
    if (it == nullptr) {
        folder->subfolderCount = 0;
        return 0;
    }
    // Two results come from one pass: with ".", "..", a folder and a file, the return value is 2
    // and subfolderCount becomes 1.
    int entries = 0;
    int folders = 0;
    do {
        const std::string entryName = entry;
        if (entryName == "." || entryName == "..")
            continue;
        ++entries;
        if ((attributes & kDirectory) != 0)
            ++folders;
    } while (it->Next(entry, sizeof entry, &attributes, nullptr, nullptr, nullptr, nullptr));
    it->Release();
    folder->subfolderCount = folders;
    return entries;
}

// ---- files inside a partition ----

KovaPrtFile::KovaPrtFile(KovaItem* parent, KovaListView* list, const std::string& caption,
                         std::uint32_t fileAttributes, std::uint64_t fileModified,
                         std::uint64_t fileSize)
    : KovaItem(nullptr, list, caption, KOVA_PARTITION_FILE), attributes(fileAttributes),
      modified(fileModified), size(fileSize), parent_(parent) {
    LiveFiles().insert(this);
    // The file takes over its parent's tree node number, by which DestroyFiles finds it; the base
    // was given no tree, so its destructor leaves that node alone.
    Attach(parent != nullptr ? parent->treeNode : 0);
}

KovaPrtFile::~KovaPrtFile() {
    LiveFiles().erase(this);
}

// Uses parent_ instead of BuildJoinedPath, which looks the parent up in the tree and would give
// the bare name here, since a file has no tree.
void KovaPrtFile::BuildPath(KovaTreeNode) {
    path = parent_ != nullptr ? parent_->path : std::string();
    if (path.empty() || path.back() != '\\')
        path += '\\';
    path += name;
}

void KovaPrtFile::AddListItem() {
    const int row = listView->AddRow(Text(name), this, imageIndex);
    listView->AddSubItem(row, FormatCount(size));
    listView->AddSubItem(row, "Archivo de partici\u00f3n JTI");
    listView->AddSubItem(row, FormatUtcFileTime(ToFileTime(modified)));
    listView->AddSubItem(row, AttributeLetters(attributes));
}

// ---- deleting an older-format image ----

bool DeleteOldImageFiles(const std::string& imagePath) {
    // The image file goes first; if it cannot be deleted, its segments are left untouched.
    if (!fsxDelete(imagePath.c_str()))
        return false;
    // Segments named as the older format's store names them.
    const imagestore::LegacySegmentNames names(imagePath);
    for (std::uint32_t n = 2; n <= 998; ++n) {
        const std::string segment = names.Path(n);
        // The first number without a file ends the search, so segments are expected to be
        // consecutive.
        if (segment.empty() || !fsxExists(segment.c_str()))
            break;
        if (!fsxDelete(segment.c_str()))
            return false;
    }
    const std::string header = names.Path(0);
    // A missing header file is not a failure; only one that exists and cannot be deleted is.
    if (!header.empty() && fsxExists(header.c_str()) && !fsxDelete(header.c_str()))
        return false;
    return true;
}

// Compares addresses and never reads through item, so it may be called with a pointer whose object
// is already gone. Null gives false.
bool IsLivePartitionFile(const KovaItem* item) {
    for (KovaPrtFile* file : LiveFiles())
        if (file == item)
            return true;
    return false;
}
