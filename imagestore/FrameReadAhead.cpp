/*
 * Lets one reader thread load raw frames in advance while worker threads decode them. The reader
 * fills the buffer from NextBuffer, passes it on with Hold, and later collects frames with Take in
 * the order they were held. The mutex guards the queue, the stop flag and the states of queued
 * slots; the free and order lists are not protected against concurrent callers, so one thread must
 * make these calls.
 */
#include "imagestore/FrameReadAhead.h"

#include "imagestore/CanFormat.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace imagestore {

std::unique_ptr<FrameReadAhead> FrameReadAhead::Make(std::uint32_t mode, std::uint32_t capacity,
                                                     std::size_t frameBuffer, unsigned threads) {
    if (threads < 2)
        return nullptr;
    // Enough frames for every thread to decode one while the reader reads and serves others.
    unsigned slots = std::min(2 * threads, 16u);
    std::unique_ptr<FrameReadAhead> ahead(new (std::nothrow)
                                              FrameReadAhead(capacity, frameBuffer, slots));
    if (!ahead)
        return nullptr;
    try {
        // Serves the bytes of the frame last taken decoded.
        ahead->served_.reset(MakeStoredDecoder());
        if (!ahead->served_)
            return nullptr;
        for (unsigned t = 0; t < threads; ++t) {
            // The decoders are complete before the first worker starts, as workers index the
            // vector while running; decoder 0 is kept for the reader in Take.
            ahead->decoders_.emplace_back(MakeDecoderForMode(mode, capacity));
            if (!ahead->decoders_.back())
                return nullptr;
        }
        for (unsigned t = 1; t < threads; ++t)
            ahead->workers_.emplace_back([a = ahead.get(), t] { a->Work(t); });
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::system_error&) {
        if (ahead->workers_.empty())
            return nullptr; // fewer workers serve as well; none is no read-ahead
    }
    return ahead;
}

FrameReadAhead::FrameReadAhead(std::uint32_t capacity, std::size_t frameBuffer, unsigned slots)
    : capacity_(capacity), frameBuffer_(frameBuffer), slots_(slots) {
    for (std::size_t i = slots; i-- > 0;)
        free_.push_back(i);
}

FrameReadAhead::~FrameReadAhead() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : workers_)
        t.join();
}

std::uint32_t FrameReadAhead::LastHeld() const {
    return order_.empty() ? 0 : slots_[order_.back()].number;
}

// Peeks at the next free slot without claiming it, so repeated calls give the same buffer until
// Hold takes the slot. Null means no free slot or no memory.
std::uint8_t* FrameReadAhead::NextBuffer() {
    if (free_.empty())
        return nullptr;
    Slot& s = slots_[free_.back()];
    if (!s.frame)
        s.frame.reset(new (std::nothrow) std::uint8_t[frameBuffer_]());
    return s.frame.get();
}

void FrameReadAhead::Hold(std::uint32_t frame, bool coded, std::uint32_t logicalBytes,
                          std::uint32_t codedEnd) {
    // Needs a free slot, so a non-null NextBuffer must come first. The slot's fields are written
    // unlocked because no worker sees it until it is queued.
    std::size_t index = free_.back();
    free_.pop_back();
    order_.push_back(index);
    Slot& s = slots_[index];
    s.number = frame;
    s.logical = logicalBytes;
    s.codedEnd = codedEnd;
    if (!coded || logicalBytes == 0 || logicalBytes > kMostDecoded) {
        s.state = State::Held;
        return;
    }
    {
        std::lock_guard lock(mutex_);
        s.state = State::Queued;
        queue_.push_back(index);
    }
    work_.notify_one();
}

FrameReadAhead::State FrameReadAhead::Decode(Slot& s, FrameDecoder& decoder) {
    if (s.outSize < s.logical) {
        s.out.reset(new (std::nothrow) std::uint8_t[s.logical]);
        // A failed allocation must record size 0, or a later frame would take the null buffer for
        // a usable one.
        s.outSize = s.out ? s.logical : 0;
        if (!s.out)
            return State::Failed;
    }
    decoder.Begin(s.frame.get() + kHeaderSize, capacity_, s.logical, s.codedEnd);
    return decoder.Read(0, s.out.get(), s.logical) == s.logical ? State::Decoded : State::Failed;
}

void FrameReadAhead::Work(unsigned thread) {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_)
            return;
        std::size_t index = queue_.front();
        queue_.pop_front();
        Slot& s = slots_[index];
        s.state = State::Decoding;
        // The Decoding state reserves the slot for this thread, so the long decode can run
        // unlocked.
        lock.unlock();
        State result = Decode(s, *decoders_[thread].get());
        lock.lock();
        s.state = result;
        done_.notify_all();
    }
}

// Called with the lock held; on return no worker is using the slot or can pick it up. State and
// queue change under the same lock, so a Queued slot is found in queue_.
void FrameReadAhead::Settle(std::size_t index, std::unique_lock<std::mutex>& lock) {
    Slot& s = slots_[index];
    if (s.state == State::Queued) {
        queue_.erase(std::find(queue_.begin(), queue_.end(), index));
        s.state = State::Held;
    }
    done_.wait(lock, [&] { return s.state != State::Decoding; });
}

bool FrameReadAhead::Take(std::uint32_t frame, std::unique_ptr<std::uint8_t[]>& buffer,
                          FrameDecoder** decoded) {
    *decoded = nullptr;
    if (order_.empty() || slots_[order_.front()].number != frame) {
        Clear();
        return false;
    }
    std::size_t index = order_.front();
    order_.pop_front();
    Slot& s = slots_[index];
    State state;
    {
        std::unique_lock lock(mutex_);
        // A frame no worker has started is decoded here with decoder 0 instead of being waited
        // for.
        bool mine = s.state == State::Queued;
        if (mine) {
            queue_.erase(std::find(queue_.begin(), queue_.end(), index));
            s.state = State::Decoding;
        }
        if (mine) {
            lock.unlock();
            state = Decode(s, *decoders_[0].get());
            lock.lock();
            s.state = state;
        }
        done_.wait(lock, [&] { return s.state != State::Decoding; });
        state = s.state;
        s.state = State::Free;
    }
    // The caller's old buffer goes into the slot for reuse, so it must be null or hold at least
    // frameBuffer_ bytes. If decoding failed, the raw frame is still handed over, with decoded
    // left null.
    std::swap(s.frame, buffer);
    if (state == State::Decoded) {
        // Moving the output to current_ frees the slot while the reader still uses the bytes,
        // which last until the next Take that yields a decoded frame. served_ is lent without an
        // added reference.
        std::swap(s.out, current_);
        std::swap(s.outSize, currentSize_);
        served_->Begin(current_.get(), s.logical, s.logical, 0);
        *decoded = served_.get();
    }
    free_.push_back(index);
    return true;
}

void FrameReadAhead::Clear() {
    std::unique_lock lock(mutex_);
    for (std::size_t index : order_) {
        // Waiting releases the lock, so workers may start later slots meanwhile; those are settled
        // in their own turn.
        Settle(index, lock);
        slots_[index].state = State::Free;
        free_.push_back(index);
    }
    order_.clear();
}

} // namespace imagestore
