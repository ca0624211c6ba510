/*
 * Keeps work items as .job files in one folder and hands them out as in-memory tasks.
 * CreateTaskScheduler calls a replacement factory if one is set, else StoreFactory, which takes
 * the folder from the registry, creates it on disk and wraps it in a TaskStore. The store finds an
 * item by scanning the folder and parses its file into a StoredTask, which owns its data from then
 * on. Setters change that data, and Save serializes it and swaps the file in. No listing is
 * cached, so a lookup sees the folder as it stands at that moment.
 */
#include "platform/TaskScheduler.h"

#include "platform/Cp1252.h"
#include "platform/HostFs.h"
#include "platform/LocalTime.h"
#include "platform/Registry.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// HresultFromWin32 puts the code in the low 16 bits: 80 is 0x50, so kExists comes out as
// 0x80070050.
constexpr HRESULT kNotFound = HresultFromWin32(2);
constexpr HRESULT kExists = HresultFromWin32(80);
constexpr HRESULT kBadName = HresultFromWin32(123);
constexpr HRESULT kDamaged = HresultFromWin32(13);
constexpr std::size_t kMaxText = 65534; // a counted string's limit less its zero

std::u16string Wide(const std::string& text) {
    std::u16string out;
    for (unsigned char c : text)
        out.push_back(Cp1252ToUtf16(c));
    return out;
}

// A UTF-16 unit with no 1252 counterpart becomes '?', so a text read with a getter and then set
// again loses such characters for good at the next Save.
std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        int b = Utf16ToCp1252(c);
        out.push_back(b < 0 ? '?' : static_cast<char>(b));
    }
    return out;
}

bool EndsWithJob(const std::string& name) {
    // More than four characters are required, so a file called just ".job" is no work item, while
    // "a.JOB" is one.
    return name.size() > 4 && Cp1252EqualCaseBlind(name.substr(name.size() - 4), ".job");
}

// The 1252 names of the .job files in a host folder, in the folder's order.
std::vector<std::string> JobFiles(const std::string& hostFolder) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, the same as a folder without items, so
    // Enum still answers S_OK for it.
    DIR* dir = ::opendir(hostFolder.c_str());
    if (!dir)
        return names;
    while (dirent* e = ::readdir(dir)) {
        std::string name = Utf8ToCp1252(e->d_name);
        struct stat st {};
        // stat gets the raw entry name, since the 1252 form in name need not match the bytes on
        // disk. It follows links, so a link to a regular file counts as an item.
        if (EndsWithJob(name) && ::stat((hostFolder + "/" + e->d_name).c_str(), &st) == 0 &&
            S_ISREG(st.st_mode))
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// An empty file is no failure here: it gives true with no bytes, and ParseJobFile decides what
// that is worth.
bool ReadBytes(const std::string& host, std::vector<std::uint8_t>* bytes) {
    std::ifstream in(host, std::ios::binary);
    if (!in)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Written beside the target and renamed over it, so a failed write keeps the old file.
bool WriteBytes(const std::string& host, const std::vector<std::uint8_t>& bytes) {
    // The temporary file sits in the target's own folder, because rename replaces a file in one
    // step only within a file system. A leftover "Backup.job.new" does not end in ".job", so
    // JobFiles passes over it.
    std::string temp = host + ".new";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from done. An error or a zero
    // ends it early, and the size check below then counts the whole write as failed.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // The contents are flushed before the rename, so that the target's name is not moved onto data
    // still waiting to reach the disk.
    bool ok = done == bytes.size() && ::fsync(fd) == 0;
    // close stands on the left so that it runs, and frees the descriptor, even when ok is already
    // false.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), host.c_str()) == 0)
        return true;
    ::unlink(temp.c_str());
    return false;
}

// "C:\WINDOWS\Tasks\a.job" gives "a.job". A path without a backslash comes back whole, and one
// that ends in a backslash gives an empty text, which Save then refuses.
std::string LastComponent(const std::string& path) {
    std::size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One item's data with the Windows path it is saved to. It keeps no link to the store: deleting
// the file leaves this object usable, and a later Save writes the file again.
class StoredTask final : public ITask {
public:
    StoredTask(JobFile job, std::string file) : job_(std::move(job)), file_(std::move(file)) {}

    HRESULT GetApplicationName(std::string* t) override { return Get(job_.application, t); }
    HRESULT SetApplicationName(const std::string& t) override { return Set(job_.application, t); }
    HRESULT GetParameters(std::string* t) override { return Get(job_.parameters, t); }
    HRESULT SetParameters(const std::string& t) override { return Set(job_.parameters, t); }
    HRESULT GetWorkingDirectory(std::string* t) override { return Get(job_.workingDirectory, t); }
    HRESULT SetWorkingDirectory(const std::string& t) override {
        return Set(job_.workingDirectory, t);
    }
    HRESULT GetComment(std::string* t) override { return Get(job_.comment, t); }
    HRESULT SetComment(const std::string& t) override { return Set(job_.comment, t); }
    HRESULT GetCreator(std::string* t) override { return Get(job_.author, t); }
    HRESULT SetCreator(const std::string& t) override { return Set(job_.author, t); }
    HRESULT GetFlags(std::uint32_t* flags) override {
        *flags = job_.flags;
        return S_OK;
    }
    HRESULT SetFlags(std::uint32_t flags) override {
        job_.flags = flags;
        return S_OK;
    }
    HRESULT GetMaxRunTime(std::uint32_t* ms) override {
        *ms = job_.maxRunTime;
        return S_OK;
    }
    HRESULT SetMaxRunTime(std::uint32_t ms) override {
        job_.maxRunTime = ms;
        return S_OK;
    }
    HRESULT GetIdleWait(std::uint16_t* idle, std::uint16_t* deadline) override {
        *idle = job_.idleWait;
        *deadline = job_.idleDeadline;
        return S_OK;
    }
    HRESULT SetIdleWait(std::uint16_t idle, std::uint16_t deadline) override {
        job_.idleWait = idle;
        job_.idleDeadline = deadline;
        return S_OK;
    }
    HRESULT GetTriggerCount(std::uint16_t* count) override {
        *count = static_cast<std::uint16_t>(job_.triggers.size());
        return S_OK;
    }
    HRESULT GetTrigger(std::uint16_t index, TASK_TRIGGER* trigger) override {
        if (index >= job_.triggers.size())
            return SCHED_E_TRIGGER_NOT_FOUND;
        *trigger = job_.triggers[index];
        return S_OK;
    }
    HRESULT SetTrigger(std::uint16_t index, const TASK_TRIGGER& trigger) override {
        if (index >= job_.triggers.size())
            return SCHED_E_TRIGGER_NOT_FOUND;
        // A record of another size, or with a type beyond TASK_EVENT_TRIGGER_AT_LOGON, is turned
        // away before the stored trigger is touched.
        if (trigger.cbTriggerSize != 48 || trigger.TriggerType > TASK_EVENT_TRIGGER_AT_LOGON)
            return E_INVALIDARG;
        job_.triggers[index] = trigger;
        return S_OK;
    }
    HRESULT CreateTrigger(std::uint16_t* index) override {
        // At most 65535 triggers may exist, so that the count still fits the 16 bits of
        // GetTriggerCount; the last index is then 0xFFFE.
        if (job_.triggers.size() >= 0xFFFF)
            return E_FAIL;
        LocalTime now = LocalNow();
        TASK_TRIGGER t;
        t.wBeginYear = static_cast<std::uint16_t>(now.year);
        t.wBeginMonth = static_cast<std::uint16_t>(now.month);
        t.wBeginDay = static_cast<std::uint16_t>(now.day);
        t.TriggerType = TASK_TIME_TRIGGER_DAILY;
        // The day interval of a daily trigger, so 1 stands for each day. Fields not set here keep
        // the defaults of TASK_TRIGGER.
        t.Type[0] = 1;
        job_.triggers.push_back(t);
        *index = static_cast<std::uint16_t>(job_.triggers.size() - 1);
        return S_OK;
    }
    HRESULT DeleteTrigger(std::uint16_t index) override {
        if (index >= job_.triggers.size())
            return SCHED_E_TRIGGER_NOT_FOUND;
        // Later triggers move down by one: after index 1 of three is deleted, the former index 2
        // is index 1. A caller that deletes several should go from the highest index to the
        // lowest.
        job_.triggers.erase(job_.triggers.begin() + index);
        return S_OK;
    }
    HRESULT GetCurFile(std::string* path) override {
        *path = file_;
        return S_OK;
    }
    HRESULT Save(const char* path, bool remember) override {
        std::string target = path ? std::string(path) : file_;
        // Just the last component is tested, since a full path holds ':' and '\', which
        // IsRefusedFileName turns down.
        if (IsRefusedFileName(LastComponent(target)))
            return kBadName;
        std::string host;
        std::uint32_t error = 0;
        if (!HostPathOf(target.c_str(), &host, &error))
            return HresultFromWin32(error);
        if (!WriteBytes(host, SerializeJobFile(job_)))
            return E_FAIL;
        // Reached after a successful write, so a failed Save keeps the current file. Without
        // remember, path receives a copy and a later Save with null still goes to file_.
        if (path && remember)
            file_ = target;
        return S_OK;
    }
    HRESULT SaveCompleted(const char* path) override {
        if (path && IsRefusedFileName(LastComponent(path)))
            return kBadName;
        return S_OK;
    }

private:
    static HRESULT Get(const std::u16string& field, std::string* text) {
        *text = Narrow(field);
        return S_OK;
    }
    // Wide makes one UTF-16 unit of each 1252 byte, so text.size() is also the stored length. A
    // text over the limit leaves the field unchanged.
    static HRESULT Set(std::u16string& field, const std::string& text) {
        if (text.size() > kMaxText)
            return E_INVALIDARG;
        field = Wide(text);
        return S_OK;
    }

    JobFile job_;
    std::string file_;
};

// Walks a list of names taken when Enum was called; items added or deleted afterwards do not
// change it, so a listed name may no longer activate.
class NameList final : public IEnumWorkItems {
public:
    explicit NameList(std::vector<std::string> names) : names_(std::move(names)) {}
    HRESULT Next(unsigned count, std::vector<std::string>* names) override {
        unsigned given = 0;
        // next_ lasts between calls. With three names, Next(2) gives two and S_OK, and a second
        // Next(2) gives one and S_FALSE. Names are appended, so the caller clears the vector if it
        // wants just the new ones.
        while (given < count && next_ < names_.size()) {
            names->push_back(names_[next_++]);
            ++given;
        }
        return given == count ? S_OK : S_FALSE;
    }

private:
    std::vector<std::string> names_;
    std::size_t next_ = 0;
};

class TaskStore final : public ITaskScheduler {
public:
    explicit TaskStore(std::string folder) : folder_(std::move(folder)) {
        // Trailing backslashes go, because callers below add their own before the file name. The
        // bound of 3 keeps a bare drive root such as "C:\" whole.
        while (folder_.size() > 3 && folder_.back() == '\\')
            folder_.pop_back();
    }

    HRESULT Enum(std::unique_ptr<IEnumWorkItems>* items) override {
        std::string host;
        if (!HostFolder(&host))
            return E_FAIL;
        *items = std::make_unique<NameList>(JobFiles(host));
        return S_OK;
    }
    // The task's path takes the file's own spelling, not the caller's: asking for "backup" may
    // open "Backup.job". On failure *task is left alone.
    HRESULT Activate(const std::string& name, std::unique_ptr<ITask>* task) override {
        std::string host, file;
        if (!Find(name, &host, &file))
            return kNotFound;
        std::vector<std::uint8_t> bytes;
        JobFile job;
        if (!ReadBytes(host, &bytes))
            return E_FAIL;
        std::string why;
        if (!ParseJobFile(bytes, &job, &why))
            return kDamaged;
        *task = std::make_unique<StoredTask>(std::move(job), folder_ + "\\" + file);
        return S_OK;
    }
    HRESULT Delete(const std::string& name) override {
        std::string host, file;
        if (!Find(name, &host, &file))
            return kNotFound;
        return ::unlink(host.c_str()) == 0 ? S_OK : E_FAIL;
    }
    HRESULT NewWorkItem(const std::string& name, std::unique_ptr<ITask>* task) override {
        if (IsRefusedFileName(name))
            return kBadName;
        std::string host, file;
        // A name is taken once its file exists. Since the new item stays in memory until Save,
        // asking twice for the same unsaved name succeeds both times.
        if (Find(name, &host, &file))
            return kExists;
        *task = std::make_unique<StoredTask>(NewJobFile(), folder_ + "\\" + name + ".job");
        return S_OK;
    }

private:
    bool HostFolder(std::string* host) const {
        std::uint32_t error = 0;
        return HostPathOf(folder_.c_str(), host, &error);
    }
    // The host path and 1252 file name of the named item, matched case-blind.
    bool Find(const std::string& name, std::string* host, std::string* file) const {
        std::string folder;
        // A refused name counts as not found, which also keeps a name with a slash or backslash
        // from leading out of the folder.
        if (name.empty() || IsRefusedFileName(name) || !HostFolder(&folder))
            return false;
        // The host file system may tell upper from lower case, so the folder is scanned instead of
        // opening name + ".job" directly. If two files differ in case alone, the first in folder
        // order is taken.
        for (const std::string& f : JobFiles(folder))
            if (Cp1252EqualCaseBlind(f, name + ".job")) {
                *file = f;
                *host = folder + "/" + Cp1252ToUtf8(f);
                return true;
            }
        return false;
    }

    std::string folder_;
};

HRESULT StoreFactory(std::unique_ptr<ITaskScheduler>* scheduler) {
    std::string folder = TasksFolder();
    if (folder.empty())
        return REGDB_E_CLASSNOTREG;
    // Windows keeps its Tasks folder; a fresh drive C: of ours gets one on first use.
    for (std::size_t at = folder.find('\\', 3);; at = folder.find('\\', at + 1)) {
        // One level per pass, parent before child: for C:\WINDOWS\Tasks first C:\WINDOWS, then,
        // with at being npos, the whole path. The search starts at 3 to skip the drive root.
        // mkdir's result is not looked at, as it also fails for a folder that already exists.
        std::string host;
        std::uint32_t error = 0;
        if (HostPathOf(folder.substr(0, at).c_str(), &host, &error))
            ::mkdir(host.c_str(), 0755);
        if (at == std::string::npos)
            break;
    }
    *scheduler = OpenTaskStore(folder);
    return S_OK;
}

// The one slot shared by CreateTaskScheduler and SetTaskSchedulerFactory, returned by reference so
// that the latter can write to it. Null stands for the store.
TaskSchedulerFactory& Factory() {
    static TaskSchedulerFactory factory = nullptr;
    return factory;
}

} // namespace

bool IsRefusedFileName(const std::string& name) {
    if (name.empty())
        return true;
    return std::any_of(name.begin(), name.end(), [](char c) {
        // char may be signed; without the cast an accented 1252 letter such as 0xE9 would be
        // negative and pass for a control character.
        return static_cast<unsigned char>(c) < 0x20 ||
               std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
    });
}

std::string TasksFolder() {
    RegistryApi& registry = Registry();
    HKEY key = nullptr;
    if (registry.RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\SchedulingAgent", KEY_READ,
                              &key) != 0)
        return {};
    std::uint8_t data[1024] = {};
    // One byte less than the array is offered, so the last byte stays zero and the text built
    // below ends inside the array even if the value was stored without a terminator.
    std::uint32_t size = sizeof data - 1, type = 0;
    std::uint32_t rc = registry.RegQueryValueEx(key, "TasksFolder", &type, data, &size);
    registry.RegCloseKey(key);
    if (rc != 0 || (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    return std::string(reinterpret_cast<const char*>(data));
}

// Reads no registry and creates no folder; both are StoreFactory's part.
std::unique_ptr<ITaskScheduler> OpenTaskStore(const std::string& tasksFolder) {
    return std::make_unique<TaskStore>(tasksFolder);
}

HRESULT CreateTaskScheduler(std::unique_ptr<ITaskScheduler>* scheduler) {
    TaskSchedulerFactory factory = Factory();
    return factory ? factory(scheduler) : StoreFactory(scheduler);
}

// Takes effect at the next CreateTaskScheduler; schedulers already handed out stay as they are.
// Passing the returned value back restores the former state.
TaskSchedulerFactory SetTaskSchedulerFactory(TaskSchedulerFactory factory) {
    TaskSchedulerFactory previous = Factory();
    Factory() = factory;
    return previous;
}

} // namespace platform
