// HiddenPartitions.cpp --- the hidden-partition file extender, its open files and its folder
// listings.

#include "explorer/engine/HiddenPartitions.h"

#include "engine/Engine.h"
#include "engine/disk/DiskRecords.h"
#include "engine/fs/DirList.h"
#include "engine/fs/FileSystemCreators.h"
#include "engine/fs/StateMap.h"
#include "engine/fs/fat/FatBpbInfo.h"
#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatOpenFile.h"
#include "engine/fs/ntfs/NtfsAttr.h"
#include "engine/fs/ntfs/NtfsFileSystem.h"
#include "engine/fs/ntfs/NtfsOpenFile.h"
#include "engine/support/HostFile.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Together with kPart this forms names such as \\.\disk1.part2. Parsing and the drive list both
// use these constants, so listed names can be parsed again.
constexpr char kPrefix[] = "\\\\.\\disk";
constexpr char kPart[] = ".part";
// File record 5 is the root directory of an NTFS volume; path lookups start there.
constexpr std::uint32_t kRootFrs = 5;
constexpr std::uint32_t kDirectoryAttribute = 0x10;
// Counts as success when directories are made, since the wanted directory is there already.
constexpr std::uint32_t kPathExists = 300;
constexpr std::uint32_t kParentMissing = 503;
constexpr std::uint32_t kNoParentLeft = 505;
constexpr std::uint32_t kShortRead = 305;
// The engine's disk list is bounded by the BIOS disks; a partition list by its table entries.
constexpr std::uint32_t kMaxDisks = 256;
// Both limits bound the list walks, so a list linked into a circle cannot hang them.
constexpr std::uint32_t kMaxPartitions = 4096;
constexpr std::size_t kFullPathBuffer = 140;

// Decides which partitions get a number. FindHiddenPartition and GetDriveCount must use the same
// test, or a listed name would open a different partition.
bool Counts(const PARTITION_INFO* pi) {
    return pi->ucFsKind != FSK_FREE && pi->ucFsKind != FSK_EXTENDED && pi->ucFsKind != 6;
}

bool IsNtfs(const PARTITION_INFO* pi) {
    return pi->ucFsKind == FSK_NTFS;
}

// Reads decimal digits; a number too large for 32 bits saturates (it names nothing).
std::size_t ReadNumber(const char* text, std::uint32_t* value) {
    std::size_t n = 0;
    std::uint64_t v = 0;
    while (std::isdigit(static_cast<unsigned char>(text[n])) != 0) {
        // The clamp is applied at each digit, so the 64-bit value cannot overflow however long the
        // text is: 4294967296 yields 0xFFFFFFFF. A return of 0 means there was no digit.
        v = std::min<std::uint64_t>(v * 10 + static_cast<unsigned>(text[n] - '0'), 0xFFFFFFFFu);
        ++n;
    }
    *value = static_cast<std::uint32_t>(v);
    return n;
}

void CopyCut(char* buffer, std::uint32_t length, const char* text) {
    if (buffer == nullptr || length == 0)
        return;
    std::strncpy(buffer, text, length - 1);
    // strncpy leaves the text unterminated when it fills the buffer, so the end is set by hand:
    // "disk" into 4 bytes becomes "dis".
    buffer[length - 1] = '\0';
}

// A fixed date given out wherever a caller asks for an entry's time.
FILETIME Time1980() {
    return osMakeFileTime(1980, 1, 1, 0, 0, 0, 0);
}

// A file system of the partition of its own, deleted with this object; null when it does not
// initialise.
class OwnFileSystem {
public:
    explicit OwnFileSystem(PARTITION_INFO* pi) {
        FILESYSTEM* fs = nullptr;
        // Partitions that are not NTFS go to the FAT creator. A failed creation or a failed Init
        // leaves the holder empty, which the accessors below report as null.
        const std::uint32_t rc =
            IsNtfs(pi) ? NewNtfsFileSystem(pi, &fs) : NewFatFileSystem(pi, &fs);
        fs_.reset(rc == 0 ? fs : nullptr);
        if (fs_ && fs_->Init() != 0)
            fs_.reset();
    }
    FILESYSTEM* get() const { return fs_.get(); }
    // The cast yields null for the other kind and for an empty holder, so callers can try Ntfs()
    // and then Fat() without a separate check.
    FAT_FILESYSTEM* Fat() const { return dynamic_cast<FAT_FILESYSTEM*>(fs_.get()); }
    NTFS_FILESYSTEM* Ntfs() const { return dynamic_cast<NTFS_FILESYSTEM*>(fs_.get()); }
    // Hands ownership on and leaves this object empty, so its destructor then deletes nothing.
    std::unique_ptr<FILESYSTEM> Release() { return std::move(fs_); }

private:
    std::unique_ptr<FILESYSTEM> fs_;
};

// A path that ends after the partition number, such as \\.\disk1.part2, means the root folder.
const char* RootIfEmpty(const char* rest) {
    return *rest == '\0' ? "\\" : rest;
}

// Removes one leading backslash at most; a path without one comes back as it is.
const char* SkipOneBackslash(const char* rest) {
    return *rest == '\\' ? rest + 1 : rest;
}

bool ContainsJti(const char* path) {
    std::string upper(path);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The match ignores case and may lie anywhere in the path, not only at its end.
    return upper.find(".JTI") != std::string::npos;
}

// One open file together with a file system of its own. size_ and position_ are the handle's view,
// and pending_ says that the engine's file may stand elsewhere. While pending_ is false, position_
// never exceeds size_; Read relies on this when it subtracts the two.
class HIDPART_FILEHANDLE final : public FILEHANDLE {
public:
    // The constructor cannot report a failure: fs_ is then null, and OpenFile or CreateFile
    // returns false.
    explicit HIDPART_FILEHANDLE(PARTITION_INFO* pi) : ntfs_(IsNtfs(pi)) {
        fs_ = OwnFileSystem(pi).Release();
    }

    // The existing file at the path inside the partition.
    bool OpenFile(const char* rest) {
        if (NTFS_FILESYSTEM* ntfs = Ntfs()) {
            if (ntfs->OpenFile(rest, &ntfsFile_) != 0 || ntfsFile_ == nullptr) {
                // Reset so that IsOpen and the destructor do not take a failed open for an open
                // file.
                ntfsFile_ = nullptr;
                return false;
            }
            size_ = ntfsFile_->data->GetDataSize();
        } else if (FAT_FILESYSTEM* fat = Fat()) {
            if (fat->OpenFile(rest, &file_, 0) != 0 || !file_)
                return false;
            size_ = file_->GetSize();
            // Chooses between WriteImageFile and Write for the life of the handle; it is set on
            // the FAT side only.
            imageFile_ = ContainsJti(rest);
        } else {
            return false;
        }
        position_ = 0;
        pending_ = false;
        return true;
    }
    bool CreateFile(const char* rest) {
        const char* name = SkipOneBackslash(rest);
        if (NTFS_FILESYSTEM* ntfs = Ntfs()) {
            // The name goes to the creator without its leading backslash, while OpenFile gets the
            // path unchanged.
            if (ntfs->CreateFile(name, 0, nullptr, nullptr, true) != 0)
                return false;
            if (!OpenFile(rest)) {
                // A file that was created but cannot be opened is deleted again, so a failed call
                // leaves no empty file behind.
                ntfs->DeleteFile(name);
                return false;
            }
            return true;
        }
        FAT_FILESYSTEM* fat = Fat();
        if (fat == nullptr || fat->FileCreate(name, 0) != 0)
            return false;
        if (!OpenFile(rest)) {
            fat->FileDelete(name, 0);
            return false;
        }
        return true;
    }

    FILEHANDLE* AddRef() override {
        ++references_;
        return this;
    }
    // The count starts at 1 for the creator. The destructor is private, so this is the way the
    // handle ends, and the pointer must not be used after the last release.
    void Release() override {
        if (--references_ == 0)
            delete this;
    }
    void* QueryInterface(const char* /*name*/) override { return nullptr; }
    std::uint64_t GetSize() override { return size_; }
    bool SetSize(std::uint32_t low, std::uint32_t high) override {
        // Set before the checks, so even a refused resize makes the next transfer seek again.
        pending_ = true;
        // The engine's size is 32 bits wide here, so a size of 4 GiB or more is refused.
        if (high != 0 || !IsOpen())
            return false;
        if (SetOpenFileSize(low) != 0)
            return false;
        // position_ stays where it was; if it now lies beyond the end, the next transfer fails in
        // Reposition.
        size_ = low;
        return true;
    }
    std::uint64_t Tell() override { return position_; }
    bool Seek(std::uint32_t low, std::uint32_t high) override {
        const std::uint64_t to = (std::uint64_t{high} << 32) | low;
        // Seeking to the current position leaves pending_ as it is. Writes that append one after
        // another therefore go on without Reposition, which would refuse a position equal to the
        // size.
        if (to == position_)
            return true;
        position_ = to;
        pending_ = true;
        return true;
    }
    bool Read(void* buffer, std::uint32_t length, std::uint32_t* done) override {
        if (done != nullptr)
            *done = 0;
        if (!IsOpen() || buffer == nullptr || !Reposition())
            return false;
        // Cut to what is left: at position 900 of 1000 bytes a request for 200 reads 100. At the
        // end it succeeds with zero bytes.
        length = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, size_ - position_));
        if (ReadOpenFile(buffer, length) != 0) {
            // After a failed transfer the place of the engine's file is not known, so position_
            // stays and the next transfer seeks first.
            pending_ = true;
            return false;
        }
        position_ += length;
        pending_ = false;
        if (done != nullptr)
            *done = length;
        return true;
    }
    bool Write(const void* buffer, std::uint32_t length, std::uint32_t* done) override {
        if (done != nullptr)
            *done = 0;
        if (!IsOpen() || buffer == nullptr || !Reposition())
            return false;
        if (WriteOpenFile(buffer, length) != 0) {
            pending_ = true;
            return false;
        }
        position_ += length;
        pending_ = false;
        // A write past the end grows the file. The flag makes the destructor set the final size,
        // as the engine may have allocated more than was written.
        if (position_ > size_) {
            size_ = position_;
            sizeChanged_ = true;
        }
        if (done != nullptr)
            *done = length;
        return true;
    }
    FILETIME GetTime() override { return FILETIME{}; }
    bool SetTime(FILETIME /*time*/) override { return false; }

private:
    ~HIDPART_FILEHANDLE() override {
        // Trims an image file grown in 8 MiB steps to what was written.
        if (sizeChanged_ && IsOpen() && size_ <= 0xFFFFFFFFu)
            SetOpenFileSize(static_cast<std::uint32_t>(size_));
        file_.reset();
        // The NTFS file is closed through its file system, so this has to happen before fs_ is
        // deleted.
        if (ntfsFile_ != nullptr)
            Ntfs()->CloseFile(ntfsFile_);
        ntfsFile_ = nullptr;
        fs_.reset();
    }
    FAT_FILESYSTEM* Fat() const {
        return ntfs_ ? nullptr : dynamic_cast<FAT_FILESYSTEM*>(fs_.get());
    }
    NTFS_FILESYSTEM* Ntfs() const {
        return ntfs_ ? dynamic_cast<NTFS_FILESYSTEM*>(fs_.get()) : nullptr;
    }
    bool IsOpen() const { return ntfsFile_ != nullptr || file_ != nullptr; }
    // Like the two transfer helpers below, this needs an open file: with neither kind open it
    // would dereference null.
    std::uint32_t SetOpenFileSize(std::uint32_t size) {
        return ntfsFile_ != nullptr ? Ntfs()->SetFileSize(ntfsFile_, size)
                                    : Fat()->SetFileSize(file_.get(), size);
    }
    std::uint32_t ReadOpenFile(void* buffer, std::uint32_t length) {
        if (ntfsFile_ == nullptr)
            return Fat()->Read(file_.get(), buffer, length);
        std::uint32_t done = 0;
        const std::uint32_t rc = Ntfs()->ReadFile(ntfsFile_, buffer, length, &done);
        // The NTFS read can succeed with fewer bytes than asked. That becomes an error here, so
        // Read may advance by the full length.
        return rc != 0 ? rc : (done == length ? 0 : kShortRead);
    }
    std::uint32_t WriteOpenFile(const void* buffer, std::uint32_t length) {
        if (ntfsFile_ != nullptr)
            return Ntfs()->WriteFile(ntfsFile_, buffer, length);
        return imageFile_ ? Fat()->WriteImageFile(file_.get(), buffer, length)
                          : Fat()->Write(file_.get(), buffer, length);
    }
    // A position set by Seek or SetSize, or left by a failed transfer, must lie inside the file
    // before the next transfer moves the open file there.
    bool Reposition() {
        if (!pending_)
            return true;
        // The engine's seek gets 32 bits, so a larger position is refused rather than cut.
        // pending_ is not cleared here; the transfer does that once it succeeds.
        if (position_ >= size_ || position_ > 0xFFFFFFFFu)
            return false;
        const auto to = static_cast<std::uint32_t>(position_);
        return (ntfsFile_ != nullptr ? Ntfs()->SeekFile(ntfsFile_, to)
                                     : Fat()->SeekFile(file_.get(), to)) == 0;
    }

    std::uint32_t references_ = 1;
    // Declared before file_, so the default destruction order too would release the FAT file ahead
    // of its file system.
    std::unique_ptr<FILESYSTEM> fs_;
    std::unique_ptr<FAT_OPEN_FILE> file_;
    // Not owned by a smart pointer: it goes back through the file system's CloseFile.
    NTFS_OPEN_FILE* ntfsFile_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
    bool sizeChanged_ = false;
    bool pending_ = false;
    bool imageFile_ = false;
    bool ntfs_ = false;
};

class HIDPART_FILEITERATOR final : public FILEITERATOR {
public:
    // The iterator works from a finished listing and keeps no file system open between calls to
    // Next.
    explicit HIDPART_FILEITERATOR(std::unique_ptr<DIRLIST> list) : list_(std::move(list)) {}
    FILEITERATOR* AddRef() override {
        ++references_;
        return this;
    }
    void Release() override {
        if (--references_ == 0)
            delete this;
    }
    bool Next(char* name, std::uint32_t nameLength, std::uint32_t* attributes, FILETIME* time,
              std::uint64_t* size) override {
        if (index_ >= list_->GetCount())
            return false;
        std::uint32_t attr = 0;
        list_->GetEntry(index_++, name, nameLength, &attr);
        if (attributes != nullptr)
            *attributes = attr;
        // Time and size are fixed values in a listing; GetFileInfo has to be asked about a single
        // file.
        if (time != nullptr)
            *time = Time1980();
        if (size != nullptr)
            *size = 0;
        return true;
    }
    DIRLIST& List() { return *list_; }

private:
    ~HIDPART_FILEITERATOR() override = default;
    std::uint32_t references_ = 1;
    std::unique_ptr<DIRLIST> list_;
    // Starts at 1 because FindFirst reads entry 0 itself.
    std::uint32_t index_ = 1;
};

// A handle on the path's file, created first when asked; null when either fails.
FILEHANDLE* OpenHandle(const char* path, bool create) {
    const char* rest = nullptr;
    PARTITION_INFO* pi = FindHiddenPartition(path, &rest);
    if (pi == nullptr)
        return nullptr;
    auto* handle = new (std::nothrow) HIDPART_FILEHANDLE(pi);
    // Dropping the only reference runs the destructor, which also frees the file system made for
    // this attempt.
    if (handle != nullptr && !(create ? handle->CreateFile(rest) : handle->OpenFile(rest))) {
        handle->Release();
        return nullptr;
    }
    return handle;
}

HIDPART_FILESYSEXTENDER g_extender;
// Guards the single extender object against being registered twice or removed when it is not
// registered.
bool g_registered = false;

} // namespace

// For \\.\DISK1.part12\dir the result is disk 0, partition 11 and rest 16, the index of the
// backslash before dir. Letter case does not matter.
bool ParseHiddenPartitionPath(const char* path, HiddenPartitionPath* out) {
    if (path == nullptr || strncasecmp(path, kPrefix, sizeof(kPrefix) - 1) != 0)
        return false;
    std::size_t at = sizeof(kPrefix) - 1;
    std::uint32_t disk = 0;
    std::size_t digits = ReadNumber(path + at, &disk);
    if (digits == 0)
        return false;
    at += digits;
    if (strncasecmp(path + at, kPart, sizeof(kPart) - 1) != 0)
        return false;
    at += sizeof(kPart) - 1;
    std::uint32_t partition = 0;
    digits = ReadNumber(path + at, &partition);
    if (digits == 0)
        return false;
    at += digits;
    // The partition number must end the path or be followed by a backslash, so "part1x" is
    // refused. Numbers start at 1; a zero would wrap in the subtraction below.
    if ((path[at] != '\0' && path[at] != '\\') || disk == 0 || partition == 0)
        return false;
    // IsMine passes null here because it needs only the yes or no.
    if (out != nullptr)
        *out = {at, disk - 1, partition - 1};
    return true;
}

PARTITION_INFO* FindHiddenPartition(const char* path, const char** rest) {
    HiddenPartitionPath parsed;
    if (!ParseHiddenPartitionPath(path, &parsed))
        return nullptr;
    DI* di = nullptr;
    if (enGetDiskList(&di) != 0)
        return nullptr;
    // Walks to the wanted disk by position; a number beyond the end of the list leaves di null.
    for (std::uint32_t n = 0; di != nullptr && n < parsed.disk && n < kMaxDisks; ++n)
        di = di->next;
    if (di == nullptr)
        return nullptr;
    std::uint32_t counted = 0;
    std::uint32_t walked = 0;
    for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr && walked < kMaxPartitions;
         pi = pi->next, ++walked) {
        if (!Counts(pi))
            continue;
        // Only partitions that pass Counts use up a number, while `walked` limits all entries. In
        // the order extended, FAT, free, NTFS, part1 is the FAT partition and part2 the NTFS one.
        if (counted++ == parsed.partition) {
            // The result points into the caller's path, so it stays valid only as long as that
            // string does.
            if (rest != nullptr)
                *rest = path + parsed.rest;
            return pi;
        }
    }
    return nullptr;
}

// May be called repeatedly; the object is registered on the first call alone.
bool RegisterHiddenPartitionExtender() {
    if (!g_registered) {
        fsxRegisterExtender(&g_extender);
        g_registered = true;
    }
    return g_registered;
}

void UnregisterHiddenPartitionExtender() {
    if (g_registered) {
        fsxUnregisterExtender(&g_extender);
        // Forgets the cached names, so a later registration reads the disks afresh.
        g_extender.ResetDriveList();
        g_registered = false;
    }
}

std::uint32_t
MakeDirectoryWithParents(const std::string& path,
                         const std::function<std::uint32_t(const std::string&)>& create) {
    std::uint32_t rc = create(path);
    // The usual case needs a single call; only the missing-parent code starts the search below.
    if (rc != kParentMissing)
        return rc;
    // The outermost missing parent first, then inwards: at most one call per component.
    std::vector<std::string> missing = {path};
    std::string shorter = path;
    for (;;) {
        // If nothing of a\b\c exists, the calls are a\b\c, a\b and a, which succeeds. Then a\b and
        // a\b\c are made from the list.
        const std::size_t cut = shorter.find_last_of('\\');
        if (cut == std::string::npos || cut == 0)
            return kNoParentLeft;
        shorter.resize(cut);
        rc = create(shorter);
        // The parent that was just made, or was there already, is not in the list, so the second
        // loop does not create it again.
        if (rc == 0 || rc == kPathExists)
            break;
        if (rc != kParentMissing)
            return rc;
        missing.push_back(shorter);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        rc = create(*it);
        // An existing directory does not stop the descent. The value returned at the end belongs
        // to the full path, so it can be the already-exists code.
        if (rc != 0 && rc != kPathExists)
            return rc;
    }
    return rc;
}

// Judges the form of the path alone; whether the disk and partition exist shows up only when the
// path is used.
bool HIDPART_FILESYSEXTENDER::IsMine(char* path, std::uint32_t /*length*/) {
    return ParseHiddenPartitionPath(path, nullptr);
}

void* HIDPART_FILESYSEXTENDER::QueryInterface(const char* /*path*/, const char* /*name*/) {
    return nullptr;
}

FILEHANDLE* HIDPART_FILESYSEXTENDER::OpenReadWrite(const char* path) {
    return OpenHandle(path, false);
}

FILEHANDLE* HIDPART_FILESYSEXTENDER::OpenReadOnly(const char* path) {
    // There is no separate read-only mode: the handle returned here accepts writes as well.
    return OpenReadWrite(path);
}

FILEHANDLE* HIDPART_FILESYSEXTENDER::CreateNew(const char* path) {
    // The file is created first and then opened; a failure in either step gives null.
    return OpenHandle(path, true);
}

bool HIDPART_FILESYSEXTENDER::GetFileInfo(const char* path, char* name, std::uint32_t nameLength,
                                          std::uint32_t* attributes, FILETIME* time,
                                          std::uint64_t* size) {
    const char* rest = nullptr;
    PARTITION_INFO* pi = FindHiddenPartition(path, &rest);
    if (pi == nullptr)
        return false;
    if (time != nullptr)
        *time = Time1980();
    // The root is answered from the path and the partition record, so it works without opening a
    // file system.
    if (*rest == '\0' || std::strcmp(rest, "\\") == 0) {
        CopyCut(name, nameLength, "\\");
        if (attributes != nullptr)
            *attributes = kDirectoryAttribute;
        if (size != nullptr)
            *size = 0;
        return true;
    }
    OwnFileSystem fs(pi);
    if (NTFS_FILESYSTEM* ntfs = fs.Ntfs()) {
        std::uint32_t frs = 0xFFFFFFFFu;
        std::uint32_t parent = 0xFFFFFFFFu;
        // The lookup starts at the root's record and decides whether the path exists; the record
        // number it finds then answers the directory question.
        if (ntfs->FindFile(SkipOneBackslash(rest), &frs, &parent, kRootFrs) != 0)
            return false;
        if (attributes != nullptr) {
            std::uint32_t directory = 0;
            ntfs->IsDirectory(frs, &directory);
            *attributes = directory != 0 ? kDirectoryAttribute : 0;
        }
        if (size != nullptr)
            *size = 0;
        return true;
    }
    FAT_FILESYSTEM* fat = fs.Fat();
    if (fat == nullptr)
        return false;
    // Declared after fs, so the open file is released before the file system it belongs to.
    std::unique_ptr<FAT_OPEN_FILE> file;
    if (fat->OpenFile(rest, &file, 0) != 0 || !file)
        return false;
    if (attributes != nullptr)
        *attributes = file->GetAttributes();
    if (size != nullptr)
        *size = file->GetSize();
    return true;
}

bool HIDPART_FILESYSEXTENDER::GetAttributes(const char* path, std::uint32_t* attributes) {
    // The null arguments skip the outputs that are not wanted; the path lookup is the same.
    return GetFileInfo(path, nullptr, 0, attributes, nullptr, nullptr);
}

bool HIDPART_FILESYSEXTENDER::SetAttributes(const char* /*path*/, std::uint32_t /*attributes*/) {
    return false;
}

bool HIDPART_FILESYSEXTENDER::Rename(const char* /*oldPath*/, const char* /*newPath*/) {
    return false;
}

bool HIDPART_FILESYSEXTENDER::Delete(const char* path) {
    const char* rest = nullptr;
    PARTITION_INFO* pi = FindHiddenPartition(path, &rest);
    if (pi == nullptr)
        return false;
    // The file system lives for this call only and is deleted on return, after the engine's delete
    // has finished.
    OwnFileSystem fs(pi);
    if (NTFS_FILESYSTEM* ntfs = fs.Ntfs())
        return ntfs->DeleteFile(RootIfEmpty(rest)) == 0;
    FAT_FILESYSTEM* fat = fs.Fat();
    return fat != nullptr && fat->FileDelete(RootIfEmpty(rest), 0) == 0;
}

FILEITERATOR* HIDPART_FILESYSEXTENDER::FindFirst(const char* folder, char* name,
                                                 std::uint32_t nameLength,
                                                 std::uint32_t* attributes, FILETIME* time,
                                                 std::uint64_t* size) {
    const char* rest = nullptr;
    PARTITION_INFO* pi = FindHiddenPartition(folder, &rest);
    if (pi == nullptr)
        return nullptr;
    auto list = std::make_unique<DIRLIST>();
    {
        // The inner scope deletes the file system as soon as the listing is complete; from here on
        // the iterator needs only the list.
        OwnFileSystem fs(pi);
        if (fs.get() == nullptr)
            return nullptr;
        list->SetDetailed(true);
        if (fs.get()->ListDirectory(list.get(), RootIfEmpty(rest), 1) != 0)
            return nullptr;
    }
    auto* it = new (std::nothrow) HIDPART_FILEITERATOR(std::move(list));
    if (it == nullptr)
        return nullptr;
    // A buffer of its own, so the tests for "." and ".." work even when the caller's name is null
    // or short.
    char first[260] = {};
    std::uint32_t attr = 0;
    it->List().GetEntry(0, first, sizeof first, &attr);
    // The listing's "." and ".." are no entries for the caller.
    if (std::strcmp(first, ".") == 0) {
        // With ".", ".." and A in the listing, the first Next yields "..", the second yields A,
        // and the iterator goes on at entry 3. When Next runs out, the name is emptied to mark
        // that nothing is left.
        if (!it->Next(first, sizeof first, &attr, nullptr, nullptr))
            first[0] = '\0';
        if (std::strcmp(first, "..") == 0 &&
            !it->Next(first, sizeof first, &attr, nullptr, nullptr))
            first[0] = '\0';
    }
    if (first[0] == '\0') {
        // A folder without entries gives null, so there is no iterator for the caller to release.
        it->Release();
        return nullptr;
    }
    CopyCut(name, nameLength, first);
    if (attributes != nullptr)
        *attributes = attr;
    if (time != nullptr)
        *time = Time1980();
    if (size != nullptr)
        *size = 0;
    return it;
}

bool HIDPART_FILESYSEXTENDER::MakeDirectory(const char* path) {
    const char* rest = nullptr;
    PARTITION_INFO* pi = FindHiddenPartition(path, &rest);
    if (pi == nullptr)
        return false;
    OwnFileSystem fs(pi);
    // The root turns into an empty string here, the others into a path relative to the root.
    const char* inside = SkipOneBackslash(RootIfEmpty(rest));
    if (NTFS_FILESYSTEM* ntfs = fs.Ntfs()) {
        // On NTFS missing parents are created as well, and a directory that exists counts as
        // success. The FAT branch below makes a single entry with the directory attribute.
        const std::uint32_t rc = MakeDirectoryWithParents(inside, [ntfs](const std::string& p) {
            return ntfs->CreateDirectory(p.c_str(), 0, nullptr, nullptr, nullptr);
        });
        return rc == 0 || rc == kPathExists;
    }
    FAT_FILESYSTEM* fat = fs.Fat();
    return fat != nullptr && fat->FileCreate(inside, kDirectoryAttribute) == 0;
}

bool HIDPART_FILESYSEXTENDER::RemoveDirectory(const char* /*path*/) {
    return false;
}

bool HIDPART_FILESYSEXTENDER::GetFullPath(const char* path, char* buffer, std::uint32_t length) {
    char work[kFullPathBuffer];
    // The canonical form must fit the local buffer of 140 bytes; after that it is cut to the
    // caller's length.
    if (!osCanonicalizePath(path, work, sizeof work))
        return false;
    CopyCut(buffer, length, work);
    return true;
}

void HIDPART_FILESYSEXTENDER::ResetDriveList() {
    std::memset(drives_, 0, sizeof drives_);
    // -1 means not counted yet, which differs from 0, a finished count that found nothing.
    driveCount_ = -1;
}

int HIDPART_FILESYSEXTENDER::GetDriveCount() {
    // The names are collected once and kept until ResetDriveList, so changes on the disks are not
    // seen before that.
    if (driveCount_ >= 0)
        return driveCount_;
    std::memset(drives_, 0, sizeof drives_);
    driveCount_ = 0;
    DI* di = nullptr;
    if (enGetDiskList(&di) != 0)
        return driveCount_;
    // Names are packed one after another, each with its terminator; `used` is the offset of the
    // next free byte.
    std::size_t used = 0;
    for (std::uint32_t disk = 1; di != nullptr && disk <= kMaxDisks; di = di->next, ++disk) {
        std::uint32_t number = 0;
        std::uint32_t walked = 0;
        for (const PARTITION_INFO* pi = di->pFirstPi; pi != nullptr && walked < kMaxPartitions;
             pi = pi->next, ++walked) {
            if (!Counts(pi))
                continue;
            // Raised before the type test, so partitions left out of the list still use up a
            // number and the name matches what FindHiddenPartition counts.
            ++number;
            const std::uint8_t t = pi->ucType;
            // These are the FAT types of a partition table; the values from 0x11 on are the same
            // types with 0x10 added, the usual mark of a hidden partition.
            const bool fatType = t == 0x01 || t == 0x04 || t == 0x06 || t == 0x0B || t == 0x0C ||
                                 t == 0x0E || t == 0x11 || t == 0x14 || t == 0x16 || t == 0x1B ||
                                 t == 0x1C || t == 0x1E;
            // Type 0x07 is shared with other file systems, so the detected kind has to be NTFS as
            // well.
            const bool ntfsType = (t == 0x07 || t == 0x17) && IsNtfs(pi);
            // A partition that already has a letter from Windows can be reached by it and is not
            // listed.
            if ((!fatType && !ntfsType) || (pi->ulFlags & PI_LETTER_FROM_WINDOWS) != 0)
                continue;
            const std::string drive =
                std::string(kPrefix) + std::to_string(disk) + kPart + std::to_string(number);
            // The extra byte is for the terminator. A name that does not fit is passed over
            // without being counted, so driveCount_ matches the names stored.
            if (used + drive.size() + 1 > sizeof drives_)
                continue;
            std::memcpy(drives_ + used, drive.c_str(), drive.size() + 1);
            used += drive.size() + 1;
            ++driveCount_;
        }
    }
    return driveCount_;
}

void HIDPART_FILESYSEXTENDER::GetDriveName(int index, char* buffer, std::uint32_t length) {
    const char* name = drives_;
    // Steps over one terminated name per index: index 1 starts right behind the first terminator.
    // GetDriveCount must have filled the list before.
    for (int i = 0; i < index && i < driveCount_; ++i)
        name += std::strlen(name) + 1;
    CopyCut(buffer, length, name);
}

bool HIDPART_FILESYSEXTENDER::GetVolumeLabel(const char* drive, char* buffer,
                                             std::uint32_t length) {
    PARTITION_INFO* pi = FindHiddenPartition(drive, nullptr);
    if (pi == nullptr)
        return false;
    // The label comes from the partition record, so no file system is opened and the text is cut
    // to the buffer.
    CopyCut(buffer, length, pi->szLabel);
    return true;
}

bool HIDPART_FILESYSEXTENDER::SetVolumeLabel(const char* /*drive*/, const char* /*label*/) {
    return false;
}

bool HIDPART_FILESYSEXTENDER::GetDriveType(const char* /*drive*/, std::uint32_t* type) {
    // The type is 0 whatever drive is named; the path is not looked at.
    if (type != nullptr)
        *type = 0;
    return true;
}

bool HIDPART_FILESYSEXTENDER::GetNetworkName(const char* /*drive*/, char* /*buffer*/,
                                             std::uint32_t /*length*/) {
    return false;
}

bool HIDPART_FILESYSEXTENDER::GetDriveCapabilities(const char* /*path*/,
                                                   std::uint32_t* capabilities) {
    // The same three capabilities hold for every path, without a check that the partition exists.
    if (capabilities != nullptr)
        *capabilities = FSX_CAP_PRESENT | FSX_CAP_READABLE | FSX_CAP_WRITABLE;
    return true;
}

bool HIDPART_FILESYSEXTENDER::GetFreeSpace(const char* path, std::uint64_t* total,
                                           std::uint64_t* free) {
    // Both stay 0 if the path names no partition or its file system does not open; the call still
    // returns true.
    std::uint64_t t = 0;
    std::uint64_t f = 0;
    if (PARTITION_INFO* pi = FindHiddenPartition(path, nullptr)) {
        OwnFileSystem fs(pi);
        if (NTFS_FILESYSTEM* ntfs = fs.Ntfs()) {
            const std::uint64_t cluster = ntfs->GetClusterSize();
            t = std::uint64_t{ntfs->GetClusterCount()} * cluster;
            // A clear bit is a free cluster. The test for a zero count matters because the last
            // cluster is count - 1, which would wrap.
            if (STATE_MAP* bitmap = ntfs->GetVolumeBitmap();
                bitmap != nullptr && ntfs->GetClusterCount() != 0)
                f = std::uint64_t{bitmap->GetClearCount(0, ntfs->GetClusterCount() - 1,
                                                        ntfs->GetClusterCount())} *
                    cluster;
        } else if (FAT_FILESYSTEM* fat = fs.Fat(); fat != nullptr && fat->GetBpb() != nullptr) {
            FAT_BPB_INFO* bpb = fat->GetBpb();
            // Multiplied in 64 bits, since totals can pass 4 GiB. With 512-byte sectors, 8 to a
            // cluster, 1000 clusters come to 4096000 bytes.
            const std::uint64_t cluster =
                std::uint64_t{bpb->GetBytesPerSector()} * bpb->GetSectorsPerCluster();
            t = std::uint64_t{bpb->GetClusterCount()} * cluster;
            // Data clusters of a FAT volume are numbered from 2, so the count of free ones starts
            // there.
            f = std::uint64_t{bpb->CountFreeClusters(2, bpb->GetLastCluster())} * cluster;
        }
    }
    if (total != nullptr)
        *total = t;
    if (free != nullptr)
        *free = f;
    return true;
}

void HIDPART_FILESYSEXTENDER::Flush(const char* /*drive*/) {}
