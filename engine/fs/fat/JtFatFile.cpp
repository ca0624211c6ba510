/*
 * Carries out file and directory calls on a FAT partition by turning the resolved path into one
 * inside the volume and passing the work to the file system or to an open file of it. The file
 * system is shared and counted: the first binding takes the partition lock and opens it, the last
 * closes it and gives the lock back. Open holds a binding until Close, a search until FSFindClose,
 * and path calls such as Rename for their own length. Reading, writing and seeking need a
 * successful Open first, and keep position_ in step with file_. Attribute and time calls use the
 * open file, or open it for reading just for the call.
 */
#include "engine/fs/fat/JtFatFile.h"

#include "engine/disk/DiskLayer.h"
#include "engine/files/FileClassSeams.h"
#include "engine/fs/DirList.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatOpenFile.h"
#include "engine/services/FileTimes.h"
#include "engine/services/Timing.h"
#include "engine/support/DbgPrint.h"

#include <cstring>
#include <new>

namespace {

// What IsDirectory returns for a path that does not exist, in place of the two not-found codes.
constexpr std::uint32_t kInvalidPath = 505;
// The root of a FAT volume has no directory entry to read attributes from, so GetAttributes
// answers with this fixed value.
constexpr std::uint32_t kRootAttributes = JTF_ATTR_DIRECTORY | JTF_ATTR_SYSTEM;
// The bits of flags_ that select the open mode; Open compares them as one value, so a combination
// outside its switch is refused.
constexpr std::uint32_t kOpenModes = 0x7F;
constexpr std::uint8_t kAttrDirectory = 0x10;
constexpr std::uint8_t kAttrArchive = 0x20;
constexpr std::uint32_t kListFullDetails = 2;

ENGINE_TIMER_SLOT g_bindTimer{"FAT-InitFileSystem", 16};

using BindingForCall = PartitionFileBinding<JTFAT_FILE>;

} // namespace

// On success the caller owns the new object. When memory runs out, *out is null and the result is
// JTF_NO_MEMORY; no exception leaves the allocation.
std::uint32_t NewJtFatFile(FILE_BASE** out) {
    if (out == nullptr) {
        return JTF_BAD_ARGUMENT;
    }
    *out = new (std::nothrow) JTFAT_FILE;
    return *out != nullptr ? JTF_OK : JTF_NO_MEMORY;
}

JTFAT_FILE::JTFAT_FILE() = default;

// The search and the open file go first because both depend on the bound file system. The bindings
// left are then dropped one by one: a count of 3 goes to 2 and 1 in the loop, and the last call
// closes the file system and gives the lock back. With nothing bound, that last call only returns
// an error, which is ignored.
JTFAT_FILE::~JTFAT_FILE() {
    FSFindClose();
    file_.reset();
    while (bindCount_ > 1) {
        UnInitFileSystem();
    }
    UnInitFileSystem();
}

// FAT has no named streams, so a stream name is refused before anything is set.
std::uint32_t JTFAT_FILE::Init(const char* path, std::uint32_t flags, PARTITION_INFO* pi,
                               const char* stream) {
    if (stream != nullptr) {
        return JTF_BAD_ARGUMENT;
    }
    kind_ = JTF_KIND_FAT;
    return FILE_BASE::Init(path, flags, pi, stream);
}

// Returns a fresh string by value. A pointer from VolumePath().c_str() lasts only to the end of
// the full expression, so code that needs the path longer keeps the string in a local.
std::string JTFAT_FILE::VolumePath() const {
    return PathInsidePartition(resolvedPath_.c_str());
}

// Counts nested bindings, so that a method holding one can call another that binds again. Only the
// step from 0 to 1 locks and opens; later calls just raise the count. A call that fails leaves no
// binding behind, so its caller must not undo it.
std::uint32_t JTFAT_FILE::InitFileSystem() {
    TIMED_SECTION timed(g_bindTimer);
    if (bindCount_ != 0) {
        // The count stops at 255: one more binding is refused instead of letting the counter pass
        // that value.
        if (bindCount_ == 0xFF) {
            return JTF_BAD_ARGUMENT;
        }
        ++bindCount_;
        return JTF_OK;
    }
    // Set before the work starts, so that UnInitFileSystem takes its last-binding path if a step
    // below fails.
    bindCount_ = 1;
    std::uint32_t ret = lock_.Take(pi_);
    if (ret == JTF_OK) {
        FILESYSTEM* fs = nullptr;
        ret = OpenFileSystem(pi_, &fs, FS_OPEN_SHARED, 0, nullptr);
        if (ret == JTF_OK) {
            // The partition may hold another kind of file system. That one is closed here, since
            // fs_ stays null and UnInitFileSystem would not close it.
            fs_ = dynamic_cast<FAT_FILESYSTEM*>(fs);
            if (fs_ == nullptr) {
                CloseFileSystem(fs);
                ret = JTF_NO_FILE_IO;
            }
        }
    }
    if (ret == JTF_OK) {
        ret = fs_->InitIfNeeded();
    }
    if (ret != JTF_OK) {
        UnInitFileSystem();
    }
    return ret;
}

// Undoes one InitFileSystem. Above 1 it only lowers the count, and at 0 it returns
// JTF_BAD_ARGUMENT. The last binding closes the file system before giving the lock back, so the
// file system is never open here without the lock.
std::uint32_t JTFAT_FILE::UnInitFileSystem() {
    if (bindCount_ >= 2) {
        --bindCount_;
        return JTF_OK;
    }
    if (bindCount_ != 1) {
        return JTF_BAD_ARGUMENT;
    }
    bindCount_ = 0;
    if (fs_ != nullptr) {
        FILESYSTEM* fs = fs_;
        fs_ = nullptr;
        CloseFileSystem(fs);
    }
    return lock_.Give();
}

// Refuses text mode and an object that already has a file open. On success one binding stays for
// Close to drop; on failure after binding, it is dropped here and file_ is null.
std::uint32_t JTFAT_FILE::Open() {
    if (flags_ & JTF_TEXT) {
        return JTF_BAD_ARGUMENT;
    }
    if (file_ != nullptr) {
        return JTF_BAD_ARGUMENT;
    }
    if (std::uint32_t ret = InitFileSystem(); ret != JTF_OK) {
        return ret;
    }
    const std::string path = VolumePath();
    const std::uint32_t mode = flags_ & kOpenModes;
    // An existing file counts as success unless the mode demands a new one. In that mode
    // JTF_FILE_EXISTS is returned without a message, as an expected outcome.
    auto create = [&](bool existsIsError) -> std::uint32_t {
        const std::uint32_t ret = fs_->FileCreate(path.c_str(), kAttrArchive);
        if (ret == JTF_OK || (ret == JTF_FILE_EXISTS && !existsIsError)) {
            return JTF_OK;
        }
        if (ret != JTF_FILE_EXISTS) {
            DbgPrint("JTFAT_FILE::Open: ERROR! FileCreate failed. Flag == 0x%X, jtRet == %d\n",
                     mode, static_cast<int>(ret));
        }
        return ret;
    };
    // Opens the file and sets position_ and state_ to match. file_ is reset on each failure,
    // because the other methods take a non-null file_ to mean open.
    auto openAt = [&](std::uint32_t state, bool atEnd) -> std::uint32_t {
        std::uint32_t ret = fs_->OpenFile(path.c_str(), &file_, 0);
        if (ret != JTF_OK) {
            file_.reset();
            return ret;
        }
        position_ = 0;
        // The seek comes before position_ is set, so a failed seek cannot leave the two apart. For
        // a file of 500 bytes, the next write starts at offset 500.
        if (atEnd) {
            const std::uint32_t size = file_->GetSize();
            ret = file_->Seek(size);
            if (ret != JTF_OK) {
                file_.reset();
                return ret;
            }
            position_ = size;
        }
        state_ = state;
        return JTF_OK;
    };
    std::uint32_t ret = JTF_OK;
    switch (mode) {
    case JTF_READ:
        ret = openAt(JTF_STATE_READ, false);
        break;
    case JTF_READ_WRITE:
        ret = openAt(JTF_STATE_WRITE, false);
        break;
    case JTF_APPEND:
        ret = openAt(JTF_STATE_WRITE, true);
        break;
    // Creates the file if needed and then starts at its end, so existing contents are followed by
    // the new data.
    case JTF_OPEN_OR_CREATE:
        ret = create(false);
        if (ret == JTF_OK) {
            ret = openAt(JTF_STATE_WRITE, true);
        }
        break;
    case JTF_CREATE_NEW:
        ret = create(true);
        if (ret == JTF_OK) {
            ret = openAt(JTF_STATE_WRITE, false);
        }
        break;
    case JTF_CREATE_ANEW:
        ret = create(false);
        if (ret == JTF_OK) {
            ret = openAt(JTF_STATE_WRITE, false);
        }
        break;
    default:
        DbgPrint("Unsupported open mode: 0x%lX\n", static_cast<unsigned long>(mode));
        ret = JTF_BAD_ARGUMENT;
        break;
    }
    if (ret != JTF_OK) {
        UnInitFileSystem();
    }
    return ret;
}

// Pairs with one successful Open. The file is released before the binding, while its file system
// is still open. Without an open file it would still drop a binding, so a stray call can take one
// that a search holds.
std::uint32_t JTFAT_FILE::Close(std::uint32_t /*closeFlags*/, std::uint8_t** /*outBuffer*/) {
    file_.reset();
    state_ = 0;
    return UnInitFileSystem();
}

// The binding spans both the attribute check and the deletion, so the file system stays open
// between them. Directories, the root included, give JTF_NOT_FILE. An error in unbinding is
// reported only when the deletion itself succeeded.
std::uint32_t JTFAT_FILE::Delete() {
    BindingForCall binding(*this);
    if (std::uint32_t ret = binding.Bind(); ret != JTF_OK) {
        return ret;
    }
    std::uint32_t attributes = 0;
    std::uint32_t ret = GetAttributes(&attributes);
    if (ret == JTF_OK && (attributes & JTF_ATTR_DIRECTORY)) {
        ret = JTF_NOT_FILE;
    }
    if (ret == JTF_OK) {
        ret = fs_->FileDelete(VolumePath().c_str(), 0);
        if (ret != JTF_OK) {
            DbgPrint("JTFAT_FILE::Delete: ERROR! FileDelete failed. jtRet == %d\n",
                     static_cast<int>(ret));
        }
    }
    const std::uint32_t unbind = binding.Release();
    return ret != JTF_OK ? ret : unbind;
}

// Reads up to the end of the file and reports a shortfall as JTF_SHORT_READ, with the bytes that
// were there still delivered. Callers must therefore look at *done as well as the result.
std::uint32_t JTFAT_FILE::Read(void* buffer, std::uint32_t count, std::uint32_t* done) {
    if (file_ == nullptr || buffer == nullptr || done == nullptr) {
        return JTF_BAD_ARGUMENT;
    }
    *done = 0;
    if (position_ > 0xFFFFFFFFu) {
        return JTF_BAD_SEEK;
    }
    const std::uint64_t size = file_->GetSize();
    std::uint32_t sizeRet = JTF_OK;
    std::uint32_t length = count;
    // With size 100, position 90 and count 20, length becomes 10, *done is 10 and the position
    // moves to 100. The next read finds length 0, skips the file call and returns JTF_SHORT_READ
    // with *done at 0.
    if (position_ + count > size) {
        length = position_ < size ? static_cast<std::uint32_t>(size - position_) : 0;
        sizeRet = JTF_SHORT_READ;
    }
    std::uint32_t readRet = JTF_OK;
    if (length != 0) {
        if (file_->Read(buffer, length) != JTF_OK) {
            readRet = JTF_CANNOT_READ;
        }
    }
    // A read error outranks a short read. After one, *done stays 0 and position_ does not move.
    std::uint32_t ret = readRet != JTF_OK ? readRet : sizeRet;
    if (readRet == JTF_OK) {
        *done = length;
        position_ += length;
    }
    if (ret != JTF_OK) {
        DbgPrint("JTFAT_FILE::Read - Error %lu,%lu reading from file %s.\n",
                 static_cast<unsigned long>(sizeRet), static_cast<unsigned long>(readRet),
                 resolvedPath_.c_str());
        DbgPrint("   ulReadSize:  %lu\n   (ULONG)TempReadSize:  %lu\n",
                 static_cast<unsigned long>(count), static_cast<unsigned long>(length));
    }
    return ret;
}

// Unlike Read, a count of 0 is an error and done may be null. The file must have been opened in a
// writing mode. position_ and the changed state are updated only after the whole write succeeded.
std::uint32_t JTFAT_FILE::Write(const void* buffer, std::uint32_t count, std::uint32_t* done) {
    if (file_ == nullptr || buffer == nullptr || count == 0 || !(state_ & JTF_STATE_WRITE)) {
        return JTF_BAD_ARGUMENT;
    }
    if (done != nullptr) {
        *done = 0;
    }
    // A file of FAT cannot pass 4 GiB - 1: nothing is written past that.
    if (position_ + count > 0xFFFFFFFFull) {
        return JTF_CANNOT_WRITE;
    }
    if (file_->Write(buffer, count) != JTF_OK) {
        return JTF_CANNOT_WRITE;
    }
    if (done != nullptr) {
        *done = count;
    }
    position_ += count;
    state_ |= JTF_STATE_CHANGED;
    return JTF_OK;
}

// The offset is unsigned and added to the base, so seeking from the current position or the end
// moves forward only. An unknown origin is reported before the offset is looked at.
std::uint32_t JTFAT_FILE::Seek(std::uint32_t low, std::uint32_t high, std::uint32_t origin) {
    if (file_ == nullptr) {
        return JTF_BAD_ARGUMENT;
    }
    std::uint64_t base = 0;
    switch (origin) {
    case JTF_SEEK_BEGIN:
        break;
    case JTF_SEEK_CURRENT:
        base = position_;
        break;
    case JTF_SEEK_END:
        base = file_->GetSize();
        break;
    default:
        return JTF_BAD_ARGUMENT;
    }
    if (high != 0) {
        return JTF_BAD_SEEK;
    }
    // The sum is formed in 64 bits so that it cannot wrap. From position 100, a low part of
    // 0xFFFFFFFF gives 0x100000063 and JTF_BAD_SEEK, not a step back by one.
    const std::uint64_t target = base + low;
    if (target > 0xFFFFFFFFu) {
        return JTF_BAD_SEEK;
    }
    if (std::uint32_t ret = file_->Seek(static_cast<std::uint32_t>(target)); ret != JTF_OK) {
        return ret;
    }
    // Moved only after the file accepted the seek, so a failure leaves the old position valid.
    position_ = target;
    return JTF_OK;
}

std::uint32_t JTFAT_FILE::Tell(std::uint64_t* position) {
    if (file_ == nullptr || position == nullptr) {
        return JTF_BAD_ARGUMENT;
    }
    *position = position_ & 0xFFFFFFFFu;
    return JTF_OK;
}

std::uint32_t JTFAT_FILE::Size(std::uint64_t* size) {
    if (file_ == nullptr || size == nullptr) {
        return JTF_BAD_ARGUMENT;
    }
    *size = file_->GetSize();
    return JTF_OK;
}

// position_ is left alone. If the file shrinks from 100 to 40 bytes with the position at 80, Read
// sees a position past the end and returns no bytes.
std::uint32_t JTFAT_FILE::SetSize(std::uint32_t low, std::uint32_t high) {
    if (file_ == nullptr) {
        return JTF_BAD_ARGUMENT;
    }
    // A FAT file holds at most 4 GiB - 1 bytes; a larger size is refused, not cut to its low half.
    if (high != 0) {
        return JTF_SIZE_ABOVE_32_BITS;
    }
    return file_->SetSize(low);
}

// Lets a query work whether or not the caller has the file open. An open file is used as it is and
// *opened stays false; otherwise the file is opened for reading and *opened tells CloseQuery to
// close it again.
std::uint32_t JTFAT_FILE::OpenForQuery(bool* opened) {
    *opened = false;
    if (file_ != nullptr) {
        return JTF_OK;
    }
    const std::uint32_t flags = flags_;
    flags_ = (flags_ & ~kOpenModes) | JTF_READ;
    // Open refuses text mode, which has no bearing on a query for attributes or times.
    flags_ &= ~JTF_TEXT;
    const std::uint32_t ret = Open();
    if (ret != JTF_OK) {
        flags_ = flags;
        return ret;
    }
    *opened = true;
    return JTF_OK;
}

// Must get the flag that OpenForQuery set; with false, the caller's own open file stays open.
void JTFAT_FILE::CloseQuery(bool opened) {
    if (opened) {
        Close(0, nullptr);
    }
}

std::uint32_t JTFAT_FILE::GetAttributes(std::uint32_t* attributes) {
    if (attributes == nullptr) {
        return JTF_BAD_ARGUMENT;
    }
    // The root is answered without opening a file. Binding still takes place, so an unreachable
    // volume gives an error and not the fixed attributes.
    if (IsPartitionRootPath(PathAfterDrive(resolvedPath_.c_str()))) {
        BindingForCall binding(*this);
        if (std::uint32_t ret = binding.Bind(); ret != JTF_OK) {
            return ret;
        }
        *attributes = kRootAttributes;
        return binding.Release();
    }
    bool opened = false;
    if (std::uint32_t ret = OpenForQuery(&opened); ret != JTF_OK) {
        return ret;
    }
    *attributes = file_->GetAttributes() & (JTF_ATTR_READONLY | JTF_ATTR_HIDDEN | JTF_ATTR_SYSTEM |
                                            JTF_ATTR_DIRECTORY | JTF_ATTR_ARCHIVE);
    CloseQuery(opened);
    return JTF_OK;
}

std::uint32_t JTFAT_FILE::SetAttributes(std::uint32_t attributes) {
    bool opened = false;
    if (std::uint32_t ret = OpenForQuery(&opened); ret != JTF_OK) {
        return ret;
    }
    const std::uint32_t ret =
        file_->SetAttributes(static_cast<std::uint8_t>(attributes & JTF_ATTR_KEPT));
    CloseQuery(opened);
    return ret;
}

// The first three pointers are required. change is not checked here and goes to the open file as
// given.
std::uint32_t JTFAT_FILE::GetDateTime(std::uint64_t* creation, std::uint64_t* access,
                                      std::uint64_t* write, std::uint64_t* change) {
    if (creation == nullptr || access == nullptr || write == nullptr) {
        return JTF_BAD_ARGUMENT;
    }
    bool opened = false;
    if (std::uint32_t ret = OpenForQuery(&opened); ret != JTF_OK) {
        return ret;
    }
    const std::uint32_t ret = file_->GetTimes(creation, access, write, change);
    CloseQuery(opened);
    return ret;
}

// The change time is ignored, since a FAT directory entry has no field for one.
std::uint32_t JTFAT_FILE::SetDateTime(std::uint32_t creationLow, std::uint32_t creationHigh,
                                      std::uint32_t accessLow, std::uint32_t accessHigh,
                                      std::uint32_t writeLow, std::uint32_t writeHigh,
                                      std::uint32_t /*changeLow*/, std::uint32_t /*changeHigh*/) {
    bool opened = false;
    if (std::uint32_t ret = OpenForQuery(&opened); ret != JTF_OK) {
        return ret;
    }
    const std::uint32_t ret =
        file_->SetTimes(creationLow, creationHigh, accessLow, accessHigh, writeLow, writeHigh);
    CloseQuery(opened);
    return ret;
}

// Works by path under its own binding, so the file need not be open.
std::uint32_t JTFAT_FILE::GetShortName(char* buffer) {
    BindingForCall binding(*this);
    if (std::uint32_t ret = binding.Bind(); ret != JTF_OK) {
        return ret;
    }
    const std::uint32_t ret = fs_->GetShortName(VolumePath().c_str(), buffer);
    if (ret != JTF_OK) {
        DbgPrint("JTFAT_FILE::GetShortName: ERROR! GetSFNForLFN failed. jtRet == %d\n",
                 static_cast<int>(ret));
        return ret;
    }
    return binding.Release();
}

std::uint32_t JTFAT_FILE::SetShortName(const char* shortName) {
    BindingForCall binding(*this);
    if (std::uint32_t ret = binding.Bind(); ret != JTF_OK) {
        return ret;
    }
    const std::uint32_t ret = fs_->SetShortName(VolumePath().c_str(), shortName);
    if (ret != JTF_OK) {
        DbgPrint("JTFAT_FILE::SetShortName: ERROR! SetSFNForLFN failed. jtRet == %d\n",
                 static_cast<int>(ret));
        return ret;
    }
    return binding.Release();
}

// Renames first, because the optional short-name steps find the file by its new path. If one of
// those fails, its error is returned although the rename has already taken place.
std::uint32_t JTFAT_FILE::Rename(const char* newPath, const char* newShortName,
                                 char* resultShortName) {
    if (newPath == nullptr) {
        return JTF_BAD_ARGUMENT;
    }
    BindingForCall binding(*this);
    if (std::uint32_t ret = binding.Bind(); ret != JTF_OK) {
        return ret;
    }
    // Kept in a local because target points into it for all the calls below.
    const std::string targetPath = PathInsidePartition(newPath);
    const char* target = targetPath.c_str();
    std::uint32_t ret = fs_->FileRename(VolumePath().c_str(), target, 0);
    if (ret != JTF_OK) {
        DbgPrint("JTFAT_FILE::Rename: ERROR! FileRename failed. jtRet == %d\n",
                 static_cast<int>(ret));
        return ret;
    }
    if (newShortName != nullptr) {
        ret = fs_->SetShortName(target, newShortName);
        if (ret != JTF_OK) {
            DbgPrint("JTFAT_FILE::Rename: ERROR! SetSFNForLFN failed. jtRet == %d\n",
                     static_cast<int>(ret));
            return ret;
        }
    }
    if (resultShortName != nullptr) {
        ret = fs_->GetShortName(target, resultShortName);
        if (ret != JTF_OK) {
            DbgPrint("JTFAT_FILE::Rename: ERROR! GetSFNForLFN failed. jtRet == %d\n",
                     static_cast<int>(ret));
            return ret;
        }
    }
    return binding.Release();
}

// The answer is a result code, not a truth value: JTF_OK means a directory, JTF_NOT_DIRECTORY a
// file. Other codes mean that the question could not be answered.
std::uint32_t JTFAT_FILE::IsDirectory() {
    bool opened = false;
    std::uint32_t ret = OpenForQuery(&opened);
    if (ret == JTF_FILE_NOT_FOUND || ret == JTF_PATH_NOT_FOUND) {
        return kInvalidPath;
    }
    if (ret != JTF_OK) {
        return ret;
    }
    ret = file_->IsDirectory() ? JTF_OK : JTF_NOT_DIRECTORY;
    CloseQuery(opened);
    return ret;
}

// Uses the same call as file creation, with the directory attribute. Unlike some modes of Open, it
// does not accept a name that already exists as success.
std::uint32_t JTFAT_FILE::CreateDir() {
    BindingForCall binding(*this);
    if (std::uint32_t ret = binding.Bind(); ret != JTF_OK) {
        return ret;
    }
    const std::string path = VolumePath();
    const std::uint32_t ret = fs_->FileCreate(path.c_str(), kAttrDirectory);
    if (ret != JTF_OK) {
        DbgPrint("JTFAT_FILE::CreateDir: ERROR! MkDir failed making %s. jtRet == %d\n",
                 path.c_str(), static_cast<int>(ret));
        return ret;
    }
    return binding.Release();
}

// Checks that the path is a directory and that its listing holds nothing of its own before
// deleting. One binding covers the check, the listing and the deletion.
std::uint32_t JTFAT_FILE::RemoveDir() {
    BindingForCall binding(*this);
    if (std::uint32_t ret = binding.Bind(); ret != JTF_OK) {
        return ret;
    }
    std::uint32_t attributes = 0;
    if (std::uint32_t ret = GetAttributes(&attributes); ret != JTF_OK) {
        return ret;
    }
    if (!(attributes & JTF_ATTR_DIRECTORY)) {
        return JTF_NOT_DIRECTORY;
    }
    std::unique_ptr<DIRLIST> list(new (std::nothrow) DIRLIST);
    if (!list) {
        return JTF_NO_MEMORY;
    }
    const std::string path = VolumePath();
    std::uint32_t ret =
        fs_->ListDirectoryEx(list.get(), path.c_str(), nullptr, nullptr, kListFullDetails);
    if (ret != JTF_OK) {
        return ret;
    }
    char name[260];
    for (std::uint32_t i = 0; i < list->GetCount(); ++i) {
        std::uint32_t entryAttributes = 0;
        if (list->GetEntry(i, name, sizeof name, &entryAttributes) != DIRLIST_OK) {
            continue;
        }
        // Ends the name within the buffer even if the copy filled all 260 bytes, since IsDotName
        // reads it as a string.
        name[sizeof name - 1] = 0;
        // Only directories with a dot name may remain. A listing of ".", ".." and "A.TXT" passes
        // the first two and returns JTF_DIR_NOT_EMPTY at the third.
        if (!(entryAttributes & JTF_ATTR_DIRECTORY) || !IsDotName(name)) {
            return JTF_DIR_NOT_EMPTY;
        }
    }
    ret = fs_->FileDelete(path.c_str(), 0);
    if (ret != JTF_OK) {
        DbgPrint("JTFAT_FILE::RemoveDir: ERROR! RmDir failed. jtRet == %d\n",
                 static_cast<int>(ret));
        return ret;
    }
    return binding.Release();
}

std::uint32_t JTFAT_FILE::FSFindFirst(const char* pattern, JT_FIND_DATA* data) {
    if (pattern == nullptr || data == nullptr) {
        return JTF_BAD_ARGUMENT;
    }
    ClearFindData(data);
    // Ends an earlier search first and returns its binding, so that one object holds at most one
    // search.
    FSFindClose();
    // The search holds a binding of its own until FSFindClose.
    if (std::uint32_t ret = InitFileSystem(); ret != JTF_OK) {
        return ret;
    }
    const std::uint32_t ret = search_.First(
        pattern,
        [this](DIRLIST* listing, const char* folder) {
            return fs_->GetDirListEx(listing, folder, nullptr, nullptr, kListFullDetails);
        },
        "JTFAT_FILE::FSFindFirst() - Call to GetDirList() failed - jtRet = %d\n", data);
    if (ret != JTF_OK) {
        UnInitFileSystem();
    }
    return ret;
}

// JTF_FILE_NOT_FOUND leaves the search and its binding in place, so the caller still has to call
// FSFindClose. Other errors end the search here.
std::uint32_t JTFAT_FILE::FSFindNext(JT_FIND_DATA* data) {
    if (data == nullptr) {
        return JTF_BAD_ARGUMENT;
    }
    ClearFindData(data);
    const std::uint32_t ret = search_.Next(data);
    if (ret != JTF_OK && ret != JTF_FILE_NOT_FOUND) {
        FSFindClose();
    }
    return ret;
}

// The test for an active search ties the unbinding to a search that holds one. A repeated call
// thus does nothing and cannot drop the binding of an open file.
void JTFAT_FILE::FSFindClose() {
    if (!search_.Active()) {
        return;
    }
    search_.Reset();
    UnInitFileSystem();
}
