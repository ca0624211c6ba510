#pragma once
// Worker threads that help a frame coder: Run hands out the indexes of one batch of tasks to
// the workers and to the calling thread, and returns when all are done. Each participant has a
// slot of its own (0 is the caller), so tasks can keep per-thread coder state. Only coding work
// runs here; every callback of the image store stays on the caller's thread.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace imagestore {

// Threads the coders use, callers included: 0 (the default) takes every core of the machine.
// Coded bytes never depend on it.
void SetCoderThreads(unsigned threads);
unsigned CoderThreads();

class CoderPool {
public:
    // threads counts the caller: 1 runs every task on the calling thread.
    explicit CoderPool(unsigned threads);
    ~CoderPool();
    CoderPool(const CoderPool&) = delete;
    CoderPool& operator=(const CoderPool&) = delete;

    unsigned Slots() const { return static_cast<unsigned>(workers_.size()) + 1; }
    void Run(unsigned count, const std::function<void(unsigned slot, unsigned task)>& task);

private:
    void Work(unsigned slot);
    // Runs tasks of the current batch until none is left.
    void Drain(unsigned slot, std::unique_lock<std::mutex>& lock);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(unsigned, unsigned)>* task_ = nullptr;
    std::uint64_t batch_ = 0;
    unsigned count_ = 0, next_ = 0, running_ = 0;
    bool stop_ = false;
};

} // namespace imagestore
