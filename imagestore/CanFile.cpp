/*
 * Writes and reads an image as numbered frames of equal size, spread over one or more segment
 * files. On the way out AppendData fills a frame through an encoder, CompleteFrame closes it, and
 * FlushFrame stores it, moving to the next segment when the limit or the medium is reached. On the
 * way in ReadData asks FindFrame for the frame holding a logical position; that calls LoadFrame,
 * which opens the right segment, checks the frame and sets up a decoder. Both share the segment
 * counters and tables_, and header0_ must be filled before frames are begun or checked.
 */
#include "imagestore/CanFile.h"

#include "engine/support/FileSysExtender.h"
#include "engine/support/ProductSettings.h"
#include "imagestore/CanStreams.h"
#include "imagestore/CoderPool.h"
#include "imagestore/Crc32.h"
#include "imagestore/FrameEcc.h"
#include "imagestore/ImageStoreResult.h"
#include "imagestore/MediaInterfaces.h"
#include "platform/Clock.h"
#include "platform/Win32Error.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

namespace imagestore {

namespace {

constexpr std::uint32_t kVerifyPiece = 100000;

std::uint32_t Low(std::uint64_t v) {
    return static_cast<std::uint32_t>(v);
}
std::uint32_t High(std::uint64_t v) {
    return static_cast<std::uint32_t>(v >> 32);
}

} // namespace

// ---- names ----

bool IsReservedSegmentName(const char* path) {
    // A dot and exactly three digits at the end, as in "disk.002", is the form SegmentName gives
    // to later segments. The factories refuse it so that an image cannot be named like another
    // image's segment.
    if (!path)
        return false;
    std::size_t n = std::strlen(path);
    if (n < 4 || path[n - 4] != '.')
        return false;
    for (std::size_t i = n - 3; i < n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(path[i])))
            return false;
    return true;
}

// Segment 0 is the image path itself; later ones swap the extension for k + 1 in three digits, so
// "disk.img" goes on with "disk.002". The number wraps at 1000: k = 999 gives ".000".
std::string SegmentName(const std::string& imagePath, std::uint32_t k) {
    if (k == 0)
        return imagePath;
    std::size_t slash = imagePath.find_last_of("\\/");
    std::size_t dot = imagePath.rfind('.');
    std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                           ? imagePath.substr(0, dot)
                           : imagePath;
    char ext[8];
    std::snprintf(ext, sizeof ext, ".%03u", (k + 1) % 1000);
    return stem + ext;
}

// ---- factories ----

CanFile::CanFile(const char* path, MEDIA_CHANGE_CALLBACK* callback)
    : path_(path ? path : ""), callback_(callback) {
    if (path_.size() >= 300)
        path_.resize(299);
}

CanFile::~CanFile() {
    Close();
    CloseSegment();
    if (cdt_)
        cdt_->Release();
}

namespace {

// work stores the new object in c before it can fail, so a half-made image is released here and
// the caller gets null with the code in *error. A reserved name is refused before anything is
// created.
template <class Work> CanFile* Make(const char* path, int* error, Work&& work) {
    int e = 0;
    CanFile* c = nullptr;
    if (IsReservedSegmentName(path)) {
        e = ERR_IMAGE_NAME_RESERVED;
    } else {
        e = work(&c);
    }
    if (e && c) {
        c->Release();
        c = nullptr;
    }
    if (error)
        *error = e;
    return c;
}

std::uint64_t Limit(std::uint32_t low, std::uint32_t high) {
    std::uint64_t limit = std::uint64_t{high} << 32 | low;
    return limit ? limit : 0x7FFFFFFF;
}

} // namespace

CanFile* CanFileCreate(const char* path, const char16_t* password, std::uint32_t limitLow,
                       std::uint32_t limitHigh, std::uint32_t createFlags,
                       MEDIA_CHANGE_CALLBACK* callback, int* error) {
    return Make(path, error, [&](CanFile** out) {
        *out = new (std::nothrow) CanFile(path, callback);
        if (!*out)
            return int{ERR_IMAGE_NO_MEMORY};
        return (*out)->CreateImage(password, Limit(limitLow, limitHigh), createFlags);
    });
}

CanFile* CanFileOpenReadOnly(const char* path, MEDIA_CHANGE_CALLBACK* callback, int* error) {
    return Make(path, error, [&](CanFile** out) {
        *out = new (std::nothrow) CanFile(path, callback);
        if (!*out)
            return int{ERR_IMAGE_NO_MEMORY};
        return (*out)->OpenImage(false, 0x7FFFFFFF);
    });
}

CanFile* CanFileOpenForAppend(const char* path, std::uint32_t limitLow, std::uint32_t limitHigh,
                              MEDIA_CHANGE_CALLBACK* callback, int* error) {
    return Make(path, error, [&](CanFile** out) {
        *out = new (std::nothrow) CanFile(path, callback);
        if (!*out)
            return int{ERR_IMAGE_NO_MEMORY};
        return (*out)->OpenImage(true, Limit(limitLow, limitHigh));
    });
}

int CanFileDelete(const char* path, MEDIA_CHANGE_CALLBACK* callback) {
    if (IsReservedSegmentName(path))
        return ERR_IMAGE_NAME_RESERVED;
    CanFile* c = new (std::nothrow) CanFile(path, callback);
    if (!c)
        return ERR_IMAGE_NO_MEMORY;
    int e = c->Discard();
    c->Release();
    return e;
}

// ---- reference counting and small operations ----

std::uint32_t CanFile::AddRef() {
    return ++references_;
}

std::uint32_t CanFile::Release() {
    std::uint32_t left = --references_;
    if (left == 0)
        delete this;
    return left;
}

void* CanFile::QueryInterface(const char*) {
    return nullptr;
}

int CanFile::GetInfo(std::uint32_t* flags, std::uint32_t* segmentCount, std::uint64_t* storedBytes,
                     std::uint64_t* logicalLength) {
    // Turns the header bits back into the CAN_ flags that CreateImage takes. The Deflate modes
    // come out as two flags, and CAN_NO_RESERVED stands for a header bit that is clear.
    std::uint32_t img = ImageFlags();
    if (flags) {
        std::uint32_t f = 0;
        if (img & kImgPayloadCrc)
            f |= CAN_PAYLOAD_CRC;
        switch (CompressionOf(img)) {
        case kModeLzs:
            f |= CAN_LZS;
            break;
        case kModeLz:
            f |= CAN_LZ;
            break;
        case kModeDeflate1:
            f |= CAN_LZS | CAN_DEFLATE;
            break;
        case kModeDeflate5:
            f |= CAN_LZ | CAN_DEFLATE;
            break;
        default:
            break;
        }
        if (verifyAfterWrite_)
            f |= CAN_VERIFY;
        if (!(img & kImgReservedArea))
            f |= CAN_NO_RESERVED;
        if (img & kImgNoAppend)
            f |= CAN_NO_APPEND;
        if (EccModeOf(img))
            f |= CAN_ECC;
        if (compatible_)
            f |= CAN_COMPATIBLE;
        if (keepMedium_)
            f |= CAN_KEEP_MEDIUM;
        if (PasswordModeOf(img))
            f |= CAN_PASSWORD;
        *flags = f;
    }
    if (segmentCount)
        *segmentCount = segCount_;
    if (storedBytes)
        *storedBytes = std::uint64_t{FrameSize()} * totalFrames_;
    if (logicalLength)
        *logicalLength = totalLength_;
    return ERR_OK;
}

int CanFile::GetPath(char* buffer, int length) {
    if (!buffer || length <= 0)
        return ERR_INVALID_OPERATION;
    std::size_t n = std::min<std::size_t>(path_.size(), static_cast<std::size_t>(length - 1));
    std::memcpy(buffer, path_.data(), n);
    buffer[n] = 0;
    return ERR_OK;
}

std::uint32_t CanFile::GetWriteFrame() {
    return writing_ ? GetU32(write_.data.get() + kHdrFrameNumber) : 0xFFFFFFFFu;
}

int CanFile::SetReadAheadHint(std::uint32_t frame) {
    if (preread_)
        readAhead_ = frame;
    return ERR_OK;
}

// Leaves the password in password_ when its CRC equals the check value in the first header, and
// clears the buffer otherwise. An empty or null password is refused even if the CRC would agree.
// Units past kMaxPasswordUnits are ignored, as in CreateImage.
bool CanFile::Checker::TryPassword(const char16_t* password) {
    CanFile& c = owner_;
    std::fill(std::begin(c.password_), std::end(c.password_), u'\0');
    if (password)
        for (std::size_t i = 0; i < kMaxPasswordUnits && password[i]; ++i)
            c.password_[i] = password[i];
    std::uint32_t mode = PasswordModeOf(GetU32(c.header0_ + kHdrImageFlags));
    if ((mode == 1 || mode == 2) && c.password_[0] &&
        PasswordCrc(c.password_) == GetU32(c.header0_ + kHdrPasswordCheck))
        return true;
    std::fill(std::begin(c.password_), std::end(c.password_), u'\0');
    return false;
}

std::uint32_t CanFile::ReReadCount() const {
    int n = GetProductSettings().ReReadCount;
    return static_cast<std::uint32_t>(std::clamp(n, 0, kMaxReReadCount));
}

bool CanFile::AllocBuffer(Buffer& b) {
    if (!b.data)
        b.data.reset(new (std::nothrow) std::uint8_t[std::size_t{FrameSize()} + kFrameSlack]());
    b.frame = -1;
    return b.data != nullptr;
}

// ---- create ----

int CanFile::CreateImage(const char16_t* password, std::uint64_t limit, std::uint32_t flags) {
    // Sets up the first header, the encoders and the file of segment 0; no frame is written until
    // AppendData begins one. If CAN_LZS and CAN_LZ are both given, CAN_LZS wins, and CAN_DEFLATE
    // without either leaves the image stored.
    writer_ = true;
    verifyAfterWrite_ = flags & CAN_VERIFY;
    compatible_ = flags & CAN_COMPATIBLE;
    keepMedium_ = flags & CAN_KEEP_MEDIUM;

    std::uint32_t mode = kModeStored;
    if (flags & CAN_LZS)
        mode = flags & CAN_DEFLATE ? kModeDeflate1 : kModeLzs;
    else if (flags & CAN_LZ)
        mode = flags & CAN_DEFLATE ? kModeDeflate5 : kModeLz;
    std::uint32_t img = mode << 16;
    if (!(flags & CAN_NO_RESERVED))
        img |= kImgReservedArea;
    if (flags & CAN_PAYLOAD_CRC)
        img |= kImgPayloadCrc;
    if (flags & CAN_NO_APPEND)
        img |= kImgNoAppend;
    if (flags & CAN_ECC)
        img |= 1u << 24;
    std::uint32_t check = 0;
    if (password && password[0]) {
        for (std::size_t i = 0; i < kMaxPasswordUnits && password[i]; ++i)
            password_[i] = password[i];
        check = PasswordCrc(password_);
        // Mode 2, for a stored image with payload CRCs, is the one in which Scramble acts; other
        // combinations get mode 1, where it returns at once.
        img |= (mode == kModeStored && (flags & CAN_PAYLOAD_CRC) ? 2u : 1u) << 20;
    }
    std::uint8_t* h = header0_;
    PutU32(h + kHdrMagic, kCanMagic);
    PutU32(h + kHdrPayloadOffset, kHeaderSize);
    PutU32(h + kHdrHeaderSize, kHeaderSize);
    h[kHdrVersion] = 1;
    h[kHdrOldestVersion] = 1;
    PutU32(h + kHdrIdentity, static_cast<std::uint32_t>(platform::CurrentClock().Now()));
    PutU32(h + kHdrImageFlags, img);
    PutU32(h + kHdrPasswordCheck, check);
    PutU32(h + kHdrFrameSize, flags & CAN_ECC ? kEccFrameSize : kPlainFrameSize);
    PutU32(h + kHdrPayloadEnd, flags & CAN_ECC ? kEccPayloadEnd : kPlainFrameSize);
    haveHeader0_ = true;

    // A limit below one frame is raised to one frame, so that a segment's first frame passes the
    // test in FlushFrame.
    limit_ = std::max<std::uint64_t>(limit, FrameSize());
    std::uint32_t capacity = PayloadEnd() - kHeaderSize;
    if (!AllocBuffer(write_))
        return ERR_IMAGE_NO_MEMORY;
    // The stored encoder is needed in compressed images too: BeginFrame uses it for a first frame
    // with a reserved area or the compatible layout.
    storedEncoder_.reset(MakeStoredEncoder());
    if (mode != kModeStored)
        compressor_.reset(MakeEncoderForMode(mode, capacity));
    if (!storedEncoder_ || (mode != kModeStored && !compressor_))
        return ERR_IMAGE_NO_MEMORY;

    segIndex_ = 0;
    if (int e = CreateSegmentFile(path_, 0, FrameSize(), false)) {
        write_.data.reset();
        return e;
    }
    segCount_ = 1;
    if (img & kImgReservedArea) {
        if (Capabilities(path_) & 0x80)
            PutU32(h + kHdrImageFlags, img & ~kImgReservedArea);
        else
            reserved_ = kReservedAreaSize;
    }
    return ERR_OK;
}

// ---- writing ----

void CanFile::BeginFrame() {
    // Number and position follow from the segment counters, so they carry on across segments: with
    // segFirstFrame_ 10 and segFrames_ 3 the frame is number 13.
    std::uint8_t* f = write_.data.get();
    std::memset(f, 0, kHeaderSize);
    PutU32(f + kHdrMagic, kCanMagic);
    PutU32(f + kHdrHeaderSize, kHeaderSize);
    PutU32(f + kHdrPayloadOffset, kHeaderSize);
    std::memcpy(f + kHdrCommonStart, header0_ + kHdrCommonStart, kHdrCommonLength);
    std::uint32_t number = segFirstFrame_ + segFrames_;
    PutU32(f + kHdrFrameNumber, number);
    PutU64(f + kHdrPosition, segLogicalStart_ + segBytes_);
    std::uint32_t img = ImageFlags();
    bool special = number == 0 && ((img & kImgReservedArea) || compatible_);
    if (!special && CompressionOf(img) != kModeStored) {
        encoder_ = compressor_.get();
        PutU32(f + kHdrFrameFlags, kFrameCoded);
    } else {
        encoder_ = storedEncoder_.get();
    }
    std::uint32_t capacity = PayloadEnd() - kHeaderSize;
    encoder_->Begin(f + kHeaderSize, capacity);
    // The padding and the reserved area pass through the encoder with a null source, so they count
    // as logical bytes and real data starts after them. The reserved area is cut to what the
    // padding leaves of the payload.
    if (number == 0 && compatible_) {
        encoder_->Write(nullptr, kCompatPadding);
        PutU32(f + kHdrMagic, kCompatMagic);
        PutU32(f + kHdrPayloadOffset, kCompatPayloadOffset);
        PutU32(f + kCompatVersionAt1, 4);
        PutU32(f + kCompatVersionAt2, 4);
    }
    if (number == 0 && (img & kImgReservedArea)) {
        std::uint32_t before = encoder_->BytesIn();
        PutU32(f + kHdrOffset68, before);
        reserved_ = std::min(reserved_, capacity - before);
        encoder_->Write(nullptr, reserved_);
    }
    write_.frame = number;
    writing_ = true;
}

int CanFile::CompleteFrame() {
    std::uint8_t* f = write_.data.get();
    PutU32(f + kHdrLogicalBytes, encoder_->BytesIn());
    PutU32(f + kHdrCodedEnd, encoder_->Finish());
    if (int e = FlushFrame()) {
        writeFailed_ = e;
        return e;
    }
    return ERR_OK;
}

// Feeds the encoder until it takes no more, closes the frame and goes on in a new one. A length of
// 0 makes one pass that closes the open frame, or an empty new one if none is open. *position is
// the logical position of the first byte: in a frame starting at 5000 with 200 bytes taken it is
// 5200, which still holds if that frame turns out full, as the next one starts there.
int CanFile::AppendData(const void* data, std::uint32_t length, std::uint64_t* position) {
    if (writeFailed_)
        return writeFailed_;
    if (!write_ || !file_)
        return ERR_INVALID_OPERATION;
    auto bytes = static_cast<const std::uint8_t*>(data);
    bool first = true;
    bool flush = length == 0;
    while (length > 0 || flush) {
        if (!writing_)
            BeginFrame();
        if (first && position)
            *position = GetU64(write_.data.get() + kHdrPosition) + encoder_->BytesIn();
        first = false;
        std::uint32_t took = length ? encoder_->Write(bytes, length) : 0;
        if (took) {
            if (bytes)
                bytes += took;
            length -= took;
            continue;
        }
        flush = false;
        if (int e = CompleteFrame())
            return e;
    }
    return ERR_OK;
}

// XOR is its own inverse, so the same call scrambles and restores. The header stays readable
// because the key and the payload offset are taken from it, and a tail shorter than 4 bytes is
// left as it is.
void CanFile::Scramble(std::uint8_t* f) {
    if (PasswordModeOf(GetU32(f + kHdrImageFlags)) != 2)
        return;
    std::uint32_t key = GetU32(f + kHdrPasswordCheck) ^ kScrambleConstant;
    std::uint32_t from = GetU32(f + kHdrPayloadOffset);
    std::uint32_t end = PayloadEnd();
    for (std::uint32_t at = from; at + 4 <= end; at += 4)
        PutU32(f + at, GetU32(f + at) ^ key);
}

// The steps build on each other: the payload CRC covers the scrambled bytes, as ReadFrameOnly
// checks it before it unscrambles, and the error-correction data is made last, after both CRCs are
// in place. Afterwards f holds the scrambled form.
CanFile::WriteOutcome CanFile::WriteFrame(std::uint8_t* f, std::uint32_t index) {
    std::uint32_t number = GetU32(f + kHdrFrameNumber);
    tables_.RecordFrameEnd(number, GetU64(f + kHdrPosition) + GetU32(f + kHdrLogicalBytes));
    Scramble(f);
    PutU32(f + kHdrHeaderCrc, Crc32(f, kHdrHeaderCrc));
    if (ImageFlags() & kImgPayloadCrc)
        PutU32(f + kHdrPayloadCrc, Crc32(f + kHeaderSize, PayloadEnd() - kHeaderSize));
    if (EccModeOf(ImageFlags()) == 1)
        EccEncodeFrame(f);
    std::uint64_t at = std::uint64_t{index} * FrameSize();
    std::uint32_t done = 0;
    bool ok = file_ && file_->Seek(Low(at), High(at));
    if (ok) {
        // Cleared so that an error left by an earlier call is not taken for a full medium.
        platform::SetLastError(0);
        ok = file_->Write(f, FrameSize(), &done);
    }
    if (ok && done == FrameSize())
        return WriteOutcome::Ok;
    // The host reports a full medium as a failed call; it is still the short write that moves
    // the image on to the next segment.
    std::uint32_t error = ok ? 0 : platform::GetLastError();
    bool full = error == platform::ERROR_DISK_FULL || error == platform::ERROR_HANDLE_DISK_FULL;
    // Cuts off what was written of the frame, so that the segment ends with its last whole frame.
    if (file_ && at != 0)
        file_->SetSize(Low(at), High(at));
    return !ok && done == 0 && !full ? WriteOutcome::Failed : WriteOutcome::Short;
}

int CanFile::FlushFrame() {
    std::uint8_t* f = write_.data.get();
    WriteOutcome w = WriteOutcome::Short;
    // Counts the frame about to be written: with frames of 1000 bytes and a limit of 3500, the
    // third passes at 3000 and the fourth, at 4000, goes to the next segment.
    if ((std::uint64_t{segFrames_} + 1) * FrameSize() <= limit_) {
        w = WriteFrame(f, segFrames_);
        if (w == WriteOutcome::Failed)
            return ERR_IMAGE_WRITE;
        if (w == WriteOutcome::Short) {
            // The frame was scrambled on the way out; give the next segment the clear bytes.
            Scramble(f);
        }
    }
    // The frame keeps its number and position in the new segment, because NextSegment adds the old
    // segment's frames and bytes to the starting values.
    if (w != WriteOutcome::Ok) {
        if (int e = NextSegment())
            return e;
        w = WriteFrame(f, 0);
        if (w != WriteOutcome::Ok) {
            // A segment without a whole frame is known to nobody as this image's file, not
            // even to Discard: it goes now.
            if (segIndex_ > 0) {
                CloseSegment();
                fsxDelete(SegmentName(path_, static_cast<std::uint32_t>(segIndex_)).c_str());
                segCount_ = static_cast<std::uint32_t>(segIndex_);
            }
            return w == WriteOutcome::Failed ? ERR_IMAGE_WRITE : ERR_IMAGE_DISK_FULL;
        }
    }
    std::uint32_t bytes = GetU32(f + kHdrLogicalBytes);
    ++segFrames_;
    segBytes_ += bytes;
    totalLength_ += bytes;
    totalFrames_ = GetU32(f + kHdrFrameNumber) + 1;
    writing_ = false;
    write_.frame = -1;
    return ERR_OK;
}

int CanFile::NextSegment() {
    // The check reads through file_, so it comes before CloseSegment.
    if (file_ && verifyAfterWrite_ && !cdt_)
        if (int e = VerifyWrittenSegment())
            return e;
    CloseSegment();
    bool replace = false;
    // A segment that got no frame is deleted and made again under the same index, so no empty one
    // stays in the chain; otherwise the index and the starting values advance.
    if (segFrames_ > 0) {
        tables_.RecordSegmentEnd(static_cast<std::uint32_t>(segIndex_),
                                 segFirstFrame_ + segFrames_);
        ++segIndex_;
        segFirstFrame_ += segFrames_;
        segLogicalStart_ += segBytes_;
        segFrames_ = 0;
        segBytes_ = 0;
    } else {
        fsxDelete(SegmentName(path_, static_cast<std::uint32_t>(segIndex_)).c_str());
        replace = true;
    }
    auto k = static_cast<std::uint32_t>(segIndex_);
    if (int e = CreateSegmentFile(SegmentName(path_, k), k, FrameSize(), replace))
        return e;
    segCount_ = k + 1;
    return ERR_OK;
}

int CanFile::VerifyWrittenSegment() {
    // Reads the segment's frames back through ReadFrame, with its CRC checks. When a frame is
    // still waiting in write_, as when FlushFrame changes segments, the second buffer is used so
    // that frame is not overwritten. VerifyProgress returning false ends the loop early without an
    // error.
    Buffer* b = &write_;
    if (writing_) {
        if (!AllocBuffer(verify_))
            return ERR_IMAGE_NO_MEMORY;
        b = &verify_;
    }
    if (callback_)
        callback_->VerifyBegin();
    int e = ERR_OK;
    for (std::uint32_t i = 0; i < segFrames_; ++i) {
        e = ReadFrame(b->data.get(), i);
        if (e)
            break;
        if (callback_ && !callback_->VerifyProgress(segFrames_, i + 1))
            break;
    }
    b->frame = -1;
    if (callback_)
        callback_->VerifyEnd();
    return e;
}

// ---- reading ----

bool CanFile::HeaderValid(const std::uint8_t* h) const {
    std::uint32_t magic = GetU32(h + kHdrMagic);
    // The compatible magic is accepted at logical position 0 alone, where BeginFrame writes it.
    // The fields must satisfy header size <= payload offset < payload end <= frame size, so that
    // payload lengths taken from them do not wrap below zero.
    if (magic != kCanMagic && !(magic == kCompatMagic && GetU64(h + kHdrPosition) == 0))
        return false;
    std::uint32_t headerSize = GetU32(h + kHdrHeaderSize);
    std::uint32_t payloadEnd = GetU32(h + kHdrPayloadEnd);
    if (headerSize < kHeaderSize || headerSize >= payloadEnd ||
        payloadEnd > GetU32(h + kHdrFrameSize) || GetU32(h + kHdrPayloadOffset) < headerSize ||
        GetU32(h + kHdrPayloadOffset) >= payloadEnd)
        return false;
    return Crc32(h, kHdrHeaderCrc) == GetU32(h + kHdrHeaderCrc);
}

int CanFile::ReadFrame(std::uint8_t* f, std::uint32_t index) {
    int e = ReadFrameOnly(f, index);
    if (!e)
        NoteFrame(f);
    return e;
}

// One frame tells where two end: its own end, and its start, which is the end of the frame before.
// This feeds the tables LoadFrame and FindFrame search.
void CanFile::NoteFrame(const std::uint8_t* f) {
    std::uint32_t number = GetU32(f + kHdrFrameNumber);
    std::uint64_t start = GetU64(f + kHdrPosition);
    std::uint64_t end = start + GetU32(f + kHdrLogicalBytes);
    tables_.RecordFrameEnd(number, end);
    if (number > 0)
        tables_.RecordFrameEnd(number - 1, start);
}

// Leaves tables_ alone, so that frames read ahead change nothing there until LoadFrame takes them.
// Frames that come in but fail the checks are read again up to ReReadCount() times; a failed seek,
// or a failed read that cannot be repaired, ends at once.
int CanFile::ReadFrameOnly(std::uint8_t* f, std::uint32_t index) {
    if (!file_)
        return ERR_INVALID_OPERATION;
    const std::uint32_t size = FrameSize();
    const std::uint64_t at = std::uint64_t{index} * size;
    const std::uint32_t reads = 1 + ReReadCount();
    for (std::uint32_t attempt = 0; attempt < reads; ++attempt) {
        if (!file_->Seek(Low(at), High(at)))
            return ERR_IMAGE_READ;
        // With a hint of 10 and index 4 this asks for 7 frames. The hint is used once, whatever it
        // asks for.
        if (readAhead_ >= 0 && preread_) {
            if (readAhead_ >= index)
                preread_->ReadAhead(at, static_cast<std::uint32_t>((readAhead_ - index + 1) * size),
                                    0);
            readAhead_ = -1;
        }
        std::uint32_t done = 0;
        if (!file_->Read(f, size, &done)) {
            if (EccModeOf(ImageFlags()) != 1 || size != kEccFrameSize)
                return ERR_IMAGE_READ;
            // After a failed read the frame is fetched piece by piece; pieces that still fail are
            // zeroed and listed for EccRepairFrame. Three can be listed, a fourth ends the read.
            std::uint32_t erased[kEccPieces];
            std::uint32_t count = 0;
            for (std::uint32_t j = 0; j < kEccPieces; ++j) {
                std::uint64_t p = at + std::uint64_t{j} * kEccPieceSize;
                std::uint32_t got = 0;
                bool ok = file_->Seek(Low(p), High(p)) &&
                          file_->Read(f + j * kEccPieceSize, kEccPieceSize, &got);
                if (!ok || got < kEccPieceSize) {
                    if (count == 3)
                        return ERR_IMAGE_READ;
                    erased[count++] = j;
                    std::memset(f + j * kEccPieceSize, 0, kEccPieceSize);
                }
            }
            if (count)
                EccRepairFrame(f, count, erased);
            done = size;
        }
        bool ok = done == size && HeaderValid(f) &&
                  GetU32(f + kHdrHeaderSize) == GetU32(header0_ + kHdrHeaderSize) &&
                  !std::memcmp(f + kHdrCommonStart, header0_ + kHdrCommonStart, kHdrCommonLength);
        if (ok && (ImageFlags() & kImgPayloadCrc))
            ok = Crc32(f + kHeaderSize, PayloadEnd() - kHeaderSize) == GetU32(f + kHdrPayloadCrc);
        if (ok) {
            Scramble(f);
            return ERR_OK;
        }
    }
    return ERR_IMAGE_INVALID;
}

// Brings a frame into read_ and leaves decoder_ ready for ReadData. read_.frame stays -1 while the
// buffer changes, so after a failure its content is not taken for a loaded frame.
int CanFile::LoadFrame(std::uint32_t frame) {
    if (!read_)
        return ERR_INVALID_OPERATION;
    if (read_.frame == frame)
        return ERR_OK;
    // Each segment opened sets a new frame range to test; the search gives up when tables_ sends
    // it back to one of the last two tried.
    std::int64_t tried[2] = {-1, -1};
    while (!file_ || segIndex_ < 0 || frame < segFirstFrame_ ||
           frame - segFirstFrame_ >= segFrames_) {
        std::uint32_t k = tables_.SegmentOfFrame(frame);
        if (k == tried[0] || k == tried[1])
            return ERR_IMAGE_NOT_FOUND;
        tried[1] = tried[0];
        tried[0] = k;
        if (int e = OpenSegmentForReading(k))
            return e;
    }
    read_.frame = -1;
    if (aheadStop_ >= 0 && frame >= aheadStop_)
        aheadStop_ = -1;
    FrameDecoder* decoded = nullptr;
    // A frame held by the read-ahead was read without touching tables_, so its ends are noted now;
    // if it brings a decoder, that one is used and not begun again.
    const bool taken = ahead_ && ahead_->Take(frame, read_.data, &decoded);
    std::uint8_t* f = read_.data.get();
    if (taken)
        NoteFrame(f);
    else if (int e = ReadFrame(f, frame - segFirstFrame_))
        return e;
    // A frame must be the one its place says, and its counts must stay inside the frame.
    std::uint64_t start = GetU64(f + kHdrPosition);
    std::uint32_t bytes = GetU32(f + kHdrLogicalBytes);
    std::uint32_t capacity = PayloadEnd() - kHeaderSize;
    bool coded = GetU32(f + kHdrFrameFlags) & kFrameCoded;
    if (GetU32(f + kHdrFrameNumber) != frame || start + bytes < start ||
        (!coded && bytes > capacity))
        return ERR_IMAGE_INVALID;
    decoder_ = decoded ? decoded : coded ? decompressor_.get() : storedDecoder_.get();
    if (!decoder_)
        return ERR_INVALID_OPERATION;
    if (!decoded)
        decoder_->Begin(f + kHeaderSize, capacity, bytes, GetU32(f + kHdrCodedEnd));
    read_.frame = frame;
    const bool sequential = lastLoaded_ >= 0 && frame == lastLoaded_ + 1;
    lastLoaded_ = frame;
    sequentialRun_ = sequential || taken ? std::min(sequentialRun_ + 1, 30u) : 0;
    if (sequential || taken)
        ReadAhead(frame);
    return ERR_OK;
}

// Queues the frames after this one, or after the last one held, and stays inside the open segment
// because ReadFrameOnly reads from file_. A run of 1 allows 2 held frames, a run of 3 allows 8,
// and from 8 on the figure is 256 unless NextBuffer runs out first.
void CanFile::ReadAhead(std::uint32_t frame) {
    if (!ahead_) {
        std::uint32_t mode = CompressionOf(ImageFlags());
        if (mode == kModeStored || CoderThreads() < 2)
            return; // nothing to decode, or nobody to decode it
        ahead_ = FrameReadAhead::Make(mode, PayloadEnd() - kHeaderSize,
                                      std::size_t{FrameSize()} + kFrameSlack, CoderThreads());
        if (!ahead_)
            return;
    }
    std::uint64_t next = ahead_->Held() ? std::uint64_t{ahead_->LastHeld()} + 1 : frame + 1;
    std::uint64_t end =
        std::min<std::uint64_t>(std::uint64_t{segFirstFrame_} + segFrames_, totalFrames_);
    if (aheadStop_ >= 0)
        end = std::min<std::uint64_t>(end, static_cast<std::uint64_t>(aheadStop_));
    // A short run of frames (a folder walk that then reads elsewhere) gets a few frames decoded
    // ahead, a long one (a restore) every slot: twice as many for each further frame.
    const std::size_t most = std::size_t{1} << std::min(sequentialRun_, 8u);
    for (; next < end && ahead_->Held() < most; ++next) {
        std::uint8_t* f = ahead_->NextBuffer();
        if (!f)
            break;
        auto number = static_cast<std::uint32_t>(next);
        if (ReadFrameOnly(f, number - segFirstFrame_)) {
            // The frame is read again when the reader gets there, with the error it gives.
            aheadStop_ = number;
            break;
        }
        ahead_->Hold(number, GetU32(f + kHdrFrameFlags) & kFrameCoded, GetU32(f + kHdrLogicalBytes),
                     GetU32(f + kHdrCodedEnd));
    }
}

// Guesses a frame from the index, loads it and looks again until the loaded frame holds p. Loading
// notes the frame's ends in tables_, so the next guess can be closer. It gives up on an image
// without frames, a guess equal to one of the last two, or a spent budget.
int CanFile::FindFrame(std::uint64_t p) {
    if (!read_)
        return ERR_INVALID_OPERATION;
    auto holds = [this](std::uint64_t pos) {
        if (read_.frame < 0)
            return false;
        const std::uint8_t* f = read_.data.get();
        std::uint64_t start = GetU64(f + kHdrPosition);
        return pos >= start && pos - start < GetU32(f + kHdrLogicalBytes);
    };
    std::int64_t before[2] = {-1, -1};
    // The repeat test below only catches short cycles; a crafted index could make longer ones.
    std::uint64_t budget = std::uint64_t{totalFrames_} + 4;
    const std::uint64_t* idx = tables_.index;
    const std::uint32_t s = tables_.perSlot;
    while (!holds(p)) {
        std::uint32_t n = totalFrames_;
        if (n == 0 || budget-- == 0)
            return ERR_IMAGE_NOT_FOUND;
        std::int64_t est;
        if (p >= idx[kIndexEntries - 1]) {
            est = n - 1;
        } else {
            std::int64_t F = read_.frame;
            std::uint32_t l = F >= 0 ? static_cast<std::uint32_t>(F / s) : 0;
            if (l >= kIndexEntries || (l > 0 && p < idx[l - 1]))
                l = 0;
            while (idx[l] <= p)
                ++l; // ends: p is below the last entry
            // Equal neighbours do not tell which of their slots holds p, so the range lo to hi
            // spans them and the guess takes the middle.
            std::uint32_t lo = l >= 2 && idx[l - 2] == idx[l - 1] ? l - 1 : l;
            std::uint32_t hi = l < kIndexEntries - 2 && idx[l + 1] != idx[kIndexEntries - 1] &&
                                       idx[l + 1] == idx[l + 2]
                                   ? l + 1
                                   : l;
            while (lo > 0 && idx[lo - 1] == idx[lo])
                --lo;
            while (hi < kIndexEntries - 1 && idx[hi] != idx[kIndexEntries - 1] &&
                   idx[hi] == idx[hi + 1])
                ++hi;
            std::uint32_t m = (lo + hi) / 2;
            // A slot's first frame is the guess: slot 5 with 4 frames per slot gives frame 20. If
            // the loaded frame is already in that slot, the search steps one frame towards p
            // instead, from 9 to 8 or 10.
            if (F >= 0 && m == F / s) {
                std::uint64_t start = GetU64(read_.data.get() + kHdrPosition);
                est = p < start ? F - 1 : F + 1;
            } else {
                est = std::int64_t{m} * s;
            }
        }
        if (est >= n)
            est = n - 1;
        if (est < 0)
            est = 0;
        if (est == before[0] || est == before[1])
            return ERR_IMAGE_NOT_FOUND;
        before[1] = before[0];
        before[0] = est;
        if (int e = LoadFrame(static_cast<std::uint32_t>(est)))
            return e;
    }
    return ERR_OK;
}

// Works frame by frame: for position 1000 and length 500 in a frame that starts at 900 with 300
// bytes, the first turn asks for 200 at offset 100 and the rest is looked for from 1200. Verify
// passes a null buffer to decode without keeping the bytes.
int CanFile::ReadData(std::uint64_t position, void* buffer, std::uint32_t length) {
    auto out = static_cast<std::uint8_t*>(buffer);
    while (length > 0) {
        if (int e = FindFrame(position))
            return e;
        std::uint64_t start = GetU64(read_.data.get() + kHdrPosition);
        std::uint32_t bytes = GetU32(read_.data.get() + kHdrLogicalBytes);
        auto offset = static_cast<std::uint32_t>(position - start);
        std::uint32_t want = std::min(length, bytes - offset);
        std::uint32_t got = decoder_->Read(offset, out, want);
        // Without progress the loop would not end, so a decoder that gives nothing makes the read
        // fail as invalid.
        if (got == 0)
            return ERR_IMAGE_INVALID;
        got = std::min(got, want);
        position += got;
        length -= got;
        if (out)
            out += got;
    }
    return ERR_OK;
}

// Decodes the whole logical length in pieces and keeps nothing. Once VerifyBegin is called,
// VerifyEnd follows on success, error and cancel alike.
int CanFile::Verify() {
    if (!read_)
        return ERR_INVALID_OPERATION;
    if (callback_)
        callback_->VerifyBegin();
    int e = ERR_OK;
    for (std::uint64_t done = 0; done < totalLength_;) {
        auto n =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(kVerifyPiece, totalLength_ - done));
        e = ReadData(done, nullptr, n);
        if (e)
            break;
        done += n;
        // Progress is given in units of 256 bytes so that long images fit 32 bits: 10000000000
        // bytes become 39062500.
        if (callback_ && !callback_->VerifyProgress(static_cast<std::uint32_t>(totalLength_ / 256),
                                                    static_cast<std::uint32_t>(done / 256))) {
            e = ERR_USER_CANCEL;
            break;
        }
    }
    if (callback_)
        callback_->VerifyEnd();
    return e;
}

} // namespace imagestore
