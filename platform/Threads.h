#pragma once
// The few Windows thread and event calls the NT volume lock makes: named events inside the
// process, threads with an exit code that reads STILL_ACTIVE while they run, and Sleep. Time
// goes through the suite's clock (platform/Clock.h), so tests run on the manual clock.
//
// One object serves the process (Threads()); tests install a ThreadDouble with ScopedThreads.
// Every thread started here is joined: when the interface is replaced or destroyed, and by
// JoinAll(). A thread's work is bounded by its caller.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

using HANDLE = void*;

inline constexpr std::uint32_t STILL_ACTIVE = 259;
inline constexpr std::uint32_t WAIT_OBJECT_0 = 0;
inline constexpr std::uint32_t WAIT_TIMEOUT = 258;
inline constexpr std::uint32_t WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr std::uint32_t EVENT_MODIFY_STATE = 0x0002;

using ThreadProc = std::uint32_t (*)(void* argument);

class ThreadApi {
public:
    ThreadApi();
    virtual ~ThreadApi();
    ThreadApi(const ThreadApi&) = delete;
    ThreadApi& operator=(const ThreadApi&) = delete;

    // An auto-reset or manual-reset event, found by its name while a handle of it is open.
    // Null on failure.
    virtual HANDLE CreateEventA(bool manualReset, bool signalled, const char* name);
    virtual HANDLE OpenEventA(std::uint32_t access, const char* name);
    virtual bool SetEvent(HANDLE event);
    // WAIT_OBJECT_0, WAIT_TIMEOUT (ms of the clock passed) or WAIT_FAILED (not an event).
    virtual std::uint32_t WaitForSingleObject(HANDLE event, std::uint32_t ms);
    // Null on failure.
    virtual HANDLE CreateThread(ThreadProc proc, void* argument);
    virtual bool GetExitCodeThread(HANDLE thread, std::uint32_t* code);
    // Events and threads; closing a thread's handle does not stop it.
    virtual bool CloseHandle(HANDLE handle);
    virtual void Sleep(std::uint32_t ms);

    // Waits for every thread started here to end.
    void JoinAll();

protected:
    struct Event {
        std::string name;
        bool manualReset = false;
        bool signalled = false;
    };
    struct Thread {
        std::thread thread;
        bool ended = false;
        std::uint32_t exitCode = STILL_ACTIVE;
        bool handleOpen = true;
    };
    // Runs in the new thread before its procedure (the double holds it here).
    virtual void BeforeStart(Thread& thread);
    // Waits until the thread of the handle has ended (false: not a thread handle).
    bool WaitEnded(HANDLE thread);
    // Whether the caller runs on a thread started here.
    static bool OnStartedThread();

    std::mutex mutex_;
    std::condition_variable changed_;

private:
    HANDLE Add(std::shared_ptr<Event> event, std::shared_ptr<Thread> thread);

    std::map<std::uintptr_t, std::shared_ptr<Event>> events_;
    std::map<std::uintptr_t, std::shared_ptr<Thread>> threadHandles_;
    std::vector<std::shared_ptr<Thread>> threads_;
    std::uintptr_t next_ = 0x7000;
    unsigned running_ = 0;
};

// The process's thread interface.
ThreadApi& Threads();
// Replaces it (null restores the plain one) after joining the threads of the one in force;
// returns the previous one.
std::unique_ptr<ThreadApi> SetThreads(std::unique_ptr<ThreadApi> threads);

class ScopedThreads {
public:
    explicit ScopedThreads(std::unique_ptr<ThreadApi> threads)
        : previous_(SetThreads(std::move(threads))) {}
    ~ScopedThreads() { SetThreads(std::move(previous_)); }
    ScopedThreads(const ScopedThreads&) = delete;
    ScopedThreads& operator=(const ScopedThreads&) = delete;

private:
    std::unique_ptr<ThreadApi> previous_;
};

// The scripted double: faults on event creation, on the thread's open of an event and on
// thread start; a start held for some ms of the clock (and then until the creator lets the
// thread's handle go); exit codes that read STILL_ACTIVE for a number of queries, after which
// the next query answers once the thread has ended; a log of
// the sleeps of started threads.
class ThreadDouble : public ThreadApi {
public:
    void FailEventCreation(bool on) { failCreate_ = on; }
    void FailEventOpen(bool on) { failOpen_ = on; }
    void FailThreadStart(bool on) { failStart_ = on; }
    void DelayThreadStart(std::uint32_t ms) { delayMs_ = ms; }
    void HoldRunning(unsigned queries) { holdQueries_ = queries; }

    HANDLE CreateEventA(bool manualReset, bool signalled, const char* name) override;
    HANDLE OpenEventA(std::uint32_t access, const char* name) override;
    ~ThreadDouble() override;
    HANDLE CreateThread(ThreadProc proc, void* argument) override;
    bool GetExitCodeThread(HANDLE thread, std::uint32_t* code) override;
    std::uint32_t WaitForSingleObject(HANDLE event, std::uint32_t ms) override;
    void Sleep(std::uint32_t ms) override;

    // Sleeps made on started threads, in ms, in order.
    std::vector<std::uint32_t> ThreadSleeps();
    unsigned ThreadsStarted() const { return started_; }

protected:
    void BeforeStart(Thread& thread) override;

private:
    bool failCreate_ = false;
    bool failOpen_ = false;
    bool failStart_ = false;
    std::uint32_t delayMs_ = 0;
    // Threads held before their procedure; released by a wait longer than the delay, by the
    // close of their handle, or when the double goes.
    std::map<std::uintptr_t, Thread*> held_;
    bool releaseAll_ = false;
    unsigned holdQueries_ = 0;
    unsigned queries_ = 0;
    unsigned started_ = 0;
    std::vector<std::uint32_t> threadSleeps_;
};

} // namespace platform
