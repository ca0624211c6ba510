#include "imagestore/CoderPool.h"
#include "imagestore/FrameCodec.h"
#include "imagestore/LzCoder.h"
#include "imagestore/PieceCodec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace imagestore {
namespace {

// A whole piece plus the slack a block may use while it is built.
constexpr std::uint32_t kLzWorkSize = kLzMaxPiece + kLzSlack; // 65408
// Reads this large at the decoding point take a block straight into the caller's buffer.
constexpr std::uint32_t kLzDirectMinimum = 55328;

class LzEncoder final : public PieceEncoder {
public:
    LzEncoder() : PieceEncoder(kLzMaxPiece) {}
    bool Init() {
        block_.reset(new (std::nothrow) std::uint8_t[kLzWorkSize]);
        if (!block_ || !AllocateStaging(kLzWorkSize))
            return false;
        // Blocks are self-contained: whole pieces of large writes are coded on every core.
        unsigned threads = std::min(CoderThreads(), kMostAhead);
        if (threads < 2)
            return true;
        try {
            pool_ = std::make_unique<CoderPool>(threads);
        } catch (const std::bad_alloc&) {
            return true; // coded one by one
        }
        for (auto& out : ahead_) {
            out.reset(new (std::nothrow) std::uint8_t[kLzWorkSize]);
            if (!out) {
                pool_.reset();
                break;
            }
        }
        return true;
    }

protected:
    void StartFrame() override {}
    std::uint32_t MostAhead() const override { return pool_ ? kMostAhead : 0; }
    bool CodeAhead(const std::uint8_t* src, std::uint32_t count, std::uint32_t piece,
                   const std::uint8_t** outs, std::uint32_t* sizes) override {
        if (!pool_ || count > kMostAhead)
            return false;
        // With room for a whole piece left, a block is given the whole working area.
        pool_->Run(count, [&](unsigned, unsigned i) {
            sizes[i] = LzCompress(src + std::size_t{i} * piece, piece, ahead_[i].get(), kLzWorkSize,
                                  kLzParameter);
            outs[i] = ahead_[i].get();
        });
        return true;
    }
    std::uint32_t CodePiece(const std::uint8_t* src, std::uint32_t length, std::uint8_t* dst,
                            std::uint32_t room) override {
        // The block is built beside the frame, so that its working room never spills past
        // the payload; only a block that pays is copied in.
        std::uint32_t area = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::uint64_t(room) + kLzSlack, kLzWorkSize));
        std::uint32_t size = LzCompress(src, length, block_.get(), area, kLzParameter);
        if (size == 0 || size >= length || size > room)
            return 0;
        std::memcpy(dst, block_.get(), size);
        return size;
    }

private:
    std::unique_ptr<std::uint8_t[]> block_;
    std::unique_ptr<CoderPool> pool_;
    std::unique_ptr<std::uint8_t[]> ahead_[kMostAhead];
};

class LzDecoder final : public PieceDecoder {
public:
    LzDecoder() : PieceDecoder(kLzDirectMinimum) {}
    bool Init(std::uint32_t capacity) {
        std::uint32_t size = static_cast<std::uint32_t>(
            std::max<std::uint64_t>(std::uint64_t(capacity) + 128, 65440));
        return AllocateStaging(size, size);
    }

protected:
    bool Restart() override { return true; } // blocks are independent
    bool DecodePiece(const std::uint8_t* src, std::uint32_t srcLength, std::uint8_t* dst,
                     std::uint32_t dstCapacity, Piece* piece) override {
        LzDecoded r = LzDecompress(src, srcLength, dst, dstCapacity);
        if (r.decoded == 0)
            return false;
        piece->produced = r.decoded;
        piece->consumed = r.consumed;
        piece->outputFull = false;
        return true;
    }
};

} // namespace

FrameEncoder* MakeLzEncoder() {
    return MakeCodec<LzEncoder>();
}

FrameDecoder* MakeLzDecoder(std::uint32_t capacity) {
    return MakeCodec<LzDecoder>(capacity);
}

} // namespace imagestore
