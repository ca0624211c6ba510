#include "imagestore/CoderPool.h"
#include "imagestore/FrameCodec.h"
#include "imagestore/PieceCodec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>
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

// A block is coded in pieces of this size, each a raw deflate stream primed with the 32 KiB of
// the frame's input before it and ended by a sync flush; their outputs laid end to end are one
// zlib stream. Pieces do not depend on each other, so they are coded on every core, and the
// bytes are the same whatever the number of threads.
constexpr std::uint32_t kPiece = 32768;
constexpr std::uint32_t kWindow = 32768;

// Room for a piece's output: stored blocks, flush markers and block headers included.
constexpr std::uint32_t PieceBound(std::uint32_t n) {
    return n + n / 8 + 256;
}

// The zlib header deflate writes for a level (32 KiB window, no dictionary).
void PutZlibHeader(std::uint8_t* p, int level) {
    unsigned flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = (Z_DEFLATED + (7 << 4)) << 8 | flevel << 6;
    header += 31 - header % 31;
    p[0] = static_cast<std::uint8_t>(header >> 8);
    p[1] = static_cast<std::uint8_t>(header);
}

// Input is gathered until it fills what the room left can surely hold, then coded in one go:
// few large deflate blocks per frame instead of one per write.
class DeflateEncoder final : public FrameEncoder {
public:
    bool Init(std::uint32_t capacity, int level) {
        level_ = level;
        stagingSize_ = SafeInput(capacity ? capacity : kPlainPayload);
        staging_.reset(new (std::nothrow) std::uint8_t[stagingSize_]);
        history_.reset(new (std::nothrow) std::uint8_t[kWindow]);
        std::uint32_t pieces = (stagingSize_ + kPiece - 1) / kPiece;
        try {
            pool_ = std::make_unique<CoderPool>(std::min(CoderThreads(), pieces));
            streams_.resize(pool_->Slots());
            outputs_.resize(pieces);
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (!staging_ || !history_)
            return false;
        for (auto& out : outputs_) {
            out.data.reset(new (std::nothrow) std::uint8_t[PieceBound(kPiece)]);
            if (!out.data)
                return false;
        }
        for (auto& z : streams_) {
            z = std::make_unique<Stream>();
            if (deflateInit2(&z->z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
                z.reset();
                return false;
            }
        }
        return true;
    }

    void Begin(std::uint8_t* payload, std::uint32_t capacity) override {
        payload_ = payload;
        capacity_ = payload ? capacity : 0;
        used_ = 0;
        bytesIn_ = 0;
        staged_ = 0;
        historyLength_ = 0;
        stored_ = false;
        codedEnd_ = 0;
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
            std::uint32_t limit = std::min(SafeInput(used_ ? room : room - 2), stagingSize_);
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

    struct Stream {
        z_stream z{};
        ~Stream() { deflateEnd(&z); }
    };
    struct Output {
        std::unique_ptr<std::uint8_t[]> data;
        std::uint32_t size = 0;
        bool ok = false;
    };

    void CodeStaged() {
        std::uint32_t n = staged_;
        staged_ = 0;
        Code(staging_.get(), n);
    }

    // Codes one piece of the block at src (the frame's history before the block serves the
    // first piece as its dictionary).
    void CodePiece(unsigned slot, unsigned index, const std::uint8_t* src, std::uint32_t n) {
        z_stream& z = streams_[slot]->z;
        Output& out = outputs_[index];
        out.ok = false;
        std::uint32_t at = index * kPiece;
        std::uint32_t length = std::min(kPiece, n - at);
        const std::uint8_t* dict = at ? src + at - std::min(at, kWindow) : history_.get();
        std::uint32_t dictLength = at ? std::min(at, kWindow) : historyLength_;
        if (deflateReset(&z) != Z_OK ||
            (dictLength && deflateSetDictionary(&z, dict, dictLength) != Z_OK))
            return;
        z.next_in = const_cast<Bytef*>(src + at);
        z.avail_in = length;
        z.next_out = out.data.get();
        z.avail_out = PieceBound(kPiece);
        int rc = deflate(&z, Z_SYNC_FLUSH);
        out.ok = (rc == Z_OK || rc == Z_BUF_ERROR) && z.avail_in == 0 && z.avail_out != 0;
        out.size = PieceBound(kPiece) - z.avail_out;
    }

    // Codes n bytes that the room left surely holds; should they still not fit, the coded part
    // ends where it stands and the bytes are stored after it.
    void Code(const std::uint8_t* src, std::uint32_t n) {
        unsigned pieces = (n + kPiece - 1) / kPiece;
        pool_->Run(pieces, [&](unsigned slot, unsigned index) { CodePiece(slot, index, src, n); });
        std::uint32_t header = used_ == 0 ? 2 : 0;
        std::uint64_t total = header;
        bool ok = true;
        for (unsigned i = 0; i < pieces; ++i) {
            ok = ok && outputs_[i].ok;
            total += outputs_[i].size;
        }
        std::uint32_t room = capacity_ - used_;
        if (!ok || total > room - 1) {
            SwitchToStored(used_);
            std::uint32_t k = std::min(n, room);
            std::memcpy(payload_ + used_, src, k);
            used_ += k;
            return;
        }
        if (header) {
            PutZlibHeader(payload_, level_);
            used_ = header;
        }
        for (unsigned i = 0; i < pieces; ++i) {
            std::memcpy(payload_ + used_, outputs_[i].data.get(), outputs_[i].size);
            used_ += outputs_[i].size;
        }
        // The last 32 KiB of the frame's input prime the next block.
        if (n >= kWindow) {
            std::memcpy(history_.get(), src + n - kWindow, kWindow);
            historyLength_ = kWindow;
        } else {
            std::uint32_t keep = std::min(historyLength_, kWindow - n);
            std::memmove(history_.get(), history_.get() + historyLength_ - keep, keep);
            std::memcpy(history_.get() + keep, src, n);
            historyLength_ = keep + n;
        }
    }

    void SwitchToStored(std::uint32_t at) {
        stored_ = true;
        codedEnd_ = at;
        used_ = at;
    }

    int level_ = 1;
    std::unique_ptr<CoderPool> pool_;
    std::vector<std::unique_ptr<Stream>> streams_;
    std::vector<Output> outputs_;
    std::unique_ptr<std::uint8_t[]> staging_;
    std::uint32_t stagingSize_ = 0;
    std::uint32_t staged_ = 0;
    std::unique_ptr<std::uint8_t[]> history_;
    std::uint32_t historyLength_ = 0;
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
