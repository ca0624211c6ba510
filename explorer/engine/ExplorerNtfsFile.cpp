// ExplorerNtfsFile.cpp --- the explorer's NTFS file class.

#include "explorer/engine/ExplorerNtfsFile.h"

namespace explorer {

namespace {

// The host's attribute bits: read-only, hidden, system, directory and archive.
constexpr std::uint32_t kHostAttributes = 0x37;

} // namespace

// The engine's value goes into a local first, so the caller's variable changes only on success.
// The mask then drops bits outside 0x37: an engine value of 0x827 is handed out as 0x27.
std::uint32_t JTNTFS_FILE::GetAttributes(std::uint32_t* attributes) {
    if (!IsBound() || attributes == nullptr)
        return JTF_BAD_ARGUMENT;
    std::uint32_t engine = 0;
    const std::uint32_t ret = ::JTNTFS_FILE::GetAttributes(&engine);
    if (ret == JTF_OK)
        *attributes = engine & kHostAttributes;
    return ret;
}

// The same mask applies on the way in: 0x820 reaches the engine's class as 0x20.
std::uint32_t JTNTFS_FILE::SetAttributes(std::uint32_t attributes) {
    if (!IsBound())
        return JTF_BAD_ARGUMENT;
    return ::JTNTFS_FILE::SetAttributes(attributes & kHostAttributes);
}

// The call names the base class explicitly, because an unqualified one would come back to this
// override and recurse.
std::uint32_t JTNTFS_FILE::GetDateTime(std::uint64_t* creation, std::uint64_t* access,
                                       std::uint64_t* write, std::uint64_t* change) {
    if (!IsBound())
        return JTF_BAD_ARGUMENT;
    return ::JTNTFS_FILE::GetDateTime(creation, access, write, change);
}

// The halves pass through unchanged; only the binding check is added in front of the engine's
// method.
std::uint32_t JTNTFS_FILE::SetDateTime(std::uint32_t creationLow, std::uint32_t creationHigh,
                                       std::uint32_t accessLow, std::uint32_t accessHigh,
                                       std::uint32_t writeLow, std::uint32_t writeHigh,
                                       std::uint32_t changeLow, std::uint32_t changeHigh) {
    if (!IsBound())
        return JTF_BAD_ARGUMENT;
    return ::JTNTFS_FILE::SetDateTime(creationLow, creationHigh, accessLow, accessHigh, writeLow,
                                      writeHigh, changeLow, changeHigh);
}

// Without the check the engine's method would run on an object that has no file system attached
// yet.
std::uint32_t JTNTFS_FILE::CreateDir() {
    if (!IsBound())
        return JTF_BAD_ARGUMENT;
    return ::JTNTFS_FILE::CreateDir();
}

// Follows the pattern of CreateDir: refuse an unbound object, else return the engine's own result.
std::uint32_t JTNTFS_FILE::RemoveDir() {
    if (!IsBound())
        return JTF_BAD_ARGUMENT;
    return ::JTNTFS_FILE::RemoveDir();
}

} // namespace explorer
