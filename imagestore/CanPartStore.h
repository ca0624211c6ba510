/*
 * Declares a store that works on one selected partition at a time: the numeric part getters and
 * setters read and write the in-memory copy record_ at fixed byte offsets. Bulk data goes a second
 * way, through one read or write stream and one shared position, whether it is the boot record or
 * one of a partition's four streams. A caller has a partition selected, opens or creates a stream
 * by kind, moves bytes with ReadStream or WriteStream, and closes it. Opening or creating another
 * stream closes the one before, so streams are handled one after another, not side by side.
 */
#pragma once
// The part store of the current image format over a container: the image header entry "jti",
// one "jti/partN" record per partition with its bitmap and data streams, and the "jti/mbr"
// copy of the master boot record.

#include "imagestore/MediaChangeCallback.h"
#include "imagestore/PartRecords.h"
#include "imagestore/PartStore.h"

#include <cstdint>
#include <string>
#include <vector>

namespace imagestore {

// Held by pointer only, so these declarations are enough for this header.
class CanFile;
class CanReadStream;
class CanWriteStream;

// Constructor and destructor are private: code outside the class gets a store from the three
// static functions and gives it up through Release rather than delete.
class CanPartStore final : public PartStore {
public:
    // The exports' three ways in. Each answers null with *code set on failure and leaves
    // nothing open behind.
    static CanPartStore* OpenReadOnly(const char* path, MEDIA_CHANGE_CALLBACK* callback,
                                      std::uint32_t* code);
    static CanPartStore* OpenForAppend(const char* path, std::uint32_t limitLow,
                                       std::uint32_t limitHigh, MEDIA_CHANGE_CALLBACK* callback,
                                       std::uint32_t* code);
    static CanPartStore* CreateNew(const char* path, const char16_t* password,
                                   std::uint32_t limitLow, std::uint32_t limitHigh,
                                   std::uint32_t createFlags, MEDIA_CHANGE_CALLBACK* callback,
                                   std::uint32_t* code);
    // The container's mode word for the library's create flags.
    static std::uint32_t ModeWordOf(std::uint32_t createFlags);

    // Checks that every partition's streams hold what its record and bitmap say: 0, or the
    // code of the first that does not.
    std::uint32_t VerifyPartitionStreams();

    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    void* QueryInterface(const char* name) override;
    void Discard() override;
    std::uint32_t Close() override;
    void GetImagePath(char* buffer, int length) override;
    std::uint32_t GetImageFlags() override;
    void GetDescription(char* buffer, int length) override;
    void GetVersion(int* major, int* minor) override;
    void GetCreationTime(int* year, int* month, int* day, int* hour, int* minute,
                         int* second) override;
    void GetModificationTime(int* year, int* month, int* day, int* hour, int* minute,
                             int* second) override;
    std::uint32_t GetPartitionCount() override { return count_; }
    std::uint32_t GetFileCount() override;
    std::uint64_t GetImageSize() override;
    void SetDescription(const char* text) override;
    std::uint32_t SelectPartition(std::uint32_t index) override;
    std::uint32_t AddPartition(std::uint32_t* index) override;
    std::uint32_t CommitPartition() override;
    std::uint32_t RemovePartition(std::uint32_t index) override;
    // This getter and those below read record_ as it stands and test no selection; before a record
    // has been filled in, its zeroed bytes read as 0.
    std::uint32_t GetPartFlags() override { return Value(kPartFlags); }
    void GetPartTime(int* year, int* month, int* day, int* hour, int* minute, int* second) override;
    void GetPartName(char* buffer, int length) override;
    void GetPartDescription(char* buffer, int length) override;
    // The bare numbers are byte offsets of 32-bit fields, so this one covers bytes 16 to 19. Each
    // getter must use the same offset as its setter further down, or a value set would read back
    // from another field.
    std::uint32_t GetPartType() override { return Value(16); }
    std::uint32_t GetPartFileSystem() override { return Value(20); }
    std::uint32_t GetPartDriveLetter() override { return Value(24); }
    std::uint32_t GetPartBytesPerSector() override { return Value(28); }
    std::uint32_t GetPartValue32() override { return Value(32); }
    std::uint32_t GetPartValue36() override { return Value(36); }
    std::uint32_t GetPartSectorCount() override { return Value(40); }
    std::uint32_t GetPartValue44() override { return Value(44); }
    std::uint32_t GetPartSectorsPerBlock() override { return Value(48); }
    std::uint32_t GetPartBlockCount() override { return Value(52); }
    std::uint32_t GetPartUsedBlocks() override { return Value(56); }
    std::uint32_t GetPartIndexedBlocks() override { return Value(60); }
    std::uint32_t GetPartValue64() override { return Value(64); }
    std::uint32_t GetPartValue68() override { return Value(68); }
    std::uint32_t GetPartValue72() override { return Value(72); }
    std::uint32_t GetPartValue76() override { return Value(76); }
    std::uint32_t GetPartValue80() override { return Value(80); }
    std::uint32_t GetPartValue84() override { return Value(84); }
    std::uint32_t GetPartValue88() override { return Value(88); }
    // The offsets jump here from 88 to 104; no accessor named by its offset covers bytes 92 to
    // 103.
    std::uint32_t GetPartValue104() override { return Value(104); }
    std::uint32_t GetPartValue108() override { return Value(108); }
    std::uint32_t GetPartValue112() override { return Value(112); }
    std::uint32_t GetPartValue116() override { return Value(116); }
    std::uint32_t GetPartValue120() override { return Value(120); }
    std::uint32_t GetPartValue124() override { return Value(124); }
    std::uint32_t GetPartValue128() override { return Value(128); }
    void SetPartValue142(std::uint16_t value) override;
    // Written as a single byte because Set stores four: Set(140, value) would also overwrite 141
    // and the 16-bit value at 142.
    void SetPartValue140(std::uint8_t value) override { record_[140] = value; }
    void SetPartValue141(std::uint8_t value) override { record_[141] = value; }
    void SetPartValue136(std::uint32_t value) override { Set(136, value); }
    std::uint32_t GetPartValue136() override { return Value(136); }
    // Replaces the whole flag word. To add one flag, read GetPartFlags first and pass the old bits
    // along with the new.
    void SetPartFlags(std::uint32_t flags) override { Set(kPartFlags, flags); }
    void SetPartName(const char* text) override;
    void SetPartDescription(const char* text) override;
    // The setters change only the copy in memory and check no range; a value is taken as given.
    void SetPartType(std::uint32_t value) override { Set(16, value); }
    void SetPartFileSystem(std::uint32_t value) override { Set(20, value); }
    void SetPartDriveLetter(std::uint32_t value) override { Set(24, value); }
    void SetPartBytesPerSector(std::uint32_t value) override { Set(28, value); }
    void SetPartValue32(std::uint32_t value) override { Set(32, value); }
    void SetPartValue36(std::uint32_t value) override { Set(36, value); }
    void SetPartSectorCount(std::uint32_t value) override { Set(40, value); }
    void SetPartValue44(std::uint32_t value) override { Set(44, value); }
    void SetPartSectorsPerBlock(std::uint32_t value) override { Set(48, value); }
    void SetPartBlockCount(std::uint32_t value) override { Set(52, value); }
    void SetPartUsedBlocks(std::uint32_t value) override { Set(56, value); }
    void SetPartIndexedBlocks(std::uint32_t value) override { Set(60, value); }
    void SetPartValue64(std::uint32_t value) override { Set(64, value); }
    void SetPartValue68(std::uint32_t value) override { Set(68, value); }
    void SetPartValue72(std::uint32_t value) override { Set(72, value); }
    void SetPartValue76(std::uint32_t value) override { Set(76, value); }
    void SetPartValue80(std::uint32_t value) override { Set(80, value); }
    void SetPartValue84(std::uint32_t value) override { Set(84, value); }
    void SetPartValue88(std::uint32_t value) override { Set(88, value); }
    void SetPartValue104(std::uint32_t value) override { Set(104, value); }
    void SetPartValue108(std::uint32_t value) override { Set(108, value); }
    void SetPartValue112(std::uint32_t value) override { Set(112, value); }
    void SetPartValue116(std::uint32_t value) override { Set(116, value); }
    void SetPartValue120(std::uint32_t value) override { Set(120, value); }
    void SetPartValue124(std::uint32_t value) override { Set(124, value); }
    void SetPartValue128(std::uint32_t value) override { Set(128, value); }
    std::uint32_t PrepareRead() override;
    bool IsCurrentFormat() override { return true; }
    std::uint32_t CreateMbr() override;
    std::uint32_t OpenMbr(std::uint64_t* size) override;
    // Reads from whichever stream was opened last, so OpenMbr has to come directly before. After
    // OpenSdata, for instance, the same call would return partition data. WriteMbr depends on
    // CreateMbr in the same way.
    std::uint32_t ReadMbr(void* buffer, std::uint32_t length, std::uint32_t* got) override {
        return ReadStream(buffer, length, got);
    }
    std::uint32_t WriteMbr(const void* buffer, std::uint32_t length) override {
        return WriteStream(buffer, length);
    }
    void CloseMbr() override { CloseStream(); }
    // The four names become the last part of the entry name. Each must be spelled as in the
    // matching create below, or a stream that was written would not be found again.
    std::uint32_t OpenSbmap(std::uint64_t* size) override { return OpenPartStream("sbmap", size); }
    std::uint32_t OpenUbmap(std::uint64_t* size) override { return OpenPartStream("ubmap", size); }
    std::uint32_t OpenSdata(std::uint64_t* size) override { return OpenPartStream("sdata", size); }
    std::uint32_t OpenUdata(std::uint64_t* size) override { return OpenPartStream("udata", size); }
    std::uint32_t CreateSbmap() override { return CreatePartStream("sbmap"); }
    std::uint32_t CreateUbmap() override { return CreatePartStream("ubmap"); }
    std::uint32_t CreateSdata() override { return CreatePartStream("sdata"); }
    std::uint32_t CreateUdata() override { return CreatePartStream("udata"); }
    // Ends a read or a write stream alike, and does nothing harmful when neither is open.
    void CloseStream() override;
    void SetStreamPosition(std::uint32_t low, std::uint32_t high) override;
    std::uint32_t ReadStream(void* buffer, std::uint32_t length, std::uint32_t* got) override;
    std::uint32_t WriteStream(const void* buffer, std::uint32_t length) override;

private:
    CanPartStore() = default;
    ~CanPartStore() override;

    std::uint32_t LoadHeader();
    std::uint32_t LoadPartitionList();
    // No bounds check: the offset must leave four bytes inside kRecordMax. The same holds for Set.
    std::uint32_t Value(std::uint32_t offset) const { return RecU32(record_ + offset); }
    void Set(std::uint32_t offset, std::uint32_t value) { RecPutU32(record_ + offset, value); }
    void DropSelection();
    std::string StreamName(const char* stream) const;
    std::uint32_t OpenPartStream(const char* stream, std::uint64_t* size);
    std::uint32_t CreatePartStream(const char* stream);
    std::uint32_t VerifySelectedStreams();

    // Starts at 1, so a new store already counts one holder before the first AddRef.
    std::uint32_t references_ = 1;
    CanFile* container_ = nullptr;
    // The stream opens require reading_ and the creates require writing_; otherwise they answer
    // ERR_INVALID_OPERATION and leave the current stream as it is.
    bool reading_ = false;
    bool writing_ = false;
    std::vector<std::string> names_; // partition entry names in directory order
    std::uint32_t count_ = 0;
    // Index into names_, or negative when no partition is selected. The signed 64-bit type holds
    // every 32-bit index beside the -1.
    std::int64_t selected_ = -1;
    bool headerChanged_ = false;
    // Owned by the store and released by CloseStream. Each open or create calls that first, so of
    // these two pointers at most one is set by them.
    CanWriteStream* writeStream_ = nullptr;
    CanReadStream* readStream_ = nullptr;
    // Byte offset of the next read or write, shared by both directions. CloseStream puts it back
    // to 0.
    std::uint64_t position_ = 0;
    std::uint32_t deferredError_ = 0;
    // Code of the latest failed write to a stream. It outlives the stream, so a failure can still
    // be seen after CloseStream, until the next create clears it.
    std::uint32_t streamWriteError_ = 0;
    // Working copy of the partition record that the getters, the setters, PrepareRead and the
    // stream checks all use; changing the selection must therefore renew it.
    std::uint8_t record_[kRecordMax] = {};
    std::uint8_t header_[kRecordMax] = {};
};

} // namespace imagestore
