/*
 * Declares a reader that works on one selected partition at a time. Open returns an object that
 * already holds one reference, SelectPartition picks a partition by number, and the partition
 * getters and reads that follow concern it until ClosePartition. The header, the current record,
 * the open file, the position and the decoder are members, so calls on one object share this state
 * and depend on their order. LegacyPartStore drives the class this way, and users balance AddRef
 * with Release.
 */
#pragma once
// Reader of images of the older format: a header (optionally an extended header in the ".JTU"
// segment file), then per partition a 512-byte record, its used-block bitmap and its data,
// possibly compressed, scrambled with the partition's password key and spanned over numbered
// segment files. Read-only; reference counted like the other image-store objects.

#include "imagestore/MediaChangeCallback.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class FILEHANDLE;
class CDTMEDIA;

namespace imagestore {

// Result codes of the image store.
enum : std::uint32_t {
    // Must stay 0: callers compare with kOk, and the exported functions hand the number on
    // unchanged as an int.
    kOk = 0,
    kNotAllowed = 2,
    kNoMemory = 3,
    // Also returned by LegacyPartStore when a needed password is not accepted, and by verification
    // when the progress callback answers false.
    kCancelled = 7,
    kNoPartitionSelected = 1800,
    kNoSuchPartition = 1801,
    // PartStoreOpenReadOnly tries the older format on this code alone. Verification returns it
    // when a partition's bitmap does not agree with its used-block count.
    kBadImage = 1802,
    kNoBitmap = 1804,
    kNoStoreMemory = 1806,
    kDecodeFailed = 1807,
    kBufferTooSmall = 1808,
    kCannotOpen = 1810,
    kReadFailed = 1811,
    kBadSegmentIndex = 1812,
    kTooNew = 1818,
    kUnknownMethod = 1819,
};

inline constexpr std::uint32_t kLegacyMagicA = 0x12268977;
inline constexpr std::uint32_t kLegacyMagicB = 0x12268978;
inline constexpr std::uint32_t kLegacyMagicExtended = 0x12268979;
inline constexpr std::uint32_t kLegacyHeaderMax = 65536;
inline constexpr std::uint32_t kLegacyTableStart = 2048;
// The record limit below follows from this size: 65536 - 2048 leaves 63488 bytes, which hold 124
// records of 512 bytes.
inline constexpr std::uint32_t kLegacyRecordSize = 512;
// Records that fit the header buffer behind the table start: the most partitions plus
// replacement records an image can carry.
inline constexpr std::uint32_t kLegacyMaxRecords =
    (kLegacyHeaderMax - kLegacyTableStart) / kLegacyRecordSize;
// Segment names carry three digits, so no image spans more files than this.
inline constexpr std::uint32_t kLegacyMaxSegments = 999;
// The stored password key is kept combined with this mask.
inline constexpr std::uint32_t kLegacyKeyMask = 0x5A17C3E9;
// Segment index entry not known yet.
inline constexpr std::uint64_t kUnknownSegmentEnd = ~std::uint64_t{0};

// Record flags.
enum : std::uint32_t {
    // Each flag is one bit, so a record can carry several: 0x1 | 0x8 = 0x9 is both compressed and
    // spanned.
    kRecCompressed = 0x1,
    kRecBitmapDeflated = 0x2,
    kRecLogical = 0x4,
    kRecSpanned = 0x8,
    kRecLastSegment = 0x10,
    kRecFlag100 = 0x100,
    kRecFlag200 = 0x200,
    kRecFlag800 = 0x800,
};

bool IsLegacyRecordTag(std::uint32_t tag);

// The 8-bit segment file names of an image path.
class LegacySegmentNames {
public:
    explicit LegacySegmentNames(const std::string& path);
    // Empty when the name would not fit 300 characters.
    std::string Path(std::uint32_t segment) const;

private:
    std::string base_;
    std::string extension_;
    bool hasExtension_ = false;
};

// Lifetime goes by the reference count. The constructor is private and the destructor protected,
// so outside code gets an object from Open and gives it up with Release; neither a local variable
// nor a plain delete will compile.
class ImageStore {
public:
    // Opens an image; null with *code set when it cannot.
    static ImageStore* Open(const char* path, MEDIA_CHANGE_CALLBACK* callback, std::uint32_t* code);

    // A copy would duplicate the reference count, and the file and decoder are held by unique
    // pointers that cannot be shared.
    ImageStore(const ImageStore&) = delete;
    ImageStore& operator=(const ImageStore&) = delete;

    // LegacyPartStore takes its own reference in its constructor, which is why an opener may
    // release the image right after the store is created.
    virtual std::uint32_t AddRef();
    virtual std::uint32_t Release();
    virtual std::uint32_t Close();
    virtual bool IsDevicePath();
    virtual std::uint32_t GetPartitionCount();
    virtual std::uint32_t GetSegmentCount();
    virtual int GetPartitionStart(std::uint32_t index, std::uint32_t* segment,
                                  std::uint64_t* offset, std::uint64_t* size);
    // Segment indexes start at 0, unlike partition numbers. LegacyPartStore asks for index 0 to
    // get the image path and passes null for size, so size has to stay optional.
    virtual int GetSegmentPath(std::uint32_t index, char* buffer, int length, std::uint64_t* size);
    // Numbers start at 1, because GetSelectedPartition uses 0 for no selection. LegacyPartStore
    // has zero-based indexes and adds 1 before it calls this.
    virtual std::uint32_t SelectPartition(std::uint32_t number, std::uint32_t reserved = 0);
    // LegacyPartStore passes null for sectorsPerBlock and asks the getter instead, so that
    // argument has to stay optional.
    virtual std::uint32_t ReadBitmap(void* buffer, std::uint32_t length,
                                     std::uint32_t* sectorsPerBlock, std::uint32_t* got);
    virtual std::uint32_t ReadBitmapRaw(void* buffer, std::uint32_t length, std::uint32_t* got,
                                        std::uint32_t* method);
    virtual std::uint32_t SetDataPosition(std::uint32_t low, std::uint32_t high);
    // LegacyPartStore moves its own stream position by *got, so the count must be exact for a
    // short read too.
    virtual std::uint32_t ReadData(void* buffer, std::uint32_t length, std::uint32_t* got);
    virtual std::uint32_t ReadDataRaw(void* buffer, std::uint32_t length, std::uint32_t* got,
                                      std::uint32_t* method);
    virtual std::uint32_t GetImageName(char* buffer, std::uint32_t length);
    virtual std::uint32_t GetImageDescription(char* buffer, std::uint32_t length);
    virtual std::uint32_t GetPartName(char* buffer, std::uint32_t length);
    virtual std::uint32_t GetPartDescription(char* buffer, std::uint32_t length);
    virtual std::uint32_t GetPartType(int* type);
    virtual std::uint32_t GetPartFileSystem(int* kind);
    virtual std::uint32_t GetPartBlockCount(std::uint32_t* count);
    virtual std::uint32_t GetPartSectorsPerBlock(std::uint32_t* count);
    virtual std::uint32_t GetPartBytesPerSector(std::uint32_t* count);
    virtual std::uint32_t GetPartDate(int* year, int* month, int* day);
    // The byte count comes in two halves: high 1 and low 512 mean 4294967296 + 512 = 4294967808.
    // LegacyPartStore passes false for plusRecord and adds the 512 bytes of the record itself.
    virtual std::uint32_t GetPartDataSize(std::uint32_t* low, std::uint32_t* high, bool plusRecord);
    virtual std::uint32_t GetRecordValue68(std::uint32_t* value);
    virtual std::uint32_t GetPartKind(int* kind);
    virtual std::uint32_t GetPartSectorCount(std::uint32_t* count);
    virtual std::uint32_t GetPartDriveLetter(char* letter);
    virtual std::uint32_t GetCompressionMethod(std::uint32_t* method);
    virtual std::uint32_t GetBitmapSize(std::uint32_t* size);
    virtual std::uint32_t GetPartUsedBlocks(std::uint32_t* count);
    virtual std::uint32_t ClosePartition(bool unused = false);
    virtual std::uint32_t GetRecordValue88(std::uint32_t* value);
    // LegacyPartStore takes key 0 as a partition without a password and asks for one on any other
    // value.
    virtual std::uint32_t GetPasswordKey(std::uint32_t* key);
    virtual std::uint32_t GetRecordValue100(std::uint32_t* value);
    virtual std::uint32_t GetRecordValue104(std::uint32_t* value);
    virtual std::uint32_t GetRecordValue76(std::uint32_t* value);
    virtual std::uint32_t GetRecordValue108(std::uint32_t* value);
    virtual std::uint32_t GetVersion(short* major, short* minor);
    virtual std::uint32_t GetRecordValue508(std::uint32_t* value);
    virtual std::uint32_t GetRecordValue476(std::uint32_t* value);
    // LegacyPartStore::GetPartFlags turns the answers of HasPartFlag100, HasPartFlag200 and
    // HasPartFlag800 into the bits 1, 2 and 0x40.
    virtual bool HasPartFlag100();
    virtual bool HasPartFlag200();
    virtual std::uint32_t IsReadOnly(int* readOnly);
    virtual std::uint32_t IsSpanned(int* spanned);
    virtual std::uint32_t GetStoredSegmentCount();
    virtual void FreeDecoderBuffers();
    virtual std::uint64_t GetDataPosition();
    virtual std::uint32_t GetBufferedCount();
    virtual std::uint32_t SaveDecoderState(void* state);
    virtual std::uint32_t RestoreDecoderState(const void* state);
    virtual std::uint32_t GetDecoderStateSize();
    virtual std::uint32_t GetImageIdentity();
    // A result of 0 tells LegacyPartStore that it may select a partition for a short query and
    // must close it again afterwards.
    virtual std::uint32_t GetSelectedPartition();
    virtual std::uint32_t BuildSegmentIndex();
    virtual std::uint32_t SetSegmentIndex(std::uint32_t count, const std::uint64_t* table);
    virtual const std::uint64_t* GetSegmentIndex(std::uint32_t* count);
    virtual void SetScrambleRotation(int rotation);
    virtual void AddScrambleRotation(int rotation);
    virtual std::uint32_t GetScrambleRotation(int* rotation);
    virtual bool HasPartFlag800();

protected:
    // Has to be defined where Decoder is a complete type, since destroying decoder_ deletes one
    // and this header just declares the name.
    virtual ~ImageStore();

private:
    // FILEHANDLE is incomplete here, so the default deleter would not do. With the operator
    // defined elsewhere, FilePtr can be used without the full type.
    struct FileRelease {
        void operator()(FILEHANDLE* file) const;
    };
    using FilePtr = std::unique_ptr<FILEHANDLE, FileRelease>;
    struct Decoder;

    // A constructor cannot return a result code, so opening steps that can fail have their own
    // functions, which return one.
    ImageStore(const char* path, MEDIA_CHANGE_CALLBACK* callback);
    std::uint32_t OpenImage();
    std::uint32_t CompleteHeader();
    std::uint32_t LoadExtendedHeader();

    std::uint32_t Hdr32(std::uint32_t offset) const;
    std::uint32_t Rec32(std::uint32_t offset) const;
    std::uint32_t HeaderSize() const;
    bool HasExtendedHeader() const;
    std::uint32_t ReplacementCount() const;
    bool TableEntry(std::uint32_t number, const std::uint8_t** record) const;
    std::uint64_t RecordDataSize(const std::uint8_t* record) const;
    std::uint64_t DataSize() const;
    bool Spanned() const;
    std::uint32_t IndexSlot(std::uint32_t segment) const;

    std::uint32_t OpenSegment(std::uint32_t segment);
    std::uint32_t ReadAt(std::uint64_t offset, void* buffer, std::uint32_t length,
                         std::uint32_t* got);
    std::uint32_t ReadRecord(std::uint32_t segment, std::uint64_t offset, std::uint8_t* record);
    void AnnounceRead(std::uint64_t position);
    std::uint32_t ReadStored(std::uint8_t* buffer, std::uint32_t length, std::uint32_t* got);
    std::uint32_t PlaceInSegment(std::uint64_t position);
    std::uint32_t DecodeMore(bool* end);
    std::uint32_t RefillInput(bool* none);
    std::uint32_t SetUpDecoder();
    void Unscramble(std::uint8_t* buffer, std::uint32_t length);
    std::uint32_t CopyText(const std::uint8_t* source, std::uint32_t size, char* buffer,
                           std::uint32_t length);
    std::uint32_t GetRec(std::uint32_t offset, std::uint32_t* value);

    std::unique_ptr<std::uint8_t[]> header_;
    std::uint32_t headerLoaded_ = 0;
    std::uint8_t record_[kLegacyRecordSize] = {};
    // Starts at 1 for the caller of Open, who therefore owes one Release without having called
    // AddRef.
    std::uint32_t refs_ = 1;
    // The one pointer member without a default value, so the constructor has to set it.
    MEDIA_CHANGE_CALLBACK* callback_;
    std::uint32_t selected_ = 0;
    std::uint32_t recordSegment_ = 0;
    std::uint64_t recordStart_ = 0;
    std::uint64_t logical_ = 0; // position in the stored (possibly coded) data
    bool compressed_ = false;
    std::unique_ptr<Decoder> decoder_;
    FilePtr file_;
    // Signed and wider than the 32-bit segment numbers, so -1 can stand for no segment without
    // taking a usable number away.
    std::int64_t currentSegment_ = -1;
    // Where the data of the current data segment starts, in the file and logically.
    std::uint32_t dataSegment_ = 0;
    // The two starts together translate a position: with a file start of 1024 and a logical start
    // of 5000, logical position 5100 lies at file offset 1124.
    std::uint64_t segmentDataStart_ = 0;
    std::uint64_t segmentLogicalStart_ = 0;
    // The record at the start of the open segment file (continuation files).
    std::uint32_t segmentRecordBitmap_ = 0;
    std::uint32_t segmentRecordFlags_ = 0;
    std::uint64_t segmentRecordDataSize_ = 0;
    bool removable_ = false;
    CDTMEDIA* opticalMedia_ = nullptr;
    // Members are initialised in the order of declaration, so path_ is ready before names_. Keep
    // this order if names_ is ever built from path_.
    std::string path_;
    LegacySegmentNames names_;
    bool cancelled_ = false;
    bool askPreRead_ = true;
    std::vector<std::vector<std::uint64_t>> segmentIndex_; // per partition, may be empty
    int rotation_ = 0;
};

} // namespace imagestore
