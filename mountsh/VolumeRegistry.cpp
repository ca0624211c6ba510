/*
 * Makes mounted image files reachable as drives. RegisterVolume opens an image, mounts a FAT file
 * system on it and stores both in one shared registry, while InstallHook gives the console's file
 * layer an extender that answers for paths beginning with a registered name. A path call is split
 * by Lookup into its file system and the rest, which is then passed on. Open files live in the
 * registry's slot table and handles carry just a slot index. Mounting and hooking may come in
 * either order, since both create the registry when needed; RemoveHook ends with the registry and
 * all its volumes gone.
 */
#include "mountsh/VolumeRegistry.h"

#include "engine/support/ConsoleFileLib.h"
#include "engine/support/HostFile.h"
#include "mountsh/BootSector.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace mountsh {
namespace {

// Null before the first mount or hook and again after the extender is destroyed, so code that can
// run outside that span tests it first.
std::unique_ptr<FSMgr> registry;

// Cuts text that is too long and still terminates it: "README" into 4 bytes gives "REA". A null
// buffer or zero length is ignored, which lets callers that do not want the name pass null.
void CopyCut(char* buffer, std::uint32_t length, const char* text) {
    if (!buffer || length == 0)
        return;
    std::size_t n = std::strlen(text);
    if (n > length - 1)
        n = length - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
}

// Unpacks the FAT bit fields: years count from 1980 and seconds are stored halved. Time 0x7BCF has
// hour 15, minute 30 and 15 in the low five bits, so it reads 15:30:30.
FILETIME FatToFileTime(std::uint32_t date, std::uint32_t time) {
    return osMakeFileTime(((date >> 9) & 0x7F) + 1980, (date >> 5) & 0x0F, date & 0x1F,
                          (time >> 11) & 0x1F, (time >> 5) & 0x3F, (time & 0x1F) * 2, 0);
}

// Every output is optional, so one routine serves the file queries and the folder iteration.
void FillOuts(const FindRecord& record, char* name, std::uint32_t nameLength,
              std::uint32_t* attributes, FILETIME* time, std::uint64_t* size) {
    CopyCut(name, nameLength, record.name);
    if (attributes)
        *attributes = record.attributes;
    if (time)
        *time = FatToFileTime(record.date, record.time);
    if (size)
        *size = record.size;
}

// A reference-counted handle that owns its slot in the registry's table, not the File directly. It
// is born with one reference, and the last Release closes the file.
class J_FILEHANDLE : public FILEHANDLE {
public:
    explicit J_FILEHANDLE(int index) : index_(index) {}
    FILEHANDLE* AddRef() override {
        ++refs_;
        return this;
    }
    void Release() override {
        if (--refs_ > 0)
            return;
        // Clearing the slot destroys the file, then openHigh drops past the empty slots at the
        // end. With slots 0 and 2 in use, releasing 2 takes openHigh from 3 to 1. If the registry
        // has gone, its files went with it.
        if (index_ >= 0 && registry) {
            registry->openFiles[index_].reset();
            while (registry->openHigh > 0 && !registry->openFiles[registry->openHigh - 1])
                --registry->openHigh;
        }
        index_ = -1;
        delete this;
    }
    void* QueryInterface(const char*) override { return nullptr; }
    std::uint64_t GetSize() override { return file() ? file()->GetSize() : 0; }
    bool SetSize(std::uint32_t low, std::uint32_t high) override {
        // The file below takes a 32-bit size, so a request with a non-zero high half is refused,
        // not cut.
        return file() && high == 0 && file()->SetSize(low) == 0;
    }
    std::uint64_t Tell() override {
        return file() ? static_cast<std::uint32_t>(file()->Tell()) : 0;
    }
    bool Seek(std::uint32_t low, std::uint32_t high) override {
        // The position below is a signed 32-bit number, so offsets above 0x7FFFFFFF are refused.
        // Success means that the file ended up exactly at the requested place.
        if (!file() || high != 0 || low > 0x7FFFFFFF)
            return false;
        return file()->Seek(static_cast<std::int32_t>(low), 0) == static_cast<std::int32_t>(low);
    }
    bool Read(void* buffer, std::uint32_t count, std::uint32_t* done) override {
        if (!file())
            return false;
        std::int32_t r = file()->Read(buffer, count);
        // End of file is a failure: 0 bytes for a non-zero count returns false and leaves done
        // untouched. Asking for 0 bytes succeeds.
        if (r < 0 || (count != 0 && r == 0))
            return false;
        if (done)
            *done = static_cast<std::uint32_t>(r);
        return true;
    }
    bool Write(const void* buffer, std::uint32_t count, std::uint32_t* done) override {
        if (!file())
            return false;
        // 0 bytes written: the volume is full, which ends a fill without an error.
        std::int32_t r = file()->Write(buffer, count);
        if (r < 0)
            return false;
        if (done)
            *done = static_cast<std::uint32_t>(r);
        return true;
    }
    FILETIME GetTime() override {
        // The four bytes hold the time in the first two and the date in the last two, the same
        // order SetTime writes.
        std::uint8_t t[4];
        if (!file() || file()->GetTime(t) != 0)
            return FILETIME{};
        return FatToFileTime(Get16(t + 2), Get16(t));
    }
    bool SetTime(FILETIME time) override {
        if (!file())
            return false;
        std::int32_t y, mo, d, h, mi, s;
        osSplitFileTime(time, &y, &mo, &d, &h, &mi, &s, nullptr);
        std::uint8_t t[4];
        // The reverse of FatToFileTime. Halving the seconds drops an odd one, so 15:30:31 is
        // stored as 15:30:30.
        Put16(t, static_cast<std::uint32_t>((h << 11) | (mi << 5) | (s / 2)));
        Put16(t + 2, static_cast<std::uint32_t>(((y - 1980) << 9) | (mo << 5) | d));
        return file()->SetTime(t) == 0;
    }

private:
    // Looked up again on each use instead of being kept as a pointer, so a handle that outlives
    // the registry fails cleanly and does not reach a destroyed file.
    File* file() const {
        return index_ >= 0 && registry ? registry->openFiles[index_].get() : nullptr;
    }
    int refs_ = 1;
    int index_;
};

// Walks on from a search that FindFirst has begun. It owns the record but borrows the file system,
// and the first match was already delivered, so Next starts with the second.
class J_FILEITERATOR : public FILEITERATOR {
public:
    J_FILEITERATOR(FileSystem* fs, std::unique_ptr<FindRecord> record)
        : fs_(fs), record_(std::move(record)) {}
    FILEITERATOR* AddRef() override {
        ++refs_;
        return this;
    }
    void Release() override {
        if (--refs_ > 0)
            return;
        // The file system belongs to the registry, so the search can be closed only while that
        // exists. The record itself is freed with the iterator either way.
        if (registry)
            fs_->FindClose(record_.get());
        delete this;
    }
    bool Next(char* name, std::uint32_t nameLength, std::uint32_t* attributes, FILETIME* time,
              std::uint64_t* size) override {
        if (!registry || fs_->FindNext(record_.get()) != 0)
            return false;
        FillOuts(*record_, name, nameLength, attributes, time, size);
        return true;
    }

private:
    int refs_ = 1;
    FileSystem* fs_;
    std::unique_ptr<FindRecord> record_;
};

class J_FILESYSEXTENDER : public FILESYSEXTENDER {
public:
    // Fixed at construction: an extender made without a registry stays inactive even if one
    // appears later. InstallHook therefore creates the registry first.
    J_FILESYSEXTENDER() : active_(registry != nullptr) {}
    ~J_FILESYSEXTENDER() override {
        if (!active_ || !registry)
            return;
        // Open files refer to their file system, so they are closed before the registry takes the
        // file systems down.
        for (auto& file : registry->openFiles)
            file.reset();
        registry->openHigh = 0;
        registry.reset();
    }
    bool active() const { return active_; }

    bool IsMine(char* path, std::uint32_t) override { return Lookup(path, nullptr) != nullptr; }

    void* QueryInterface(const char* path, const char* name) override {
        FileSystem* fs = Lookup(path, nullptr);
        if (!fs || !name || strcasecmp(name, "MTMEDIA") != 0)
            return nullptr;
        // The caller receives a new object and must Release it. The conversion to QueriedInterface
        // comes before the pointer turns into void*, because callers cast it back to that very
        // type.
        return static_cast<QueriedInterface*>(new VInterface(fs));
    }
    FILEHANDLE* OpenReadWrite(const char* path) override { return Open(path, kOpenReadWrite); }
    FILEHANDLE* OpenReadOnly(const char* path) override { return Open(path, kOpenRead); }
    FILEHANDLE* CreateNew(const char* path) override {
        return Open(path, kOpenCreate | kOpenReadWrite);
    }

    bool GetFileInfo(const char* path, char* name, std::uint32_t nameLength,
                     std::uint32_t* attributes, FILETIME* time, std::uint64_t* size) override {
        const char* rest;
        FileSystem* fs = Lookup(path, &rest);
        if (!fs)
            return false;
        // The root has no directory entry to search for, so its answer is made up here: name "\",
        // directory attribute 0x10, size 0.
        if (!*rest) {
            CopyCut(name, nameLength, "\\");
            if (attributes)
                *attributes = 0x10;
            if (time)
                *time = osMakeFileTime(1980, 1, 1, 0, 0, 0, 0);
            if (size)
                *size = 0;
            return true;
        }
        FindRecord record;
        if (fs->FindFirst(rest, &record, 0) != 0)
            return false;
        FillOuts(record, name, nameLength, attributes, time, size);
        fs->FindClose(&record);
        return true;
    }
    bool GetAttributes(const char* path, std::uint32_t* attributes) override {
        return GetFileInfo(path, nullptr, 0, attributes, nullptr, nullptr);
    }
    bool SetAttributes(const char* path, std::uint32_t attributes) override {
        // Opening puts the file into the slot table, where FileOf then finds it by path. That File
        // belongs to the slot, so the handle is released after its last use. A file that is open
        // already cannot be opened again, so the call fails.
        FILEHANDLE* h = OpenReadWrite(path);
        if (!h)
            return false;
        File* file = FileOf(path);
        bool ok = file && file->SetAttributes(static_cast<std::uint8_t>(attributes)) == 0;
        h->Release();
        return ok;
    }
    bool Rename(const char* oldPath, const char* newPath) override {
        const char *oldRest, *newRest;
        FileSystem* fs = Lookup(oldPath, &oldRest);
        // Both paths must lie on the same mounted volume. The null test comes first, or two
        // unknown paths would compare as equal.
        if (!fs || Lookup(newPath, &newRest) != fs || !*newRest)
            return false;
        FILEHANDLE* h = OpenReadWrite(oldPath);
        if (!h)
            return false;
        File* file = FileOf(oldPath);
        // Find strips the separators after the volume name, so "\\.\Mt0\docs\a.txt" leaves
        // "docs\a.txt" and the leading backslash is put back.
        std::string target = std::string("\\") + newRest;
        bool ok = file && file->Rename(target.c_str()) == 0;
        h->Release();
        return ok;
    }
    bool Delete(const char* path) override {
        const char* rest;
        FileSystem* fs = Lookup(path, &rest);
        if (!fs || !*rest)
            return false;
        FindRecord record;
        if (fs->FindFirst(rest, &record, 0) != 0)
            return false;
        bool ok = false;
        // A file with the read-only attribute 0x01 is not deleted. The search is closed below
        // whichever way this goes.
        if (!(record.attributes & 0x01)) {
            if (FILEHANDLE* h = OpenReadWrite(path)) {
                File* file = FileOf(path);
                ok = file && file->Delete() == 0;
                h->Release();
            }
        }
        fs->FindClose(&record);
        return ok;
    }
    FILEITERATOR* FindFirst(const char* folder, char* name, std::uint32_t nameLength,
                            std::uint32_t* attributes, FILETIME* time,
                            std::uint64_t* size) override {
        const char* rest;
        FileSystem* fs = Lookup(folder, &rest);
        if (!fs)
            return nullptr;
        std::string pattern(rest, strnlen(rest, 296));
        // The folder becomes a search pattern: the root gives "*", and both "docs" and "docs\"
        // give "docs\*".
        if (pattern.empty() || pattern.back() == '\\')
            pattern += "*";
        else
            pattern += "\\*";
        auto record = std::make_unique<FindRecord>();
        if (fs->FindFirst(pattern.c_str(), record.get(), 0) != 0)
            return nullptr;
        FillOuts(*record, name, nameLength, attributes, time, size);
        // The first match has been copied to the outputs by now, and the record passes to the
        // iterator, which closes the search on its last Release.
        return new J_FILEITERATOR(fs, std::move(record));
    }
    bool MakeDirectory(const char* path) override {
        const char* rest;
        FileSystem* fs = Lookup(path, &rest);
        // An empty rest is the root itself, which can be neither made nor removed.
        return fs && *rest && fs->MakeDirectory(rest) == 0;
    }
    bool RemoveDirectory(const char* path) override {
        const char* rest;
        FileSystem* fs = Lookup(path, &rest);
        return fs && *rest && fs->RemoveDirectory(rest) == 0;
    }
    bool GetFullPath(const char* path, char* buffer, std::uint32_t length) override {
        const char* rest;
        FileSystem* fs = Lookup(path, &rest);
        if (!fs || !buffer || length == 0)
            return false;
        const FSMgr::Entry* entry = registry->FindEntry(fs);
        // Uses the registered spelling of the name and a single separator, so "\\.\mt0:docs"
        // becomes "\\.\Mt0\docs".
        std::string full = entry->name + "\\" + rest;
        CopyCut(buffer, length, full.c_str());
        return true;
    }
    int GetDriveCount() override { return registry ? registry->Count() : 0; }
    void GetDriveName(int index, char* buffer, std::uint32_t length) override {
        // An index out of range gives an empty string, as the function has no result to report it
        // with.
        if (registry && index >= 0 && index < registry->Count())
            CopyCut(buffer, length, registry->At(index).name.c_str());
        else
            CopyCut(buffer, length, "");
    }
    bool GetVolumeLabel(const char* drive, char* buffer, std::uint32_t length) override {
        FileSystem* fs = Lookup(drive, nullptr);
        const char* label = fs ? fs->GetVolumeLabel() : nullptr;
        if (!label)
            return false;
        CopyCut(buffer, length, label);
        return true;
    }
    bool SetVolumeLabel(const char*, const char*) override { return false; }
    bool GetDriveType(const char* drive, std::uint32_t* type) override {
        FileSystem* fs = Lookup(drive, nullptr);
        if (!fs)
            return false;
        if (type)
            *type = ReadOnly(fs) ? 0x4 : 0;
        return true;
    }
    bool GetNetworkName(const char* drive, char* buffer, std::uint32_t length) override {
        FileSystem* fs = Lookup(drive, nullptr);
        if (!fs)
            return false;
        // The image path as it was given at mount time stands in for a network name; ListDrives
        // prints it after the drive.
        CopyCut(buffer, length, registry->FindEntry(fs)->imagePath.c_str());
        return true;
    }
    bool GetDriveCapabilities(const char* path, std::uint32_t* capabilities) override {
        FileSystem* fs = Lookup(path, nullptr);
        if (!fs)
            return false;
        // A blank image waits for Format.
        constexpr std::uint32_t kUnformatted = 0x40;
        if (capabilities)
            *capabilities = FSX_CAP_PRESENT | FSX_CAP_READABLE |
                            (ReadOnly(fs) ? FSX_CAP_READONLY_MEDIA | FSX_CAP_WRITE_PROTECTED
                                          : FSX_CAP_WRITABLE) |
                            (static_cast<FatFileSystem*>(fs)->IsMounted() ? 0 : kUnformatted);
        return true;
    }
    bool GetFreeSpace(const char*, std::uint64_t*, std::uint64_t*) override { return false; }
    void Flush(const char*) override {}

private:
    static bool ReadOnly(FileSystem* fs) {
        const FSMgr::Entry* entry = registry->FindEntry(fs);
        return entry && entry->volume && entry->volume->IsReadOnly();
    }

    // Splits a path into its file system and the part after the volume name. The rest points into
    // the caller's string and is set only on a match, so callers test the file system before they
    // read it.
    FileSystem* Lookup(const char* path, const char** rest) {
        if (!active_ || !registry || !path)
            return nullptr;
        std::size_t length = 0;
        FileSystem* fs = registry->Find(path, &length);
        if (fs && rest)
            *rest = path + length;
        return fs;
    }

    // The open file that a handle just opened on this path holds.
    File* FileOf(const char* path) {
        const char* rest;
        FileSystem* fs = Lookup(path, &rest);
        if (!fs)
            return nullptr;
        for (int i = 0; i < registry->openHigh; ++i) {
            File* file = registry->openFiles[i].get();
            // Uses the same comparison as Open. Since Open refuses a second file with the same
            // owner and path, at most one slot can match.
            if (file && file->Owner() == fs && strcasecmp(file->Path().c_str(), rest) == 0)
                return file;
        }
        return nullptr;
    }

    FILEHANDLE* Open(const char* path, std::uint32_t flags) {
        const char* rest;
        FileSystem* fs = Lookup(path, &rest);
        // The root cannot be opened as a file, and kind 1 is required because the file system is
        // cast to FatFileSystem below.
        if (!fs || !*rest || fs->GetKind() != 1)
            return nullptr;
        // One pass finds the first free slot and looks for the same file being open. It has to run
        // to openHigh even once a free slot is known, or a later duplicate would slip by.
        int free = -1;
        for (int i = 0; i < registry->openHigh; ++i) {
            auto& file = registry->openFiles[i];
            if (!file) {
                if (free < 0)
                    free = i;
            } else if (file->Owner() == fs && strcasecmp(file->Path().c_str(), rest) == 0) {
                return nullptr;
            }
        }
        // With no gap to reuse, the table grows by one slot as long as it stays within kOpenFiles.
        if (free < 0 && registry->openHigh < FSMgr::kOpenFiles)
            free = registry->openHigh;
        if (free < 0)
            return nullptr;
        auto file = std::make_unique<FatFile>(static_cast<FatFileSystem*>(fs));
        if (file->Open(rest, flags) != 0)
            return nullptr;
        // The file enters the table only after it has opened, so a failure leaves no slot taken.
        // Filling a gap leaves openHigh as it is.
        registry->openFiles[free] = std::move(file);
        registry->openHigh = std::max(registry->openHigh, free + 1);
        return new J_FILEHANDLE(free);
    }

    bool active_;
};

std::unique_ptr<J_FILESYSEXTENDER> extender;

} // namespace

void VInterface::Release() {
    if (--refs_ <= 0)
        delete this;
}

bool VInterface::Format(std::uint8_t typeCode, const std::uint8_t* bootSector) {
    // The file system is borrowed from the registry, so without a registry it must not be touched.
    return registry && fs_->Format(typeCode, bootSector) == 0;
}

FSMgr::FSMgr() = default;

FSMgr::~FSMgr() {
    // Files go first, while the file systems they belong to still exist.
    for (auto& file : openFiles)
        file.reset();
    // Each file system writes back its FAT state before its volume closes.
    for (auto& entry : entries_) {
        entry.fs.reset();
        entry.volume.reset();
    }
}

FileSystem* FSMgr::Find(const char* path, std::size_t* length) {
    for (auto& entry : entries_) {
        std::size_t n = entry.name.size();
        if (strncasecmp(path, entry.name.c_str(), n) != 0)
            continue;
        // The name must end here: "\\.\Mt10\a" begins with "\\.\Mt1" but goes on with a digit, so
        // volume 1 does not claim it. Reading this character is within the string, because the n
        // before it matched.
        char after = path[n];
        if (after != 0 && after != ':' && after != '\\')
            continue;
        // Skips all separators in a row, so the length leads straight to the first path component,
        // or to the end of the string for the root.
        while (path[n] == '\\' || path[n] == ':')
            ++n;
        if (length)
            *length = n;
        return entry.fs.get();
    }
    return nullptr;
}

const FSMgr::Entry* FSMgr::FindEntry(const FileSystem* fs) const {
    for (const auto& entry : entries_)
        if (!fs || entry.fs.get() == fs)
            return &entry;
    return nullptr;
}

bool FSMgr::HasImage(const std::string& fullImagePath) const {
    for (const auto& entry : entries_)
        if (strcasecmp(entry.fullImagePath.c_str(), fullImagePath.c_str()) == 0)
            return true;
    return false;
}

int FSMgr::Add(const char* name, std::unique_ptr<FileSystem> fs, std::unique_ptr<Volume> volume,
               const char* imagePath, const std::string& fullImagePath) {
    // Find also rejects a name that an existing volume would already claim, ignoring case.
    if (!name || !*name || !fs || Find(name, nullptr))
        return -1;
    Entry entry;
    entry.name = name;
    entry.imagePath = imagePath ? imagePath : "";
    entry.fullImagePath = fullImagePath;
    // The file system holds a plain pointer to the volume. Moving the owners leaves both objects
    // where they are, so that pointer stays valid as the list grows.
    entry.fs = std::move(fs);
    entry.volume = std::move(volume);
    entries_.push_back(std::move(entry));
    return 0;
}

FSMgr* Registry() {
    return registry.get();
}

int RegisterVolume(const char* name, const char* imagePath, std::string* reason) {
    std::string ignored;
    std::string& why = reason ? *reason : ignored;
    if (!registry)
        registry = std::make_unique<FSMgr>();
    if (!imagePath)
        return 0;
    char full[300];
    // If the full path cannot be found, the path as given is used for the duplicate check.
    std::string fullPath = osGetFullPath(imagePath, full, sizeof full) ? full : imagePath;
    // Two mounts of one file would keep two FAT caches over the same sectors.
    if (registry->HasImage(fullPath)) {
        why = "the image is mounted already";
        return 0;
    }
    // Declared before the file system, so that on an early return the file system is destroyed
    // first, while the volume it uses is still open.
    auto volume = std::make_unique<FileVolume>();
    if (!volume->Open(imagePath)) {
        why = "the file cannot be opened";
        return 0;
    }
    // Bit 0x10 marks the hidden variant of a partition type, so 0x16 is treated as 0x06. What
    // remains must be one of the listed FAT types.
    std::uint8_t type = volume->PartitionType() & static_cast<std::uint8_t>(~0x10);
    if (type != 0x01 && type != 0x04 && type != 0x06 && type != 0x0B && type != 0x0C &&
        type != 0x0D)
        return 0;
    auto fs = std::make_unique<FatFileSystem>(volume.get());
    int mounted = fs->Mount();
    // A blank image is kept, unformatted, for Format; anything else must be a volume.
    if (mounted != 0 || (!fs->IsMounted() && !fs->IsBlank())) {
        why = fs->MountProblem() ? fs->MountProblem() : "the image cannot be read";
        return 0;
    }
    if (registry->Add(name, std::move(fs), std::move(volume), imagePath, fullPath) != 0) {
        why = "the volume name is taken";
        return 0;
    }
    return 1;
}

// May be called repeatedly; once the hook is in place it just reports success.
int InstallHook() {
    if (extender)
        return 1;
    if (!registry)
        registry = std::make_unique<FSMgr>();
    auto created = std::make_unique<J_FILESYSEXTENDER>();
    if (!created->active())
        return 0;
    extender = std::move(created);
    fsxRegisterExtender(extender.get());
    return 1;
}

void RemoveHook() {
    if (!extender)
        return;
    // Unregistered first, so the file layer no longer holds the extender when it is destroyed. Its
    // destructor then closes the files and unmounts every volume, and a later InstallHook starts
    // with an empty registry.
    fsxUnregisterExtender(extender.get());
    extender.reset();
}

} // namespace mountsh
