// Restoring files out of an image partition.

#include "explorer/main/RestoreFiles.h"

#include "engine/support/FileSysExtender.h"
#include "explorer/main/RestoreRecords.h"
#include "explorer/nodes/ImageNodes.h"
#include "platform/Cp1252.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Copies files and folder trees out of an image, read through IMGACCESS, to a destination reached
// through the fsx calls. Single files and folders both end in RestoreFile; a folder restores its
// own files first and then recurses into its subfolders' tree nodes. The RestoreRun passed down
// carries the callbacks, the remembered overwrite answers and the first failure. A failure is
// noted and the siblings still run, whereas kRestoreCancelled unwinds through all levels. A file
// that replaces another is written beside it and swapped in once complete.
constexpr std::uint32_t kReadOnly = 0x01;
constexpr std::uint32_t kDirectory = 0x10;
constexpr std::uint32_t kNormal = 0x80;
constexpr std::uint32_t kBlock = 4096;
// Bounds of a walk over an image: a damaged folder may claim endless entries or depth.
constexpr int kMaxEntries = 1000000;
constexpr int kMaxDepth = 256;

// Stripping first avoids a doubled separator: "C:\" and "a.txt" give "C:\a.txt".
std::string Join(const std::string& folder, const std::string& name) {
    return StripTrailingBackslash(folder) + "\\" + name;
}

// Expects a format with one %s. The buffer holds the format, the path and the terminator, which is
// enough because the %s itself disappears. The path is converted because the formats are UTF-8.
std::string Text(const char* format, const std::string& path) {
    const std::string shown = platform::Cp1252ToUtf8(path);
    std::vector<char> out(std::char_traits<char>::length(format) + shown.size() + 1);
    std::snprintf(out.data(), out.size(), format, shown.c_str());
    return out.data();
}

// A name beside the target that no file has yet.
std::string FreeName(const std::string& folder, const char* tag) {
    // Tries "~jtnew0.tmp", "~jtnew1.tmp" and so on for the tag "new". After 1000 taken names it
    // gives up with an empty string, which callers treat as a failure.
    for (int i = 0; i < 1000; ++i) {
        std::string candidate = Join(folder, "~jt" + std::string(tag) + std::to_string(i) + ".tmp");
        if (!fsxExists(candidate.c_str()))
            return candidate;
    }
    return "";
}

// Releases the handles on every way out of RestoreFile. Code that releases one earlier must set it
// to null, or it would be released twice.
struct HandleRef {
    IMGACCESS_FILEHANDLE* source = nullptr;
    FILEHANDLE* target = nullptr;
    ~HandleRef() {
        if (target != nullptr)
            target->Release();
        if (source != nullptr)
            source->Release();
    }
};

// The overwrite decision for an existing target: true to go on, or the result to end with.
bool MayOverwrite(const std::string& target, RestoreRun& run, std::uint32_t* result) {
    std::uint32_t attributes = 0;
    fsxGetAttributes(target.c_str(), &attributes);
    const bool readOnly = (attributes & kReadOnly) != 0;
    // Read-only files and others have separate memories: 1 and 2 are yes and no to all for
    // read-only ones, 3 and 4 for the rest. A yes to all for ordinary files therefore still asks
    // before the first read-only one.
    int& remembered = readOnly ? run.readOnlyAnswer : run.otherAnswer;
    *result = kRestoreOk;
    if (remembered == 1 || remembered == 3)
        return true;
    // The result stays kRestoreOk, so a file skipped by choice does not count as a failure.
    if (remembered == 2 || remembered == 4)
        return false;
    const std::string text =
        Text(readOnly ? "%s es un archivo de sólo lectura.\n¿Desea sobreescribir el archivo?"
                      : "%s ya existe.\n¿Desea sobreescribir el archivo?",
             target);
    // Without a callback to ask, the run is cancelled rather than a file overwritten unasked.
    const OverwriteReply reply = run.ask ? run.ask(text, run.several) : OverwriteReply::Cancel;
    switch (reply) {
    case OverwriteReply::Yes:
        return true;
    case OverwriteReply::YesToAll:
        remembered = readOnly ? 1 : 3;
        return true;
    case OverwriteReply::No:
        return false;
    case OverwriteReply::NoToAll:
        remembered = readOnly ? 2 : 4;
        return false;
    case OverwriteReply::Cancel:
        break;
    }
    *result = kRestoreCancelled;
    return false;
}

// Copies a complete file of the destination over another.
bool CopyOver(const std::string& from, const std::string& to) {
    // Opened before anything at the destination is deleted, so a source that cannot be read leaves
    // the file there untouched.
    FILEHANDLE* in = fsxOpenReadOnly(from.c_str());
    if (in == nullptr)
        return false;
    bool ok = !fsxExists(to.c_str()) || fsxDelete(to.c_str());
    FILEHANDLE* out = ok ? fsxCreateNew(to.c_str()) : nullptr;
    ok = out != nullptr;
    std::vector<char> block(kBlock);
    for (std::uint64_t left = in->GetSize(); ok && left > 0;) {
        const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBlock, left));
        std::uint32_t got = 0, written = 0;
        // A short read or write counts as a failure, since the copy must be complete.
        ok = in->Read(block.data(), want, &got) && got == want &&
             out->Write(block.data(), got, &written) && written == got;
        left -= want;
    }
    if (ok)
        out->SetTime(in->GetTime());
    if (out != nullptr)
        out->Release();
    in->Release();
    // A failed copy also removes what stands at the destination. A caller that needs the old
    // contents must hold them elsewhere first, as ReplaceByCopies does.
    if (!ok)
        fsxDelete(to.c_str());
    return ok;
}

// On a drive without renames the old file cannot be kept aside by name: a copy of it is made
// first, so that a complete old or new file stands at every step, and it is put back when the
// new one cannot be copied over.
bool ReplaceByCopies(const std::string& temporary, const std::string& target,
                     const std::string& aside, std::uint32_t attributes) {
    // The target has not been touched yet except for its attributes, which Replace set to normal,
    // so putting those back is enough.
    if (!CopyOver(target, aside)) {
        fsxSetAttributes(target.c_str(), attributes);
        return false;
    }
    // From here the old contents exist in full under the aside name, so CopyOver may delete the
    // target.
    if (CopyOver(temporary, target)) {
        fsxDelete(aside.c_str());
        fsxDelete(temporary.c_str());
        return true;
    }
    // The copy of the old file stays under its own name if even this fails.
    if (CopyOver(aside, target)) {
        fsxDelete(aside.c_str());
        fsxSetAttributes(target.c_str(), attributes);
    }
    return false;
}

// Puts the complete temporary file in the target's place; the old file is kept aside until the
// new one stands, and put back when that fails.
bool Replace(const std::string& temporary, const std::string& target) {
    // The target may have gone since RestoreFile looked; then a plain rename is enough.
    if (!fsxExists(target.c_str()))
        return fsxRename(temporary.c_str(), target.c_str());
    const std::string folder = target.substr(0, target.find_last_of('\\'));
    const std::string aside = FreeName(folder, "old");
    if (aside.empty())
        return false;
    std::uint32_t attributes = 0;
    fsxGetAttributes(target.c_str(), &attributes);
    // Clears the read-only attribute, which would make Windows refuse to delete the old file once
    // it is set aside. The saved attributes are for the ways that put the old file back.
    fsxSetAttributes(target.c_str(), kNormal);
    if (!fsxRename(target.c_str(), aside.c_str()))
        return ReplaceByCopies(temporary, target, aside, attributes);
    // The old file already has the aside name here, so the target name is free; if the new file
    // cannot take it, the old one is renamed back.
    if (!fsxRename(temporary.c_str(), target.c_str())) {
        fsxRename(aside.c_str(), target.c_str());
        fsxSetAttributes(target.c_str(), attributes);
        return false;
    }
    fsxDelete(aside.c_str());
    return true;
}

std::uint32_t RestoreFolderAt(KovaPrtFldr* folder, const std::string& destination, RestoreRun& run,
                              int depth, double share);

// Restores only the files directly in the folder. A failing file does not end the loop; the value
// returned is the last failure, while run keeps the first. Failed files advance the bar as well.
std::uint32_t RestoreFolderFiles(IMGACCESS* access, const std::string& sourcePath,
                                 const std::string& destination, RestoreRun& run, KovaTreeNode node,
                                 double unit) {
    char name[512];
    std::uint32_t attributes = 0;
    std::uint64_t modified = 0, size = 0, second = 0, third = 0;
    IMGACCESS_ITERATOR* it = access->FindFirst((sourcePath + "\\").c_str(), name, sizeof name,
                                               &attributes, &modified, &size, &second, &third);
    if (it == nullptr) {
        // An empty folder restores as one; one that cannot be read fails with its cause.
        const std::uint32_t error = access->FindError();
        if (error != 0)
            run.Note(error, destination);
        return error;
    }
    std::uint32_t result = kRestoreOk;
    int entries = 0;
    do {
        // Guarantees an end to the string even if the name fills the whole buffer.
        name[sizeof name - 1] = '\0';
        // In a do-while, continue jumps to the condition, so the iterator still moves on and the
        // entry is still counted. Subfolders are left to RestoreFolderAt.
        if ((attributes & kDirectory) != 0)
            continue;
        std::uint32_t r = RestoreFile(access, sourcePath + "\\", name, destination, attributes,
                                      static_cast<std::uint32_t>(modified),
                                      static_cast<std::uint32_t>(modified >> 32), run);
        if (r == kRestoreCancelled || run.Cancelled()) {
            // Leaves by break instead of return so that the iterator is released below.
            result = kRestoreCancelled;
            break;
        }
        if (run.showFile)
            run.showFile(sourcePath, name);
        if (r != kRestoreOk)
            result = r;
        else
            RecordRestoredFile(node, name);
        if (run.progress && unit > 0)
            run.progress(unit);
    } while (++entries < kMaxEntries &&
             it->Next(name, sizeof name, &attributes, &modified, &size, &second, &third));
    it->Release();
    return result;
}

// Creates the folder, restores its files, then calls itself for each subfolder with the new folder
// as destination. The result is the files' failure if there was one, otherwise the first from a
// subfolder.
std::uint32_t RestoreFolderAt(KovaPrtFldr* folder, const std::string& destination, RestoreRun& run,
                              int depth, double share) {
    if (folder->accessInfo == nullptr || folder->accessInfo->Access() == nullptr)
        return kRestoreRead;
    const std::string target = Join(destination, folder->name);
    // The name comes from the image and is checked before anything is created, because a name such
    // as ".." would lead out of the destination.
    if (!IsSafeImageName(folder->name) || depth > kMaxDepth) {
        run.Note(kRestoreFolderCreate, target);
        return kRestoreFolderCreate;
    }
    // The subfolders are taken from the tree nodes further down, so the folder has to be listed
    // first.
    if (!folder->listed)
        folder->Expand(false);
    const KovaTreeNode node = FindRestoreTargetNode(destination, folder->name);
    bool exists = false;
    std::uint32_t attributes = 0;
    // A file of the same name leaves exists false, so creating the directory is tried and its
    // failure reported.
    if (fsxGetAttributes(target.c_str(), &attributes))
        exists = (attributes & kDirectory) != 0;
    if (!exists && !fsxMakeDirectory(target.c_str())) {
        if (run.error)
            run.error(Text("No se pudo crear el directorio %s.", target));
        run.Note(kRestoreFolderCreate, target);
        ForgetRestoredFolder(node);
        return kRestoreFolderCreate;
    }
    // Each entry (file or subfolder) takes an equal part of the folder's share.
    const double unit = share / std::max(1, CountFolderEntries(folder));
    std::uint32_t r = RestoreFolderFiles(folder->accessInfo->Access(), folder->accessInfo->Path(),
                                         target, run, node, unit);
    if (r == kRestoreCancelled)
        return r;
    for (KovaTreeNode child : folder->treeView->Children(folder->treeNode)) {
        if (run.Cancelled())
            return kRestoreCancelled;
        auto* sub = dynamic_cast<KovaPrtFldr*>(folder->treeView->Data(child));
        if (sub == nullptr)
            continue;
        // The subfolder's whole share is one unit of its parent. A share of 50 over 4 entries
        // gives 12.5 each, and a subfolder with 5 entries splits its 12.5 into steps of 2.5.
        std::uint32_t s = RestoreFolderAt(sub, target, run, depth + 1, unit);
        if (s == kRestoreCancelled)
            return s;
        if (r == kRestoreOk)
            r = s;
    }
    return r;
}

} // namespace

// Keeps the first failure with its path and ignores later ones. A cancel is not a failure and is
// never stored.
void RestoreRun::Note(std::uint32_t code, const std::string& path) {
    if (firstFailure == 0 && code != kRestoreOk && code != kRestoreCancelled) {
        firstFailure = code;
        firstFailurePath = path;
    }
}

bool IsSafeImageName(const std::string& name) {
    // Windows drops trailing dots and blanks of a name, so one made only of them (".", "..",
    // "..........") names the folder it is joined to, or its parent.
    if (name.find_first_not_of(". ") == std::string::npos)
        return false;
    // Separators and colons would turn a name into a path or a stream. The cast matters where char
    // is signed: an accented Windows-1252 letter would be negative and pass for a control
    // character.
    return std::none_of(name.begin(), name.end(), [](char c) {
        return c == '\\' || c == '/' || c == ':' || static_cast<unsigned char>(c) < 0x20;
    });
}

// Removes one backslash at most, so "C:\" becomes "C:".
std::string StripTrailingBackslash(const std::string& text) {
    if (!text.empty() && text.back() == '\\')
        return text.substr(0, text.size() - 1);
    return text;
}

// Checks the name, opens the source, settles the overwrite question, copies block by block, and
// only then swaps the file in and sets its attributes. sourceFolder must end in a backslash,
// because the name is appended as it is.
std::uint32_t RestoreFile(IMGACCESS* access, const std::string& sourceFolder,
                          const std::string& name, const std::string& destinationFolder,
                          std::uint32_t attributes, std::uint32_t timeLow, std::uint32_t timeHigh,
                          RestoreRun& run) {
    const std::string target = Join(destinationFolder, name);
    if (!IsSafeImageName(name)) {
        if (run.error)
            run.error(Text("No se pudo crear el archivo %s.", target));
        run.Note(kRestoreWrite, target);
        return kRestoreWrite;
    }
    HandleRef h;
    h.source = access == nullptr ? nullptr : access->OpenFile((sourceFolder + name).c_str());
    if (h.source == nullptr) {
        run.Note(kRestoreSourceOpen, target);
        return kRestoreSourceOpen;
    }
    std::uint64_t remaining = h.source->GetSize();
    // Remembered because it decides both where the data is written and whether Replace is needed
    // at the end.
    const bool existed = fsxExists(target.c_str());
    if (existed) {
        std::uint32_t result = kRestoreOk;
        if (!MayOverwrite(target, run, &result))
            return result;
    }
    // A new file is written in place; one that exists stays until its successor is complete.
    const std::string temporary = existed ? FreeName(destinationFolder, "new") : target;
    // When no free temporary name was found, the target handle stays null and the case is reported
    // like a failed creation.
    if (!temporary.empty())
        h.target = fsxCreateNew(temporary.c_str());
    if (h.target == nullptr) {
        if (run.error)
            run.error(Text("No se pudo crear el archivo %s.", target));
        run.Note(kRestoreWrite, target);
        return kRestoreWrite;
    }
    std::vector<char> block(kBlock);
    std::uint32_t result = kRestoreOk;
    while (result == kRestoreOk && remaining > 0) {
        // The last block is shorter: 10000 bytes are copied as 4096, 4096 and 1808.
        const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBlock, remaining));
        std::uint32_t got = 0, written = 0;
        if (!h.source->Read(block.data(), want, &got) || got != want)
            // The image layer's cause when it has one (722: a sparse NTFS file), never a
            // damaged image for a sound one.
            result = h.source->ReadError() != 0 && h.source->ReadError() != kRestoreRead
                         ? h.source->ReadError()
                         : kRestoreRead;
        else if (!h.target->Write(block.data(), got, &written) || written != got)
            result = kRestoreWrite;
        else
            remaining -= got;
        // Asked after each block, the last one included, so a cancel at that point still discards
        // the file.
        if (result == kRestoreOk && run.Cancelled())
            result = kRestoreCancelled;
    }
    // Set after the last write, which would otherwise change the time again, and while the handle
    // is still open.
    if (result == kRestoreOk)
        h.target->SetTime(FILETIME{timeLow, timeHigh});
    // Closed before the file is renamed or deleted, and set to null so that HandleRef does not
    // release it again.
    h.target->Release();
    h.target = nullptr;
    if (result == kRestoreOk && existed && !Replace(temporary, target))
        result = kRestoreWrite;
    // A cancel comes through here too. For a new file the temporary is the target itself; for an
    // existing one it is the file beside it.
    if (result != kRestoreOk) {
        // Through the extender chain, so a partial file on a hidden partition goes too.
        fsxDelete(temporary.c_str());
        run.Note(result, target);
        return result;
    }
    // The mask keeps the read-only bit and drops the directory and normal bits: 0x31 becomes 0x21.
    // It comes last because a read-only temporary could not be deleted after ReplaceByCopies.
    fsxSetAttributes(target.c_str(), attributes & 0x27);
    return kRestoreOk;
}

std::uint32_t RestoreFolder(KovaPrtFldr* folder, const std::string& destination, RestoreRun& run,
                            double share) {
    return RestoreFolderAt(folder, destination, run, 0, share);
}

// The row has no access to the image of its own and reads through its parent folder's. Attributes
// and time come from the row, so the folder is not listed again.
std::uint32_t RestorePartitionFile(KovaPrtFile* row, const std::string& destination,
                                   RestoreRun& run) {
    auto* parent = dynamic_cast<KovaImageFolderBase*>(row->Parent());
    if (parent == nullptr || parent->accessInfo == nullptr)
        return kRestoreOk;
    if (parent->accessInfo->Access() == nullptr)
        return kRestoreRead;
    const std::string folder = parent->accessInfo->Path() + "\\";
    if (run.showFile)
        run.showFile(folder, row->name);
    const std::uint32_t r =
        RestoreFile(parent->accessInfo->Access(), folder, row->name, destination, row->attributes,
                    static_cast<std::uint32_t>(row->modified),
                    static_cast<std::uint32_t>(row->modified >> 32), run);
    // Only a result of kRestoreOk is recorded in the destination's node.
    if (r == kRestoreOk)
        RecordRestoredFile(FindRestoreFolderNode(destination), row->name);
    return r;
}

bool CreateDirectoryPath(const std::string& path) {
    const std::string whole = StripTrailingBackslash(path);
    // With a "\\.\" prefix the search starts behind its four characters, so that the prefix is not
    // taken for folders to create.
    std::size_t from = whole.rfind("\\\\.\\", 0) == 0 ? whole.find('\\', 4) : whole.find('\\');
    while (from != std::string::npos) {
        const std::string prefix = whole.substr(0, from);
        // Prefixes of up to two characters, such as "C:", are skipped because a drive cannot be
        // created. For "C:\a\b" the loop makes "C:\a" and the code after it makes the whole path.
        if (prefix.size() > 2 && !fsxExists(prefix.c_str()) && !fsxMakeDirectory(prefix.c_str()))
            return false;
        from = whole.find('\\', from + 1);
    }
    if (!fsxExists(whole.c_str()) && !fsxMakeDirectory(whole.c_str()))
        return false;
    // Something that exists under this name may be a file, so success needs the directory bit.
    std::uint32_t attributes = 0;
    return fsxGetAttributes(whole.c_str(), &attributes) && (attributes & kDirectory) != 0;
}

// Cuts the path down to the folders between the partition and the last name: caption "C:" with
// "X\C:\Docs\a.txt" gives "Docs". A path without the caption is returned whole.
std::string RelativeFolderInPartition(const std::string& caption, const std::string& path) {
    const std::size_t at = path.find(caption);
    if (at == std::string::npos)
        return path;
    std::string text = path.substr(at);
    const std::size_t first = text.find('\\');
    if (first == std::string::npos)
        return text;
    text = text.substr(first + 1);
    const std::size_t last = text.rfind('\\');
    // An item directly in the partition, such as "C:\a.txt", has no folder between and gives an
    // empty string.
    return last == std::string::npos ? "" : text.substr(0, last);
}
