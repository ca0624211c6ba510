/*
 * Adapts an ImageStore to the PartStore interface, so that code written for part stores can walk
 * an image of the other kind. Getters, partition selection and stream reading are implemented out
 * of line, while the setters have empty bodies and calls that would create or write a stream
 * return kNotAllowed. Reading works on one selected stream at a time: OpenUbmap or OpenUdata, then
 * SetStreamPosition and ReadStream, then CloseStream, with the selection, offset and sizes held in
 * shared members. The same object also serves as the PasswordChecker, through TryPassword.
 */
#pragma once
// Presents an image of the older format through the part-store operations, read-only, and
// checks typed passwords against the partitions' keys.

#include "imagestore/ImageStore.h"
#include "imagestore/MediaChangeCallback.h"
#include "imagestore/PartStore.h"

#include <cstdint>
#include <vector>

namespace imagestore {

// Being final with a private constructor and destructor, the class can neither be derived from nor
// created or deleted directly by outside code; Create and the reference count govern its lifetime.
class LegacyPartStore final : public PartStore, public PasswordChecker {
public:
    // Takes a reference to the image and opens; null with *code set when that fails.
    static LegacyPartStore* Create(ImageStore* image, MEDIA_CHANGE_CALLBACK* callback,
                                   std::uint32_t* code);

    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    // Every name yields null, so a caller has to be ready to go on without the interface it asked
    // for.
    void* QueryInterface(const char*) override { return nullptr; }
    // Discard and Close touch no state: they neither drop the image nor reset the selected stream.
    // Close reports success (0), so it can sit in a shared shutdown path.
    void Discard() override {}
    std::uint32_t Close() override { return 0; }
    void GetImagePath(char* buffer, int length) override;
    std::uint32_t GetImageFlags() override;
    void GetDescription(char* buffer, int length) override;
    void GetVersion(int* major, int* minor) override;
    void GetCreationTime(int* year, int* month, int* day, int* hour, int* minute,
                         int* second) override;
    void GetModificationTime(int* year, int* month, int* day, int* hour, int* minute,
                             int* second) override;
    std::uint32_t GetPartitionCount() override;
    std::uint32_t GetFileCount() override;
    std::uint64_t GetImageSize() override;
    // Setters without a return value drop their argument silently. A caller that needs to know
    // whether changes are possible must look at calls that return a status, such as AddPartition.
    void SetDescription(const char*) override {}
    std::uint32_t SelectPartition(std::uint32_t index) override;
    std::uint32_t AddPartition(std::uint32_t*) override { return kNotAllowed; }
    std::uint32_t CommitPartition() override;
    std::uint32_t RemovePartition(std::uint32_t) override { return kNotAllowed; }
    std::uint32_t GetPartFlags() override;
    void GetPartTime(int* year, int* month, int* day, int* hour, int* minute, int* second) override;
    void GetPartName(char* buffer, int length) override;
    void GetPartDescription(char* buffer, int length) override;
    std::uint32_t GetPartType() override;
    std::uint32_t GetPartFileSystem() override;
    std::uint32_t GetPartDriveLetter() override;
    std::uint32_t GetPartBytesPerSector() override;
    std::uint32_t GetPartValue32() override;
    std::uint32_t GetPartValue36() override;
    std::uint32_t GetPartSectorCount() override;
    std::uint32_t GetPartValue44() override;
    std::uint32_t GetPartSectorsPerBlock() override;
    std::uint32_t GetPartBlockCount() override;
    std::uint32_t GetPartUsedBlocks() override;
    std::uint32_t GetPartIndexedBlocks() override;
    std::uint32_t GetPartValue64() override;
    std::uint32_t GetPartValue68() override;
    std::uint32_t GetPartValue72() override;
    std::uint32_t GetPartValue76() override;
    std::uint32_t GetPartValue80() override;
    std::uint32_t GetPartValue84() override;
    std::uint32_t GetPartValue88() override;
    std::uint32_t GetPartValue104() override;
    std::uint32_t GetPartValue108() override;
    std::uint32_t GetPartValue112() override;
    std::uint32_t GetPartValue116() override;
    std::uint32_t GetPartValue120() override;
    std::uint32_t GetPartValue124() override;
    std::uint32_t GetPartValue128() override;
    // From here on the partition setters ignore their values, so a setter followed by its getter
    // does not give back what was passed in.
    void SetPartValue142(std::uint16_t) override {}
    void SetPartValue140(std::uint8_t) override {}
    void SetPartValue141(std::uint8_t) override {}
    void SetPartValue136(std::uint32_t) override {}
    std::uint32_t GetPartValue136() override;
    void SetPartFlags(std::uint32_t) override {}
    void SetPartName(const char*) override {}
    void SetPartDescription(const char*) override {}
    void SetPartType(std::uint32_t) override {}
    void SetPartFileSystem(std::uint32_t) override {}
    void SetPartDriveLetter(std::uint32_t) override {}
    void SetPartBytesPerSector(std::uint32_t) override {}
    void SetPartValue32(std::uint32_t) override {}
    void SetPartValue36(std::uint32_t) override {}
    void SetPartSectorCount(std::uint32_t) override {}
    void SetPartValue44(std::uint32_t) override {}
    void SetPartSectorsPerBlock(std::uint32_t) override {}
    void SetPartBlockCount(std::uint32_t) override {}
    void SetPartUsedBlocks(std::uint32_t) override {}
    void SetPartIndexedBlocks(std::uint32_t) override {}
    void SetPartValue64(std::uint32_t) override {}
    void SetPartValue68(std::uint32_t) override {}
    void SetPartValue72(std::uint32_t) override {}
    void SetPartValue76(std::uint32_t) override {}
    void SetPartValue80(std::uint32_t) override {}
    void SetPartValue84(std::uint32_t) override {}
    void SetPartValue88(std::uint32_t) override {}
    void SetPartValue104(std::uint32_t) override {}
    void SetPartValue108(std::uint32_t) override {}
    void SetPartValue112(std::uint32_t) override {}
    void SetPartValue116(std::uint32_t) override {}
    void SetPartValue120(std::uint32_t) override {}
    void SetPartValue124(std::uint32_t) override {}
    void SetPartValue128(std::uint32_t) override {}
    std::uint32_t PrepareRead() override { return 0; }
    // Lets a caller holding a plain PartStore tell this adapter apart before it relies on streams
    // or setters that have no effect here.
    bool IsCurrentFormat() override { return false; }
    std::uint32_t CreateMbr() override { return kNotAllowed; }
    std::uint32_t OpenMbr(std::uint64_t*) override { return kNotAllowed; }
    std::uint32_t ReadMbr(void*, std::uint32_t, std::uint32_t*) override { return kNotAllowed; }
    std::uint32_t WriteMbr(const void*, std::uint32_t) override { return kNotAllowed; }
    void CloseMbr() override {}
    // The Sbmap and Sdata streams report kStreamMissing rather than kNotAllowed, which lets a
    // caller distinguish a stream that is absent from an operation that is refused.
    std::uint32_t OpenSbmap(std::uint64_t*) override { return kStreamMissing; }
    std::uint32_t OpenUbmap(std::uint64_t* size) override;
    std::uint32_t OpenSdata(std::uint64_t*) override { return kStreamMissing; }
    std::uint32_t OpenUdata(std::uint64_t* size) override;
    std::uint32_t CreateSbmap() override { return kNotAllowed; }
    std::uint32_t CreateUbmap() override { return kNotAllowed; }
    std::uint32_t CreateSdata() override { return kNotAllowed; }
    std::uint32_t CreateUdata() override { return kNotAllowed; }
    // Clears the selection only; position_ and the two sizes keep their old values, so they mean
    // nothing until a stream is opened again.
    void CloseStream() override { stream_ = Stream::None; }
    void SetStreamPosition(std::uint32_t low, std::uint32_t high) override;
    std::uint32_t ReadStream(void* buffer, std::uint32_t length, std::uint32_t* got) override;
    std::uint32_t WriteStream(const void*, std::uint32_t) override { return kNotAllowed; }

    bool TryPassword(const char16_t* password) override;

    static constexpr std::uint32_t kStreamMissing = 504;

private:
    // One selector for both streams means that they cannot be open side by side; None is the state
    // before an open and after CloseStream.
    enum class Stream { None, Bitmap, Data };

    LegacyPartStore(ImageStore* image, MEDIA_CHANGE_CALLBACK* callback);
    ~LegacyPartStore() override;
    std::uint32_t OpenAll();
    bool Accepted(std::uint32_t key) const;
    std::uint32_t AskPassword(std::uint32_t key);
    // Takes a pointer to an ImageStore getter that returns a status and delivers its number
    // through a pointer, so the many single-value getters can share one calling path.
    std::uint32_t Value(std::uint32_t (ImageStore::*get)(std::uint32_t*));
    void PartDate(int* year, int* month, int* day, int* hour, int* minute, int* second);

    // Starts at one: the creator already holds a reference and must give it back with Release,
    // without a prior AddRef.
    std::uint32_t refs_ = 1;
    ImageStore* image_;
    Stream stream_ = Stream::None;
    std::uint64_t position_ = 0;
    // The bitmap size is kept in 32 bits although the open calls report sizes through 64-bit
    // pointers; the data size needs the full 64.
    std::uint32_t bitmapSize_ = 0;
    std::uint64_t dataSize_ = 0;
    MEDIA_CHANGE_CALLBACK* callback_;
    std::vector<std::uint32_t> keys_;
};

// Verifies every partition's bitmap and data of an older-format image.
std::uint32_t LegacyVerifyData(const char* path, MEDIA_CHANGE_CALLBACK* callback);

} // namespace imagestore
