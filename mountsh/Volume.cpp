/*
 * Reads and writes sectors of a host file, keeping small reads in memory while a
 * VolumeReadCacheScope is in force on the thread. Scopes do not know the volumes: they change a
 * per-thread number, and a volume drops its kept reads when it next sees a different one. Writes
 * drop them at once.
 */
#include "mountsh/Volume.h"

#include "platform/Win32Error.h"

#include <cstring>

namespace mountsh {

FileVolume::~FileVolume() {
    if (file_)
        osClose(file_);
}

bool FileVolume::Open(const char* path) {
    file_ = osOpenReadWrite(path);
    // When only read access is granted the volume still opens, and WriteSectors then refuses.
    readOnly_ = false;
    if (!file_) {
        file_ = osOpenReadOnly(path);
        readOnly_ = file_ != nullptr;
    }
    if (!file_)
        return false;
    sectors_ = osGetSize(file_) / kSectorSize;
    return true;
}

bool FileVolume::SeekTo(std::uint32_t first, std::uint32_t count) {
    // The sum is made in 64 bits, so a high first sector cannot wrap past the check.
    if (!file_ || count > 0xFFFF || std::uint64_t{first} + count > sectors_)
        return false;
    std::uint64_t offset = std::uint64_t{first} * kSectorSize;
    return osSeek(file_, static_cast<std::uint32_t>(offset),
                  static_cast<std::uint32_t>(offset >> 32));
}

namespace {

struct CacheScopes {
    int depth = 0;
    std::uint64_t number = 0; // of the outermost scope in force
};

CacheScopes& Scopes() {
    thread_local CacheScopes scopes;
    return scopes;
}

constexpr std::uint32_t kMostCachedSectors = 128;
constexpr std::uint64_t kMostCachedBytes = 16u << 20;

} // namespace

// Only the outermost scope changes the number, so nested scopes share its kept reads: entering
// gives 1, a nested scope leaves 1, and leaving the outermost gives 2.
VolumeReadCacheScope::VolumeReadCacheScope() {
    if (Scopes().depth++ == 0)
        ++Scopes().number;
}

VolumeReadCacheScope::~VolumeReadCacheScope() {
    if (--Scopes().depth == 0)
        ++Scopes().number; // what was kept is not used after the scope
}

int Volume::ReadDataBytes(std::uint32_t first, std::uint32_t count, std::uint32_t bytes,
                          void* buffer) {
    if (bytes > std::uint64_t{count} * kSectorSize)
        return -1;
    // Reads whole sectors aside, so the caller's buffer needs room for the requested bytes only
    // and stays untouched on failure.
    std::vector<std::uint8_t> whole(std::size_t{count} * kSectorSize);
    int r = ReadDataSectors(first, count, whole.data());
    if (r == 0)
        std::memcpy(buffer, whole.data(), bytes);
    return r;
}

void FileVolume::FollowScope() {
    const CacheScopes& scopes = Scopes();
    if (cacheScope_ != scopes.number) {
        cache_.clear();
        cacheBytes_ = 0;
        cacheScope_ = scopes.number;
        ++epoch_;
    }
}

// Returns 0 outside a scope. Inside one, the value changes with a new scope or a write, so data
// derived from earlier reads can be checked against it.
std::uint64_t FileVolume::KeptReadsEpoch() {
    if (Scopes().depth == 0)
        return 0;
    FollowScope();
    return epoch_;
}

int FileVolume::ReadDataBytes(std::uint32_t first, std::uint32_t count, std::uint32_t bytes,
                              void* buffer) {
    // Zero is refused because ReadThrough takes it to mean all the sectors, which could overrun
    // the buffer.
    if (bytes == 0 || bytes > std::uint64_t{count} * kSectorSize)
        return -1;
    return ReadThrough(first, count, buffer, bytes);
}

int FileVolume::ReadSectors(std::uint32_t first, std::uint32_t count, void* buffer) {
    const CacheScopes& scopes = Scopes();
    if (scopes.depth == 0 || count == 0 || count > kMostCachedSectors)
        return ReadThrough(first, count, buffer);
    FollowScope();
    // Only the same start and count match: a kept read of 4 sectors at 10 does not serve 2 sectors
    // at 10.
    const std::uint64_t key = std::uint64_t{first} << 32 | count;
    auto it = cache_.find(key);
    if (it != cache_.end()) {
        std::memcpy(buffer, it->second.data(), it->second.size());
        return 0;
    }
    int r = ReadThrough(first, count, buffer);
    if (r == 0) {
        // When the limit would be passed, everything kept is dropped rather than the oldest reads.
        if (cacheBytes_ + count * kSectorSize > kMostCachedBytes) {
            cache_.clear();
            cacheBytes_ = 0;
        }
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        cache_.emplace(key, std::vector<std::uint8_t>(bytes, bytes + count * kSectorSize));
        cacheBytes_ += count * kSectorSize;
    }
    return r;
}

// bytes: the first bytes of the sectors only (0: all of them).
int FileVolume::ReadThrough(std::uint32_t first, std::uint32_t count, void* buffer,
                            std::uint32_t bytes) {
    if (!SeekTo(first, count))
        return -1;
    if (bytes == 0)
        bytes = count * kSectorSize;
    std::uint32_t done = 0;
    if (!osRead(file_, buffer, bytes, &done) || done != bytes)
        return -1;
    return 0;
}

int FileVolume::WriteSectors(std::uint32_t first, std::uint32_t count, const void* buffer) {
    if (readOnly_) {
        platform::SetLastError(platform::ERROR_WRITE_PROTECT);
        return -1;
    }
    // Done before the write is tried, so one that fails halfway leaves no outdated sectors in the
    // cache.
    ++epoch_;
    if (!cache_.empty()) {
        cache_.clear();
        cacheBytes_ = 0;
    }
    if (!SeekTo(first, count))
        return -1;
    std::uint32_t bytes = count * kSectorSize, done = 0;
    if (!osWrite(file_, buffer, bytes, &done) || done != bytes)
        return -1;
    return 0;
}

std::uint32_t FileVolume::SectorCount() {
    // Caps the reported count at the 32-bit maximum instead of letting it wrap.
    return sectors_ > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<std::uint32_t>(sectors_);
}

} // namespace mountsh
