// HostNodes.cpp --- the roots, drives, folders and restored files of the explore tree.

#include "explorer/nodes/HostNodes.h"

#include "engine/support/FileSysExtender.h"
#include "explorer/nodes/ImageNodes.h"
#include "explorer/nodes/NodeFormat.h"
#include "explorer/nodes/NodeWindow.h"
#include "imagestore/CanFile.h"
#include "platform/Cp1252.h"
#include "platform/HostFs.h"
#include "platform/gui/Prompter.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// Fills the explore tree with the host's drives, hidden partitions, folders and image files, and
// writes their rows into the contents list. AddHostDrives and AddHiddenPartitions create drive
// nodes whose captions carry the path, which DrivePathFromCaption reads back. Expanding a drive or
// folder goes through ExpandHost, which first deletes nodes whose folder or image has gone, then
// adds nodes for folders and images not yet there. A drive's or folder's ShowContents expands it
// if it is not yet listed, then writes rows from the child nodes and from restoredFiles.
constexpr std::uint32_t kDirectory = 0x10;

QString Text(const std::string& cp1252) {
    return QString::fromStdString(platform::Cp1252ToUtf8(cp1252));
}

// Title, width key and alignment of the drive columns. The order must match the cells
// KovaDrive::AddListItem adds: name, type, total, free.
const std::vector<QString> kMyPcColumns = {
    "Nombre,COL_WIDTH_NAME,AL_LEFT", "Tipo,COL_WIDTH_TYPE,AL_LEFT",
    "Tama\u00f1o total,COL_WIDTH_SIZE,AL_RIGHT", "Espacio disponible,COL_WIDTH_SIZE,AL_RIGHT"};
// Size comes before type here, unlike the drive columns; KovaFolder and KovaFile add their cells
// in this order.
const std::vector<QString> kFolderColumns = {
    "Nombre,COL_WIDTH_NAME,AL_LEFT", "Tama\u00f1o,COL_WIDTH_SIZE,AL_RIGHT",
    "Tipo,COL_WIDTH_TYPE,AL_LEFT", "Modificado,COL_WIDTH_DATE,AL_LEFT"};

// Whether a child tree node of `node` has the caption (without regard to case).
bool HasChildCaption(KovaTreeView* tree, KovaTreeNode node, const std::string& caption) {
    const QString text = Text(caption);
    for (KovaTreeNode child : tree->Children(node))
        if (QString::compare(tree->Text(child), text, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Expects the bare two-character form that DrivePathFromCaption returns; "A:\" would not match.
bool IsFloppyPath(const std::string& path) {
    return strcasecmp(path.c_str(), "A:") == 0 || strcasecmp(path.c_str(), "B:") == 0;
}

// The label of a drive: its network connection name, else (fixed media only) its volume label.
std::string DriveLabel(const std::string& drive) {
    char label[260] = "";
    std::uint32_t flags = 0;
    if (fsxGetDriveType(drive.c_str(), &flags)) {
        // The buffer is emptied after a failed call, so that the volume label is tried next and no
        // leftover text ends up in a caption.
        if (!fsxGetNetworkName(drive.c_str(), label, sizeof label))
            label[0] = 0;
        if (label[0] == 0 && (flags & 0x1) == 0 &&
            !fsxGetVolumeLabel(drive.c_str(), label, sizeof label))
            label[0] = 0;
    }
    return label;
}

// False for a missing path as well as for a directory.
bool IsHostFile(const std::string& path) {
    std::uint32_t attributes = 0;
    return fsxGetAttributes(path.c_str(), &attributes) && (attributes & kDirectory) == 0;
}

// A folder is listed with a backslash after its path, unless the path is a hidden partition's.
std::string FolderListing(const std::string& path) {
    // "C:\Docs" becomes "C:\Docs\", while a path starting with a backslash, such as
    // "\\.\disk0.part1\Docs", is returned as it is.
    return path.empty() || path[0] != '\\' ? path + '\\' : path;
}

} // namespace

// ---- KovaRoot ----

KovaRoot::KovaRoot(KovaTreeView* tree, KovaListView* list, const std::string& caption)
    : KovaItem(tree, list, caption, KOVA_ROOT) {
    Attach(0);
}

void KovaRoot::SetImages() {
    // Both roots share this class and differ here only by caption, so renaming the hidden root
    // means changing this text too.
    imageIndex = selectedIndex = name == "Particiones ocultas" ? 2 : 1;
}

// Unforced calls do nothing and report success. A forced one drops vanished drives before looking
// for new ones; hidden partitions are added separately, by AddHiddenPartitions.
bool KovaRoot::Expand(bool force) {
    if (!force)
        return true;
    busy = true;
    for (KovaTreeNode child : treeView->Children(treeNode))
        if (KovaItem* item = treeView->Data(child))
            RemoveVanishedDrive(item);
    AddHostDrives();
    busy = false;
    return true;
}

void KovaRoot::ShowContents(bool focus) {
    if (listView == nullptr)
        return;
    listView->BeginUpdate();
    listView->Clear();
    // Rows come from the nodes already in the tree; unlike a drive or folder, a root is not
    // expanded first.
    for (KovaTreeNode child : treeView->Children(treeNode))
        if (KovaItem* item = treeView->Data(child))
            item->AddListItem();
    SetListColumns(*listView, kMyPcColumns);
    if (focus && KovaNodes().window != nullptr)
        KovaNodes().window->FocusContents();
    listView->EndUpdate();
}

// ---- drives and folders ----

KovaHostContainer::~KovaHostContainer() {
    // The container owns these objects, and a KovaFile keeps a raw pointer to its parent, so they
    // are destroyed before the container's base part.
    restoredFiles.clear();
}

// Returns whether new nodes were created, not whether the place has children: a forced second
// listing of an unchanged folder returns false. The listed flag is set only when something was
// created, so a place where nothing was found is read again on the next call.
bool KovaHostContainer::ExpandHost(bool force, const std::string& listing, bool isDrive) {
    if (listed && !force)
        return true;
    busy = true;
    for (KovaTreeNode child : treeView->Children(treeNode)) {
        KovaItem* item = treeView->Data(child);
        if (item == nullptr)
            continue;
        if (item->kind == KOVA_FOLDER) {
            RemoveIfFolderGone(item);
        } else if (item->kind == KOVA_IMAGE) {
            // The user is asked only for an image inside a folder, while the recent page is
            // active. Answering no keeps the node; answering yes still leaves the decision to
            // RemoveIfImageGone, which keeps an image that has a segment left.
            if (!isDrive && !fsxExists(item->path.c_str()) && KovaNodes().window != nullptr &&
                KovaNodes().window->RecentPageActive()) {
                // These texts go to the prompter directly and are therefore written in code page
                // 1252. The literal is split after \xbf because the "De" of "Desea" would
                // otherwise be read as further hex digits.
                const int answer = platform::gui::MessageBox(
                    nullptr,
                    "El archivo de imagen seleccionado ya no existe. \xbf"
                    "Desea eliminarlo de la lista?",
                    "No se encontr\xf3 el archivo",
                    platform::gui::MB_YESNO | platform::gui::MB_ICONQUESTION);
                if (answer == platform::gui::IDNO)
                    continue;
            }
            RemoveIfImageGone(item);
        }
    }
    char entry[260];
    std::uint32_t attributes = 0;
    FILETIME time{};
    std::uint64_t size = 0;
    FILEITERATOR* it =
        fsxFindFirst(listing.c_str(), entry, sizeof entry, &attributes, &time, &size);
    // A place that cannot be read loses its expand mark. This early exit must lower busy itself.
    if (it == nullptr) {
        hasChildren = false;
        treeView->SetHasChildren(treeNode, false);
        busy = false;
        return false;
    }
    std::string base = listing;
    // Entry names are appended to base, and a hidden partition's listing comes without the final
    // backslash.
    if (!base.empty() && base.back() != '\\')
        base += '\\';
    bool created = false;
    do {
        const std::string entryName = entry;
        // In this do-while, continue jumps to the Next call in the condition, so skipped entries
        // still advance the iterator.
        if (entryName == "." || entryName == "..")
            continue;
        const bool folder = (attributes & kDirectory) != 0;
        // Ordinary files get no node; the image test needs the full path, not just the entry name.
        if (!folder && !IsImageFile(base + entryName, KovaNodes().productKey))
            continue;
        // Existing nodes stay in place on a forced listing, along with their subtrees and restored
        // files.
        if (HasChildCaption(treeView, treeNode, entryName))
            continue;
        if (folder)
            new KovaFolder(treeView, treeNode, listView, entryName);
        else
            new KovaJTI(treeView, treeNode, listView, entryName);
        created = true;
    } while (it->Next(entry, sizeof entry, &attributes, &time, &size));
    it->Release();
    if (created) {
        listed = true;
        treeView->SortChildren(treeNode);
    }
    // Asked afresh rather than taken from created, which is also false when the children were all
    // there before.
    hasChildren = HasSubItems();
    treeView->SetHasChildren(treeNode, hasChildren);
    busy = false;
    return created;
}

void KovaHostContainer::ShowHostRows(bool focus) {
    for (KovaTreeNode child : treeView->Children(treeNode))
        if (KovaItem* item = treeView->Data(child))
            item->AddListItem();
    // Restored files have no tree node, so the loop over the children misses them.
    for (const auto& file : restoredFiles)
        file->AddListItem();
    SetListColumns(*listView, kFolderColumns);
    if (focus && KovaNodes().window != nullptr)
        KovaNodes().window->FocusContents();
}

KovaDrive::KovaDrive(KovaTreeView* tree, KovaTreeNode parent, KovaListView* list,
                     const std::string& caption, int type)
    : KovaHostContainer(tree, list, caption, KOVA_DRIVE), driveType(type) {
    // Attach is called from this final class's constructor, so any virtual call it makes reaches
    // the overrides here, with driveType already set.
    Attach(parent);
}

void KovaDrive::BuildPath(KovaTreeNode) {
    path = DrivePathFromCaption(name);
}

void KovaDrive::SetImages() {
    switch (driveType) {
    case 2:
        // Needs path to be built already, since type 2 covers both floppies and other removable
        // disks.
        imageIndex = selectedIndex = IsFloppyPath(path) ? 3 : 4;
        break;
    case 3:
    case 6:
        imageIndex = selectedIndex = 5;
        break;
    case 4:
        imageIndex = selectedIndex = 7;
        break;
    case 5:
        imageIndex = selectedIndex = 6;
        break;
    case 1:
        // Hidden partitions show as local disks.
        imageIndex = selectedIndex = 5;
        break;
    default:
        break;
    }
}

bool KovaDrive::HasSubItems() {
    // Removable and CD drives are taken to have contents without being read. For other types one
    // entry of any kind is enough, even a plain file that would get no node.
    if (driveType == 2 || driveType == 5)
        return true;
    char entry[260];
    std::uint32_t attributes = 0;
    FILETIME time{};
    std::uint64_t size = 0;
    FILEITERATOR* it = fsxFindFirst(path.c_str(), entry, sizeof entry, &attributes, &time, &size);
    if (it == nullptr)
        return false;
    it->Release();
    return true;
}

void KovaDrive::AddListItem() {
    const int row = listView->AddRow(Text(name), this, imageIndex);
    std::string type;
    switch (driveType) {
    case 2:
        type = IsFloppyPath(path) ? "Disquete" : "Disco desmontable";
        break;
    case 3:
    case 6:
        type = "Disco local";
        break;
    case 4:
        type = "Conecci\xf3n de red";
        break;
    case 5:
        type = "Disco CD-ROM";
        break;
    default:
        break;
    }
    listView->AddSubItem(row, Text(type));
    QString total, free;
    // Removable drives are not queried, and their two size cells stay blank.
    if (driveType != 2 && !path.empty()) {
        const std::string root =
            std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])))) +
            ":\\";
        std::uint64_t t = 0, f = 0;
        // A hidden partition's path starts with a backslash, which gives the root "\:\"; it is
        // rejected here and its sizes stay blank too.
        if (root[0] != '\\' && fsxGetFreeSpace(root.c_str(), &t, &f)) {
            total = FormatSize(static_cast<std::int64_t>(t));
            free = FormatSize(static_cast<std::int64_t>(f));
        }
    }
    listView->AddSubItem(row, total);
    listView->AddSubItem(row, free);
}

bool KovaDrive::Expand(bool force) {
    std::string listing = path;
    // "C:" becomes "C:\"; a hidden partition's path already contains backslashes and is left
    // alone.
    if (listing.empty() || (listing[0] != '\\' && listing.find('\\') == std::string::npos))
        listing += '\\';
    return ExpandHost(force, listing, true);
}

void KovaDrive::ShowContents(bool focus) {
    listView->BeginUpdate();
    listView->Clear();
    if (listed || Expand(false))
        ShowHostRows(focus);
    listView->EndUpdate();
}

KovaFolder::KovaFolder(KovaTreeView* tree, KovaTreeNode parent, KovaListView* list,
                       const std::string& caption, int folderKind)
    : KovaHostContainer(tree, list, caption, folderKind) {
    Attach(parent);
}

void KovaFolder::SetImages() {
    if (kind == KOVA_RESTORED_FOLDER) {
        imageIndex = 22;
        selectedIndex = 23;
    } else {
        imageIndex = 8;
        selectedIndex = 9;
    }
}

bool KovaFolder::HasSubItems() {
    const std::string listing = FolderListing(path);
    char entry[260];
    std::uint32_t attributes = 0;
    FILETIME time{};
    std::uint64_t size = 0;
    FILEITERATOR* it =
        fsxFindFirst(listing.c_str(), entry, sizeof entry, &attributes, &time, &size);
    if (it == nullptr)
        return false;
    bool found = false;
    // Stops at the first subfolder or image, so a large folder is read to its end only when it has
    // neither.
    do {
        const std::string entryName = entry;
        if (entryName == "." || entryName == "..")
            continue;
        found = (attributes & kDirectory) != 0
                    ? true
                    : IsImageFile(path + "\\" + entryName, KovaNodes().productKey);
    } while (!found && it->Next(entry, sizeof entry, &attributes, &time, &size));
    it->Release();
    return found;
}

void KovaFolder::AddListItem() {
    const int row = listView->AddRow(Text(name), this, imageIndex);
    listView->AddSubItem(row, "");
    listView->AddSubItem(row, kind == KOVA_RESTORED_FOLDER ? "Carpeta de archivos restaurados"
                                                           : "Carpeta de archivos");
    char entry[260];
    std::uint32_t attributes = 0;
    FILETIME time{};
    std::uint64_t size = 0;
    listView->AddSubItem(
        row, fsxGetFileInfo(path.c_str(), entry, sizeof entry, &attributes, &time, &size)
                 ? FormatUtcFileTime(time)
                 : QString());
}

bool KovaFolder::Expand(bool force) {
    return ExpandHost(force, FolderListing(path), false);
}

void KovaFolder::ShowContents(bool focus) {
    listView->BeginUpdate();
    listView->Clear();
    // The result is ignored on purpose of the rows below: a folder without subfolders or images
    // still shows its restored files.
    if (!listed)
        Expand(false);
    ShowHostRows(focus);
    listView->EndUpdate();
}

// ---- restored files ----

KovaFile::KovaFile(KovaItem* parent, KovaListView* list, const std::string& caption)
    : KovaItem(nullptr, list, caption, KOVA_RESTORED_FILE), parent_(parent) {
    Attach(parent != nullptr ? parent->treeNode : 0);
}

void KovaFile::BuildPath(KovaTreeNode) {
    path = parent_ != nullptr ? parent_->path : std::string();
    // Avoids a doubled separator: under "C:" or "C:\" the file "a.txt" becomes "C:\a.txt" either
    // way.
    if (path.empty() || path.back() != '\\')
        path += '\\';
    path += name;
}

void KovaFile::AddListItem() {
    const int row = listView->AddRow(Text(name), this, 24);
    char entry[260];
    std::uint32_t attributes = 0;
    FILETIME time{};
    std::uint64_t size = 0;
    // A file that can no longer be read keeps its row, with size 0.
    if (!fsxGetFileInfo(path.c_str(), entry, sizeof entry, &attributes, &time, &size))
        size = 0;
    listView->AddSubItem(row, FormatCount(size));
    listView->AddSubItem(row, "Archivo restaurado");
    listView->AddSubItem(row, "");
}

// ---- routines ----

void AddHostDrives() {
    KovaNodeContext& nodes = KovaNodes();
    if (nodes.exploreTree == nullptr || nodes.myPcNode == 0)
        return;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string root = std::string(1, letter) + ":\\";
        const std::uint32_t type = platform::Host().GetDriveType(root.c_str());
        // Types 0 and 1 mean an undetermined drive and a letter without a root. Since type 1 is
        // skipped here, AddHiddenPartitions can use it to mark its own nodes.
        if (type == 0 || type == 1)
            continue;
        const std::string drive = std::string(1, letter) + ":";
        const std::string caption = DriveLabel(drive) + " (" + drive + ")";
        if (!HasChildCaption(nodes.exploreTree, nodes.myPcNode, caption))
            new KovaDrive(nodes.exploreTree, nodes.myPcNode, nodes.contentsList, caption,
                          static_cast<int>(type));
    }
}

void AddHiddenPartitions() {
    KovaNodeContext& nodes = KovaNodes();
    if (nodes.exploreTree == nullptr || nodes.hiddenRootNode == 0)
        return;
    char name[260];
    for (int index = 0; fsxGetDriveName(index, name, sizeof name); ++index) {
        const std::string drive = name;
        const std::size_t disk = drive.find("\\\\.\\disk");
        if (disk == std::string::npos)
            continue;
        // Skipping four characters drops the "\\.\" prefix: "\\.\disk0.part1" labelled Data gives
        // "Data (disk0.part1)", from which DrivePathFromCaption rebuilds the path.
        const std::string caption = DriveLabel(drive) + " (" + drive.substr(disk + 4) + ")";
        if (!HasChildCaption(nodes.exploreTree, nodes.hiddenRootNode, caption))
            new KovaDrive(nodes.exploreTree, nodes.hiddenRootNode, nodes.contentsList, caption, 1);
    }
}

void RemoveVanishedDrive(KovaItem* drive) {
    auto* d = dynamic_cast<KovaDrive*>(drive);
    // Removable and CD drives keep their node even when no medium is present.
    if (d == nullptr || d->driveType == 2 || d->driveType == 5)
        return;
    std::uint32_t capabilities = 0;
    if (!fsxGetDriveCapabilities(d->path.c_str(), &capabilities))
        capabilities = 0;
    // A failed query counts as absent. The object may be deleted here, so the caller must not use
    // its pointer afterwards.
    if ((capabilities & FSX_CAP_PRESENT) == 0)
        delete d;
}

void RemoveIfFolderGone(KovaItem* folder) {
    std::uint32_t attributes = 0;
    // A file that has taken the folder's name also counts as gone. The argument must not be null
    // and may be dangling on return.
    if (!fsxGetAttributes(folder->path.c_str(), &attributes) || (attributes & kDirectory) == 0)
        delete folder;
}

// Returns at the first segment found; an image with none costs 997 lookups.
bool ImageSegmentExists(const std::string& imagePath) {
    // Segments are named as the image store names them: the stem up to the file name's last
    // ".", then ".002" to ".998".
    for (std::uint32_t k = 1; k <= 997; ++k)
        if (IsHostFile(imagestore::SegmentName(imagePath, k)))
            return true;
    return false;
}

void RemoveIfImageGone(KovaItem* image) {
    // One remaining segment is enough to keep the node, even when the image's first file is
    // missing.
    if (IsHostFile(image->path) || ImageSegmentExists(image->path))
        return;
    delete image;
}

std::string DrivePathFromCaption(const std::string& caption) {
    const std::size_t colon = caption.find(":)");
    // In "System (C:)" the ":)" is at index 9, so two characters from index 8 give "C:".
    if (colon != std::string::npos && colon >= 1)
        return caption.substr(colon - 1, 2);
    const std::size_t disk = caption.find("(disk");
    // For "Data (disk0.part1)", 18 characters long with the bracket at 5, this takes 11 characters
    // from index 6, leaving out both brackets.
    if (disk != std::string::npos)
        return "\\\\.\\" + caption.substr(disk + 1, caption.size() - 1 - (disk + 1));
    return "\\\\.\\";
}

// Takes ownership in either case: a refused record is destroyed on return. No row is drawn here;
// it appears the next time ShowHostRows runs for the container.
bool AddRestoredFile(KovaItem* node, std::unique_ptr<KovaFile> record) {
    auto* container = dynamic_cast<KovaHostContainer*>(node);
    if (container == nullptr || record == nullptr)
        return false;
    container->restoredFiles.push_back(std::move(record));
    return true;
}
