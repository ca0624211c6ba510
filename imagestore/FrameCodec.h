#pragma once
// The coders of a frame's payload: one encoder fills the frame under construction, one decoder
// serves the logical bytes of the frame in the read buffer. Both are reference counted; a
// factory hands out the first reference, and CodecRef releases it.

#include <cstdint>
#include <utility>

namespace imagestore {

// Coded-part end of a frame whose whole payload is coder output.
inline constexpr std::uint32_t kAllCoded = 0xFFFFFFFFu;

// Image compression modes (bits 16..19 of the image flags).
enum CompressionMode : std::uint32_t {
    kModeStored = 0,
    kModeLzs = 2,
    kModeLz = 3,
    kModeDeflate1 = 4,
    kModeDeflate5 = 5,
};

// Created with one reference; the last Release deletes the object.
class CodecRefCount {
public:
    CodecRefCount(const CodecRefCount&) = delete;
    CodecRefCount& operator=(const CodecRefCount&) = delete;

    std::uint32_t AddRef() { return ++refs_; }
    std::uint32_t Release() {
        std::uint32_t left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    CodecRefCount() = default;
    virtual ~CodecRefCount() = default;

private:
    std::uint32_t refs_ = 1;
};

class FrameEncoder : public CodecRefCount {
public:
    // Starts a frame whose payload area is [payload, payload + capacity).
    virtual void Begin(std::uint8_t* payload, std::uint32_t capacity) = 0;
    // Takes up to length bytes (zeros for a null pointer); answers how many it took.
    virtual std::uint32_t Write(const void* data, std::uint32_t length) = 0;
    // Logical bytes taken since Begin.
    virtual std::uint32_t BytesIn() const = 0;
    // Completes the frame, zero-fills the rest of the payload and answers its coded-part end.
    virtual std::uint32_t Finish() = 0;
};

class FrameDecoder : public CodecRefCount {
public:
    // Starts on a frame's payload holding logicalBytes with the given coded-part end.
    virtual void Begin(const std::uint8_t* payload, std::uint32_t capacity,
                       std::uint32_t logicalBytes, std::uint32_t codedEnd) = 0;
    // Serves bytes from a logical offset of the frame (a null buffer decodes without copying).
    // Fewer bytes than asked, or 0, means the frame cannot be decoded further.
    virtual std::uint32_t Read(std::uint32_t offset, void* buffer, std::uint32_t length) = 0;
};

// Holds one reference and releases it.
template <class T> class CodecRef {
public:
    CodecRef() = default;
    explicit CodecRef(T* adopt) : p_(adopt) {}
    CodecRef(CodecRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    CodecRef& operator=(CodecRef&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    CodecRef(const CodecRef&) = delete;
    CodecRef& operator=(const CodecRef&) = delete;
    ~CodecRef() { reset(); }

    void reset(T* adopt = nullptr) {
        if (p_)
            p_->Release();
        p_ = adopt;
    }
    T* release() { return std::exchange(p_, nullptr); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// Factories: each answers null when the object or one of its buffers cannot be made. The
// capacity is the payload capacity of the container's frames.
FrameEncoder* MakeStoredEncoder();
FrameDecoder* MakeStoredDecoder();
FrameEncoder* MakeLzsEncoder(std::uint32_t capacity);
FrameDecoder* MakeLzsDecoder(std::uint32_t capacity);
FrameEncoder* MakeLzEncoder();
FrameDecoder* MakeLzDecoder(std::uint32_t capacity);
FrameEncoder* MakeDeflateEncoder(std::uint32_t capacity, int level);
FrameDecoder* MakeInflateDecoder(std::uint32_t capacity);

// The encoder and decoder of an image compression mode; null for an unknown mode.
FrameEncoder* MakeEncoderForMode(std::uint32_t mode, std::uint32_t capacity);
FrameDecoder* MakeDecoderForMode(std::uint32_t mode, std::uint32_t capacity);

} // namespace imagestore
