/*
 * Sets out, as pure virtual methods, how a caller reads and changes an image, its partitions and
 * their data without seeing how any of it is stored. The calls share state inside the object:
 * partition getters and setters take no index and stream calls take no handle, so what they act on
 * depends on earlier calls such as SelectPartition or one of the Open methods. Opening, creating,
 * reading and writing return a 32-bit value and hand other results back through pointers, while
 * the setters return nothing.
 */
#pragma once
// A partition image as the explorer sees it: image header, partition records and the streams
// of each partition. Reference counted: the creator holds one reference, AddRef adds one and
// Release drops one, deleting the object at zero. Operation order is part of the interface.

#include <cstdint>

// Compiled callers reach a method by its place in this list, so adding, removing or moving one in
// the middle makes them call the wrong method until they are rebuilt.
class PartStore {
public:
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;
    // The result is untyped, so the caller must cast it to exactly the type that belongs to the
    // name.
    virtual void* QueryInterface(const char* name) = 0;
    // Unlike Close, this returns nothing, so the call itself cannot tell its caller about a
    // failure.
    virtual void Discard() = 0;
    virtual std::uint32_t Close() = 0;
    virtual void GetImagePath(char* buffer, int length) = 0;
    virtual std::uint32_t GetImageFlags() = 0;
    virtual void GetDescription(char* buffer, int length) = 0;
    virtual void GetVersion(int* major, int* minor) = 0;
    // The six outputs come in the same order as those of StampCalendar.
    virtual void GetCreationTime(int* year, int* month, int* day, int* hour, int* minute,
                                 int* second) = 0;
    virtual void GetModificationTime(int* year, int* month, int* day, int* hour, int* minute,
                                     int* second) = 0;
    virtual std::uint32_t GetPartitionCount() = 0;
    virtual std::uint32_t GetFileCount() = 0;
    virtual std::uint64_t GetImageSize() = 0;
    virtual void SetDescription(const char* text) = 0;
    // The GetPart and SetPart methods have no index of their own, so select a partition before
    // using them, and again before turning to another.
    virtual std::uint32_t SelectPartition(std::uint32_t index) = 0;
    // The new index comes back through the pointer; the return value is something separate.
    virtual std::uint32_t AddPartition(std::uint32_t* index) = 0;
    virtual std::uint32_t CommitPartition() = 0;
    virtual std::uint32_t RemovePartition(std::uint32_t index) = 0;
    virtual std::uint32_t GetPartFlags() = 0;
    virtual void GetPartTime(int* year, int* month, int* day, int* hour, int* minute,
                             int* second) = 0;
    virtual void GetPartName(char* buffer, int length) = 0;
    virtual void GetPartDescription(char* buffer, int length) = 0;
    virtual std::uint32_t GetPartType() = 0;
    virtual std::uint32_t GetPartFileSystem() = 0;
    virtual std::uint32_t GetPartDriveLetter() = 0;
    virtual std::uint32_t GetPartBytesPerSector() = 0;
    // The numbers in these names fit the gaps in the partition record's field list: 32 and 36 lie
    // between bytes per sector at 28 and the sector count at 40.
    virtual std::uint32_t GetPartValue32() = 0;
    virtual std::uint32_t GetPartValue36() = 0;
    // Widen to 64 bits before multiplying by the sector size: 8388608 sectors of 512 bytes make
    // 4294967296, which wraps to 0 in 32 bits.
    virtual std::uint32_t GetPartSectorCount() = 0;
    virtual std::uint32_t GetPartValue44() = 0;
    virtual std::uint32_t GetPartSectorsPerBlock() = 0;
    virtual std::uint32_t GetPartBlockCount() = 0;
    virtual std::uint32_t GetPartUsedBlocks() = 0;
    virtual std::uint32_t GetPartIndexedBlocks() = 0;
    virtual std::uint32_t GetPartValue64() = 0;
    virtual std::uint32_t GetPartValue68() = 0;
    virtual std::uint32_t GetPartValue72() = 0;
    virtual std::uint32_t GetPartValue76() = 0;
    virtual std::uint32_t GetPartValue80() = 0;
    virtual std::uint32_t GetPartValue84() = 0;
    virtual std::uint32_t GetPartValue88() = 0;
    virtual std::uint32_t GetPartValue104() = 0;
    virtual std::uint32_t GetPartValue108() = 0;
    virtual std::uint32_t GetPartValue112() = 0;
    virtual std::uint32_t GetPartValue116() = 0;
    virtual std::uint32_t GetPartValue120() = 0;
    virtual std::uint32_t GetPartValue124() = 0;
    virtual std::uint32_t GetPartValue128() = 0;
    // This and the next two are narrower than the other setters: one byte each for 140 and 141 and
    // two for 142 would fill the record up to its fixed 144 bytes. They have no matching getters.
    virtual void SetPartValue142(std::uint16_t value) = 0;
    virtual void SetPartValue140(std::uint8_t value) = 0;
    virtual void SetPartValue141(std::uint8_t value) = 0;
    virtual void SetPartValue136(std::uint32_t value) = 0;
    virtual std::uint32_t GetPartValue136() = 0;
    virtual void SetPartFlags(std::uint32_t flags) = 0;
    virtual void SetPartName(const char* text) = 0;
    virtual void SetPartDescription(const char* text) = 0;
    virtual void SetPartType(std::uint32_t value) = 0;
    virtual void SetPartFileSystem(std::uint32_t value) = 0;
    virtual void SetPartDriveLetter(std::uint32_t value) = 0;
    virtual void SetPartBytesPerSector(std::uint32_t value) = 0;
    virtual void SetPartValue32(std::uint32_t value) = 0;
    virtual void SetPartValue36(std::uint32_t value) = 0;
    virtual void SetPartSectorCount(std::uint32_t value) = 0;
    virtual void SetPartValue44(std::uint32_t value) = 0;
    virtual void SetPartSectorsPerBlock(std::uint32_t value) = 0;
    virtual void SetPartBlockCount(std::uint32_t value) = 0;
    virtual void SetPartUsedBlocks(std::uint32_t value) = 0;
    virtual void SetPartIndexedBlocks(std::uint32_t value) = 0;
    virtual void SetPartValue64(std::uint32_t value) = 0;
    virtual void SetPartValue68(std::uint32_t value) = 0;
    virtual void SetPartValue72(std::uint32_t value) = 0;
    virtual void SetPartValue76(std::uint32_t value) = 0;
    virtual void SetPartValue80(std::uint32_t value) = 0;
    virtual void SetPartValue84(std::uint32_t value) = 0;
    virtual void SetPartValue88(std::uint32_t value) = 0;
    virtual void SetPartValue104(std::uint32_t value) = 0;
    virtual void SetPartValue108(std::uint32_t value) = 0;
    virtual void SetPartValue112(std::uint32_t value) = 0;
    virtual void SetPartValue116(std::uint32_t value) = 0;
    virtual void SetPartValue120(std::uint32_t value) = 0;
    virtual void SetPartValue124(std::uint32_t value) = 0;
    virtual void SetPartValue128(std::uint32_t value) = 0;
    virtual std::uint32_t PrepareRead() = 0;
    virtual bool IsCurrentFormat() = 0;
    virtual std::uint32_t CreateMbr() = 0;
    // The MBR has its own open, read, write and close calls, apart from the stream calls below,
    // and no call to set a position.
    virtual std::uint32_t OpenMbr(std::uint64_t* size) = 0;
    virtual std::uint32_t ReadMbr(void* buffer, std::uint32_t length, std::uint32_t* got) = 0;
    virtual std::uint32_t WriteMbr(const void* buffer, std::uint32_t length) = 0;
    virtual void CloseMbr() = 0;
    // None of the four Open or four Create methods returns a handle, so ReadStream, WriteStream
    // and CloseStream cannot name the stream they mean; the store has to remember it.
    virtual std::uint32_t OpenSbmap(std::uint64_t* size) = 0;
    virtual std::uint32_t OpenUbmap(std::uint64_t* size) = 0;
    virtual std::uint32_t OpenSdata(std::uint64_t* size) = 0;
    virtual std::uint32_t OpenUdata(std::uint64_t* size) = 0;
    virtual std::uint32_t CreateSbmap() = 0;
    virtual std::uint32_t CreateUbmap() = 0;
    virtual std::uint32_t CreateSdata() = 0;
    virtual std::uint32_t CreateUdata() = 0;
    virtual void CloseStream() = 0;
    // The position is one 64-bit number in two halves: 5 GiB, or 0x140000000, is passed as low
    // 0x40000000 and high 1.
    virtual void SetStreamPosition(std::uint32_t low, std::uint32_t high) = 0;
    // The byte count arrives through got, apart from the return value, so check both before using
    // the buffer.
    virtual std::uint32_t ReadStream(void* buffer, std::uint32_t length, std::uint32_t* got) = 0;
    virtual std::uint32_t WriteStream(const void* buffer, std::uint32_t length) = 0;

protected:
    // Being protected, it stops outside code from deleting the store and leaves Release as the way
    // to give it up; being virtual, it lets a delete through this base destroy the whole derived
    // object.
    virtual ~PartStore() = default;
};
