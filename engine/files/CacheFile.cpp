/*
 * Serves file operations from one fixed-size buffer and touches the disk file only when opening
 * and closing. Open copies the existing content into the buffer and closes the disk file again;
 * after that Read, Write, Seek and SetSize work on buffer_, length_ and position_ alone. Changes
 * set JTF_STATE_CHANGED, and Close uses that bit together with its flags to decide whether
 * WriteBack replaces the file on disk. The buffer never grows, so the size given to the
 * constructor limits what can be opened or written.
 */
#include "engine/files/CacheFile.h"

#include "engine/services/ServiceSeams.h"
#include "engine/support/DbgPrint.h"

#include <cstring>
#include <new>

// A zero buffer size is refused here, before any path is stored. The stream name is kept apart
// from hasStream_ so that an empty name differs from none, but FILE_BASE::Init still answers
// JTF_NOT_SUPPORTED to any stream.
std::uint32_t JTCACHE_FILE::Init(const char* path, std::uint32_t flags, PARTITION_INFO* pi,
                                 const char* stream) {
    if (bufferSize_ == 0)
        return JTF_BAD_ARGUMENT;
    kind_ = JTF_KIND_MEMORY;
    hasStream_ = stream != nullptr;
    if (stream != nullptr)
        stream_ = stream;
    return FILE_BASE::Init(path, flags, pi, stream);
}

std::uint32_t JTCACHE_FILE::Open() {
    if ((flags_ & JTF_BINARY) && (flags_ & JTF_TEXT))
        return JTF_BAD_ARGUMENT;
    const std::uint32_t mode = flags_ & 0x17F;
    // Appending needs the old content in memory, so the disk file is opened for reading instead:
    // flags 0x1008 give mode 0x8 and diskMode 0x2. The switch below still uses mode.
    const std::uint32_t diskMode = (mode & JTF_APPEND) ? ((mode & ~JTF_APPEND) | JTF_READ) : mode;
    const char* stream = hasStream_ ? stream_.c_str() : nullptr;

    FileBasePtr disk;
    std::uint64_t size = 0;
    // JTF_CREATE_ANEW skips the disk entirely: the old content is irrelevant, and size stays 0.
    if (diskMode != JTF_CREATE_ANEW) {
        FILE_BASE* f = nullptr;
        // The cache size of 0 asks for a real file class; any other value would ask for a memory
        // file again.
        std::uint32_t rc = jtFileOpen(&f, path_.c_str(), diskMode, pi_, stream, 0);
        if (rc != JTF_OK)
            return rc;
        disk.reset(f);
        rc = jtFileSize(disk.get(), &size);
        if (rc == JTF_SIZE_ABOVE_32_BITS)
            return JTF_CANNOT_OPEN;
        if (rc != JTF_OK)
            return rc;
    }
    // A file exactly as large as the buffer still opens, though it leaves no room to append.
    if (size >= 0x100000000ull || size > bufferSize_)
        return JTF_CANNOT_OPEN;
    // The full capacity is allocated now and left uninitialized; bytes from length_ on have no
    // meaning until they are written or cleared.
    buffer_.reset(new (std::nothrow) std::uint8_t[bufferSize_]);
    if (!buffer_)
        return JTF_NO_MEMORY;
    if (size > 0 && diskMode != JTF_CREATE_ANEW) {
        std::uint32_t rc = jtFileSeek(disk.get(), 0, 0, JTF_SEEK_BEGIN);
        if (rc != JTF_OK) {
            DbgPrint("JTCACHE_FILE::Open: Unable to seek to beginning of the file to be able to "
                     "read file (jtRet == %d)\n",
                     static_cast<int>(rc));
            buffer_.reset();
            return rc;
        }
        std::uint32_t done = 0;
        rc = jtFileRead(disk.get(), buffer_.get(), static_cast<std::uint32_t>(size), &done);
        // A short read counts as failure, since a partial copy written back later would cut the
        // file on disk.
        if (rc != JTF_OK || done != size) {
            buffer_.reset();
            return rc != JTF_OK ? rc : JTF_CANNOT_READ;
        }
    }
    length_ = static_cast<std::uint32_t>(size);
    position_ = 0;

    std::uint32_t rc = JTF_OK;
    switch (mode) {
    case JTF_READ:
        state_ = JTF_STATE_READ;
        break;
    case JTF_READ_WRITE:
    case JTF_CREATE_NEW:
        state_ = JTF_STATE_WRITE;
        break;
    case JTF_APPEND:
    case JTF_OPEN_OR_CREATE:
        state_ = JTF_STATE_WRITE;
        position_ = length_;
        break;
    case JTF_CREATE_ANEW:
        length_ = 0;
        // Marked as changed from the start, so that a file never written to can still be created
        // or emptied on disk at close.
        state_ = JTF_STATE_WRITE | JTF_STATE_CHANGED;
        break;
    default:
        rc = JTF_BAD_ARGUMENT;
        break;
    }
    if (rc != JTF_OK) {
        // Without a buffer, Read and Write refuse to work and Close has nothing to write back.
        buffer_.reset();
        state_ = 0;
    } else {
        state_ |= (flags_ & JTF_TEXT) ? JTF_STATE_TEXT : JTF_STATE_BINARY;
    }
    // release() is needed because jtFileClose frees the object itself; the smart pointer would
    // otherwise free it a second time.
    if (disk)
        jtFileClose(disk.release(), 0, nullptr);
    return rc;
}

// Reading past the end delivers what is there and returns JTF_SHORT_READ: with length 10, position
// 8 and count 5, *done is 2. At the end itself the same code comes with 0 bytes.
std::uint32_t JTCACHE_FILE::Read(void* buffer, std::uint32_t count, std::uint32_t* done) {
    if (!buffer_ || buffer == nullptr || done == nullptr)
        return JTF_BAD_ARGUMENT;
    *done = 0;
    if (position_ >> 32)
        return JTF_BAD_SEEK;
    // SetSize can leave the position beyond a shortened length; the comparison keeps the
    // subtraction from wrapping around.
    std::uint64_t available = position_ < length_ ? length_ - position_ : 0;
    std::uint32_t n = count;
    std::uint32_t rc = JTF_OK;
    if (count > available) {
        n = static_cast<std::uint32_t>(available);
        rc = JTF_SHORT_READ;
    }
    if (n > 0)
        std::memcpy(buffer, buffer_.get() + position_, n);
    position_ += n;
    *done = n;
    return rc;
}

std::uint32_t JTCACHE_FILE::Write(const void* buffer, std::uint32_t count, std::uint32_t* done) {
    if (!buffer_ || !(state_ & JTF_STATE_WRITE) || buffer == nullptr || done == nullptr)
        return JTF_BAD_ARGUMENT;
    *done = 0;
    // A write fits whole or is refused whole. The sum is 64 bits wide, so a large count cannot
    // wrap and slip past the limit: with a buffer of 100 and position 90, 10 bytes pass and 11 do
    // not.
    if (position_ + count > bufferSize_)
        return JTF_CANNOT_WRITE;
    if (count > 0)
        std::memcpy(buffer_.get() + position_, buffer, count);
    position_ += count;
    if (position_ > length_)
        length_ = static_cast<std::uint32_t>(position_);
    state_ |= JTF_STATE_CHANGED;
    *done = count;
    return JTF_OK;
}

// Offsets are unsigned, so the current and end origins cannot move backwards. A target beyond
// length_ is refused, and from the end only an offset of 0 succeeds.
std::uint32_t JTCACHE_FILE::Seek(std::uint32_t low, std::uint32_t high, std::uint32_t origin) {
    if (high > 0)
        return JTF_BAD_SEEK;
    std::uint64_t base = 0;
    switch (origin) {
    case JTF_SEEK_BEGIN:
        base = 0;
        break;
    case JTF_SEEK_CURRENT:
        base = position_;
        break;
    case JTF_SEEK_END:
        base = length_;
        break;
    default:
        return JTF_BAD_ARGUMENT;
    }
    std::uint64_t target = base + low;
    if (target > length_)
        return JTF_BAD_SEEK;
    position_ = target;
    return JTF_OK;
}

std::uint32_t JTCACHE_FILE::Tell(std::uint64_t* position) {
    if (position == nullptr)
        return JTF_BAD_ARGUMENT;
    *position = position_;
    return JTF_OK;
}

std::uint32_t JTCACHE_FILE::Size(std::uint64_t* size) {
    if (size == nullptr)
        return JTF_BAD_ARGUMENT;
    *size = length_;
    return JTF_OK;
}

std::uint32_t JTCACHE_FILE::SetSize(std::uint32_t low, std::uint32_t high) {
    if (high != 0 || low >= bufferSize_)
        return JTF_BAD_ARGUMENT;
    if (low != length_) {
        // Growing exposes bytes never written: they read as zeros, not as old buffer content.
        if (buffer_ && low > length_)
            std::memset(buffer_.get() + length_, 0, low - length_);
        length_ = low;
        state_ |= JTF_STATE_CHANGED;
    }
    return JTF_OK;
}

std::uint32_t JTCACHE_FILE::GetAttributes(std::uint32_t* /*attributes*/) {
    return JTF_OK;
}
std::uint32_t JTCACHE_FILE::SetAttributes(std::uint32_t /*attributes*/) {
    return JTF_OK;
}

// Creates the file anew, writes the buffer, sets the length and closes, reporting any failure as
// JTF_CANNOT_CLOSE. A file opened without a partition gets one looked up by its drive letter, if
// it has one.
std::uint32_t JTCACHE_FILE::WriteBack() {
    PARTITION_INFO* pi = pi_;
    if (pi == nullptr) {
        char letter = jtPathDriveLetter(resolvedPath_.c_str());
        if (letter != '*')
            pi = seam::FindPartitionByLetter(letter);
    }
    const char* stream = hasStream_ ? stream_.c_str() : nullptr;
    FILE_BASE* f = nullptr;
    if (jtFileOpen(&f, resolvedPath_.c_str(), JTF_CREATE_ANEW, pi, stream, 0) != JTF_OK)
        return JTF_CANNOT_CLOSE;
    FileBasePtr disk(f);
    std::uint32_t done = 0;
    if (length_ > 0 &&
        (jtFileWrite(disk.get(), buffer_.get(), length_, &done) != JTF_OK || done != length_))
        return JTF_CANNOT_CLOSE;
    if (jtFileSetSize(disk.get(), length_, 0) != JTF_OK)
        return JTF_CANNOT_CLOSE;
    // The result of this close is checked too, because an error may surface only here, and Close
    // must then still be able to hand out the buffer.
    if (jtFileClose(disk.release(), 0, nullptr) != JTF_OK)
        return JTF_CANNOT_CLOSE;
    return JTF_OK;
}

std::uint32_t JTCACHE_FILE::Close(std::uint32_t closeFlags, std::uint8_t** outBuffer) {
    std::uint32_t rc = JTF_OK;
    // Writing needs a close flag other than JTF_CLOSE_NO_WRITE: 0 and 0x10000 discard changes,
    // 0x4000000 writes them.
    if (buffer_ && (state_ & JTF_STATE_CHANGED) && (closeFlags & ~JTF_CLOSE_NO_WRITE) != 0) {
        rc = WriteBack();
        // Ownership moves to the caller on failure. The length does not come with it, so
        // DataLength has to be read before jtFileClose, which deletes the file.
        if (rc != JTF_OK && outBuffer != nullptr)
            *outBuffer = buffer_.release();
    }
    buffer_.reset();
    state_ = 0;
    return rc;
}
