/*
 * Moves bytes between a caller and the container's entries, and uses the same path to check
 * partitions. An open or create first drops the stream in hand, then keeps the new one in
 * readStream_ or writeStream_; reads and writes advance position_ by what was moved.
 * VerifyPartitionStreams selects each partition in turn and counts the bits of its ubmap, which
 * must agree with the record and with the length of udata.
 */
#include "imagestore/CanFile.h"
#include "imagestore/CanPartStore.h"
#include "imagestore/CanStreams.h"
#include "imagestore/ImageStoreResult.h"

#include <bit>
#include <memory>
#include <new>

namespace imagestore {

namespace {

constexpr std::size_t kNameBuffer = 100;
constexpr std::uint32_t kCheckPiece = 65536;

} // namespace

std::string CanPartStore::StreamName(const char* stream) const {
    // Needs selected_ to be a valid index; both callers reject a negative one first. Entry
    // "jti/part1" with "sdata" gives "jti/part1/sdata", and the result is held to 99 characters.
    std::string name = names_[static_cast<std::size_t>(selected_)].substr(0, kNameBuffer - 2);
    name += '/';
    name += stream;
    if (name.size() > kNameBuffer - 1)
        name.resize(kNameBuffer - 1);
    return name;
}

std::uint32_t CanPartStore::PrepareRead() {
    if (!container_)
        return ERR_INVALID_OPERATION;
    // The hint comes from record_, so the partition to be read has to be selected before this
    // call.
    return static_cast<std::uint32_t>(container_->SetReadAheadHint(Value(kPartWriteFrame)));
}

void CanPartStore::CloseStream() {
    if (readStream_) {
        readStream_->Release();
        readStream_ = nullptr;
    }
    if (writeStream_) {
        writeStream_->Release();
        writeStream_ = nullptr;
    }
    // Every open and create passes through here, which is why a new stream starts at 0.
    position_ = 0;
}

std::uint32_t CanPartStore::CreateMbr() {
    if (!writing_)
        return ERR_INVALID_OPERATION;
    CloseStream();
    int e = 0;
    writeStream_ = container_->CreateEntry("jti/mbr", kMbrTag, 0, &e);
    streamWriteError_ = 0;
    // A null stream without a code of its own still answers with an error, so 0 means that
    // writeStream_ is set.
    return writeStream_ ? 0 : static_cast<std::uint32_t>(e ? e : ERR_IMAGE_WRITE);
}

std::uint32_t CanPartStore::OpenMbr(std::uint64_t* size) {
    if (!reading_)
        return ERR_INVALID_OPERATION;
    CloseStream();
    int e = 0;
    readStream_ = container_->OpenEntry("jti/mbr", &e);
    if (!readStream_)
        return static_cast<std::uint32_t>(e ? e : ERR_IMAGE_READ);
    if (size)
        *size = readStream_->GetSize();
    return 0;
}

std::uint32_t CanPartStore::OpenPartStream(const char* stream, std::uint64_t* size) {
    if (!reading_ || selected_ < 0)
        return ERR_INVALID_OPERATION;
    CloseStream();
    int e = 0;
    readStream_ = container_->OpenEntry(StreamName(stream).c_str(), &e);
    if (!readStream_)
        return static_cast<std::uint32_t>(e ? e : ERR_IMAGE_READ);
    if (size)
        *size = readStream_->GetSize();
    return 0;
}

std::uint32_t CanPartStore::CreatePartStream(const char* stream) {
    if (!writing_ || selected_ < 0)
        return ERR_INVALID_OPERATION;
    CloseStream();
    int e = 0;
    writeStream_ = container_->CreateEntry(StreamName(stream).c_str(), 0, 0, &e);
    streamWriteError_ = 0;
    return writeStream_ ? 0 : static_cast<std::uint32_t>(e ? e : ERR_IMAGE_WRITE);
}

void CanPartStore::SetStreamPosition(std::uint32_t low, std::uint32_t high) {
    // high is widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1
    // and low 0 give 4294967296.
    position_ = (std::uint64_t{high} << 32) | low;
}

std::uint32_t CanPartStore::ReadStream(void* buffer, std::uint32_t length, std::uint32_t* got) {
    if (got)
        *got = 0;
    if (!readStream_)
        return ERR_INVALID_OPERATION;
    std::uint32_t n = 0;
    int e = readStream_->Read(position_, buffer, length, &n);
    if (e)
        return static_cast<std::uint32_t>(e);
    // Advances by what was read, which may be less than length; after an error the position stays.
    position_ += n;
    if (got)
        *got = n;
    return 0;
}

std::uint32_t CanPartStore::WriteStream(const void* buffer, std::uint32_t length) {
    if (!writeStream_)
        return ERR_INVALID_OPERATION;
    int e = writeStream_->Write(position_, buffer, length);
    if (e) {
        // Later good writes do not clear this; only a new create does.
        streamWriteError_ = static_cast<std::uint32_t>(e);
        return streamWriteError_;
    }
    position_ += length;
    return 0;
}

// A partition whose copy stopped part-way still has its record; its streams are what tell.
std::uint32_t CanPartStore::VerifySelectedStreams() {
    // Checks ubmap and udata only; sbmap and sdata are not opened here.
    std::uint64_t blocks = Value(kPartBlockCount);
    std::uint64_t blockBytes =
        std::uint64_t{Value(kPartSectorsPerBlock)} * Value(kPartBytesPerSector);
    std::uint64_t size = 0;
    std::uint32_t e = OpenUbmap(&size);
    if (e)
        return e;
    // Rounds up to whole bytes: 20 blocks need (20 + 7) / 8 = 3.
    if (size != (blocks + 7) / 8)
        return ERR_IMAGE_INVALID;
    std::unique_ptr<std::uint8_t[]> piece(new (std::nothrow) std::uint8_t[kCheckPiece]);
    if (!piece)
        return ERR_IMAGE_NO_MEMORY;
    std::uint64_t used = 0, bit = 0;
    while (bit < blocks) {
        std::uint32_t got = 0;
        e = ReadStream(piece.get(), kCheckPiece, &got);
        if (e)
            return e;
        // Data that ends early must stop the loop, as bit would no longer advance.
        if (got == 0)
            return ERR_IMAGE_READ;
        for (std::uint32_t i = 0; i < got && bit < blocks; ++i) {
            std::uint8_t byte = piece[i];
            // The last byte can reach past the final block. With 20 blocks, bit is 16 at the third
            // byte, 4 blocks remain, and the mask 0x0F drops the upper bits.
            if (blocks - bit < 8)
                byte &= static_cast<std::uint8_t>((1u << (blocks - bit)) - 1);
            used += static_cast<unsigned>(std::popcount(byte));
            bit += 8;
        }
    }
    CloseStream();
    if (used != Value(kPartUsedBlocks))
        return ERR_IMAGE_INVALID;
    e = OpenUdata(&size);
    if (e)
        return e;
    CloseStream();
    // udata holds the used blocks alone: 5 of them at 8 sectors of 512 bytes must make 20480
    // bytes.
    return size == used * blockBytes ? 0 : ERR_IMAGE_INVALID;
}

std::uint32_t CanPartStore::VerifyPartitionStreams() {
    for (std::uint32_t i = 0; i < count_; ++i) {
        std::uint32_t e = SelectPartition(i);
        if (!e)
            e = VerifySelectedStreams();
        if (e) {
            // The result is dropped so that the caller gets the code of the failed check.
            CommitPartition();
            return e;
        }
    }
    CommitPartition();
    return 0;
}

} // namespace imagestore
