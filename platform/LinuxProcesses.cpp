// Processes over posix_spawn and waitpid; named mutexes over flock'd lock files.

#include "platform/CommandLine.h"
#include "platform/Cp1252.h"
#include "platform/DriveMap.h"
#include "platform/HostFs.h"
#include "platform/Processes.h"
#include "platform/Spawn.h"
#include "platform/Win32Error.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

// What is known about one child. Once ended is set, code is final and pid must not be used again,
// since the kernel may give a reaped pid to another process.
struct Process {
    pid_t pid = 0;
    bool ended = false;
    std::uint32_t code = 0;
    std::uint32_t terminateCode = 0;
    bool terminated = false;
};

struct Mutex {
    std::string file; // its lock file; "<file>.owner" marks the owner
    int fd = -1;      // held with LOCK_SH while the handle is open
    int ownerFd = -1; // held with LOCK_EX while this handle owns it
    // Waits won and not yet released. The owner file is locked when this goes from 0 to 1 and
    // unlocked when it returns to 0.
    unsigned owned = 0;
};

// CreateProcess also hands out a Thread handle. It can only be closed: every lookup by kind asks
// for Process or Mutex, so waiting on it gives ERROR_INVALID_HANDLE.
enum class Kind { Process, Thread, Mutex };

struct Object {
    Kind kind = Kind::Process;
    Process process;
    Mutex mutex;
};

// Blocks unless op holds LOCK_NB. On false, errno is still that of flock, which WaitMutex reads to
// tell a busy lock from a real error.
bool FlockNow(int fd, int op) {
    while (::flock(fd, op) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Lock file names: the name's bytes with anything but letters, digits, '.', '-' and '_' as
// %XX; long names keep a prefix and a hash.
std::string EncodeName(std::string_view name) {
    std::string out;
    char buf[4];
    // The bytes are taken as unsigned because isalnum is undefined for negative values, and a
    // sign-extended byte would not fit the two hex digits buf has room for.
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else {
            // For example, "Global\App" becomes "Global%5CApp", so no name can add a folder level
            // to the path.
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    // Keeps the name, with ".owner" added, below the usual limit of 255 bytes. A long name comes
    // out as 150 + 1 + 16 = 167 characters.
    if (out.size() > 180) {
        std::uint64_t h = 1469598103934665603ull;
        // The hash runs over the whole original name, so long names with the same first 150
        // encoded characters still get different files unless their hashes collide. Processes
        // sharing a mutex must all compute the same value.
        for (unsigned char c : name)
            h = (h ^ c) * 1099511628211ull;
        char hash[20];
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(h));
        // A plain encoded name never holds '~', which would be written %7E, so a shortened name
        // cannot equal an unshortened one. The cut may split a %XX, which does no harm as the name
        // is not decoded.
        out = out.substr(0, 150) + "~" + hash;
    }
    return out;
}

// The folder of lock files, made when missing; a folder under /tmp must be ours alone.
bool LockFolder(std::string* folder) {
    *folder = MutexFolder();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The same test as in MutexFolder; the two must agree, or the ownership check below would
    // apply to the wrong folder.
    bool shared = !(runtime && *runtime == '/');
    // Only the last level of the runtime folder is made. The result is ignored because a parent
    // that is still missing makes the next mkdir fail.
    if (!shared) {
        std::string parent = runtime;
        ::mkdir(parent.c_str(), 0700);
    }
    if (::mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST)
        return FailWithErrno(errno);
    struct stat st {};
    // lstat does not follow links, so a symbolic link in the folder's place is seen as a link and
    // fails the directory test.
    if (::lstat(folder->c_str(), &st) != 0)
        return FailWithErrno(errno);
    if (!S_ISDIR(st.st_mode) || (shared && st.st_uid != ::getuid()))
        return Fail(ERROR_ACCESS_DENIED);
    return true;
}

// Serializes creating, opening and closing mutexes among all processes.
class GuardLock {
public:
    // Waits without a time limit for the other holder. A failure to open or lock leaves fd_ at -1,
    // so callers can ask Held() before relying on the guard.
    explicit GuardLock(const std::string& folder) {
        fd_ = ::open((folder + "/.guard").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0 && !FlockNow(fd_, LOCK_EX)) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    // Closing the descriptor also drops its flock. O_CLOEXEC keeps spawned programs from
    // inheriting the descriptor and holding the lock longer.
    ~GuardLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    GuardLock(const GuardLock&) = delete;
    GuardLock& operator=(const GuardLock&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Follows the shell's convention for signals: a child killed by signal 11 reports 128 + 11 = 139.
// A normal exit keeps only the low 8 bits, so exit(256) reports 0.
std::uint32_t ExitCodeOf(int status) {
    if (WIFEXITED(status))
        return static_cast<std::uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    return 0;
}

// The host program a Windows program name stands for.
bool FindProgram(const std::string& program, std::string* host) {
    if (program.empty())
        return Fail(ERROR_INVALID_PARAMETER);
    // A ':' counts as a folder too, so "C:tool.exe" goes through HostPathOf and is not searched
    // for in PATH.
    bool hasFolder = program.find_first_of("\\/:") != std::string::npos;
    if (!hasFolder) {
        // Beside the current directory first, as Windows looks, then the host's PATH.
        std::string local;
        std::uint32_t error = 0;
        // Existence is enough to choose the local file. If it is not executable, the last check
        // refuses it and PATH is not tried.
        if (HostPathOf(program.c_str(), &local, &error) && ::access(local.c_str(), F_OK) == 0) {
            *host = local;
        } else {
            *host = Cp1252ToUtf8(program);
            const char* path = std::getenv("PATH");
            std::string dirs = path ? path : "/usr/bin:/bin";
            size_t start = 0;
            // The <= lets an empty last entry count. With "/bin:" the second round starts at 5,
            // the size of the string, and yields "", which is searched as ".".
            while (start <= dirs.size()) {
                size_t end = dirs.find(':', start);
                std::string dir = dirs.substr(start, end - start);
                std::string candidate = (dir.empty() ? "." : dir) + "/" + *host;
                if (::access(candidate.c_str(), X_OK) == 0) {
                    *host = candidate;
                    break;
                }
                if (end == std::string::npos)
                    break;
                start = end + 1;
            }
            // The bare name had no '/', so one in host proves that a PATH entry matched.
            if (host->find('/') == std::string::npos)
                return Fail(ERROR_FILE_NOT_FOUND);
        }
    } else {
        std::uint32_t error = 0;
        if (!HostPathOf(program.c_str(), host, &error))
            return Fail(error);
    }
    struct stat st {};
    if (::stat(host->c_str(), &st) != 0)
        return Fail(ERROR_FILE_NOT_FOUND);
    // One execute bit of any class is enough here; whether this user may run the file is settled
    // when it is spawned.
    if (S_ISDIR(st.st_mode) || (st.st_mode & 0111) == 0)
        return Fail(ERROR_ACCESS_DENIED);
    return true;
}

// Handles are keys into objects_, and each public method takes mutex_ before it looks one up, so
// the object found stays in place while it is used. Private methods expect mutex_ to be held
// already. Child processes live only in this table, while mutex state lives in lock files, so the
// kernel drops a dead process's locks and other processes can notice.
class LinuxProcessApi final : public ProcessApi {
public:
    bool CreateProcess(const char* application, const char* commandLine,
                       const char* currentDirectory, PROCESS_INFORMATION* info) override;
    bool GetExitCodeProcess(HANDLE process, std::uint32_t* code) override;
    std::uint32_t WaitForSingleObject(HANDLE object, std::uint32_t milliseconds) override;
    bool TerminateProcess(HANDLE process, std::uint32_t exitCode) override;
    HANDLE CreateMutex(bool initialOwner, const char* name) override;
    HANDLE OpenMutex(const char* name) override;
    bool ReleaseMutex(HANDLE mutex) override;
    bool CloseHandle(HANDLE object) override;

private:
    HANDLE Add(Object object);
    Object* Find(HANDLE handle, Kind kind);
    // Collects the exit status when the process has ended (block: wait for it).
    void Poll(Process& p, bool block);
    std::uint32_t WaitProcess(Process& p, std::uint32_t milliseconds);
    std::uint32_t WaitMutex(Mutex& m, std::uint32_t milliseconds);
    // Opens name's lock file and holds it shared; *existed: another handle held it already.
    HANDLE OpenNamed(const char* name, bool create, bool* existed);

    std::recursive_mutex mutex_;
    std::map<std::uintptr_t, Object> objects_;
    // Ids start above zero and grow by 4 without reuse, so a null or closed handle finds nothing
    // instead of reaching a newer object.
    std::uintptr_t next_ = 0x10000;
};

HANDLE LinuxProcessApi::Add(Object object) {
    std::uintptr_t id = next_;
    next_ += 4;
    objects_[id] = std::move(object);
    return reinterpret_cast<HANDLE>(id);
}

// Gives null for an unknown handle and for one of another kind. The pointer holds until the entry
// is erased, as adding to a map does not move its elements.
Object* LinuxProcessApi::Find(HANDLE handle, Kind kind) {
    auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == objects_.end() || it->second.kind != kind)
        return nullptr;
    return &it->second;
}

// The one place where a child is reaped. Without block, a running child makes waitpid return 0 and
// p stays as it was.
void LinuxProcessApi::Poll(Process& p, bool block) {
    if (p.ended)
        return;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(p.pid, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == p.pid) {
        p.ended = true;
        // A terminated child reports the code given to TerminateProcess, not the 128 + 9 = 137
        // that SIGKILL would give.
        p.code = p.terminated ? p.terminateCode : ExitCodeOf(status);
    } else if (r < 0) {
        p.ended = true; // reaped elsewhere: nothing more to learn
        p.code = p.terminated ? p.terminateCode : 0;
    }
}

// An infinite wait is finished by the blocking Poll, so the code after it deals only with finite
// times. Zero milliseconds just looks again and returns.
std::uint32_t LinuxProcessApi::WaitProcess(Process& p, std::uint32_t milliseconds) {
    Poll(p, milliseconds == INFINITE);
    if (p.ended)
        return WAIT_OBJECT_0;
    // A pidfd becomes readable when its process ends, which gives a wait with a timeout that
    // waitpid lacks. It does not reap, so Poll must still collect the status.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, p.pid, 0));
    if (pidfd >= 0) {
        pollfd pfd{pidfd, POLLIN, 0};
        // poll takes an int and treats a negative value as endless, so 0x80000000 and above are
        // cut to 0x7FFFFFFF, about 24.8 days.
        int timeout = static_cast<int>(std::min<std::uint32_t>(milliseconds, 0x7FFFFFFF));
        while (::poll(&pfd, 1, timeout) < 0 && errno == EINTR) {
        }
        ::close(pidfd);
        Poll(p, false);
    } else {
        // Without a pidfd, as on kernels lacking that call, the child is checked every 2 ms until
        // the deadline.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (!p.ended && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            Poll(p, false);
        }
    }
    return p.ended ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

// Ownership belongs to the handle: flock ties the lock to one open of the file, so two handles to
// the same name compete even within one process. A handle that already owns the mutex only counts
// up and needs as many releases.
std::uint32_t LinuxProcessApi::WaitMutex(Mutex& m, std::uint32_t milliseconds) {
    if (m.owned > 0) {
        ++m.owned;
        return WAIT_OBJECT_0;
    }
    // Opened on the first wait and kept until CloseHandle. O_CLOEXEC matters here: a spawned
    // program that inherited the descriptor would keep the mutex owned after this process died.
    if (m.ownerFd < 0)
        m.ownerFd = ::open((m.file + ".owner").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m.ownerFd < 0) {
        FailWithErrno(errno);
        return WAIT_FAILED;
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The lock is tried before the clock is read, so zero milliseconds still makes one attempt.
    // flock has no timeout of its own, hence the retries every 2 ms.
    while (!FlockNow(m.ownerFd, LOCK_EX | LOCK_NB)) {
        if (errno != EWOULDBLOCK) {
            FailWithErrno(errno);
            return WAIT_FAILED;
        }
        if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= end)
            return WAIT_TIMEOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The owner marks the file while it owns the mutex; a mark left behind means its owner
    // died holding it.
    char mark = 0;
    // Read after the lock is won and before our own mark is written, or our own "1" would look
    // like a dead owner's. A new, empty file makes pread return 0 and counts as not abandoned.
    bool abandoned = ::pread(m.ownerFd, &mark, 1, 0) == 1 && mark == '1';
    (void)!::pwrite(m.ownerFd, "1", 1, 0);
    m.owned = 1;
    // WAIT_ABANDONED also means that the mutex is now owned, so the caller must release it as
    // after WAIT_OBJECT_0.
    return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
}

bool LinuxProcessApi::CreateProcess(const char* application, const char* commandLine,
                                    const char* currentDirectory, PROCESS_INFORMATION* info) {
    std::lock_guard guard(mutex_);
    if (!info || (!application && !commandLine))
        return Fail(ERROR_INVALID_PARAMETER);
    std::vector<std::string> args = SplitCommandLine(commandLine ? commandLine : "");
    // With neither an application nor a word in the command line, program is empty and FindProgram
    // fails with ERROR_INVALID_PARAMETER.
    std::string program = application ? application : (args.empty() ? "" : args[0]);
    std::string host;
    if (!FindProgram(program, &host))
        return false;
    std::string directory;
    if (currentDirectory && *currentDirectory) {
        std::uint32_t error = 0;
        struct stat st {};
        if (!HostPathOf(currentDirectory, &directory, &error) ||
            ::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return Fail(ERROR_DIRECTORY);
    }
    // The first word of the command line is always taken as the program's name and replaced by the
    // resolved path. Application "C:\a.exe" with command line "a x" gives {host, "x"}.
    std::vector<std::string> argv{host};
    for (size_t i = 1; i < args.size(); ++i)
        argv.push_back(Cp1252ToUtf8(args[i]));
    pid_t pid = 0;
    if (int rc = SpawnProgram(argv, directory, &pid))
        return FailWithErrno(rc);
    // Both handles are entries of their own and must be closed separately. Only the process entry
    // is ever polled, so closing the thread handle does not affect the child.
    Object o;
    o.kind = Kind::Process;
    o.process.pid = pid;
    info->hProcess = Add(o);
    o.kind = Kind::Thread;
    info->hThread = Add(o);
    info->dwProcessId = static_cast<std::uint32_t>(pid);
    // On Linux the main thread's id equals the process id.
    info->dwThreadId = static_cast<std::uint32_t>(pid);
    return true;
}

bool LinuxProcessApi::GetExitCodeProcess(HANDLE process, std::uint32_t* code) {
    std::lock_guard guard(mutex_);
    Object* o = Find(process, Kind::Process);
    if (!o || !code)
        return Fail(ERROR_INVALID_HANDLE);
    // Looks without waiting; a child that has just ended is reaped here and its code kept for
    // later calls.
    Poll(o->process, false);
    *code = o->process.ended ? o->process.code : STILL_ACTIVE;
    return true;
}

std::uint32_t LinuxProcessApi::WaitForSingleObject(HANDLE object, std::uint32_t milliseconds) {
    std::lock_guard guard(mutex_);
    if (Object* o = Find(object, Kind::Process))
        return WaitProcess(o->process, milliseconds);
    if (Object* o = Find(object, Kind::Mutex))
        return WaitMutex(o->mutex, milliseconds);
    Fail(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

bool LinuxProcessApi::TerminateProcess(HANDLE process, std::uint32_t exitCode) {
    std::lock_guard guard(mutex_);
    Object* o = Find(process, Kind::Process);
    if (!o)
        return Fail(ERROR_INVALID_HANDLE);
    Process& p = o->process;
    // Collects a child that ended by itself, so that it keeps its real exit code and the call
    // fails. Until it is reaped its pid stays reserved, so the kill below cannot hit another
    // process.
    Poll(p, false);
    if (p.ended)
        return Fail(ERROR_ACCESS_DENIED);
    if (::kill(p.pid, SIGKILL) != 0)
        return FailWithErrno(errno);
    // Set before the Poll below, because Poll settles the exit code once, at the moment of
    // reaping.
    p.terminated = true;
    p.terminateCode = exitCode;
    // SIGKILL cannot be caught, so this waits for the death. When the call returns,
    // GetExitCodeProcess already gives exitCode.
    Poll(p, true);
    return true;
}

HANDLE LinuxProcessApi::OpenNamed(const char* name, bool create, bool* existed) {
    if (!name || !*name) {
        Fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string folder;
    if (!LockFolder(&folder))
        return nullptr;
    // Held until the method returns, so a CloseHandle in another process cannot remove the files
    // between the open and the shared lock.
    GuardLock lock(folder);
    if (!lock.Held()) {
        FailWithErrno(errno);
        return nullptr;
    }
    std::string file = folder + "/" + EncodeName(name);
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
        FailWithErrno(errno);
        return nullptr;
    }
    // Free (no holder at all) means it does not exist yet; under the guard nobody else is
    // between these two steps.
    *existed = !FlockNow(fd, LOCK_EX | LOCK_NB);
    // The file alone proves nothing, as a crash leaves it behind without a lock. OpenMutex then
    // reports ERROR_FILE_NOT_FOUND, while CreateMutex takes the file over as a new mutex.
    if (!*existed && !create) {
        ::close(fd);
        Fail(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (!*existed)
        ::unlink((file + ".owner").c_str()); // a new mutex: no old owner's mark
    // Turns the exclusive lock of the test into a shared one, or takes a first shared lock beside
    // the other holders. Keeping the exclusive lock would stop others from opening the mutex.
    if (!FlockNow(fd, LOCK_SH | LOCK_NB)) {
        ::close(fd);
        FailWithErrno(errno);
        return nullptr;
    }
    Object o;
    o.kind = Kind::Mutex;
    o.mutex.file = file;
    o.mutex.fd = fd;
    return Add(std::move(o));
}

HANDLE LinuxProcessApi::CreateMutex(bool initialOwner, const char* name) {
    std::lock_guard guard(mutex_);
    bool existed = false;
    HANDLE h = OpenNamed(name, true, &existed);
    if (!h)
        return nullptr;
    // initialOwner counts only for a mutex made by this call; an existing one is returned unowned,
    // as on Windows.
    if (initialOwner && !existed)
        WaitMutex(Find(h, Kind::Mutex)->mutex, INFINITE);
    // Set last, so that nothing above overwrites it. The handle is valid in both cases, and this
    // code is how a caller tells them apart.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE LinuxProcessApi::OpenMutex(const char* name) {
    std::lock_guard guard(mutex_);
    bool existed = false;
    return OpenNamed(name, false, &existed);
}

bool LinuxProcessApi::ReleaseMutex(HANDLE mutex) {
    std::lock_guard guard(mutex_);
    Object* o = Find(mutex, Kind::Mutex);
    if (!o)
        return Fail(ERROR_INVALID_HANDLE);
    Mutex& m = o->mutex;
    if (m.owned == 0)
        return Fail(ERROR_NOT_OWNER);
    // After two waits owned is 2, and the first release leaves the lock in place. On the last one
    // the mark is cleared before unlocking; the other order could wipe the next owner's mark.
    if (--m.owned == 0) {
        (void)!::pwrite(m.ownerFd, "0", 1, 0);
        FlockNow(m.ownerFd, LOCK_UN);
    }
    return true;
}

bool LinuxProcessApi::CloseHandle(HANDLE object) {
    std::lock_guard guard(mutex_);
    auto it = objects_.find(reinterpret_cast<std::uintptr_t>(object));
    if (it == objects_.end())
        return Fail(ERROR_INVALID_HANDLE);
    Object& o = it->second;
    if (o.kind == Kind::Process) {
        // Closing never ends the child. One that still runs is passed to ReapLater, since its
        // entry, and with it the pid, is about to go.
        Poll(o.process, false);
        if (!o.process.ended)
            ReapLater(o.process.pid);
    } else if (o.kind == Kind::Mutex) {
        // Closing while owning abandons the mutex, as on Windows: the mark stays.
        if (o.mutex.ownerFd >= 0)
            ::close(o.mutex.ownerFd);
        std::string folder;
        // Our shared lock is closed before the file is opened again, as it would defeat the
        // exclusive attempt. Winning that lock proves that no handle is left, and the guard keeps
        // new openers out until the files are gone. If the folder cannot be used the files stay,
        // and OpenNamed treats them as free.
        if (LockFolder(&folder)) {
            GuardLock lock(folder);
            ::close(o.mutex.fd);
            // The last holder removes the lock files.
            int fd = ::open(o.mutex.file.c_str(), O_RDWR | O_CLOEXEC);
            if (fd >= 0 && FlockNow(fd, LOCK_EX | LOCK_NB)) {
                ::unlink(o.mutex.file.c_str());
                ::unlink((o.mutex.file + ".owner").c_str());
            }
            if (fd >= 0)
                ::close(fd);
        } else {
            ::close(o.mutex.fd);
        }
    }
    objects_.erase(it);
    return true;
}

// Null means that LinuxProcesses() is used.
std::atomic<ProcessApi*> current{nullptr};

} // namespace

// Processes share a mutex only if they get the same folder here, so their XDG_RUNTIME_DIR must
// agree. Without an absolute one, user 1000 gets "/tmp/jt-1000".
std::string MutexFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/')
        return std::string(runtime) + "/jt";
    return "/tmp/jt-" + std::to_string(::getuid());
}

ProcessApi& LinuxProcesses() {
    static LinuxProcessApi api;
    return api;
}

ProcessApi& Processes() {
    ProcessApi* p = current.load();
    return p ? *p : LinuxProcesses();
}

// Null restores the default. The result is never null, so it can be passed back later to undo the
// change. The caller keeps ownership of api, which must outlive its use.
ProcessApi* SetProcesses(ProcessApi* api) {
    ProcessApi* previous = current.exchange(api);
    return previous ? previous : &LinuxProcesses();
}

} // namespace platform
