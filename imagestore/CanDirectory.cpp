/*
 * Keeps a directory tree as entries packed one after another in a single byte block, closed by a
 * zero word where the next magic would stand. Parents refer to children by id, not by offset, so
 * growing an entry moves the bytes behind it without changing any reference. Entry() finds an id
 * by walking the block; used_ counts the bytes taken, closing word included. Add and SetRecord
 * shift bytes, so an entry pointer must be fetched again after either.
 */
#include "imagestore/CanDirectory.h"

#include "imagestore/ImageStoreResult.h"

#include <cstring>

namespace imagestore {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// One byte of a looked-up name against one stored unit. Bytes from 0x80 are stored as units of
// the same value and must match exactly; only ASCII letters compare case-blind.
bool UnitMatches(std::uint16_t unit, char byte) {
    auto b = static_cast<unsigned char>(byte);
    if (b >= 0x80)
        return unit == b;
    // The range test comes before the cast, since a unit such as 0x0141 would otherwise be cut to
    // 0x41 and match 'A'.
    return unit < 0x80 && AsciiLower(static_cast<char>(unit)) == AsciiLower(byte);
}

} // namespace

// Builds the root by hand: 56 fixed bytes without name, record or children, then the zero word, so
// used_ starts at 60.
void CanDirectory::Reset() {
    std::memset(block_, 0, sizeof block_);
    PutU32(block_, kCdeMagic);
    PutU32(block_ + kCdeSize, kEntryFixedSize);
    PutU32(block_ + kCdeId, kRootId);
    PutU32(block_ + kCdeNameOffset, kEntryFixedSize);
    used_ = kEntryFixedSize + 4;
    nextId_ = 2;
    cached_ = kNone;
}

// Accepts an entry when its fixed part fits in room and its name, record and child ids end within
// its own size. The sum is taken in 64 bits because stored counts could wrap in 32: 0x80000000
// name units times 2 would come out as 0.
bool CanDirectory::Valid(const std::uint8_t* e, std::uint32_t room) {
    if (room < kEntryFixedSize || GetU32(e) != kCdeMagic)
        return false;
    std::uint64_t size = GetU32(e + kCdeSize);
    if (size > kMaxDirectoryBytes || size > room || size < kEntryFixedSize)
        return false;
    std::uint64_t need = std::uint64_t{GetU32(e + kCdeNameOffset)} +
                         2 * std::uint64_t{GetU32(e + kCdeNameLength)} +
                         GetU32(e + kCdeRecordLength) + 4 * std::uint64_t{GetU32(e + kCdeChildren)};
    return need <= size;
}

// Steps from entry to entry by their sizes until the id turns up or an entry makes no sense. Ids
// handed out by Add grow along the block, so the walk may begin at the cached entry if its id is
// not above the wanted one. A loaded block need not be in that order, so a miss from there is
// followed by a walk from offset 0.
std::uint8_t* CanDirectory::Entry(std::uint32_t id) {
    if (id == 0)
        return nullptr;
    std::uint32_t start = cached_ != kNone && GetU32(block_ + cached_ + kCdeId) <= id ? cached_ : 0;
    for (;;) {
        std::uint32_t off = start;
        while (used_ - off >= 8 && GetU32(block_ + off) == kCdeMagic) {
            std::uint32_t size = GetU32(block_ + off + kCdeSize);
            if (size < kEntryFixedSize || size > used_ - off)
                break;
            if (GetU32(block_ + off + kCdeId) == id) {
                if (!Valid(block_ + off, used_ - off))
                    return nullptr;
                cached_ = off;
                return block_ + off;
            }
            off += size;
        }
        if (start == 0)
            return nullptr;
        start = 0;
    }
}

std::uint32_t CanDirectory::Child(std::uint32_t parent, std::uint32_t n) {
    std::uint8_t* e = Entry(parent);
    if (!e || n >= GetU32(e + kCdeChildren))
        return 0;
    // The ids sit behind the name and the record. With a name offset of 56, 4 name units and a
    // 10-byte record, child 2 is at 56 + 8 + 10 + 8 = 82.
    std::uint32_t at = GetU32(e + kCdeNameOffset) + 2 * GetU32(e + kCdeNameLength) +
                       GetU32(e + kCdeRecordLength) + 4 * n;
    return GetU32(e + at);
}

const std::uint8_t* CanDirectory::RecordOf(const std::uint8_t* e) {
    return e + GetU32(e + kCdeNameOffset) + 2 * GetU32(e + kCdeNameLength);
}

void CanDirectory::NameOf(const std::uint8_t* e, char* name, int length) {
    if (!name || length <= 0)
        return;
    const std::uint8_t* units = e + GetU32(e + kCdeNameOffset);
    std::uint32_t count = GetU32(e + kCdeNameLength);
    int n = 0;
    for (std::uint32_t i = 0; i < count && n < length - 1; ++i) {
        std::uint16_t u = static_cast<std::uint16_t>(units[2 * i] | units[2 * i + 1] << 8);
        if (u == 0)
            break;
        name[n++] = u > 0xFF ? '?' : static_cast<char>(u);
    }
    name[n] = 0;
}

// Goes down from the root one component at a time. Runs of separators count as one, and an empty
// or null path gives the root. If an inner component is missing the result stays all zero; if the
// last one is, parent and component are filled in for Create. component points into path, which
// must outlive the result.
CanDirectory::Lookup CanDirectory::Find(const char* path) {
    Lookup r;
    const char* p = path ? path : "";
    while (IsSeparator(*p))
        ++p;
    if (!*p) {
        r.id = kRootId;
        return r;
    }
    std::uint32_t current = kRootId;
    while (*p) {
        const char* start = p;
        while (*p && !IsSeparator(*p))
            ++p;
        auto length = static_cast<std::uint32_t>(p - start);
        while (IsSeparator(*p))
            ++p;
        bool last = !*p;
        std::uint32_t found = 0;
        // A child list is bounded by its entry; ids that name no entry are skipped.
        std::uint8_t* parent = Entry(current);
        std::uint32_t children = parent ? GetU32(parent + kCdeChildren) : 0;
        for (std::uint32_t n = 0; n < children && !found; ++n) {
            std::uint8_t* c = Entry(Child(current, n));
            if (!c)
                continue;
            // Stored lengths count the closing zero unit, so "LOG" can match an entry of length 4.
            std::uint32_t units = GetU32(c + kCdeNameLength);
            if (units != length + 1)
                continue;
            const std::uint8_t* name = c + GetU32(c + kCdeNameOffset);
            bool match = true;
            for (std::uint32_t i = 0; i < length && match; ++i)
                match = UnitMatches(static_cast<std::uint16_t>(name[2 * i] | name[2 * i + 1] << 8),
                                    start[i]);
            if (match && name[2 * length] == 0 && name[2 * length + 1] == 0)
                found = GetU32(c + kCdeId);
        }
        if (last) {
            r.id = found;
            r.parent = current;
            r.component = start;
            r.componentLength = length;
            return r;
        }
        if (!found)
            return r;
        current = found;
    }
    return r;
}

int CanDirectory::Add(std::uint32_t parent, const char* component, std::uint32_t length,
                      std::uint32_t type, std::uint32_t value, std::uint32_t* id) {
    // 56 fixed bytes plus length + 1 two-byte units: a name of 3 characters gives 64. The parent
    // needs 4 more for the child id, and both must fit before anything changes. Names are not
    // compared here; Create does that first.
    std::uint64_t entrySize = 2 * std::uint64_t{length} + 58;
    if (used_ + entrySize + 4 > kMaxDirectoryBytes)
        return ERR_IMAGE_NO_ROOM;
    if (parent == 0)
        parent = kRootId;
    std::uint8_t* p = Entry(parent);
    if (!p)
        return ERR_FILE_NOT_FOUND;
    if (nextId_ == 0 || nextId_ == 0xFFFFFFFFu)
        return ERR_IMAGE_NO_ROOM;
    std::uint32_t newId = nextId_++;
    std::uint32_t parentSize = GetU32(p + kCdeSize);
    // After the last child id, which need not be the entry's last byte in a loaded block.
    std::uint32_t insertAt = static_cast<std::uint32_t>(p - block_) + GetU32(p + kCdeNameOffset) +
                             2 * GetU32(p + kCdeNameLength) + GetU32(p + kCdeRecordLength) +
                             4 * GetU32(p + kCdeChildren);
    // Opens a gap of 4 bytes behind the parent's last child id. p stays good because the parent
    // starts before the gap, but later entries move, so the cached offset is dropped.
    std::memmove(block_ + insertAt + 4, block_ + insertAt, used_ - insertAt);
    PutU32(block_ + insertAt, newId);
    PutU32(p + kCdeSize, parentSize + 4);
    PutU32(p + kCdeChildren, GetU32(p + kCdeChildren) + 1);
    used_ += 4;
    cached_ = kNone;

    // used_ already counts the child id, so the old closing word now starts at used_ - 4. The new
    // entry is laid over it, and the 4 extra bytes cleared become the new closing word.
    std::uint8_t* e = block_ + used_ - 4;
    std::memset(e, 0, static_cast<std::size_t>(entrySize) + 4);
    PutU32(e, kCdeMagic);
    PutU32(e + kCdeSize, static_cast<std::uint32_t>(entrySize));
    PutU32(e + kCdeId, newId);
    PutU32(e + kCdeParent, parent);
    PutU32(e + kCdeType, type);
    PutU32(e + kCdeValue, value);
    PutU32(e + kCdeNameOffset, kEntryFixedSize);
    PutU32(e + kCdeNameLength, length + 1);
    for (std::uint32_t i = 0; i < length; ++i)
        e[kEntryFixedSize + 2 * i] = static_cast<std::uint8_t>(component[i]);
    used_ += static_cast<std::uint32_t>(entrySize);
    if (id)
        *id = newId;
    return ERR_OK;
}

int CanDirectory::Create(const char* path, std::uint32_t type, std::uint32_t value,
                         std::uint32_t* id) {
    Lookup l = Find(path);
    if (l.id) {
        if (id)
            *id = l.id;
        return ERR_NAME_EXISTS;
    }
    if (!l.parent)
        return ERR_FILE_NOT_FOUND;
    return Add(l.parent, l.component, l.componentLength, type, value, id);
}

// The child ids lie behind the record, so they move together with the later entries and the
// closing word. Going from a 10-byte record to 4 bytes, the tail moves down by 6, used_ drops by 6
// and the freed bytes are zeroed.
int CanDirectory::SetRecord(std::uint32_t id, const void* data, std::uint32_t length) {
    std::uint8_t* e = Entry(id);
    if (!e)
        return ERR_FILE_NOT_FOUND;
    std::uint32_t old = GetU32(e + kCdeRecordLength);
    std::int64_t growth = std::int64_t{length} - old;
    if (growth > 0 && used_ + growth > kMaxDirectoryBytes)
        return ERR_IMAGE_NO_ROOM;
    std::uint32_t recordAt = static_cast<std::uint32_t>(e - block_) + GetU32(e + kCdeNameOffset) +
                             2 * GetU32(e + kCdeNameLength);
    std::uint32_t restFrom = recordAt + old;
    std::memmove(block_ + recordAt + length, block_ + restFrom, used_ - restFrom);
    if (length)
        std::memcpy(block_ + recordAt, data, length);
    PutU32(e + kCdeRecordLength, length);
    PutU32(e + kCdeSize, static_cast<std::uint32_t>(GetU32(e + kCdeSize) + growth));
    used_ = static_cast<std::uint32_t>(used_ + growth);
    if (growth < 0)
        std::memset(block_ + used_, 0, static_cast<std::size_t>(-growth));
    cached_ = kNone;
    return ERR_OK;
}

void CanDirectory::SetStream(std::uint32_t id, std::uint64_t position, std::uint64_t length) {
    if (std::uint8_t* e = Entry(id)) {
        PutU64(e + kCdePosition, position);
        PutU64(e + kCdeLength, length);
    }
}

// Reads the magic, then the size, then the rest of each entry, checking before each step that the
// read stays within limit and block_. The highest id seen decides where Add continues.
int CanDirectory::Load(std::uint32_t limit,
                       const std::function<int(std::uint32_t, void*, std::uint32_t)>& read) {
    nextId_ = 1;
    cached_ = kNone;
    std::memset(block_, 0, sizeof block_);
    auto fail = [this](int error) {
        Reset();
        return error;
    };
    std::uint32_t off = 0;
    std::uint32_t maxId = 0;
    for (;;) {
        if (std::uint64_t{off} + 4 > limit || off + 4 > kMaxDirectoryBytes)
            return fail(ERR_IMAGE_INVALID);
        if (int e = read(off, block_ + off, 4))
            return fail(e);
        std::uint32_t magic = GetU32(block_ + off);
        if (magic == 0) {
            used_ = off + 4;
            nextId_ = maxId + 1;
            return ERR_OK;
        }
        if (magic != kCdeMagic)
            return fail(ERR_IMAGE_INVALID);
        if (std::uint64_t{off} + 8 > limit)
            return fail(ERR_IMAGE_INVALID);
        if (int e = read(off + 4, block_ + off + 4, 4))
            return fail(e);
        std::uint64_t size = GetU32(block_ + off + kCdeSize);
        // The 4 bytes held back leave room for the closing word. The lower bound on size must be
        // tested before size - 8 becomes a read count, as a smaller value would wrap.
        if (off + size > kMaxDirectoryBytes - 4)
            return fail(ERR_IMAGE_NO_ROOM);
        if (off + size > std::uint64_t{limit} - 4 || size < kEntryFixedSize)
            return fail(ERR_IMAGE_INVALID);
        if (int e = read(off + 8, block_ + off + 8, static_cast<std::uint32_t>(size - 8)))
            return fail(e);
        if (!Valid(block_ + off, static_cast<std::uint32_t>(size)))
            return fail(ERR_IMAGE_INVALID);
        std::uint32_t id = GetU32(block_ + off + kCdeId);
        if (id == 0xFFFFFFFFu)
            return fail(ERR_IMAGE_INVALID);
        if (id > maxId)
            maxId = id;
        used_ = off + static_cast<std::uint32_t>(size);
        off += static_cast<std::uint32_t>(size);
    }
}

} // namespace imagestore
