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

// The match search deflate runs for a mode's level. Level 1 searches as zlib's level 2 does: about
// the same time and 0.8 % less output, which pays for what frames cost beside gzip's one stream
// (headers, the stored first frame, flushes). The zlib header still names the mode's level.
int SearchLevel(int level) {
    return level == 1 ? 2 : level;
}

// Large reads at the decoding point inflate straight into the caller's buffer.
constexpr std::uint32_t kInflateDirectMinimum = 15384;

// The most input that a sync-flushed deflate call is sure to fit into room bytes.
std::uint32_t SafeInput(std::uint32_t room) {
    return room / 16 * 15 + room % 16 * 15 / 16;
}

// A frame is coded in two phases, the same bytes however its input arrives and whatever the
// number of threads:
// - while the room left surely holds a whole piece, the input is cut into pieces (of 32 KiB,
//   and of 8 KiB once the room no longer surely holds 32 KiB), each a raw deflate stream primed
//   with the 8 KiB of the frame's input before it (nearly all that a longer dictionary finds,
//   at a quarter of its priming cost) and ended by a sync flush; pieces do not depend on each
//   other, so they are coded on every core, and their outputs laid end to end are one zlib
//   stream;
// - after that, the rest of the frame is coded in rounds of as much input as the room left
//   surely holds, by one stream that carries on from round to round.
// When a caller's write holds more than the room surely takes, pieces are coded ahead on the
// chance that they still belong to the frame; what the rule above leaves out is coded again
// later, and nothing of it is taken.
constexpr std::uint32_t kPiece = 32768;
constexpr std::uint32_t kSmallPiece = 8192;
constexpr std::uint32_t kDictionary = 8192;
// The most pieces coded at once.
constexpr std::uint32_t kMostPieces = 32;

// Room for a piece's output: stored blocks, flush markers and block headers included.
constexpr std::uint32_t PieceBound(std::uint32_t n) {
    return n + n / 8 + 256;
}

bool AllZero(const std::uint8_t* p, std::uint32_t n) {
    std::uint64_t any = 0;
    std::uint32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        std::uint64_t w[4];
        std::memcpy(w, p + i, 32);
        any |= w[0] | w[1] | w[2] | w[3];
        if (any != 0)
            return false;
    }
    for (; i < n; ++i)
        any |= p[i];
    return any == 0;
}

// The zlib header deflate writes for a level (32 KiB window, no dictionary).
void PutZlibHeader(std::uint8_t* p, int level) {
    unsigned flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = (Z_DEFLATED + (7 << 4)) << 8 | flevel << 6;
    header += 31 - header % 31;
    p[0] = static_cast<std::uint8_t>(header >> 8);
    p[1] = static_cast<std::uint8_t>(header);
}

class DeflateEncoder final : public FrameEncoder {
public:
    bool Init(std::uint32_t capacity, int level) {
        level_ = level;
        stagingSize_ = std::max(SafeInput(capacity ? capacity : kPlainPayload), kPiece);
        staging_.reset(new (std::nothrow) std::uint8_t[stagingSize_]);
        history_.reset(new (std::nothrow) std::uint8_t[kDictionary]);
        tailOut_.reset(new (std::nothrow) std::uint8_t[PieceBound(stagingSize_)]);
        try {
            pool_ = std::make_unique<CoderPool>(std::min(CoderThreads(), kMostPieces));
            streams_.resize(pool_->Slots());
            outputs_.resize(kMostPieces);
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (!staging_ || !history_ || !tailOut_)
            return false;
        for (auto& out : outputs_) {
            out.data.reset(new (std::nothrow) std::uint8_t[PieceBound(kPiece)]);
            if (!out.data)
                return false;
        }
        streams_.push_back(nullptr); // the rounds' stream
        for (auto& z : streams_) {
            z = std::make_unique<Stream>();
            if (deflateInit2(&z->z, SearchLevel(level), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
                Z_OK) {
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
        roundsStarted_ = false;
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
            std::uint32_t left = length - taken;
            const std::uint8_t* from = src ? src + taken : nullptr;
            if (InPieces()) {
                std::uint32_t p = PieceSize();
                if (staged_ == 0 && from && left >= p) {
                    taken += CodePiecesAhead(from, left);
                    continue;
                }
                // Stage whole pieces the room surely holds; a large write only completes the
                // piece begun, so that the rest is coded ahead.
                std::uint32_t target = SafeInput(Room()) / p * p;
                if (from && left >= 2 * p)
                    target = std::min(target, (staged_ / p + 1) * p);
                target = std::min(target, stagingSize_ / p * p);
                std::uint32_t n = std::min(target - staged_, left);
                CopyOrZero(staging_.get() + staged_, from, n);
                staged_ += n;
                taken += n;
                if (staged_ == target)
                    CodeStaged(false);
                continue;
            }
            std::uint32_t round = std::min(SafeInput(Room()), stagingSize_);
            if (staged_ == 0 && from && left >= round) {
                CodeRound(from, round, 0);
                taken += round;
                continue;
            }
            std::uint32_t n = std::min(round - staged_, left);
            CopyOrZero(staging_.get() + staged_, from, n);
            staged_ += n;
            taken += n;
            if (staged_ == round)
                CodeStaged(false);
        }
        bytesIn_ += taken;
        return taken;
    }

    std::uint32_t BytesIn() const override { return bytesIn_; }

    std::uint32_t Finish() override {
        if (payload_ == nullptr)
            return 0;
        if (staged_ > 0)
            CodeStaged(true);
        std::memset(payload_ + used_, 0, capacity_ - used_);
        payload_ = nullptr;
        return stored_ ? codedEnd_ : used_;
    }

private:
    static constexpr std::uint32_t kPlainPayload = 0x20000;

    struct ZeroPiece {
        std::uint32_t dictLength;
        std::uint32_t length;
        std::vector<std::uint8_t> coded;
    };
    static constexpr std::size_t kMostZeroPieces = 8;
    struct Stream {
        z_stream z{};
        std::uint8_t
            dict[kDictionary]; // a piece's dictionary when it spans the history and the input
        // Zero pieces coded on this stream, by dictionary and piece size.
        std::vector<ZeroPiece> zeroPieces;
        ~Stream() { deflateEnd(&z); }
    };
    struct Output {
        std::unique_ptr<std::uint8_t[]> data;
        std::uint32_t size = 0;
        bool ok = false;
    };

    // Room for coder output (the zlib header still to come counted out).
    std::uint32_t Room() const {
        std::uint32_t room = capacity_ - used_;
        return used_ ? room : room - 2;
    }
    // The size of the next piece; 0 once the input is coded in rounds.
    std::uint32_t PieceSize() const {
        if (roundsStarted_)
            return 0;
        std::uint32_t sure = SafeInput(Room());
        return sure >= kPiece ? kPiece : sure >= kSmallPiece ? kSmallPiece : 0;
    }
    bool InPieces() const { return PieceSize() != 0; }

    // Codes what is staged: whole pieces and rounds; at the frame's end a short piece or round.
    void CodeStaged(bool last) {
        std::uint32_t at = 0;
        while (at < staged_ && !stored_) {
            if (capacity_ - used_ < kMinDeflateRoom)
                break;
            std::uint32_t left = staged_ - at;
            if (InPieces()) {
                std::uint32_t p = PieceSize();
                if (left < p && !last)
                    break;
                std::uint32_t n = std::min(last ? left : left / p * p, kMostPieces * p);
                at += CodePieces(staging_.get() + at, n, staged_ - at - n);
                continue;
            }
            std::uint32_t round = std::min(SafeInput(Room()), stagingSize_);
            if (left < round && !last)
                break;
            std::uint32_t n = std::min(left, round);
            CodeRound(staging_.get() + at, n, left - n);
            at += n;
        }
        if (at < staged_ && (stored_ || capacity_ - used_ < kMinDeflateRoom)) {
            // Taken bytes always fit: the room surely held them when they were staged.
            SwitchToStored(used_);
            std::uint32_t n = std::min(staged_ - at, capacity_ - used_);
            std::memcpy(payload_ + used_, staging_.get() + at, n);
            used_ += n;
            at = staged_;
        }
        std::memmove(staging_.get(), staging_.get() + at, staged_ - at);
        staged_ -= at;
    }

    std::uint32_t CodePiecesAhead(const std::uint8_t* src, std::uint32_t length) {
        // As many pieces as the output of the last ones says will still find the room surely
        // holding a piece before them, and at least those it surely takes.
        std::uint32_t p = PieceSize();
        std::uint32_t sure = SafeInput(Room()) / p;
        std::uint32_t per = std::max<std::uint32_t>(averageOut_ / (kPiece / p), 64);
        std::uint32_t holdsPiece = p / 15 * 16 + 16;
        std::uint32_t guess = Room() > holdsPiece ? 1 + (Room() - holdsPiece) / per : 1;
        std::uint32_t count = std::min({std::max(sure, guess), length / p, kMostPieces});
        return CodePieces(src, count * p, kNotTaken);
    }

    // Codes the pieces of src (the last may be short) and keeps those that still fall in the
    // piece phase; answers the input they hold. after: the bytes taken beyond src + n, which
    // must still fit as they are whatever the coder gives; kNotTaken: src is the caller's, and
    // what is not kept is not taken.
    static constexpr std::uint32_t kNotTaken = 0xFFFFFFFFu;
    std::uint32_t CodePieces(const std::uint8_t* src, std::uint32_t n, std::uint32_t after) {
        const std::uint32_t p = PieceSize();
        unsigned pieces = (n + p - 1) / p;
        pool_->Run(pieces,
                   [&](unsigned slot, unsigned index) { CodePiece(slot, index, p, src, n); });
        std::uint32_t kept = 0;
        std::uint64_t outBytes = 0;
        for (unsigned i = 0; i < pieces && PieceSize() == p; ++i) {
            std::uint32_t length = std::min(p, n - i * p);
            const Output& out = outputs_[i];
            std::uint32_t header = used_ == 0 ? 2 : 0;
            std::uint64_t rest = after == kNotTaken ? 0 : std::uint64_t{n} - kept - length + after;
            if (!out.ok || header + out.size + rest > capacity_ - used_ - 1) {
                // Not expected while the room surely holds a piece: the piece is stored.
                SwitchToStored(used_);
                std::memcpy(payload_ + used_, src + i * p, length);
                used_ += length;
                kept += length;
                break;
            }
            if (header) {
                PutZlibHeader(payload_, level_);
                used_ = header;
            }
            std::memcpy(payload_ + used_, out.data.get(), out.size);
            used_ += out.size;
            kept += length;
            outBytes += out.size;
        }
        if (kept && !stored_)
            averageOut_ = static_cast<std::uint32_t>(outBytes * kPiece / kept);
        KeepHistory(src, kept);
        return kept;
    }

    // Codes piece index (of size p) of the pieces at src; its dictionary is the frame's input
    // before it, from the history before src as far as src does not reach back.
    void CodePiece(unsigned slot, unsigned index, std::uint32_t p, const std::uint8_t* src,
                   std::uint32_t n) {
        Stream& stream = *streams_[slot];
        z_stream& z = stream.z;
        Output& out = outputs_[index];
        out.ok = false;
        std::uint32_t at = index * p;
        std::uint32_t length = std::min(p, n - at);
        const std::uint8_t* dict = src + at - std::min(at, kDictionary);
        std::uint32_t dictLength = std::min(at, kDictionary);
        if (at == 0) {
            dict = history_.get();
            dictLength = historyLength_;
        } else if (at < kDictionary && historyLength_ > 0) {
            std::uint32_t old = std::min(historyLength_, kDictionary - at);
            std::memcpy(stream.dict, history_.get() + historyLength_ - old, old);
            std::memcpy(stream.dict + old, src, at);
            dict = stream.dict;
            dictLength = old + at;
        }
        // Free space is mostly zeros: a zero piece after a zero dictionary codes as the last
        // one of its sizes did, without priming the stream again.
        const bool zeros = AllZero(src + at, length) && AllZero(dict, dictLength);
        if (zeros) {
            for (const ZeroPiece& known : stream.zeroPieces)
                if (known.dictLength == dictLength && known.length == length) {
                    std::memcpy(out.data.get(), known.coded.data(), known.coded.size());
                    out.size = static_cast<std::uint32_t>(known.coded.size());
                    out.ok = true;
                    return;
                }
        }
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
        if (zeros && out.ok && stream.zeroPieces.size() < kMostZeroPieces) {
            try {
                stream.zeroPieces.push_back(
                    {dictLength, length, {out.data.get(), out.data.get() + out.size}});
            } catch (const std::bad_alloc&) {
                // coded again next time
            }
        }
    }

    // Codes one round of n bytes the room surely holds with the rounds' stream; should they
    // still not fit (with the after bytes taken beyond them as they are), the coded part ends
    // where it stands and the bytes are stored after it.
    void CodeRound(const std::uint8_t* src, std::uint32_t n, std::uint32_t after) {
        z_stream& z = streams_.back()->z;
        bool ok = true;
        if (!roundsStarted_) {
            roundsStarted_ = true;
            ok = deflateReset(&z) == Z_OK &&
                 (historyLength_ == 0 ||
                  deflateSetDictionary(&z, history_.get(), historyLength_) == Z_OK);
        }
        std::uint32_t bound = PieceBound(stagingSize_);
        std::uint32_t size = 0;
        if (ok) {
            z.next_in = const_cast<Bytef*>(src);
            z.avail_in = n;
            z.next_out = tailOut_.get();
            z.avail_out = bound;
            int rc = deflate(&z, Z_SYNC_FLUSH);
            ok = (rc == Z_OK || rc == Z_BUF_ERROR) && z.avail_in == 0 && z.avail_out != 0;
            size = bound - z.avail_out;
        }
        std::uint32_t header = used_ == 0 ? 2 : 0;
        if (!ok || std::uint64_t{header} + size + after > capacity_ - used_ - 1) {
            SwitchToStored(used_);
            std::uint32_t k = std::min(n, capacity_ - used_);
            std::memcpy(payload_ + used_, src, k);
            used_ += k;
            return;
        }
        if (header) {
            PutZlibHeader(payload_, level_);
            used_ = header;
        }
        std::memcpy(payload_ + used_, tailOut_.get(), size);
        used_ += size;
    }

    // The last bytes of the frame's input prime the next piece.
    void KeepHistory(const std::uint8_t* src, std::uint32_t n) {
        if (n >= kDictionary) {
            std::memcpy(history_.get(), src + n - kDictionary, kDictionary);
            historyLength_ = kDictionary;
        } else if (n > 0) {
            std::uint32_t keep = std::min(historyLength_, kDictionary - n);
            std::memmove(history_.get(), history_.get() + historyLength_ - keep, keep);
            std::memcpy(history_.get() + keep, src, n);
            historyLength_ = keep + n;
        }
    }

    void SwitchToStored(std::uint32_t at) {
        if (stored_)
            return;
        stored_ = true;
        codedEnd_ = at;
        used_ = at;
    }

    int level_ = 1;
    std::unique_ptr<CoderPool> pool_;
    // One per pool slot, and last the rounds' stream.
    std::vector<std::unique_ptr<Stream>> streams_;
    std::vector<Output> outputs_;
    std::unique_ptr<std::uint8_t[]> tailOut_;
    std::unique_ptr<std::uint8_t[]> staging_;
    std::uint32_t stagingSize_ = 0;
    std::uint32_t staged_ = 0;
    std::unique_ptr<std::uint8_t[]> history_;
    std::uint32_t historyLength_ = 0;
    // Output per 32 KiB of input lately: how many pieces to code ahead.
    std::uint32_t averageOut_ = kPiece;
    std::uint8_t* payload_ = nullptr;
    std::uint32_t capacity_ = 0;
    std::uint32_t used_ = 0;
    std::uint32_t bytesIn_ = 0;
    bool stored_ = false;
    bool roundsStarted_ = false;
    std::uint32_t codedEnd_ = 0;
};

// Frames end on a sync flush, never with zlib's checksum, and the frame's own CRC covers the
// payload: the stream is inflated raw after its header, without summing what comes out.
class InflateDecoder final : public PieceDecoder {
public:
    InflateDecoder() : PieceDecoder(kInflateDirectMinimum) {}
    bool Init(std::uint32_t capacity) {
        std::uint32_t size = capacity ? capacity : 65536;
        if (!AllocateStaging(size, size))
            return false;
        ready_ = inflateInit2(&z_, -15) == Z_OK;
        return ready_;
    }
    ~InflateDecoder() override {
        if (ready_)
            inflateEnd(&z_);
    }

protected:
    bool Restart() override {
        header_ = true;
        return inflateReset(&z_) == Z_OK;
    }

    bool DecodePiece(const std::uint8_t* src, std::uint32_t srcLength, std::uint8_t* dst,
                     std::uint32_t dstCapacity, Piece* piece) override {
        std::uint32_t skipped = 0;
        if (header_) {
            // What inflate's zlib wrapper accepts: deflate, a window of at most 32 KiB, the
            // check bits right and no preset dictionary.
            if (srcLength < 2 || (src[0] & 0x0F) != Z_DEFLATED || (src[0] >> 4) > 7 ||
                (src[0] << 8 | src[1]) % 31 != 0 || (src[1] & 0x20) != 0)
                return false;
            header_ = false;
            skipped = 2;
        }
        z_.next_in = const_cast<Bytef*>(src + skipped);
        z_.avail_in = srcLength - skipped;
        z_.next_out = dst;
        z_.avail_out = dstCapacity;
        int rc = inflate(&z_, Z_SYNC_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            return false;
        // A stream that was finished carries its checksum after the last block.
        const std::uint32_t trailer =
            rc == Z_STREAM_END ? std::min<std::uint32_t>(4, z_.avail_in) : 0;
        piece->produced = dstCapacity - z_.avail_out;
        piece->consumed = srcLength - z_.avail_in + trailer;
        piece->outputFull = rc == Z_OK && z_.avail_out == 0;
        return true;
    }

private:
    z_stream z_{};
    bool ready_ = false;
    bool header_ = true;
};

} // namespace

FrameEncoder* MakeDeflateEncoder(std::uint32_t capacity, int level) {
    return MakeCodec<DeflateEncoder>(capacity, level);
}

FrameDecoder* MakeInflateDecoder(std::uint32_t capacity) {
    return MakeCodec<InflateDecoder>(capacity);
}

} // namespace imagestore
