#pragma once
// The container file of the current image format: one append-only logical byte stream with
// 64-bit positions, cut into frames (96-byte header, coded payload, optional check area) that
// lie in one or more segment files, and a directory of named entries written at close.

#include "imagestore/CanDirectory.h"
#include "imagestore/CanFormat.h"
#include "imagestore/CanIndex.h"
#include "imagestore/FrameCodec.h"
#include "imagestore/FrameReadAhead.h"
#include "imagestore/MediaChangeCallback.h"

#include <cstdint>
#include <memory>
#include <string>

class FILEHANDLE;
class CDTMEDIA;
class PREREAD;

namespace imagestore {

class CanReadStream;
class CanWriteStream;
class CanEntryIterator;

// Create flags.
enum : std::uint32_t {
    CAN_PAYLOAD_CRC = 0x01,
    CAN_LZS = 0x02,
    CAN_LZ = 0x04,
    CAN_DEFLATE = 0x08,
    CAN_VERIFY = 0x10,
    CAN_PASSWORD = 0x20, // GetInfo only
    CAN_NO_RESERVED = 0x80,
    CAN_NO_APPEND = 0x100,
    CAN_ECC = 0x200,
    CAN_COMPATIBLE = 0x400,
    CAN_KEEP_MEDIUM = 0x800,
};

class CanFile;

CanFile* CanFileCreate(const char* path, const char16_t* password, std::uint32_t limitLow,
                       std::uint32_t limitHigh, std::uint32_t createFlags,
                       MEDIA_CHANGE_CALLBACK* callback, int* error);
CanFile* CanFileOpenReadOnly(const char* path, MEDIA_CHANGE_CALLBACK* callback, int* error);
CanFile* CanFileOpenForAppend(const char* path, std::uint32_t limitLow, std::uint32_t limitHigh,
                              MEDIA_CHANGE_CALLBACK* callback, int* error);
int CanFileDelete(const char* path, MEDIA_CHANGE_CALLBACK* callback);

// True for a path whose last four characters are "." and three digits (a segment's name).
bool IsReservedSegmentName(const char* path);
// The name of segment k of an image (k = 0: the image path itself).
std::string SegmentName(const std::string& imagePath, std::uint32_t k);

class CanFile {
public:
    virtual std::uint32_t AddRef();
    virtual std::uint32_t Release();
    virtual void* QueryInterface(const char* name);
    virtual int Discard();
    virtual int Verify();
    virtual int Close();
    virtual int GetInfo(std::uint32_t* flags, std::uint32_t* segmentCount,
                        std::uint64_t* storedBytes, std::uint64_t* logicalLength);
    virtual int GetPath(char* buffer, int length);
    virtual std::uint32_t GetWriteFrame();
    virtual int SetReadAheadHint(std::uint32_t frame);
    virtual CanReadStream* OpenEntry(const char* path, int* error);
    virtual CanWriteStream* CreateEntry(const char* path, std::uint32_t type, std::uint32_t value,
                                        int* error);
    virtual CanEntryIterator* OpenChildren(const char* path, char* name, int nameLength,
                                           int* error);
    virtual int ReadEntryRecord(const char* path, std::uint32_t* type, std::uint32_t* value,
                                std::uint64_t* streamLength, void* buffer, int bufferLength,
                                std::uint32_t* recordLength);
    virtual int WriteEntryRecord(const char* path, const void* data, std::uint32_t length);

protected:
    virtual ~CanFile();

private:
    friend CanFile* CanFileCreate(const char*, const char16_t*, std::uint32_t, std::uint32_t,
                                  std::uint32_t, MEDIA_CHANGE_CALLBACK*, int*);
    friend CanFile* CanFileOpenReadOnly(const char*, MEDIA_CHANGE_CALLBACK*, int*);
    friend CanFile* CanFileOpenForAppend(const char*, std::uint32_t, std::uint32_t,
                                         MEDIA_CHANGE_CALLBACK*, int*);
    friend int CanFileDelete(const char*, MEDIA_CHANGE_CALLBACK*);
    friend class CanReadStream;
    friend class CanWriteStream;
    friend class CanEntryIterator;

    CanFile(const char* path, MEDIA_CHANGE_CALLBACK* callback);

    class Checker final : public PasswordChecker {
    public:
        explicit Checker(CanFile& owner) : owner_(owner) {}
        bool TryPassword(const char16_t* password) override;

    private:
        CanFile& owner_;
    };

    struct Buffer {
        std::unique_ptr<std::uint8_t[]> data;
        std::int64_t frame = -1; // frame held, -1 none
        explicit operator bool() const { return data != nullptr; }
    };
    enum class WriteOutcome { Ok, Failed, Short };

    // Create, open, close.
    int CreateImage(const char16_t* password, std::uint64_t limit, std::uint32_t flags);
    int OpenImage(bool append, std::uint64_t limit);
    int OpenFindRecord(bool changeable, bool append);
    int LoadRecord(std::uint64_t position, bool countsKnown);
    int RecoverLastRecord(bool append);
    int CloseWriter();
    // After a failed append: the image's files as they were before it.
    void DropFailedAppend();
    void CloseReader();

    // Frames.
    std::uint32_t FrameSize() const { return GetU32(header0_ + kHdrFrameSize); }
    std::uint32_t PayloadEnd() const { return GetU32(header0_ + kHdrPayloadEnd); }
    std::uint32_t ImageFlags() const { return GetU32(header0_ + kHdrImageFlags); }
    bool AllocBuffer(Buffer& b);
    void BeginFrame();
    int CompleteFrame();
    int FlushFrame();
    WriteOutcome WriteFrame(std::uint8_t* frame, std::uint32_t index);
    int ReadFrame(std::uint8_t* frame, std::uint32_t index);
    // ReadFrame without noting the frame's place in the index.
    int ReadFrameOnly(std::uint8_t* frame, std::uint32_t index);
    void NoteFrame(const std::uint8_t* frame);
    // Reads the frames after frame in the open segment and has them decoded ahead.
    void ReadAhead(std::uint32_t frame);
    bool HeaderValid(const std::uint8_t* h) const;
    void Scramble(std::uint8_t* frame);
    int LoadFrame(std::uint32_t frame);
    int FindFrame(std::uint64_t position);
    int ReadData(std::uint64_t position, void* buffer, std::uint32_t length);
    int AppendData(const void* data, std::uint32_t length, std::uint64_t* position);
    int NextSegment();
    int VerifyWrittenSegment();
    std::uint32_t ReReadCount() const;

    // Segments and media.
    int CreateSegmentFile(const std::string& name, std::uint32_t k, std::uint64_t minimum,
                          bool replace);
    int OpenSegmentFile(const std::string& name, std::uint32_t k, bool* exists,
                        bool askPassword = true);
    int OpenSegmentForReading(std::uint32_t k);
    bool ScanForSegments(std::uint32_t flags, std::uint32_t* lowest, std::uint32_t* highest);
    int EraseMedium(const std::string& name);
    int FinishMedium(bool eject);
    void CloseSegment();
    bool Changeable(const std::string& path) const;
    std::uint32_t Capabilities(const std::string& path) const;
    std::uint64_t FreeSpace(const std::string& path) const;
    bool MediumCheck(const std::string& name);
    void EjectMedium(CDTMEDIA* media);

    // Streams.
    void DetachRead();
    void DetachWrite();
    void DetachIterator();

    Checker checker_{*this};
    CanDirectory directory_;
    CanReadStream* readStream_ = nullptr;
    CanWriteStream* writeStream_ = nullptr;
    CanEntryIterator* iterator_ = nullptr;
    std::uint32_t references_ = 1;
    std::string path_;
    MEDIA_CHANGE_CALLBACK* callback_;
    std::uint64_t limit_ = 0x7FFFFFFF;
    bool numberedMedia_ = true;
    bool askReplace_ = true;
    bool verifyAfterWrite_ = false;
    bool compatible_ = false;
    bool keepMedium_ = false;
    bool writer_ = false;
    bool closed_ = false;
    bool discarding_ = false;

    std::int32_t segIndex_ = -1;
    std::uint32_t segFirstFrame_ = 0;
    std::uint32_t segFrames_ = 0;
    std::uint64_t segLogicalStart_ = 0;
    std::uint64_t segBytes_ = 0;
    std::uint32_t segCount_ = 0;
    std::uint32_t totalFrames_ = 0;
    std::uint64_t totalLength_ = 0;

    FILEHANDLE* file_ = nullptr;
    CDTMEDIA* cdt_ = nullptr;
    Buffer read_, write_, verify_;
    bool writing_ = false; // a frame is under construction in write_
    // The first failure of a frame write: the frame under construction is lost, so the writer
    // takes no more data and its close completes nothing.
    int writeFailed_ = 0;
    // Where an append began: its first segment and that segment's length then (-1: this writer
    // made the image, or began on a segment of its own).
    std::int32_t appendSegment_ = -1;
    std::uint64_t appendEnd_ = 0;

    CodecRef<FrameDecoder> storedDecoder_, decompressor_;
    FrameDecoder* decoder_ = nullptr;
    CodecRef<FrameEncoder> storedEncoder_, compressor_;
    FrameEncoder* encoder_ = nullptr;

    std::uint32_t reserved_ = 0;
    std::uint8_t header0_[kHeaderSize] = {};
    bool haveHeader0_ = false;
    char16_t password_[65] = {};
    CanIndex tables_;
    PREREAD* preread_ = nullptr;
    std::int64_t readAhead_ = -1;
    // Sequential reads: the frames after the one loaded, decoded ahead.
    std::unique_ptr<FrameReadAhead> ahead_;
    std::int64_t lastLoaded_ = -1;
    // Frames loaded one after the other up to the last one: how far ahead decoding pays.
    std::uint32_t sequentialRun_ = 0;
    std::int64_t aheadStop_ = -1; // a frame the read-ahead could not read
};

} // namespace imagestore
