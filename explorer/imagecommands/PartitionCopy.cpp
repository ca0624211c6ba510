/*
 * Copies one partition record between two part stores. CopyImagePartition selects the source
 * record, loads its used-block bitmap, checks the counts and sizes against each other, and only
 * then adds a target record and fills it: values first, then the bitmap stream, then the data
 * through CopyBlocks. A CopyExit object on its stack closes the work on every return, so an error
 * has to be returned through the fail lambda for the new record to be removed.
 */
#include "explorer/imagecommands/PartitionCopy.h"

#include "engine/services/Progress.h"

#include <memory>
#include <new>
#include <vector>

namespace {

constexpr std::uint32_t kMsgCopyingData = 438;
// Blocks moved per read and write. It also sets the buffer size and the largest block size
// accepted, as one chunk's length must fit 32 bits.
constexpr std::uint32_t kChunkBlocks = 128;

// Rounds up to whole bytes: 8 bits need 1 byte, 9 need 2. The sum is made in 64 bits because
// adding 7 to a count near the 32-bit limit would wrap to a tiny size.
std::uint32_t BitmapBytes(std::uint32_t bits) {
    return static_cast<std::uint32_t>((std::uint64_t{bits} + 7) / 8);
}

// What every exit of a copy does: report a failure, commit the record, drop a failed one.
class CopyExit {
public:
    // Both pointers are borrowed and must outlive this object, so it has to be declared after the
    // PROGRESS it uses.
    CopyExit(PartStore* target, PROGRESS* progress) : target_(target), progress_(progress) {}
    ~CopyExit() {
        if (result != 0)
            PollUserInputNow(progress_, result);
        // The commit runs on success and failure alike, and before the removal of a failed record.
        target_->CommitPartition();
        if (result != 0 && added)
            target_->RemovePartition(index);
    }
    CopyExit(const CopyExit&) = delete;
    CopyExit& operator=(const CopyExit&) = delete;

    std::uint32_t result = 0;
    // Set once AddPartition has succeeded; until then index names no record of this copy and
    // nothing may be removed.
    bool added = false;
    std::uint32_t index = 0;

private:
    PartStore* target_;
    PROGRESS* progress_;
};

// Moves `used` blocks from the source's open data stream to the target's. The buffer must hold
// kChunkBlocks blocks. With used 0 the loop does not run and the result is 0.
std::uint32_t CopyBlocks(PartStore* target, PartStore* source, std::uint32_t used,
                         std::uint32_t blockSize, std::vector<std::uint8_t>& buffer,
                         PROGRESS& progress) {
    // Every block counts twice, once read and once written. For 300 blocks the chunks are 128, 128
    // and 44, and done goes 128, 256, 384, 512, 556, 600 of 600.
    const std::uint32_t total = 2 * used;
    std::uint32_t done = 0;
    for (std::uint32_t remaining = used; remaining > 0;) {
        const std::uint32_t n = remaining < kChunkBlocks ? remaining : kChunkBlocks;
        const std::uint32_t length = n * blockSize;
        std::uint32_t got = 0;
        if (std::uint32_t e = source->ReadStream(buffer.data(), length, &got); e != 0)
            return e;
        // A short read ends the copy even without an error code, since a partial chunk would shift
        // every block after it.
        if (got != length)
            return kCopyShortRead;
        done += got / blockSize;
        // A cancel here leaves the chunk just read unwritten; the caller then has the whole record
        // removed.
        if (progress.SetProgress(done, total) == PROGRESS_CANCELLED)
            return kCopyCancelled;
        if (got == 0)
            return kCopyEmptyRead;
        if (std::uint32_t e = target->WriteStream(buffer.data(), got); e != 0)
            return e;
        done += got / blockSize;
        if (progress.SetProgress(done, total) == PROGRESS_CANCELLED)
            return kCopyCancelled;
        remaining -= n;
    }
    return 0;
}

} // namespace

// Needs the source record selected beforehand. Once the stream is open, each way out closes it,
// including the one for failed memory.
std::uint32_t LoadUsedBlockBitmap(PartStore* source, std::uint32_t blocks, STATE_MAP& bitmap) {
    if (bitmap.Create(blocks, false) != 0)
        return kCopyNoMemory;
    if (std::uint32_t e = source->OpenUbmap(nullptr); e != 0)
        return e;
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(BitmapBytes(blocks));
    } catch (const std::bad_alloc&) {
        source->CloseStream();
        return kCopyNoMemory;
    }
    std::uint32_t got = 0;
    const std::uint32_t e =
        source->ReadStream(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &got);
    source->CloseStream();
    // The read's own error goes before the length check, so a failed read is not reported as a bad
    // source.
    if (e != 0)
        return e;
    if (got < bytes.size())
        return kCopyBadSource;
    if (bitmap.StoreBits(bytes.data(), static_cast<std::uint32_t>(bytes.size())) != 0)
        return kCopyNoMemory;
    bitmap.ulTotalUnits = blocks;
    return 0;
}

// The buffer is allocated before CreateUbmap, so running out of memory leaves no stream open on
// the target.
std::uint32_t StoreUsedBlockBitmap(STATE_MAP& bitmap, PartStore* target) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(BitmapBytes(bitmap.ulTotalUnits));
    } catch (const std::bad_alloc&) {
        return kCopyNoMemory;
    }
    if (std::uint32_t e = target->CreateUbmap(); e != 0)
        return e;
    bitmap.GetBits(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    const std::uint32_t e =
        target->WriteStream(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    target->CloseStream();
    return e;
}

std::uint32_t CopyImagePartition(PartStore* target, PartStore* source, std::uint32_t number) {
    PROGRESS progress;
    progress.SetTextId(kMsgCopyingData);
    progress.SetRange(0, 2);
    CopyExit exit(target, &progress);
    // Stores the code for CopyExit's destructor and returns it in one step; a plain return of an
    // error would leave result at 0 and the record in place.
    auto fail = [&exit](std::uint32_t code) { return exit.result = code; };

    if (number == 0)
        return fail(kCopyBadSource);
    // Callers count partitions from 1, the store from 0. The test for 0 above keeps the
    // subtraction from wrapping.
    if (std::uint32_t e = source->SelectPartition(number - 1); e != 0)
        return fail(e);
    const std::uint32_t sectors = source->GetPartSectorCount();
    const std::uint32_t blocks = source->GetPartBlockCount();
    const std::uint32_t sectorsPerBlock = source->GetPartSectorsPerBlock();
    const std::uint32_t bytesPerSector = source->GetPartBytesPerSector();
    const std::uint32_t partType = source->GetPartType();
    const std::uint32_t fileSystem = source->GetPartFileSystem();
    const std::uint32_t value80 = source->GetPartValue80();
    // Multiplied in 64 bits so that the limit below can be tested at all. With 64 sectors of 512
    // bytes a block has 32768 bytes and a chunk 4194304, which passes.
    const std::uint64_t blockSize64 = std::uint64_t{sectorsPerBlock} * bytesPerSector;
    // One chunk of blocks must fit a 32-bit stream call.
    if (blocks == 0 || blockSize64 == 0 || blockSize64 * kChunkBlocks > 0xFFFFFFFFu)
        return fail(kCopyBadSource);
    const auto blockSize = static_cast<std::uint32_t>(blockSize64);

    progress.SetPercent(10);
    STATE_MAP bitmap;
    if (std::uint32_t e = LoadUsedBlockBitmap(source, blocks, bitmap); e != 0)
        return fail(e);
    bitmap.ulSectsPerBit = sectorsPerBlock;
    progress.SetPercent(85);
    // The last bit is blocks - 1, valid because blocks was found to be above 0. The count must
    // match the record, since it fixes how much data is read later.
    const std::uint32_t used = bitmap.GetSetCount(0, blocks - 1, blocks);
    if (used != source->GetPartUsedBlocks())
        return fail(kCopyBadSource);
    std::uint64_t dataSize = 0;
    if (std::uint32_t e = source->OpenUdata(&dataSize); e != 0)
        return fail(e);
    // The data stream holds used blocks only: 300 used blocks of 32768 bytes must give exactly
    // 9830400 bytes.
    if (dataSize != std::uint64_t{used} * blockSize)
        return fail(kCopyBadSource);
    progress.SetPercent(100);
    progress.SetRange(0, 5);

    // Allocated before AddPartition, so a lack of memory is found while the target has no new
    // record yet.
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(std::size_t{kChunkBlocks} * blockSize);
    } catch (const std::bad_alloc&) {
        return fail(kCopyNoMemory);
    }
    if (std::uint32_t e = target->AddPartition(&exit.index); e != 0)
        return fail(e);
    exit.added = true;
    target->SetPartBytesPerSector(bytesPerSector);
    target->SetPartSectorCount(sectors);
    target->SetPartSectorsPerBlock(sectorsPerBlock);
    target->SetPartBlockCount(blocks);
    target->SetPartUsedBlocks(used);
    target->SetPartType(partType);
    target->SetPartFileSystem(fileSystem);
    target->SetPartDriveLetter(source->GetPartDriveLetter());
    target->SetPartValue80(value80);
    target->SetPartFlags(source->GetPartFlags());
    target->SetPartIndexedBlocks(source->GetPartIndexedBlocks());
    target->SetPartValue64(source->GetPartValue64());
    target->SetPartValue32(source->GetPartValue32());
    target->SetPartValue36(source->GetPartValue36());

    progress.SetPercent(50);
    if (std::uint32_t e = StoreUsedBlockBitmap(bitmap, target); e != 0)
        return fail(e);
    progress.SetPercent(90);
    target->SetPartValue44(source->GetPartValue44());
    char name[257] = {};
    source->GetPartName(name, sizeof name);
    target->SetPartName(name);
    target->SetPartValue88(source->GetPartValue88());

    progress.SetPercent(100);
    if (std::uint32_t e = target->CreateUdata(); e != 0)
        return fail(e);
    progress.SetRange(0, 95);
    // A partition without used blocks gets an empty data stream.
    const std::uint32_t e = CopyBlocks(target, source, used, blockSize, buffer, progress);
    // Closed before the result is looked at, so the stream is no longer open when CopyExit commits
    // or removes the record.
    target->CloseStream();
    if (e != 0)
        return fail(e);
    progress.SetPercent(100);
    progress.Done();
    return 0;
}
