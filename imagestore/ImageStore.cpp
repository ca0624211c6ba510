/*
 * Opens a disk image that may be split over several segment files and reads the bitmap and data of
 * its partitions, decoding and unscrambling the data on the way. Open loads and checks the header;
 * SelectPartition then copies one partition's record into record_, from which the getters and
 * readers work. ReadData pulls through DecodeMore, RefillInput and ReadStored, and ReadStored
 * moves the shared position logical_ through OpenSegment and ReadAt. OpenSegment switches between
 * files, prompts for media and, once a prompt is refused, sets cancelled_, which stops later
 * reads. Selecting another partition drops the decoder together with its staged bytes.
 */
#include "imagestore/ImageStore.h"

#include "engine/support/FileSysExtender.h"
#include "engine/support/HostFile.h"
#include "imagestore/LzCoder.h"
#include "imagestore/LzsCoder.h"
#include "imagestore/MediaInterfaces.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <zlib.h>

namespace imagestore {

namespace {

// Built byte by byte, so p needs no alignment and the host's byte order does not matter: the bytes
// 14 83 37 14 give 0x14378314. The caller must make sure that four bytes are there.
std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// Counts the terminator: LegacySegmentNames::Path accepts at most 299 characters, so an accepted
// name fits a buffer of this size.
constexpr std::uint32_t kPathMax = 300;
constexpr std::uint32_t kZlibInput = 64 * 1024;
constexpr std::uint32_t kLzInputBlock = 98304;
// Room for two blocks, so that what is left of one block can stay at the front while a whole
// further block is read behind it.
constexpr std::uint32_t kLzInputBuffer = 2 * kLzInputBlock;
constexpr std::uint32_t kStagingStep = 256 * 1024;
// 512 KiB at first. For Method::Lz, DecodeMore adds 256 KiB at a time when a block does not fit,
// up to 4 MiB, which is at most 14 enlargements.
constexpr std::uint32_t kStagingStart = 2 * kStagingStep;
// A crafted block cannot make the staging grow past this.
constexpr std::uint32_t kStagingMax = 16 * kStagingStep;
// Bounds the rounds of refilling and enlarging that one DecodeMore call may spend on Method::Lz
// without getting any output.
constexpr int kLzPassLimit = 64;

enum class Method { Stored, Zlib, Lzs, LzsReset, Lz, Unknown };

// Numbers in the gaps between the ranges, such as 9 or 106, become Unknown, which SetUpDecoder
// refuses before it allocates anything for the method.
Method MethodOf(std::uint32_t m) {
    if (m == 0)
        return Method::Stored;
    if (m >= 1 && m <= 8)
        return Method::Zlib;
    if (m >= 100 && m <= 105)
        return Method::Lzs;
    if (m >= 200 && m <= 209)
        return Method::Lz;
    if (m >= 300 && m <= 305)
        return Method::LzsReset;
    return Method::Unknown;
}

} // namespace

bool IsLegacyRecordTag(std::uint32_t tag) {
    return tag == 0x14378314 || tag == 0x14378900 || tag == 0x24378314;
}

// Splits the path so that Path can put another ending on the base. A dot counts only after the
// last backslash and with at most three characters behind it: "C:\a.b\disk" and "disk.image" have
// no extension here, while "disk.img" gives the base "disk" and "img". A trailing dot leaves the
// base without the dot and no extension.
LegacySegmentNames::LegacySegmentNames(const std::string& path) {
    std::size_t slash = path.rfind('\\');
    std::size_t dot = path.rfind('.');
    base_ = path;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
        path.size() - dot - 1 < 4) {
        extension_ = path.substr(dot + 1);
        hasExtension_ = !extension_.empty();
        base_ = path.substr(0, dot);
    }
}

// Segment 1 is the path the image was opened with, segment 0 ends in .JTU, and the others end in
// three digits, so segment 2 of "disk.img" is "disk.002".
std::string LegacySegmentNames::Path(std::uint32_t segment) const {
    std::string name = base_;
    if (segment == 0) {
        name += ".JTU";
    } else if (segment == 1) {
        if (hasExtension_)
            name += "." + extension_;
    } else {
        // The remainder keeps the number to three digits, so the dot, the digits and the
        // terminator take five of the eight bytes.
        char digits[8];
        std::snprintf(digits, sizeof digits, ".%03u", segment % 1000);
        name += digits;
    }
    // An empty name stands for one that is too long; OpenSegment turns it into kCannotOpen and
    // GetSegmentPath into a file that does not exist.
    return name.size() < kPathMax ? name : std::string();
}

// Decoder buffers of the compressed data of one partition.
struct ImageStore::Decoder {
    Method method = Method::Unknown;
    // Set only once every buffer and state the method needs is there, so a set-up that ran out of
    // memory halfway is done again at the next call.
    bool ready = false;
    z_stream zs{};
    // Tells the destructor whether inflateInit succeeded, since inflateEnd belongs only to a
    // stream that was opened.
    bool zsOpen = false;
    // Held as 64-bit words so that the state is aligned for eight-byte access. It carries the LZS
    // history from one call to the next and stays null for the other methods.
    std::unique_ptr<std::uint64_t[]> lzsState;
    std::unique_ptr<std::uint8_t[]> input;
    std::uint32_t inputSize = 0;
    // The bytes from inStart up to inEnd have been read from the image but not yet consumed by the
    // decoder; logical_ has already moved past them.
    std::uint32_t inStart = 0;
    std::uint32_t inEnd = 0;
    bool inputDone = false; // every stored byte has been staged
    // Set by the zlib method when its stream has ended, so that stored bytes behind the end are
    // not decoded.
    bool streamEnd = false;
    std::unique_ptr<std::uint8_t[]> output;
    std::uint32_t outputSize = 0;
    // The bytes from outStart up to outEnd are decoded but not yet delivered. ReadData empties
    // this range before it calls DecodeMore, which writes over it.
    std::uint32_t outStart = 0;
    std::uint32_t outEnd = 0;

    ~Decoder() {
        if (zsOpen)
            inflateEnd(&zs);
    }
};

// The handle is given back through its own Release, not through delete, whenever file_ is reset or
// replaced.
void ImageStore::FileRelease::operator()(FILEHANDLE* file) const {
    file->Release();
}

// names_ is built from the member path_, so path_ has to be declared before names_ in the class.
ImageStore::ImageStore(const char* path, MEDIA_CHANGE_CALLBACK* callback)
    : callback_(callback), path_(path), names_(path_) {}

ImageStore::~ImageStore() {
    Close();
}

// On success the caller gets the store and gives it up through Release. On failure the answer is
// null, *code holds the reason, and whatever had been built is gone.
ImageStore* ImageStore::Open(const char* path, MEDIA_CHANGE_CALLBACK* callback,
                             std::uint32_t* code) {
    if (!path) {
        *code = kCannotOpen;
        return nullptr;
    }
    ImageStore* store = new (std::nothrow) ImageStore(path, callback);
    // The header buffer is zeroed, which CompleteHeader relies on: fields beyond a short header
    // read as 0 instead of as leftover memory.
    if (store)
        store->header_.reset(new (std::nothrow) std::uint8_t[kLegacyHeaderMax]());
    if (!store || !store->header_) {
        delete store;
        *code = kNoStoreMemory;
        return nullptr;
    }
    *code = store->OpenImage();
    if (*code != kOk) {
        store->Release();
        return nullptr;
    }
    return store;
}

// The offset is not checked here, so callers must stay within the kLegacyHeaderMax bytes that are
// allocated.
std::uint32_t ImageStore::Hdr32(std::uint32_t offset) const {
    return Le32(header_.get() + offset);
}
std::uint32_t ImageStore::Rec32(std::uint32_t offset) const {
    return Le32(record_ + offset);
}
std::uint32_t ImageStore::HeaderSize() const {
    return Hdr32(4);
}
// When this bit is set there is also a segment 0, the .JTU file. It adds one to GetSegmentCount
// and shifts the slots that IndexSlot gives.
bool ImageStore::HasExtendedHeader() const {
    return header_[2028] & 1;
}
std::uint32_t ImageStore::ReplacementCount() const {
    return Hdr32(2032);
}

// Opens the first file that can be had, reads the header in two steps (512 bytes, then the rest)
// and has CompleteHeader check it. An extended header in segment 0 then takes its place, and with
// a callback every partition is tried once before the open succeeds.
std::uint32_t ImageStore::OpenImage() {
    std::uint32_t type = 0;
    removable_ = fsxGetDriveType(path_.c_str(), &type) && (type & OS_DRIVE_REMOVABLE);
    opticalMedia_ = static_cast<CDTMEDIA*>(fsxQueryInterface(path_.c_str(), kCdtMediaInterface));

    currentSegment_ = 1;
    file_.reset(fsxOpenReadOnly(path_.c_str()));
    // On a removable drive the medium inserted may be the one with segment 0 instead of the first,
    // so that name is tried before giving up.
    if (!file_ && removable_) {
        currentSegment_ = 0;
        file_.reset(fsxOpenReadOnly(names_.Path(0).c_str()));
    }
    if (!file_) {
        currentSegment_ = -1;
        return kCannotOpen;
    }
    std::uint32_t got = 0;
    std::uint32_t code = ReadAt(0, header_.get(), 512, &got);
    if (code != kOk)
        return code;
    if (got != 512)
        return kBadImage;
    std::uint32_t magic = Hdr32(0);
    // The expected mark depends on which file was opened: segment 0 carries the extended mark and
    // segment 1 one of the two others. A right mark in the wrong file is refused.
    bool fits = currentSegment_ == 1 ? (magic == kLegacyMagicA || magic == kLegacyMagicB)
                                     : magic == kLegacyMagicExtended;
    if (!fits)
        return kBadImage;
    headerLoaded_ = 512;
    if (HeaderSize() > 512) {
        // The size comes from the file, so it is capped at the buffer's size. A header size of 600
        // reads 88 more bytes at offset 512.
        std::uint32_t rest = std::min(HeaderSize(), kLegacyHeaderMax) - 512;
        code = ReadAt(512, header_.get() + 512, rest, &got);
        if (code != kOk)
            return code;
        if (got != rest)
            return kBadImage;
        headerLoaded_ = 512 + rest;
    }
    if ((code = CompleteHeader()) != kOk)
        return code;

    // Not needed when segment 0 itself was opened, since its header is already loaded. A failure
    // ends the open only when there is a callback; without one the open goes on.
    if (HasExtendedHeader() && currentSegment_ != 0) {
        code = LoadExtendedHeader();
        if (code != kOk && callback_)
            return code;
    }
    // When loading the extended header has left no segment open, currentSegment_ is -1 and the
    // notice names segment 1.
    if (removable_ && callback_)
        callback_->NoticeMediumFound(names_.Path(currentSegment_ < 0 ? 1 : currentSegment_).c_str(),
                                     1, GetSegmentCount());
    if (callback_) {
        if (GetSegmentCount() == 0)
            return kBadImage;
        // Selecting each partition shows that its record can be found and names a segment that
        // exists. ClosePartition afterwards leaves the new store with nothing selected.
        for (std::uint32_t n = 1; n <= GetPartitionCount(); ++n)
            if ((code = SelectPartition(n)) != kOk)
                return code;
        ClosePartition(false);
    }
    return kOk;
}

// Early headers, and the limits every count read from the header must keep.
std::uint32_t ImageStore::CompleteHeader() {
    std::uint8_t* h = header_.get();
    // A version of 0 marks an early header: up to 512 bytes it counts as version 1, otherwise as
    // version 2. Version 1 ends before offset 516, where the segment count lies, so a count of 1
    // is put there.
    if (Hdr32(2020) == 0) {
        std::uint32_t version = HeaderSize() <= 512 ? 1 : 2;
        std::memcpy(h + 2020, &version, 4);
        if (version == 1) {
            std::uint32_t one = 1;
            std::memcpy(h + 516, &one, 4);
        }
    }
    if (Hdr32(2024) >= 4)
        return kTooNew;
    // Added in 64 bits, because in 32 bits a partition count of 0xFFFFFFFF and one replacement
    // would wrap to 0 and pass the limit.
    std::uint64_t records = std::uint64_t{Hdr32(8)} + ReplacementCount();
    if (Hdr32(8) > kLegacyMaxRecords || records > kLegacyMaxRecords)
        return kBadImage;
    if (Hdr32(516) > kLegacyMaxSegments)
        return kBadImage;
    // ReadRecord walks the replacement records without checking bounds, so all of them must lie
    // within the bytes loaded from the file.
    if (ReplacementCount() != 0 && kLegacyTableStart + records * kLegacyRecordSize > headerLoaded_)
        return kBadImage;
    return kOk;
}

// Reads the header of segment 0 into a buffer of its own, so that header_ keeps its contents if
// the file cannot be read or does not carry the extended mark.
std::uint32_t ImageStore::LoadExtendedHeader() {
    std::uint32_t code = OpenSegment(0);
    if (code != kOk)
        return code;
    std::unique_ptr<std::uint8_t[]> fresh(new (std::nothrow) std::uint8_t[kLegacyHeaderMax]());
    if (!fresh)
        return kNoMemory;
    std::uint32_t got = 0;
    if ((code = ReadAt(0, fresh.get(), kLegacyTableStart, &got)) != kOk)
        return code;
    if (got != kLegacyTableStart || Le32(fresh.get()) != kLegacyMagicExtended)
        return kBadImage;
    std::uint32_t size = Le32(fresh.get() + 4);
    std::uint32_t loaded = kLegacyTableStart;
    if (size > kLegacyTableStart) {
        std::uint32_t rest = std::min(size, kLegacyHeaderMax) - kLegacyTableStart;
        if ((code = ReadAt(kLegacyTableStart, fresh.get() + kLegacyTableStart, rest, &got)) != kOk)
            return code;
        if (got != rest)
            return kBadImage;
        loaded += rest;
    }
    // The exchange comes before CompleteHeader, which works on header_ and headerLoaded_. Pointers
    // that TableEntry gave out before this are no longer valid.
    header_ = std::move(fresh);
    headerLoaded_ = loaded;
    return CompleteHeader();
}

std::uint32_t ImageStore::AddRef() {
    return ++refs_;
}

// The count is kept in a local because the member is gone after delete this.
std::uint32_t ImageStore::Release() {
    std::uint32_t left = --refs_;
    if (left == 0)
        delete this;
    return left;
}

// The header stays loaded. A current segment of -1 means that no file is open, so the next
// OpenSegment opens one anew instead of trusting an old number.
std::uint32_t ImageStore::Close() {
    ClosePartition(false);
    file_.reset();
    currentSegment_ = -1;
    segmentIndex_.clear();
    return kOk;
}

// Only the character after the "\\.\" prefix is tested, so "\\.\C:" and "\\.\PhysicalDrive0" both
// answer true, in either case of that letter.
bool ImageStore::IsDevicePath() {
    if (path_.size() < 5 || path_.compare(0, 4, "\\\\.\\") != 0)
        return false;
    char c = path_[4];
    return c == 'C' || c == 'c' || c == 'P' || c == 'p';
}

std::uint32_t ImageStore::GetPartitionCount() {
    return Hdr32(8);
}
// Includes segment 0 when there is an extended header; GetStoredSegmentCount leaves it out and is
// the highest segment number OpenSegment accepts.
std::uint32_t ImageStore::GetSegmentCount() {
    return Hdr32(516) + (HasExtendedHeader() ? 1 : 0);
}
std::uint32_t ImageStore::GetStoredSegmentCount() {
    return Hdr32(516);
}

// Numbers start at 1. A record is given out only when it lies wholly within the loaded header and
// carries a known tag and its own size; otherwise SelectPartition has to read it from the data.
// The pointer leads into header_, so it lasts no longer than that buffer.
bool ImageStore::TableEntry(std::uint32_t number, const std::uint8_t** record) const {
    if (number == 0 || number > kLegacyMaxRecords)
        return false;
    // The end of the entry is computed in 64 bits and compared first, so that no byte beyond
    // headerLoaded_ is looked at.
    std::uint64_t end = kLegacyTableStart + std::uint64_t{number} * kLegacyRecordSize;
    if (end > headerLoaded_)
        return false;
    const std::uint8_t* r = header_.get() + end - kLegacyRecordSize;
    if (!IsLegacyRecordTag(Le32(r)) || Le32(r + 4) != kLegacyRecordSize)
        return false;
    *record = r;
    return true;
}

// index starts at 0 here, while TableEntry counts from 1. Without a table entry the results are 0
// and the answer is 0. The size is given as 0 in every case.
int ImageStore::GetPartitionStart(std::uint32_t index, std::uint32_t* segment,
                                  std::uint64_t* offset, std::uint64_t* size) {
    const std::uint8_t* r = nullptr;
    bool ok = index < GetPartitionCount() && TableEntry(index + 1, &r);
    if (segment)
        *segment = ok ? Le32(r + 80) : 0;
    if (offset)
        *offset = ok ? Le32(r + 84) : 0;
    if (size)
        *size = 0;
    return ok ? 1 : 0;
}

// The name is copied, cut to length - 1 characters if need be, even when the file does not exist;
// the answer tells whether it does.
int ImageStore::GetSegmentPath(std::uint32_t index, char* buffer, int length, std::uint64_t* size) {
    if (index == 0 && !HasExtendedHeader())
        index = 1;
    std::string path = names_.Path(index);
    if (buffer && length > 0) {
        std::size_t n = std::min<std::size_t>(path.size(), std::size_t(length) - 1);
        std::memcpy(buffer, path.data(), n);
        buffer[n] = 0;
    }
    std::uint64_t fileSize = 0;
    char name[kPathMax];
    bool exists = !path.empty() &&
                  fsxGetFileInfo(path.c_str(), name, sizeof name, nullptr, nullptr, &fileSize);
    if (size)
        *size = exists ? fileSize : 0;
    return exists ? 1 : 0;
}

// With an extended header the slot equals the segment number; without one, segment 1 is slot 0.
// Segment 0 would then wrap to 0xFFFFFFFF, which the callers' comparisons with the index size
// reject.
std::uint32_t ImageStore::IndexSlot(std::uint32_t segment) const {
    return HasExtendedHeader() ? segment : segment - 1;
}

// Reading fewer bytes than asked still answers kOk, so callers that need a whole structure must
// compare *got with the length. ReadStored depends on this to notice the end of a segment file.
std::uint32_t ImageStore::ReadAt(std::uint64_t offset, void* buffer, std::uint32_t length,
                                 std::uint32_t* got) {
    *got = 0;
    if (!file_)
        return kReadFailed;
    if (!file_->Seek(std::uint32_t(offset), std::uint32_t(offset >> 32)))
        return kReadFailed;
    AnnounceRead(offset);
    return file_->Read(buffer, length, got) ? kOk : kReadFailed;
}

// Tells the file how far the coming sequential read may run. Headers of version 0 or 1 are left
// out, which also covers the first read of an open, when the header is still all zero.
void ImageStore::AnnounceRead(std::uint64_t position) {
    if (!askPreRead_ || Hdr32(2020) <= 1 || !file_)
        return;
    auto* preRead = static_cast<PREREAD*>(file_->QueryInterface(kPreReadInterface));
    if (!preRead) {
        // A handle without the interface ends the asking for this store, which saves a query at
        // each later read.
        askPreRead_ = false;
        return;
    }
    std::uint32_t length = 0xFFFFFFFF;
    const std::uint8_t* next = nullptr;
    // The hint stops at the next partition's record when that lies further on in the same segment:
    // at position 1,000,000 with the next record at 5,000,000 it is 4,000,000 bytes. In other
    // cases it stays at the largest value.
    if (selected_ && TableEntry(selected_ + 1, &next) &&
        Le32(next + 80) == std::uint64_t(currentSegment_) && Le32(next + 84) > position)
        length = std::uint32_t(std::min<std::uint64_t>(Le32(next + 84) - position, 0xFFFFFFFF));
    preRead->ReadAhead(position, length, 0);
}

// Makes the given segment the open file, prompting for its medium if the drive is removable, and
// checks that it belongs to this image. It also notes what the segment's first record says and
// fills in the partition's segment index. A segment that is already open takes the short way out
// and none of this is repeated.
std::uint32_t ImageStore::OpenSegment(std::uint32_t segment) {
    if (cancelled_)
        return kCancelled;
    if (file_ && currentSegment_ == std::int64_t(segment))
        return kOk;
    // The old file is let go before the new one is tried, so after a failed open no segment counts
    // as open.
    file_.reset();
    currentSegment_ = -1;
    // ReadStored relies on this particular code to tell running past the last segment from a file
    // that cannot be opened.
    if (segment > GetStoredSegmentCount())
        return kNotAllowed;
    std::string path = names_.Path(segment);
    if (path.empty())
        return kCannotOpen;
    // Each failed open on a removable drive is followed by a prompt, up to kMaxMediumPrompts of
    // them, and the last prompt still gets its open. From the second failure on, the user is first
    // told that the medium was wrong.
    for (int attempt = 1;; ++attempt) {
        file_.reset(fsxOpenReadOnly(path.c_str()));
        if (file_)
            break;
        if (!removable_ || attempt > kMaxMediumPrompts)
            return kCannotOpen;
        fsxFlush(path.c_str());
        // Without a callback nobody can change the medium, so go stays false and this counts as a
        // refusal.
        bool go = false;
        if (callback_) {
            if (attempt >= 2)
                callback_->NoticeWrongMedium(path.c_str());
            if (segment == 1)
                go = callback_->PromptFirstMedium(path.c_str());
            else if (segment == 0)
                go = callback_->PromptLastMedium(path.c_str());
            else
                go = callback_->PromptNumberedMedium(path.c_str(), segment);
        }
        if (!go) {
            // The refusal is remembered, so later calls that need a segment answer kCancelled at
            // once instead of prompting again.
            cancelled_ = true;
            return kCancelled;
        }
    }
    currentSegment_ = segment;

    // The file must belong to this image: a record with its identity at a known place.
    std::uint64_t at = 0;
    // The identity lies at offset 512 of the header, so a header of 512 bytes or less has nothing
    // to compare. For segments not treated below, at stays 0: they begin with a record.
    bool check = HeaderSize() > 512;
    if (segment == 0) {
        at = kLegacyTableStart;
    } else if (selected_ && segment == recordSegment_) {
        at = recordStart_;
    } else if (segment == 1) {
        // In segment 1 the first record is where the table says or, without a table entry, right
        // behind the header. An image without partitions has no record to check.
        const std::uint8_t* first = nullptr;
        if (GetPartitionCount() == 0)
            check = false;
        else
            at = TableEntry(1, &first) ? Le32(first + 84) : HeaderSize();
    }
    // Cleared first, so that values from the segment opened before cannot be taken for this one's.
    segmentRecordBitmap_ = 0;
    segmentRecordFlags_ = 0;
    segmentRecordDataSize_ = 0;
    if (check) {
        std::uint8_t r[kLegacyRecordSize];
        std::uint32_t got = 0;
        std::uint32_t code = ReadAt(at, r, sizeof r, &got);
        if (code != kOk)
            return code;
        // The file is closed again when the record is not one of this image's, because otherwise
        // the short way out at the top would accept it at the next call.
        if (got != sizeof r || !IsLegacyRecordTag(Le32(r)) || Le32(r + 8) != Hdr32(512)) {
            file_.reset();
            currentSegment_ = -1;
            return kBadImage;
        }
        // A record at offset 0 stands before the segment's share of the data. Its bitmap size
        // tells where that share begins, and its flags tell ReadStored whether another segment
        // follows.
        if (at == 0) {
            segmentRecordBitmap_ = Le32(r + 48);
            segmentRecordFlags_ = Le32(r + 56);
            segmentRecordDataSize_ = RecordDataSize(r);
        }
    }
    if (removable_ && callback_)
        callback_->NoticeMediumFound(path.c_str(), segment, GetSegmentCount());

    // The index holds the last logical position in each segment, and later segments become known
    // only when they are opened.
    if (selected_ && selected_ <= segmentIndex_.size() && segment > recordSegment_) {
        std::vector<std::uint64_t>& index = segmentIndex_[selected_ - 1];
        std::uint32_t slot = IndexSlot(segment);
        // The entry before must be known, since the new end is counted on from it: a previous end
        // of 999 and 500 data bytes in this file give 1499.
        if (slot < index.size() && slot > 0 && index[slot] == kUnknownSegmentEnd &&
            index[slot - 1] != kUnknownSegmentEnd) {
            std::uint64_t size = file_->GetSize();
            std::uint64_t start = kLegacyRecordSize + segmentRecordBitmap_;
            index[slot] = index[slot - 1] + (size > start ? size - start : 0);
        }
    }
    return kOk;
}

// Reads a record from the data and then looks for a replacement in the header table that names the
// same segment and offset; if there is one, the caller gets that instead.
std::uint32_t ImageStore::ReadRecord(std::uint32_t segment, std::uint64_t offset,
                                     std::uint8_t* record) {
    std::uint32_t code = OpenSegment(segment);
    if (code != kOk)
        return code;
    std::uint32_t got = 0;
    if ((code = ReadAt(offset, record, kLegacyRecordSize, &got)) != kOk)
        return code;
    if (got != kLegacyRecordSize || !IsLegacyRecordTag(Le32(record)) ||
        Le32(record + 4) != kLegacyRecordSize)
        return kBadImage;
    std::uint32_t replacements = ReplacementCount();
    for (std::uint32_t k = 0; k < replacements; ++k) {
        // The replacements follow the ordinary records in the table. CompleteHeader has checked
        // that all of them were loaded.
        const std::uint8_t* r = header_.get() + kLegacyTableStart +
                                (std::size_t(GetPartitionCount()) + k) * kLegacyRecordSize;
        if (Le32(r + 468) == segment && Le32(r + 472) == offset) {
            std::memcpy(record, r, kLegacyRecordSize);
            break;
        }
    }
    return kOk;
}

// The high half is kept apart from the low one: a low half of 0 and a high half of 1 mean 4 GiB.
std::uint64_t ImageStore::RecordDataSize(const std::uint8_t* record) const {
    return std::uint64_t{Le32(record + 52)} | std::uint64_t{Le32(record + 96)} << 32;
}

std::uint64_t ImageStore::DataSize() const {
    return RecordDataSize(record_);
}
bool ImageStore::Spanned() const {
    return Rec32(56) & kRecSpanned;
}

// Numbers start at 1. The record comes from the header's table if it is there, or else from a walk
// along the records in segment 1. The position is set to the start of the partition's data.
std::uint32_t ImageStore::SelectPartition(std::uint32_t number, std::uint32_t) {
    if (number == 0 || number > GetPartitionCount())
        return kNoSuchPartition;
    // Closing first means that a failure below leaves nothing selected. It also keeps OpenSegment
    // from looking for the old partition's record while the new one is being searched for.
    ClosePartition(false);
    std::uint8_t r[kLegacyRecordSize];
    const std::uint8_t* entry = nullptr;
    std::uint32_t segment = 1;
    std::uint64_t offset = 0;
    if (TableEntry(number, &entry)) {
        std::memcpy(r, entry, sizeof r);
        segment = Le32(r + 80);
        offset = Le32(r + 84);
    } else {
        // Records chained from the header's end; sizes added in 64 bits so that partitions
        // past 4 GiB land where they are.
        offset = HeaderSize();
        // For partition 3 the records 1, 2 and 3 are read in turn, and the bitmap and data sizes
        // of the first two are added to get from each to the next.
        for (std::uint32_t k = 1; k <= number; ++k) {
            std::uint32_t code = ReadRecord(1, offset, r);
            if (code != kOk)
                return code;
            if (k < number)
                offset += kLegacyRecordSize + std::uint64_t{Le32(r + 48)} + RecordDataSize(r);
        }
    }
    if (segment > GetStoredSegmentCount())
        return kBadImage;
    // Copied only after everything has succeeded; until then record_ stays zeroed by
    // ClosePartition.
    std::memcpy(record_, r, sizeof r);
    selected_ = number;
    recordSegment_ = segment;
    recordStart_ = offset;
    logical_ = 0;
    compressed_ = Rec32(56) & kRecCompressed;
    dataSegment_ = segment;
    segmentLogicalStart_ = 0;
    // The record, the bitmap and the data lie one behind the other.
    segmentDataStart_ = offset + kLegacyRecordSize + Rec32(48);
    return kOk;
}

// The segment file stays open for the next selection. Zeroing the record makes Rec32 read 0 while
// nothing is selected.
std::uint32_t ImageStore::ClosePartition(bool) {
    decoder_.reset();
    selected_ = 0;
    std::memset(record_, 0, sizeof record_);
    return kOk;
}

// Staged bytes go with the decoder while logical_ stays where it is, so compressed reading has to
// be placed again before it goes on.
void ImageStore::FreeDecoderBuffers() {
    decoder_.reset();
}

// A plain bitmap must fit the buffer as a whole. A deflated one is read in full and inflated into
// the buffer, and *got tells how much came out.
std::uint32_t ImageStore::ReadBitmap(void* buffer, std::uint32_t length,
                                     std::uint32_t* sectorsPerBlock, std::uint32_t* got) {
    if (got)
        *got = 0;
    if (cancelled_)
        return kCancelled;
    if (!selected_)
        return kNoPartitionSelected;
    std::uint32_t size = Rec32(48);
    if (size == 0)
        return kNoBitmap;
    std::uint32_t code = OpenSegment(recordSegment_);
    if (code != kOk)
        return code;
    if (sectorsPerBlock)
        *sectorsPerBlock = Rec32(28);
    std::uint64_t at = recordStart_ + kLegacyRecordSize;
    std::uint32_t read = 0;
    if (!(Rec32(56) & kRecBitmapDeflated)) {
        if (length < size)
            return kBufferTooSmall;
        if ((code = ReadAt(at, buffer, size, &read)) != kOk)
            return code;
        if (read != size)
            return kBadImage;
        if (got)
            *got = size;
        return kOk;
    }
    // The stored size comes from the file: it must be there before it is allocated.
    std::uint64_t fileSize = file_->GetSize();
    // The first test keeps the subtraction in the second from wrapping below zero.
    if (at > fileSize || fileSize - at < size)
        return kBadImage;
    std::unique_ptr<std::uint8_t[]> packed(new (std::nothrow) std::uint8_t[size]);
    if (!packed)
        return kNoMemory;
    if ((code = ReadAt(at, packed.get(), size, &read)) != kOk)
        return code;
    if (read != size)
        return kBadImage;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return kNoMemory;
    zs.next_in = packed.get();
    zs.avail_in = size;
    zs.next_out = static_cast<Bytef*>(buffer);
    zs.avail_out = length;
    // All input and the whole output buffer are given at once, so a single call does the work.
    int rc = inflate(&zs, Z_FINISH);
    std::uint32_t produced = length - zs.avail_out;
    inflateEnd(&zs);
    // A buffer that is full before the stream ends counts as success: the caller gets the first
    // length bytes. A stream that stops early with room left is a failure.
    if (rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && zs.avail_out == 0))
        return kDecodeFailed;
    if (got)
        *got = produced;
    return kOk;
}

// Hands out the bitmap as stored, leaving any inflating to the caller. A method of 0 tells that
// the bytes are plain.
std::uint32_t ImageStore::ReadBitmapRaw(void* buffer, std::uint32_t length, std::uint32_t* got,
                                        std::uint32_t* method) {
    if (got)
        *got = 0;
    if (cancelled_)
        return kCancelled;
    if (!selected_)
        return kNoPartitionSelected;
    std::uint32_t size = Rec32(48);
    if (size == 0)
        return kNoBitmap;
    if (length < size)
        return kBufferTooSmall;
    std::uint32_t code = OpenSegment(recordSegment_);
    if (code != kOk)
        return code;
    std::uint32_t read = 0;
    if ((code = ReadAt(recordStart_ + kLegacyRecordSize, buffer, size, &read)) != kOk)
        return code;
    if (read != size)
        return kBadImage;
    if (got)
        *got = size;
    if (method)
        *method = (Rec32(56) & kRecBitmapDeflated) ? Rec32(60) : 0;
    return kOk;
}

// Finds the segment that holds a logical data position of spanned data.
std::uint32_t ImageStore::PlaceInSegment(std::uint64_t position) {
    if (selected_ > segmentIndex_.size() || segmentIndex_[selected_ - 1].empty())
        return kBadSegmentIndex;
    // start is the first logical position of the segment looked at. With a record in segment 1 and
    // ends of 999 and 1499, position 1200 passes segment 1, start becomes 1000, and the position
    // lies 200 bytes into segment 2's data.
    std::uint64_t start = 0;
    for (std::uint32_t segment = recordSegment_; segment <= GetStoredSegmentCount(); ++segment) {
        std::uint32_t slot = IndexSlot(segment);
        std::vector<std::uint64_t>& index = segmentIndex_[selected_ - 1];
        if (slot >= index.size())
            return kBadSegmentIndex;
        // Opening the segment fills in its entry from the file's size. If the entry is still
        // unknown afterwards, the position cannot be placed.
        if (index[slot] == kUnknownSegmentEnd) {
            std::uint32_t code = OpenSegment(segment);
            if (code != kOk)
                return code;
            if (index[slot] == kUnknownSegmentEnd)
                return kBadSegmentIndex;
        }
        // The last segment takes any position left over, even one past the end of the data;
        // ReadStored then delivers nothing.
        if (position <= index[slot] || segment == GetStoredSegmentCount()) {
            std::uint32_t code = OpenSegment(segment);
            if (code != kOk)
                return code;
            dataSegment_ = segment;
            segmentLogicalStart_ = start;
            // In the partition's own segment the data follows its record wherever that lies. In a
            // later one it follows the record at the file's start, whose bitmap size OpenSegment
            // has just noted.
            segmentDataStart_ = segment == recordSegment_
                                    ? recordStart_ + kLegacyRecordSize + Rec32(48)
                                    : kLegacyRecordSize + std::uint64_t{segmentRecordBitmap_};
            return kOk;
        }
        start = index[slot] + 1;
    }
    return kBadSegmentIndex;
}

// The position counts stored bytes, so for compressed data it is a place in the compressed stream.
// If the segment cannot be placed, logical_ and the staged bytes stay as they were.
std::uint32_t ImageStore::SetDataPosition(std::uint32_t low, std::uint32_t high) {
    if (!selected_)
        return kNoPartitionSelected;
    std::uint64_t position = std::uint64_t{high} << 32 | low;
    if (Spanned()) {
        std::uint32_t code = PlaceInSegment(position);
        if (code != kOk)
            return code;
    }
    logical_ = position;
    // Bytes staged from the old position are dropped, but the decoder's own history is left alone;
    // RestoreDecoderState can replace it for methods 101 to 105.
    if (decoder_) {
        decoder_->inStart = decoder_->inEnd = 0;
        decoder_->outStart = decoder_->outEnd = 0;
        decoder_->inputDone = decoder_->streamEnd = false;
    }
    return kOk;
}

// Reads stored bytes at the logical position, on into further segment files for spanned data.
std::uint32_t ImageStore::ReadStored(std::uint8_t* buffer, std::uint32_t length,
                                     std::uint32_t* got) {
    *got = 0;
    std::uint64_t size = DataSize();
    // A position at or past the end leaves nothing to read, so the answer is kOk with 0 bytes.
    // This is how RefillInput learns that the data is used up.
    std::uint64_t left = logical_ < size ? size - logical_ : 0;
    std::uint32_t want = std::uint32_t(std::min<std::uint64_t>(length, left));
    std::uint32_t segmentsEntered = 0;
    while (want > 0) {
        // Asked again on every round, since another call, such as one for the bitmap, may have
        // opened a different segment in between.
        std::uint32_t code = OpenSegment(dataSegment_);
        if (code != kOk)
            return code;
        std::uint32_t read = 0;
        code = ReadAt(segmentDataStart_ + (logical_ - segmentLogicalStart_), buffer + *got, want,
                      &read);
        if (code != kOk)
            return code;
        // Nothing read although bytes are still due means that this segment file has ended. That
        // is allowed only for spanned data in a segment not marked as the last, and the count of
        // segments entered keeps empty files from prolonging the loop.
        if (read == 0) {
            std::uint32_t flags = dataSegment_ == recordSegment_ ? Rec32(56) : segmentRecordFlags_;
            if (!Spanned() || (flags & kRecLastSegment) ||
                ++segmentsEntered > GetStoredSegmentCount())
                return kBadImage;
            // dataSegment_ moves on only after the next segment is open, so after a refused prompt
            // the position still names the old one.
            code = OpenSegment(dataSegment_ + 1);
            if (code == kNotAllowed)
                return kBadImage;
            if (code != kOk)
                return code;
            ++dataSegment_;
            // The new segment's data begins at the logical position just reached.
            segmentLogicalStart_ = logical_;
            segmentDataStart_ = kLegacyRecordSize + std::uint64_t{segmentRecordBitmap_};
            continue;
        }
        *got += read;
        want -= read;
        logical_ += read;
    }
    return kOk;
}

// Does nothing once the decoder is ready. It starts again on a half-built decoder, and refuses a
// record that is marked compressed but names the stored method or an unknown one.
std::uint32_t ImageStore::SetUpDecoder() {
    if (decoder_ && decoder_->ready)
        return kOk;
    if (!decoder_) {
        decoder_.reset(new (std::nothrow) Decoder);
        if (!decoder_)
            return kNoMemory;
    }
    Decoder& d = *decoder_;
    d.method = MethodOf(Rec32(60));
    if (d.method == Method::Unknown || d.method == Method::Stored)
        return kUnknownMethod;
    d.inputSize = d.method == Method::Zlib ? kZlibInput : kLzInputBuffer;
    d.input.reset(new (std::nothrow) std::uint8_t[d.inputSize]);
    d.outputSize = kStagingStart;
    d.output.reset(new (std::nothrow) std::uint8_t[d.outputSize]);
    if (!d.input || !d.output)
        return kNoMemory;
    if (d.method == Method::Zlib) {
        if (inflateInit(&d.zs) != Z_OK)
            return kNoMemory;
        d.zsOpen = true;
    } else if (d.method != Method::Lz) {
        // The size is rounded up to whole 64-bit words: 13 bytes would take two of them.
        d.lzsState.reset(new (std::nothrow) std::uint64_t[(LzsDecompressScratchSize() + 7) / 8]);
        if (!d.lzsState)
            return kNoMemory;
        LzsInitDecompress(d.lzsState.get());
    }
    d.ready = true;
    return kOk;
}

// Moves the unconsumed bytes to the front and reads up to one block behind them. *none is set when
// no byte could be added, either because the data is used up or because the buffer is full;
// inputDone tells the two apart.
std::uint32_t ImageStore::RefillInput(bool* none) {
    Decoder& d = *decoder_;
    *none = false;
    if (d.inStart > 0) {
        std::memmove(d.input.get(), d.input.get() + d.inStart, d.inEnd - d.inStart);
        d.inEnd -= d.inStart;
        d.inStart = 0;
    }
    std::uint32_t block = d.method == Method::Zlib ? kZlibInput : kLzInputBlock;
    // With 30,000 bytes left over in the LZ buffer, 166,608 are free and one whole block of 98,304
    // is read.
    std::uint32_t room = std::min(block, d.inputSize - d.inEnd);
    if (d.inputDone || room == 0) {
        *none = true;
        return kOk;
    }
    std::uint32_t got = 0;
    std::uint32_t code = ReadStored(d.input.get() + d.inEnd, room, &got);
    if (code != kOk)
        return code;
    d.inEnd += got;
    if (got == 0) {
        d.inputDone = true;
        *none = true;
    }
    return kOk;
}

// Decodes the next output into the staging buffer; *end when the data is used up.
std::uint32_t ImageStore::DecodeMore(bool* end) {
    Decoder& d = *decoder_;
    *end = false;
    // The staging buffer is written from its start on each pass, so this may be called only when
    // every decoded byte has been delivered.
    d.outStart = d.outEnd = 0;
    for (int pass = 0;; ++pass) {
        bool none = false;
        std::uint32_t code = kOk;
        switch (d.method) {
        case Method::Zlib: {
            if (d.streamEnd) {
                *end = true;
                return kOk;
            }
            if (d.inStart == d.inEnd && !d.inputDone) {
                if ((code = RefillInput(&none)) != kOk)
                    return code;
            }
            d.zs.next_in = d.input.get() + d.inStart;
            d.zs.avail_in = d.inEnd - d.inStart;
            d.zs.next_out = d.output.get();
            d.zs.avail_out = d.outputSize;
            // Z_FINISH is used once no more input will come. Z_BUF_ERROR is no failure here: it
            // says that this call could not go on without more input or more room.
            int rc = inflate(&d.zs, d.inputDone ? Z_FINISH : Z_NO_FLUSH);
            d.inStart = d.inEnd - d.zs.avail_in;
            d.outEnd = d.outputSize - d.zs.avail_out;
            if (rc == Z_STREAM_END)
                d.streamEnd = true;
            else if (rc != Z_OK && rc != Z_BUF_ERROR)
                return kDecodeFailed;
            // Output is delivered even if the stream ended in the same call; the end is then
            // reported by the next call, through streamEnd.
            if (d.outEnd > 0)
                return kOk;
            if (d.streamEnd) {
                *end = true;
                return kOk;
            }
            if (d.inputDone && d.inStart == d.inEnd)
                return kDecodeFailed; // the stream stops before its end
            break;
        }
        case Method::Lzs:
        case Method::LzsReset: {
            if (d.inStart == d.inEnd) {
                // With this method each refill is a block of its own, so the history starts afresh
                // at every one. With plain LZS it runs on from block to block.
                if (d.method == Method::LzsReset)
                    LzsInitDecompress(d.lzsState.get());
                if ((code = RefillInput(&none)) != kOk)
                    return code;
                if (none && d.inStart == d.inEnd) {
                    *end = true;
                    return kOk;
                }
            }
            // in and out carry the sizes available into the call and the amounts used and produced
            // back from it.
            std::uint32_t in = d.inEnd - d.inStart;
            std::uint32_t out = d.outputSize;
            std::uint32_t status = LzsDecompress(d.input.get() + d.inStart, d.output.get(), &in,
                                                 &out, d.lzsState.get(), 0);
            if (status & kLzsFailed)
                return kDecodeFailed;
            d.inStart += in;
            d.outEnd = out;
            if (out > 0)
                return kOk;
            if (in == 0 && d.inStart < d.inEnd) {
                // No progress on bytes left over: a partial token needs the next block.
                if (d.method == Method::LzsReset)
                    return kDecodeFailed;
                // The refill keeps the leftover bytes and puts the next block directly behind
                // them, so a token cut at the block's edge becomes whole.
                if ((code = RefillInput(&none)) != kOk)
                    return code;
                if (none)
                    return kDecodeFailed;
            }
            break;
        }
        case Method::Lz: {
            LzDecoded r{};
            // The call carries no state between blocks. When it gives nothing, either input or
            // room for output is lacking, so more input is tried first and a larger buffer only
            // when none can be added.
            if (d.inStart < d.inEnd)
                r = LzDecompress(d.input.get() + d.inStart, d.inEnd - d.inStart, d.output.get(),
                                 d.outputSize);
            if (r.decoded > 0 && r.consumed > 0) {
                d.inStart += r.consumed;
                d.outEnd = r.decoded;
                return kOk;
            }
            if ((code = RefillInput(&none)) != kOk)
                return code;
            if (none) {
                if (d.inStart == d.inEnd && d.inputDone) {
                    *end = true;
                    return kOk;
                }
                if (d.outputSize + kStagingStep > kStagingMax)
                    return kDecodeFailed;
                std::unique_ptr<std::uint8_t[]> bigger(
                    new (std::nothrow) std::uint8_t[d.outputSize + kStagingStep]);
                if (!bigger)
                    return kNoMemory;
                // The old contents need no copying, because nothing decoded is waiting; the same
                // input is decoded again into the larger buffer.
                d.output = std::move(bigger);
                d.outputSize += kStagingStep;
            }
            if (pass >= kLzPassLimit)
                return kDecodeFailed;
            break;
        }
        default:
            return kUnknownMethod;
        }
        // A last bound for zlib and LZS, whose passes may consume input without producing output.
        if (pass > (1 << 20))
            return kDecodeFailed;
    }
}

// A count smaller than length together with kOk means that the data has ended. On a failure *got
// stays 0, even though part of the buffer may have been written.
std::uint32_t ImageStore::ReadData(void* buffer, std::uint32_t length, std::uint32_t* got) {
    if (got)
        *got = 0;
    if (cancelled_)
        return kCancelled;
    if (!selected_)
        return kNoPartitionSelected;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t delivered = 0;
    std::uint32_t code = kOk;
    if (!compressed_) {
        code = ReadStored(out, length, &delivered);
    } else {
        if ((code = SetUpDecoder()) != kOk)
            return code;
        Decoder& d = *decoder_;
        // Delivers what is staged and decodes more when that runs out. If 700 KiB are asked for
        // and the first decode fills the 512 KiB staging, 188 KiB come from the next, and the rest
        // of that waits for the next call.
        while (delivered < length) {
            if (d.outStart < d.outEnd) {
                std::uint32_t n = std::min(length - delivered, d.outEnd - d.outStart);
                std::memcpy(out + delivered, d.output.get() + d.outStart, n);
                d.outStart += n;
                delivered += n;
                continue;
            }
            bool end = false;
            if ((code = DecodeMore(&end)) != kOk || end)
                break;
        }
    }
    if (code != kOk)
        return code;
    // The key lies over the decoded bytes, so it is taken off after decoding.
    Unscramble(out, delivered);
    if (got)
        *got = delivered;
    return kOk;
}

// Hands out stored bytes without decoding them. Compressed bytes are left as they are, because the
// key applies to what they decode to; method tells the caller how to decode.
std::uint32_t ImageStore::ReadDataRaw(void* buffer, std::uint32_t length, std::uint32_t* got,
                                      std::uint32_t* method) {
    if (got)
        *got = 0;
    if (cancelled_)
        return kCancelled;
    if (!selected_)
        return kNoPartitionSelected;
    std::uint32_t delivered = 0;
    std::uint32_t code = ReadStored(static_cast<std::uint8_t*>(buffer), length, &delivered);
    if (code != kOk)
        return code;
    if (!compressed_)
        Unscramble(static_cast<std::uint8_t*>(buffer), delivered);
    if (got)
        *got = delivered;
    if (method)
        *method = compressed_ ? Rec32(60) : 0;
    return kOk;
}

// XORs the bytes with the four key bytes in turn. rotation_ is not moved on here, so each call
// starts at the same key byte, and a caller that continues at a position not divisible by four
// must set the rotation.
void ImageStore::Unscramble(std::uint8_t* buffer, std::uint32_t length) {
    std::uint32_t key = 0;
    GetPasswordKey(&key);
    if (key == 0)
        return;
    // Rotation r starts the key at its byte r, as at a data position r bytes into a word.
    std::uint8_t k[4];
    // A key of 0x44332211 with rotation 1 gives the bytes 22 33 44 11.
    for (int i = 0; i < 4; ++i)
        k[i] = std::uint8_t(key >> (8 * ((i + rotation_) % 4)));
    std::uint32_t i = 0;
    for (; i + 4 <= length; i += 4)
        for (int j = 0; j < 4; ++j)
            buffer[i + j] ^= k[j];
    // At most three bytes are left after the whole words, and they continue with the start of the
    // key pattern.
    for (int j = 0; i < length; ++i, ++j)
        buffer[i] ^= k[j];
}

void ImageStore::SetScrambleRotation(int rotation) {
    // Brings any value into 0 to 3, negative ones too: -1 becomes 3.
    rotation_ = ((rotation % 4) + 4) % 4;
}
void ImageStore::AddScrambleRotation(int rotation) {
    rotation_ = (rotation_ + ((rotation % 4) + 4) % 4) % 4;
}
std::uint32_t ImageStore::GetScrambleRotation(int* rotation) {
    if (rotation)
        *rotation = rotation_;
    return kOk;
}

// Stops at a zero, at the end of the source field or when the buffer is full, and then terminates:
// "BACKUP" into five bytes gives "BACK". The source field itself needs no terminator.
std::uint32_t ImageStore::CopyText(const std::uint8_t* source, std::uint32_t size, char* buffer,
                                   std::uint32_t length) {
    if (!buffer || length == 0)
        return kOk;
    std::uint32_t n = 0;
    while (n + 1 < length && n < size && source[n])
        ++n;
    std::memcpy(buffer, source, n);
    buffer[n] = 0;
    return kOk;
}

std::uint32_t ImageStore::GetImageName(char* buffer, std::uint32_t length) {
    return CopyText(header_.get() + 12, 100, buffer, length);
}
std::uint32_t ImageStore::GetImageDescription(char* buffer, std::uint32_t length) {
    return CopyText(header_.get() + 112, 400, buffer, length);
}
std::uint32_t ImageStore::GetPartName(char* buffer, std::uint32_t length) {
    if (!selected_)
        return kNoPartitionSelected;
    return CopyText(record_ + 112, 100, buffer, length);
}
std::uint32_t ImageStore::GetPartDescription(char* buffer, std::uint32_t length) {
    if (!selected_)
        return kNoPartitionSelected;
    return CopyText(record_ + 212, 256, buffer, length);
}

// Shared by the record getters. value may be null, in which case only the selection is tested.
std::uint32_t ImageStore::GetRec(std::uint32_t offset, std::uint32_t* value) {
    if (!selected_)
        return kNoPartitionSelected;
    if (value)
        *value = Rec32(offset);
    return kOk;
}

std::uint32_t ImageStore::GetPartType(int* type) {
    std::uint32_t v = 0;
    std::uint32_t code = GetRec(16, &v);
    if (code == kOk && type)
        *type = int(v);
    return code;
}

// A stored kind of 1 is answered as 15 when the partition type at offset 16 is one of the four
// listed; other kinds pass unchanged.
std::uint32_t ImageStore::GetPartFileSystem(int* kind) {
    std::uint32_t v = 0;
    std::uint32_t code = GetRec(20, &v);
    if (code != kOk)
        return code;
    std::uint32_t type = Rec32(16);
    if (v == 1 && (type == 11 || type == 12 || type == 27 || type == 28))
        v = 15;
    if (kind)
        *kind = int(v);
    return kOk;
}

std::uint32_t ImageStore::GetPartBlockCount(std::uint32_t* v) {
    return GetRec(32, v);
}
std::uint32_t ImageStore::GetPartSectorsPerBlock(std::uint32_t* v) {
    return GetRec(28, v);
}
std::uint32_t ImageStore::GetPartBytesPerSector(std::uint32_t* v) {
    return GetRec(36, v);
}
std::uint32_t ImageStore::GetRecordValue68(std::uint32_t* v) {
    return GetRec(68, v);
}
std::uint32_t ImageStore::GetPartSectorCount(std::uint32_t* v) {
    return GetRec(24, v);
}
std::uint32_t ImageStore::GetCompressionMethod(std::uint32_t* v) {
    return GetRec(60, v);
}
std::uint32_t ImageStore::GetBitmapSize(std::uint32_t* v) {
    return GetRec(48, v);
}
std::uint32_t ImageStore::GetPartUsedBlocks(std::uint32_t* v) {
    return GetRec(72, v);
}
std::uint32_t ImageStore::GetRecordValue88(std::uint32_t* v) {
    return GetRec(88, v);
}
std::uint32_t ImageStore::GetRecordValue100(std::uint32_t* v) {
    return GetRec(100, v);
}
std::uint32_t ImageStore::GetRecordValue104(std::uint32_t* v) {
    return GetRec(104, v);
}
std::uint32_t ImageStore::GetRecordValue76(std::uint32_t* v) {
    return GetRec(76, v);
}
std::uint32_t ImageStore::GetRecordValue108(std::uint32_t* v) {
    return GetRec(108, v);
}
std::uint32_t ImageStore::GetRecordValue508(std::uint32_t* v) {
    return GetRec(508, v);
}
std::uint32_t ImageStore::GetRecordValue476(std::uint32_t* v) {
    return GetRec(476, v);
}

std::uint32_t ImageStore::GetPartDate(int* year, int* month, int* day) {
    if (!selected_)
        return kNoPartitionSelected;
    // The year takes two bytes, the low one first: D0 07 is 2000.
    if (year)
        *year = record_[40] | record_[41] << 8;
    if (month)
        *month = record_[42];
    if (day)
        *day = record_[43];
    return kOk;
}

std::uint32_t ImageStore::GetPartDataSize(std::uint32_t* low, std::uint32_t* high,
                                          bool plusRecord) {
    if (!selected_)
        return kNoPartitionSelected;
    std::uint64_t size = DataSize();
    // The addition comes from the record of the segment that is open now, so with plusRecord the
    // answer depends on which segment was last opened.
    if (Spanned() && plusRecord && currentSegment_ != std::int64_t(recordSegment_))
        size += segmentRecordDataSize_;
    if (low)
        *low = std::uint32_t(size);
    if (high)
        *high = std::uint32_t(size >> 32);
    return kOk;
}

std::uint32_t ImageStore::GetPartKind(int* kind) {
    if (!selected_)
        return kNoPartitionSelected;
    if (kind)
        *kind = (Rec32(56) & kRecLogical) ? 1 : 2;
    return kOk;
}

std::uint32_t ImageStore::GetPartDriveLetter(char* letter) {
    if (!selected_)
        return kNoPartitionSelected;
    if (letter)
        *letter = char(record_[64]);
    return kOk;
}

// A stored 0 means that the data has no key; other values are masked in the record. Unscramble
// ignores the code and relies on its own 0 staying in place when nothing is selected.
std::uint32_t ImageStore::GetPasswordKey(std::uint32_t* key) {
    if (!selected_)
        return kNoPartitionSelected;
    std::uint32_t stored = Rec32(92);
    if (key)
        *key = stored == 0 ? 0 : stored ^ kLegacyKeyMask;
    return kOk;
}

// For an early header this is the 1 or 2 that CompleteHeader filled in.
std::uint32_t ImageStore::GetVersion(short* major, short* minor) {
    if (major)
        *major = short(Hdr32(2020));
    if (minor)
        *minor = 0;
    return kOk;
}

bool ImageStore::HasPartFlag100() {
    return selected_ && (Rec32(56) & kRecFlag100);
}
bool ImageStore::HasPartFlag200() {
    return selected_ && (Rec32(56) & kRecFlag200);
}
bool ImageStore::HasPartFlag800() {
    return selected_ && (Rec32(56) & kRecFlag800);
}

std::uint32_t ImageStore::IsReadOnly(int* readOnly) {
    if (readOnly)
        *readOnly = 1;
    return kOk;
}

// *spanned is set to 0 even when the answer is kNoPartitionSelected.
std::uint32_t ImageStore::IsSpanned(int* spanned) {
    if (spanned)
        *spanned = selected_ && Spanned() ? 1 : 0;
    return selected_ ? kOk : kNoPartitionSelected;
}

// For compressed data this is the place of the next stored byte the decoder will use: 65,536 read
// with 1,000 still staged gives 64,536. For other data it counts from the start of the current
// segment's share.
std::uint64_t ImageStore::GetDataPosition() {
    if (!selected_)
        return 0;
    if (compressed_)
        return logical_ - (decoder_ ? decoder_->inEnd - decoder_->inStart : 0);
    return logical_ - segmentLogicalStart_;
}

// Decoded bytes not yet delivered; GetDataPosition does not account for them.
std::uint32_t ImageStore::GetBufferedCount() {
    return decoder_ ? decoder_->outEnd - decoder_->outStart : 0;
}

// Also the test whether a state can be saved at all. Method 100 and the methods from 300 on are
// left out, although they too use an LZS state.
std::uint32_t ImageStore::GetDecoderStateSize() {
    std::uint32_t method = Rec32(60);
    return selected_ && compressed_ && method >= 101 && method <= 105 ? LzsDecompressScratchSize()
                                                                      : 0;
}

// state must have room for GetDecoderStateSize bytes. The copy holds the decoder's history but not
// the staged input and output, nor the position.
std::uint32_t ImageStore::SaveDecoderState(void* state) {
    if (!GetDecoderStateSize())
        return kNotAllowed;
    std::uint32_t code = SetUpDecoder();
    if (code != kOk)
        return code;
    std::memcpy(state, decoder_->lzsState.get(), LzsDecompressScratchSize());
    return kOk;
}

// Replaces the history only. Bytes already staged stay and would be decoded with the new history,
// so the position has to be set as well.
std::uint32_t ImageStore::RestoreDecoderState(const void* state) {
    if (!GetDecoderStateSize())
        return kNotAllowed;
    std::uint32_t code = SetUpDecoder();
    if (code != kOk)
        return code;
    std::memcpy(decoder_->lzsState.get(), state, LzsDecompressScratchSize());
    return kOk;
}

std::uint32_t ImageStore::GetImageIdentity() {
    return Hdr32(512);
}
std::uint32_t ImageStore::GetSelectedPartition() {
    return selected_;
}

// Starts the index for the selected partition: slots before its own segment get 0, its own gets
// the last logical position found there, and later ones stay unknown until OpenSegment reaches
// them.
std::uint32_t ImageStore::BuildSegmentIndex() {
    if (!selected_)
        return kNoPartitionSelected;
    // The segment with the record must be the open one, because the file size below is taken from
    // it.
    std::uint32_t code = OpenSegment(recordSegment_);
    if (code != kOk)
        return code;
    if (segmentIndex_.size() < GetPartitionCount())
        segmentIndex_.resize(GetPartitionCount());
    std::vector<std::uint64_t>& index = segmentIndex_[selected_ - 1];
    try {
        index.assign(GetSegmentCount(), kUnknownSegmentEnd);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    std::uint32_t slot = IndexSlot(recordSegment_);
    if (slot >= index.size())
        return kBadSegmentIndex;
    for (std::uint32_t s = 0; s < slot; ++s)
        index[s] = 0;
    std::uint64_t size = file_->GetSize();
    // Data starting at 9,000 in a file of 10,000 bytes gives a length of 1,000 and an entry of
    // 999. Without any data the entry is 0.
    std::uint64_t start = recordStart_ + kLegacyRecordSize + Rec32(48);
    std::uint64_t length = size > start ? size - start : 0;
    index[slot] = length ? length - 1 : 0;
    return kOk;
}

// Takes a ready index in place of a built one. It must have one entry per segment, segment 0
// included if there is one; the entries are copied, so the table stays the caller's.
std::uint32_t ImageStore::SetSegmentIndex(std::uint32_t count, const std::uint64_t* table) {
    if (!selected_)
        return kNoPartitionSelected;
    if (count != GetSegmentCount() || !table)
        return kBadSegmentIndex;
    if (segmentIndex_.size() < GetPartitionCount())
        segmentIndex_.resize(GetPartitionCount());
    segmentIndex_[selected_ - 1].assign(table, table + count);
    return kOk;
}

// The pointer leads into the store's own index and lasts until that index is set or built again or
// the store is closed.
const std::uint64_t* ImageStore::GetSegmentIndex(std::uint32_t* count) {
    if (selected_ && selected_ <= segmentIndex_.size() && !segmentIndex_[selected_ - 1].empty()) {
        if (count)
            *count = std::uint32_t(segmentIndex_[selected_ - 1].size());
        return segmentIndex_[selected_ - 1].data();
    }
    if (count)
        *count = 0;
    return nullptr;
}

} // namespace imagestore
