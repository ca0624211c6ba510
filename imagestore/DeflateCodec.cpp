#include "imagestore/FrameCodec.h"
#include "imagestore/PieceCodec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <zlib.h>

namespace imagestore {
namespace {

// Below this room a deflate call could not be sure to flush, so the frame goes on stored.
constexpr std::uint32_t kMinDeflateRoom = 1024;

// Large reads at the decoding point inflate straight into the caller's buffer.
constexpr std::uint32_t kInflateDirectMinimum = 15384;

// The most input that a sync-flushed deflate call is sure to fit into room bytes.
std::uint32_t SafeInput(std::uint32_t room) {
    return room / 16 * 15 + room % 16 * 15 / 16;
}

// Input is gathered until it fills what the room left can surely hold, then coded in one call
// with one flush: few large deflate blocks per frame instead of one per write.
class DeflateEncoder final : public FrameEncoder {
public:
    bool Init(std::uint32_t capacity, int level) {
        stagingSize_ = SafeInput(capacity ? capacity : kPlainPayload);
        staging_.reset(new (std::nothrow) std::uint8_t[stagingSize_]);
        ready_ =
            staging_ && deflateInit2(&z_, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        return ready_;
    }
    ~DeflateEncoder() override {
        if (ready_)
            deflateEnd(&z_);
    }

    void Begin(std::uint8_t* payload, std::uint32_t capacity) override {
        payload_ = payload;
        capacity_ = payload ? capacity : 0;
        used_ = 0;
        bytesIn_ = 0;
        staged_ = 0;
        stored_ = false;
        codedEnd_ = 0;
        // Every frame is a zlib stream of its own, header included.
        if (deflateReset(&z_) != Z_OK)
            SwitchToStored(0);
    }

    std::uint32_t Write(const void* data, std::uint32_t length) override {
        if (payload_ == nullptr)
            return 0;
        const auto* src = static_cast<const std::uint8_t*>(data);
        std::uint32_t taken = 0;
        while (taken < length) {
            std::uint32_t room = capacity_ - used_;
            if (!stored_ && room < kMinDeflateRoom)
                SwitchToStored(used_);
            if (stored_) {
                std::uint32_t n = std::min(length - taken, room);
                CopyOrZero(payload_ + used_, src ? src + taken : nullptr, n);
                used_ += n;
                taken += n;
                break;
            }
            std::uint32_t limit = std::min(SafeInput(room), stagingSize_);
            std::uint32_t n = std::min(limit - staged_, length - taken);
            if (staged_ == 0 && src && n == limit) {
                Code(src + taken, n); // a whole block from the caller's buffer
            } else {
                CopyOrZero(staging_.get() + staged_, src ? src + taken : nullptr, n);
                staged_ += n;
                if (staged_ == limit)
                    CodeStaged();
            }
            taken += n;
        }
        bytesIn_ += taken;
        return taken;
    }

    std::uint32_t BytesIn() const override { return bytesIn_; }

    std::uint32_t Finish() override {
        if (payload_ == nullptr)
            return 0;
        if (staged_ > 0)
            CodeStaged();
        std::memset(payload_ + used_, 0, capacity_ - used_);
        payload_ = nullptr;
        return stored_ ? codedEnd_ : used_;
    }

private:
    static constexpr std::uint32_t kPlainPayload = 0x20000;

    void CodeStaged() {
        std::uint32_t n = staged_;
        staged_ = 0;
        Code(staging_.get(), n);
    }

    // Codes n bytes that the room left surely holds; should the flush still not complete, the
    // stream ends at the last complete flush and the bytes are stored after it.
    void Code(const std::uint8_t* src, std::uint32_t n) {
        std::uint32_t room = capacity_ - used_;
        z_.next_in = const_cast<Bytef*>(src);
        z_.avail_in = n;
        z_.next_out = payload_ + used_;
        z_.avail_out = room;
        int rc = deflate(&z_, Z_SYNC_FLUSH);
        if ((rc != Z_OK && rc != Z_BUF_ERROR) || z_.avail_out == 0 || z_.avail_in != 0) {
            SwitchToStored(used_);
            std::uint32_t k = std::min(n, room);
            std::memcpy(payload_ + used_, src, k);
            used_ += k;
            return;
        }
        used_ = capacity_ - z_.avail_out;
    }

    void SwitchToStored(std::uint32_t at) {
        stored_ = true;
        codedEnd_ = at;
        used_ = at;
    }

    z_stream z_{};
    bool ready_ = false;
    std::unique_ptr<std::uint8_t[]> staging_;
    std::uint32_t stagingSize_ = 0;
    std::uint32_t staged_ = 0;
    std::uint8_t* payload_ = nullptr;
    std::uint32_t capacity_ = 0;
    std::uint32_t used_ = 0;
    std::uint32_t bytesIn_ = 0;
    bool stored_ = false;
    std::uint32_t codedEnd_ = 0;
};

class InflateDecoder final : public PieceDecoder {
public:
    InflateDecoder() : PieceDecoder(kInflateDirectMinimum) {}
    bool Init(std::uint32_t capacity) {
        std::uint32_t size = capacity ? capacity : 65536;
        if (!AllocateStaging(size, size))
            return false;
        ready_ = inflateInit2(&z_, 15) == Z_OK;
        return ready_;
    }
    ~InflateDecoder() override {
        if (ready_)
            inflateEnd(&z_);
    }

protected:
    bool Restart() override { return inflateReset(&z_) == Z_OK; }

    bool DecodePiece(const std::uint8_t* src, std::uint32_t srcLength, std::uint8_t* dst,
                     std::uint32_t dstCapacity, Piece* piece) override {
        z_.next_in = const_cast<Bytef*>(src);
        z_.avail_in = srcLength;
        z_.next_out = dst;
        z_.avail_out = dstCapacity;
        int rc = inflate(&z_, Z_SYNC_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            return false;
        piece->produced = dstCapacity - z_.avail_out;
        piece->consumed = srcLength - z_.avail_in;
        piece->outputFull = rc == Z_OK && z_.avail_out == 0;
        return true;
    }

private:
    z_stream z_{};
    bool ready_ = false;
};

} // namespace

FrameEncoder* MakeDeflateEncoder(std::uint32_t capacity, int level) {
    return MakeCodec<DeflateEncoder>(capacity, level);
}

FrameDecoder* MakeInflateDecoder(std::uint32_t capacity) {
    return MakeCodec<InflateDecoder>(capacity);
}

} // namespace imagestore
