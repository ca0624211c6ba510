// The volume lock of the NT build: FSCTL_LOCK_VOLUME and FSCTL_UNLOCK_VOLUME on a handle of the
// volume "\\.\X:", each sent from a thread of its own.

#include "engine/nt/NtVolumeLock.h"

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "engine/disk/PartitionHandles.h"
#include "engine/nt/NtDiskLibrary.h"
#include "engine/nt/NtDiskRequests.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/Progress.h"
#include "engine/services/ServiceSeams.h"
#include "engine/support/DbgPrint.h"
#include "platform/DiskApi.h"
#include "platform/Threads.h"

#include <cctype>
#include <cstdio>

namespace {

// Both names are system-wide event names. StartVolumeThread creates the event and the thread opens
// it by the same name, so the two sides must use the same constant.
constexpr const char* kLockEvent = "jt_threaded_lock_init_done";
constexpr const char* kUnlockEvent = "jt_threaded_unlock_init_done";
constexpr std::uint32_t kStartWaitMs = 5000;
// ThreadedLock sleeps after each failed try, the last one included, so a lock that fails three
// times takes at least 3 x 5000 ms = 15 s before its thread ends with 0.
constexpr std::uint32_t kLockTries = 3;
constexpr std::uint32_t kRetrySleepMs = 5000;
constexpr std::uint32_t kPollMs = 600;
constexpr std::uint32_t kPollPasses = 50;
constexpr std::uint32_t kUpdatingSystemMessage = 477;

// Capital letters only; jtLogLock therefore converts the launch drive to upper case before it
// compares the two.
bool HasLetter(const PARTITION_INFO* pi) {
    return pi->DriveLetter >= 'A' && pi->DriveLetter <= 'Z';
}

// The further pieces of a volume set after its head (none outside a set), bounded so that a
// damaged chain that loops ends.
template <typename F> void ForEachFurtherPiece(PARTITION_INFO* head, F f) {
    // Outside a set pFtNext is not followed at all, so a single partition costs only this test.
    if (!(head->ulFlags2 & PI2_FT_MEMBER))
        return;
    PARTITION_INFO* piece = head->pFtNext;
    for (std::uint32_t n = 0; piece != nullptr && piece != head && n < kMaxSetPieces; ++n) {
        f(piece);
        piece = piece->pFtNext;
    }
}

// Call it after pi->hLockVolume has its final value: the further pieces get a copy of whatever
// stands there, null for a purely logical lock.
void SetLocked(PARTITION_INFO* pi) {
    pi->ulFlags |= PI_LOCKED;
    ForEachFurtherPiece(pi, [pi](PARTITION_INFO* piece) {
        piece->ulFlags |= PI_LOCKED;
        piece->hLockVolume = pi->hLockVolume;
    });
}

// Clears flags only. The volume handle stays as it is, which the quarantine path of jtLogUnlock
// relies on; closing it is the task of CloseLockVolume.
void ClearLocked(PARTITION_INFO* pi) {
    pi->ulFlags &= ~PI_LOCKED;
    ForEachFurtherPiece(pi, [](PARTITION_INFO* piece) { piece->ulFlags &= ~PI_LOCKED; });
}

// Closes the system lock's volume handle; no record of the set keeps it once it is closed, so
// a later unlock never sends a request on a closed handle. False when the close failed.
bool CloseLockVolume(PARTITION_INFO* pi) {
    // The result is taken before the pointers are cleared, and only memory writes follow the
    // close, so the caller can still log its error code.
    bool closed = platform::Disks().CloseHandle(pi->hLockVolume);
    pi->hLockVolume = nullptr;
    ForEachFurtherPiece(pi, [](PARTITION_INFO* piece) { piece->hLockVolume = nullptr; });
    return closed;
}

// The thread's own handle of the volume, so that the caller may close its handle at any time.
void* DuplicateVolume(void* volume) {
    void* copy = nullptr;
    return platform::Disks().DuplicateHandle(volume, &copy) ? copy : nullptr;
}

// Opens the thread's event by name, signals it and lets it go; false when it cannot be opened.
bool SignalStarted(const char* name) {
    // A thread that gets false here must not send its request: the starter may have given up
    // waiting and closed the event, which removes the name.
    platform::ThreadApi& threads = platform::Threads();
    void* event = threads.OpenEventA(platform::EVENT_MODIFY_STATE, name);
    if (event == nullptr)
        return false;
    threads.SetEvent(event);
    threads.CloseHandle(event);
    return true;
}

enum class StartResult { Started, NoEvent, NoThread, TimedOut };

// Creates the named event, starts proc on a duplicate of the volume handle and waits for the
// thread to report that it runs. *thread gets the thread's handle when it started.
StartResult StartVolumeThread(const char* eventName, platform::ThreadProc proc, void* volume,
                              void** thread) {
    platform::ThreadApi& threads = platform::Threads();
    // An auto-reset event that starts unsignalled, so the wait below ends only once the thread has
    // signalled it.
    void* event = threads.CreateEventA(false, false, eventName);
    if (event == nullptr)
        return StartResult::NoEvent;
    // From a successful CreateThread on, the thread owns the duplicate and closes it. It is closed
    // here only when no thread exists to do so; a failed duplication is also reported as NoThread.
    void* copy = DuplicateVolume(volume);
    *thread = copy != nullptr ? threads.CreateThread(proc, copy) : nullptr;
    if (*thread == nullptr) {
        if (copy != nullptr)
            platform::Disks().CloseHandle(copy);
        threads.CloseHandle(event);
        return StartResult::NoThread;
    }
    if (threads.WaitForSingleObject(event, kStartWaitMs) == platform::WAIT_TIMEOUT) {
        threads.CloseHandle(event);
        // Closing the handle does not stop the thread. It goes on with its own duplicate, so the
        // caller is free to close the original volume handle after a timeout.
        threads.CloseHandle(*thread);
        *thread = nullptr;
        return StartResult::TimedOut;
    }
    threads.CloseHandle(event);
    return StartResult::Started;
}

} // namespace

// Runs on the thread started by jtLogLock. The start is signalled before the first request because
// the request may block for longer than the starter's 5 s wait.
std::uint32_t ThreadedLock(void* volume) {
    platform::DiskApi& disks = platform::Disks();
    std::uint32_t result = 0;
    if (!SignalStarted(kLockEvent)) {
        DbgPrint("ThreadedLock: can't open synchronization object\n");
    } else {
        for (std::uint32_t attempt = 0; attempt < kLockTries; ++attempt) {
            if (disks.DeviceIoControl(volume, platform::FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0,
                                      nullptr)) {
                // The try number is counted from 0, so a lock that succeeds at once is logged as
                // try 0.
                DbgPrint("ThreadedLock: success on try %d\n", static_cast<int>(attempt));
                result = 1;
                break;
            }
            DbgPrint("ThreadedLock: failed retry %d, DeviceIoControl = %u\n",
                     static_cast<int>(attempt), disks.GetLastError());
            platform::Threads().Sleep(kRetrySleepMs);
        }
    }
    // The duplicate refers to the same open volume as the handle in hLockVolume, so closing it
    // here does not end the lock; that lasts while the original stays open.
    disks.CloseHandle(volume);
    return result;
}

// Unlike the lock, the unlock is sent once without retries; a refusal ends the thread with 0.
std::uint32_t ThreadedUnlock(void* volume) {
    platform::DiskApi& disks = platform::Disks();
    std::uint32_t result = 0;
    if (!SignalStarted(kUnlockEvent))
        DbgPrint("ThreadedUnlock: can't open synchronization object\n");
    else if (disks.DeviceIoControl(volume, platform::FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0,
                                   nullptr))
        result = 1;
    disks.CloseHandle(volume);
    return result;
}

// Polls instead of waiting so that the display can move: pass 1 shows 2 %, pass 50 shows 100 %,
// and 50 x 600 ms later a new display begins. There is no time limit; only the end of the thread,
// or a failed query, leaves the loop.
std::uint32_t ntWaitForVolumeThread(void* thread) {
    platform::ThreadApi& threads = platform::Threads();
    for (;;) {
        PROGRESS progress;
        progress.SetTextId(kUpdatingSystemMessage);
        for (std::uint32_t pass = 1; pass <= kPollPasses; ++pass) {
            progress.SetPercent(2 * pass);
            std::uint32_t code = 0;
            // A failed query counts as exit code 0, which callers read as a failed request. The
            // thread procedures return 0 or 1, so their results cannot be mistaken for
            // STILL_ACTIVE.
            if (!threads.GetExitCodeThread(thread, &code))
                code = 0;
            if (code != platform::STILL_ACTIVE) {
                progress.Done();
                return code;
            }
            threads.Sleep(kPollMs);
        }
        progress.Done();
    }
}

// Takes the system lock for a partition with a drive letter and the logical lock for the rest.
// Returns 21 for a handle without a record, 29 when already locked, 38 for the launch drive, 117
// for a letter not marked as coming from Windows, 27 when the system lock fails.
std::uint32_t jtLogLock(std::uint32_t handle) {
    DbgPrint("jtLogLock (jthandle == %lu) ...\n", static_cast<unsigned long>(handle));
    PARTITION_INFO* pi = jtLogHandlePi(handle);
    if (pi == nullptr)
        return 21;
    if (pi->ulFlags & PI_LOCKED) {
        DbgPrint("jtLogLock complete (jtRet == ERR_ALREADY_LOCKED)\n");
        return 29;
    }
    // This path comes before the letter tests, so such a partition can be locked even if its
    // letter would be refused below. It also returns without jtLogLockFinish.
    if ((pi->ulFlags & PI_QUARANTINED) || ntQueryIsMounted(pi) == 0) {
        DbgPrint(" Partition is quarantined or dismounted.  Set logical lock only.\njtLogLock "
                 "complete (jtRet == JT_OK)\n");
        SetLocked(pi);
        return 0;
    }
    if (HasLetter(pi)) {
        // Without switches the launch drive is 0, which matches no letter. The cast keeps toupper
        // defined for negative char values.
        char launch = g_EngineSwitches ? g_EngineSwitches->GetLaunchDrive() : 0;
        if (std::toupper(static_cast<unsigned char>(launch)) == pi->DriveLetter)
            return 38;
        if (!(pi->ulFlags & PI_LETTER_FROM_WINDOWS))
            return 117;
        // The path takes six characters and the terminator, seven of the eight bytes.
        char name[8];
        std::snprintf(name, sizeof name, "\\\\.\\%c:", pi->DriveLetter);
        DbgPrint(" Locking file %s\n", name);
        platform::DiskApi& disks = platform::Disks();
        // The open shares reading and writing, so other open handles do not make it fail;
        // exclusive use comes from the lock request alone.
        void* volume = disks.CreateFileA(name, platform::GENERIC_READ | platform::GENERIC_WRITE,
                                         platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
                                         platform::OPEN_EXISTING, 0);
        if (volume == platform::INVALID_HANDLE_VALUE) {
            DbgPrint("jtLogLock: CreateFile failed = %u\n", disks.GetLastError());
            return 27;
        }
        // Stored before the thread starts, so that each failure path below can release it through
        // CloseLockVolume.
        pi->hLockVolume = volume;
        void* thread = nullptr;
        switch (StartVolumeThread(kLockEvent, ThreadedLock, volume, &thread)) {
        case StartResult::NoEvent:
            CloseLockVolume(pi);
            DbgPrint("jtLogLock: failed to create synchronization object for ThreadedLock\n");
            return 27;
        case StartResult::NoThread:
            CloseLockVolume(pi);
            DbgPrint("jtLogLock: failed to start ThreadedLock\n");
            return 27;
        case StartResult::TimedOut:
            CloseLockVolume(pi);
            DbgPrint("jtLogLock: timeout waiting for ThreadedLock to start\n");
            return 27;
        case StartResult::Started:
            break;
        }
        platform::ThreadApi& threads = platform::Threads();
        if (ntWaitForVolumeThread(thread) == 0) {
            DbgPrint("jtLogLock: FSCTL_LOCK_VOLUME failed = %u\n", disks.GetLastError());
            threads.CloseHandle(thread);
            CloseLockVolume(pi);
            return 27;
        }
        // Only the thread handle goes. The volume handle stays open in the record, because closing
        // it would drop the system lock.
        threads.CloseHandle(thread);
        DbgPrint(" OS Lock handle == %lX\n",
                 static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(volume)));
    }
    SetLocked(pi);
    return jtLogLockFinish(handle, pi);
}

// Undoes jtLogLock: a quarantined partition loses its flags only, one without a volume handle
// likewise, and one with a handle is first unlocked in the system.
std::uint32_t jtLogUnlock(std::uint32_t handle, bool quarantine) {
    std::uint32_t start = 0;
    PARTITION_INFO* pi = jtLogUnlockTarget(handle, &start);
    if (pi == nullptr)
        return start;
    if (jtLogUnlockQuarantined(pi, quarantine)) {
        // The system lock stays with its open handle until the program ends, so that the
        // system cannot mount the partition again before the restart.
        ClearLocked(pi);
        return 0;
    }
    if (pi->hLockVolume != nullptr) {
        void* volume = pi->hLockVolume;
        DbgPrint(" OS Lock handle == %lX\n",
                 static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(volume)));
        void* thread = nullptr;
        // When the thread cannot be started, 28 is returned with the handle and PI_LOCKED
        // untouched, so the unlock can be tried again.
        switch (StartVolumeThread(kUnlockEvent, ThreadedUnlock, volume, &thread)) {
        case StartResult::NoEvent:
            DbgPrint("jtLogUnlock: failed to create synchronization object for ThreadedUnlock\n");
            return 28;
        case StartResult::NoThread:
            DbgPrint("jtLogUnlock: failed to start ThreadedUnlock\n");
            return 28;
        case StartResult::TimedOut:
            DbgPrint("jtLogUnlock: timeout waiting for ThreadedUnlock to start\n");
            return 28;
        case StartResult::Started:
            break;
        }
        platform::ThreadApi& threads = platform::Threads();
        platform::DiskApi& disks = platform::Disks();
        bool unlocked = ntWaitForVolumeThread(thread) != 0;
        if (!unlocked)
            DbgPrint("jtLogUnlock: FSCTL_UNLOCK_VOLUME failed = %u\n", disks.GetLastError());
        threads.CloseHandle(thread);
        // The handle is closed even after a refused unlock request. In that case PI_LOCKED stays
        // set and 28 is returned; a further call that gets this far finds no handle and just
        // clears the flags.
        if (!CloseLockVolume(pi))
            DbgPrint("jtLogUnlock: CloseHandle failed = %u\n", disks.GetLastError());
        if (!unlocked)
            return 28;
    }
    ClearLocked(pi);
    DbgPrint("jtLogUnlock complete (jtRet == %lu)\n", 0ul);
    return 0;
}
