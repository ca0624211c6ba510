/*
 * Presents an older-format ImageStore through the PartStore interface and verifies whole images
 * through it. The store turns zero-based indexes into partition numbers, passes getters on to the
 * selected partition and serves its bitmap or data as one stream at a time. Selecting a partition
 * that has a password key goes through AskPassword, whose callback must lead to TryPassword;
 * accepted keys are kept in keys_ for later selections. The order is SelectPartition, then
 * OpenUbmap or OpenUdata, then ReadStream, as VerifyPartitions shows.
 */
#include "imagestore/LegacyPartStore.h"

#include "imagestore/PasswordKey.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace imagestore {

LegacyPartStore::LegacyPartStore(ImageStore* image, MEDIA_CHANGE_CALLBACK* callback)
    : image_(image), callback_(callback) {
    // A null image is let through here, so that OpenAll can refuse it with kNotAllowed and Create
    // can report that code.
    if (image_)
        image_->AddRef();
}

LegacyPartStore::~LegacyPartStore() {
    if (image_)
        image_->Release();
}

LegacyPartStore* LegacyPartStore::Create(ImageStore* image, MEDIA_CHANGE_CALLBACK* callback,
                                         std::uint32_t* code) {
    auto* store = new (std::nothrow) LegacyPartStore(image, callback);
    if (!store) {
        *code = kNoMemory;
        return nullptr;
    }
    *code = store->OpenAll();
    if (*code != kOk) {
        // Goes through Release so that the destructor gives back the reference taken on the image.
        store->Release();
        return nullptr;
    }
    return store;
}

std::uint32_t LegacyPartStore::AddRef() {
    return ++refs_;
}

std::uint32_t LegacyPartStore::Release() {
    // The count is kept in a local because refs_ may not be read after delete this.
    std::uint32_t left = --refs_;
    if (left == 0)
        delete this;
    return left;
}

bool LegacyPartStore::Accepted(std::uint32_t key) const {
    return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
}

// Asks for the password of the selected partition; 0 once its key is accepted.
std::uint32_t LegacyPartStore::AskPassword(std::uint32_t key) {
    // Space is reserved once, before the callback runs, so that push_back in TryPassword need not
    // allocate. One slot per partition is enough, as keys are stored without duplicates; the
    // minimum of 1 keeps the capacity from staying 0.
    if (keys_.capacity() == 0) {
        try {
            keys_.reserve(std::max<std::uint32_t>(image_->GetPartitionCount(), 1));
        } catch (const std::bad_alloc&) {
            image_->ClosePartition(false);
            return kNoMemory;
        }
    }
    // The callback gets this store so that it can call TryPassword, possibly several times. Its
    // answer alone is not enough: the key must also have reached keys_. Without a callback the
    // password counts as refused.
    bool answer = callback_ && callback_->RequestPassword(this);
    if (answer && Accepted(key))
        return kOk;
    // Closing keeps a partition whose password was not accepted from staying selected.
    image_->ClosePartition(false);
    return kCancelled;
}

std::uint32_t LegacyPartStore::OpenAll() {
    if (!image_)
        return kNotAllowed;
    // Stops at the first partition with a key and returns the outcome of its password request.
    // Keys of later partitions are dealt with when SelectPartition reaches them. An image without
    // partitions opens with kOk.
    for (std::uint32_t n = 1; n <= image_->GetPartitionCount(); ++n) {
        std::uint32_t code = image_->SelectPartition(n);
        if (code != kOk)
            return code;
        std::uint32_t key = 0;
        image_->GetPasswordKey(&key);
        if (key != 0)
            return AskPassword(key);
    }
    return kOk;
}

bool LegacyPartStore::TryPassword(const char16_t* password) {
    std::string text;
    // Keeps the low byte of each UTF-16 unit, so 0x0141 becomes 0x41, and takes at most 255 units.
    // A null password gives an empty text.
    for (std::size_t i = 0; password && password[i] && i < 255; ++i)
        text.push_back(char(password[i] & 0xFF));
    std::uint32_t key = 0;
    // The key comes from the partition selected at this moment, so the callback must not change
    // the selection before it tries a password.
    if (image_->GetPasswordKey(&key) != kOk || PasswordKeyOf(text.c_str()) != key)
        return false;
    if (!Accepted(key))
        keys_.push_back(key);
    return true;
}

std::uint32_t LegacyPartStore::SelectPartition(std::uint32_t index) {
    // Reset before anything can fail, so a stream opened for the previous partition cannot be read
    // against the new one.
    stream_ = Stream::None;
    std::uint32_t code = image_->SelectPartition(index + 1);
    if (code != kOk)
        return code;
    std::uint32_t key = 0;
    image_->GetPasswordKey(&key);
    // Partitions that share a key ask once: after the first is accepted, the others are found in
    // keys_.
    if (key == 0 || Accepted(key))
        return kOk;
    return AskPassword(key);
}

std::uint32_t LegacyPartStore::CommitPartition() {
    stream_ = Stream::None;
    return image_->ClosePartition(false);
}

void LegacyPartStore::GetImagePath(char* buffer, int length) {
    image_->GetSegmentPath(0, buffer, length, nullptr);
}

std::uint32_t LegacyPartStore::GetImageFlags() {
    // With nothing selected, partition 1 is borrowed for the query and closed again. It is
    // selected directly on the image, so no password is asked for. If the selection fails,
    // borrowed turns false and nothing is closed.
    bool borrowed = image_->GetSelectedPartition() == 0;
    if (borrowed && image_->SelectPartition(1) != kOk)
        borrowed = false;
    std::uint32_t method = 0;
    bool has = image_->GetCompressionMethod(&method) == kOk;
    if (borrowed)
        image_->ClosePartition(false);
    std::uint32_t flags = 0;
    // Methods outside the listed ranges, 0 among them, set neither bit. Method 3 in an image on a
    // device path with an accepted password gives 0x04 | 0x10 | 0x20 = 0x34.
    if (has && ((method >= 100 && method <= 105) || (method >= 300 && method <= 305)))
        flags |= 0x02;
    if (has && ((method >= 1 && method <= 8) || (method >= 200 && method <= 209)))
        flags |= 0x04;
    if (!keys_.empty())
        flags |= 0x20;
    if (image_->IsDevicePath())
        flags |= 0x10;
    return flags;
}

void LegacyPartStore::GetDescription(char* buffer, int length) {
    if (!buffer || length <= 0)
        return;
    char name[101];
    char description[401];
    image_->GetImageName(name, sizeof name);
    image_->GetImageDescription(description, sizeof description);
    std::string text = name;
    // The separator appears when both parts have text, so a missing name or description leaves no
    // stray dash.
    if (!text.empty() && description[0])
        text += " - ";
    text += description;
    // One byte is held back for the terminator. "Disk" and "Daily" with length 8 give "Disk - ",
    // which is 7 characters and the zero.
    std::size_t n = std::min<std::size_t>(text.size(), std::size_t(length) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
}

void LegacyPartStore::GetVersion(int* major, int* minor) {
    short a = 0;
    short b = 0;
    image_->GetVersion(&a, &b);
    if (major)
        *major = a;
    if (minor)
        *minor = b;
}

void LegacyPartStore::PartDate(int* year, int* month, int* day, int* hour, int* minute,
                               int* second) {
    // 1980-01-01 stands unless GetPartDate writes something else. Hour, minute and second are
    // reported as 0, since the image call delivers just a date.
    int y = 1980;
    int m = 1;
    int d = 1;
    bool borrowed = image_->GetSelectedPartition() == 0;
    // Uses the store's own SelectPartition, unlike GetImageFlags, so a first partition with a key
    // not yet accepted asks for its password here.
    if (borrowed && SelectPartition(0) != kOk)
        borrowed = false;
    image_->GetPartDate(&y, &m, &d);
    if (borrowed)
        image_->ClosePartition(false);
    if (year)
        *year = y;
    if (month)
        *month = m;
    if (day)
        *day = d;
    if (hour)
        *hour = 0;
    if (minute)
        *minute = 0;
    if (second)
        *second = 0;
}

void LegacyPartStore::GetCreationTime(int* year, int* month, int* day, int* hour, int* minute,
                                      int* second) {
    // Creation, modification and partition time share PartDate, so the three agree: the selected
    // partition's date, or the first one's when none is selected.
    PartDate(year, month, day, hour, minute, second);
}

void LegacyPartStore::GetModificationTime(int* year, int* month, int* day, int* hour, int* minute,
                                          int* second) {
    PartDate(year, month, day, hour, minute, second);
}

void LegacyPartStore::GetPartTime(int* year, int* month, int* day, int* hour, int* minute,
                                  int* second) {
    PartDate(year, month, day, hour, minute, second);
}

std::uint32_t LegacyPartStore::GetPartitionCount() {
    return image_->GetPartitionCount();
}
std::uint32_t LegacyPartStore::GetFileCount() {
    return image_->GetSegmentCount();
}

std::uint64_t LegacyPartStore::GetImageSize() {
    // A computed total, not a file size on disk. One segment and one partition of 10000 data bytes
    // give (1 + 15) * 512 + 10000 + 512 = 18704. Partitions that cannot be selected add nothing.
    std::uint64_t size = (std::uint64_t{image_->GetSegmentCount()} + 15) * 512;
    for (std::uint32_t n = 1; n <= image_->GetPartitionCount(); ++n) {
        if (image_->SelectPartition(n) != kOk)
            continue;
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        image_->GetPartDataSize(&low, &high, false);
        size += (std::uint64_t{high} << 32 | low) + 512;
    }
    return size;
}

std::uint32_t LegacyPartStore::GetPartFlags() {
    int kind = 0;
    if (image_->GetPartKind(&kind) != kOk)
        return 0;
    // Success sets either 4 or 8, so a result of 0 means the kind could not be read. Kind 1 with
    // flags 100 and 800 gives 4 | 1 | 0x40 = 0x45.
    std::uint32_t flags = kind == 1 ? 4 : 8;
    if (image_->HasPartFlag100())
        flags |= 1;
    if (image_->HasPartFlag200())
        flags |= 2;
    if (image_->HasPartFlag800())
        flags |= 0x40;
    return flags;
}

void LegacyPartStore::GetPartName(char* buffer, int length) {
    // The sign is checked before the conversion, as a negative length would become a huge unsigned
    // one. On failure the caller gets an empty string.
    if (buffer && length > 0 && image_->GetPartName(buffer, std::uint32_t(length)) != kOk)
        buffer[0] = 0;
}

void LegacyPartStore::GetPartDescription(char* buffer, int length) {
    if (buffer && length > 0 && image_->GetPartDescription(buffer, std::uint32_t(length)) != kOk)
        buffer[0] = 0;
}

std::uint32_t LegacyPartStore::Value(std::uint32_t (ImageStore::*get)(std::uint32_t*)) {
    // Runs the getter passed as a member pointer. A failure gives 0, which the caller cannot tell
    // from a stored 0.
    std::uint32_t v = 0;
    return (image_->*get)(&v) == kOk ? v : 0;
}

std::uint32_t LegacyPartStore::GetPartType() {
    int v = 0;
    image_->GetPartType(&v);
    return std::uint32_t(v);
}
std::uint32_t LegacyPartStore::GetPartFileSystem() {
    int v = 0;
    image_->GetPartFileSystem(&v);
    return std::uint32_t(v);
}
std::uint32_t LegacyPartStore::GetPartDriveLetter() {
    char v = 0;
    image_->GetPartDriveLetter(&v);
    // Goes through unsigned char because plain char may be signed: 0xC4 would otherwise widen to
    // 0xFFFFFFC4.
    return static_cast<unsigned char>(v);
}
std::uint32_t LegacyPartStore::GetPartBytesPerSector() {
    return Value(&ImageStore::GetPartBytesPerSector);
}
std::uint32_t LegacyPartStore::GetPartValue32() {
    // The number in a store getter's name does not match the record getter behind it: 32 is
    // answered from 76, 36 from 108 and 44 from 68. Check the pairing before adding or moving one.
    return Value(&ImageStore::GetRecordValue76);
}
std::uint32_t LegacyPartStore::GetPartValue36() {
    return Value(&ImageStore::GetRecordValue108);
}
std::uint32_t LegacyPartStore::GetPartSectorCount() {
    return Value(&ImageStore::GetPartSectorCount);
}
std::uint32_t LegacyPartStore::GetPartValue44() {
    return Value(&ImageStore::GetRecordValue68);
}
std::uint32_t LegacyPartStore::GetPartSectorsPerBlock() {
    return Value(&ImageStore::GetPartSectorsPerBlock);
}
std::uint32_t LegacyPartStore::GetPartBlockCount() {
    return Value(&ImageStore::GetPartBlockCount);
}
std::uint32_t LegacyPartStore::GetPartUsedBlocks() {
    return Value(&ImageStore::GetPartUsedBlocks);
}
std::uint32_t LegacyPartStore::GetPartIndexedBlocks() {
    return Value(&ImageStore::GetRecordValue100);
}
std::uint32_t LegacyPartStore::GetPartValue64() {
    return Value(&ImageStore::GetRecordValue104);
}
std::uint32_t LegacyPartStore::GetPartValue68() {
    // This getter and the other constant ones do not ask the image, so they give the same answer
    // with no partition selected.
    return 0;
}
std::uint32_t LegacyPartStore::GetPartValue72() {
    return 0;
}
std::uint32_t LegacyPartStore::GetPartValue76() {
    return 0;
}
std::uint32_t LegacyPartStore::GetPartValue80() {
    // This value and the next answer with all bits set, where the other constants are 0.
    return 0xFFFFFFFF;
}
std::uint32_t LegacyPartStore::GetPartValue84() {
    return 0xFFFFFFFF;
}
std::uint32_t LegacyPartStore::GetPartValue88() {
    return Value(&ImageStore::GetRecordValue508);
}
std::uint32_t LegacyPartStore::GetPartValue104() {
    return 0;
}
std::uint32_t LegacyPartStore::GetPartValue108() {
    return 0;
}
std::uint32_t LegacyPartStore::GetPartValue112() {
    return 0;
}
std::uint32_t LegacyPartStore::GetPartValue116() {
    return 0;
}
std::uint32_t LegacyPartStore::GetPartValue120() {
    return 0;
}
std::uint32_t LegacyPartStore::GetPartValue124() {
    return 0;
}
std::uint32_t LegacyPartStore::GetPartValue128() {
    return 0;
}
std::uint32_t LegacyPartStore::GetPartValue136() {
    return Value(&ImageStore::GetRecordValue476);
}

std::uint32_t LegacyPartStore::OpenUbmap(std::uint64_t* size) {
    stream_ = Stream::Bitmap;
    position_ = 0;
    // Rounds up to whole bytes, so 10 blocks need 2. The sum is made in 64 bits because 0xFFFFFFFF
    // + 7 would wrap to 6 in 32.
    bitmapSize_ = std::uint32_t((std::uint64_t{GetPartBlockCount()} + 7) / 8);
    if (size)
        *size = bitmapSize_;
    return kOk;
}

std::uint32_t LegacyPartStore::OpenUdata(std::uint64_t* size) {
    stream_ = Stream::Data;
    position_ = 0;
    dataSize_ =
        std::uint64_t{GetPartSectorsPerBlock()} * GetPartBytesPerSector() * GetPartUsedBlocks();
    if (size)
        *size = dataSize_;
    return kOk;
}

void LegacyPartStore::SetStreamPosition(std::uint32_t low, std::uint32_t high) {
    // Streams cannot seek. Naming the current position changes nothing; any other one ends the
    // stream, and the next ReadStream returns kNotAllowed.
    if ((std::uint64_t{high} << 32 | low) != position_)
        stream_ = Stream::None;
}

std::uint32_t LegacyPartStore::ReadStream(void* buffer, std::uint32_t length, std::uint32_t* got) {
    if (got)
        *got = 0;
    if (stream_ == Stream::Bitmap) {
        // The bitmap is delivered in one call, so the buffer must hold all of it. position_ stays
        // 0 here.
        if (length < bitmapSize_)
            return kNotAllowed;
        std::uint32_t read = 0;
        std::uint32_t code = image_->ReadBitmap(buffer, length, nullptr, &read);
        if (code == kOk && got)
            *got = read;
        return code;
    }
    if (stream_ != Stream::Data)
        return kNotAllowed;
    // The end of the data is a success with a count of 0, not an error.
    if (position_ >= dataSize_)
        return kOk;
    // Clipped to what is left, so a request past the end is shortened. The cast loses nothing,
    // since the result is at most length.
    std::uint32_t want = std::uint32_t(std::min<std::uint64_t>(length, dataSize_ - position_));
    std::uint32_t read = 0;
    std::uint32_t code = image_->ReadData(buffer, want, &read);
    if (code != kOk)
        return code;
    // Moved by the bytes actually read, and left alone when the read failed.
    position_ += read;
    if (got)
        *got = read;
    return kOk;
}

namespace {

struct Releaser {
    void operator()(PartStore* store) const { store->Release(); }
    void operator()(ImageStore* store) const { store->Release(); }
};

// 64 MiB, or 67108864 bytes, which covers 536870912 blocks.
constexpr std::uint64_t kVerifyBitmapMax = std::uint64_t{64} << 20;

unsigned CountBits(const std::uint8_t* bitmap, std::uint32_t bits) {
    unsigned n = 0;
    // Bits count from the lowest in each byte, so block 10 is bit 2 of byte 1. Stopping at bits
    // leaves out the padding of the last byte.
    for (std::uint32_t i = 0; i < bits; ++i)
        n += (bitmap[i / 8] >> (i % 8)) & 1;
    return n;
}

std::uint32_t VerifyPartitions(PartStore* store, MEDIA_CHANGE_CALLBACK* callback) {
    std::uint32_t count = store->GetPartitionCount();
    std::uint32_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t code = store->SelectPartition(i);
        if (code != kOk)
            return code;
        // One step per used block and one for the bitmap: partitions with 100 and 50 used blocks
        // make a total of 152.
        total += store->GetPartUsedBlocks() + 1;
    }
    std::uint32_t bufferSize = 512 * 1024;
    std::unique_ptr<std::uint8_t[]> buffer;
    // Halves the request until one succeeds. Ending without a buffer is tolerated, as a partition
    // with no used blocks needs none.
    while (!buffer && bufferSize > 0) {
        buffer.reset(new (std::nothrow) std::uint8_t[bufferSize]);
        if (!buffer)
            bufferSize /= 2;
    }
    std::uint32_t done = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t code = store->SelectPartition(i);
        if (code != kOk)
            return code;
        std::uint32_t blocks = store->GetPartBlockCount();
        std::uint32_t used = store->GetPartUsedBlocks();
        std::uint64_t blockSize =
            std::uint64_t{store->GetPartSectorsPerBlock()} * store->GetPartBytesPerSector();
        std::uint64_t bitmapSize = 0;
        store->OpenUbmap(&bitmapSize);
        // The block count comes from the file: a bitmap past what any disk needs is damage.
        if (bitmapSize > kVerifyBitmapMax)
            return kBadImage;
        // The extra byte keeps the array from being empty when the block count is 0.
        std::unique_ptr<std::uint8_t[]> bitmap(new (std::nothrow) std::uint8_t[bitmapSize + 1]);
        if (!bitmap)
            return kNoMemory;
        std::uint32_t got = 0;
        if ((code = store->ReadStream(bitmap.get(), std::uint32_t(bitmapSize), &got)) != kOk)
            return code;
        store->CloseStream();
        ++done;
        if (callback && !callback->VerifyProgress(total, done))
            return kCancelled;
        std::uint64_t dataSize = 0;
        store->OpenUdata(&dataSize);
        // The size test comes first because || stops there: CountBits would otherwise read bitmap
        // bytes that were not filled in.
        if (got != bitmapSize || CountBits(bitmap.get(), blocks) != used ||
            dataSize != std::uint64_t{used} * blockSize)
            return kBadImage;
        if (used == 0)
            continue;
        // Also protects the division below from a zero block size. A block larger than the buffer
        // obtained cannot be read as a whole, so it counts as lack of memory.
        if (!buffer || blockSize == 0 || blockSize > bufferSize)
            return kNoMemory;
        // Reads whole blocks. A 524288-byte buffer and 4096-byte blocks give 128 per read, so 300
        // used blocks go as 128, 128 and 44.
        std::uint64_t chunkBlocks = bufferSize / blockSize;
        for (std::uint64_t left = used; left > 0;) {
            std::uint64_t n = std::min(left, chunkBlocks);
            std::uint32_t length = std::uint32_t(n * blockSize);
            if ((code = store->ReadStream(buffer.get(), length, &got)) != kOk)
                return code;
            // The requests add up to exactly dataSize, so a short read means that data is missing.
            if (got != length)
                return kReadFailed;
            left -= n;
            done += std::uint32_t(n);
            if (callback && !callback->VerifyProgress(total, done))
                return kCancelled;
        }
        store->CloseStream();
    }
    return kOk;
}

} // namespace

std::uint32_t LegacyVerifyData(const char* path, MEDIA_CHANGE_CALLBACK* callback) {
    std::uint32_t code = kOk;
    std::unique_ptr<ImageStore, Releaser> image(ImageStore::Open(path, callback, &code));
    if (!image)
        return code;
    std::unique_ptr<PartStore, Releaser> store(
        LegacyPartStore::Create(image.get(), callback, &code));
    if (!store)
        return code;
    // The store holds its own reference, so the image lives on until the store is released.
    image.reset();
    if (callback)
        callback->VerifyBegin();
    code = VerifyPartitions(store.get(), callback);
    // Called after a failed or cancelled check too, so VerifyBegin has its counterpart. When the
    // image cannot be opened, neither is called.
    if (callback)
        callback->VerifyEnd();
    return code;
}

} // namespace imagestore
