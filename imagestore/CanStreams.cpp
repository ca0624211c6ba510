/*
 * Serves an entry's bytes, records and children through small reference-counted objects, and holds
 * the container methods that hand them out. OpenEntry, CreateEntry and OpenChildren resolve a path
 * to a directory id, build the object on it and note it in a slot of the container, so that a
 * second of its kind is refused until Detach clears the slot. Reads turn stream offsets into
 * container positions; writes append to the container, and their place reaches the directory entry
 * only on detaching.
 */
#include "imagestore/CanStreams.h"

#include "imagestore/CanFile.h"
#include "imagestore/ImageStoreResult.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace imagestore {

// ---- read stream ----

CanReadStream::CanReadStream(CanFile* container, std::uint32_t id, std::uint64_t position,
                             std::uint64_t length)
    : container_(container), id_(id), position_(position), length_(length) {
    container_->AddRef();
}

CanReadStream::~CanReadStream() {
    Detach();
}

std::uint32_t CanReadStream::AddRef() {
    return ++references_;
}

std::uint32_t CanReadStream::Release() {
    // The count is kept in a local because the members are gone once the object has deleted
    // itself.
    std::uint32_t left = --references_;
    if (left == 0)
        delete this;
    return left;
}

void* CanReadStream::QueryInterface(const char*) {
    return nullptr;
}

std::uint64_t CanReadStream::GetSize() {
    return length_;
}

// Clamps the request to the stream's end, so a short count is how the caller sees that end: with
// length_ 100, a read of 20 at position 90 gives 10 bytes, and one at 100 gives ERR_OK with *got
// 0.
int CanReadStream::Read(std::uint64_t position, void* buffer, std::uint32_t length,
                        std::uint32_t* got) {
    if (got)
        *got = 0;
    if (!container_)
        return ERR_INVALID_OPERATION;
    if (position >= length_)
        return ERR_OK;
    // The minimum is taken in 64 bits, as the rest of a long stream may not fit in 32; the result
    // does, being at most length.
    auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, length_ - position));
    int e = container_->ReadData(position_ + position, buffer, n);
    if (!e && got)
        *got = n;
    return e;
}

// A second call does nothing, so the destructor may follow an earlier Detach. The container
// reference is dropped last because the readStream_ slot is still updated through c.
void CanReadStream::Detach() {
    if (!container_)
        return;
    CanFile* c = container_;
    container_ = nullptr;
    if (c->readStream_ == this)
        c->readStream_ = nullptr;
    c->Release();
}

// ---- write stream ----

CanWriteStream::CanWriteStream(CanFile* container, std::uint32_t id)
    : container_(container), id_(id) {
    container_->AddRef();
}

CanWriteStream::~CanWriteStream() {
    Detach();
}

std::uint32_t CanWriteStream::AddRef() {
    return ++references_;
}

std::uint32_t CanWriteStream::Release() {
    std::uint32_t left = --references_;
    if (left == 0)
        delete this;
    return left;
}

void* CanWriteStream::QueryInterface(const char*) {
    return nullptr;
}

// Accepts sequential writes only: position must equal the bytes written so far. After 10 bytes at
// 0 the next write must come at 10, and a failed append leaves written_ unchanged, so the same
// position is expected again.
int CanWriteStream::Write(std::uint64_t position, const void* data, std::uint32_t length) {
    if (!container_ || position != written_)
        return ERR_INVALID_OPERATION;
    if (length == 0)
        return ERR_OK;
    std::uint64_t at = 0;
    int e = container_->AppendData(data, length, &at);
    // While nothing has been counted, the place of the append becomes the start of the stream;
    // later appends leave position_ alone.
    if (written_ == 0)
        position_ = at;
    if (!e)
        written_ += length;
    return e;
}

// Goes to the directory entry at once, unlike the stream's position and length, which wait for
// Detach.
int CanWriteStream::WriteRecord(const void* data, std::uint32_t length) {
    if (!container_)
        return ERR_INVALID_OPERATION;
    return container_->directory_.SetRecord(id_, data, length);
}

void CanWriteStream::Detach() {
    if (!container_)
        return;
    CanFile* c = container_;
    container_ = nullptr;
    // This must come before the reference is dropped, as it works on the container's directory. A
    // stream that was never written to records position 0 and length 0.
    c->directory_.SetStream(id_, position_, written_);
    if (c->writeStream_ == this)
        c->writeStream_ = nullptr;
    c->Release();
}

// ---- iterator ----

CanEntryIterator::CanEntryIterator(CanFile* container, std::uint32_t parent)
    : container_(container), parent_(parent) {
    container_->AddRef();
}

CanEntryIterator::~CanEntryIterator() {
    Detach();
}

std::uint32_t CanEntryIterator::AddRef() {
    return ++references_;
}

std::uint32_t CanEntryIterator::Release() {
    std::uint32_t left = --references_;
    if (left == 0)
        delete this;
    return left;
}

void* CanEntryIterator::QueryInterface(const char*) {
    return nullptr;
}

// The child count is read afresh on each call, and next_ moves on even past an id without an
// entry: of three children whose second has none, two calls give names and the third gives
// ERR_END_OF_PART. A missing parent counts as having no children.
int CanEntryIterator::Next(char* name, int nameLength) {
    if (!container_)
        return ERR_INVALID_OPERATION;
    CanDirectory& d = container_->directory_;
    const std::uint8_t* parent = d.Entry(parent_);
    std::uint32_t children = parent ? GetU32(parent + kCdeChildren) : 0;
    // Ids that name no entry are passed over.
    while (next_ < children) {
        const std::uint8_t* e = d.Entry(d.Child(parent_, next_++));
        if (e) {
            CanDirectory::NameOf(e, name, nameLength);
            return ERR_OK;
        }
    }
    return ERR_END_OF_PART;
}

void CanEntryIterator::Detach() {
    if (!container_)
        return;
    CanFile* c = container_;
    container_ = nullptr;
    if (c->iterator_ == this)
        c->iterator_ = nullptr;
    c->Release();
}

// ---- the container's entry operations ----

void CanFile::DetachRead() {
    // Cuts the reader off without deleting it: the object lives on until its holder's last
    // Release.
    if (readStream_)
        readStream_->Detach();
}
void CanFile::DetachWrite() {
    if (writeStream_)
        writeStream_->Detach();
}
void CanFile::DetachIterator() {
    if (iterator_)
        iterator_->Detach();
}

CanReadStream* CanFile::OpenEntry(const char* path, int* error) {
    int e = ERR_OK;
    CanReadStream* s = nullptr;
    std::uint32_t id = 0;
    if (writer_ || !read_ || readStream_) {
        e = ERR_INVALID_OPERATION;
    } else if (!(id = directory_.Find(path).id)) {
        e = ERR_FILE_NOT_FOUND;
    } else {
        const std::uint8_t* entry = directory_.Entry(id);
        s = new (std::nothrow)
            CanReadStream(this, id, GetU64(entry + kCdePosition), GetU64(entry + kCdeLength));
        if (!s)
            e = ERR_IMAGE_NO_MEMORY;
        // The slot takes no reference of its own; the one the stream starts with belongs to the
        // caller.
        readStream_ = s;
    }
    if (error)
        *error = e;
    return s;
}

CanWriteStream* CanFile::CreateEntry(const char* path, std::uint32_t type, std::uint32_t value,
                                     int* error) {
    int e = ERR_OK;
    CanWriteStream* s = nullptr;
    if (!writer_ || !write_ || writeStream_) {
        e = ERR_INVALID_OPERATION;
    } else {
        std::uint32_t id = 0;
        e = directory_.Create(path, type, value, &id);
        // An existing name still yields a stream, on the id from Create, while *error stays
        // ERR_NAME_EXISTS. A nonzero error therefore does not mean a null result, and the caller
        // must still release the stream.
        if (e == ERR_OK || e == ERR_NAME_EXISTS) {
            s = new (std::nothrow) CanWriteStream(this, id);
            if (!s)
                e = ERR_IMAGE_NO_MEMORY;
            writeStream_ = s;
        }
    }
    if (error)
        *error = e;
    return s;
}

// The first child's name comes with the iterator, so the caller's own Next calls begin at the
// second. An entry without children gives null with ERR_OK.
CanEntryIterator* CanFile::OpenChildren(const char* path, char* name, int nameLength, int* error) {
    int e = ERR_OK;
    CanEntryIterator* it = nullptr;
    std::uint32_t id = 0;
    if (iterator_) {
        e = ERR_INVALID_OPERATION;
    } else if (!(id = directory_.Find(path).id)) {
        e = ERR_FILE_NOT_FOUND;
    } else {
        it = new (std::nothrow) CanEntryIterator(this, id);
        if (!it) {
            e = ERR_IMAGE_NO_MEMORY;
        } else {
            iterator_ = it;
            if (it->Next(name, nameLength) != ERR_OK) {
                // Dropping the only reference runs the destructor, whose Detach empties iterator_,
                // so a later OpenChildren is not refused.
                it->Release();
                it = nullptr;
            }
        }
    }
    if (error)
        *error = e;
    return it;
}

int CanFile::ReadEntryRecord(const char* path, std::uint32_t* type, std::uint32_t* value,
                             std::uint64_t* streamLength, void* buffer, int bufferLength,
                             std::uint32_t* recordLength) {
    std::uint32_t id = directory_.Find(path).id;
    const std::uint8_t* e = directory_.Entry(id);
    if (!e)
        return ERR_FILE_NOT_FOUND;
    if (type)
        *type = GetU32(e + kCdeType);
    if (value)
        *value = GetU32(e + kCdeValue);
    if (streamLength)
        *streamLength = GetU64(e + kCdeLength);
    // The full record length is reported even when the buffer is smaller: a 40-byte record read
    // into 16 bytes copies 16 and reports 40.
    std::uint32_t length = GetU32(e + kCdeRecordLength);
    if (recordLength)
        *recordLength = length;
    if (buffer && bufferLength > 0)
        std::memcpy(buffer, CanDirectory::RecordOf(e),
                    std::min<std::uint32_t>(length, static_cast<std::uint32_t>(bufferLength)));
    return ERR_OK;
}

// Sets the record by path, with no write stream needed.
int CanFile::WriteEntryRecord(const char* path, const void* data, std::uint32_t length) {
    std::uint32_t id = directory_.Find(path).id;
    if (!id)
        return ERR_FILE_NOT_FOUND;
    return directory_.SetRecord(id, data, length);
}

} // namespace imagestore
