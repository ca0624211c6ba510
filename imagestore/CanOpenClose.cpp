// Opening, closing and discarding a container.

#include "engine/support/FileSysExtender.h"
#include "imagestore/CanFile.h"
#include "imagestore/CanStreams.h"
#include "imagestore/ImageStoreResult.h"
#include "imagestore/MediaInterfaces.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace imagestore {

namespace {

bool PathExists(const std::string& path) {
    std::uint32_t a = 0;
    return fsxGetAttributes(path.c_str(), &a);
}

bool IsPowerOfTwo(std::uint32_t v) {
    return v && !(v & (v - 1));
}

} // namespace

// Opens in two stages. Reading is set up first, because finding the last record and loading the
// last frame need the decoders; an append then swaps these for encoders and reopens the segment
// for writing. An error at any stage skips the later ones and reaches the cleanup at the end.
int CanFile::OpenImage(bool append, std::uint64_t limit) {
    limit_ = limit;
    int e = ERR_OK;
    const bool changeable = Changeable(path_);
    const bool exists = PathExists(path_);
    // Only a changeable medium that lacks the named file, opened for reading, takes the scan,
    // since the medium in the drive may hold a later segment. Both branches have to leave
    // haveHeader0_ set, as the checks below read header0_.
    if (append || !changeable || exists) {
        bool found = false;
        e = OpenSegmentFile(path_, 0, &found);
    } else {
        ScanForSegments(0, nullptr, nullptr);
    }
    if (!e && !haveHeader0_)
        e = ERR_IMAGE_FILE_CANNOT_OPEN;
    if (!e && header0_[kHdrOldestVersion] > 1)
        e = ERR_IMAGE_NEWER_VERSION;
    if (!e) {
        std::uint32_t img = ImageFlags();
        std::uint32_t mode = CompressionOf(img);
        // The payload runs from byte 96 to PayloadEnd, so this difference is the most one frame
        // can carry, and the coders are sized by it.
        std::uint32_t capacity = PayloadEnd() - kHeaderSize;
        bool known = mode == kModeStored || (mode >= kModeLzs && mode <= kModeDeflate5);
        if (!known || EccModeOf(img) > 1 || PasswordModeOf(img) > 2) {
            e = ERR_IMAGE_NEWER_VERSION;
        } else {
            storedDecoder_.reset(MakeStoredDecoder());
            if (mode != kModeStored)
                decompressor_.reset(MakeDecoderForMode(mode, capacity));
            if (!AllocBuffer(read_) || !storedDecoder_ || (mode != kModeStored && !decompressor_))
                e = ERR_IMAGE_NO_MEMORY;
        }
    }
    // Refused before frame 0 loses its mark, so that a refusal leaves the image as it was.
    if (!e && append && (ImageFlags() & kImgNoAppend))
        e = ERR_IMAGE_OPEN;
    if (!e && append && header0_[kHdrVersion] >= 2)
        e = ERR_IMAGE_NEWER_VERSION;
    if (!e)
        e = OpenFindRecord(changeable, append);
    if (!e && append) {
        // New data begin a new frame after the last one; the old record stays as dead data.
        std::uint32_t last = totalFrames_ - 1;
        e = LoadFrame(last);
        if (!e) {
            if (!AllocBuffer(write_)) {
                e = ERR_IMAGE_NO_MEMORY;
            } else {
                // The last complete frame goes to write_ while writing_ stays false, meaning that
                // no frame is open yet. The segment counters are cut to the record's totals: a
                // last frame 24 in a segment that starts at frame 10 gives 15 frames.
                std::memcpy(write_.data.get(), read_.data.get(), FrameSize());
                writing_ = false;
                segFrames_ = last + 1 - segFirstFrame_;
                segBytes_ = totalLength_ - segLogicalStart_;
            }
        }
        std::uint32_t img = ImageFlags();
        if (!e && (img & kImgNoAppend))
            e = ERR_IMAGE_OPEN;
        if (!e && header0_[kHdrVersion] >= 2)
            e = ERR_IMAGE_NEWER_VERSION;
        // reserved_ is filled in by LoadRecord, so this test can't join the earlier refusals that
        // come before OpenFindRecord.
        if (!e && (img & kImgReservedArea) && reserved_ == 0)
            e = ERR_IMAGE_OPEN;
        if (!e) {
            decoder_ = nullptr;
            storedDecoder_.reset();
            decompressor_.reset();
            std::uint32_t mode = CompressionOf(img);
            storedEncoder_.reset(MakeStoredEncoder());
            if (mode != kModeStored)
                compressor_.reset(MakeEncoderForMode(mode, PayloadEnd() - kHeaderSize));
            if (!storedEncoder_ || (mode != kModeStored && !compressor_))
                e = ERR_IMAGE_NO_MEMORY;
        }
        if (!e) {
            ahead_.reset();
            read_.data.reset();
            writer_ = true;
            CloseSegment();
            // A limit below one frame would leave no room for even a single frame in a segment.
            limit_ = std::max<std::uint64_t>(limit_, FrameSize());
            std::string name = SegmentName(path_, static_cast<std::uint32_t>(segIndex_));
            file_ = fsxOpenReadWrite(name.c_str());
            // A segment that can't be opened for writing is left as it is, and the append goes on
            // in a new one. appendSegment_ and appendEnd_ are set only when the old file is
            // extended; DropFailedAppend uses them to cut it back. With 15 frames of 0x20000 bytes
            // the end is 1966080.
            if (file_) {
                // Frames past the last complete one belong to an append that never closed.
                std::uint64_t end = std::uint64_t{segFrames_} * FrameSize();
                if (file_->GetSize() > end)
                    file_->SetSize(static_cast<std::uint32_t>(end),
                                   static_cast<std::uint32_t>(end >> 32));
                appendSegment_ = segIndex_;
                appendEnd_ = end;
            } else {
                e = NextSegment();
            }
        }
    }
    // closed_ makes a later Close return at once, so a failed open never leads to a record being
    // written.
    if (e) {
        read_.data.reset();
        write_.data.reset();
        writer_ = false;
        closed_ = true;
        CloseSegment();
    }
    return e;
}

// Looks for the directory header record in the cheapest place first: the mark in frame 0, then the
// mark in the last frame, then a walk back through earlier frames. The first position found is
// handed to LoadRecord, which does the loading.
int CanFile::OpenFindRecord(bool changeable, bool append) {
    std::uint64_t position = 0;
    bool known = false;
    const bool exists = PathExists(path_);
    if ((ImageFlags() & kImgReservedArea) && (!changeable || append || exists)) {
        if (int e = LoadFrame(0))
            return e;
        std::uint8_t* f0 = read_.data.get();
        if (GetU32(f0 + kHdrFrameFlags) & kFrameMark) {
            // The offset is signed because the record may begin in an earlier frame than the
            // marked one. A frame at 500000 with offset 0xFFFFFF38, which is -200, gives 499800;
            // without the sign extension the result would lie about 4 GB too far on.
            position =
                GetU64(f0 + kHdrPosition) +
                static_cast<std::int64_t>(static_cast<std::int32_t>(GetU32(f0 + kHdrOffset68)));
            known = true;
            if (append) {
                // Cleared before new data arrive; should the append never close, open falls
                // back on the last record that was completed.
                PutU32(f0 + kHdrFrameFlags, GetU32(f0 + kHdrFrameFlags) & ~kFrameMark);
                CloseSegment();
                file_ = fsxOpenReadWrite(path_.c_str());
                if (!file_)
                    return ERR_IMAGE_OPEN;
                WriteOutcome w = WriteFrame(f0, 0);
                CloseSegment();
                // The buffer is declared empty so that LoadFrame(0) fetches the frame again after
                // the write instead of relying on what the buffer held before.
                read_.frame = -1;
                if (w != WriteOutcome::Ok)
                    return ERR_IMAGE_WRITE;
                if (int e = LoadFrame(0))
                    return e;
            }
        }
    }
    // A changeable medium with less than one frame free is taken as full, so with capability bit
    // 0x04 set the last medium is asked for before the first scan.
    bool promptLast =
        changeable && callback_ && FreeSpace(path_) < FrameSize() && (Capabilities(path_) & 0x04);
    bool countsKnown = false;
    for (int prompts = 0;;) {
        // countsKnown tells LoadRecord whose totals to use. It's false when frame 0 gave the
        // position, as the copy there carries final totals, and true when the totals came from the
        // last frame itself.
        if (known)
            return LoadRecord(position, countsKnown);
        CloseSegment();
        if (promptLast) {
            // Only a medium that can be changed is worth asking for again.
            if (!callback_ || !changeable || prompts++ >= kMaxMediumPrompts)
                return ERR_IMAGE_NOT_FOUND;
            if (!callback_->PromptLastMedium(path_.c_str()))
                return ERR_USER_CANCEL;
        }
        std::uint32_t highest = 0;
        bool found = ScanForSegments(0, nullptr, &highest);
        if (!found) {
            // Only the presence of the interface matters, so the reference is given back at once.
            // With it, the search goes on with segment 0 although the scan found nothing; without
            // it, the user is asked for the last medium.
            void* mc = fsxQueryInterface(path_.c_str(), kMcClientInterface);
            if (mc)
                static_cast<MCCLIENT*>(mc)->Release();
            if (!mc) {
                promptLast = true;
                continue;
            }
        }
        if (int e = OpenSegmentForReading(highest))
            return e;
        if (segFrames_ == 0)
            return ERR_IMAGE_INVALID;
        std::uint32_t last = segFirstFrame_ + segFrames_ - 1;
        if (int e = LoadFrame(last))
            return e;
        const std::uint8_t* f = read_.data.get();
        if (!(last == 0 && known)) {
            if (!(GetU32(f + kHdrFrameFlags) & kFrameMark)) {
                // The last frame carries no mark when an append never completed: the record
                // it superseded is still intact further back.
                int r = RecoverLastRecord(append);
                // Success means that RecoverLastRecord has already set the totals and left the
                // marked frame in read_. Not finding a mark leads to another prompt, which on a
                // fixed drive ends in ERR_IMAGE_NOT_FOUND; other errors end the search.
                if (r == ERR_OK) {
                    const std::uint8_t* m = read_.data.get();
                    return LoadRecord(GetU64(m + kHdrPosition) +
                                          static_cast<std::int32_t>(GetU32(m + kHdrOffset68)),
                                      true);
                }
                if (r != ERR_IMAGE_NOT_FOUND)
                    return r;
                promptLast = true;
                continue;
            }
            position =
                GetU64(f + kHdrPosition) +
                static_cast<std::int64_t>(static_cast<std::int32_t>(GetU32(f + kHdrOffset68)));
            known = true;
        }
        // Totals are derived from the last frame: segment 1 as the highest and frame 24 as the
        // last give 2 segments and 25 frames, and the length is that frame's position plus its
        // logical bytes. The next pass of the loop then loads the record.
        segCount_ = highest + 1;
        totalFrames_ = last + 1;
        totalLength_ = GetU64(f + kHdrPosition) + GetU32(f + kHdrLogicalBytes);
        segBytes_ = totalLength_ - segLogicalStart_;
        tables_.Normalise(segCount_, totalFrames_, totalLength_);
        countsKnown = true;
    }
}

int CanFile::RecoverLastRecord(bool append) {
    // Walks back from the frame before the last one, segment by segment, without prompting:
    // a frame that carries the mark ends the last image that was completed.
    std::uint32_t highest = static_cast<std::uint32_t>(std::max(segIndex_, 0));
    for (std::uint32_t k = highest + 1; k-- > 0;) {
        // The segment already open is used as it stands; OpenSegmentFile is needed only when the
        // walk crosses into an earlier one.
        if (static_cast<std::uint32_t>(segIndex_) != k || !file_) {
            bool exists = false;
            if (OpenSegmentFile(SegmentName(path_, k), k, &exists))
                return ERR_IMAGE_NOT_FOUND;
        }
        for (std::uint32_t i = segFrames_; i-- > 0;) {
            std::uint32_t frame = segFirstFrame_ + i;
            read_.frame = -1;
            // ReadFrame overwrites the buffer, hence the frame number of -1 before it. An
            // unreadable frame, or one whose number doesn't match its place in the file, is passed
            // over, so damage near the end doesn't stop the walk.
            if (ReadFrame(read_.data.get(), i))
                continue;
            const std::uint8_t* f = read_.data.get();
            if (GetU32(f + kHdrFrameNumber) != frame || !(GetU32(f + kHdrFrameFlags) & kFrameMark))
                continue;
            if (int e = LoadFrame(frame))
                return e;
            // The image now ends with the marked frame, and everything behind it is left out of
            // the counts.
            segCount_ = k + 1;
            totalFrames_ = frame + 1;
            totalLength_ = GetU64(f + kHdrPosition) + GetU32(f + kHdrLogicalBytes);
            segFrames_ = i + 1;
            segBytes_ = totalLength_ - segLogicalStart_;
            tables_.RecordSegmentEnd(k, totalFrames_);
            tables_.Normalise(segCount_, totalFrames_, totalLength_);
            // Later segments hold only frames behind the last completed image. An append will use
            // their names and frame numbers again, so they are removed; a reader leaves them
            // alone.
            if (append)
                for (std::uint32_t stale = k + 1; stale <= highest; ++stale)
                    fsxDelete(SegmentName(path_, stale).c_str());
            return ERR_OK;
        }
    }
    return ERR_IMAGE_NOT_FOUND;
}

// Reads the 96-byte record, then the two tables, then the directory, all through ReadData at
// logical positions. The offsets in the record count from its own start.
int CanFile::LoadRecord(std::uint64_t position, bool countsKnown) {
    std::uint8_t rec[kHeaderSize];
    if (int e = ReadData(position, rec, sizeof rec))
        return e;
    std::uint32_t dirOffset = GetU32(rec + kCdhDirOffsetAt);
    // The directory can't start inside the 96 bytes of the record, so an offset of 95 or less is
    // refused.
    if (GetU32(rec + kCdhMagicAt) != kCdhMagic || dirOffset <= 95)
        return ERR_IMAGE_INVALID;
    if (!countsKnown) {
        segCount_ = std::max<std::uint32_t>(GetU32(rec + kCdhSegmentCountAt), 1);
        std::uint32_t frames = GetU32(rec + kCdhFrameCountAt);
        // A frame count of zero falls back on the frames of the open segment, and a segment count
        // of zero becomes 1 above.
        totalFrames_ = frames ? frames : segFrames_;
        totalLength_ = GetU64(rec + kCdhTotalLengthAt);
        if (segCount_ > kMaxSegments)
            return ERR_IMAGE_INVALID;
    }
    reserved_ = GetU32(rec + kCdhReservedAt);
    std::uint64_t indexAt = position + GetU32(rec + kCdhIndexOffsetAt);
    std::uint32_t indexCount = GetU32(rec + kCdhIndexCountAt);
    std::uint32_t tableCount = GetU32(rec + kCdhSegmentCountEntriesAt);
    std::uint32_t perSlot = GetU32(rec + kCdhPerSlotAt);
    std::vector<std::uint8_t> raw;
    // A count above the table size isn't an error: the table is passed over and keeps what it
    // held. A smaller count fills only the front, and Normalise later raises the remaining entries
    // where they fall below their predecessors.
    if (indexCount <= kIndexEntries) {
        // Every division by the slot size rests on this.
        if (!IsPowerOfTwo(perSlot))
            return ERR_IMAGE_INVALID;
        raw.resize(std::size_t{indexCount} * 8);
        if (int e = ReadData(indexAt, raw.data(), static_cast<std::uint32_t>(raw.size())))
            return e;
        for (std::uint32_t i = 0; i < indexCount; ++i)
            tables_.index[i] = GetU64(raw.data() + 8 * i);
        tables_.perSlot = perSlot;
    }
    if (tableCount <= kSegmentEntries) {
        // The segment table follows the index directly. With 1024 index entries it starts 8192
        // bytes after indexAt, and the 64-bit product keeps the sum from wrapping.
        std::uint64_t tableAt = indexAt + 8 * std::uint64_t{std::min(indexCount, kIndexEntries)};
        raw.resize(std::size_t{tableCount} * 4);
        if (int e = ReadData(tableAt, raw.data(), static_cast<std::uint32_t>(raw.size())))
            return e;
        for (std::uint32_t i = 0; i < tableCount; ++i)
            tables_.segments[i] = GetU32(raw.data() + 4 * i);
    }
    tables_.Normalise(segCount_, totalFrames_, totalLength_);
    std::uint64_t dirAt = position + dirOffset;
    return directory_.Load(GetU32(rec + kCdhDirLengthAt),
                           [this, dirAt](std::uint32_t off, void* buffer, std::uint32_t n) {
                               return ReadData(dirAt + off, buffer, n);
                           });
}

// ---- close ----

int CanFile::Close() {
    // Streams and the iterator are detached before the closed_ test, so this also happens on a
    // repeated call. Such a call returns ERR_OK whatever the first one returned; only the first
    // result tells whether the image was written.
    DetachRead();
    DetachWrite();
    DetachIterator();
    if (closed_)
        return ERR_OK;
    closed_ = true;
    if (!writer_) {
        CloseReader();
        return ERR_OK;
    }
    return CloseWriter();
}

void CanFile::CloseReader() {
    CloseSegment();
    decoder_ = nullptr;
    ahead_.reset();
    read_.data.reset();
    read_.frame = -1;
}

// Appends record, tables and directory as ordinary data, marks the frame that ends them, and then,
// if there is room, copies all three into frame 0. An error skips the remaining writes, but the
// medium and buffers are still released.
int CanFile::CloseWriter() {
    int e = writeFailed_;
    if (!e && (!write_ || !file_))
        e = ERR_INVALID_OPERATION;
    const std::uint32_t dirLength = directory_.Used();
    std::uint8_t rec[kHeaderSize] = {};
    std::vector<std::uint8_t> tables(kCdhDirectoryOffset - kCdhIndexOffset);
    std::uint64_t recordAt = 0;
    // The sum is made in 64 bits so that a large directory can't wrap it. A reserved_ of 42284 has
    // room for a directory of up to 30000 bytes, as the record and tables take 12284.
    const bool fits = reserved_ >= std::uint64_t{dirLength} + kCdhDirectoryOffset;
    if (!e) {
        PutU32(rec + kCdhMagicAt, kCdhMagic);
        PutU32(rec + kCdhDirOffsetAt, kCdhDirectoryOffset);
        PutU32(rec + kCdhIndexOffsetAt, kCdhIndexOffset);
        PutU32(rec + kCdhDirLengthAt, dirLength);
        PutU64(rec + kCdhTotalLengthAt, totalLength_);
        PutU32(rec + kCdhFrameCountAt, totalFrames_);
        PutU32(rec + kCdhSegmentCountAt, segCount_);
        PutU32(rec + kCdhReservedAt, reserved_);
        PutU32(rec + kCdhPerSlotAt, tables_.perSlot);
        PutU32(rec + kCdhIndexCountAt, kIndexEntries);
        PutU32(rec + kCdhSegmentCountEntriesAt, kSegmentEntries);
        for (std::uint32_t i = 0; i < kIndexEntries; ++i)
            PutU64(tables.data() + 8 * i, tables_.index[i]);
        for (std::uint32_t i = 0; i < kSegmentEntries; ++i)
            PutU32(tables.data() + 8 * kIndexEntries + 4 * i, tables_.segments[i]);
        // The three appends must stay in this order with nothing between them: 96 bytes of record
        // and 12188 of tables put the directory at 12284, the offset stored above.
        e = AppendData(rec, sizeof rec, &recordAt);
    }
    if (!e)
        e = AppendData(tables.data(), static_cast<std::uint32_t>(tables.size()), nullptr);
    if (!e)
        e = AppendData(directory_.Block(), dirLength, nullptr);
    if (!e && writing_ && write_.frame == 0 && reserved_ > 0)
        e = AppendData(nullptr, 0, nullptr);
    if (!e) {
        // The previous frame may have been completed exactly at its end, and the mark needs an
        // open frame to go into.
        if (!writing_)
            BeginFrame();
        std::uint8_t* f = write_.data.get();
        PutU32(f + kHdrFrameFlags, GetU32(f + kHdrFrameFlags) | kFrameMark);
        // When the record began in an earlier frame the difference is negative and is stored
        // modulo 2^32; OpenFindRecord restores its sign.
        PutU32(f + kHdrOffset68, static_cast<std::uint32_t>(recordAt - GetU64(f + kHdrPosition)));
        e = CompleteFrame();
    }
    if (!e && verifyAfterWrite_ && !cdt_)
        e = VerifyWrittenSegment();
    CloseSegment();
    // This runs after CloseSegment, so the files to be deleted or cut are no longer held open by
    // file_.
    if (e)
        DropFailedAppend();
    if (!e && fits) {
        // A prompt follows only when the file is missing on a changeable medium. A file that's
        // present but can't be opened ends the loop with an error, since another medium wouldn't
        // help.
        for (int prompts = 0; !(file_ = fsxOpenReadWrite(path_.c_str())); ++prompts) {
            std::uint32_t a = 0;
            bool missing = !fsxGetAttributes(path_.c_str(), &a) || (a & 0x10);
            if (Changeable(path_) && callback_ && missing && prompts < kMaxMediumPrompts) {
                if (!callback_->PromptFirstMediumForUpdate(path_.c_str())) {
                    e = ERR_USER_CANCEL;
                    break;
                }
            } else {
                e = ERR_IMAGE_OPEN;
                break;
            }
        }
        if (!e) {
            // The open file is now segment 0, and the segment state must say so before frame 0 is
            // read and written. The write buffer is free for this because the last frame has been
            // completed.
            segIndex_ = 0;
            segFirstFrame_ = 0;
            std::uint8_t* f0 = write_.data.get();
            if (ReadFrame(f0, 0)) {
                e = ERR_IMAGE_WRITE;
            } else {
                std::uint32_t at = GetU32(f0 + kHdrOffset68);
                std::uint64_t room = PayloadEnd() - kHeaderSize;
                // The copy goes where frame 0 says its reserved area is; it must lie inside.
                if (GetU32(f0 + kHdrFrameNumber) != 0 ||
                    std::uint64_t{at} + kCdhDirectoryOffset + dirLength > room) {
                    e = ERR_IMAGE_WRITE;
                } else {
                    std::uint8_t* copy = f0 + kHeaderSize + at;
                    // Appending the record and completing the last frame moved the totals after
                    // rec was filled. A reader that finds the mark in frame 0 takes its counts
                    // from this copy, so they are brought up to date here.
                    PutU64(rec + kCdhTotalLengthAt, totalLength_);
                    PutU32(rec + kCdhFrameCountAt, totalFrames_);
                    PutU32(rec + kCdhSegmentCountAt, segCount_);
                    std::memcpy(copy, rec, sizeof rec);
                    std::memcpy(copy + kCdhIndexOffset, tables.data(), tables.size());
                    std::memcpy(copy + kCdhDirectoryOffset, directory_.Block(), dirLength);
                    // The mark is set in memory together with the copy and goes out in the same
                    // write, so frame 0 isn't marked ahead of its record.
                    PutU32(f0 + kHdrFrameFlags, GetU32(f0 + kHdrFrameFlags) | kFrameMark);
                    if (WriteFrame(f0, 0) != WriteOutcome::Ok)
                        e = ERR_IMAGE_WRITE;
                }
            }
        }
    }
    CloseSegment();
    // The medium is finished after a failure too, but an earlier error takes precedence over the
    // one from here.
    int finish = FinishMedium(e != ERR_OK || !keepMedium_);
    if (!e)
        e = finish;
    write_.data.reset();
    verify_.data.reset();
    writing_ = false;
    if (cdt_) {
        FinishMedium(true);
        if (cdt_) {
            cdt_->Release();
            cdt_ = nullptr;
        }
    }
    return e;
}

// Puts an image back to its length before the append by deleting the segments added since and
// cutting the extended one. Its old last frame, with its mark, is then the last again, so
// OpenFindRecord finds the old record even though frame 0 lost its mark.
void CanFile::DropFailedAppend() {
    // Segments on other media cannot be reached; a fixed drive's are all here.
    if (appendSegment_ < 0 || Changeable(path_))
        return;
    for (std::uint32_t k = static_cast<std::uint32_t>(appendSegment_) + 1; k < segCount_; ++k)
        fsxDelete(SegmentName(path_, k).c_str());
    FILEHANDLE* h =
        fsxOpenReadWrite(SegmentName(path_, static_cast<std::uint32_t>(appendSegment_)).c_str());
    if (h == nullptr)
        return;
    h->SetSize(static_cast<std::uint32_t>(appendEnd_),
               static_cast<std::uint32_t>(appendEnd_ >> 32));
    h->Release();
}

int CanFile::Discard() {
    if (callback_)
        callback_->DiscardBegin();
    DetachRead();
    DetachWrite();
    DetachIterator();
    CloseSegment();
    if (!haveHeader0_) {
        // Segment 0 tells which files are this image's, whatever order the folder lists.
        bool exists = false;
        OpenSegmentFile(path_, 0, &exists, false);
        CloseSegment();
    }
    // The flag covers only this scan, which starts at segment 1; the file at path_ is deleted
    // separately below.
    discarding_ = true;
    ScanForSegments(1, nullptr, nullptr);
    discarding_ = false;
    fsxDelete(path_.c_str());
    write_.data.reset();
    writing_ = false;
    writer_ = false;
    // With closed_ set, a later Close has nothing to write and can't bring parts of the image
    // back.
    closed_ = true;
    if (cdt_) {
        FinishMedium(true);
        if (cdt_) {
            cdt_->Release();
            cdt_ = nullptr;
        }
    }
    if (callback_)
        callback_->DiscardEnd();
    return ERR_OK;
}

} // namespace imagestore
