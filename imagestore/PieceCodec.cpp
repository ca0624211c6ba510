#include "imagestore/PieceCodec.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace imagestore {

void CopyOrZero(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t n) {
    if (src)
        std::memcpy(dst, src, n);
    else
        std::memset(dst, 0, n);
}

bool PieceEncoder::AllocateStaging(std::uint32_t size) {
    staging_.reset(new (std::nothrow) std::uint8_t[size]);
    stagingSize_ = staging_ ? size : 0;
    return staging_ != nullptr;
}

void PieceEncoder::Begin(std::uint8_t* payload, std::uint32_t capacity) {
    payload_ = payload;
    capacity_ = payload ? capacity : 0;
    used_ = 0;
    bytesIn_ = 0;
    staged_ = 0;
    stored_ = false;
    codedEnd_ = 0;
    StartFrame();
}

std::uint32_t PieceEncoder::PieceSize() const {
    std::uint32_t room = capacity_ - used_;
    std::uint32_t piece = maxPiece_ ? std::min(room, maxPiece_) : room;
    return std::min(piece, stagingSize_);
}

void PieceEncoder::SwitchToStored() {
    if (!stored_) {
        stored_ = true;
        codedEnd_ = used_;
    }
}

std::uint32_t PieceEncoder::Store(const std::uint8_t* src, std::uint32_t length) {
    std::uint32_t n = std::min(length, capacity_ - used_);
    CopyOrZero(payload_ + used_, src, n);
    used_ += n;
    return n;
}

// Codes one whole piece, or stores it and every byte after it when coding does not pay.
void PieceEncoder::Place(const std::uint8_t* src, std::uint32_t length) {
    if (!stored_ && length >= kMinCodedPiece) {
        std::uint32_t room = capacity_ - used_;
        std::uint32_t coded = CodePiece(src, length, payload_ + used_, room);
        bool pays = coded != 0 && coded < length && coded <= room;
        if (length == maxPiece_)
            averageOut_ = pays ? coded : length;
        if (pays) {
            used_ += coded;
            return;
        }
    }
    SwitchToStored();
    Store(src, length);
}

// Whole pieces of a large write, coded at once and placed as Place would place them one by one:
// while the room left holds a whole piece, a piece is coded alike wherever it lands. Pieces that
// no longer find that room are not taken.
std::uint32_t PieceEncoder::PlaceAhead(const std::uint8_t* src, std::uint32_t length) {
    if (maxPiece_ == 0 || MostAhead() < 2)
        return 0;
    std::uint32_t room = capacity_ - used_;
    std::uint32_t most = std::min(length / maxPiece_, MostAhead());
    std::uint32_t per = std::max(averageOut_ ? averageOut_ : maxPiece_ / 2, kMinCodedPiece);
    if (per >= maxPiece_)
        return 0; // pieces lately did not pay: the first one likely ends the coded part
    std::uint32_t count = std::min(most, 1 + (room - maxPiece_) / per);
    const std::uint8_t* outs[kMostAhead];
    std::uint32_t sizes[kMostAhead];
    if (count < 2 || count > kMostAhead || !CodeAhead(src, count, maxPiece_, outs, sizes))
        return 0;
    std::uint32_t placed = 0;
    std::uint64_t out = 0;
    for (std::uint32_t i = 0; i < count && !stored_ && PieceSize() == maxPiece_; ++i) {
        const std::uint8_t* piece = src + std::size_t{i} * maxPiece_;
        std::uint32_t size = sizes[i];
        if (size != 0 && size < maxPiece_ && size <= capacity_ - used_) {
            std::memcpy(payload_ + used_, outs[i], size);
            used_ += size;
            out += size;
        } else {
            SwitchToStored();
            Store(piece, maxPiece_);
            out += maxPiece_;
        }
        placed += maxPiece_;
    }
    if (placed)
        averageOut_ = static_cast<std::uint32_t>(out * maxPiece_ / placed);
    return placed;
}

std::uint32_t PieceEncoder::Write(const void* data, std::uint32_t length) {
    if (payload_ == nullptr)
        return 0;
    const auto* src = static_cast<const std::uint8_t*>(data);
    std::uint32_t taken = 0;
    while (taken < length) {
        if (!stored_ && capacity_ - used_ < kMinCodedPiece)
            SwitchToStored(); // no piece could be coded any more
        if (stored_) {
            taken += Store(src ? src + taken : nullptr, length - taken);
            break;
        }
        std::uint32_t piece = PieceSize();
        std::uint32_t want = length - taken;
        if (staged_ == 0 && src && want >= piece) {
            std::uint32_t n = piece == maxPiece_ ? PlaceAhead(src + taken, want) : 0;
            if (n == 0) {
                Place(src + taken, piece);
                n = piece;
            }
            taken += n;
            continue;
        }
        std::uint32_t n = std::min(piece - staged_, want);
        CopyOrZero(staging_.get() + staged_, src ? src + taken : nullptr, n);
        staged_ += n;
        taken += n;
        if (staged_ == piece) {
            staged_ = 0;
            Place(staging_.get(), piece);
        }
    }
    bytesIn_ += taken;
    return taken;
}

std::uint32_t PieceEncoder::Finish() {
    if (payload_ == nullptr)
        return 0;
    if (staged_ > 0) {
        std::uint32_t n = staged_;
        staged_ = 0;
        Place(staging_.get(), n);
    }
    std::memset(payload_ + used_, 0, capacity_ - used_);
    payload_ = nullptr;
    return stored_ ? codedEnd_ : kAllCoded;
}

bool PieceDecoder::AllocateStaging(std::uint32_t size, std::uint32_t stagingLimit) {
    staging_.reset(new (std::nothrow) std::uint8_t[size]);
    stagingLimit_ = staging_ ? std::min(size, stagingLimit) : 0;
    return staging_ != nullptr;
}

void PieceDecoder::Begin(const std::uint8_t* payload, std::uint32_t capacity,
                         std::uint32_t logicalBytes, std::uint32_t codedEnd) {
    payload_ = payload;
    capacity_ = payload ? capacity : 0;
    logical_ = logicalBytes;
    // A coded-part end past the payload is damage; the payload bounds every access.
    codedLimit_ = codedEnd == kAllCoded ? capacity_ : std::min(codedEnd, capacity_);
    Reset();
}

void PieceDecoder::Reset() {
    needRestart_ = true;
    pieceStart_ = pieceEnd_ = 0;
    consumed_ = 0;
    outputFull_ = false;
    inStored_ = false;
    storedLogical_ = 0;
}

std::uint32_t PieceDecoder::Read(std::uint32_t offset, void* buffer, std::uint32_t length) {
    if (payload_ == nullptr || offset >= logical_)
        return 0;
    length = std::min(length, logical_ - offset);
    if (needRestart_ || offset < pieceStart_) {
        Reset();
        needRestart_ = false;
        if (!Restart())
            return 0;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t served = 0;
    while (served < length) {
        std::uint32_t pos = offset + served;
        std::uint32_t want = length - served;
        if (pos >= pieceStart_ && pos < pieceEnd_) {
            std::uint32_t n = std::min(pieceEnd_ - pos, want);
            if (inStored_) {
                // pieceEnd_ is bounded by the payload, so this stays inside it.
                std::uint64_t at = std::uint64_t(codedLimit_) + (pos - storedLogical_);
                if (out)
                    std::memcpy(out + served, payload_ + at, n);
            } else if (out) {
                std::memcpy(out + served, staging_.get() + (pos - pieceStart_), n);
            }
            served += n;
            continue;
        }
        if (inStored_)
            break; // past the stored bytes the payload holds
        if (consumed_ >= codedLimit_ && !outputFull_) {
            // Coder output used up: the remaining logical bytes follow it as they are.
            inStored_ = true;
            storedLogical_ = pieceEnd_;
            std::uint64_t room = capacity_ - codedLimit_;
            std::uint64_t end = std::min<std::uint64_t>(std::uint64_t(pieceEnd_) + room, logical_);
            pieceStart_ = pieceEnd_;
            pieceEnd_ = static_cast<std::uint32_t>(end);
            if (pos < pieceStart_ || pos >= pieceEnd_)
                break;
            continue;
        }
        bool direct = out && directMinimum_ && pos == pieceEnd_ && want >= directMinimum_;
        std::uint8_t* dst = direct ? out + served : staging_.get();
        std::uint32_t cap = direct ? want : stagingLimit_;
        Piece piece;
        if (!DecodePiece(payload_ + consumed_, codedLimit_ - consumed_, dst, cap, &piece) ||
            piece.produced == 0 || piece.produced > cap ||
            piece.consumed > codedLimit_ - consumed_) {
            if (outputFull_ && consumed_ >= codedLimit_ && piece.produced == 0) {
                // The last piece filled its buffer exactly and nothing was pending after it.
                outputFull_ = false;
                continue;
            }
            // The staging buffer may hold part of the failed piece: the next read starts over.
            needRestart_ = true;
            break;
        }
        consumed_ += piece.consumed;
        outputFull_ = piece.outputFull;
        std::uint64_t end = std::uint64_t(pieceEnd_) + piece.produced;
        if (end > 0xFFFFFFFFu) {
            needRestart_ = true; // only a damaged frame gets here
            break;
        }
        if (direct) {
            std::uint32_t n = std::min(piece.produced, want);
            served += n;
            // The bytes went to the caller only; a read inside them starts over.
            pieceStart_ = pieceEnd_ = static_cast<std::uint32_t>(end);
        } else {
            pieceStart_ = pieceEnd_;
            pieceEnd_ = static_cast<std::uint32_t>(end);
        }
    }
    return served;
}

} // namespace imagestore
