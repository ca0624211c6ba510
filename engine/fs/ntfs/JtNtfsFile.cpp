/*
 * Carries out file and folder operations on an NTFS volume by passing them to a shared
 * NTFS_FILESYSTEM. InitFileSystem and UnInitFileSystem count bindings: the first locks the
 * partition and opens the file system, the last undoes both. Open keeps a binding until Close and
 * a search keeps one until FSFindClose, while operations that need no open file bind just for the
 * call. LookUp turns the path into a record number and keeps it in frs_ for later calls. Read,
 * Write and Seek keep position_ in step with the open file's own position, which the file system
 * uses for the transfer.
 */
#include "engine/fs/ntfs/JtNtfsFile.h"

#include "engine/disk/DiskLayer.h"
#include "engine/files/FileClassSeams.h"
#include "engine/fs/DirList.h"
#include "engine/fs/FileSystem.h"
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/fs/ntfs/NtfsFormat.h"
#include "engine/fs/ntfs/NtfsFrs.h"
#include "engine/fs/ntfs/NtfsOpenFile.h"
#include "engine/partitions/FsMoreServices.h"
#include "engine/support/DbgPrint.h"

#include <memory>
#include <new>

namespace {

// Given when a folder is opened by path as a file, and by IsDirectory when the path does not
// exist.
constexpr std::uint32_t kInvalidPath = 505;
// What GetAttributes reports for the partition root, which is answered without looking up a
// record.
constexpr std::uint32_t kRootAttributes = JTF_ATTR_DIRECTORY | JTF_ATTR_SYSTEM;
// Cuts the open mode out of flags_; options such as JTF_NTFS_TRIM are tested separately.
constexpr std::uint32_t kOpenModes = 0x7F;
constexpr std::uint32_t kListShortNames = 2;
constexpr std::uint32_t kListBothNames = 0xFFFFFFFFu;
// Room for a name in 8.3 form: 8 + 1 + 3 characters and the terminating zero.
constexpr std::uint32_t kShortNameBuffer = 13;

using BindingForCall = PartitionFileBinding<JTNTFS_FILE>;

} // namespace

std::uint32_t NewJtNtfsFile(FILE_BASE** out) {
    if (out == nullptr)
        return JTF_BAD_ARGUMENT;
    *out = new (std::nothrow) JTNTFS_FILE;
    return *out != nullptr ? JTF_OK : JTF_NO_MEMORY;
}

JTNTFS_FILE::JTNTFS_FILE() = default;

// Undoes whatever is still held, in order: the search with its own binding, the open file, then
// the remaining bindings down to the last, which closes the file system and gives back the lock.
JTNTFS_FILE::~JTNTFS_FILE() {
    FSFindClose();
    if (file_ != nullptr && fs_ != nullptr)
        fs_->CloseFile(file_);
    file_ = nullptr;
    while (bindCount_ > 1)
        UnInitFileSystem();
    // With no binding left this only answers JTF_BAD_ARGUMENT, which is ignored here.
    UnInitFileSystem();
}

std::uint32_t JTNTFS_FILE::Init(const char* path, std::uint32_t flags, PARTITION_INFO* pi,
                                const char* stream) {
    // Named streams are refused before anything in the object is set.
    if (stream != nullptr)
        return JTF_NOT_SUPPORTED;
    kind_ = JTF_KIND_NTFS;
    return FILE_BASE::Init(path, flags, pi, stream);
}

// Returns a string by value, so a pointer from VolumePath().c_str() is valid only until the end of
// the call it is passed to. Keep a copy, as RemoveDir does, to use it longer.
std::string JTNTFS_FILE::VolumePath() const {
    return PathInsidePartition(resolvedPath_.c_str());
}

std::uint32_t JTNTFS_FILE::InitFileSystem() {
    if (bindCount_ != 0) {
        // Refuses a further binding at 255 so that the count cannot go past it.
        if (bindCount_ == 0xFF)
            return JTF_BAD_ARGUMENT;
        ++bindCount_;
        return JTF_OK;
    }
    // Counted before the work is done, so that a failure further down can go through
    // UnInitFileSystem, which tears down only when the count is 1.
    bindCount_ = 1;
    std::uint32_t ret = lock_.Take(pi_);
    std::uint32_t created = FS_REUSED;
    if (ret == JTF_OK) {
        FILESYSTEM* fs = nullptr;
        ret = OpenFileSystem(pi_, &fs, FS_OPEN_SHARED, 0, &created);
        if (ret == JTF_OK) {
            // The partition may hold another kind of file system. It is closed right here because
            // fs_ is null then, and UnInitFileSystem would have nothing to close.
            fs_ = dynamic_cast<NTFS_FILESYSTEM*>(fs);
            if (fs_ == nullptr) {
                CloseFileSystem(fs);
                ret = JTF_NO_FILE_IO;
            }
        }
    }
    // A volume that its maker never read is read here too, or every operation would fail.
    if (ret == JTF_OK && (created == FS_CREATED || !fs_->IsOpen()))
        ret = fs_->Init();
    // The result of the teardown is dropped so that the caller sees the error that caused it.
    if (ret != JTF_OK)
        UnInitFileSystem();
    return ret;
}

std::uint32_t JTNTFS_FILE::UnInitFileSystem() {
    // While others still hold bindings, only the count goes down; file, file system and lock stay.
    if (bindCount_ >= 2) {
        --bindCount_;
        return JTF_OK;
    }
    if (bindCount_ != 1)
        return JTF_BAD_ARGUMENT;
    bindCount_ = 0;
    // The file has to be closed while fs_ is still there, since fs_ does the closing.
    if (file_ != nullptr && fs_ != nullptr)
        fs_->CloseFile(file_);
    file_ = nullptr;
    if (fs_ != nullptr) {
        FILESYSTEM* fs = fs_;
        // Cleared before the close, so the member does not point at a file system that has been
        // given up.
        fs_ = nullptr;
        CloseFileSystem(fs);
    }
    // The lock goes last, after the volume is closed, and its result becomes the result of the
    // teardown.
    return lock_.Give();
}

std::uint32_t JTNTFS_FILE::LookUp() {
    if (fs_ == nullptr)
        return JTF_BAD_ARGUMENT;
    // A record found or created earlier is reused, so the path is searched only once.
    if (frs_ != kNoRecord)
        return JTF_OK;
    std::uint32_t frs = kNoRecord;
    std::uint32_t parent = kNoRecord;
    const std::uint32_t ret = fs_->FindFile(VolumePath().c_str(), &frs, &parent, kNtfsRootFrs);
    if (ret != JTF_OK)
        return ret;
    // Stored only on success; after a failure the next call searches again.
    frs_ = frs;
    parent_ = parent;
    return JTF_OK;
}

// Opens the file with fs_ already bound. Without a known record the path is opened directly;
// otherwise the record number is used. Open passes byPath as false after CreateMissing, and the
// folder test is then left out. On failure file_ is null again, and the caller gives back the
// binding.
std::uint32_t JTNTFS_FILE::OpenRecord(std::uint32_t state, bool atEnd, bool byPath) {
    std::uint32_t ret = JTF_OK;
    if (frs_ == kNoRecord) {
        ret = fs_->OpenFile(VolumePath().c_str(), &file_);
    } else {
        // A record already looked up answers as the path would: a folder is no file to open.
        std::uint32_t directory = 0;
        if (byPath && (ret = fs_->IsDirectory(frs_, &directory)) == JTF_OK && directory != 0)
            ret = kInvalidPath;
        if (ret == JTF_OK)
            ret = fs_->OpenFile2(frs_, &file_);
    }
    if (ret != JTF_OK) {
        file_ = nullptr;
        return ret;
    }
    // Remembers the record of a file opened by path, so later attribute and time calls need no
    // search.
    if (frs_ == kNoRecord)
        frs_ = file_->frs->GetNumber();
    position_ = 0;
    // The file system's own position must move along with position_, because writes pass no
    // offset. If the seek fails, the file is closed again and the open fails as a whole.
    if (atEnd) {
        const std::uint32_t size = fs_->GetFileSize(file_);
        ret = fs_->SeekFile(file_, size);
        if (ret != JTF_OK) {
            fs_->CloseFile(file_);
            file_ = nullptr;
            return ret;
        }
        position_ = size;
    }
    if (state == JTF_STATE_READ)
        file_->flags |= NTFS_OPEN_FILE::kReadOnly;
    state_ = state;
    return JTF_OK;
}

// Makes sure that the file exists and that frs_ names it, without opening it. An existing file is
// an error only if the caller asks for that.
std::uint32_t JTNTFS_FILE::CreateMissing(std::uint32_t mode, bool existingIsError) {
    std::uint32_t ret = LookUp();
    if (ret == JTF_OK) {
        if (existingIsError) {
            DbgPrint("JTNTFS_FILE::Open: ERROR! FindFile found existing file. Flag == 0x%X, jtRet "
                     "== %d\n",
                     mode, static_cast<int>(JTF_FILE_EXISTS));
            return JTF_FILE_EXISTS;
        }
        return JTF_OK;
    }
    // Only a missing file leads to creation. Any other error, such as a path that cannot be
    // followed, goes back to the caller.
    if (ret != JTF_FILE_NOT_FOUND) {
        DbgPrint("JTNTFS_FILE::Open: ERROR! FindFile failed. Flag == 0x%X, jtRet == %d\n", mode,
                 static_cast<int>(ret));
        return ret;
    }
    std::uint32_t frs = kNoRecord;
    std::uint32_t parent = kNoRecord;
    ret = fs_->CreateFile(VolumePath().c_str(), 0, &frs, &parent, false);
    if (ret != JTF_OK)
        return ret;
    // Kept so that OpenRecord opens the new file by its number and does not search the path again.
    frs_ = frs;
    parent_ = parent;
    return JTF_OK;
}

std::uint32_t JTNTFS_FILE::Open() {
    // Text mode is refused, and so is a second Open while a file is open, which would lose the
    // first handle.
    if ((flags_ & JTF_TEXT) || file_ != nullptr)
        return JTF_BAD_ARGUMENT;
    // This binding outlives the call: Close gives it back, or the end of this method if the open
    // fails.
    if (std::uint32_t ret = InitFileSystem(); ret != JTF_OK)
        return ret;
    const std::uint32_t mode = flags_ & kOpenModes;
    std::uint32_t ret = JTF_OK;
    switch (mode) {
    case JTF_READ:
        ret = OpenRecord(JTF_STATE_READ, false, true);
        break;
    case JTF_READ_WRITE:
        ret = OpenRecord(JTF_STATE_WRITE, false, true);
        break;
    case JTF_APPEND:
        ret = OpenRecord(JTF_STATE_WRITE, true, true);
        break;
    // Positions at the end like JTF_APPEND, but creates the file first if it is missing.
    case JTF_OPEN_OR_CREATE:
        ret = CreateMissing(mode, false);
        if (ret == JTF_OK)
            ret = OpenRecord(JTF_STATE_WRITE, true, false);
        break;
    // The two modes differ only for an existing file: JTF_CREATE_NEW fails with JTF_FILE_EXISTS,
    // while JTF_CREATE_ANEW opens it at position 0.
    case JTF_CREATE_NEW:
    case JTF_CREATE_ANEW:
        ret = CreateMissing(mode, mode == JTF_CREATE_NEW);
        if (ret == JTF_OK)
            ret = OpenRecord(JTF_STATE_WRITE, false, false);
        break;
    default:
        DbgPrint("Unsupported open mode: 0x%lX\n", static_cast<unsigned long>(mode));
        ret = JTF_BAD_ARGUMENT;
        break;
    }
    // file_ is valid here, because ret is JTF_OK only after OpenRecord has succeeded.
    if (ret == JTF_OK && (flags_ & JTF_NTFS_TRIM))
        file_->flags |= NTFS_OPEN_FILE::kTrim;
    if (ret != JTF_OK)
        UnInitFileSystem();
    return ret;
}

std::uint32_t JTNTFS_FILE::Close(std::uint32_t /*closeFlags*/, std::uint8_t** /*outBuffer*/) {
    std::uint32_t closeRet = JTF_OK;
    if (file_ != nullptr) {
        if (fs_ == nullptr || fs_->CloseFile(file_) != JTF_OK)
            closeRet = JTF_CANNOT_CLOSE;
        file_ = nullptr;
    }
    state_ = 0;
    // The binding is given back even if closing the file failed; the close error then takes
    // precedence. A running search keeps the file system open through its own binding.
    const std::uint32_t unbind = UnInitFileSystem();
    return closeRet != JTF_OK ? closeRet : unbind;
}

std::uint32_t JTNTFS_FILE::Delete() {
    BindingForCall binding(*this);
    if (std::uint32_t ret = binding.Bind(); ret != JTF_OK)
        return ret;
    std::uint32_t attributes = 0;
    std::uint32_t ret = GetAttributes(&attributes);
    // Folders belong to RemoveDir. The partition root is turned away here too, as GetAttributes
    // reports it as a directory.
    if (ret == JTF_OK && (attributes & JTF_ATTR_DIRECTORY))
        ret = JTF_NOT_FILE;
    if (ret == JTF_OK) {
        ret = fs_->DeleteFile(VolumePath().c_str());
        if (ret != JTF_OK)
            DbgPrint("JTNTFS_FILE::Delete: ERROR! DeleteFile failed. jtRet == %d\n",
                     static_cast<int>(ret));
    }
    const std::uint32_t unbind = binding.Release();
    return ret != JTF_OK ? ret : unbind;
}

// Reads from position_ and moves it on. A read cut by the end of the file still delivers its bytes
// but answers JTF_SHORT_READ, so callers must look at *done as well as the result.
std::uint32_t JTNTFS_FILE::Read(void* buffer, std::uint32_t count, std::uint32_t* done) {
    if (fs_ == nullptr || file_ == nullptr || buffer == nullptr || done == nullptr)
        return JTF_BAD_ARGUMENT;
    *done = 0;
    if (position_ > 0xFFFFFFFFu)
        return JTF_BAD_SEEK;
    const std::uint64_t size = fs_->GetFileSize(file_);
    std::uint32_t sizeRet = JTF_OK;
    std::uint32_t length = count;
    // With a size of 1000, a position of 900 and a count of 200, length becomes 100. At or beyond
    // the end it becomes 0 and nothing is read.
    if (position_ + count > size) {
        length = position_ < size ? static_cast<std::uint32_t>(size - position_) : 0;
        sizeRet = JTF_SHORT_READ;
    }
    std::uint32_t readRet = JTF_OK;
    if (length != 0) {
        std::uint32_t got = 0;
        // Length is already cut to the file size, so fewer bytes than that count as a failed read,
        // not as the end of the file.
        if (fs_->ReadFile(file_, buffer, length, &got) != JTF_OK || got != length)
            readRet = JTF_CANNOT_READ;
    }
    // A real read error outranks the short-read notice.
    const std::uint32_t ret = readRet != JTF_OK ? readRet : sizeRet;
    if (readRet == JTF_OK) {
        *done = length;
        position_ += length;
    } else {
        // The open file's own position stays where this object says it is.
        fs_->SeekFile(file_, static_cast<std::uint32_t>(position_));
    }
    if (ret != JTF_OK) {
        DbgPrint("JTNTFS_FILE::Read - Error %lu,%lu reading from file %s.\n",
                 static_cast<unsigned long>(sizeRet), static_cast<unsigned long>(readRet),
                 resolvedPath_.c_str());
        DbgPrint("   ulReadSize:  %lu\n   (ULONG)TempReadSize:  %lu\n",
                 static_cast<unsigned long>(count), static_cast<unsigned long>(length));
    }
    return ret;
}

std::uint32_t JTNTFS_FILE::Write(const void* buffer, std::uint32_t count, std::uint32_t* done) {
    if (fs_ == nullptr || file_ == nullptr || buffer == nullptr || done == nullptr ||
        !(state_ & JTF_STATE_WRITE))
        return JTF_BAD_ARGUMENT;
    *done = 0;
    // Writing nothing succeeds without touching the file or marking it changed.
    if (count == 0)
        return JTF_OK;
    // The volume's files end below 4 GiB: nothing is written past that.
    if (position_ + count > 0xFFFFFFFFull)
        return JTF_CANNOT_WRITE;
    if (fs_->WriteFile(file_, buffer, count) != JTF_OK) {
        // A failed write may have moved the open file's position, so it is set back to position_.
        // *done stays 0.
        fs_->SeekFile(file_, static_cast<std::uint32_t>(position_));
        return JTF_CANNOT_WRITE;
    }
    *done = count;
    position_ += count;
    state_ |= JTF_STATE_CHANGED;
    return JTF_OK;
}

std::uint32_t JTNTFS_FILE::Seek(std::uint32_t low, std::uint32_t high, std::uint32_t origin) {
    if (fs_ == nullptr || file_ == nullptr)
        return JTF_BAD_ARGUMENT;
    std::uint64_t base = 0;
    switch (origin) {
    case JTF_SEEK_BEGIN:
        break;
    case JTF_SEEK_CURRENT:
        base = position_;
        break;
    case JTF_SEEK_END:
        base = fs_->GetFileSize(file_);
        break;
    default:
        return JTF_BAD_ARGUMENT;
    }
    // The high half must be 0: positions are limited to 32 bits.
    if (high != 0)
        return JTF_BAD_SEEK;
    // low is unsigned, so a seek from the current position or the end only goes forward. A
    // negative distance passed as 0xFFFFFFFF from position 100 exceeds the limit and is refused.
    const std::uint64_t target = base + low;
    if (target > 0xFFFFFFFFu)
        return JTF_BAD_SEEK;
    if (std::uint32_t ret = fs_->SeekFile(file_, static_cast<std::uint32_t>(target)); ret != 0)
        return ret;
    // Moved only after the file system has accepted the seek, so both positions still agree when
    // it fails.
    position_ = target;
    return JTF_OK;
}

std::uint32_t JTNTFS_FILE::Tell(std::uint64_t* position) {
    if (fs_ == nullptr || file_ == nullptr || position == nullptr)
        return JTF_BAD_ARGUMENT;
    *position = position_ & 0xFFFFFFFFu;
    return JTF_OK;
}

std::uint32_t JTNTFS_FILE::Size(std::uint64_t* size) {
    if (fs_ == nullptr || file_ == nullptr || size == nullptr)
        return JTF_BAD_ARGUMENT;
    *size = fs_->GetFileSize(file_);
    return JTF_OK;
}

std::uint32_t JTNTFS_FILE::SetSize(std::uint32_t low, std::uint32_t high) {
    if (fs_ == nullptr || file_ == nullptr)
        return JTF_BAD_ARGUMENT;
    // A size that needs the high half is refused, not cut to its low half.
    if (high != 0)
        return JTF_SIZE_ABOVE_32_BITS;
    return fs_->SetFileSize(file_, low);
}

// Needs no open file, since it binds for the call. RemoveDir and Delete call it while holding a
// binding of their own, which only raises the count.
std::uint32_t JTNTFS_FILE::GetAttributes(std::uint32_t* attributes) {
    if (attributes == nullptr)
        return JTF_BAD_ARGUMENT;
    BindingForCall binding(*this);
    if (std::uint32_t ret = binding.Bind(); ret != JTF_OK)
        return ret;
    // The root is recognised by its path and gets fixed attributes, so no record is read for it.
    if (IsPartitionRootPath(PathAfterDrive(resolvedPath_.c_str()))) {
        *attributes = kRootAttributes;
        return binding.Release();
    }
    std::uint32_t ntfs = 0;
    std::uint32_t ret = LookUp();
    if (ret == JTF_OK)
        ret = fs_->GetAttributes(frs_, &ntfs);
    if (ret != JTF_OK)
        return ret;
    *attributes = NtfsAttrToJtAttr(ntfs);
    return binding.Release();
}

// Frame for calls that work on the file's record: it binds, looks the record up and runs
// operation, which can therefore rely on fs_ and on a valid frs_. An error from the lookup or the
// operation is returned ahead of the result of the release.
template <class Operation> std::uint32_t JTNTFS_FILE::OnRecord(Operation operation) {
    BindingForCall binding(*this);
    if (std::uint32_t ret = binding.Bind(); ret != JTF_OK)
        return ret;
    std::uint32_t ret = LookUp();
    if (ret == JTF_OK)
        ret = operation();
    if (ret != JTF_OK)
        return ret;
    return binding.Release();
}

std::uint32_t JTNTFS_FILE::SetAttributes(std::uint32_t attributes) {
    return OnRecord([&] {
        // The last argument depends on whether this object has the file open: 0 if so, otherwise
        // 1. SetDateTime passes the same.
        return fs_->SetAttributes(frs_, JtAttrToNtfsAttr(attributes), file_ == nullptr ? 1 : 0);
    });
}

std::uint32_t JTNTFS_FILE::GetDateTime(std::uint64_t* creation, std::uint64_t* access,
                                       std::uint64_t* write, std::uint64_t* change) {
    // Only creation is required here; the other pointers go to the file system as they are.
    if (creation == nullptr)
        return JTF_BAD_ARGUMENT;
    return OnRecord([&] { return fs_->GetDateTime(frs_, creation, access, write, change); });
}

std::uint32_t JTNTFS_FILE::SetDateTime(std::uint32_t creationLow, std::uint32_t creationHigh,
                                       std::uint32_t accessLow, std::uint32_t accessHigh,
                                       std::uint32_t writeLow, std::uint32_t writeHigh,
                                       std::uint32_t changeLow, std::uint32_t changeHigh) {
    return OnRecord([&] {
        return fs_->SetDateTime(frs_, creationLow, creationHigh, accessLow, accessHigh, writeLow,
                                writeHigh, changeLow, changeHigh, file_ == nullptr ? 1 : 0);
    });
}

// The caller's buffer must hold kShortNameBuffer bytes, since that size is passed on and not one
// given by the caller.
std::uint32_t JTNTFS_FILE::GetShortName(char* buffer) {
    if (buffer == nullptr)
        return JTF_BAD_ARGUMENT;
    return OnRecord(
        [&] { return fs_->GetShortName(VolumePath().c_str(), kShortNameBuffer, buffer); });
}

std::uint32_t JTNTFS_FILE::SetShortName(const char* /*shortName*/) {
    return JTF_OK;
}

std::uint32_t JTNTFS_FILE::Rename(const char* newPath, const char* newShortName,
                                  char* resultShortName) {
    if (newPath == nullptr)
        return JTF_BAD_ARGUMENT;
    BindingForCall binding(*this);
    if (std::uint32_t ret = binding.Bind(); ret != JTF_OK)
        return ret;
    // The new path may carry a drive like the old one, so it is brought to the same form inside
    // the partition.
    const std::string target = PathInsidePartition(newPath);
    std::uint32_t ret = fs_->RenamePath(VolumePath().c_str(), target.c_str(), newShortName);
    if (ret != JTF_OK) {
        DbgPrint("JTNTFS_FILE::Rename: ERROR! RenameFile failed. jtRet == %d\n",
                 static_cast<int>(ret));
        return ret;
    }
    if (resultShortName != nullptr) {
        // Asked for under the new path, as the short name belongs to the renamed entry. If this
        // fails, the error is returned although the rename has already been done.
        ret = fs_->GetShortName(target.c_str(), kShortNameBuffer, resultShortName);
        if (ret != JTF_OK) {
            DbgPrint("JTNTFS_FILE::Rename: ERROR! GetShortName failed. jtRet == %d\n",
                     static_cast<int>(ret));
            return ret;
        }
    }
    return binding.Release();
}

// The answer is the status itself: JTF_OK for a folder, JTF_NOT_DIRECTORY for a file and
// kInvalidPath if nothing is found at the path. Other errors are passed on.
std::uint32_t JTNTFS_FILE::IsDirectory() {
    BindingForCall binding(*this);
    if (std::uint32_t ret = binding.Bind(); ret != JTF_OK)
        return ret;
    std::uint32_t ret = LookUp();
    if (ret == JTF_FILE_NOT_FOUND || ret == JTF_PATH_NOT_FOUND)
        return kInvalidPath;
    std::uint32_t directory = 0;
    if (ret == JTF_OK)
        ret = fs_->IsDirectory(frs_, &directory);
    if (ret != JTF_OK)
        return ret;
    ret = directory != 0 ? JTF_OK : JTF_NOT_DIRECTORY;
    const std::uint32_t unbind = binding.Release();
    return ret != JTF_OK ? ret : unbind;
}

std::uint32_t JTNTFS_FILE::CreateDir() {
    BindingForCall binding(*this);
    if (std::uint32_t ret = binding.Bind(); ret != JTF_OK)
        return ret;
    // No results are asked back, so frs_ and parent_ stay as they were and a later call finds the
    // folder by its path.
    const std::uint32_t ret =
        fs_->CreateDirectory(VolumePath().c_str(), 0, nullptr, nullptr, nullptr);
    if (ret != JTF_OK) {
        DbgPrint("JTNTFS_FILE::CreateDir: ERROR! CreateDirectory failed. jtRet == %d\n",
                 static_cast<int>(ret));
        return ret;
    }
    return binding.Release();
}

std::uint32_t JTNTFS_FILE::RemoveDir() {
    BindingForCall binding(*this);
    if (std::uint32_t ret = binding.Bind(); ret != JTF_OK)
        return ret;
    std::uint32_t attributes = 0;
    if (std::uint32_t ret = GetAttributes(&attributes); ret != JTF_OK)
        return ret;
    // Must be checked before deleting, because the DeleteFile call below is the same one that
    // removes files.
    if (!(attributes & JTF_ATTR_DIRECTORY))
        return JTF_NOT_DIRECTORY;
    std::unique_ptr<DIRLIST> list(new (std::nothrow) DIRLIST);
    if (!list)
        return JTF_NO_MEMORY;
    const std::string path = VolumePath();
    std::uint32_t ret = fs_->ListDirectory(list.get(), path.c_str(), kListShortNames);
    if (ret != JTF_OK)
        return ret;
    char name[260];
    for (std::uint32_t i = 0; i < list->GetCount(); ++i) {
        std::uint32_t entryAttributes = 0;
        if (list->GetEntry(i, name, sizeof name, &entryAttributes) != DIRLIST_OK)
            continue;
        name[sizeof name - 1] = 0;
        // Only folders with a dot name may remain in the listing; any other entry means the folder
        // is not empty and nothing is deleted.
        if (!(entryAttributes & JTF_ATTR_DIRECTORY) || !IsDotName(name))
            return JTF_DIR_NOT_EMPTY;
    }
    ret = fs_->DeleteFile(path.c_str());
    if (ret != JTF_OK) {
        DbgPrint("JTNTFS_FILE::RemoveDir: ERROR! RmDir failed. jtRet == %d\n",
                 static_cast<int>(ret));
        return ret;
    }
    return binding.Release();
}

std::uint32_t JTNTFS_FILE::FSFindFirst(const char* pattern, JT_FIND_DATA* data) {
    if (pattern == nullptr || data == nullptr)
        return JTF_BAD_ARGUMENT;
    ClearFindData(data);
    // Ends an earlier search first; otherwise its binding would stay counted after search_ is
    // reused.
    FSFindClose();
    // The search holds a binding of its own until FSFindClose.
    if (std::uint32_t ret = InitFileSystem(); ret != JTF_OK)
        return ret;
    const std::uint32_t ret = search_.First(
        pattern,
        [this](DIRLIST* listing, const char* folder) {
            return fs_->GetDirList(listing, folder, kListBothNames);
        },
        "JTNTFS_FILE::FSFindFirst() - Call to GetDirList() failed - jtRet = %d\n", data);
    // Given back directly, because FSFindClose acts only on an active search.
    if (ret != JTF_OK)
        UnInitFileSystem();
    return ret;
}

std::uint32_t JTNTFS_FILE::FSFindNext(JT_FIND_DATA* data) {
    if (data == nullptr)
        return JTF_BAD_ARGUMENT;
    ClearFindData(data);
    const std::uint32_t ret = search_.Next(data);
    // Reaching the end of the listing leaves the search open, so the caller still has to call
    // FSFindClose. Other errors end it here.
    if (ret != JTF_OK && ret != JTF_FILE_NOT_FOUND)
        FSFindClose();
    return ret;
}

void JTNTFS_FILE::FSFindClose() {
    // Without this test a second call would give back a binding that belongs to Open or to another
    // call.
    if (!search_.Active())
        return;
    // Reset comes before the binding is dropped, so the search is already inactive when the file
    // system may close.
    search_.Reset();
    UnInitFileSystem();
}
