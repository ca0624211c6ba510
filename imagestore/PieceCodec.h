#pragma once
// What the LZS, built-in LZ and inflate frame codecs share: the encoder codes a frame in pieces
// staged to fit the room left, and switches to stored bytes for the rest of the frame once a
// piece does not pay; the decoder serves reads from the last decoded piece, decodes forwards,
// restarts at the payload start for a read behind it, and copies the stored tail as it is.

#include "imagestore/FrameCodec.h"

#include <cstdint>
#include <memory>
#include <new>

namespace imagestore {

// Copies n bytes to dst, or zeros for a null source.
void CopyOrZero(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t n);

// Makes a codec and its buffers (T::Init); null when any of it cannot be had.
template <class T, class... Args> T* MakeCodec(Args... args) {
    std::unique_ptr<T> codec(new (std::nothrow) T);
    if (!codec || !codec->Init(args...))
        return nullptr;
    return codec.release();
}

// Pieces shorter than this are stored, not coded.
inline constexpr std::uint32_t kMinCodedPiece = 4096;

class PieceEncoder : public FrameEncoder {
public:
    void Begin(std::uint8_t* payload, std::uint32_t capacity) final;
    std::uint32_t Write(const void* data, std::uint32_t length) final;
    std::uint32_t BytesIn() const final { return bytesIn_; }
    std::uint32_t Finish() final;

protected:
    // maxPiece 0: a piece is the whole room left.
    explicit PieceEncoder(std::uint32_t maxPiece) : maxPiece_(maxPiece) {}
    bool AllocateStaging(std::uint32_t size);

    // Codes count whole pieces of src that have no history between them, at once: outs[i] and
    // sizes[i] answer each one's coded bytes and size (0: not coded). Answers false when the
    // coder cannot; MostAhead is the most pieces it codes at once (below 2: none).
    virtual bool CodeAhead(const std::uint8_t* src, std::uint32_t count, std::uint32_t piece,
                           const std::uint8_t** outs, std::uint32_t* sizes) {
        (void)src, (void)count, (void)piece, (void)outs, (void)sizes;
        return false;
    }
    virtual std::uint32_t MostAhead() const { return 0; }
    static constexpr std::uint32_t kMostAhead = 16;

    // Called at Begin.
    virtual void StartFrame() = 0;
    // Codes length bytes into at most room bytes at dst: the coded size, 0 on failure.
    virtual std::uint32_t CodePiece(const std::uint8_t* src, std::uint32_t length,
                                    std::uint8_t* dst, std::uint32_t room) = 0;

private:
    std::uint32_t PieceSize() const;
    void Place(const std::uint8_t* src, std::uint32_t length);
    std::uint32_t PlaceAhead(const std::uint8_t* src, std::uint32_t length);
    void SwitchToStored();
    std::uint32_t Store(const std::uint8_t* src, std::uint32_t length);

    std::uint32_t maxPiece_;
    std::unique_ptr<std::uint8_t[]> staging_;
    std::uint32_t stagingSize_ = 0;
    std::uint32_t staged_ = 0;
    std::uint8_t* payload_ = nullptr;
    std::uint32_t capacity_ = 0;
    std::uint32_t used_ = 0;
    std::uint32_t bytesIn_ = 0;
    bool stored_ = false;
    std::uint32_t codedEnd_ = 0;
    // Coded size of the pieces lately: how many to code ahead.
    std::uint32_t averageOut_ = 0;
};

class PieceDecoder : public FrameDecoder {
public:
    void Begin(const std::uint8_t* payload, std::uint32_t capacity, std::uint32_t logicalBytes,
               std::uint32_t codedEnd) final;
    std::uint32_t Read(std::uint32_t offset, void* buffer, std::uint32_t length) final;

protected:
    struct Piece {
        std::uint32_t produced = 0;
        std::uint32_t consumed = 0;
        bool outputFull = false; // the coder may have more output for the same input
    };
    // directMinimum: a read of at least this many bytes at the next piece's start is decoded
    // straight into the caller's buffer (0: never).
    explicit PieceDecoder(std::uint32_t directMinimum) : directMinimum_(directMinimum) {}
    // stagingLimit: the most a piece decoded into the staging buffer may be given.
    bool AllocateStaging(std::uint32_t size, std::uint32_t stagingLimit);

    // Puts the coder back at the payload start.
    virtual bool Restart() = 0;
    // Decodes the next piece from src (srcLength bytes left before the coded-part end).
    virtual bool DecodePiece(const std::uint8_t* src, std::uint32_t srcLength, std::uint8_t* dst,
                             std::uint32_t dstCapacity, Piece* piece) = 0;

private:
    void Reset();

    std::uint32_t directMinimum_;
    std::unique_ptr<std::uint8_t[]> staging_;
    std::uint32_t stagingLimit_ = 0;
    const std::uint8_t* payload_ = nullptr;
    std::uint32_t capacity_ = 0;
    std::uint32_t logical_ = 0;
    std::uint32_t codedLimit_ = 0;
    bool needRestart_ = true;
    // Logical range of the last piece held in staging_ (or, past the coder's output, in the
    // payload).
    std::uint32_t pieceStart_ = 0;
    std::uint32_t pieceEnd_ = 0;
    std::uint32_t consumed_ = 0;
    bool outputFull_ = false;
    // Once the coder's input is used up, the rest is stored from storedLogical_ on.
    bool inStored_ = false;
    std::uint32_t storedLogical_ = 0;
};

} // namespace imagestore
