/*
 * Spreads numbered tasks over a fixed set of threads and the caller. Run publishes a batch under
 * mutex_, wakes the workers and drains beside them, then waits for the last task. The batch fields
 * are shared, so one Run must end before another starts.
 */
#include "imagestore/CoderPool.h"

#include <algorithm>
#include <atomic>

namespace imagestore {
namespace {

std::atomic<unsigned> gThreads{0};

} // namespace

void SetCoderThreads(unsigned threads) {
    gThreads = threads;
}

unsigned CoderThreads() {
    unsigned n = gThreads;
    if (n == 0)
        n = std::max(1u, std::thread::hardware_concurrency());
    return std::min(n, 64u);
}

CoderPool::CoderPool(unsigned threads) {
    for (unsigned slot = 1; slot < threads; ++slot) {
        try {
            workers_.emplace_back([this, slot] { Work(slot); });
        } catch (const std::system_error&) {
            break; // fewer helpers: the caller does more of the work
        }
    }
}

CoderPool::~CoderPool() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_)
        t.join();
}

// Entered and left with the lock held; it is released only around the task, so each index is
// handed out once while tasks overlap.
void CoderPool::Drain(unsigned slot, std::unique_lock<std::mutex>& lock) {
    while (next_ < count_) {
        unsigned index = next_++;
        ++running_;
        const auto* task = task_;
        lock.unlock();
        (*task)(slot, index);
        lock.lock();
        --running_;
    }
    if (running_ == 0)
        done_.notify_all();
}

void CoderPool::Run(unsigned count, const std::function<void(unsigned slot, unsigned task)>& task) {
    if (workers_.empty() || count <= 1) {
        for (unsigned i = 0; i < count; ++i)
            task(0, i);
        return;
    }
    std::unique_lock lock(mutex_);
    task_ = &task;
    count_ = count;
    next_ = 0;
    ++batch_;
    wake_.notify_all();
    Drain(0, lock);
    // Workers may still be inside the caller's task after the last index is taken, hence the check
    // of running_.
    done_.wait(lock, [this] { return next_ >= count_ && running_ == 0; });
    task_ = nullptr;
    count_ = 0;
}

void CoderPool::Work(unsigned slot) {
    std::unique_lock lock(mutex_);
    std::uint64_t seen = 0;
    for (;;) {
        // A worker that wakes after the batch is used up simply sleeps on.
        wake_.wait(lock, [&] { return stop_ || (batch_ != seen && next_ < count_); });
        if (stop_)
            return;
        seen = batch_;
        Drain(slot, lock);
    }
}

} // namespace imagestore
