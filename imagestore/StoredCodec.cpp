/*
 * A frame codec without compression: the encoder copies bytes into the payload one after another,
 * and the decoder copies them back from the same offsets. Begin lends each a payload that it does
 * not own; before that, or with a null payload, Write and Read answer 0. A full payload shows as a
 * short count from Write.
 */
#include "imagestore/FrameCodec.h"
#include "imagestore/PieceCodec.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace imagestore {
namespace {

class StoredEncoder final : public FrameEncoder {
public:
    void Begin(std::uint8_t* payload, std::uint32_t capacity) override {
        payload_ = payload;
        capacity_ = payload ? capacity : 0;
        used_ = 0;
    }
    std::uint32_t Write(const void* data, std::uint32_t length) override {
        // After Finish, capacity_ is 0 while used_ keeps its count for BytesIn; the comparison
        // keeps the unsigned subtraction from wrapping then.
        std::uint32_t n = used_ < capacity_ ? std::min(length, capacity_ - used_) : 0;
        if (n == 0)
            return 0;
        CopyOrZero(payload_ + used_, static_cast<const std::uint8_t*>(data), n);
        used_ += n;
        return n;
    }
    std::uint32_t BytesIn() const override { return used_; }
    std::uint32_t Finish() override {
        if (payload_)
            std::memset(payload_ + used_, 0, capacity_ - used_);
        payload_ = nullptr;
        capacity_ = 0;
        // As a coded-part end, 0 says that the stored bytes start at the payload's first byte.
        return 0;
    }

private:
    std::uint8_t* payload_ = nullptr;
    std::uint32_t capacity_ = 0;
    std::uint32_t used_ = 0;
};

class StoredDecoder final : public FrameDecoder {
public:
    void Begin(const std::uint8_t* payload, std::uint32_t capacity, std::uint32_t logicalBytes,
               std::uint32_t) override {
        payload_ = payload;
        // A frame cannot hold more stored bytes than its payload; a larger count is damage.
        logical_ = payload ? std::min(logicalBytes, capacity) : 0;
    }
    std::uint32_t Read(std::uint32_t offset, void* buffer, std::uint32_t length) override {
        if (offset >= logical_)
            return 0;
        std::uint32_t n = std::min(length, logical_ - offset);
        // A null buffer skips the copy but still gets the count of bytes available.
        if (buffer)
            std::memcpy(buffer, payload_ + offset, n);
        return n;
    }

private:
    const std::uint8_t* payload_ = nullptr;
    std::uint32_t logical_ = 0;
};

} // namespace

FrameEncoder* MakeStoredEncoder() {
    return new (std::nothrow) StoredEncoder;
}

FrameDecoder* MakeStoredDecoder() {
    return new (std::nothrow) StoredDecoder;
}

} // namespace imagestore
