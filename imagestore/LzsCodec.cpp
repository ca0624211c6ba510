#include "imagestore/CoderPool.h"
#include "imagestore/FrameCodec.h"
#include "imagestore/LzsCoder.h"
#include "imagestore/PieceCodec.h"

#include <algorithm>
#include <memory>
#include <new>

namespace imagestore {
namespace {

// Scratch areas hold the coder's history; 64-bit units keep them aligned.
std::unique_ptr<std::uint64_t[]> AllocateScratch(std::uint32_t bytes) {
    return std::unique_ptr<std::uint64_t[]>(new (std::nothrow) std::uint64_t[(bytes + 7) / 8]);
}

class LzsEncoder final : public PieceEncoder {
public:
    LzsEncoder() : PieceEncoder(0) {}
    bool Init(std::uint32_t capacity) {
        scratch_ = AllocateScratch(LzsCompressScratchSize());
        if (!scratch_ || !AllocateStaging(static_cast<std::uint32_t>(
                             std::min<std::uint64_t>(std::uint64_t(capacity) + 64, 0xFFFFFFFF))))
            return false;
        // The chunks of a piece are matched on every core; the history still runs on.
        if (CoderThreads() < 2)
            return true;
        try {
            pool_ = std::make_unique<CoderPool>(std::min(CoderThreads(), kMostThreads));
            helpers_ = std::make_unique<LzsHelpers>(*pool_);
        } catch (const std::bad_alloc&) {
            helpers_.reset(); // coded on this thread alone
        }
        return true;
    }

protected:
    // One history per frame, running on over its pieces.
    void StartFrame() override { LzsInitCompress(scratch_.get()); }
    std::uint32_t CodePiece(const std::uint8_t* src, std::uint32_t length, std::uint8_t* dst,
                            std::uint32_t room) override {
        std::uint32_t in = length, out = room;
        std::uint32_t status = LzsCompress(src, dst, &in, &out, scratch_.get(), 0, helpers_.get());
        if (status & kLzsFailed)
            return 0;
        return out;
    }

private:
    static constexpr unsigned kMostThreads = 16;
    std::unique_ptr<std::uint64_t[]> scratch_;
    std::unique_ptr<CoderPool> pool_;
    std::unique_ptr<LzsHelpers> helpers_;
};

class LzsDecoder final : public PieceDecoder {
public:
    LzsDecoder() : PieceDecoder(0) {}
    bool Init(std::uint32_t capacity) {
        scratch_ = AllocateScratch(LzsDecompressScratchSize());
        std::uint32_t size = static_cast<std::uint32_t>(
            std::max<std::uint64_t>(std::uint64_t(capacity) + 128, 65440));
        return scratch_ && AllocateStaging(size, size - 64);
    }

protected:
    bool Restart() override {
        LzsInitDecompress(scratch_.get());
        return true;
    }
    bool DecodePiece(const std::uint8_t* src, std::uint32_t srcLength, std::uint8_t* dst,
                     std::uint32_t dstCapacity, Piece* piece) override {
        std::uint32_t in = srcLength, out = dstCapacity;
        std::uint32_t status = LzsDecompress(src, dst, &in, &out, scratch_.get(), 0);
        if (status & kLzsFailed)
            return false;
        piece->produced = out;
        piece->consumed = in;
        piece->outputFull = (status & kLzsDestinationFull) != 0;
        return true;
    }

private:
    std::unique_ptr<std::uint64_t[]> scratch_;
};

} // namespace

FrameEncoder* MakeLzsEncoder(std::uint32_t capacity) {
    return MakeCodec<LzsEncoder>(capacity);
}

FrameDecoder* MakeLzsDecoder(std::uint32_t capacity) {
    return MakeCodec<LzsDecoder>(capacity);
}

} // namespace imagestore
