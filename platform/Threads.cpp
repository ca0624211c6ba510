/*
 * Gives Windows-style events and threads on top of the C++ library, with handles that are plain
 * numbers looked up in two tables. One mutex guards the tables and object states, and one
 * condition variable announces changes to them. Timeouts are measured on CurrentClock, so a
 * replaced clock governs them. ThreadDouble overrides the calls to force failures, hold a new
 * thread back or delay its visible end, and then passes on to ThreadApi.
 */
#include "platform/Threads.h"

#include "platform/Clock.h"

#include <algorithm>
#include <chrono>
#include <strings.h>
#include <system_error>

namespace platform {

namespace {

// Set first thing on each thread that CreateThread starts and false on others; OnStartedThread
// reads it.
thread_local bool tStartedHere = false;

constexpr std::uint64_t kNsPerMs = 1'000'000;
// How long a wait sleeps in real time before it looks at the clock again.
constexpr auto kWaitSlice = std::chrono::milliseconds(5);

} // namespace

ThreadApi::ThreadApi() = default;

ThreadApi::~ThreadApi() {
    JoinAll();
}

// The caller holds mutex_. Both tables draw on one counter, so an id is found in at most one of
// them, and several handles can share one Event.
HANDLE ThreadApi::Add(std::shared_ptr<Event> event, std::shared_ptr<Thread> thread) {
    std::uintptr_t id = next_++;
    if (event)
        events_[id] = std::move(event);
    else
        threadHandles_[id] = std::move(thread);
    return reinterpret_cast<HANDLE>(id);
}

HANDLE ThreadApi::CreateEventA(bool manualReset, bool signalled, const char* name) {
    std::lock_guard<std::mutex> guard(mutex_);
    // An existing name gives another handle to the same Event, and manualReset and signalled are
    // then ignored. Add inserts into the table being walked, so the loop returns at once.
    if (name != nullptr)
        for (const auto& e : events_)
            if (strcasecmp(e.second->name.c_str(), name) == 0)
                return Add(e.second, nullptr);
    auto event = std::make_shared<Event>();
    event->name = name != nullptr ? name : "";
    event->manualReset = manualReset;
    event->signalled = signalled;
    return Add(std::move(event), nullptr);
}

HANDLE ThreadApi::OpenEventA(std::uint32_t, const char* name) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Unnamed events are stored with an empty name, so an empty request has to be turned away
    // before the search.
    if (name == nullptr || *name == '\0')
        return nullptr;
    for (const auto& e : events_)
        if (strcasecmp(e.second->name.c_str(), name) == 0)
            return Add(e.second, nullptr);
    return nullptr;
}

bool ThreadApi::SetEvent(HANDLE event) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = events_.find(reinterpret_cast<std::uintptr_t>(event));
    if (it == events_.end())
        return false;
    it->second->signalled = true;
    changed_.notify_all();
    return true;
}

std::uint32_t ThreadApi::WaitForSingleObject(HANDLE event, std::uint32_t ms) {
    Clock& clock = CurrentClock();
    // The product is formed in 64 bits; 0xFFFFFFFF ms would overflow 32 and here means a deadline
    // about 49.7 days on.
    const std::uint64_t deadline = clock.MonotonicNs() + std::uint64_t{ms} * kNsPerMs;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Looked up again on each round, since the handle may be closed while the wait has
        // released the lock. Thread handles are not in this table and give WAIT_FAILED.
        auto it = events_.find(reinterpret_cast<std::uintptr_t>(event));
        if (it == events_.end())
            return WAIT_FAILED;
        // Tested before the deadline, so a wait of 0 ms still picks up a signalled event. An
        // auto-reset event is cleared under the lock, so one waiter gets it.
        if (it->second->signalled) {
            if (!it->second->manualReset)
                it->second->signalled = false;
            return WAIT_OBJECT_0;
        }
        std::uint64_t now = clock.MonotonicNs();
        if (now >= deadline)
            return WAIT_TIMEOUT;
        // Events live inside the process: with no thread of ours running nothing can set it
        // any more, so the rest of the time passes on the clock at once.
        if (running_ == 0) {
            lock.unlock();
            clock.SleepNs(deadline - now);
            return WAIT_TIMEOUT;
        }
        // The slice is real time while the deadline is on clock, which may move without anyone
        // notifying; waking every 5 ms notices that.
        changed_.wait_for(lock, std::min<std::chrono::nanoseconds>(
                                    kWaitSlice, std::chrono::nanoseconds(deadline - now)));
    }
}

HANDLE ThreadApi::CreateThread(ThreadProc proc, void* argument) {
    auto thread = std::make_shared<Thread>();
    std::lock_guard<std::mutex> guard(mutex_);
    // Threads that ended are joined here, so that a long run keeps no finished ones.
    std::erase_if(threads_, [](const std::shared_ptr<Thread>& t) {
        // ended is set under mutex_ as the thread's last step, so a thread seen as ended needs the
        // mutex no more and joining it with the lock held cannot block on it.
        if (!t->ended)
            return false;
        if (t->thread.joinable())
            t->thread.join();
        return true;
    });
    Thread* raw = thread.get();
    try {
        // mutex_ is held until the handle exists. A proc that returns at once waits at its own
        // lock, so running_ is raised before it is lowered. raw stays valid because threads_ owns
        // the Thread until it is joined.
        thread->thread = std::thread([this, raw, proc, argument] {
            tStartedHere = true;
            BeforeStart(*raw);
            std::uint32_t code = proc(argument);
            std::lock_guard<std::mutex> done(mutex_);
            raw->exitCode = code;
            raw->ended = true;
            --running_;
            changed_.notify_all();
        });
    } catch (const std::system_error&) {
        return nullptr; // the system could not start it
    }
    ++running_;
    threads_.push_back(thread);
    return Add(nullptr, std::move(thread));
}

bool ThreadApi::GetExitCodeThread(HANDLE thread, std::uint32_t* code) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = threadHandles_.find(reinterpret_cast<std::uintptr_t>(thread));
    if (it == threadHandles_.end() || code == nullptr)
        return false;
    *code = it->second->ended ? it->second->exitCode : STILL_ACTIVE;
    return true;
}

bool ThreadApi::CloseHandle(HANDLE handle) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto id = reinterpret_cast<std::uintptr_t>(handle);
    // An Event goes away with its last handle.
    if (events_.erase(id) != 0)
        return true;
    auto it = threadHandles_.find(id);
    if (it == threadHandles_.end())
        return false;
    // Closing does not stop the thread, which threads_ still owns. The flag and the notification
    // release a thread that ThreadDouble::BeforeStart holds.
    it->second->handleOpen = false;
    threadHandles_.erase(it);
    changed_.notify_all();
    return true;
}

void ThreadApi::Sleep(std::uint32_t ms) {
    CurrentClock().SleepNs(std::uint64_t{ms} * kNsPerMs);
}

// The list is taken out under the lock and joined without it, because an ending thread needs
// mutex_. Must not be called from a started thread, which would join itself.
void ThreadApi::JoinAll() {
    std::vector<std::shared_ptr<Thread>> threads;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads)
        if (t->thread.joinable())
            t->thread.join();
}

bool ThreadApi::WaitEnded(HANDLE thread) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = threadHandles_.find(reinterpret_cast<std::uintptr_t>(thread));
    if (it == threadHandles_.end())
        return false;
    // A copy of the pointer keeps the Thread alive if its handle is closed during the wait.
    std::shared_ptr<Thread> t = it->second;
    changed_.wait(lock, [&] { return t->ended; });
    return true;
}

void ThreadApi::BeforeStart(Thread&) {}

bool ThreadApi::OnStartedThread() {
    return tStartedHere;
}

namespace {
std::unique_ptr<ThreadApi> g_threads;
} // namespace

ThreadApi& Threads() {
    if (!g_threads)
        g_threads = std::make_unique<ThreadApi>();
    return *g_threads;
}

std::unique_ptr<ThreadApi> SetThreads(std::unique_ptr<ThreadApi> threads) {
    // Joined while still in force, as running procs may call Threads(). A null argument makes the
    // next Threads() build a plain ThreadApi.
    if (g_threads)
        g_threads->JoinAll();
    std::unique_ptr<ThreadApi> previous = std::move(g_threads);
    g_threads = std::move(threads);
    return previous;
}

// ---- ThreadDouble

ThreadDouble::~ThreadDouble() {
    {
        // Held threads are let go and joined here, while the overrides still apply; in the base
        // destructor virtual calls would no longer reach ThreadDouble.
        std::lock_guard<std::mutex> guard(mutex_);
        releaseAll_ = true;
        changed_.notify_all();
    }
    JoinAll();
}

HANDLE ThreadDouble::CreateEventA(bool manualReset, bool signalled, const char* name) {
    if (failCreate_)
        return nullptr;
    return ThreadApi::CreateEventA(manualReset, signalled, name);
}

HANDLE ThreadDouble::OpenEventA(std::uint32_t access, const char* name) {
    if (failOpen_)
        return nullptr;
    return ThreadApi::OpenEventA(access, name);
}

HANDLE ThreadDouble::CreateThread(ThreadProc proc, void* argument) {
    if (failStart_)
        return nullptr;
    ++started_;
    // The count of held queries begins anew with each thread.
    queries_ = 0;
    return ThreadApi::CreateThread(proc, argument);
}

void ThreadDouble::BeforeStart(Thread& thread) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (delayMs_ == 0)
        return;
    auto id = reinterpret_cast<std::uintptr_t>(&thread);
    held_[id] = &thread;
    changed_.notify_all();
    // Three things end the hold: the destructor, a closed thread handle, or WaitForSingleObject
    // clearing held_.
    changed_.wait(lock, [&] { return releaseAll_ || !thread.handleOpen || !held_.count(id); });
    held_.erase(id);
}

std::uint32_t ThreadDouble::WaitForSingleObject(HANDLE event, std::uint32_t ms) {
    if (delayMs_ != 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The held thread has to reach its hold first, so that the outcome does not depend
        // on how the threads are scheduled.
        changed_.wait(lock, [&] { return !held_.empty() || releaseAll_; });
        // With a delay of 200, a wait of 100 passes 100 ms on the clock and times out with the
        // thread still held. A wait of 500 passes 200 ms, lets the thread go and then waits on the
        // event with the full 500.
        if (delayMs_ > ms) {
            lock.unlock();
            CurrentClock().SleepNs(std::uint64_t{ms} * 1'000'000);
            return WAIT_TIMEOUT;
        }
        CurrentClock().SleepNs(std::uint64_t{delayMs_} * 1'000'000);
        held_.clear();
        changed_.notify_all();
    }
    return ThreadApi::WaitForSingleObject(event, ms);
}

bool ThreadDouble::GetExitCodeThread(HANDLE thread, std::uint32_t* code) {
    if (holdQueries_ != 0) {
        // With holdQueries_ at 3, three calls answer STILL_ACTIVE whatever the thread does. The
        // fourth waits for the real end, so its answer does not hang on scheduling.
        if (queries_ < holdQueries_) {
            ++queries_;
            if (code == nullptr)
                return false;
            *code = STILL_ACTIVE;
            return true;
        }
        WaitEnded(thread);
    }
    return ThreadApi::GetExitCodeThread(thread, code);
}

void ThreadDouble::Sleep(std::uint32_t ms) {
    // Sleeps of threads not started here are passed on without being recorded.
    if (OnStartedThread()) {
        std::lock_guard<std::mutex> guard(mutex_);
        threadSleeps_.push_back(ms);
    }
    ThreadApi::Sleep(ms);
}

std::vector<std::uint32_t> ThreadDouble::ThreadSleeps() {
    std::lock_guard<std::mutex> guard(mutex_);
    return threadSleeps_;
}

} // namespace platform
