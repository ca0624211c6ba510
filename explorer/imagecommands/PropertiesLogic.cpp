/*
 * Reads image and partition records from a part store and turns them into display texts for the
 * properties dialogs. ReadImageProperties and ReadPartitionProperties fill their structs from an
 * already open store; the other functions derive single values for them, such as the 8.3 path, the
 * file time or the icon number. ReadPartitionProperties leaves its partition selected on the
 * store, so later calls on that store work on it.
 */
#include "explorer/imagecommands/PropertiesLogic.h"

#include "explorer/nodes/NodeFormat.h"
#include "frontend/forms/TlngForm.h"
#include "platform/HostFs.h"

#include <cstring>
#include <ctime>

namespace {

// Takes one path component. "IMAGEN01.IMG" passes with 8 and 3 characters; "IMAGENES1.IMG" fails
// with 9, as do "A.B.C" with its second dot and "ABC." with its empty extension. Case is not
// checked.
bool IsShortComponent(const std::string& c) {
    // One test, two answers: an empty component is refused, while "." and ".." are accepted.
    if (c.empty() || c == "." || c == "..")
        return !c.empty();
    const auto dot = c.find('.');
    const std::string base = c.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : c.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos)
        return false;
    if (dot != std::string::npos && ext.empty())
        return false;
    // The unsigned type matters: accented CP1252 letters are above 127 and would be negative as
    // signed char, so the comparison with the space would reject them.
    for (unsigned char ch : base + ext)
        if (ch <= ' ' || std::strchr("\"*+,/:;<=>?[\\]|", ch) != nullptr)
            return false;
    return true;
}

// The stored time as given: no zone conversion.
FILETIME StoredTime(int year, int month, int day, int hour, int minute, int second) {
    // std::tm counts years from 1900 and months from 0, hence the two subtractions.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, which keeps the machine's time zone out of the value; mktime
    // would shift it.
    const std::int64_t seconds = timegm(&tm);
    // A FILETIME counts 100-nanosecond ticks from 1601, which lies 11644473600 seconds before
    // 1970. One second past the start of 1970 gives 11644473601 * 10000000 ticks, then split into
    // two 32-bit halves.
    const std::uint64_t ticks = static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000ULL;
    FILETIME ft{};
    ft.dwLowDateTime = static_cast<std::uint32_t>(ticks);
    ft.dwHighDateTime = static_cast<std::uint32_t>(ticks >> 32);
    return ft;
}

} // namespace

// 0x02 is tested first and wins if both bits are set.
QString CompressionText(std::uint32_t imageFlags) {
    if (imageFlags & 0x02)
        return QStringLiteral("Baja");
    if (imageFlags & 0x04)
        return QStringLiteral("Alta");
    return QStringLiteral("Ninguno");
}

// The path must start with a drive letter, a colon and a backslash. The walk then checks component
// by component from index 3: "D:\IMG\A.IMG" tests "IMG" and "A.IMG". A bare root or a trailing
// backslash passes, while a doubled backslash yields an empty component and so an empty result.
std::string ShortPathName(const std::string& path) {
    if (path.size() < 3 || path[1] != ':' || path[2] != '\\')
        return {};
    if (platform::Host().GetFileAttributes(path.c_str()) == platform::INVALID_FILE_ATTRIBUTES)
        return {};
    std::size_t start = 3;
    while (start < path.size()) {
        const auto end = path.find('\\', start);
        const std::string c =
            path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!IsShortComponent(c))
            return {};
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return path;
}

// The partition type decides first, and fsKind counts only for types not listed. Type 0x06 with
// fsKind 4 gives 0, while type 0x07 with fsKind 4 gives 2; with neither known the result is 7.
int PartitionIcon(std::uint32_t partType, std::uint32_t fsKind) {
    switch (partType) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x0E:
    case 0x14:
    case 0x16:
    case 0x1E:
    case 0x84:
        return 0;
    case 0x0B:
    case 0x0C:
    case 0x1B:
    case 0x1C:
        return 1;
    default:
        break;
    }
    switch (fsKind) {
    case 4:
        return 2;
    case 7:
        return 3;
    case 11:
        return 4;
    case 12:
        return 5;
    case 17:
        return 6;
    default:
        return 7;
    }
}

ImageProperties ReadImageProperties(PartStore* store, const std::string& path) {
    ImageProperties p;
    const std::uint32_t flags = store->GetImageFlags();
    p.path = Ansi(path);
    char description[1024] = {};
    store->GetDescription(description, sizeof description);
    p.description = Ansi(description);
    const std::string dos = ShortPathName(path);
    p.dosName = dos.empty() ? QStringLiteral("No se pudo determinar") : Ansi(dos);
    store->CommitPartition();
    p.size = FormatSize(static_cast<std::int64_t>(store->GetImageSize()));
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    store->GetModificationTime(&y, &mo, &d, &h, &mi, &s);
    p.dateTime = FormatFileTime(StoredTime(y, mo, d, h, mi, s));
    const std::uint32_t files = store->GetFileCount();
    p.spanned = files > 1 ? QStringLiteral("Sí") : QStringLiteral("No");
    // 0 stands for an image in one piece, so a count of 1 is not passed on.
    p.fileCount = files > 1 ? files : 0;
    p.compression = CompressionText(flags);
    p.password = (flags & 0x20) ? QStringLiteral("Sí") : QStringLiteral("No");
    return p;
}

PartitionProperties ReadPartitionProperties(PartStore* store, std::uint32_t index,
                                            const std::string& path, const std::string& fsText,
                                            std::uint32_t partType, std::uint32_t fsKind) {
    PartitionProperties p;
    // On failure the struct goes back with opened false and its defaults, and the store is not
    // asked for any value.
    if (store->SelectPartition(index) != 0)
        return p;
    p.opened = true;
    p.path = Ansi(path);
    char text[260] = {};
    store->GetPartName(text, sizeof text);
    p.name = Ansi(text);
    // Cleared between the two reads so that the name cannot show up as the description if nothing
    // is written to the buffer.
    std::memset(text, 0, sizeof text);
    store->GetPartDescription(text, sizeof text);
    p.description = Ansi(text);
    // A drive letter of 0 makes this an empty string, so the field stays blank.
    const char letter[2] = {static_cast<char>(store->GetPartDriveLetter()), '\0'};
    p.driveLetter = Ansi(letter);
    p.type = Ansi(fsText);
    p.icon = PartitionIcon(partType, fsKind);
    p.priLog =
        (store->GetPartFlags() & 0x04) ? QStringLiteral("Lógica") : QStringLiteral("Primaria");
    // Kept in 64 bits because byte counts soon exceed 32: 8388608 sectors of 512 bytes are already
    // 4294967296. With 100000 used blocks of 8 sectors, 409600000 bytes are used and 3885367296
    // free.
    const std::int64_t bps = store->GetPartBytesPerSector();
    const std::int64_t size = std::int64_t{store->GetPartSectorCount()} * bps;
    const std::int64_t used = std::int64_t{store->GetPartUsedBlocks()} *
                              std::int64_t{store->GetPartSectorsPerBlock()} * bps;
    p.size = FormatSize(size);
    p.usedSpace = FormatSize(used);
    p.freeSpace = FormatSize(size - used);
    // The streams are opened just to learn their sizes and closed at once. Both sums start at 0,
    // and the total is what the partition's data and bitmap occupy in the image, not on the disk
    // it came from.
    std::uint64_t data = 0, bitmap = 0;
    if (store->OpenUdata(&data) == 0)
        store->CloseStream();
    if (store->OpenUbmap(&bitmap) == 0)
        store->CloseStream();
    p.physicalSize = FormatSize(static_cast<std::int64_t>(data + bitmap));
    return p;
}
