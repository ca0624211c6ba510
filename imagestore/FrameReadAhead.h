#pragma once
// The frames after the one a sequential read is at, decoded ahead on every core. The reader
// reads each frame from the medium itself (every medium prompt stays on its thread) and hands
// it over; workers decode it into a buffer of its own; the reader takes the frames back in
// order. A fixed number of frames is held at once, and a frame whose logical bytes exceed a
// fixed size, or whose decoding fails, is handed back undecoded, so that the reader decodes it
// itself exactly as without read-ahead.

#include "imagestore/FrameCodec.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace imagestore {

class FrameReadAhead {
public:
    // The most logical bytes of a frame decoded ahead.
    static constexpr std::uint32_t kMostDecoded = 2u << 20;

    // threads counts the reader; null when the threads or the decoders cannot be had.
    static std::unique_ptr<FrameReadAhead> Make(std::uint32_t mode, std::uint32_t capacity,
                                                std::size_t frameBuffer, unsigned threads);
    ~FrameReadAhead();
    FrameReadAhead(const FrameReadAhead&) = delete;
    FrameReadAhead& operator=(const FrameReadAhead&) = delete;

    // Frames held, and the number of the last one (when any is held).
    std::size_t Held() const { return order_.size(); }
    std::uint32_t LastHeld() const;
    // The buffer to read the next frame into; null while every slot holds a frame.
    std::uint8_t* NextBuffer();
    // Holds the frame just read, checked and unscrambled, into NextBuffer()'s buffer.
    void Hold(std::uint32_t frame, bool coded, std::uint32_t logicalBytes, std::uint32_t codedEnd);
    // When the oldest frame held is frame: waits for its decoding, swaps its buffer with the
    // reader's frame buffer and answers true; decoded then serves the frame's bytes until the
    // next Take, or is null when the reader is to decode the frame. Otherwise drops every frame
    // held and answers false.
    bool Take(std::uint32_t frame, std::unique_ptr<std::uint8_t[]>& buffer, FrameDecoder** decoded);
    // Drops every frame held (the reader's medium changed or it read elsewhere).
    void Clear();

private:
    enum class State { Free, Held, Queued, Decoding, Decoded, Failed };
    struct Slot {
        std::unique_ptr<std::uint8_t[]> frame;
        std::unique_ptr<std::uint8_t[]> out;
        std::uint32_t outSize = 0;
        std::uint32_t number = 0;
        std::uint32_t logical = 0;
        std::uint32_t codedEnd = 0;
        State state = State::Free;
    };
    FrameReadAhead(std::uint32_t capacity, std::size_t frameBuffer, unsigned slots);
    void Work(unsigned thread);
    // Decodes a slot's frame; answers Decoded or Failed.
    State Decode(Slot& slot, FrameDecoder& decoder);
    // Waits for a slot no worker may still touch (the lock held).
    void Settle(std::size_t index, std::unique_lock<std::mutex>& lock);

    const std::uint32_t capacity_;
    const std::size_t frameBuffer_;
    std::vector<Slot> slots_;
    std::deque<std::size_t> order_;                // held slots, oldest frame first (reader only)
    std::vector<std::size_t> free_;                // reader only
    std::vector<CodecRef<FrameDecoder>> decoders_; // [0] is the reader's
    CodecRef<FrameDecoder> served_;
    std::unique_ptr<std::uint8_t[]> current_; // the bytes of the frame last taken decoded
    std::uint32_t currentSize_ = 0;

    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::deque<std::size_t> queue_; // slots waiting for a worker
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

} // namespace imagestore
