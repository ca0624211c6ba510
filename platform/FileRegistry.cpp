// The registry over REGEDIT4 hive files, written through under an flock (see Registry.h).

#include "platform/MachineProfile.h"
#include "platform/Registry.h"
#include "platform/RegistryDefaults.h"
#include "platform/RegistryHive.h"
#include "platform/Win32Error.h"
#include "platform/XdgDirs.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Gives registry calls a view in which the keys and values stored in two text files overlay
// built-in defaults. A handle holds only a hive number, a path and the granted rights, so a read
// looks the path up afresh, first reloading the file if its stamp changed. A change goes through
// Mutate, which locks, reads the file again, edits that copy, replaces the file and then refreshes
// the shared cache. One mutex guards handles and caches, and Registry() hands out either this
// implementation or one installed with SetRegistry.
constexpr std::size_t kMaxHiveFile = 64u << 20;
// Asking for even one of these bits makes Reach consult WriteRefusal, so a refused write shows up
// when the key is opened and not only at the first change.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | 0x000D0000;

// Identifies one state of a hive file, so that Current can tell with a single stat whether its
// parsed copy still holds. The inode matters because each save renames a new file into place,
// which may have the same size and time as the old one. The mode matters because chmod leaves the
// modification time alone but can change readOnly. A default Stamp means no file.
struct Stamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtimeNs = 0;
    mode_t mode = 0;
    bool operator==(const Stamp&) const = default;
};

// Seconds and nanoseconds are joined into one number, so 2 s and 5 ns become 2000000005 and two
// saves within the same second still differ.
Stamp StampOf(const struct stat& st) {
    return Stamp{true,
                 st.st_dev,
                 st.st_ino,
                 st.st_size,
                 std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec,
                 st.st_mode};
}

struct HiveInfo {
    const char* rootName;
    const char* fileName;
};
// The position here is the hive number used throughout: 0 is the machine hive, 1 the user hive.
// The cache, file name, report and defaults arrays are indexed the same way, so the order must not
// change alone.
constexpr HiveInfo kHives[2] = {{"HKEY_LOCAL_MACHINE", "HKLM.reg"},
                                {"HKEY_CURRENT_USER", "HKCU.reg"}};
constexpr int kMachine = 0;

// A hive as last read from its file.
struct Loaded {
    // Stays at its default when the file could not be opened, so a file that exists but cannot be
    // opened never matches its stamp and is tried again on the next call.
    Stamp stamp;
    bool readOnly = false;
    std::optional<RegistryHive> hive;
    std::string error; // why the file could not be read, when hive is empty
};

// Reads and parses a hive file; a missing file is an empty hive.
Loaded ReadHive(const std::string& file, int which) {
    Loaded out;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // The stamp is left at its default here, which equals what Current builds when stat fails,
        // so a missing file counts as unchanged until it appears.
        if (errno == ENOENT)
            out.hive.emplace(kHives[which].rootName);
        else
            out.error = std::strerror(errno);
        return out;
    }
    struct stat st {};
    std::string text;
    // fstat on the open descriptor describes the very file being read, even if another program
    // renames a new one over the path in between.
    if (::fstat(fd, &st) != 0) {
        out.error = std::strerror(errno);
    } else if (out.stamp = StampOf(st); !S_ISREG(st.st_mode)) {
        out.error = "not a regular file";
    } else if (static_cast<std::uint64_t>(st.st_size) > kMaxHiveFile) {
        // 64u << 20 is 67108864 bytes; a file of exactly that size still passes.
        out.error = "larger than 64 MiB";
    } else {
        // Judged by the owner's write bit and not by whether this process could write: 0444 is
        // read-only even for root, 0644 is not.
        out.readOnly = (st.st_mode & S_IWUSR) == 0;
        text.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        // read may return less than asked, so the loop goes on from done until the size seen by
        // fstat is reached or the file ends.
        while (done < text.size()) {
            ssize_t n = ::read(fd, text.data() + done, text.size() - done);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                break;
            }
            done += static_cast<size_t>(n);
        }
        // Cuts off the unfilled zero bytes if the file became shorter after fstat, so that the
        // parser does not see them.
        text.resize(done);
        out.hive = RegistryHive::Parse(text, kHives[which].rootName, &out.error);
    }
    ::close(fd);
    return out;
}

// Holds the hive's lock file with flock for a scope.
class HiveLock {
public:
    // The lock is on a file of its own because WriteAtomically replaces the hive file: a lock on
    // the hive would stay with the old inode while another program locked the new one. Failure is
    // not thrown, so callers must ask Held() before going on.
    explicit HiveLock(const std::string& path) {
        // O_CLOEXEC matters for the lock too: a program started meanwhile would otherwise inherit
        // the descriptor and could keep the lock after this scope ends.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0)
            return;
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    // Closing the descriptor also releases the flock; the lock file itself stays for the next
    // user.
    ~HiveLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor a second time and end the lock early.
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Writes text to a temporary file beside file and renames it over file.
std::uint32_t WriteAtomically(const std::string& file, const std::string& text, mode_t mode) {
    // The temporary file is in the same folder because rename works only within one file system.
    // Readers that take no lock, as Current does, then see the whole old file or the whole new
    // one.
    std::string temp = file + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return Win32ErrorFromErrno(errno);
    size_t done = 0;
    int err = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // mkstemp creates the file with mode 0600, so the wanted mode is set here. fsync comes before
    // the rename so that a crash cannot leave the hive's name on data that never reached the disk.
    if (!err && (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0))
        err = errno;
    // close can report a late write error, so it counts as a failure too, but an earlier error is
    // kept as the cause.
    if (::close(fd) != 0 && !err)
        err = errno;
    if (!err && ::rename(temp.c_str(), file.c_str()) != 0)
        err = errno;
    // The old hive is still in place on these paths; only the temporary file has to go.
    if (err) {
        ::unlink(temp.c_str());
        return Win32ErrorFromErrno(err);
    }
    return ERROR_SUCCESS;
}

class FileRegistryImpl final : public RegistryApi {
public:
    std::uint32_t RegOpenKeyEx(HKEY key, const char* subKey, REGSAM access, HKEY* result) override;
    std::uint32_t RegCreateKeyEx(HKEY key, const char* subKey, REGSAM access, HKEY* result,
                                 std::uint32_t* disposition) override;
    std::uint32_t RegQueryValueEx(HKEY key, const char* name, std::uint32_t* type,
                                  std::uint8_t* data, std::uint32_t* size) override;
    std::uint32_t RegSetValueEx(HKEY key, const char* name, std::uint32_t type,
                                const std::uint8_t* data, std::uint32_t size) override;
    std::uint32_t RegDeleteValue(HKEY key, const char* name) override;
    std::uint32_t RegDeleteKey(HKEY key, const char* subKey) override;
    std::uint32_t RegEnumKeyEx(HKEY key, std::uint32_t index, char* name,
                               std::uint32_t* nameLength) override;
    std::uint32_t RegEnumValue(HKEY key, std::uint32_t index, char* name, std::uint32_t* nameLength,
                               std::uint32_t* type, std::uint8_t* data,
                               std::uint32_t* dataSize) override;
    std::uint32_t RegQueryInfoKey(HKEY key, std::uint32_t* subKeys, std::uint32_t* maxSubKeyLength,
                                  std::uint32_t* values, std::uint32_t* maxValueNameLength,
                                  std::uint32_t* maxValueLength) override;
    std::uint32_t RegFlushKey(HKEY key) override;
    std::uint32_t RegCloseKey(HKEY key) override;

private:
    // Holds a path and no pointer into a hive, so it outlives reloads of the file. If the key is
    // deleted meanwhile, later reads through the handle find neither part and answer
    // ERROR_KEY_DELETED.
    struct Handle {
        int hive = 0;
        RegistryPath path;
        REGSAM access = 0;
    };
    // What a read sees of a key: its stored part and its default part (either may be null).
    struct View {
        // Points into cache_, so it must not be used after a Current or Mutate call that may
        // replace the cached hive.
        const RegistryKey* stored = nullptr;
        const RegistryKey* defaults = nullptr;
    };

    std::string HiveFile(int which) const {
        return RegistryFolder() + "/" + kHives[which].fileName;
    }
    // The handle's hive and path; false for anything that is not a key handle.
    bool Lookup(HKEY key, Handle* out) const;
    HKEY NewHandle(Handle h);
    // The hive as its file holds it now (re-read when the file changed).
    std::uint32_t Current(int which, const Loaded** out);
    std::uint32_t WriteRefusal(int which, bool readOnlyFile) const;
    std::uint32_t ViewOf(int which, const RegistryPath& path, View* view);
    // The common start of opening and creating: the handle below key and what it sees.
    std::uint32_t Reach(HKEY key, const char* subKey, REGSAM access, HKEY* result, Handle* h,
                        View* v);
    // Reads the hive again under its lock, applies change and saves when it says it changed.
    std::uint32_t Mutate(int which,
                         const std::function<std::uint32_t(RegistryHive&, bool*)>& change);
    // The values (or subkey names) a key shows: stored ones first, then defaults not stored.
    static std::vector<const RegistryValue*> ValuesOf(const View& v);
    static std::vector<const std::string*> SubkeysOf(const View& v);

    // Taken by each public method for its whole run, since the helpers use handles_ and cache_
    // without locking. It covers only threads of this process; other processes are kept out by
    // HiveLock.
    std::recursive_mutex mutex_;
    std::map<std::uintptr_t, Handle> handles_;
    // Handle values go 0x1000, 0x1004, 0x1008 and are not given out again after closing, so a
    // stale handle does not come to mean another key.
    std::uintptr_t next_ = 0x1000;
    Loaded cache_[2];
    // The path each cached hive came from, needed because RegistryFolder() can change while the
    // program runs.
    std::string cacheFile_[2];
    // The stamp of the last damaged file reported, so that repeated calls do not repeat the
    // message for the same file state.
    Stamp reported_[2];
};

bool IsNt() {
    return EffectiveFamily() == Family::NT;
}

// A null name and an empty one therefore mean the same thing, and std::string is never built from
// null.
std::string NameOf(const char* name) {
    return name ? std::string(name) : std::string();
}

// The two predefined keys are not in handles_; they get an empty path and full access. The result
// is a copy, so callers can extend its path without changing the open handle.
bool FileRegistryImpl::Lookup(HKEY key, Handle* out) const {
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER) {
        *out = Handle{key == HKEY_LOCAL_MACHINE ? kMachine : 1, {}, KEY_ALL_ACCESS};
        return true;
    }
    auto it = handles_.find(reinterpret_cast<std::uintptr_t>(key));
    if (it == handles_.end())
        return false;
    *out = it->second;
    return true;
}

HKEY FileRegistryImpl::NewHandle(Handle h) {
    std::uintptr_t id = next_;
    next_ += 4;
    handles_[id] = std::move(h);
    return reinterpret_cast<HKEY>(id);
}

// Reloads when the path or stamp differs, or when the cache holds neither a hive nor an error. A
// damaged file keeps its error with its stamp, so it is not parsed again until it changes. The
// pointer given out leads into cache_ and holds until the next reload.
std::uint32_t FileRegistryImpl::Current(int which, const Loaded** out) {
    std::string file = HiveFile(which);
    struct stat st {};
    Stamp now = ::stat(file.c_str(), &st) == 0 ? StampOf(st) : Stamp{};
    Loaded& cache = cache_[which];
    if (cacheFile_[which] != file || !(cache.stamp == now) ||
        (!cache.hive && cache.error.empty())) {
        cache = ReadHive(file, which);
        cacheFile_[which] = file;
    }
    *out = &cache;
    if (!cache.hive) {
        // The second test lets the first message through when no stamp could be taken, as the
        // default stamp would equal the initial reported_.
        if (!(reported_[which] == cache.stamp) || !reported_[which].exists) {
            std::fprintf(stderr, "registry: %s is damaged and is not used: %s\n", file.c_str(),
                         cache.error.c_str());
            reported_[which] = cache.stamp;
            reported_[which].exists = true;
        }
        return ERROR_BADDB;
    }
    return ERROR_SUCCESS;
}

// A read-only file refuses writes on either hive and in both Windows families; the administrator
// rule is only for the machine hive under NT.
std::uint32_t FileRegistryImpl::WriteRefusal(int which, bool readOnlyFile) const {
    if (readOnlyFile || (which == kMachine && IsNt() && !IsAdmin()))
        return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

// A path found in neither hive is still ERROR_SUCCESS with both pointers null; callers decide what
// that means.
std::uint32_t FileRegistryImpl::ViewOf(int which, const RegistryPath& path, View* view) {
    const Loaded* loaded = nullptr;
    if (std::uint32_t e = Current(which, &loaded))
        return e;
    // Keeps the defaults alive after the return, since view->defaults points into them. The next
    // ViewOf for the same hive on this thread replaces them, so a View must be used up before
    // that.
    static thread_local std::optional<RegistryHive> defaults[2];
    defaults[which].emplace(RegistryDefaults(which == kMachine));
    view->stored = loaded->hive->Find(path);
    view->defaults = defaults[which]->Find(path);
    return ERROR_SUCCESS;
}

std::uint32_t
FileRegistryImpl::Mutate(int which,
                         const std::function<std::uint32_t(RegistryHive&, bool*)>& change) {
    std::string folder = RegistryFolder();
    std::error_code ec;
    // The error code is not looked at because a missing folder makes the lock file fail to open
    // just below.
    std::filesystem::create_directories(folder, ec);
    std::string file = HiveFile(which);
    HiveLock lock(folder + "/." + kHives[which].fileName + ".lock");
    if (!lock.Held())
        return Win32ErrorFromErrno(errno);
    // Read inside the lock and not taken from the cache, because another program may have saved
    // since. Changing the cached copy and writing it out would lose that program's changes.
    Loaded fresh = ReadHive(file, which);
    if (!fresh.hive) {
        cache_[which] = std::move(fresh);
        cacheFile_[which] = file;
        const Loaded* ignored = nullptr;
        return Current(which, &ignored);
    }
    // Needed although Reach checked at opening, since the file may have become read-only later.
    // The rename would not notice: it needs write permission on the folder, not on the file it
    // replaces.
    if (std::uint32_t e = WriteRefusal(which, fresh.readOnly))
        return e;
    bool changed = false;
    std::uint32_t result = change(*fresh.hive, &changed);
    // Without a change the file is not touched, so its stamp stays the same and other programs
    // need not reload it.
    if (result != ERROR_SUCCESS || !changed)
        return result;
    struct stat st {};
    // The mask drops the file type bits, so 0100644 gives 0644 and a save keeps the permissions
    // the file had. A new file is private to its owner.
    mode_t mode = ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
    if (std::uint32_t e = WriteAtomically(file, fresh.hive->Serialize(), mode))
        return e;
    // The rename gave the file a new inode and time; with the new stamp in the cache, the next
    // Current need not read back what was just written.
    if (::stat(file.c_str(), &st) == 0)
        fresh.stamp = StampOf(st);
    cache_[which] = std::move(fresh);
    cacheFile_[which] = file;
    return ERROR_SUCCESS;
}

// With A and B stored and B and C as defaults the result is A, B, C, where B is the stored one.
// Enumeration indexes and the counts of RegQueryInfoKey both rest on this list.
std::vector<const RegistryValue*> FileRegistryImpl::ValuesOf(const View& v) {
    std::vector<const RegistryValue*> out;
    if (v.stored)
        for (const auto& value : v.stored->values)
            out.push_back(&value);
    if (v.defaults)
        for (const auto& value : v.defaults->values)
            if (!v.stored || !v.stored->FindValue(value.name))
                out.push_back(&value);
    return out;
}

// The same overlay as ValuesOf, for names; the pointers refer to the keys of the view and are good
// only as long as it is.
std::vector<const std::string*> FileRegistryImpl::SubkeysOf(const View& v) {
    std::vector<const std::string*> out;
    if (v.stored)
        for (const auto& k : v.stored->subkeys)
            out.push_back(&k->name);
    if (v.defaults)
        for (const auto& k : v.defaults->subkeys)
            if (!v.stored || !v.stored->FindSubkey(k->name))
                out.push_back(&k->name);
    return out;
}

std::uint32_t FileRegistryImpl::Reach(HKEY key, const char* subKey, REGSAM access, HKEY* result,
                                      Handle* h, View* v) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (!Lookup(key, h))
        return ERROR_INVALID_HANDLE;
    RegistryPath below;
    if (!SplitRegistryPath(NameOf(subKey), &below))
        return ERROR_INVALID_PARAMETER;
    // Extends the caller's copy from Lookup, so h names the target key while h->access still holds
    // the rights of the parent handle.
    h->path.insert(h->path.end(), below.begin(), below.end());
    const Loaded* loaded = nullptr;
    if (std::uint32_t e = Current(h->hive, &loaded))
        return e;
    if (access & kWriteRights)
        if (std::uint32_t e = WriteRefusal(h->hive, loaded->readOnly))
            return e;
    return ViewOf(h->hive, h->path, v);
}

std::uint32_t FileRegistryImpl::RegOpenKeyEx(HKEY key, const char* subKey, REGSAM access,
                                             HKEY* result) {
    std::lock_guard guard(mutex_);
    Handle h;
    View v;
    if (std::uint32_t e = Reach(key, subKey, access, result, &h, &v))
        return e;
    // A key that exists only in the defaults opens like a stored one, and nothing is written for
    // it.
    if (!v.stored && !v.defaults)
        return ERROR_FILE_NOT_FOUND;
    h.access = access;
    *result = NewHandle(std::move(h));
    return ERROR_SUCCESS;
}

std::uint32_t FileRegistryImpl::RegCreateKeyEx(HKEY key, const char* subKey, REGSAM access,
                                               HKEY* result, std::uint32_t* disposition) {
    std::lock_guard guard(mutex_);
    Handle h;
    View v;
    if (std::uint32_t e = Reach(key, subKey, access, result, &h, &v))
        return e;
    std::uint32_t how = REG_OPENED_EXISTING_KEY;
    if (!v.stored && !v.defaults) {
        // h.access is still the parent's here; the rights asked for the new key replace it only
        // after the creation.
        if (IsNt() && !(h.access & KEY_CREATE_SUB_KEY))
            return ERROR_ACCESS_DENIED;
        std::uint32_t e = Mutate(h.hive, [&](RegistryHive& hive, bool* changed) {
            bool created = false;
            hive.Create(h.path, &created);
            *changed = created;
            // If another program created the key after the view was taken, created stays false,
            // nothing is saved and the caller is told that the key was opened.
            if (created)
                how = REG_CREATED_NEW_KEY;
            return ERROR_SUCCESS;
        });
        if (e)
            return e;
    }
    if (disposition)
        *disposition = how;
    h.access = access;
    *result = NewHandle(std::move(h));
    return ERROR_SUCCESS;
}

std::uint32_t FileRegistryImpl::RegQueryValueEx(HKEY key, const char* name, std::uint32_t* type,
                                                std::uint8_t* data, std::uint32_t* size) {
    std::lock_guard guard(mutex_);
    Handle h;
    if (!Lookup(key, &h))
        return ERROR_INVALID_HANDLE;
    // Without size there is no way to know how much data can hold. Passing size alone is allowed
    // and asks for the length.
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    if (IsNt() && !(h.access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    View v;
    if (std::uint32_t e = ViewOf(h.hive, h.path, &v))
        return e;
    if (!v.stored && !v.defaults)
        return ERROR_KEY_DELETED;
    // A stored value hides the default of the same name; the default is used only when no stored
    // one is found.
    const RegistryValue* value = v.stored ? v.stored->FindValue(NameOf(name)) : nullptr;
    if (!value && v.defaults)
        value = v.defaults->FindValue(NameOf(name));
    if (!value)
        return ERROR_FILE_NOT_FOUND;
    if (type)
        *type = value->type;
    auto length = static_cast<std::uint32_t>(value->data.size());
    if (data) {
        // For a 12-byte value and *size of 8, nothing is copied, *size becomes 12 and the caller
        // can try again with a larger buffer. The type has been set by then.
        if (*size < length) {
            *size = length;
            return ERROR_MORE_DATA;
        }
        std::copy(value->data.begin(), value->data.end(), data);
    }
    if (size)
        *size = length;
    return ERROR_SUCCESS;
}

std::uint32_t FileRegistryImpl::RegSetValueEx(HKEY key, const char* name, std::uint32_t type,
                                              const std::uint8_t* data, std::uint32_t size) {
    std::lock_guard guard(mutex_);
    Handle h;
    if (!Lookup(key, &h))
        return ERROR_INVALID_HANDLE;
    if (!data && size > 0)
        return ERROR_INVALID_PARAMETER;
    if (NameOf(name).size() > kMaxRegistryValueName || !IsStorableRegistryName(NameOf(name)))
        return ERROR_INVALID_PARAMETER;
    if (IsNt() && !(h.access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    View v;
    if (std::uint32_t e = ViewOf(h.hive, h.path, &v))
        return e;
    if (!v.stored && !v.defaults)
        return ERROR_KEY_DELETED;
    // Copied before Mutate so that the bytes can be moved into the hive; a null data is fine here
    // because size is then 0.
    std::vector<std::uint8_t> bytes(data, data + size);
    return Mutate(h.hive, [&](RegistryHive& hive, bool* changed) {
        // Looked up again in the freshly read hive: the view above came from the cache, and a
        // pointer from it would change the wrong copy.
        RegistryKey* k = hive.Find(h.path);
        if (!k && !RegistryDefaults(h.hive == kMachine).Find(h.path))
            return ERROR_KEY_DELETED; // another program deleted it meanwhile
        // The key exists only in the defaults so far; its first set value gives it a stored part.
        if (!k)
            k = hive.Create(h.path);
        k->SetValue(NameOf(name), type, std::move(bytes));
        *changed = true;
        return ERROR_SUCCESS;
    });
}

std::uint32_t FileRegistryImpl::RegDeleteValue(HKEY key, const char* name) {
    std::lock_guard guard(mutex_);
    Handle h;
    if (!Lookup(key, &h))
        return ERROR_INVALID_HANDLE;
    if (IsNt() && !(h.access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    return Mutate(h.hive, [&](RegistryHive& hive, bool* changed) {
        // Only stored values can be deleted: a name that exists just as a default gives
        // ERROR_FILE_NOT_FOUND, and deleting a stored value lets a default of the same name show
        // again.
        RegistryKey* k = hive.Find(h.path);
        *changed = k && k->DeleteValue(NameOf(name));
        return *changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

std::uint32_t FileRegistryImpl::RegDeleteKey(HKEY key, const char* subKey) {
    std::lock_guard guard(mutex_);
    Handle h;
    if (!Lookup(key, &h))
        return ERROR_INVALID_HANDLE;
    RegistryPath below;
    // An empty path is refused because it would mean the handle's own key, or the root of the hive
    // for a predefined key.
    if (!subKey || !SplitRegistryPath(subKey, &below) || below.empty())
        return ERROR_INVALID_PARAMETER;
    h.path.insert(h.path.end(), below.begin(), below.end());
    View v;
    if (std::uint32_t e = ViewOf(h.hive, h.path, &v))
        return e;
    // A key with only a default part has nothing to remove from the file, so the call succeeds
    // without a write and the key stays visible.
    if (!v.stored)
        return v.defaults ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    return Mutate(h.hive, [&](RegistryHive& hive, bool* changed) {
        RegistryKey* k = hive.Find(h.path);
        if (!k)
            return ERROR_FILE_NOT_FOUND;
        // RegDeleteKey on Windows NT refuses a key with subkeys, while Windows 9x deletes it with
        // them. Only stored subkeys count here.
        if (IsNt() && !k->subkeys.empty())
            return ERROR_ACCESS_DENIED;
        *changed = hive.Delete(h.path);
        return ERROR_SUCCESS;
    });
}

// Copies name into a caller's buffer of *length characters (NUL included).
std::uint32_t CopyName(const std::string& name, char* buffer, std::uint32_t* length) {
    if (!buffer || !length)
        return ERROR_INVALID_PARAMETER;
    // For "Run" the buffer needs 4 characters, but *length comes back as 3, without the NUL. If it
    // is too small, *length is left as it was, unlike the data sizes.
    if (name.size() + 1 > *length)
        return ERROR_MORE_DATA;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *length = static_cast<std::uint32_t>(name.size());
    return ERROR_SUCCESS;
}

std::uint32_t FileRegistryImpl::RegEnumKeyEx(HKEY key, std::uint32_t index, char* name,
                                             std::uint32_t* nameLength) {
    std::lock_guard guard(mutex_);
    Handle h;
    if (!Lookup(key, &h))
        return ERROR_INVALID_HANDLE;
    if (IsNt() && !(h.access & KEY_ENUMERATE_SUB_KEYS))
        return ERROR_ACCESS_DENIED;
    View v;
    if (std::uint32_t e = ViewOf(h.hive, h.path, &v))
        return e;
    if (!v.stored && !v.defaults)
        return ERROR_KEY_DELETED;
    // The list is built anew on each call, so creating or deleting subkeys between calls shifts
    // the indexes a caller is stepping through.
    auto names = SubkeysOf(v);
    if (index >= names.size())
        return ERROR_NO_MORE_ITEMS;
    return CopyName(*names[index], name, nameLength);
}

std::uint32_t FileRegistryImpl::RegEnumValue(HKEY key, std::uint32_t index, char* name,
                                             std::uint32_t* nameLength, std::uint32_t* type,
                                             std::uint8_t* data, std::uint32_t* dataSize) {
    std::lock_guard guard(mutex_);
    Handle h;
    if (!Lookup(key, &h))
        return ERROR_INVALID_HANDLE;
    if (data && !dataSize)
        return ERROR_INVALID_PARAMETER;
    if (IsNt() && !(h.access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    View v;
    if (std::uint32_t e = ViewOf(h.hive, h.path, &v))
        return e;
    if (!v.stored && !v.defaults)
        return ERROR_KEY_DELETED;
    auto values = ValuesOf(v);
    if (index >= values.size())
        return ERROR_NO_MORE_ITEMS;
    const RegistryValue& value = *values[index];
    // The name is copied before the data size is checked. After an ERROR_MORE_DATA for the data,
    // *nameLength already holds the name's length without its NUL, so a caller must set it again
    // before retrying.
    if (std::uint32_t e = CopyName(value.name, name, nameLength))
        return e;
    if (type)
        *type = value.type;
    auto length = static_cast<std::uint32_t>(value.data.size());
    if (data) {
        if (*dataSize < length) {
            *dataSize = length;
            return ERROR_MORE_DATA;
        }
        std::copy(value.data.begin(), value.data.end(), data);
    }
    if (dataSize)
        *dataSize = length;
    return ERROR_SUCCESS;
}

std::uint32_t FileRegistryImpl::RegQueryInfoKey(HKEY key, std::uint32_t* subKeys,
                                                std::uint32_t* maxSubKeyLength,
                                                std::uint32_t* values,
                                                std::uint32_t* maxValueNameLength,
                                                std::uint32_t* maxValueLength) {
    std::lock_guard guard(mutex_);
    Handle h;
    if (!Lookup(key, &h))
        return ERROR_INVALID_HANDLE;
    View v;
    if (std::uint32_t e = ViewOf(h.hive, h.path, &v))
        return e;
    if (!v.stored && !v.defaults)
        return ERROR_KEY_DELETED;
    auto names = SubkeysOf(v);
    auto vals = ValuesOf(v);
    // These stay 0 for a key with no entries. Names are measured without the NUL, so a caller adds
    // 1 for its buffer; data is measured in bytes.
    std::uint32_t longestKey = 0, longestName = 0, longestData = 0;
    for (const std::string* n : names)
        longestKey = std::max(longestKey, static_cast<std::uint32_t>(n->size()));
    for (const RegistryValue* val : vals) {
        longestName = std::max(longestName, static_cast<std::uint32_t>(val->name.size()));
        longestData = std::max(longestData, static_cast<std::uint32_t>(val->data.size()));
    }
    if (subKeys)
        *subKeys = static_cast<std::uint32_t>(names.size());
    if (maxSubKeyLength)
        *maxSubKeyLength = longestKey;
    if (values)
        *values = static_cast<std::uint32_t>(vals.size());
    if (maxValueNameLength)
        *maxValueNameLength = longestName;
    if (maxValueLength)
        *maxValueLength = longestData;
    return ERROR_SUCCESS;
}

// Mutate has already written and synced a change before its call returns, so only the handle is
// left to check.
std::uint32_t FileRegistryImpl::RegFlushKey(HKEY key) {
    std::lock_guard guard(mutex_);
    Handle h;
    return Lookup(key, &h) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

std::uint32_t FileRegistryImpl::RegCloseKey(HKEY key) {
    std::lock_guard guard(mutex_);
    // The predefined keys are never in handles_ and stay usable after being closed; closing
    // another handle twice gives ERROR_INVALID_HANDLE the second time.
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER)
        return ERROR_SUCCESS;
    return handles_.erase(reinterpret_cast<std::uintptr_t>(key)) ? ERROR_SUCCESS
                                                                 : ERROR_INVALID_HANDLE;
}

// Null means that no replacement is installed and Registry() falls back to the file registry.
std::atomic<RegistryApi*> current{nullptr};

} // namespace

// The environment is read on each call, so a changed JT_REGISTRY takes effect at the next access,
// when Current sees another path. An empty variable counts as unset.
std::string RegistryFolder() {
    const char* dir = std::getenv("JT_REGISTRY");
    if (dir && *dir)
        return dir;
    return XdgConfigHome() + "/jt/registry";
}

RegistryApi& FileRegistry() {
    // Built at first use and shared from then on, so its handles and caches last as long as the
    // process.
    static FileRegistryImpl registry;
    return registry;
}

RegistryApi& Registry() {
    RegistryApi* r = current.load();
    return r ? *r : FileRegistry();
}

// Takes no ownership: the caller keeps the object alive while it is installed or a reference from
// Registry() is in use. The result is never null, so passing it back restores the earlier
// registry; passing null selects the file registry.
RegistryApi* SetRegistry(RegistryApi* registry) {
    RegistryApi* previous = current.exchange(registry);
    return previous ? previous : &FileRegistry();
}

} // namespace platform
