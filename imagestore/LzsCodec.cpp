#include "imagestore/CoderPool.h"
#include "imagestore/FrameCodec.h"
#include "imagestore/LzsCoder.h"
#include "imagestore/PieceCodec.h"

#include <algorithm>
#include <chrono>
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
        // Matching on the threads pays while cores are free and costs while the machine is
        // busy: after one piece each way, every kProbe-th long piece is coded the other way, and
        // the way that took less time per byte codes the pieces in between. The bytes are the same
        // either way.
        const bool measured = helpers_ && length >= kLongPiece;
        bool threaded = false;
        if (measured) {
            if (threadedRate_ == 0 || aloneRate_ == 0) {
                threaded = threadedRate_ == 0; // each way once first
            } else {
                threaded = threadedRate_ <= aloneRate_;
                if (++pieces_ % kProbe == 0)
                    threaded = !threaded;
            }
        }
        const auto start = std::chrono::steady_clock::now();
        std::uint32_t status = LzsCompress(src, dst, &in, &out, scratch_.get(), 0,
                                           threaded ? helpers_.get() : nullptr);
        if (measured) {
            const double perByte =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                length;
            double& rate = threaded ? threadedRate_ : aloneRate_;
            rate = rate == 0 ? perByte : (rate * 3 + perByte) / 4;
        }
        if (status & kLzsFailed)
            return 0;
        return out;
    }

private:
    static constexpr unsigned kMostThreads = 16;
    static constexpr std::uint32_t kLongPiece = 4 * 16384;
    static constexpr std::uint32_t kProbe = 64;
    std::unique_ptr<std::uint64_t[]> scratch_;
    std::unique_ptr<CoderPool> pool_;
    std::unique_ptr<LzsHelpers> helpers_;
    // Seconds per byte of long pieces coded with and without the threads, lately.
    double threadedRate_ = 0, aloneRate_ = 0;
    std::uint64_t pieces_ = 0;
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
