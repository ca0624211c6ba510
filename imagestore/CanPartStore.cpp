/*
 * Stores a list of partitions in a container, as one "jti" header record and one "jti/part" record
 * for each partition. The three static openers create the store, load or write the header and set
 * reading_ or writing_, on which most later calls depend. One partition record at a time is held
 * in record_; setters change it in memory and CommitPartition writes it. Header changes wait for
 * Close in the same way. An error during a commit is kept in deferredError_ and comes out of
 * Close, so its result has to be checked.
 */
#include "imagestore/CanPartStore.h"

#include "engine/support/FileSysExtender.h"
#include "imagestore/CanFile.h"
#include "imagestore/CanStreams.h"
#include "imagestore/ImageStoreResult.h"
#include "imagestore/MediaInterfaces.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace imagestore {

namespace {

constexpr std::uint32_t kNameBuffer = 100;
// LoadHeader returns this whenever the "jti" entry can't be read, whatever error the container
// gave.
constexpr std::uint32_t kNoSuchImage = 1852;
constexpr std::uint32_t kNewerVersion = ERR_IMAGE_NEWER_VERSION;
// Numbers tried after the first when a partition entry name is taken.
constexpr std::uint32_t kFurtherNames = 49;

std::uint32_t Code(int e) {
    return static_cast<std::uint32_t>(e);
}

} // namespace

// Translates creation flags into the container's mode word. Bit 0x004 wins over 0x002 when both
// are set, and the other bits are added on top: 0x206 becomes 0x405 | 0x008, which is 0x40D.
std::uint32_t CanPartStore::ModeWordOf(std::uint32_t flags) {
    std::uint32_t mode = (flags & 0x004) ? 0x405 : (flags & 0x002) ? 0x403 : 0x401;
    if (flags & 0x200)
        mode |= 0x008;
    if (flags & 0x008)
        mode |= 0x010;
    if (flags & 0x040)
        mode |= 0x040;
    if (flags & 0x080)
        mode |= 0x200;
    if (flags & 0x100)
        mode |= 0x800;
    return mode;
}

CanPartStore* CanPartStore::OpenReadOnly(const char* path, MEDIA_CHANGE_CALLBACK* callback,
                                         std::uint32_t* code) {
    auto* store = new (std::nothrow) CanPartStore;
    if (!store) {
        *code = ERR_IMAGE_NO_MEMORY;
        return nullptr;
    }
    int e = 0;
    store->container_ = CanFileOpenReadOnly(path, callback, &e);
    // A null container counts as a failure even if no error code came with it, so a caller never
    // gets a null store together with code 0.
    std::uint32_t c = store->container_ ? 0 : Code(e ? e : ERR_IMAGE_OPEN);
    if (!c) {
        store->reading_ = true;
        c = store->LoadHeader();
    }
    if (!c)
        c = store->LoadPartitionList();
    if (c) {
        store->Release();
        store = nullptr;
    }
    *code = c;
    return store;
}

CanPartStore* CanPartStore::OpenForAppend(const char* path, std::uint32_t limitLow,
                                          std::uint32_t limitHigh, MEDIA_CHANGE_CALLBACK* callback,
                                          std::uint32_t* code) {
    auto* store = new (std::nothrow) CanPartStore;
    if (!store) {
        *code = ERR_IMAGE_NO_MEMORY;
        return nullptr;
    }
    int e = 0;
    store->container_ = CanFileOpenForAppend(path, limitLow, limitHigh, callback, &e);
    std::uint32_t c = store->container_ ? 0 : Code(e ? e : ERR_IMAGE_OPEN);
    if (!c) {
        store->writing_ = true;
        c = store->LoadHeader();
    }
    // Appending needs exactly the version written here, since new records are added in that
    // layout; OpenReadOnly leaves the decision to CheckHeaderRecord.
    if (!c && RecU32(store->header_ + kJtiVersion) != kStoreVersion)
        c = kNewerVersion;
    if (!c)
        c = store->LoadPartitionList();
    if (c) {
        // Nothing was changed: close without writing anything back.
        store->writing_ = false;
        store->Release();
        store = nullptr;
    } else {
        RecPutU32(store->header_ + kJtiModified, StampNow());
    }
    *code = c;
    return store;
}

CanPartStore* CanPartStore::CreateNew(const char* path, const char16_t* password,
                                      std::uint32_t limitLow, std::uint32_t limitHigh,
                                      std::uint32_t createFlags, MEDIA_CHANGE_CALLBACK* callback,
                                      std::uint32_t* code) {
    auto* store = new (std::nothrow) CanPartStore;
    if (!store) {
        *code = ERR_IMAGE_NO_MEMORY;
        return nullptr;
    }
    int e = 0;
    store->container_ =
        CanFileCreate(path, password, limitLow, limitHigh, ModeWordOf(createFlags), callback, &e);
    if (!store->container_) {
        store->Release();
        *code = Code(e ? e : ERR_IMAGE_OPEN);
        return nullptr;
    }
    std::uint8_t* h = store->header_;
    std::uint32_t now = StampNow();
    RecPutU32(h, kJtiTag);
    RecPutU32(h + kJtiSize, kHeaderFixed);
    RecPutU32(h + kJtiVersion, kStoreVersion);
    RecPutU32(h + kJtiOldestReader, kStoreVersion);
    RecPutU32(h + kJtiCreated, now);
    RecPutU32(h + kJtiModified, now);
    // The description text starts right behind the fixed part and is empty at first;
    // SetDescription fills it later.
    RecPutU32(h + kJtiTextOffset, kHeaderFixed);
    RecPutU32(h + kJtiTextLength, 0);
    CanWriteStream* s = store->container_->CreateEntry("jti", kJtiTag, 0, &e);
    if (s) {
        e = s->WriteRecord(h, kHeaderFixed);
        s->Release();
    } else if (!e) {
        e = ERR_IMAGE_WRITE;
    }
    // writing_ is still false here, so the destructor releases the discarded container without
    // calling Close on it. That's why writing_ is set only after the header record has been
    // written.
    if (e) {
        store->container_->Discard();
        store->Release();
        *code = Code(e);
        return nullptr;
    }
    store->writing_ = true;
    *code = 0;
    return store;
}

// Closing here is a fallback for callers that didn't call Close: the work is done, but its error
// code is lost.
CanPartStore::~CanPartStore() {
    if (container_) {
        if (reading_ || writing_)
            Close();
        container_->Release();
    }
}

std::uint32_t CanPartStore::LoadHeader() {
    std::uint32_t type = 0, length = 0;
    if (container_->ReadEntryRecord("jti", &type, nullptr, nullptr, header_, kRecordMax, &length))
        return kNoSuchImage;
    // The entry may be longer than header_, so the check is told only how many bytes the buffer
    // can hold.
    return CheckHeaderRecord(type, header_, std::min(length, kRecordMax));
}

std::uint32_t CanPartStore::LoadPartitionList() {
    char child[kNameBuffer] = {};
    int e = 0;
    // The name limit is four bytes short of the zeroed buffer, which leaves zeros at its end. A
    // store without partitions gives ERR_FILE_NOT_FOUND here, and that counts as success.
    CanEntryIterator* it = container_->OpenChildren("jti", child, kNameBuffer - 4, &e);
    if (!it)
        return e == ERR_FILE_NOT_FOUND ? 0 : Code(e);
    std::uint32_t result = 0;
    // OpenChildren has already delivered the first name in child, so the body runs before Next.
    // Entries that fail the check are passed over without an error, which is how emptied records
    // of removed partitions disappear from the list.
    do {
        std::string name = "jti/";
        name += child;
        std::uint8_t head[kPartFixed] = {};
        std::uint32_t type = 0, length = 0;
        if (container_->ReadEntryRecord(name.c_str(), &type, nullptr, nullptr, head, kPartFixed,
                                        &length) == 0 &&
            CheckPartRecord(type, length, head, std::min(length, kPartFixed))) {
            try {
                names_.push_back(std::move(name));
            } catch (const std::bad_alloc&) {
                result = ERR_IMAGE_NO_MEMORY;
                break;
            }
            // count_ follows the size of names_, and a partition's index is its place in that
            // list, not the number in its name: with part1 removed, index 1 is "jti/part2".
            ++count_;
        }
    } while (it->Next(child, kNameBuffer - 4) == 0);
    it->Release();
    return result;
}

std::uint32_t CanPartStore::AddRef() {
    return ++references_;
}

std::uint32_t CanPartStore::Release() {
    std::uint32_t left = --references_;
    if (left == 0)
        delete this;
    return left;
}

void* CanPartStore::QueryInterface(const char*) {
    return nullptr;
}

void CanPartStore::Discard() {
    if (writing_) {
        // This closes the stream and clears the selection. The record it may write goes away with
        // the container, so the error it may have left is cleared too.
        CommitPartition();
        headerChanged_ = false;
        deferredError_ = 0;
        container_->Discard();
    }
    reading_ = writing_ = false;
}

std::uint32_t CanPartStore::Close() {
    // The order matters: the partition's stream and record come first, then the header, and the
    // container last, because nothing can be added once it's closed.
    CommitPartition();
    if (!container_)
        return ERR_INVALID_OPERATION;
    if (headerChanged_) {
        int e = container_->WriteEntryRecord("jti", header_, RecU32(header_ + kJtiSize));
        if (e && !deferredError_)
            deferredError_ = Code(e);
        headerChanged_ = false;
    }
    std::uint32_t result = Code(container_->Close());
    reading_ = writing_ = false;
    // The deferred error came first, so it replaces the container's own result.
    if (deferredError_) {
        result = deferredError_;
        deferredError_ = 0;
    }
    return result;
}

void CanPartStore::GetImagePath(char* buffer, int length) {
    if (buffer && length > 0) {
        buffer[0] = 0;
        if (container_)
            container_->GetPath(buffer, length);
    }
}

std::uint32_t CanPartStore::GetImageFlags() {
    std::uint32_t info = 0, flags = 0;
    if (!container_)
        return 0;
    container_->GetInfo(&info, nullptr, nullptr, nullptr);
    if (info & CAN_LZS)
        flags |= 0x02;
    if (info & CAN_LZ)
        flags |= 0x04;
    if (info & CAN_PASSWORD)
        flags |= 0x20;
    if (info & CAN_DEFLATE)
        flags |= 0x200;
    char path[260] = {};
    container_->GetPath(path, sizeof path);
    // The interfaces are queried only to learn whether the path lies on such a medium, so each
    // reference is released at once. Either one sets 0x10.
    if (auto* media = static_cast<CDTMEDIA*>(fsxQueryInterface(path, kCdtMediaInterface))) {
        media->Release();
        flags |= 0x10;
    } else if (auto* client = static_cast<MCCLIENT*>(fsxQueryInterface(path, kMcClientInterface))) {
        client->Release();
        flags |= 0x10;
    }
    return flags;
}

void CanPartStore::GetDescription(char* buffer, int length) {
    ReadRecordText(header_, RecU32(header_ + kJtiTextOffset), RecU32(header_ + kJtiTextLength),
                   buffer, length);
}

void CanPartStore::GetVersion(int* major, int* minor) {
    if (major)
        *major = static_cast<int>(RecU32(header_ + kJtiVersion));
    if (minor)
        *minor = 0;
}

void CanPartStore::GetCreationTime(int* year, int* month, int* day, int* hour, int* minute,
                                   int* second) {
    StampCalendar(RecU32(header_ + kJtiCreated), year, month, day, hour, minute, second);
}

void CanPartStore::GetModificationTime(int* year, int* month, int* day, int* hour, int* minute,
                                       int* second) {
    StampCalendar(RecU32(header_ + kJtiModified), year, month, day, hour, minute, second);
}

std::uint32_t CanPartStore::GetFileCount() {
    std::uint32_t segments = 0;
    if (container_)
        container_->GetInfo(nullptr, &segments, nullptr, nullptr);
    return segments;
}

std::uint64_t CanPartStore::GetImageSize() {
    std::uint64_t bytes = 0;
    if (container_)
        container_->GetInfo(nullptr, nullptr, &bytes, nullptr);
    return bytes;
}

void CanPartStore::SetDescription(const char* text) {
    if (!writing_)
        return;
    // Only header_ changes here; headerChanged_ makes Close write it.
    ReplaceRecordText(header_, RecU32(header_ + kJtiTextOffset), kJtiTextLength, text);
    headerChanged_ = true;
}

void CanPartStore::DropSelection() {
    selected_ = -1;
    // A zero first word is what the text setters take as "no partition selected", so the record is
    // cleared along with the index.
    std::memset(record_, 0, sizeof record_);
}

std::uint32_t CanPartStore::SelectPartition(std::uint32_t index) {
    // The previous selection is finished even if this call then fails. Selecting works only in a
    // store opened for reading; when writing, AddPartition makes the selection.
    CommitPartition();
    if (!reading_)
        return ERR_INVALID_OPERATION;
    if (index >= count_)
        return ERR_FILE_NOT_FOUND;
    std::uint32_t type = 0, length = 0;
    int e = container_->ReadEntryRecord(names_[index].c_str(), &type, nullptr, nullptr, record_,
                                        kRecordMax, &length);
    if (e) {
        // The failed read may have left part of another record in record_, so nothing stays
        // selected.
        DropSelection();
        return Code(e);
    }
    if (!CheckPartRecord(type, length, record_, std::min(length, kRecordMax))) {
        DropSelection();
        return ERR_IMAGE_INVALID;
    }
    selected_ = index;
    return 0;
}

std::uint32_t CanPartStore::AddPartition(std::uint32_t* index) {
    if (!writing_)
        return ERR_INVALID_OPERATION;
    CloseStream();
    std::string name;
    bool found = false;
    // Names can be taken because removal lowers count_ without renaming the rest: after part0 of
    // three is removed, count_ is 2 and "jti/part2" exists, so part3 is tried next. A failed read
    // means that the name is free, and at most 50 names are tried.
    for (std::uint64_t n = count_; n <= std::uint64_t{count_} + kFurtherNames; ++n) {
        name = "jti/part" + std::to_string(n);
        if (container_->ReadEntryRecord(name.c_str(), nullptr, nullptr, nullptr, nullptr, 0,
                                        nullptr) != 0) {
            found = true;
            break;
        }
    }
    if (!found)
        return ERR_IMAGE_NO_ROOM;
    int e = 0;
    CanWriteStream* s = container_->CreateEntry(name.c_str(), kPartTag, 0, &e);
    if (!s)
        return Code(e ? e : ERR_IMAGE_WRITE);
    // The entry is created empty to claim the name; its record stays in memory until
    // CommitPartition writes it.
    s->Release();
    try {
        names_.push_back(name);
    } catch (const std::bad_alloc&) {
        return ERR_IMAGE_NO_MEMORY;
    }
    DropSelection();
    RecPutU32(record_, kPartTag);
    RecPutU32(record_ + kPartSize, kPartFixed);
    RecPutU32(record_ + kPartTextOffset, kPartFixed);
    RecPutU32(record_ + kPartTime, StampNow());
    // The new name sits at the old count_, so this has to come before the increment.
    selected_ = count_;
    if (index)
        *index = count_;
    ++count_;
    return 0;
}

std::uint32_t CanPartStore::CommitPartition() {
    // The stream is closed first, so that the write frame recorded below is taken after its data.
    CloseStream();
    if (writing_ && selected_ >= 0) {
        RecPutU32(record_ + kPartWriteFrame, container_->GetWriteFrame());
        std::uint32_t size = std::min(RecU32(record_ + kPartSize), kRecordMax);
        int e = container_->WriteEntryRecord(names_[static_cast<std::size_t>(selected_)].c_str(),
                                             record_, size);
        // The first error is kept for Close, while this method itself returns 0; a caller can't
        // learn of a failed commit from its result.
        if (e && !deferredError_)
            deferredError_ = Code(e);
    }
    DropSelection();
    return 0;
}

// The container cannot take an entry out, so the partition's record is emptied: readers no
// longer count it, and its streams stay behind unreferenced.
std::uint32_t CanPartStore::RemovePartition(std::uint32_t index) {
    if (!writing_)
        return ERR_INVALID_OPERATION;
    if (index >= count_)
        return ERR_FILE_NOT_FOUND;
    // A selected partition that's being removed is dropped without writing its record. Any other
    // selection is committed now, while its index still matches names_, as the erase below shifts
    // later entries down by one.
    if (selected_ == index) {
        CloseStream();
        DropSelection();
    } else {
        CommitPartition();
    }
    int e = container_->WriteEntryRecord(names_[index].c_str(), nullptr, 0);
    if (e)
        return Code(e);
    names_.erase(names_.begin() + index);
    --count_;
    return 0;
}

void CanPartStore::GetPartTime(int* year, int* month, int* day, int* hour, int* minute,
                               int* second) {
    StampCalendar(Value(kPartTime), year, month, day, hour, minute, second);
}

void CanPartStore::GetPartName(char* buffer, int length) {
    ReadRecordText(record_, Value(kPartTextOffset), Value(kPartNameLength), buffer, length);
}

void CanPartStore::GetPartDescription(char* buffer, int length) {
    // The description follows the name, which takes two bytes per unit: offset 100 and a name
    // length of 5 give 110. The sum is made in 64 bits so that large stored values can't wrap past
    // the range check.
    std::uint64_t at = Value(kPartTextOffset) + 2ull * Value(kPartNameLength);
    if (at > kRecordMax) {
        if (buffer && length > 0)
            buffer[0] = 0;
        return;
    }
    ReadRecordText(record_, static_cast<std::uint32_t>(at), Value(kPartDescriptionLength), buffer,
                   length);
}

void CanPartStore::SetPartValue142(std::uint16_t value) {
    std::memcpy(record_ + 142, &value, 2);
}

void CanPartStore::SetPartName(const char* text) {
    // Without a selected partition the first word is zero and the call does nothing.
    if (Value(0) != 0)
        ReplaceRecordText(record_, Value(kPartTextOffset), kPartNameLength, text);
}

void CanPartStore::SetPartDescription(const char* text) {
    if (Value(0) == 0)
        return;
    // The place depends on the current name length, so it's worked out anew on each call.
    std::uint64_t at = Value(kPartTextOffset) + 2ull * Value(kPartNameLength);
    if (at <= kRecordMax)
        ReplaceRecordText(record_, static_cast<std::uint32_t>(at), kPartDescriptionLength, text);
}

} // namespace imagestore
