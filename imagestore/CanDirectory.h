#pragma once
// The container's directory: a tree of named, typed entries with a record of bytes and one
// stream range each, kept as one block of at most 30000 bytes that is stored as it is.

#include "imagestore/CanFormat.h"

#include <cstdint>
#include <functional>

namespace imagestore {

inline constexpr std::uint32_t kCdeMagic = 0x45444324; // "$CDE"
inline constexpr std::uint32_t kRootId = 1;
inline constexpr std::uint32_t kEntryFixedSize = 56;

// Entry fields.
enum : std::uint32_t {
    kCdeSize = 4,
    kCdeId = 8,
    kCdeParent = 12,
    kCdeType = 16,
    kCdeValue = 20,
    kCdePosition = 24,
    kCdeLength = 32,
    kCdeNameOffset = 40,
    kCdeNameLength = 44,
    kCdeRecordLength = 48,
    kCdeChildren = 52,
};

class CanDirectory {
public:
    CanDirectory() { Reset(); }

    // The root alone.
    void Reset();

    struct Lookup {
        std::uint32_t id = 0;     // the entry, 0 when not found
        std::uint32_t parent = 0; // for a missing last component: its parent, else 0
        const char* component = nullptr;
        std::uint32_t componentLength = 0;
    };
    Lookup Find(const char* path);

    // Result codes: 0, 504, 1809.
    int Add(std::uint32_t parent, const char* component, std::uint32_t length, std::uint32_t type,
            std::uint32_t value, std::uint32_t* id);
    // 0 or 502 (exists: *id is the existing entry), 504, 1809.
    int Create(const char* path, std::uint32_t type, std::uint32_t value, std::uint32_t* id);
    int SetRecord(std::uint32_t id, const void* data, std::uint32_t length);
    void SetStream(std::uint32_t id, std::uint64_t position, std::uint64_t length);

    // The entry of an id, validated; null when there is none.
    std::uint8_t* Entry(std::uint32_t id);
    // The id of child number n, 0 when there is none.
    std::uint32_t Child(std::uint32_t parent, std::uint32_t n);
    // The entry's name as 8-bit text (units above 0xFF as '?'), cut to length - 1.
    static void NameOf(const std::uint8_t* entry, char* name, int length);
    static const std::uint8_t* RecordOf(const std::uint8_t* entry);

    // Loads a stored block of the given length, reading through read(offset, buffer, count).
    // 0, 1802 or 1809; on failure the directory is the root alone.
    int Load(std::uint32_t limit,
             const std::function<int(std::uint32_t, void*, std::uint32_t)>& read);

    std::uint32_t Used() const { return used_; }
    const std::uint8_t* Block() const { return block_; }
    std::uint32_t NextId() const { return nextId_; }

private:
    static bool Valid(const std::uint8_t* entry, std::uint32_t room);

    std::uint32_t nextId_ = 2;
    std::uint32_t cached_ = 0; // offset of the entry found last, kNone when none
    std::uint32_t used_ = 0;
    std::uint8_t block_[kMaxDirectoryBytes];
};

} // namespace imagestore
