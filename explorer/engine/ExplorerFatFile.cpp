// ExplorerFatFile.cpp --- the explorer's FAT file class.

#include "explorer/engine/ExplorerFatFile.h"

#include "engine/fs/fat/FatOpenFile.h"
#include "explorer/engine/FatDates.h"

namespace explorer {

namespace {

// Dates of a FAT file are exchanged as 64-bit file times, converted from and to the DOS date
// fields of its entry. Both methods bracket their work on OpenEntry() with OpenForQuery and
// CloseQuery, handing the opened flag from one to the other. Only the last write is supported: the
// other times read as all ones and are ignored when set.
constexpr std::uint64_t kNoTime = ~0ull;

} // namespace

std::uint32_t JTFAT_FILE::GetDateTime(std::uint64_t* creation, std::uint64_t* access,
                                      std::uint64_t* write, std::uint64_t* change) {
    // The creation output is mandatory although it receives no real time; the other three may be
    // null.
    if (creation == nullptr)
        return JTF_BAD_ARGUMENT;
    bool opened = false;
    if (std::uint32_t ret = OpenForQuery(&opened); ret != JTF_OK)
        return ret;
    *creation = kNoTime;
    if (access != nullptr)
        *access = kNoTime;
    if (write != nullptr)
        *write = DosDateToFileTime(OpenEntry()->GetWriteDate());
    if (change != nullptr)
        *change = kNoTime;
    CloseQuery(opened);
    return JTF_OK;
}

std::uint32_t JTFAT_FILE::SetDateTime(std::uint32_t /*creationLow*/, std::uint32_t /*creationHigh*/,
                                      std::uint32_t /*accessLow*/, std::uint32_t /*accessHigh*/,
                                      std::uint32_t writeLow, std::uint32_t writeHigh,
                                      std::uint32_t /*changeLow*/, std::uint32_t /*changeHigh*/) {
    bool opened = false;
    if (std::uint32_t ret = OpenForQuery(&opened); ret != JTF_OK)
        return ret;
    JT_DATE date{};
    JT_TIME time{};
    FileTimeToDosDateTime((std::uint64_t{writeHigh} << 32) | writeLow, &date, &time);
    std::uint32_t ret = OpenEntry()->SetWriteDate(date);
    // The time is written only once the date was accepted. CloseQuery runs either way, and the
    // first failure is returned.
    if (ret == JTF_OK)
        ret = OpenEntry()->SetWriteTime(time);
    CloseQuery(opened);
    return ret;
}

} // namespace explorer
