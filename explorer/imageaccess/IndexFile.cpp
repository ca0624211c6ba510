// The explorer index file: one section per older-format partition with its position index and
// the store's segment table, so that compressed partitions need not be decoded again to be read.
// Nothing read from the file is trusted before it has been checked against the partition.

#include "engine/services/EngineMemory.h"
#include "explorer/imageaccess/IndexFileStream.h"
#include "explorer/imageaccess/OldJtiAccess.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// Saves and restores the index of an older-format partition, so that a later session can find
// blocks without decoding from the start. The file is a header, a table with one section offset
// per partition, and sections appended behind it. Reading goes from header to table entry to
// section, checks the sizes, loads and checks the entries, and only then hands the segment table
// to the store. Writing first completes the index in memory, then appends the section, and fills
// in the table entry last. Numbers are stored low byte first through the two helpers here,
// whatever the host's byte order.
std::uint32_t Get32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// The value 0x12263355 is stored as the bytes 55 33 26 12, which Get32 turns back into the same
// number on any host.
void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

constexpr std::uint32_t kNotFound = 504;
constexpr std::uint32_t kShortWrite = 1805;
constexpr std::uint32_t kCannotUpdate = 1810;
constexpr std::uint32_t kTooNew = 1818;

} // namespace

// ---- The stream.

IndexFileStream::~IndexFileStream() {
    if (handle_ != nullptr)
        platform::Host().CloseHandle(handle_);
}

// Overwrites handle_ without closing it, so call it only while no file is open. WriteIndexFile
// calls it a second time on one stream, but only after the first call failed and left no handle.
bool IndexFileStream::Open(const char* path, Mode mode) {
    using namespace platform;
    switch (mode) {
    case Mode::Read:
        handle_ = Host().CreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    OPEN_EXISTING);
        break;
    case Mode::Update:
        handle_ =
            Host().CreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
        break;
    case Mode::Create:
        handle_ =
            Host().CreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
        break;
    }
    return handle_ != nullptr;
}

bool IndexFileStream::Read(void* buffer, std::uint32_t length) {
    std::uint32_t done = 0;
    // A transfer that succeeds but moves fewer bytes counts as a failure, so callers need no
    // separate check for the end of the file.
    return platform::Host().ReadFile(handle_, buffer, length, &done) && done == length;
}

bool IndexFileStream::Write(const void* buffer, std::uint32_t length) {
    std::uint32_t done = 0;
    return platform::Host().WriteFile(handle_, buffer, length, &done) && done == length;
}

bool IndexFileStream::Seek(std::uint64_t position) {
    return platform::Host().SetFilePointer(handle_, static_cast<std::int64_t>(position),
                                           platform::FILE_BEGIN, nullptr);
}

// On failure *position keeps its old value.
bool IndexFileStream::SeekEnd(std::uint64_t* position) {
    std::uint64_t at = 0;
    if (!platform::Host().SetFilePointer(handle_, 0, platform::FILE_END, &at))
        return false;
    *position = at;
    return true;
}

std::uint64_t IndexFileStream::Size() {
    // A size left at 0 makes ReadIndexFile see no room after the section header, so a section with
    // any entries is refused.
    std::uint64_t size = 0;
    platform::Host().GetFileSize(handle_, &size);
    return size;
}

// ---- The partition's section.

std::uint32_t PARTITION_ACCESS::ReadIndexFileHeader(IndexFileStream* file, std::uint32_t* offset) {
    std::uint8_t header[kIndexHeaderSize];
    if (!file->Seek(0) || !file->Read(header, sizeof header))
        return kImgShortRead;
    if (Get32(header) != kIndexMagic)
        return kImgIndexBad;
    // Version 2 is what WriteIndexFile stores; lower numbers are accepted too, and 3 or more is
    // refused before any later field is used.
    if ((header[4] | header[5] << 8) >= 3)
        return kTooNew;
    // Identity and partition count must both match, or the offsets would belong to another image.
    if (Get32(header + 8) != store_->GetImageIdentity() ||
        Get32(header + 12) != store_->GetPartitionCount())
        return kImgIndexOtherImage;
    // Partition numbers start at 1. Number 3 has its table entry at 16 + 4 * 2 = 24.
    std::uint32_t number = store_->GetSelectedPartition();
    if (number == 0 || number > Get32(header + 12))
        return kImgIndexBad;
    std::uint8_t entry[4];
    if (!file->Seek(kIndexHeaderSize + 4ull * (number - 1)) || !file->Read(entry, 4))
        return kImgShortRead;
    *offset = Get32(entry);
    // A partition without a section is not an error here: the result is 0 and callers must compare
    // the offset with kIndexNoSection themselves.
    if (*offset == kIndexNoSection)
        return 0;
    std::uint8_t section[kIndexSectionHeaderSize];
    if (!file->Seek(*offset) || !file->Read(section, sizeof section))
        return kImgShortRead;
    return Get32(section) == kIndexSectionMagic ? 0 : kImgIndexBad;
}

std::uint32_t PARTITION_ACCESS::ReadIndexFile(const char* path) {
    if (path == nullptr || path[0] == 0)
        return kNotFound;
    IndexFileStream file;
    if (!file.Open(path, IndexFileStream::Mode::Read))
        return kNotFound;
    std::uint32_t offset = 0;
    if (std::uint32_t r = ReadIndexFileHeader(&file, &offset))
        return r;
    if (offset == kIndexNoSection)
        return kImgIndexNoSection;
    std::uint8_t section[kIndexSectionHeaderSize];
    if (!file.Seek(offset) || !file.Read(section, sizeof section))
        return kImgShortRead;
    const std::uint32_t stateSize = Get32(section + 4), shift = Get32(section + 8),
                        count = Get32(section + 12), segments = Get32(section + 16);
    // Bytes that follow the section header. The subtraction is capped at the file size so that it
    // cannot wrap: with a size of 100 and an offset of 90, left is 0.
    const std::uint64_t left = file.Size() - std::min<std::uint64_t>(file.Size(), offset + 20ull);
    // The section must fit this partition and the file before any memory is taken.
    const std::uint32_t storeState = Compressed() ? store_->GetDecoderStateSize() : 0;
    // A compressed entry takes 8 bytes of position, 4 of first block, 4 of start offset and the
    // decoder state; a plain one is a position alone.
    const std::uint64_t entrySize = Compressed() ? 16ull + stateSize : 8ull;
    // The state size is compared first, so the product further on works with the store's own size
    // and not with an arbitrary number from the file.
    if (stateSize != storeState || shift >= 32 || 8ull * segments + entrySize * count > left ||
        segments > imagestore::kLegacyMaxSegments)
        return kImgIndexBad;
    if (count != 0) {
        // Entries must reach past the last used block (compressed: past the block after it).
        std::uint64_t needed = ((std::uint64_t{lastUsedBlock_} + (Compressed() ? 1 : 0)) >> shift);
        if (count <= needed)
            return kImgIndexBad;
    }
    // The segment table stands before the entries in the file, so it is read first, but it is held
    // back until the entries have passed their checks.
    std::vector<std::uint64_t> table(segments);
    for (std::uint32_t i = 0; i < segments; ++i) {
        std::uint8_t e[8];
        if (!file.Read(e, 8))
            return kImgShortRead;
        table[i] = Get32(e) | std::uint64_t{Get32(e + 4)} << 32;
    }
    // The old index is dropped only now, so a section refused by the checks above leaves it in
    // place.
    FreeIndex();
    stateSize_ = stateSize;
    shift_ = shift;
    if (count != 0) {
        if (std::uint32_t r = AllocateIndex(count, static_cast<std::uint32_t>(entrySize)))
            return r;
        // The entries are read in one piece, so the arrays laid out here must follow the order in
        // which WriteIndexFile stores them: positions, first blocks, start offsets, states.
        LayOut(count, Compressed());
        if (!file.Read(memory_, static_cast<std::uint32_t>(entrySize * count))) {
            FreeIndex();
            return kImgShortRead;
        }
        // Little-endian words as the file holds them.
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint8_t* p = memory_ + 8ull * i;
            positions_[i] = Get32(p) | std::uint64_t{Get32(p + 4)} << 32;
        }
        bool sound = positions_[0] == 0;
        if (Compressed()) {
            for (std::uint32_t i = 0; i < count && sound; ++i) {
                firstBlocks_[i] = Get32(reinterpret_cast<std::uint8_t*>(firstBlocks_ + i));
                startOffsets_[i] = Get32(reinterpret_cast<std::uint8_t*>(startOffsets_ + i));
                // First blocks and positions may repeat but never go back, and a start offset must
                // lie inside a chunk block. Entry i - 1 has already been converted when entry i is
                // compared with it.
                sound = firstBlocks_[i] <= lastUsedBlock_ + 1 &&
                        startOffsets_[i] < kChunkBlockSize &&
                        (i == 0 || (firstBlocks_[i] >= firstBlocks_[i - 1] &&
                                    positions_[i] >= positions_[i - 1]));
            }
            // The first entry must describe the very start of the partition: position, block and
            // offset all 0.
            sound = sound && firstBlocks_[0] == 0 && startOffsets_[0] == 0;
        }
        if (!sound) {
            FreeIndex();
            return kImgIndexBad;
        }
        // filled_ is the number of the last valid entry, not a count; WriteIndexFile adds 1 to get
        // the count back.
        filled_ = count - 1;
    }
    if (segments != 0) {
        // If the store refuses the table, the entries just loaded are dropped as well, so the two
        // are not kept apart.
        if (std::uint32_t r = store_->SetSegmentIndex(segments, table.data())) {
            FreeIndex();
            return r;
        }
    }
    if (count == 0) {
        // A plain partition keeps no entries in the file; its index is built as it is read.
        std::uint32_t keepShift = shift_;
        if (std::uint32_t r = BuildEmptyIndex()) {
            shift_ = keepShift;
            return r;
        }
    }
    return 0;
}

bool PARTITION_ACCESS::HasIndexFile(const char* path) {
    // A partition that is neither compressed nor non-contiguous gets true without any file being
    // opened, whatever the path.
    if (!Compressed() && !NonContiguous())
        return true;
    if (path == nullptr || path[0] == 0)
        return false;
    IndexFileStream file;
    if (!file.Open(path, IndexFileStream::Mode::Read))
        return false;
    std::uint32_t offset = kIndexNoSection;
    return ReadIndexFileHeader(&file, &offset) == 0 && offset != kIndexNoSection;
}

std::uint32_t PARTITION_ACCESS::WriteIndexFile(const char* path) {
    if (path == nullptr || path[0] == 0)
        return kNotFound;
    // Decoding the last used block completes the index.
    std::unique_ptr<std::uint8_t[]> sector(new (std::nothrow) std::uint8_t[bytesPerSector_]);
    if (!sector)
        return kImgNoMemory;
    // One sector is enough, since reaching it takes the index up to the last used block. The data
    // itself is thrown away. This must come before filled_ is used for the entry count below.
    if (std::uint32_t r = ReadSectors(lastUsedBlock_ * sectorsPerBlock_, sector.get(), 1))
        return r;

    IndexFileStream file;
    const std::uint32_t number = store_->GetSelectedPartition();
    const std::uint32_t partitions = store_->GetPartitionCount();
    if (number == 0 || number > partitions)
        return kImgIndexBad;
    // An existing file is only extended. One that fails the header checks, or already has a
    // section for this partition, is left as it is and the call fails.
    if (file.Open(path, IndexFileStream::Mode::Update)) {
        std::uint32_t offset = 0;
        std::uint32_t r = ReadIndexFileHeader(&file, &offset);
        if (r == 0 && offset != kIndexNoSection)
            return kImgIndexHasSection;
        if (r != 0)
            return r;
    } else {
        // The update can fail because the file is missing or because it is in use or write
        // protected. Creating would empty an existing file, so one that still opens for reading
        // stops the call here.
        IndexFileStream probe;
        if (probe.Open(path, IndexFileStream::Mode::Read))
            return kCannotUpdate;
        if (!file.Open(path, IndexFileStream::Mode::Create))
            return kCannotUpdate;
        // Filling with 0xFF makes each table entry equal to kIndexNoSection until a section is
        // written for it.
        std::vector<std::uint8_t> header(kIndexHeaderSize + 4ull * partitions, 0xFF);
        Put32(header.data(), kIndexMagic);
        header[4] = kIndexVersion;
        header[5] = 0;
        header[6] = header[7] = 0;
        Put32(header.data() + 8, store_->GetImageIdentity());
        Put32(header.data() + 12, partitions);
        if (!file.Write(header.data(), static_cast<std::uint32_t>(header.size())))
            return kShortWrite;
    }
    std::uint64_t at = 0;
    // Sections go at the end of the file, and their offset must fit 32 bits without equalling
    // kIndexNoSection. In a new file for 3 partitions the first section starts at 16 + 4 * 3 = 28.
    if (!file.SeekEnd(&at) || at >= kIndexNoSection)
        return kShortWrite;
    std::uint32_t segments = 0;
    const std::uint64_t* table = store_->GetSegmentIndex(&segments);
    // A plain partition stores no entries, and ReadIndexFile takes a count of 0 as the sign to
    // build an empty index.
    const std::uint32_t count = Compressed() ? filled_ + 1 : 0;
    std::vector<std::uint8_t> out(kIndexSectionHeaderSize);
    Put32(out.data(), kIndexSectionMagic);
    Put32(out.data() + 4, stateSize_);
    Put32(out.data() + 8, shift_);
    Put32(out.data() + 12, count);
    Put32(out.data() + 16, table != nullptr ? segments : 0);
    auto put64 = [&out](std::uint64_t v) {
        std::uint8_t e[8];
        Put32(e, static_cast<std::uint32_t>(v));
        Put32(e + 4, static_cast<std::uint32_t>(v >> 32));
        out.insert(out.end(), e, e + 8);
    };
    auto put32 = [&out](std::uint32_t v) {
        std::uint8_t e[4];
        Put32(e, v);
        out.insert(out.end(), e, e + 4);
    };
    // From here the order is fixed by the reader: segments, positions, first blocks, start
    // offsets, states.
    for (std::uint32_t i = 0; table != nullptr && i < segments; ++i)
        put64(table[i]);
    for (std::uint32_t i = 0; i < count; ++i)
        put64(positions_[i]);
    for (std::uint32_t i = 0; i < count; ++i)
        put32(firstBlocks_[i]);
    for (std::uint32_t i = 0; i < count; ++i)
        put32(startOffsets_[i]);
    if (stateSize_ != 0)
        out.insert(out.end(), states_, states_ + std::size_t{count} * stateSize_);
    if (!file.Write(out.data(), static_cast<std::uint32_t>(out.size())))
        return kShortWrite;
    // The table entry is written last. If the section write fails, the entry still says
    // kIndexNoSection, and sections of other partitions stay reachable.
    std::uint8_t entry[4];
    Put32(entry, static_cast<std::uint32_t>(at));
    if (!file.Seek(kIndexHeaderSize + 4ull * (number - 1)) || !file.Write(entry, 4))
        return kShortWrite;
    return 0;
}
